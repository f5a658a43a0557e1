#pragma once
// sim::Machine: one simulated MacBook. Battery physics, adapter and system load, the SMC key
// table, the registry entries built from the live state, the machine's identity (sysctl),
// power management (sleep and wake with acknowledgement, lid, clamshell, assertions, idle
// sleep, low-power mode per source), the system charge limit and optimised charging,
// Darwin and distributed notifications, the processes (the running applications are those with
// a bundle), the energy-model channels, the desktop (appearance, accessibility, screen, the
// active application and Space, opened URLs) and injected faults.
//
// The machine has no clock of its own: its host advances it (the daemon on wall time times the
// speed, the in-process form on the runtime's virtual clock). It is not thread-safe; a host
// serialises every call. Events (power-source changes, sleep messages, notifications) go to
// subscribers synchronously, inside the call that caused them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iokit.h"
#include "platform/json.h"
#include "platform/power_events.h"
#include "platform/result.h"
#include "platform/smc.h"
#include "platform/value.h"
#include "platform/workspace.h"
#include "sim/battery_physics.h"
#include "sim/charging_preferences.h"
#include "sim/machine_preset.h"
#include "sim/process_table.h"
#include "sim/smc_key_table.h"

// Qt's `emit` keyword is a macro that would swallow the member of that name when a Qt header
// came first (the Qt tests that run the in-process machine).
#pragma push_macro("emit")
#undef emit

namespace sim {

enum class Fault {
    NoBattery,
    UnreadableProperties,
    MistypedValues,
    MissingSmcKey,
    FailingSmcCall,
    SlowReply,
    IOReportMissing,
    IOReportNoGroup,
    IOReportSubscribeFails,
    IOReportSampleFails,
    IOReportFrozen,
    IOReportDuplicate,
    IOReportBadChannels,
    RusageV6Missing,
    NoResponsibility,
    OpenFails,
    PortsUnreadable,
    NoPowerOutDetails
};
// "no-battery", "unreadable-properties", "mistyped-values", "missing-smc-key",
// "smc-call-fails", "slow-reply", "ioreport-missing", "ioreport-no-group",
// "ioreport-subscribe-fails", "ioreport-sample-fails", "ioreport-frozen", "ioreport-duplicate",
// "ioreport-bad-channels", "rusage-v6-missing", "no-responsibility", "open-fails", "ports-unreadable",
// "no-power-out-details".
std::optional<Fault> faultNamed(std::string_view name);
const char* faultName(Fault fault);
std::vector<std::string> faultNames();

struct MachineEvent {
    enum class Kind {
        PowerSourceChanged,
        SystemPower,
        Workspace,
        LowPowerMode,
        Darwin,
        Distributed,
        Appearance,            // the desktop's look changed: read desktopAppearance()
        ApplicationActivated,  // name: the bundle identifier, object: the name, pid
        ActiveSpaceChanged
    };
    Kind kind = Kind::PowerSourceChanged;
    std::uint64_t registration = 0;    // SystemPower: the registration it is for
    std::uint32_t message = 0;         // SystemPower: the kIOMessage
    std::intptr_t notificationId = 0;  // SystemPower: what to acknowledge
    platform::WorkspaceEvent workspace = platform::WorkspaceEvent::WillSleep;
    bool enabled = false;           // LowPowerMode
    std::string name;               // Darwin, Distributed
    std::string object;             // Distributed
    platform::Dictionary userInfo;  // Distributed
    int pid = 0;                    // ApplicationActivated
};

struct SystemLoad {
    double cpuWatts = 6.0;
    double gpuWatts = 1.5;
    double displayWatts = 4.0;
    double otherWatts = 2.5;
    double total() const { return cpuWatts + gpuWatts + displayWatts + otherWatts; }
};

enum class LedMode { System, Off, On };

// Whether the host moves the model with its own clock (running) or only when told to (held).
enum class ClockMode { Running, Held };

// A process with a bundle, as the workspace lists it.
struct RunningApplication {
    std::string bundleIdentifier;
    std::string name;
    int pid = 0;
    std::string bundlePath;
};

class Machine {
public:
    using EventHandler = std::function<void(const MachineEvent&)>;
    static constexpr double kSleepAcknowledgeSeconds = 30.0;  // of host time

    explicit Machine(MachinePreset preset);
    Machine();

