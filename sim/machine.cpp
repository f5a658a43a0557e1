/*
 * Simulates a portable computer in time: battery, SMC keys, energy counters, sleep and the events
 * that clients subscribe to. advance() cuts time into short steps and stepOnce() takes each
 * through the battery, the counters, the sleep checks, the keys and the change events, in that
 * order. Many controls set a field and then run a 1 ms step, so that keys and subscribers have the
 * change before the call returns. A sleep passes through m_pendingSleep, which gathers the
 * clients' answers until all have come or the deadline passes. m_time, the battery and the idle
 * counters use simulated seconds, while energy and process time use host seconds, which are
 * shorter by the factor m_speed.
 */
#include "sim/machine.h"

#include <algorithm>
#include <cmath>

namespace sim {

using platform::makeError;
using platform::Status;
namespace iokit = platform::iokit;

namespace {

constexpr double kMaxStepSeconds = 1.0;
// The battery management pauses charging above this pack temperature.
constexpr double kChargePauseCelsius = 45.0;
// Optimised charging holds here while it is in effect.
constexpr double kOptimizedHoldPercent = 80.0;
// Asleep, the machine draws this from whatever powers it.
constexpr double kSleepLoadWatts = 0.35;

// The one place that ties a fault to its name. A fault without an entry cannot be found by
// faultNamed(), is absent from faultNames() and gets an empty string from faultName().
const std::vector<std::pair<Fault, const char*>>& faultTable() {
    static const std::vector<std::pair<Fault, const char*>> table = {
        {Fault::NoBattery, "no-battery"},
        {Fault::UnreadableProperties, "unreadable-properties"},
        {Fault::MistypedValues, "mistyped-values"},
        {Fault::MissingSmcKey, "missing-smc-key"},
        {Fault::FailingSmcCall, "smc-call-fails"},
        {Fault::SlowReply, "slow-reply"},
        {Fault::IOReportMissing, "ioreport-missing"},
        {Fault::IOReportNoGroup, "ioreport-no-group"},
        {Fault::IOReportSubscribeFails, "ioreport-subscribe-fails"},
        {Fault::IOReportSampleFails, "ioreport-sample-fails"},
        {Fault::IOReportFrozen, "ioreport-frozen"},
        {Fault::IOReportDuplicate, "ioreport-duplicate"},
        {Fault::IOReportBadChannels, "ioreport-bad-channels"},
        {Fault::RusageV6Missing, "rusage-v6-missing"},
        {Fault::NoResponsibility, "no-responsibility"},
        {Fault::OpenFails, "open-fails"},
        {Fault::PortsUnreadable, "ports-unreadable"},
        {Fault::NoPowerOutDetails, "no-power-out-details"},
    };
    return table;
}

BatteryParameters parametersFor(const MachinePreset& p) {
    BatteryParameters b;
    b.designCapacityMah = p.designCapacityMah;
    b.cellCount = p.cellCount;
    b.cellMaxVoltage = p.cellMaxVoltage;
    b.internalResistanceOhm = p.internalResistanceOhm;
    b.maxChargeRateC = p.maxChargeRateC;
    return b;
}

}  // namespace

std::optional<Fault> faultNamed(std::string_view name) {
    for (const auto& [f, n] : faultTable())
        if (name == n) return f;
    return std::nullopt;
}

const char* faultName(Fault fault) {
    for (const auto& [f, n] : faultTable())
        if (f == fault) return n;
    return "";
}

std::vector<std::string> faultNames() {
    std::vector<std::string> out;
    for (const auto& [f, n] : faultTable()) out.emplace_back(n);
    return out;
}

// kDefaultPreset must name an existing preset, since the result is dereferenced without a check.
Machine::Machine() : Machine(*presetNamed(kDefaultPreset)) {}

// Members are initialised in the order the class declares them, so m_preset has to be declared
// before m_battery, whose parameters are read from it and not from the moved-from argument.
Machine::Machine(MachinePreset preset) : m_preset(std::move(preset)), m_battery(parametersFor(m_preset)) {
    m_adapterWatts = m_preset.adapterWatts;
    m_battery.state().cycleCount = 87;
    m_battery.setHealthPercent(96.0);
    m_battery.setLevelPercent(80.0);
    m_battery.state().temperatureCelsius = 29.0;
    // Idle sleep and display sleep start off ("0": never) so a scenario runs undisturbed until
    // it sets them through pmset.
    m_batterySettings = {{"lowpowermode", 0}, {"sleep", 0}, {"displaysleep", 0}, {"powernap", 0}, {"hibernatemode", 3}};
    m_acSettings = {{"lowpowermode", 0}, {"sleep", 0}, {"displaysleep", 0}, {"powernap", 1}, {"hibernatemode", 3}};
    m_desktop.accent = "blue";
    // The CPU figure is split into the processes' draws and a rest that belongs to no process.
    // With 3 W of CPU load and processes drawing 2 W, the rest is 1 W, and it stays 1 W when
    // processes come and go.
    m_cpuRestWatts = std::max(m_load.cpuWatts - m_processes.totalDraw(), 0.0);
    syncCpuLoad();
    defineSmcKeys();
    buildRegistry();
    // Installed once the keys are defined, because the hook runs a step and a step reads the
    // control keys.
    m_smc.setWriteHook([this](const std::string& key, const platform::Data& bytes) { onSmcWrite(key, bytes); });
    stepOnce(0.001);
    // The average starts at the present current instead of climbing towards it, and the snapshot
    // below is the state against which the first later step looks for changes.
    m_battery.state().averageCurrentMa = m_battery.state().currentMa;
    m_lastSource = sourceSnapshot();
}

Status Machine::setSpeed(double factor) {
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!(factor >= 1.0 && factor <= 600.0)) return makeError("speed must be between 1 and 600");
    m_speed = factor;
    return platform::success();
}

