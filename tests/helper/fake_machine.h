/*
 * Keeps one plain state object behind the registry, the sysctl source and the clients the registry
 * opens, so a value a test changes is seen by the next call and a helper's write can be read
 * straight back. A caller finds an entry by class name, opens it by id and then talks to the
 * client it gets. Power messages and assertions live apart from that state, in the power events
 * object, which posts messages to the executor given at registration. Building the machine swaps
 * the process-wide backends and destroying it puts the earlier ones back. Nothing here takes a
 * lock.
 */
#pragma once
// A small machine for the helper's unit tests: an SMC that answers the 80-byte call record from
// a key table (types, sizes, bytes), a registry with the battery entry and the root domain, the
// root domain's system power messages with their acknowledgement, power assertions and sysctl.
// It keeps state a test reads back (key bytes, acknowledgements, assertions, lid setting).
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/iokit.h"
#include "platform/power_events.h"
#include "platform/smc.h"
#include "platform/sysctl.h"

namespace voltaro::testing {

namespace iokit = platform::iokit;

struct FakeKey {
    std::string type;
    platform::Data bytes;  // its length is the key's size
};

// Plain data without behaviour of its own beyond two helpers. The switches are read at the time of
// a call, so a test may flip them halfway through.
struct FakeMachineState {
    std::map<std::string, FakeKey> keys;
    bool smcCallsFail = false;
    // A write to one of these is refused in the reply's result while the call itself succeeds;
    // smcCallsFail instead makes the call return an error.
    std::set<std::string> readOnlyKeys;
    // Holds accepted writes only. A refused one shows up in smcCallLog but not here.
    std::vector<std::pair<std::string, platform::Data>> writes;  // in order
    std::map<std::uint8_t, int> smcCalls;                        // by command byte, failed ones too
    std::vector<std::string> smcCallLog;                         // "info KEY", "read KEY", "write KEY"
    int smcRuns = 0;                                             // runs of calls (callStructMethods)
    platform::Dictionary battery{{"CurrentCapacity", 50}, {"ExternalConnected", true}};
    bool hasSmc = true;
    bool hasBattery = true;
    bool hasRootDomain = true;
    // What the lid call returns; anything but success also leaves clamshellCausesSleep as it was.
    iokit::IOReturn rootDomainResult = iokit::kIOReturnSuccess;
    bool clamshellCausesSleep = true;
    std::map<std::string, std::string> sysctl{
        {"hw.machine", "arm64"}, {"hw.model", "Mac14,7"}, {"kern.osproductversion", "26.4"}};

