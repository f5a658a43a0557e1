#pragma once
// The "其他" page's eighteen sections in page order: the header each starts with, the spacing of
// its stack, and who draws its card. Display-free, so the order and headers can be tested and
// reused without a window.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace voltaro::window::settings {

enum class AppearanceSectionId {
    privilegedHelper,
    systemIntegration,
    visualEffects,
    magsafeLED,
    mainIconOptions,
    batteryHealthDisplay,
    batterySpecDisplay,
    adapterInfo,
    tidecapStatus,
    menuBarLayout,
    rightClick,
    flipDock,
    quickActions,
    diagnosticLog,
    desktopGraph,
    accentColor,
    softwareUpdate,
    support,
};

// page: the page wraps the section in CardStyle; own: the section's view draws its card;
// none: the section stands on the page background.
enum class SectionCard { page, own, none };
// Which header the section starts with; both draw the same SectionHeaderView row.
enum class SectionHeaderKind { page, shared };

struct AppearanceSection {
    AppearanceSectionId id;
    std::string_view member;
    std::string_view title;
    std::string_view symbol;
    std::string_view description;
    int spacing;
    SectionHeaderKind header;
    SectionCard card;
};

inline constexpr std::size_t kAppearanceSectionCount = 18;

// In page order.
const std::array<AppearanceSection, kAppearanceSectionCount>& appearanceSections();
const AppearanceSection& appearanceSection(AppearanceSectionId id);
std::optional<AppearanceSectionId> appearanceSectionFromMember(std::string_view member);

inline constexpr const char* kAppearanceTitle = "外观";
// Between sections and around the column.
inline constexpr int kAppearanceSpacing = 24;
inline constexpr int kAppearanceInset = 24;

}  // namespace voltaro::window::settings