    const MachinePreset& preset() const { return m_preset; }
    double time() const { return m_time; }
    // The host's speed factor (1..600): stored here so the state shows it and the sleep
    // acknowledgement window stays 30 s of host time.
    double speed() const { return m_speed; }
    platform::Status setSpeed(double factor);
    // Advances the model by this many simulated seconds.
    void advance(double seconds);
    // A held clock lets a test start programs on a still machine and then run time in steps
    // it controls: a host advances a held model only through `clock advance`.
    void setClockMode(ClockMode mode) { m_clockMode = mode; }
    ClockMode clockMode() const { return m_clockMode; }

    // --- controls (the CLI) ---
    // Plugs the adapter into its default port (MagSafe on Apple silicon, the first USB-C port on
    // Intel).
    void plug(std::optional<int> watts = std::nullopt);
    // Plugs it into the USB-C port of this number instead; fails for a port that does not exist
    // or has a device or a cable of its own.
    platform::Status plugInto(int usbCPort, std::optional<int> watts);
    void unplug();
    void setLevel(double percent);
    void setTemperature(double celsius);
    void setAmbient(double celsius);
    void setCycles(int cycles);
    void setHealth(double percent);
    void setLoad(const SystemLoad& load);
    // Splits a total over the components in their current proportions.
    void setTotalLoad(double watts);
    const SystemLoad& load() const { return m_load; }
    platform::Status sleep(const std::string& reason = "Software Sleep");
    platform::Status wake();
    void setLidClosed(bool closed);
    void setGauging(bool active);
    void setFault(Fault fault, bool on);
    bool hasFault(Fault fault) const { return m_faults.count(fault) > 0; }
    void setMissingKey(const std::string& key, bool missing);
    // A function the energy-reporting library does not export (the "ioreport-symbol:NAME" fault).
    void setMissingLibrarySymbol(const std::string& name, bool missing);
    // A sysctl name the machine does not answer (the "missing-sysctl:NAME" fault).
    void setMissingSysctl(const std::string& name, bool missing);

    // The system's own charge limit (80..100, 100 = off) and optimised charging.
    platform::Status setSystemChargeLimit(int percent);
    int systemChargeLimit() const { return m_systemChargeLimit; }
    void setOptimizedCharging(bool enabled);
    bool optimizedCharging() const { return m_optimizedCharging; }
    // Another tool's limit, outside the 80..100 the system settings allow (0..100).
    platform::Status setForeignSystemChargeLimit(int percent);
    // The firmware's dead zone under the system limit L: charging stops at L and, once stopped
    // (or when the adapter is connected at or above L - band), starts again only below L - band.
    platform::Status setSystemLimitBand(int points);
    int systemLimitBand() const { return m_systemLimitBand; }
    bool heldBySystemLimit() const { return m_heldBySystemLimit; }
    // The system's charging preferences file as `ctl charging-policies` sets it, and what the
    // PowerUI client's `status` answers (platform/sim/power_ui_stand_in.h).
    void setChargingPreferences(ChargingPreferencesSetting setting) { m_chargingPreferences = std::move(setting); }
    const ChargingPreferencesSetting& chargingPreferences() const { return m_chargingPreferences; }
    void setPowerUIStatus(std::string answer) { m_powerUIStatus = std::move(answer); }
    const std::string& powerUIStatus() const { return m_powerUIStatus; }

    // --- reading the machine ---
    const BatteryPhysics& battery() const { return m_battery; }
    bool adapterConnected() const { return m_adapterConnected; }
    int adapterWatts() const { return m_adapterWatts; }
    bool asleep() const { return m_asleep; }
    bool lidClosed() const { return m_lidClosed; }
    bool displayAsleep() const { return m_displayAsleep; }
    bool gauging() const { return m_gauging; }
    bool chargeInhibited() const;
    bool forcedDischarge() const;
    bool isCharging() const;
    bool fullyCharged() const;
    LedMode ledMode() const;
    std::string ledColour() const;
    bool clamshellSleepDisabled() const { return m_clamshellSleepDisabled; }

    // --- the SMC ---
    SmcKeyTable& smcKeys() { return m_smc; }
    const SmcKeyTable& smcKeys() const { return m_smc; }
    // One struct call with the faults applied; the IOReturn of the call and the reply.
    platform::iokit::IOReturn smcCall(const platform::smc::CallRecord& request, platform::smc::CallRecord& reply);
    // The struct calls received so far, by command byte (failed calls too), for `ctl state`.
    const std::map<std::uint8_t, std::uint64_t>& smcCallCounts() const { return m_smcCalls; }

