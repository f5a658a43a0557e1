// The machine's state as the control CLI reports it, the watch line, and what the daemon's
// state file keeps between runs.
#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "sim/launchd_model.h"
#include "sim/machine.h"

namespace sim {

using platform::json::Json;

namespace {

// Rounds to one decimal for display: 57.34 becomes 57.3.
double round1(double v) {
    return std::round(v * 10.0) / 10.0;
}
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// System leaves the switch and shares the final return, which also covers a value outside the
// enumeration.
const char* ledModeName(LedMode m) {
    switch (m) {
        case LedMode::Off:
            return "off";
        case LedMode::On:
            return "on";
        case LedMode::System:
            break;
    }
    return "system";
}

}  // namespace

Json Machine::state() const {
    const auto& s = m_battery.state();
    Json j = Json::object();
    j["time"] = round2(m_time);
    j["speed"] = m_speed;
    j["clock"] = m_clockMode == ClockMode::Held ? "held" : "running";
    j["machine"] = {{"preset", m_preset.name},
                    {"arch", m_preset.machine},
                    {"model", m_preset.model},
                    {"osVersion", m_preset.osVersion},
                    {"cpu", m_preset.cpuBrand}};
    j["battery"] = {{"present", !hasFault(Fault::NoBattery)},
                    {"percentage", round1(m_battery.levelPercent())},
                    {"currentCapacity", std::lround(s.remainingMah)},
                    {"maxCapacity", std::lround(m_battery.fullChargeCapacityMah())},
                    {"designCapacity", std::lround(m_battery.parameters().designCapacityMah)},
                    {"health", round1(s.healthFraction * 100.0)},
                    {"cycleCount", s.cycleCount},
                    {"temperature", round2(s.temperatureCelsius)},
                    {"voltage", std::lround(s.voltageMv)},
                    {"amperage", std::lround(s.currentMa)},
                    {"averageAmperage", std::lround(s.averageCurrentMa)},
                    {"power", round2(s.batteryWatts)},
                    {"isCharging", isCharging()},
                    {"fullyCharged", fullyCharged()},
                    {"constantVoltage", s.inConstantVoltage},
                    {"gauging", m_gauging}};
    j["adapter"] = {{"connected", m_adapterConnected},
                    {"watts", m_adapterConnected ? m_adapterWatts : 0},
                    {"ratedWatts", m_adapterWatts},
                    {"inputPower", round2(s.adapterInputWatts)},
                    {"cutByForcedDischarge", forcedDischarge()},
                    {"led", {{"mode", ledModeName(ledMode())}, {"colour", ledColour()}}}};
    j["system"] = {{"load", round2(m_asleep ? s.systemLoadWatts : m_load.total())},
                   {"loadSplit",
                    {{"cpu", round2(m_load.cpuWatts)},
                     {"gpu", round2(m_load.gpuWatts)},
                     {"display", round2(m_load.displayWatts)},
                     {"other", round2(m_load.otherWatts)}}},
                   {"asleep", m_asleep},
                   {"sleepPending", m_pendingSleep.has_value()},
                   {"lidClosed", m_lidClosed},
                   {"displayAsleep", m_displayAsleep},
                   {"clamshellSleepDisabled", m_clamshellSleepDisabled},
                   {"ambient", round1(m_ambient)},
                   {"powerSource", providingPowerSource()},
                   {"lowPowerMode", lowPowerMode()}};
    j["charging"] = {{"inhibited", chargeInhibited()},
                     {"forcedDischarge", forcedDischarge()},
                     {"systemChargeLimit", m_systemChargeLimit},
                     {"systemChargeLimitSupported", m_preset.systemChargeLimitSupported},
                     {"optimizedCharging", m_optimizedCharging},
                     {"limitBand", m_systemLimitBand},
                     {"heldBySystemLimit", m_heldBySystemLimit},
                     {"optimizedChargingSupported", m_preset.optimizedChargingSupported}};
    Json pm = Json::object();
    for (bool battery : {true, false}) {
        Json section = Json::object();
        for (const auto& [k, v] : powerSettings(battery)) section[k] = v;
        pm[battery ? "battery" : "ac"] = section;
    }
    j["pmset"] = pm;
    Json assertions = Json::array();
    for (const auto& [id, a] : m_assertions)
        assertions.push_back({{"id", id}, {"pid", a.pid}, {"type", a.type}, {"name", a.name}, {"level", a.level}});
    j["assertions"] = assertions;
    Json faults = Json::array();
    for (auto f : m_faults) faults.push_back(faultName(f));
    for (const auto& k : m_missingKeys) faults.push_back("missing-key:" + k);
    for (const auto& name : m_missingLibrarySymbols) faults.push_back("ioreport-symbol:" + name);
    for (const auto& name : m_missingSysctls) faults.push_back("missing-sysctl:" + name);
    if (launchd::launchctlFailing()) faults.push_back("launchctl-fail");
    j["faults"] = faults;
    Json reads = Json::object();
    std::int64_t totalReads = 0;
    for (const auto& [pid, count] : m_batteryReads) {
        reads[std::to_string(pid)] = count;
        totalReads += count;
    }
    Json propertyReads = Json::object();
    for (const auto& [pid, count] : m_batteryPropertyReads) propertyReads[std::to_string(pid)] = count;
    j["registryReads"] = {
        {"AppleSmartBattery", {{"total", totalReads}, {"byProcess", reads}, {"propertyByProcess", propertyReads}}}};
    Json requests = Json::object();
    for (const auto& [pid, count] : m_requests) requests[std::to_string(pid)] = count;
    j["requests"] = {{"byProcess", requests}};
    Json ports = Json::array();
    for (std::size_t i = 0; i < m_ports.size(); ++i) ports.push_back(portState(i));
    j["ports"] = ports;
    Json energy = Json::object();
    for (const auto& c : energyChannels("Energy Model")) energy[c.name] = c.counter;
    j["energyMillijoules"] = energy;
    j["processes"] = m_processes.state();
    Json applications = Json::array();
    for (const auto& a : runningApplications())
        applications.push_back(
            {{"bundleIdentifier", a.bundleIdentifier}, {"name", a.name}, {"pid", a.pid}, {"bundlePath", a.bundlePath}});
    j["applications"] = applications;
    Json keys = Json::object();
    for (const auto& name : m_smc.keys()) keys[name] = smcbytes::hex(*m_smc.read(name));
    j["smc"] = keys;
    auto calls = [this](std::uint8_t command) {
        auto it = m_smcCalls.find(command);
        return it == m_smcCalls.end() ? std::uint64_t{0} : it->second;
    };
    std::uint64_t total = 0;
    for (const auto& [command, count] : m_smcCalls) total += count;
    j["smcCalls"] = {{"keyInfo", calls(platform::smc::kCommandKeyInfo)},
                     {"read", calls(platform::smc::kCommandReadKey)},
                     {"write", calls(platform::smc::kCommandWriteKey)},
                     {"total", total}};
    j["ui"] = desktopState();
    return j;
}

// Formats one line of status. The strings are held in locals because the final call takes only
// their character pointers.
std::string Machine::watchLine() const {
    const auto& s = m_battery.state();
    std::string adapter =
        m_adapterConnected ? platform::formatC("%dW%s", m_adapterWatts, forcedDischarge() ? " cut" : "") : "none";
    // The order decides: sleep hides the charging state, and charging comes before the current is
    // looked at. Discharging needs more than 10 mA flowing out, so -5 mA reads as "holding".
    std::string state =
        m_asleep ? "asleep" : (isCharging() ? "charging" : (s.currentMa < -10 ? "discharging" : "holding"));
    // Shows the key's byte as two hex digits: a CH0B byte of 2 prints "CH0B=02".
    std::string charge =
        platform::formatC("%s=%02x", m_preset.chargeControlKey.c_str(), keyByte(m_preset.chargeControlKey));
    std::string discharge = platform::formatC("%s=%02x", m_preset.dischargeKey.c_str(), keyByte(m_preset.dischargeKey));
    return platform::formatC("t=%.0fs level=%.1f%% current=%+.0fmA %.2fV %.1fC adapter=%s load=%.1fW %s %s %s", m_time,
                             m_battery.levelPercent(), s.currentMa, s.voltageMv / 1000.0, s.temperatureCelsius,
                             adapter.c_str(), s.systemLoadWatts, charge.c_str(), discharge.c_str(), state.c_str());
}

// Holds what restore() reads back, so a field renamed here must be renamed there too. Lid, sleep,
// faults and assertions are not saved.
Json Machine::persistentState() const {
    const auto& s = m_battery.state();
    Json keys = Json::object();
    for (const auto& name : m_smc.keys()) {
        const SmcKey* k = m_smc.find(name);
        // Read-only keys are skipped: they mirror the model, and restore() would reject a file
        // that contains one.
        if (k && k->writable) keys[name] = smcbytes::hex(k->bytes);
    }
    return Json{{"preset", m_preset.name},
                {"time", m_time},
                {"remainingMah", s.remainingMah},
                {"health", s.healthFraction},
                {"cycleCount", s.cycleCount},
                {"dischargedMahSinceCycle", s.dischargedMahSinceCycle},
                {"temperature", s.temperatureCelsius},
                {"ambient", m_ambient},
                {"adapterConnected", m_adapterConnected},
                {"adapterWatts", m_adapterWatts},
                {"load", {m_load.cpuWatts, m_load.gpuWatts, m_load.displayWatts, m_load.otherWatts}},
                {"systemChargeLimit", m_systemChargeLimit},
                {"optimizedCharging", m_optimizedCharging},
                {"smc", keys}};
}

// Works in two phases: the first part parses and checks into locals and may return an error, the
// second assigns and has no error return. A new check belongs in the first part.
platform::Status Machine::restore(const Json& saved) {
    // Take every field only after all of them check out, so a bad file changes nothing.
    if (!saved.is_object()) return platform::makeError("the state file holds no object");
    // A missing, non-numeric or non-finite field gives nullopt. For required fields that becomes
    // an error below; optional ones take a default through value_or().
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = saved.find(key);
        if (it == saved.end() || !it->is_number()) return std::nullopt;
        double v = it->get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };
    // A missing or mistyped flag falls back silently and does not reject the file.
    auto boolean = [&](const char* key, bool fallback) {
        auto it = saved.find(key);
        return it != saved.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    // Presets differ in capacity and SMC key names, so a state saved under one does not fit
    // another.
    auto preset = saved.find("preset");
    if (preset == saved.end() || !preset->is_string() || preset->get<std::string>() != m_preset.name)
        return platform::makeError("the state file is for another machine preset");
    auto remaining = number("remainingMah"), health = number("health"), cycles = number("cycleCount");
    auto temperature = number("temperature"), ambient = number("ambient"), watts = number("adapterWatts");
    // Health must be above 0 and at most 1.2, a little over design capacity. Temperature and
    // ambient only need to be finite numbers.
    if (!remaining || !health || !cycles || !temperature || !ambient || !watts || *health <= 0 || *health > 1.2 ||
        *remaining < 0 || *cycles < 0 || *watts < 0 || *watts > 250)
        return platform::makeError("the state file has missing or out-of-range fields");
    // The four values are positional: CPU, GPU, display, other, in the order persistentState()
    // writes them.
    auto load = saved.find("load");
    if (load == saved.end() || !load->is_array() || load->size() != 4)
        return platform::makeError("the state file has no load");
    for (const auto& v : *load)
        if (!v.is_number() || v.get<double>() < 0) return platform::makeError("the state file has a bad load");
    // Decoded keys wait here until the whole file has passed. A file without an "smc" object is
    // accepted and leaves the keys as they are.
    std::map<std::string, platform::Data> keys;
    if (auto it = saved.find("smc"); it != saved.end() && it->is_object()) {
        for (auto k = it->begin(); k != it->end(); ++k) {
            const SmcKey* key = m_smc.find(k.key());
            auto bytes = k->is_string() ? smcbytes::parseHex(k->get<std::string>()) : std::nullopt;
            // One unknown, read-only or wrongly sized key rejects the whole file. A "ui8 " control
            // key, for example, must decode to exactly one byte.
            if (!key || !key->writable || !bytes || bytes->size() != key->size)
                return platform::makeError("the state file has a bad SMC key " + k.key());
            keys[k.key()] = *bytes;
        }
    }
    auto& s = m_battery.state();
    m_time = number("time").value_or(0);
    s.healthFraction = *health;
    // Keeps the charge within the full capacity: with 6000 mAh available, a saved 6500 becomes
    // 6000. Leave this after the health assignment, so the capacity is asked of the restored
    // battery.
    s.remainingMah = std::min(*remaining, m_battery.fullChargeCapacityMah());
    s.cycleCount = static_cast<int>(*cycles);
    s.dischargedMahSinceCycle = number("dischargedMahSinceCycle").value_or(0);
    s.temperatureCelsius = *temperature;
    m_ambient = *ambient;
    m_adapterConnected = boolean("adapterConnected", true);
    // The range check above limits this to 0 to 250; the cast drops any fraction.
    m_adapterWatts = static_cast<int>(*watts);
    m_load = SystemLoad{(*load)[0].get<double>(), (*load)[1].get<double>(), (*load)[2].get<double>(),
                        (*load)[3].get<double>()};
    // Separates the saved CPU load into the processes' draw and the rest: 12 W saved with 3 W
    // drawn leaves 9 W. If the processes now draw more than was saved, the rest is 0 and not
    // negative.
    m_cpuRestWatts = std::max(m_load.cpuWatts - m_processes.totalDraw(), 0.0);
    syncCpuLoad();
    // A limit outside 80 to 100 becomes 100, not the nearest bound: 75 gives 100, while 85.7 is
    // cut to 85.
    int limit = static_cast<int>(number("systemChargeLimit").value_or(100));
    m_systemChargeLimit = limit >= 80 && limit <= 100 ? limit : 100;
    m_optimizedCharging = boolean("optimizedCharging", false);
    // The control keys go in before the step below, so that it runs with the restored settings.
    for (const auto& [k, bytes] : keys) m_smc.setLive(k, bytes);
    // A tiny step taken once everything is in place. The power source snapshot follows it, so
    // later comparisons start from the restored machine and not from the state before the load.
    stepOnce(0.001);
    m_lastSource = sourceSnapshot();
    return platform::success();
}

}  // namespace sim