// Splits the time so that no step exceeds one second: 2.5 s become steps of 1, 1 and 0.5 s. The
// small bound stops the loop from running once more on a rounding remainder; zero or negative time
// does nothing.
void Machine::advance(double seconds) {
    while (seconds > 1e-9) {
        double dt = std::min(seconds, kMaxStepSeconds);
        stepOnce(dt);
        seconds -= dt;
    }
}

// The order matters. The hold is updated before powerInputs(), which reads it through
// chargeAllowed(); the keys are refreshed after the battery has moved; and changes are announced
// last, so that a subscriber reading back from its handler finds the new values.
void Machine::stepOnce(double dt) {
    m_time += dt;
    updateSystemLimitHold();
    PowerInputs inputs = powerInputs();
    m_battery.step(dt, inputs);
    // Counters read as rates by the host (energy, CPU time) run on host time, so the draws a
    // program derives from them stay the modelled watts at any speed.
    const double hostDt = dt / m_speed;
    // At speed 60 a step of 1 s counts as 1/60 s here, so a 6 W channel gains 100 mJ. A program
    // sampling once per host second sees 60 such steps, 6000 mJ, and works out 6 W again.
    accumulateEnergy(hostDt, inputs);
    if (!m_asleep) m_processes.advance(hostDt);
    // An empty battery forces sleep unless current flows into it or the adapter carries the
    // machine. An adapter cut off by forced discharge does not count as carrying it. This goes
    // straight to beginSleep(), so clients are told but cannot veto, and the pending check keeps
    // the next steps from starting it anew.
    if (m_battery.stateOfCharge() <= 0.0 && !m_asleep && !m_pendingSleep && m_battery.state().currentMa <= 0 &&
        powerInputs().systemLoadWatts > 0 && !(m_adapterConnected && !forcedDischarge()))
        beginSleep("Low Power Sleep");
    // A client that does not answer in time is taken as agreeing, as the system does.
    if (m_pendingSleep && m_time >= m_pendingSleep->deadline) advancePendingSleep();
    checkIdleSleep(dt);
    refreshLiveKeys();
    noteBatteryChanges();
}

// The channels follow the load split: the SoC's CPU (its efficiency and performance clusters
// adding up to the root channel) and GPU, the neural engine, memory (a quarter of the rest), the
// built-in display (dark with the lid closed or asleep), the PCIe root and port of the USB-C
// ports' output, the image signal processor and the video encoder. The frozen fault stops them.
void Machine::accumulateEnergy(double dt, const PowerInputs& in) {
    // With the frozen fault the counters keep their last values instead of going back to 0, so two
    // samples differ by nothing.
    if (!m_preset.appleSilicon || hasFault(Fault::IOReportFrozen)) return;
    bool awake = !m_asleep;
    // Asleep, the load split no longer applies and shares of the sleep load are used: of 0.35 W
    // the CPU gets 0.175 W and, below, the memory 0.07 W.
    double cpu = awake ? m_load.cpuWatts : in.systemLoadWatts * 0.5;
    double gpu = awake ? m_load.gpuWatts : 0.0;
    double display = awake && !m_lidClosed && !m_displayAsleep ? m_load.displayWatts : 0.0;
    double dram = awake ? m_load.otherWatts * 0.25 : in.systemLoadWatts * 0.2;
    double ane = awake ? 0.02 : 0.0;
    // The PCIe port and its root measure the USB controllers' own draw, not the power handed
    // out over the ports, which the battery entry's PowerOutDetails reports: counting it here too
    // would put each port's output into the breakdown twice.
    double ports = awake ? portControllerWatts() : 0.0;
    double isp = awake && !m_lidClosed ? 0.05 : 0.0;
    double ave = awake ? 0.01 : 0.0;
    double external = awake ? externalDisplayWatts() : 0.0;
    // The counters are kept as fractions of a millijoule and cut to whole numbers when read. The
    // neural engine's 0.02 W over a 1 ms step is just 0.02 mJ at speed 1, which whole-number
    // counters would lose.
    for (auto [name, watts] : {std::pair{"CPU Energy", cpu},
                               {"GPU Energy", gpu},
                               {"ANE", ane},
                               {"DRAM", dram},
                               {"DISP", display},
                               {"PCIE PORT0", ports},
                               {"APCIEC0", ports},
                               {"ISP", isp},
                               {"AVE", ave},
                               {"DISPEXT", external}})
        m_energyMillijoules[name] += watts * dt * 1000.0;
}

