#pragma once
// Power management as the programs meet it: power-source changes (IOPSNotificationCreate-
// RunLoopSource) and the providing source, the root domain's system power messages with their
// acknowledgement (IORegisterForSystemPower / IOAllowPowerChange) for the helper, the
// workspace's will-sleep and did-wake notices for the application, power assertions (create,
// release, the system's list by process), and the process's low-power-mode flag with its
// change notice. The lid state is a registry property ("Clamshell" on the battery entry) and
// the per-source low-power settings belong to the pmset tool; neither lives here.
//
// Every handler runs on the executor given at registration; destroying the returned token
// stops delivery. A backend implements PowerEvents and is installed with installBackends()
// (platform/backends.h); calls may come from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/iokit.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform {

// kIOMessage values of the root domain.
namespace SystemPowerMessage {
inline constexpr std::uint32_t CanSystemSleep = 0xE0000270;
inline constexpr std::uint32_t SystemWillSleep = 0xE0000280;
inline constexpr std::uint32_t SystemWillNotSleep = 0xE0000290;
inline constexpr std::uint32_t SystemHasPoweredOn = 0xE0000300;
inline constexpr std::uint32_t SystemWillPowerOn = 0xE0000320;
}  // namespace SystemPowerMessage

// IOPSGetProvidingPowerSourceType texts.
inline constexpr const char* kACPowerSource = "AC Power";
inline constexpr const char* kBatteryPowerSource = "Battery Power";

namespace AssertionType {
inline constexpr const char* PreventSystemSleep = "PreventSystemSleep";
inline constexpr const char* PreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr const char* PreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
}  // namespace AssertionType
inline constexpr std::uint32_t kAssertionLevelOn = 255;
inline constexpr std::uint32_t kAssertionLevelOff = 0;

using AssertionId = std::uint32_t;  // 0 is never a valid id

enum class WorkspaceEvent { WillSleep, DidWake, ScreensDidSleep, ScreensDidWake };

// One registration for the root domain's messages. The handler receives the message and the
// notification id to acknowledge; a will-sleep waits (up to 30 s) for allowPowerChange.
class SystemPowerRegistration {
public:
    virtual ~SystemPowerRegistration() = default;
    virtual iokit::IOReturn allowPowerChange(std::intptr_t notificationId) = 0;
    virtual iokit::IOReturn cancelPowerChange(std::intptr_t notificationId) = 0;
};

class PowerEvents {
public:
    using SystemPowerHandler = std::function<void(std::uint32_t message, std::intptr_t notificationId)>;

    virtual ~PowerEvents() = default;

    // "AC Power" or "Battery Power"; an error when the machine cannot say.
    virtual Result<std::string> providingPowerSource() = 0;
    virtual Cancellable observePowerSourceChanges(Executor& queue, std::function<void()> handler) = 0;

    // An error when the registration fails (the caller then runs without sleep handling).
    virtual Result<std::unique_ptr<SystemPowerRegistration>> registerForSystemPower(Executor& queue,
                                                                                    SystemPowerHandler handler) = 0;
    virtual Cancellable observeWorkspace(WorkspaceEvent event, Executor& queue, std::function<void()> handler) = 0;

    // IOPMAssertionCreateWithName / IOPMAssertionRelease / IOPMCopyAssertionsByProcess. The
    // list is keyed by the process id as decimal text; each value an Array of Dictionaries
    // with "AssertType", "AssertName", "AssertLevel" and "AssertionId".
    virtual Result<AssertionId> createAssertion(const std::string& type, std::uint32_t level,
                                                const std::string& name) = 0;
    virtual iokit::IOReturn releaseAssertion(AssertionId id) = 0;
    virtual Result<Dictionary> copyAssertionsByProcess() = 0;

    // NSProcessInfo.isLowPowerModeEnabled and its power-state change notice.
    virtual bool isLowPowerModeEnabled() = 0;
    virtual Cancellable observeLowPowerMode(Executor& queue, std::function<void(bool enabled)> handler) = 0;
};

// The installed backend (platform/backends.h).
PowerEvents& powerEvents();

}  // namespace platform
