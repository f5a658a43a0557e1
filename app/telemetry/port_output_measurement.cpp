// What each USB-C port actually hands out: the battery entry's "PowerOutDetails" paired with the
// type-2 ports, and a short hold of each port's last value over readings that lack it.
#include <algorithm>
#include <cmath>

#include "app/telemetry/registry_properties.h"
#include "app/telemetry/type_c_port_service.h"

namespace voltaro::telemetry {

using platform::Dictionary;
using platform::Value;

namespace {

double milliwattsAt(const Dictionary& d, std::string_view key) {
    const Value* value = propertyAt(d, key);
    return value ? value->asDouble().value_or(0) : 0;
}

}  // namespace

std::vector<TypeCPortService::PowerOutEntry> TypeCPortService::powerOutEntries() {
    std::vector<PowerOutEntry> entries;
    auto battery = registry().firstMatchingService(platform::iokit::kSmartBatteryClass);
    if (!battery) return entries;
    // One property, not the whole entry: the battery service reads that on its own.
    const std::optional<Value> details = registry().property(*battery, "PowerOutDetails");
    const platform::Array* list = details ? details->arrayPtr() : nullptr;
    if (!list) return entries;
    if (!std::all_of(list->begin(), list->end(), [](const Value& v) { return v.isDictionary(); })) return entries;
    for (const Value& element : *list) {
        const Dictionary& d = *element.dictionaryPtr();
        auto index = integerAt(d, "PortIndex");
        if (!index || *index <= 0) continue;
        const double filtered = milliwattsAt(d, "FilteredPower");
        const double value = filtered > 0 ? filtered : milliwattsAt(d, "Watts");
        if (!std::isfinite(value) || value < 0 || value >= kMaximumOutboundMilliwatts) continue;
        // To 0.1 W, halves away from zero.
        entries.push_back({*index, std::round(value / 100.0) / 10.0});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PowerOutEntry& a, const PowerOutEntry& b) { return a.index < b.index; });
    return entries;
}

std::map<std::string, double> TypeCPortService::readOutboundWatts(const std::vector<TypeCPortInfo>& ports) {
    std::vector<const TypeCPortInfo*> candidates;
    for (const TypeCPortInfo& port : ports)
        if (port.builtInPortType == 2) candidates.push_back(&port);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TypeCPortInfo* a, const TypeCPortInfo* b) { return a->portNumber < b->portNumber; });
    std::map<std::string, double> result;
    if (candidates.empty()) {
        std::lock_guard lock(m_outboundHoldLock);
        m_lastOutboundWatts.clear();
        return result;
    }

    // The registry is read before the hold lock is taken.
    const std::vector<PowerOutEntry> entries = powerOutEntries();
    std::vector<std::string> keys;
    keys.reserve(candidates.size());
    for (const TypeCPortInfo* port : candidates) keys.push_back(port->displayName());
    if (!entries.empty()) {
        std::vector<std::int64_t> portNumbers, indices;
        for (const TypeCPortInfo* port : candidates) portNumbers.push_back(port->portNumber);
        for (const PowerOutEntry& entry : entries) indices.push_back(entry.index);
        const auto pairs = TypeCPortInfo::pairOutboundMeasurements(portNumbers, indices);
        std::map<std::int64_t, double> wattsByIndex;
        for (const PowerOutEntry& entry : entries) wattsByIndex.emplace(entry.index, entry.watts);  // first wins
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            auto pair = pairs.find(candidates[i]->portNumber);
            if (pair == pairs.end()) continue;
            auto watts = wattsByIndex.find(pair->second);
            if (watts != wattsByIndex.end()) result[keys[i]] = watts->second;
        }
    }

    const platform::MonoTime callTime = now();
    std::lock_guard lock(m_outboundHoldLock);
    std::erase_if(m_lastOutboundWatts,
                  [&](const auto& held) { return std::find(keys.begin(), keys.end(), held.first) == keys.end(); });
    auto attached = [](const TypeCPortInfo& port) { return port.isActive || port.isPowerOutActive; };
    // Only a real measurement starts a hold: the hold counts from it, however often this is asked.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto measured = result.find(keys[i]);
        if (measured != result.end())
            m_lastOutboundWatts[keys[i]] = {measured->second, callTime, attached(*candidates[i])};
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& key = keys[i];
        if (result.count(key)) continue;
        auto held = m_lastOutboundWatts.find(key);
        // A device that was attached at the measurement and has gone draws nothing now.
        if (held != m_lastOutboundWatts.end() && held->second.attached && !attached(*candidates[i])) {
            m_lastOutboundWatts.erase(held);
            continue;
        }
        if (held != m_lastOutboundWatts.end() && callTime - held->second.at <= kOutboundHold)
            result[key] = held->second.watts;
    }
    return result;
}

}  // namespace voltaro::telemetry