// A fixed draw per connected device plus 5 % of what the device takes: one drawing 10 W adds 0.5 W
// to the fixed part.
double Machine::portControllerWatts() const {
    double total = 0;
    for (const auto& [port, device] : m_devices) total += kPortControllerWatts + device.watts * 0.05;
    return total;
}

std::vector<Machine::EnergyChannel> Machine::energyChannels(std::string_view group) const {
    std::vector<EnergyChannel> out;
    if (!m_preset.appleSilicon || group != "Energy Model" || hasFault(Fault::IOReportNoGroup)) return out;
    auto counter = [&](const char* name) {
        // A channel that has not been counted yet reads as 0.
        auto it = m_energyMillijoules.find(name);
        return static_cast<std::int64_t>(it == m_energyMillijoules.end() ? 0.0 : it->second);
    };
    const std::int64_t cpu = counter("CPU Energy");
    // 30 % on the efficiency cores; the two children add up to the root exactly.
    const std::int64_t ecpu = cpu * 3 / 10;
    out.push_back({"CPU Stats", "CPU Energy", "mJ", cpu});
    out.push_back({"CPU Stats", "ECPU", "mJ", ecpu});
    out.push_back({"CPU Stats", "PCPU", "mJ", cpu - ecpu});
    out.push_back({"GPU Stats", "GPU Energy", "mJ", counter("GPU Energy")});
    for (const char* name : {"ANE", "DRAM", "DISP", "PCIE PORT0", "APCIEC0", "ISP", "AVE"})
        out.push_back({"", name, "mJ", counter(name)});
    // The counter runs on without a display, at 0 W, so it does not restart from 0 when a display
    // is attached again.
    if (!m_displays.empty()) out.push_back({"", "DISPEXT", "mJ", counter("DISPEXT")});
    if (hasFault(Fault::IOReportDuplicate)) out.push_back({"", "DRAM", "mJ", counter("DRAM")});
    // Adds two odd entries to the usual ones: one with a fifth value of its own, and one whose
    // unit is spelled MJ instead of mJ while its number is that of AVE.
    if (hasFault(Fault::IOReportBadChannels)) {
        out.push_back({"", "SOC_AON", "mJ", 0, 2});
        out.push_back({"", "AUDIO", "MJ", counter("AVE")});
    }
    return out;
}

// Two kinds of absence are kept apart: no value means that the library itself is not there, while
// a list lacking a name means that it is there without that symbol. An empty path asks for the
// symbols of the running program and gives a list even when it is empty.
std::optional<std::vector<std::string>> Machine::librarySymbols(std::string_view path) const {
    if (path.empty()) {
        std::vector<std::string> own;
        if (!hasFault(Fault::NoResponsibility)) own.push_back("responsibility_get_pid_responsible_for_pid");
        return own;
    }
    if (path != "/usr/lib/libIOReport.dylib" || hasFault(Fault::IOReportMissing)) return std::nullopt;
    std::vector<std::string> symbols;
    for (const char* name :
         {"IOReportCopyChannelsInGroup", "IOReportCreateSubscription", "IOReportCreateSamples", "IOReportIterate",
          "IOReportChannelGetChannelName", "IOReportChannelGetSubGroup", "IOReportChannelGetUnitLabel",
          "IOReportChannelGetFormat", "IOReportSimpleGetIntegerValue"})
        if (!m_missingLibrarySymbols.count(name)) symbols.emplace_back(name);
    return symbols;
}

void Machine::setMissingLibrarySymbol(const std::string& name, bool missing) {
    if (missing)
        m_missingLibrarySymbols.insert(name);
    else
        m_missingLibrarySymbols.erase(name);
}

void Machine::setMissingSysctl(const std::string& name, bool missing) {
    if (missing)
        m_missingSysctls.insert(name);
    else
        m_missingSysctls.erase(name);
}

// cpuWatts is a derived figure and has to be recomputed after any change to the processes or the
// rest. A process of 2.5 W over a rest of 1 W gives 3.5 W; once it stops, 1 W remains.
void Machine::syncCpuLoad() {
    m_load.cpuWatts = m_processes.totalDraw() + m_cpuRestWatts;
}

platform::Result<int> Machine::startProcess(const std::string& path, double watts, std::optional<int> responsible,
                                            std::optional<int> pid) {
    auto r = m_processes.start(path, watts, responsible, pid, m_time);
    // Done whether or not the start succeeded, here and in the process calls that follow: the sum
    // is taken afresh from the processes, so repeating it without a change alters nothing.
    syncCpuLoad();
    return r;
}

platform::Result<int> Machine::launchApplication(const std::string& bundleIdentifier, const std::string& name,
                                                 double watts) {
    auto r = m_processes.launchApplication(bundleIdentifier, name, watts, m_time);
    syncCpuLoad();
    return r;
}