    // First byte of a key, or 0xEE when the key is missing or empty, so an absent key is not
    // mistaken for a control key resting at 0. A key that really holds 0xEE looks the same as a
    // missing one.
    std::uint8_t byte(const std::string& key) const {
        auto it = keys.find(key);
        return it == keys.end() || it->second.bytes.empty() ? 0xEE : it->second.bytes[0];
    }
    // Replaces the type and the bytes together, which is also how a test changes a key's size. It
    // bypasses the client, so neither the log nor the list of writes mentions it.
    void define(const std::string& key, const std::string& type, platform::Data bytes) {
        keys[key] = FakeKey{type, std::move(bytes)};
    }
};

// The keys of an Apple-silicon laptop with charge control, forced discharge and a MagSafe LED.
inline void defineAppleSiliconKeys(FakeMachineState& m) {
    m.define("CH0B", "ui8 ", {0});
    m.define("CHIE", "ui8 ", {0});
    m.define("MSLE", "ui8 ", {0});
    m.define("B0RM", "ui16", {0x12, 0x34});
    m.define("BFCL", "ui16", {0x13, 0x88});
    m.define("B0FC", "ui16", {0x13, 0x88});
    m.define("B0CT", "ui16", {0x00, 0x2A});
    // Fixed point, high byte first. fpe2 has 2 fraction bits: 0x0078 is 120, and 120 / 4 is 30.
    // sp78 on the next line has 8: 0x0C80 is 3200, and 3200 / 256 is 12.5.
    m.define("TB0T", "fpe2", {0x00, 0x78});
    m.define("BV01", "sp78", {0x0C, 0x80});
    // Read low byte first the pair is 0xFC18, or 64536 unsigned; as a signed 16-bit value that is
    // 64536 - 65536 = -1000.
    m.define("B0AC", "si16", {0x18, 0xFC});              // -1000 mA, low byte first
    m.define("B0AV", "ui16", {0x88, 0x2C});              // 11400 mV, low byte first
    m.define("PDTR", "flt ", {0x00, 0x00, 0x48, 0x41});  // 12.5 W
}

// Failure has two levels: the returned code says whether the call went through, and the result
// inside the reply says whether the key operation worked. A caller has to look at both.
class FakeSmcClient final : public iokit::UserClient {
public:
    explicit FakeSmcClient(std::shared_ptr<FakeMachineState> m) : m_m(std::move(m)) {}
    iokit::IOReturn callStructMethod(std::uint32_t selector, std::span<const std::uint8_t> input,
                                     std::span<std::uint8_t> output) override {
        // Malformed calls are turned away before they are counted or logged. The exact sizes also
        // keep the two record copies below within their buffers.
        if (selector != platform::smc::kStructSelector || input.size() != 80 || output.size() != 80) {
            return iokit::kIOReturnBadArgument;
        }
        platform::smc::CallRecord request;
        std::copy(input.begin(), input.end(), request.bytes.begin());
        ++m_m->smcCalls[request.command()];
        const std::string key = platform::smc::fourCharString(request.key());
        const std::uint8_t command = request.command();
        // Logged before the key is looked up and before a forced failure, so missing keys and
        // failed attempts appear too. A command that is neither key info nor read is labelled
        // "write", even one that is refused further down as unknown.
        m_m->smcCallLog.push_back((command == platform::smc::kCommandKeyInfo   ? "info "
                                   : command == platform::smc::kCommandReadKey ? "read "
                                                                               : "write ") +
                                  key);
        // The output buffer stays untouched on this path.
        if (m_m->smcCallsFail) return iokit::kIOReturnError;
        platform::smc::CallRecord reply;
        auto it = m_m->keys.find(key);
        if (it == m_m->keys.end()) {
            // A missing key is still a successful call; just the result in the reply tells.
            reply.setResult(platform::smc::kResultKeyNotFound);
        } else if (request.command() == platform::smc::kCommandKeyInfo) {
            reply.setDataSize(static_cast<std::uint32_t>(it->second.bytes.size()));
            reply.setDataType(platform::smc::fourCharCode(it->second.type));
        } else if (request.command() == platform::smc::kCommandReadKey) {
            // At most 32 bytes are copied: a key defined with 40 would report size 40 and yield
            // its first 32. A read reply sets no size or type, so the caller needs key info for
            // those.
            const auto n = std::min<std::size_t>(it->second.bytes.size(), 32);
            std::copy_n(it->second.bytes.begin(), n, reply.value().begin());
        } else if (request.command() == platform::smc::kCommandWriteKey) {
            // The size must match exactly. Writing 2 bytes to CH0B, which holds 1, is refused and
            // leaves its byte unchanged.
            if (m_m->readOnlyKeys.count(key) || request.dataSize() != it->second.bytes.size()) {
                reply.setResult(platform::smc::kResultError);
            } else {
                platform::Data bytes(request.value().begin(), request.value().begin() + request.dataSize());
                it->second.bytes = bytes;
                m_m->writes.emplace_back(key, bytes);
            }
        } else {
            reply.setResult(platform::smc::kResultError);
        }
        std::copy(reply.bytes.begin(), reply.bytes.end(), output.begin());
        return iokit::kIOReturnSuccess;
    }
    // One by one, as a backend without runs makes them; counted as one run.
    void callStructMethods(std::uint32_t selector, std::span<iokit::StructCall> calls) override {
        ++m_m->smcRuns;
        iokit::UserClient::callStructMethods(selector, calls);
    }
    iokit::IOReturn callScalarMethod(std::uint32_t, std::span<const std::uint64_t>, std::vector<std::uint64_t>*,
                                     std::uint32_t) override {
        return iokit::kIOReturnUnsupported;
    }

private:
    // Shared ownership, so a client still held after the machine is gone keeps its state alive.
    std::shared_ptr<FakeMachineState> m_m;
};

class FakeRootDomainClient final : public iokit::UserClient {
public:
    explicit FakeRootDomainClient(std::shared_ptr<FakeMachineState> m) : m_m(std::move(m)) {}
    iokit::IOReturn callStructMethod(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        return iokit::kIOReturnUnsupported;
    }
    iokit::IOReturn callScalarMethod(std::uint32_t selector, std::span<const std::uint64_t> input,
                                     std::vector<std::uint64_t>*, std::uint32_t) override {
        if (selector != iokit::kRootDomainClamshellSleepSelector || input.size() != 1)
            return iokit::kIOReturnBadArgument;
        // The forced result comes after the argument check, so a malformed call reports a bad
        // argument whatever the test has set.
        if (m_m->rootDomainResult != iokit::kIOReturnSuccess) return m_m->rootDomainResult;
        // Any nonzero input means closing the lid causes sleep. The registry shows the new value
        // under AppleClamshellCausesSleep at the next read.
        m_m->clamshellCausesSleep = input[0] != 0;
        return iokit::kIOReturnSuccess;
    }

private:
    std::shared_ptr<FakeMachineState> m_m;
};

class FakeRegistry final : public iokit::Registry {
public:
    static constexpr iokit::EntryId kSmc = 1, kBattery = 2, kRootDomain = 3;
    explicit FakeRegistry(std::shared_ptr<FakeMachineState> m) : m_m(std::move(m)) {}