    // --- the registry ---
    std::vector<platform::iokit::EntryId> matchingServices(std::string_view className) const;
    platform::Result<platform::Dictionary> properties(platform::iokit::EntryId entry) const;
    // One property of the entry (none when it has no such key), as properties() would give it.
    platform::Result<std::optional<platform::Value>> property(platform::iokit::EntryId entry,
                                                              std::string_view key) const;
    std::optional<platform::iokit::EntryId> parent(platform::iokit::EntryId entry) const;
    std::vector<platform::iokit::EntryId> children(platform::iokit::EntryId entry) const;
    std::optional<std::string> className(platform::iokit::EntryId entry) const;
    std::optional<std::string> path(platform::iokit::EntryId entry) const;
    bool entryExists(platform::iokit::EntryId entry) const;
    // Reads of the battery entry's properties by process, shown in `state` so a test can see
    // a program's refresh cadence (pid 0: a reader in this process).
    void noteBatteryRead(int pid) { ++m_batteryReads[pid]; }
    // Reads of one named property of the battery entry, by process, counted apart.
    void noteBatteryPropertyRead(int pid) { ++m_batteryPropertyReads[pid]; }
    // Requests received by process, one per reply a caller waits for (a batch is one).
    void noteRequest(int pid) { ++m_requests[pid]; }
    // The root domain's scalar methods (selector 12: sleep on lid close).
    platform::iokit::IOReturn rootDomainCall(std::uint32_t selector, const std::vector<std::uint64_t>& input);

    // --- identity ---
    platform::Result<platform::Value> sysctl(std::string_view name) const;

    // --- power management ---
    std::string providingPowerSource() const;
    std::uint64_t registerSystemPower();
    void unregisterSystemPower(std::uint64_t registration);
    platform::iokit::IOReturn allowPowerChange(std::uint64_t registration, std::intptr_t notificationId);
    platform::iokit::IOReturn cancelPowerChange(std::uint64_t registration, std::intptr_t notificationId);
    platform::Result<platform::AssertionId> createAssertion(int pid, const std::string& type, std::uint32_t level,
                                                            const std::string& name);
    platform::iokit::IOReturn releaseAssertion(int pid, platform::AssertionId id);
    void releaseAssertionsOf(int pid);
    platform::Dictionary assertionsByProcess() const;
    bool lowPowerMode() const;
    // pmset settings per source ("Battery Power" / "AC Power"): lowpowermode, sleep, ...
    using PowerSettings = std::map<std::string, int>;
    const PowerSettings& powerSettings(bool battery) const { return battery ? m_batterySettings : m_acSettings; }
    platform::Status setPowerSetting(bool battery, const std::string& name, int value);

    // --- energy-model channels (the "Energy Model" group of the energy-reporting library) ---
    struct EnergyChannel {
        std::string subgroup;
        std::string name;
        std::string unit;      // "mJ"
        std::int64_t counter;  // cumulative, never decreasing until a reset
        int format = 1;        // 1: a simple integer counter
    };
    // Empty on a machine without the group (Intel, or the ioreport-no-group fault).
    std::vector<EnergyChannel> energyChannels(std::string_view group) const;
    // `ioreport reset`: every counter starts again at 0.
    void resetEnergyCounters() { m_energyMillijoules.clear(); }
    // The exported functions of a library at this path ("" is the images already loaded: the
    // process's own functions); none when the library is not there.
    std::optional<std::vector<std::string>> librarySymbols(std::string_view path) const;

    // --- processes ---
    const ProcessTable& processTable() const { return m_processes; }
    platform::Result<int> startProcess(const std::string& path, double watts, std::optional<int> responsible,
                                       std::optional<int> pid);
    platform::Result<int> launchApplication(const std::string& bundleIdentifier, const std::string& name, double watts);
    platform::Status quitApplication(const std::string& bundleIdentifier);
    platform::Status setProcessDraw(int pid, double watts);
    platform::Status stopProcess(int pid);

    // --- notifications and applications ---
    void postDarwin(const std::string& name);
    void postDistributed(const std::string& name, const std::string& object, const platform::Dictionary& userInfo);
    // The processes with a bundle, by pid.
    std::vector<RunningApplication> runningApplications() const;