Status Machine::quitApplication(const std::string& bundleIdentifier) {
    auto r = m_processes.quitApplication(bundleIdentifier);
    syncCpuLoad();
    return r;
}

Status Machine::setProcessDraw(int pid, double watts) {
    auto r = m_processes.setDraw(pid, watts);
    syncCpuLoad();
    return r;
}

Status Machine::stopProcess(int pid) {
    auto r = m_processes.stop(pid);
    syncCpuLoad();
    return r;
}

std::vector<RunningApplication> Machine::runningApplications() const {
    std::vector<RunningApplication> out;
    for (const SimProcess* p : m_processes.applications())
        out.push_back({p->bundleIdentifier, p->name, p->pid, p->bundlePath()});
    return out;
}

// Gathers what the battery needs for one step. The adapter being connected and being cut are
// passed separately, since under forced discharge it is both.
PowerInputs Machine::powerInputs() const {
    PowerInputs in;
    in.adapterConnected = m_adapterConnected;
    in.adapterCut = forcedDischarge();
    in.adapterWatts = m_adapterWatts;
    in.chargeAllowed = chargeAllowed();
    double load = m_load.total() + portOutputWatts() + externalDisplayWatts();
    // A closed lid and a sleeping display take the built-in display's share off once, even when
    // both hold; external displays and the ports' output stay in. Asleep, the fixed sleep load
    // replaces the whole sum.
    if (m_lidClosed || m_displayAsleep) load -= m_load.displayWatts;
    in.systemLoadWatts = m_asleep ? kSleepLoadWatts : std::max(0.0, load);
    in.ambientCelsius = m_ambient;
    return in;
}

// The order sets the precedence: heat stops even a calibration, a calibration overrides the keys
// and both limits, and the keys come before the limits.
bool Machine::chargeAllowed() const {
    if (m_battery.state().temperatureCelsius >= kChargePauseCelsius) return false;
    // The system's calibration charges to full whatever the charge-control key says.
    if (m_gauging) return true;
    if (chargeInhibited()) return false;
    double level = m_battery.levelPercent();
    // A limit of 100 means none. Once the hold is set, charging stays off below the limit too:
    // with a limit of 80 and a level of 79, charging is refused under the hold and allowed without
    // it.
    if (m_preset.systemChargeLimitSupported && m_systemChargeLimit < 100 &&
        (m_heldBySystemLimit || level >= m_systemChargeLimit)) {
        return false;
    }
    if (m_optimizedCharging && level >= kOptimizedHoldPercent) return false;
    return true;
}

// A key that does not exist or holds no bytes reads as 0, which the callers take as control not in
// use, so a preset lacking one of these keys needs no special case.
std::uint8_t Machine::keyByte(const std::string& key) const {
    const SmcKey* k = m_smc.find(key);
    return k && !k->bytes.empty() ? k->bytes[0] : 0;
}

// One non-zero first byte among the main key and the extra ones is enough to stop charging, so all
// of them must be 0 before it can resume.
bool Machine::chargeInhibited() const {
    if (keyByte(m_preset.chargeControlKey) != 0) return true;
    for (const auto& k : m_preset.extraChargeControlKeys)
        if (keyByte(k) != 0) return true;
    return false;
}

// Tests a single bit: 0x08 and 0x0A force a discharge, 0x01 does not. Without an adapter the
// answer is no, whatever the key holds.
bool Machine::forcedDischarge() const {
    return m_adapterConnected && (keyByte(m_preset.dischargeKey) & 0x08) != 0;
}

// Positive current flows into the battery. The 10 mA margin keeps a trickle from counting: at 8 mA
// the machine is not charging.
bool Machine::isCharging() const {
    return m_battery.state().currentMa > 10.0;
}

bool Machine::fullyCharged() const {
    return m_adapterConnected && m_battery.state().fullyChargedLatch;
}

LedMode Machine::ledMode() const {
    switch (keyByte(m_preset.ledKey)) {
        case 1:
            return LedMode::Off;
        case 2:
            return LedMode::On;
        // Values other than 1 and 2, including the 0 of a missing key, leave the light to the
        // system.
        default:
            return LedMode::System;
    }
}

std::string Machine::ledColour() const {
    if (!m_adapterConnected) return "off";
    switch (ledMode()) {
        case LedMode::Off:
            return "off";
        case LedMode::On:
            return "green";
        case LedMode::System:
            break;
    }
    // A battery held at a limit is not charging, so it shows green just as a full one does.
    return isCharging() ? "amber" : "green";
}

// --- controls ------------------------------------------------------------------------------------

void Machine::plug(std::optional<int> watts) {
    // Zero stands for no particular port; plugInto() sets its port after calling this.
    m_adapterPort = 0;
    if (watts) m_adapterWatts = *watts;
    m_adapterConnected = true;
    if (m_asleep) m_idleSeconds = 0;
    stepOnce(0.001);
}