    // An absent device gives an empty list and not an error, so callers have to handle both. The
    // flags are consulted on each call, which lets a test remove a device later.
    platform::Result<std::vector<iokit::EntryId>> matchingServices(std::string_view className) override {
        if (className == iokit::kSmcClass && m_m->hasSmc) return std::vector<iokit::EntryId>{kSmc};
        if (className == iokit::kSmartBatteryClass && m_m->hasBattery) return std::vector<iokit::EntryId>{kBattery};
        if (className == iokit::kRootDomainClass && m_m->hasRootDomain) return std::vector<iokit::EntryId>{kRootDomain};
        return std::vector<iokit::EntryId>{};
    }
    // The root domain's dictionary is built anew on each call, so it reflects the latest lid
    // setting. Other ids, the SMC's included, have no properties.
    platform::Result<platform::Dictionary> properties(iokit::EntryId entry) override {
        if (entry == kBattery) return m_m->battery;
        if (entry == kRootDomain) return platform::Dictionary{{"AppleClamshellCausesSleep", m_m->clamshellCausesSleep}};
        return platform::Dictionary{};
    }
    std::optional<platform::Value> property(iokit::EntryId entry, std::string_view key) override {
        // The result is dereferenced unchecked because properties() above returns a dictionary for
        // every id.
        auto props = properties(entry);
        auto it = props->find(key);
        if (it == props->end()) return std::nullopt;
        return it->second;
    }
    std::optional<iokit::EntryId> parent(iokit::EntryId) override { return std::nullopt; }
    std::vector<iokit::EntryId> children(iokit::EntryId) override { return {}; }
    std::optional<std::string> className(iokit::EntryId) override { return std::nullopt; }
    // Each open makes a new client over the same state. The battery entry can be read but not
    // opened.
    platform::Result<std::unique_ptr<iokit::UserClient>> open(iokit::EntryId service, std::uint32_t) override {
        if (service == kSmc) return std::unique_ptr<iokit::UserClient>(new FakeSmcClient(m_m));
        if (service == kRootDomain) return std::unique_ptr<iokit::UserClient>(new FakeRootDomainClient(m_m));
        return platform::makeError("cannot open");
    }

private:
    std::shared_ptr<FakeMachineState> m_m;
};

class FakeSysctl final : public platform::Sysctl {
public:
    explicit FakeSysctl(std::shared_ptr<FakeMachineState> m) : m_m(std::move(m)) {}
    platform::Result<platform::Value> value(std::string_view name) override {
        auto it = m_m->sysctl.find(std::string(name));
        if (it == m_m->sysctl.end()) return platform::makeError("no such name");
        return platform::Value(it->second);
    }

private:
    std::shared_ptr<FakeMachineState> m_m;
};

// System power messages sent by the test, assertions kept per process.
class FakePowerEvents final : public platform::PowerEvents {
public:
    struct Registration final : platform::SystemPowerRegistration {
        explicit Registration(FakePowerEvents& e) : events(e) {}
        // Ending the registration stops delivery: send() drops messages once the handler is
        // cleared. The reference means the events object must outlive its registrations.
        ~Registration() override { events.m_handler = nullptr; }
        iokit::IOReturn allowPowerChange(std::intptr_t id) override {
            events.acknowledged.push_back(id);
            return iokit::kIOReturnSuccess;
        }
        // Succeeds without a record, so `acknowledged` lists just the ids that were allowed.
        iokit::IOReturn cancelPowerChange(std::intptr_t) override { return iokit::kIOReturnSuccess; }
        FakePowerEvents& events;
    };