    // --- the desktop ---
    const platform::DesktopAppearance& desktopAppearance() const { return m_desktop; }
    // Light or dark; posts the distributed "AppleInterfaceThemeChangedNotification" on a change.
    void setDarkAppearance(bool dark);
    void setAccent(const std::string& accent);
    void setReduceMotion(bool on);
    void setReduceTransparency(bool on);
    // None: the display's own screens.
    void setScreen(std::optional<platform::ScreenDescription> screen);
    // A running application comes to the front: the activation notice with its pid.
    platform::Status activateApplication(const std::string& bundleIdentifier);
    const std::string& activeApplication() const { return m_activeApplication; }
    void changeSpace();
    int spaceChanges() const { return m_spaceChanges; }
    // What the system was asked to open (NSWorkspace.open, the `open` tool), oldest first.
    void recordOpenedURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return m_openedURLs; }
    platform::json::Json desktopState() const;

    int subscribe(EventHandler handler);
    void unsubscribe(int token);

    // --- state ---
    platform::json::Json state() const;
    std::string watchLine() const;
    platform::json::Json persistentState() const;
    platform::Status restore(const platform::json::Json& saved);

    // The USB-C and MagSafe ports; the adapter is attached to `adapterPort`.
    struct Port {
        int number = 0;
        int builtInType = 2;      // 2 USB-C, 17 MagSafe 3
        std::string description;  // "USB-C", "MagSafe 3"
    };
    const std::vector<Port>& ports() const { return m_ports; }
    std::size_t adapterPort() const { return m_adapterPort; }

    // A USB device on a USB-C port, drawing power from it.
    struct UsbDevice {
        std::string productName;
        std::optional<std::string> vendorName;  // "USB Vendor Name"; absent when none
        int vendorId = 0;
        int productId = 0;
        double watts = 0;
    };
    // Attaches to the USB-C port of this number; fails for a port that does not exist, is taken
    // by the adapter, or already has a device, and for a draw outside 0 to 100 W.
    platform::Status attachDevice(int usbCPort, UsbDevice device);
    platform::Status detachDevice(int usbCPort);
    platform::Status setDeviceLoad(int usbCPort, double watts);
    // A DisplayPort display on a USB-C port: its transport, a little more display load and the
    // "DISPEXT" energy channel while attached.
    platform::Status attachDisplay(int usbCPort, std::string productName);
    platform::Status detachDisplay(int usbCPort);
    // An electronically marked cable with nothing at its far end.
    platform::Status attachCable(int usbCPort);
    platform::Status detachCable(int usbCPort);
    // IOObjectConformsTo: the entry's class or one of its ancestors.
    bool conformsTo(platform::iokit::EntryId id, std::string_view className) const;
    double portOutputWatts() const;
    double externalDisplayWatts() const;
    // What the USB controllers draw themselves while devices are attached ("PCIE PORT0").
    double portControllerWatts() const;
    static constexpr double kPortControllerWatts = 0.25;
    static constexpr double kExternalDisplayWatts = 1.2;

private:
    enum class EntryKind {
        PlatformExpert,
        Smc,
        BatteryManager,
        Battery,
        RootDomain,
        Port,
        Transport,
        PdPartner,
        PowerIn,
        PowerInSource,
        PowerOut,
        PowerOutSource,
        UsbController,
        UsbPort,
        UsbDeviceEntry,
        DisplayTransport,
        Usb2Transport
    };
    struct Entry {
        platform::iokit::EntryId id;
        platform::iokit::EntryId parent;
        std::vector<std::string> classes;  // most derived first
        std::string name;                  // the path component
        EntryKind kind;
        std::size_t port = 0;  // index into m_ports for the port entries
    };
    void buildRegistry();
    const Entry* entry(platform::iokit::EntryId id) const;
    platform::Dictionary portProperties(const Entry& e) const;
    platform::Dictionary transportProperties(const Port& port, std::size_t index) const;
    platform::json::Json portState(std::size_t index) const;
    bool adapterOn(std::size_t port) const { return m_adapterConnected && port == m_adapterPort; }
    const UsbDevice* deviceOn(std::size_t port) const;
    std::optional<std::size_t> usbCPortIndex(int number) const;
    platform::Array powerOutDetails() const;