platform::Status Machine::plugInto(int usbCPort, std::optional<int> watts) {
    auto index = usbCPortIndex(usbCPort);
    if (!index) return platform::makeError("there is no USB-C port " + std::to_string(usbCPort));
    if (m_devices.count(*index) || m_cables.count(*index))
        return platform::makeError("USB-C port " + std::to_string(usbCPort) + " is taken");
    // Must come before the port is set, since plug() clears it. The second step then runs with the
    // port known. A refused port returns earlier and leaves the machine unchanged.
    plug(watts);
    m_adapterPort = *index;
    stepOnce(0.001);
    return platform::success();
}

void Machine::unplug() {
    m_adapterConnected = false;
    stepOnce(0.001);
}

void Machine::setLevel(double percent) {
    m_battery.setLevelPercent(percent);
    stepOnce(0.001);
}

void Machine::setTemperature(double celsius) {
    m_battery.state().temperatureCelsius = celsius;
    // The keys are refreshed without a step, so they show exactly the temperature that was set;
    // the next step lets it move on from there.
    refreshLiveKeys();
}

void Machine::setAmbient(double celsius) {
    m_ambient = celsius;
}

void Machine::setCycles(int cycles) {
    m_battery.state().cycleCount = std::max(0, cycles);
    refreshLiveKeys();
}

void Machine::setHealth(double percent) {
    m_battery.setHealthPercent(percent);
    stepOnce(0.001);
}

void Machine::setLoad(const SystemLoad& load) {
    m_load = load;
    // The rest takes up the difference to the processes' draws, never below 0.
    m_cpuRestWatts = std::max(load.cpuWatts - m_processes.totalDraw(), 0.0);
    syncCpuLoad();
    stepOnce(0.001);
}

void Machine::setTotalLoad(double watts) {
    double total = m_load.total();
    watts = std::max(0.0, watts);
    // With no load there are no proportions to keep, so a fixed split is used: 10 W become 4.5 for
    // the CPU, 1 for the GPU, 3 for the display and 1.5 for the rest. Otherwise the parts are
    // scaled alike: going from 8 to 12 W multiplies them by 1.5.
    if (total <= 0) {
        m_load = SystemLoad{watts * 0.45, watts * 0.1, watts * 0.3, watts * 0.15};
    } else {
        double f = watts / total;
        m_load = SystemLoad{m_load.cpuWatts * f, m_load.gpuWatts * f, m_load.displayWatts * f, m_load.otherWatts * f};
    }
    m_cpuRestWatts = std::max(m_load.cpuWatts - m_processes.totalDraw(), 0.0);
    syncCpuLoad();
    stepOnce(0.001);
}

void Machine::setGauging(bool active) {
    // Setting the same state again posts nothing, so subscribers get one notification per real
    // change. It is posted before the step, when the flag is new but the battery has not yet
    // reacted.
    if (m_gauging == active) return;
    m_gauging = active;
    postDarwin("com.apple.system.powersources.chargingtofulloverride");
    stepOnce(0.001);
}

void Machine::setFault(Fault fault, bool on) {
    if (on)
        m_faults.insert(fault);
    else
        m_faults.erase(fault);
    // The charge-control key can be hidden by this fault and by setMissingKey(). Both places check
    // the other reason, so lifting one does not reveal a key that the other still hides.
    if (fault == Fault::MissingSmcKey)
        m_smc.setHidden(m_preset.chargeControlKey, on || m_missingKeys.count(m_preset.chargeControlKey));
}

void Machine::setMissingKey(const std::string& key, bool missing) {
    if (missing)
        m_missingKeys.insert(key);
    else
        m_missingKeys.erase(key);
    bool faultHides = key == m_preset.chargeControlKey && hasFault(Fault::MissingSmcKey);
    m_smc.setHidden(key, missing || faultHides);
}

Status Machine::setSystemChargeLimit(int percent) {
    if (percent < 80 || percent > 100) return makeError("the system charge limit is 80 to 100");
    m_systemChargeLimit = percent;
    stepOnce(0.001);
    return platform::success();
}

void Machine::setOptimizedCharging(bool enabled) {
    m_optimizedCharging = enabled;
    stepOnce(0.001);
}

void Machine::onSmcWrite(const std::string&, const platform::Data&) {
    // A control key changed: let the physics see it at once so the next read is consistent.
    stepOnce(0.001);
}

iokit::IOReturn Machine::smcCall(const platform::smc::CallRecord& request, platform::smc::CallRecord& reply) {
    // Counted before the fault is looked at, so failing calls are counted too. On failure the
    // reply is left as the caller passed it.
    ++m_smcCalls[request.command()];
    if (hasFault(Fault::FailingSmcCall)) return iokit::kIOReturnError;
    reply = m_smc.answer(request);
    return iokit::kIOReturnSuccess;
}

// --- events ----------------------------------------------------------------------------------------

int Machine::subscribe(EventHandler handler) {
    int token = m_nextSubscriber++;
    m_subscribers[token] = std::move(handler);
    return token;
}

