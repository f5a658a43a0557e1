#pragma once
// Small stand-ins at the borders of the battery service: a registry holding one battery entry
// as a property dictionary, and power events whose notices a test fires by hand.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/iokit.h"
#include "platform/power_events.h"

namespace voltaro::testing {

class FakeRegistry final : public platform::iokit::Registry {
public:
    static constexpr platform::iokit::EntryId kBatteryEntry = 7;

    void setBattery(std::optional<platform::Dictionary> properties) {
        std::lock_guard lock(m_mutex);
        m_battery = std::move(properties);
    }
    void setProperty(const std::string& key, platform::Value value) {
        std::lock_guard lock(m_mutex);
        if (!m_battery) m_battery.emplace();
        (*m_battery)[key] = std::move(value);
    }
    int reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    void failProperties(bool fail) {
        std::lock_guard lock(m_mutex);
        m_failProperties = fail;
    }

    platform::Result<std::vector<platform::iokit::EntryId>> matchingServices(std::string_view className) override {
        std::lock_guard lock(m_mutex);
        if (className == platform::iokit::kSmartBatteryClass && m_battery)
            return std::vector<platform::iokit::EntryId>{kBatteryEntry};
        return std::vector<platform::iokit::EntryId>{};
    }
    platform::Result<platform::Dictionary> properties(platform::iokit::EntryId entry) override {
        std::lock_guard lock(m_mutex);
        ++m_reads;
        if (entry != kBatteryEntry || !m_battery || m_failProperties) return platform::makeError("no such entry");
        return *m_battery;
    }
    std::optional<platform::iokit::EntryId> parent(platform::iokit::EntryId) override { return std::nullopt; }
    std::vector<platform::iokit::EntryId> children(platform::iokit::EntryId) override { return {}; }
    std::optional<std::string> className(platform::iokit::EntryId entry) override {
        if (entry == kBatteryEntry) return std::string(platform::iokit::kSmartBatteryClass);
        return std::nullopt;
    }
    platform::Result<std::unique_ptr<platform::iokit::UserClient>> open(platform::iokit::EntryId,
                                                                        std::uint32_t) override {
        return platform::makeError("not openable");
    }

private:
    mutable std::mutex m_mutex;
    std::optional<platform::Dictionary> m_battery;
    bool m_failProperties = false;
    int m_reads = 0;
};

class FakePowerEvents final : public platform::PowerEvents {
public:
    void firePowerSourceChange() { fire(m_powerSource); }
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
    platform::Cancellable observeLowPowerMode(platform::Executor&, std::function<void(bool)>) override { return {}; }

private:
    struct Observer {
        platform::Executor* queue;
        std::function<void()> handler;
    };
    using List = std::map<int, Observer>;

    platform::Cancellable add(List& list, platform::Executor& queue, std::function<void()> handler) {
        int id = ++m_nextId;
        list[id] = Observer{&queue, std::move(handler)};
        return platform::Cancellable([&list, id] { list.erase(id); });
    }
    void fire(const List& list) {
        for (const auto& [id, observer] : list) observer.queue->post(observer.handler);
    }

    int m_nextId = 0;
    std::string m_providingSource = platform::kBatteryPowerSource;
    List m_powerSource;
    std::map<platform::WorkspaceEvent, List> m_workspace;
};

}  // namespace voltaro::testing
