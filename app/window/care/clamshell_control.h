#pragma once
// ClamshellControl: the sleep card's lid-closed sleep switch, its status line and its
// confirmation, on the helper as the only source of truth. It keeps the page's four view
// states; every reply hops to the main queue before it touches them, and a reply that comes
// after the control has gone is dropped.
#include <memory>
#include <optional>
#include <string>

#include "app/control/clamshell_link.h"
#include "platform/published.h"
#include "platform/runtime.h"

namespace voltaro::window {

inline constexpr const char* kClamshellConfirmTitle = "开启合盖不睡眠？";
inline constexpr const char* kClamshellConfirmMessage =
    "合盖后系统将不再自动睡眠。此功能使用 macOS 私有电源接口，请确保散热良好。卸载 App 时会自动恢复默认。";
inline constexpr const char* kClamshellConfirmButton = "开启（合盖保持运行）";
inline constexpr const char* kClamshellCancelButton = "取消";

struct ClamshellState {
    bool clamshellSleepDisabled = false;
    bool clamshellStateKnown = false;
    bool showClamshellConfirmation = false;
    std::optional<std::string> clamshellStatusMessage;
    bool operator==(const ClamshellState&) const = default;

    bool switchOn() const { return clamshellSleepDisabled; }
    bool switchEnabled() const { return clamshellStateKnown; }
    // The status line is orange while lid-closed sleep is off, whatever the write's outcome.
    bool statusIsOrange() const { return clamshellSleepDisabled; }
};

class ClamshellControl {
public:
    ClamshellControl(platform::Runtime& runtime, control::ClamshellLink link);
    ~ClamshellControl();
    ClamshellControl(const ClamshellControl&) = delete;
    ClamshellControl& operator=(const ClamshellControl&) = delete;

    platform::Published<ClamshellState> state;

    void refreshClamshellState();
    void setClamshellSleepDisabled(bool disabled);
    // The user flipped the switch: on asks first, off writes at once.
    void switchFlipped(bool on);
    // The dialog's two buttons; both dismiss it.
    void confirm();
    void cancel();

private:
    platform::Runtime& m_runtime;
    control::ClamshellLink m_link;
    std::shared_ptr<ClamshellControl*> m_self;  // replies reach the control only while it lives
};

}  // namespace voltaro::window