void Machine::unsubscribe(int token) {
    m_subscribers.erase(token);
}

void Machine::emit(const MachineEvent& event) {
    // The copy keeps the loop valid while handlers change the subscriptions. The lookup below
    // skips a handler that an earlier one removed during this event; one added meanwhile gets its
    // first call with the next event.
    auto subscribers = m_subscribers;  // a handler may unsubscribe
    for (auto& [token, handler] : subscribers)
        if (m_subscribers.count(token)) handler(event);
}

// The level is rounded to whole percents, so a slow charge causes one event per percent and not
// one per step: 79.4 and 78.6 are both 79, and 79.5 is the next change.
Machine::SourceSnapshot Machine::sourceSnapshot() const {
    return SourceSnapshot{m_adapterConnected, isCharging(), fullyCharged(),
                          static_cast<int>(std::lround(m_battery.levelPercent()))};
}

void Machine::noteBatteryChanges() {
    SourceSnapshot now = sourceSnapshot();
    if (now == m_lastSource) return;
    bool sourceChanged = now.external != m_lastSource.external;
    // Stored before the event goes out: a handler may run a step itself, for instance by writing
    // an SMC key, and would otherwise report the same change again.
    m_lastSource = now;
    emitPowerSourceChanged();
    // Battery and adapter have separate settings, so a change of source alone can turn low power
    // mode on or off.
    if (sourceChanged) updateLowPowerMode();
}

void Machine::emitPowerSourceChanged() {
    MachineEvent e;
    e.kind = MachineEvent::Kind::PowerSourceChanged;
    emit(e);
}

void Machine::postDarwin(const std::string& name) {
    MachineEvent e;
    e.kind = MachineEvent::Kind::Darwin;
    e.name = name;
    emit(e);
}

void Machine::postDistributed(const std::string& name, const std::string& object,
                              const platform::Dictionary& userInfo) {
    MachineEvent e;
    e.kind = MachineEvent::Kind::Distributed;
    e.name = name;
    e.object = object;
    e.userInfo = userInfo;
    emit(e);
}

// --- power management ----------------------------------------------------------------------------------

std::string Machine::providingPowerSource() const {
    // Under forced discharge the battery is the source although the adapter is connected, and the
    // battery's settings then apply.
    return m_adapterConnected && !forcedDischarge() ? platform::kACPowerSource : platform::kBatteryPowerSource;
}

std::uint64_t Machine::registerSystemPower() {
    std::uint64_t id = m_nextRegistration++;
    m_powerRegistrations.insert(id);
    return id;
}

void Machine::unregisterSystemPower(std::uint64_t registration) {
    m_powerRegistrations.erase(registration);
    // A client that leaves while a sleep is pending counts as having answered; if it was the last
    // one awaited, the sleep moves on now instead of at the deadline.
    if (m_pendingSleep) {
        m_pendingSleep->waiting.erase(registration);
        if (m_pendingSleep->waiting.empty()) advancePendingSleep();
    }
}

// Ends the current stage of a pending sleep. An answered can-sleep question leads to the
// will-sleep notice, which has a new id and waits for the clients again; an answered will-sleep
// notice leads to the sleep itself. The reason is copied first because the reset destroys it.
void Machine::advancePendingSleep() {
    if (!m_pendingSleep) return;
    if (!m_pendingSleep->asking) return completeSleep();
    std::string reason = m_pendingSleep->reason;
    m_pendingSleep.reset();
    beginSleep(reason);
}

Machine::PendingSleep Machine::newPendingSleep(const std::string& reason) {
    PendingSleep pending;
    pending.notificationId = m_nextNotificationId++;
    // A copy of the clients present now: one that registers later is not waited for.
    pending.waiting = m_powerRegistrations;
    // Multiplied by the speed so that clients get the same host time to answer at any speed: at 60
    // the deadline lies 60 times further off in simulated time.
    pending.deadline = m_time + kSleepAcknowledgeSeconds * m_speed;
    pending.reason = reason;
    return pending;
}

void Machine::emitSystemPower(std::uint32_t message, std::intptr_t notificationId) {
    for (auto reg : m_powerRegistrations) {
        MachineEvent e;
        e.kind = MachineEvent::Kind::SystemPower;
        e.registration = reg;
        e.message = message;
        e.notificationId = notificationId;
        emit(e);
    }
}

void Machine::emitWorkspace(platform::WorkspaceEvent event) {
    MachineEvent ws;
    ws.kind = MachineEvent::Kind::Workspace;
    ws.workspace = event;
    emit(ws);
}

void Machine::beginIdleSleep() {
    auto pending = newPendingSleep("Idle Sleep");
    pending.asking = true;
    // Set before the question goes out, because a client may answer from inside its handler. After
    // the handlers have run, the sleep may thus have been cancelled or have moved on, which is why
    // the state is checked again. With no clients nobody is awaited and it proceeds at once.
    m_pendingSleep = pending;
    emitSystemPower(platform::SystemPowerMessage::CanSystemSleep, pending.notificationId);
    if (m_pendingSleep && m_pendingSleep->asking && m_pendingSleep->waiting.empty()) advancePendingSleep();
}