    void defineSmcKeys();
    void refreshLiveKeys();
    void updateSystemLimitHold();  // machine_system_limit.cpp
    void onSmcWrite(const std::string& key, const platform::Data& bytes);
    PowerInputs powerInputs() const;
    bool chargeAllowed() const;
    void stepOnce(double dt);
    void accumulateEnergy(double dt, const PowerInputs& in);
    // The CPU load is the processes' draws plus the unattributed rest.
    void syncCpuLoad();
    void noteBatteryChanges();
    void emit(const MachineEvent& event);
    void emitPowerSourceChanged();
    void updateLowPowerMode();
    // The same message to every power registration (notificationId 0: nothing to acknowledge).
    void emitSystemPower(std::uint32_t message, std::intptr_t notificationId = 0);
    void emitWorkspace(platform::WorkspaceEvent event);
    void emitAppearance();
    void beginSleep(const std::string& reason);
    void completeSleep();
    void beginIdleSleep();
    // Every waited-for client answered (or the wait ran out): go on to the next phase.
    void advancePendingSleep();
    void checkIdleSleep(double dt);
    platform::Dictionary batteryProperties() const;
    platform::Dictionary rootDomainProperties() const;
    platform::Dictionary mistyped(platform::Dictionary props) const;
    std::uint8_t keyByte(const std::string& key) const;

    MachinePreset m_preset;
    BatteryPhysics m_battery;
    double m_time = 0;
    double m_speed = 1;
    ClockMode m_clockMode = ClockMode::Running;
    double m_ambient = 25;
    bool m_adapterConnected = true;
    int m_adapterWatts = 96;
    SystemLoad m_load;
    bool m_asleep = false;
    bool m_lidClosed = false;
    bool m_gauging = false;
    bool m_clamshellSleepDisabled = false;
    int m_systemChargeLimit = 100;
    bool m_optimizedCharging = false;
    int m_systemLimitBand = 3;
    bool m_heldBySystemLimit = false;
    bool m_systemLimitSawAdapter = false;
    ChargingPreferencesSetting m_chargingPreferences;
    std::string m_powerUIStatus = "follow";
    std::set<Fault> m_faults;
    std::set<std::string> m_missingKeys;
    std::map<int, std::int64_t> m_batteryReads;
    std::map<int, std::int64_t> m_batteryPropertyReads;
    std::map<int, std::int64_t> m_requests;
    SmcKeyTable m_smc;
    std::map<std::uint8_t, std::uint64_t> m_smcCalls;
    std::vector<Port> m_ports;
    std::size_t m_adapterPort = 0;
    std::map<std::size_t, UsbDevice> m_devices;     // by index into m_ports
    std::map<std::size_t, std::string> m_displays;  // product names, by index into m_ports
    std::set<std::size_t> m_cables;                 // bare cables, by index into m_ports
    std::vector<Entry> m_entries;
    // Cumulative energy per channel name, millijoules.
    std::map<std::string, double> m_energyMillijoules;

    // Sleep in progress: who still has to acknowledge, by when (model time).
    struct PendingSleep {
        // An idle sleep first asks (can-sleep, which a client may veto), then tells.
        bool asking = false;
        std::intptr_t notificationId = 0;
        std::set<std::uint64_t> waiting;
        double deadline = 0;
        std::string reason;
    };
    std::optional<PendingSleep> m_pendingSleep;
    // A sleep every current power registration has to acknowledge within the deadline.
    PendingSleep newPendingSleep(const std::string& reason);
    std::set<std::uint64_t> m_powerRegistrations;
    std::uint64_t m_nextRegistration = 1;
    std::intptr_t m_nextNotificationId = 1;
    double m_idleSeconds = 0;
    double m_displayIdleSeconds = 0;
    bool m_displayAsleep = false;
    std::string m_lastSleepReason;

    struct Assertion {
        int pid;
        std::string type;
        std::string name;
        std::uint32_t level;
        double createdAt;
    };
    std::map<platform::AssertionId, Assertion> m_assertions;
    platform::AssertionId m_nextAssertion = 0x1000;

    PowerSettings m_batterySettings;
    PowerSettings m_acSettings;
    bool m_lastLowPowerMode = false;

    platform::DesktopAppearance m_desktop;
    std::string m_activeApplication;
    int m_spaceChanges = 0;
    std::vector<std::string> m_openedURLs;
    ProcessTable m_processes;
    double m_cpuRestWatts = 0;
    std::set<std::string> m_missingLibrarySymbols;
    std::set<std::string> m_missingSysctls;
    std::map<int, EventHandler> m_subscribers;
    int m_nextSubscriber = 1;

    // What the last power-source notice reported, to post a new one on change only.
    struct SourceSnapshot {
        bool external = false;
        bool charging = false;
        bool full = false;
        int percent = -1;
        bool operator==(const SourceSnapshot&) const = default;
    };
    SourceSnapshot m_lastSource;
    SourceSnapshot sourceSnapshot() const;
};

}  // namespace sim

#pragma pop_macro("emit")
