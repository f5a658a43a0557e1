/*
 * Lets telemetry tests run against in-memory state instead of IOKit and the system's power
 * notices. A test first stores battery properties, tree entries, snapshots or a power source, then
 * the code under test reads them through the overridden interface methods. Some calls are counted,
 * so a test can also check how often a source was asked. The registry guards its state with one
 * mutex, so a test may change it while another thread reads. The power events take no lock and
 * post handlers to the queue each observer registered with.
 */
#pragma once
// Small stand-ins at the borders of the battery service: a registry holding one battery entry
// as a property dictionary (and, for the port readers, a small tree of entries with their class
// chains, properties and paths), and power events whose notices a test fires by hand.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/telemetry/ioreport_energy_reader.h"
#include "platform/iokit.h"
#include "platform/power_events.h"

namespace voltaro::testing {

class FakeRegistry final : public platform::iokit::Registry {
public:
    // Lies below kFirstTreeEntry, so find() returns null for it and no id handed out by add() can
    // collide with it.
    static constexpr platform::iokit::EntryId kBatteryEntry = 7;

    // Replaces the whole dictionary. With nullopt the battery is gone: matchingServices() no
    // longer lists it and properties() fails for it.
    void setBattery(std::optional<platform::Dictionary> properties) {
        std::lock_guard lock(m_mutex);
        m_battery = std::move(properties);
    }
    void setProperty(const std::string& key, platform::Value value) {
        std::lock_guard lock(m_mutex);
        // The first property creates a missing battery, so a test that needs one key does not have
        // to call setBattery() before.
        if (!m_battery) m_battery.emplace();
        (*m_battery)[key] = std::move(value);
    }
    // Counts property reads that do not land on a tree entry, failed ones included.
    int reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    // Lookups of the battery's class.
    int batteryMatches() const {
        std::lock_guard lock(m_mutex);
        return m_batteryMatches;
    }
    // The battery is still matched while this is set; only reading it fails. That separates an
    // unreadable battery from a missing one.
    void failProperties(bool fail) {
        std::lock_guard lock(m_mutex);
        m_failProperties = fail;
    }

    // One more entry: its class chain (most derived first), its properties (none: they cannot
    // be read), its parent (0: none) and its path.
    platform::iokit::EntryId add(std::vector<std::string> classes, std::optional<platform::Dictionary> properties,
                                 platform::iokit::EntryId parent = 0, std::string path = {}) {
        std::lock_guard lock(m_mutex);
        // Ids run 100, 101, 102 in the order of the calls. find() computes an index from the id,
        // so entries must not be removed or reordered.
        platform::iokit::EntryId id = kFirstTreeEntry + m_tree.size();
        m_tree.push_back({id, std::move(classes), std::move(properties), parent, std::move(path)});
        return id;
    }
    // Stays in force for the life of the registry. It applies to lookups by exactly this name, so
    // the same entry can still be found through another class of its chain.
    void failMatching(std::string className) {
        std::lock_guard lock(m_mutex);
        m_failingMatches.insert(std::move(className));
    }

    platform::Result<std::vector<platform::iokit::EntryId>> matchingServices(std::string_view className) override {
        std::lock_guard lock(m_mutex);
        if (m_failingMatches.count(std::string(className))) return platform::makeError("matching failed");
        std::vector<platform::iokit::EntryId> out;
        // Counted before the battery's presence is tested, so a lookup that finds nothing counts
        // as well. One that failMatching() makes fail has already returned and does not.
        if (className == platform::iokit::kSmartBatteryClass) ++m_batteryMatches;
        if (className == platform::iokit::kSmartBatteryClass && m_battery) out.push_back(kBatteryEntry);
        // A match anywhere in the chain is enough, so a lookup by a base class also finds derived
        // entries. Results keep the order of add(), on which tests of tie-breaking rely.
        for (const auto& e : m_tree)
            if (std::find(e.classes.begin(), e.classes.end(), className) != e.classes.end()) out.push_back(e.id);
        return out;
    }
    platform::Result<platform::Dictionary> properties(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        if (const TreeEntry* e = find(entry)) {
            if (!e->properties) return platform::makeError("unreadable");
            return *e->properties;
        }
        // Reached only when the id is not in the tree, and before the checks below, so a refused
        // read is counted too.
        ++m_reads;
        if (entry != kBatteryEntry || !m_battery || m_failProperties) return platform::makeError("no such entry");
        return *m_battery;
    }
    std::optional<platform::iokit::EntryId> parent(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        const TreeEntry* e = find(entry);
        if (!e || e->parent == 0) return std::nullopt;
        return e->parent;
    }
    // Direct children only, in the order of add(). Asking for 0 lists the entries that were added
    // without a parent.
    std::vector<platform::iokit::EntryId> children(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        std::vector<platform::iokit::EntryId> out;
        for (const auto& e : m_tree)
            if (e.parent == entry) out.push_back(e.id);
        return out;
    }
    std::optional<std::string> className(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        if (entry == kBatteryEntry) return std::string(platform::iokit::kSmartBatteryClass);
        // Needs at least one class in the chain given to add(), since front() on an empty vector
        // is undefined.
        if (const TreeEntry* e = find(entry)) return e->classes.front();
        return std::nullopt;
    }
    bool conformsTo(platform::iokit::EntryId entry, std::string_view name) override {
        std::lock_guard lock(m_mutex);
        if (entry == kBatteryEntry) return name == platform::iokit::kSmartBatteryClass;
        const TreeEntry* e = find(entry);
        return e && std::find(e->classes.begin(), e->classes.end(), name) != e->classes.end();
    }
    std::optional<std::string> path(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        const TreeEntry* e = find(entry);
        if (!e || e->path.empty()) return std::nullopt;
        return e->path;
    }
    // Opening fails for each entry, so code that needs a user client takes its error path here.
    platform::Result<std::unique_ptr<platform::iokit::UserClient>> open(platform::iokit::EntryId,
                                                                        std::uint32_t) override {
        return platform::makeError("not openable");
    }

private:
    static constexpr platform::iokit::EntryId kFirstTreeEntry = 100;
    struct TreeEntry {
        platform::iokit::EntryId id;
        std::vector<std::string> classes;
        std::optional<platform::Dictionary> properties;
        platform::iokit::EntryId parent;
        std::string path;
    };
    // Turns an id into an index: with three entries, 101 gives m_tree[1] and 103 gives null. Ids
    // under 100 are refused first, before the subtraction. The caller must hold m_mutex and must
    // not keep the pointer past the lock, because add() may move the vector's elements.
    const TreeEntry* find(platform::iokit::EntryId id) const {
        if (id < kFirstTreeEntry || id - kFirstTreeEntry >= m_tree.size()) return nullptr;
        return &m_tree[id - kFirstTreeEntry];
    }