iokit::IOReturn Machine::allowPowerChange(std::uint64_t registration, std::intptr_t notificationId) {
    if (!m_powerRegistrations.count(registration)) return iokit::kIOReturnNotOpen;
    // An answer that comes too late, or that belongs to an earlier notification, is accepted and
    // has no effect.
    if (!m_pendingSleep || m_pendingSleep->notificationId != notificationId) return iokit::kIOReturnSuccess;
    m_pendingSleep->waiting.erase(registration);
    if (m_pendingSleep->waiting.empty()) advancePendingSleep();
    return iokit::kIOReturnSuccess;
}

iokit::IOReturn Machine::cancelPowerChange(std::uint64_t registration, std::intptr_t notificationId) {
    if (!m_powerRegistrations.count(registration)) return iokit::kIOReturnNotOpen;
    // Only the can-sleep question of an idle sleep can be vetoed; a will-sleep goes ahead.
    if (!m_pendingSleep || !m_pendingSleep->asking || m_pendingSleep->notificationId != notificationId)
        return iokit::kIOReturnSuccess;
    m_pendingSleep.reset();
    // Idle time starts over, so the question returns after a full idle period and not with the
    // next step. Clients that had already agreed learn from the message below that the sleep is
    // off.
    m_idleSeconds = 0;
    emitSystemPower(platform::SystemPowerMessage::SystemWillNotSleep);
    return iokit::kIOReturnSuccess;
}

// A requested sleep skips the can-sleep question, so clients can delay it up to the deadline but
// cannot veto it.
Status Machine::sleep(const std::string& reason) {
    if (m_asleep) return makeError("the machine is already asleep");
    if (m_pendingSleep) return makeError("the machine is already going to sleep");
    beginSleep(reason);
    return platform::success();
}

// Announces the sleep and, when nobody has to answer, completes it within this call. Otherwise the
// last answer or the deadline check in stepOnce() completes it. The local copy supplies the id,
// since m_pendingSleep may already be gone while handlers run.
void Machine::beginSleep(const std::string& reason) {
    auto pending = newPendingSleep(reason);
    m_pendingSleep = pending;
    emitWorkspace(platform::WorkspaceEvent::WillSleep);
    emitSystemPower(platform::SystemPowerMessage::SystemWillSleep, pending.notificationId);
    if (m_pendingSleep && m_pendingSleep->waiting.empty()) completeSleep();
}

void Machine::completeSleep() {
    if (!m_pendingSleep) return;
    m_lastSleepReason = m_pendingSleep->reason;
    m_pendingSleep.reset();
    // Set before the event, so a handler that asks finds the machine asleep.
    m_asleep = true;
    emitWorkspace(platform::WorkspaceEvent::ScreensDidSleep);
    refreshLiveKeys();
}

Status Machine::wake() {
    if (m_pendingSleep) {
        // Woken before every client acknowledged: the sleep does not happen.
        emitSystemPower(platform::SystemPowerMessage::SystemWillNotSleep);
        m_pendingSleep.reset();
        return platform::success();
    }
    if (!m_asleep) return makeError("the machine is awake");
    m_asleep = false;
    // Without this reset the wake would not last: after an idle sleep set to 10 minutes the
    // counter stands at 600 s or more, and the step at the end of this call would ask to sleep
    // again.
    m_idleSeconds = 0;
    m_displayIdleSeconds = 0;
    m_displayAsleep = false;
    emitSystemPower(platform::SystemPowerMessage::SystemWillPowerOn);
    emitSystemPower(platform::SystemPowerMessage::SystemHasPoweredOn);
    emitWorkspace(platform::WorkspaceEvent::ScreensDidWake);
    emitWorkspace(platform::WorkspaceEvent::DidWake);
    stepOnce(0.001);
    return platform::success();
}

void Machine::setLidClosed(bool closed) {
    if (m_lidClosed == closed) return;
    m_lidClosed = closed;
    // With clamshell sleep disabled a closed lid just darkens the built-in display, and the
    // machine runs on.
    if (closed && !m_clamshellSleepDisabled && !m_asleep && !m_pendingSleep)
        beginSleep("Clamshell Sleep");
    else if (!closed && m_asleep)
        platform::ignoreError(wake(), "waking on lid open when already awake is fine");
    refreshLiveKeys();
}

iokit::IOReturn Machine::rootDomainCall(std::uint32_t selector, const std::vector<std::uint64_t>& input) {
    if (selector != iokit::kRootDomainClamshellSleepSelector) return iokit::kIOReturnUnsupported;
    if (input.size() != 1 || input[0] > 1) return iokit::kIOReturnBadArgument;
    // The input says whether closing the lid may cause sleep, the reverse of the flag: 0 disables
    // it, 1 enables it. Another count of values or a larger number is refused with the flag
    // unchanged.
    m_clamshellSleepDisabled = input[0] == 0;
    return iokit::kIOReturnSuccess;
}

