#pragma once
// AppearanceView: the "其他" page ("外观"): one scrolling column of the eighteen sections in
// the order of appearanceSections(), 24 pt apart and 24 pt from the edges. The window builds it
// afresh on each visit, so its page state always starts at its initial values.
//
// Each section lives in an AppearanceSectionSlot: a vertical stack with the section's spacing
// whose first child is its header, framed as the section's card kind says. A section plugs in
// through its content function in appearance_section_contents.cpp, which adds the rows below
// the header (see there).
#include <QScrollArea>
#include <array>
#include <memory>
#include <vector>

#include "app/window/page_factories.h"
#include "app/window/settings/appearance_page_state.h"
#include "app/window/settings/appearance_sections.h"
#include "platform/cancellable.h"

class QVBoxLayout;

namespace voltaro::window {
class CardStyle;
class SectionHeaderView;
}  // namespace voltaro::window

namespace voltaro::window::settings {

class AppearanceView;

class AppearanceSectionSlot : public QWidget {
public:
    AppearanceSectionSlot(AppearanceView& page, const AppearanceSection& section, QWidget* parent = nullptr);

    const AppearanceSection& section() const { return m_section; }
    AppearanceView& page() const { return m_page; }
    // The section's stack: its header first, then what the content adds.
    QVBoxLayout* body() const { return m_body; }
    // The header row; null for a section whose own view draws it (card kind own, once filled).
    SectionHeaderView* header() const { return m_header; }
    // The page's card around the stack; null for kinds own and none.
    CardStyle* card() const { return m_card; }
    // Whether a content function filled the slot.
    bool isFilled() const { return m_filled; }
    // Keeps a subscription as long as the slot lives.
    void keep(platform::Cancellable token) { m_tokens.push_back(std::move(token)); }

private:
    friend class AppearanceView;
    void build(bool filled);

    AppearanceView& m_page;
    const AppearanceSection& m_section;
    QVBoxLayout* m_body = nullptr;
    SectionHeaderView* m_header = nullptr;
    CardStyle* m_card = nullptr;
    bool m_filled = false;
    std::vector<platform::Cancellable> m_tokens;
};

class AppearanceView final : public QScrollArea {
public:
    // Any service may be null: its section then shows what it can without it.
    AppearanceView(const WindowServices& services, const PageEnvironment& environment, PageTimer& timer,
                   QWidget* parent = nullptr);
    ~AppearanceView() override;

    const WindowServices& services() const { return m_services; }
    const PageEnvironment& environment() const { return m_environment; }
    PageTimer& logUsageTimer() const { return m_timer; }
    AppearancePageState& state() { return *m_state; }

    AppearanceSectionSlot* slot(AppearanceSectionId id) const { return m_slots[static_cast<std::size_t>(id)]; }
    // The column the slots stand in.
    QWidget* column() const { return m_column; }

private:
    WindowServices m_services;
    const PageEnvironment& m_environment;
    PageTimer& m_timer;
    std::unique_ptr<AppearancePageState> m_state;
    QWidget* m_column = nullptr;
    std::array<AppearanceSectionSlot*, kAppearanceSectionCount> m_slots{};
};

// The factory of SidebarSection::other.
QWidget* makeAppearancePage(const PageContext& context);

}  // namespace voltaro::window::settings
