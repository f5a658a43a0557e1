#pragma once
// The stand-in for the system's private charging client: registers the framework path
// "/System/Library/PrivateFrameworks/PowerUI.framework/PowerUI" with the object runtime
// (platform/objc_runtime.h); opening it defines the class "PowerUISmartChargeClient" with the
// selectors and type encodings of the real client. The state it reads and writes lives in a
// SystemChargingStore: the simulated Mac's system charge limit and optimised charging, or an
// in-memory store for unit tests.
//
// Faults make a test's scenario: a delay before a selector answers, an error through the error
// out-parameter, a refusal (NO), a write that is accepted but has no effect, a changed type
// encoding or a missing selector. Calls are counted per selector so a test can show that a
// refused method was never called.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/result.h"
#include "platform/sim/sim_transport.h"

namespace platform::sim {

// Raw facts of the system's charging settings, as the private client reports them.
struct SystemChargingFacts {
    bool chargeLimitSupported = true;
    int chargeLimit = 100;               // the stored limit byte
    std::uint64_t chargeLimitState = 0;  // 0 off, 1 on, other values: not yet known
    bool smartChargingSupported = true;
    std::uint64_t smartChargingState = 1;  // 0 off, 1 on, other values: not yet known
    // What `status` answers: "follow" ({"Enabled": 1} while optimised charging is on, else 0),
    // a whole number for "Enabled", "no-key", "empty", "none" (no answer) or "text".
    std::string statusAnswer = "follow";
};

class SystemChargingStore {
public:
    virtual ~SystemChargingStore() = default;
    virtual Result<SystemChargingFacts> read() = 0;
    virtual Status setChargeLimit(int limit) = 0;
    virtual Status enableChargeLimit() = 0;
    virtual Status setSmartCharging(bool enabled) = 0;
};

// In memory, for unit tests and programs without a simulator.
class MemoryChargingStore final : public SystemChargingStore {
public:
    explicit MemoryChargingStore(SystemChargingFacts facts = {}) : m_facts(facts) {}
    Result<SystemChargingFacts> read() override;
    Status setChargeLimit(int limit) override;
    Status enableChargeLimit() override;
    Status setSmartCharging(bool enabled) override;
    SystemChargingFacts facts();
    void setFacts(const SystemChargingFacts& facts);

private:
    std::mutex m_mutex;
    SystemChargingFacts m_facts;
};

// The simulated Mac's system charge limit and optimised charging ("charging.get" and
// "charging.set"). The simulator keeps one limit, 100 meaning off, so the limit is on exactly
// when it is below 100 and switching it on needs no call of its own.
class SimulatorChargingStore final : public SystemChargingStore {
public:
    explicit SimulatorChargingStore(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}
    Result<SystemChargingFacts> read() override;
    Status setChargeLimit(int limit) override;
    Status enableChargeLimit() override;
    Status setSmartCharging(bool enabled) override;

private:
    std::shared_ptr<Transport> m_transport;
};

struct PowerUIFaults {
    bool frameworkMissing = false;
    bool classMissing = false;
    std::map<std::string, Duration> delays;        // selector -> time before it answers
    std::map<std::string, std::string> errors;     // selector -> error description
    std::set<std::string> refusals;                // selector answers NO (or 0)
    std::set<std::string> withoutEffect;           // setter accepted but changes nothing
    std::map<std::string, std::string> encodings;  // selector -> full type encoding
    std::set<std::string> missing;                 // selector not defined
};

class PowerUIStandIn {
public:
    // Registers the framework; the class is defined when the framework is opened.
    static void install(std::shared_ptr<SystemChargingStore> store, PowerUIFaults faults = {});
    // The stand-in over the simulated Mac at paths::simulatorSocket(), as a program's main
    // installs it (the link opens on the first call).
    static void installForSimulator();
    static void uninstall();
    // Faults apply from the next call (encodings and missing selectors: from the next open).
    static void setFaults(PowerUIFaults faults);
    static int callCount(const std::string& selector);
    static void resetCallCounts();
};

}  // namespace platform::sim