void Machine::checkIdleSleep(double dt) {
    if (m_asleep || m_pendingSleep) return;
    bool systemHeld = false, displayHeld = false;
    for (const auto& [id, a] : m_assertions) {
        // An assertion at level 0 stays listed but holds nothing awake.
        if (a.level == 0) continue;
        if (a.type == platform::AssertionType::PreventSystemSleep ||
            a.type == platform::AssertionType::PreventUserIdleSystemSleep || a.type == "NoIdleSleepAssertion")
            systemHeld = true;
        if (a.type == platform::AssertionType::PreventUserIdleDisplaySleep || a.type == "NoDisplaySleepAssertion")
            displayHeld = true;
    }
    const auto& settings = powerSettings(providingPowerSource() == platform::kBatteryPowerSource);
    // The display is handled before the system hold returns, so it can go dark while an assertion
    // keeps the system awake. Conversely, a display assertion does not stop the system's own idle
    // counter.
    m_displayIdleSeconds = displayHeld ? 0 : m_displayIdleSeconds + dt;
    int displayMinutes = settings.at("displaysleep");
    m_displayAsleep = displayMinutes > 0 && m_displayIdleSeconds >= displayMinutes * 60.0;
    if (systemHeld) {
        // A hold sets the counter back instead of pausing it, so a full idle period has to pass
        // after it is released.
        m_idleSeconds = 0;
        return;
    }
    m_idleSeconds += dt;
    int minutes = settings.at("sleep");
    // A setting of 0 means never. With 10 the sleep begins once 600 simulated seconds have passed
    // without a hold.
    if (minutes > 0 && m_idleSeconds >= minutes * 60.0) beginIdleSleep();
}

platform::Result<platform::AssertionId> Machine::createAssertion(int pid, const std::string& type, std::uint32_t level,
                                                                 const std::string& name) {
    static const std::set<std::string> known = {
        platform::AssertionType::PreventSystemSleep, platform::AssertionType::PreventUserIdleSystemSleep,
        platform::AssertionType::PreventUserIdleDisplaySleep, "NoIdleSleepAssertion", "NoDisplaySleepAssertion"};
    if (!known.count(type)) return makeError("unknown assertion type " + type);
    if (level != platform::kAssertionLevelOn && level != platform::kAssertionLevelOff)
        return makeError("assertion level must be 0 or 255");
    platform::AssertionId id = ++m_nextAssertion;
    m_assertions[id] = Assertion{pid, type, name, level, m_time};
    return id;
}

iokit::IOReturn Machine::releaseAssertion(int pid, platform::AssertionId id) {
    auto it = m_assertions.find(id);
    // An assertion of another process is reported as not found, just like an unknown id, and stays
    // in place.
    if (it == m_assertions.end() || it->second.pid != pid) return iokit::kIOReturnNotFound;
    m_assertions.erase(it);
    return iokit::kIOReturnSuccess;
}

void Machine::releaseAssertionsOf(int pid) {
    std::erase_if(m_assertions, [pid](const auto& entry) { return entry.second.pid == pid; });
}

platform::Dictionary Machine::assertionsByProcess() const {
    platform::Dictionary out;
    for (const auto& [id, a] : m_assertions) {
        auto& list = out[std::to_string(a.pid)];
        // Looking up a pid for the first time creates an entry that is no array yet; it becomes
        // one here, and later assertions of the same process are appended to it.
        if (!list.isArray()) list = platform::Array{};
        list.arrayPtr()->push_back(platform::Dictionary{{"AssertType", a.type},
                                                        {"AssertName", a.name},
                                                        {"AssertLevel", static_cast<std::int64_t>(a.level)},
                                                        {"AssertionId", static_cast<std::int64_t>(id)},
                                                        {"AssertPID", static_cast<std::int64_t>(a.pid)}});
    }
    return out;
}

bool Machine::lowPowerMode() const {
    return powerSettings(providingPowerSource() == platform::kBatteryPowerSource).at("lowpowermode") != 0;
}

Status Machine::setPowerSetting(bool battery, const std::string& name, int value) {
    PowerSettings& settings = battery ? m_batterySettings : m_acSettings;
    // Names are not added here, so both tables keep the entries the constructor gave them, and the
    // at() lookups for sleep, displaysleep and lowpowermode find theirs.
    if (!settings.count(name)) return makeError("unknown setting " + name);
    if (value < 0 || (name == "lowpowermode" && value > 1) || value > 1000) return makeError("bad value for " + name);
    settings[name] = value;
    updateLowPowerMode();
    return platform::success();
}

// Compares the mode in effect and not the stored settings. Turning it on for the battery while the
// adapter supplies the machine sends no event; the event follows when the adapter is unplugged.
void Machine::updateLowPowerMode() {
    bool now = lowPowerMode();
    if (now == m_lastLowPowerMode) return;
    m_lastLowPowerMode = now;
    MachineEvent e;
    e.kind = MachineEvent::Kind::LowPowerMode;
    e.enabled = now;
    emit(e);
}

}  // namespace sim