    mutable std::mutex m_mutex;
    std::vector<TreeEntry> m_tree;
    std::set<std::string> m_failingMatches;
    std::optional<platform::Dictionary> m_battery;
    bool m_failProperties = false;
    int m_reads = 0;
    int m_batteryMatches = 0;
};

// Energy-model snapshots handed to the power breakdown as a test sets them.
class FakeEnergyChannels final : public telemetry::EnergyChannelSource {
public:
    // Only counts. state() and readPower() answer the same whether or not a probe was asked for.
    void startProbeIfNeeded() override { ++probes; }
    telemetry::EnergyChannelAvailability state() const override { return availability; }
    std::optional<telemetry::EnergyPowerSnapshot> readPower() override {
        ++reads;
        // The snapshot is not used up: each call returns it again until the test sets another.
        // Left unset, it reads as no data.
        return next;
    }
    telemetry::EnergyChannelAvailability availability = telemetry::EnergyChannelAvailability::live;
    std::optional<telemetry::EnergyPowerSnapshot> next;
    int probes = 0;
    int reads = 0;
};

class FakePowerEvents final : public platform::PowerEvents {
public:
    void firePowerSourceChange() { fire(m_powerSource); }
    // Indexing creates an empty list for an event that nobody observes, so firing it does nothing.
    void fireWorkspace(platform::WorkspaceEvent event) { fire(m_workspace[event]); }
    std::size_t powerSourceObservers() const { return m_powerSource.size(); }
    void setProvidingPowerSource(std::string source) { m_providingSource = std::move(source); }

    platform::Result<std::string> providingPowerSource() override { return m_providingSource; }
    platform::Cancellable observePowerSourceChanges(platform::Executor& queue, std::function<void()> handler) override {
        return add(m_powerSource, queue, std::move(handler));
    }
    platform::Result<std::unique_ptr<platform::SystemPowerRegistration>> registerForSystemPower(
        platform::Executor&, SystemPowerHandler) override {
        return platform::makeError("not for the application");
    }
    platform::Cancellable observeWorkspace(platform::WorkspaceEvent event, platform::Executor& queue,
                                           std::function<void()> handler) override {
        return add(m_workspace[event], queue, std::move(handler));
    }
    platform::Result<platform::AssertionId> createAssertion(const std::string&, std::uint32_t,
                                                            const std::string&) override {
        return platform::makeError("unused");
    }
    platform::iokit::IOReturn releaseAssertion(platform::AssertionId) override {
        return platform::iokit::kIOReturnUnsupported;
    }
    platform::Result<platform::Dictionary> copyAssertionsByProcess() override { return platform::Dictionary{}; }
    bool isLowPowerModeEnabled() override { return false; }
    // The handler is dropped and the returned Cancellable is empty, so low-power changes are not
    // reported.
    platform::Cancellable observeLowPowerMode(platform::Executor&, std::function<void(bool)>) override { return {}; }

private:
    struct Observer {
        platform::Executor* queue;
        std::function<void()> handler;
    };
    using List = std::map<int, Observer>;

    platform::Cancellable add(List& list, platform::Executor& queue, std::function<void()> handler) {
        // Ids start at 1 and are not reused, so a late cancellation cannot remove a newer
        // observer.
        int id = ++m_nextId;
        list[id] = Observer{&queue, std::move(handler)};
        // Holds a reference to the list, so this object must outlive the cancellation. Lists
        // inside m_workspace keep their address as further events are added, because std::map does
        // not move its nodes.
        return platform::Cancellable([&list, id] { list.erase(id); });
    }
    void fire(const List& list) {
        // The map is ordered by the growing id, so handlers are posted in the order they were
        // registered.
        for (const auto& [id, observer] : list) observer.queue->post(observer.handler);
    }

    int m_nextId = 0;
    std::string m_providingSource = platform::kBatteryPowerSource;
    List m_powerSource;
    std::map<platform::WorkspaceEvent, List> m_workspace;
};

}  // namespace voltaro::testing