    platform::Result<std::string> providingPowerSource() override { return std::string(platform::kACPowerSource); }
    platform::Cancellable observePowerSourceChanges(platform::Executor&, std::function<void()>) override { return {}; }
    platform::Result<std::unique_ptr<platform::SystemPowerRegistration>> registerForSystemPower(
        platform::Executor& queue, SystemPowerHandler handler) override {
        if (registrationFails) return platform::makeError("registration refused");
        // There is one slot for the queue and one for the handler, so a later registration
        // replaces both. The executor is not owned and must stay alive while messages may be sent.
        m_queue = &queue;
        m_handler = std::move(handler);
        return std::unique_ptr<platform::SystemPowerRegistration>(new Registration(*this));
    }
    platform::Cancellable observeWorkspace(platform::WorkspaceEvent, platform::Executor&,
                                           std::function<void()>) override {
        return {};
    }
    platform::Result<platform::AssertionId> createAssertion(const std::string& type, std::uint32_t level,
                                                            const std::string& name) override {
        if (creationFails) return platform::makeError("assertion refused");
        // Ids count up from 100 and are not reused after a release. A refused creation uses up no
        // id and is not counted.
        const platform::AssertionId id = m_nextId++;
        assertions[id] = platform::Dictionary{{"AssertType", type},
                                              {"AssertName", name},
                                              {"AssertLevel", static_cast<std::int64_t>(level)},
                                              {"AssertionId", static_cast<std::int64_t>(id)}};
        ++created;
        return id;
    }
    iokit::IOReturn releaseAssertion(platform::AssertionId id) override {
        // Counts attempts, not successes: releasing the same id twice leaves `released` at 2, and
        // the second call returns kIOReturnNotFound.
        ++released;
        return assertions.erase(id) ? iokit::kIOReturnSuccess : iokit::kIOReturnNotFound;
    }
    platform::Result<platform::Dictionary> copyAssertionsByProcess() override {
        platform::Array list;
        for (const auto& [id, a] : assertions) list.push_back(a);
        // With nothing held, this process has no entry at all instead of one with an empty list.
        if (list.empty()) return platform::Dictionary{};
        return platform::Dictionary{{std::to_string(::getpid()), list}};
    }
    bool isLowPowerModeEnabled() override { return false; }
    platform::Cancellable observeLowPowerMode(platform::Executor&, std::function<void(bool)>) override { return {}; }

    // Delivers a message on the registration's queue, as the root domain does.
    void send(std::uint32_t message, std::intptr_t id) {
        if (!m_handler) return;
        // The copy travels with the posted task, so a message already queued still reaches its
        // handler if the registration ends before the queue runs it.
        auto handler = m_handler;
        m_queue->post([handler, message, id] { handler(message, id); });
    }
    bool registered() const { return m_handler != nullptr; }
    std::optional<std::string> heldName() const {
        if (assertions.empty()) return std::nullopt;
        // The map is ordered by id, so this is the oldest assertion still held.
        return assertions.begin()->second["AssertName"].stringValue();
    }

    bool registrationFails = false;
    bool creationFails = false;
    std::vector<std::intptr_t> acknowledged;
    std::map<platform::AssertionId, platform::Value> assertions;
    int created = 0;
    int released = 0;

private:
    platform::Executor* m_queue = nullptr;
    SystemPowerHandler m_handler;
    platform::AssertionId m_nextId = 100;
};

// Installs the fake machine as the process's backends for the test's lifetime.
class FakeMachine {
public:
    FakeMachine() : state(std::make_shared<FakeMachineState>()) {
        defineAppleSiliconKeys(*state);
        registry = std::make_shared<FakeRegistry>(state);
        sysctl = std::make_shared<FakeSysctl>(state);
        powerEvents = std::make_shared<FakePowerEvents>();
        // The backends must exist before they are installed, and what was installed before is kept
        // for the destructor. Machines that overlap must therefore be destroyed in reverse order,
        // or a stale set is put back.
        m_previous = platform::installBackends({registry, sysctl, powerEvents, nullptr, nullptr});
    }
    ~FakeMachine() { platform::installBackends(m_previous); }

    std::shared_ptr<FakeMachineState> state;
    std::shared_ptr<FakeRegistry> registry;
    std::shared_ptr<FakeSysctl> sysctl;
    std::shared_ptr<FakePowerEvents> powerEvents;

private:
    platform::Backends m_previous;
};

}  // namespace voltaro::testing
