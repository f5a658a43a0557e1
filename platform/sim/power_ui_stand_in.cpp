/*
 * Defines a PowerUISmartChargeClient class in the objc layer whose methods answer from a
 * SystemChargingStore and can be made to fail, stall or go missing. install() puts the store and
 * the faults in one process-wide record and registers defineClientClass() for the framework's
 * path. Each method goes through prologue(), which counts the call and applies faults, before any
 * use of the store. The record's mutex is held only to copy or change the record, never during a
 * delay, a store's read or write, or a call into the objc layer.
 */
#include "platform/sim/power_ui_stand_in.h"

#include <stdexcept>

#include "platform/objc_runtime.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace platform::sim {

namespace objc = platform::objc;

namespace {

constexpr const char* kFrameworkPath = "/System/Library/PrivateFrameworks/PowerUI.framework/PowerUI";
constexpr const char* kClassName = "PowerUISmartChargeClient";

struct ClientObject : objc::Object {
    std::string clientName;
};

struct Installed {
    std::mutex mutex;
    std::shared_ptr<SystemChargingStore> store;
    PowerUIFaults faults;
    std::map<std::string, int> calls;
};

Installed& installed() {
    // Allocated once and never freed, so it can still be used while static objects are destroyed
    // at exit.
    static Installed* i = new Installed;
    return *i;
}

enum class Outcome { Proceed, Failed };

// Counts the call, waits its delay and applies an error or a refusal.
Outcome prologue(const char* selector, objc::id* error, bool* refused = nullptr) {
    // The faults are copied out under the lock and acted on after it: a delay may block for long,
    // and other threads must still be able to call in or change the faults meanwhile.
    Duration delay{};
    std::optional<std::string> failure;
    bool refuse = false;
    {
        auto& i = installed();
        std::lock_guard lock(i.mutex);
        ++i.calls[selector];
        if (auto it = i.faults.delays.find(selector); it != i.faults.delays.end()) delay = it->second;
        if (auto it = i.faults.errors.find(selector); it != i.faults.errors.end()) failure = it->second;
        refuse = i.faults.refusals.count(selector) > 0;
    }
    // Only a positive delay needs a runtime; Runtime::current() aborts when there is none.
    if (delay > Duration::zero()) Runtime::current().blockFor(delay);
    if (failure) {
        // Codes tell the sources apart: 1 for an injected error, 2 for a store that is absent or
        // cannot be read, 3 for a change the store rejects. This branch returns before refused is
        // written, so the caller's value stands.
        if (error) *error = objc::makeError("com.apple.powerui", 1, *failure);
        return Outcome::Failed;
    }
    if (refused) *refused = refuse;
    return Outcome::Proceed;
}

bool hasNoEffect(const char* selector) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    return i.faults.withoutEffect.count(selector) > 0;
}

std::shared_ptr<SystemChargingStore> store() {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    // The shared_ptr copy keeps the store alive through the caller's read or write, even if
    // uninstall() drops it meanwhile.
    return i.store;
}

// Reads the facts; a failing store becomes the selector's error.
std::optional<SystemChargingFacts> facts(objc::id* error) {
    auto s = store();
    if (!s) {
        if (error) *error = objc::makeError("com.apple.powerui", 2, "charging state unavailable");
        return std::nullopt;
    }
    auto r = s->read();
    if (!r) {
        if (error) *error = objc::makeError("com.apple.powerui", 2, r.errorMessage());
        return std::nullopt;
    }
    return *r;
}

bool applied(const Status& status, objc::id* error) {
    if (status) return true;
    if (error) *error = objc::makeError("com.apple.powerui", 3, status.errorMessage());
    return false;
}

objc::id allocImp(objc::id receiver, objc::SEL) {
    prologue("alloc", nullptr);
    auto* client = new ClientObject;
    client->isa = receiver ? objc::lookUpClass(kClassName) : nullptr;
    return client;
}

objc::id initImp(objc::id self, objc::SEL, objc::id name) {
    bool refused = false;
    prologue("initWithClientName:", nullptr, &refused);
    if (refused) {
        // An init method owns its receiver, so one that returns nil must release it; the caller
        // has no object left to release.
        objc::release(self);
        return nullptr;
    }
    if (auto* client = dynamic_cast<ClientObject*>(self)) client->clientName = objc::stringValue(name);
    return self;
}

// A getter that reports failure through its error argument: 0 when it fails.
template <class T, class Read>
T readFact(const char* selector, objc::id* error, Read read) {
    // Zero can also be a real value, so only the error argument tells a failure apart.
    if (prologue(selector, error) == Outcome::Failed) return 0;
    auto f = facts(error);
    return f ? static_cast<T>(read(*f)) : 0;
}

// A setter: an error or a refusal fails it, a fault without effect accepts it, else the store
// applies it.
template <class Apply>
bool runSetter(const char* selector, objc::id* error, Apply apply) {
    bool refused = false;
    // A refusal returns false with the error left untouched, while an injected error fills it in,
    // so callers meet both kinds of failure.
    if (prologue(selector, error, &refused) == Outcome::Failed || refused) return false;
    // Reports success without touching the store, so a later getter still shows the old value.
    if (hasNoEffect(selector)) return true;
    auto s = store();
    return s && applied(apply(*s), error);
}

bool mclSupportedImp(objc::id, objc::SEL) {
    bool refused = false;
    prologue("isMCLSupported", nullptr, &refused);
    auto f = facts(nullptr);
    // There is no error argument to fill in, so unreadable facts show as unsupported.
    return !refused && f && f->chargeLimitSupported;
}

std::uint8_t mclLimitImp(objc::id, objc::SEL, objc::id* error) {
    return readFact<std::uint8_t>("getMCLLimitWithError:", error, [](const auto& f) { return f.chargeLimit; });
}

std::uint64_t mclStateImp(objc::id, objc::SEL, objc::id* error) {
    return readFact<std::uint64_t>("isMCLCurrentlyEnabled:", error, [](const auto& f) { return f.chargeLimitState; });
}

bool setMclLimitImp(objc::id, objc::SEL, std::uint8_t limit, objc::id* error) {
    return runSetter("setMCLLimit:error:", error, [limit](SystemChargingStore& s) { return s.setChargeLimit(limit); });
}

bool enableMclImp(objc::id, objc::SEL, objc::id* error) {
    return runSetter("enableMCL:", error, [](SystemChargingStore& s) { return s.enableChargeLimit(); });
}

bool obcSupportedImp(objc::id, objc::SEL) {
    bool refused = false;
    prologue("isOBCSupported", nullptr, &refused);
    auto f = facts(nullptr);
    return !refused && f && f->smartChargingSupported;
}

std::uint64_t smartStateImp(objc::id, objc::SEL, objc::id* error) {
    return readFact<std::uint64_t>("isSmartChargingCurrentlyEnabled:", error,
                                   [](const auto& f) { return f.smartChargingState; });
}

bool enableSmartImp(objc::id, objc::SEL, objc::id* error) {
    return runSetter("enableSmartCharging:", error, [](SystemChargingStore& s) { return s.setSmartCharging(true); });
}

bool disableSmartImp(objc::id, objc::SEL, objc::id* error) {
    return runSetter("disableSmartCharging:", error, [](SystemChargingStore& s) { return s.setSmartCharging(false); });
}

// A dictionary whose "Enabled" the store decides; see SystemChargingFacts::statusAnswer.
objc::id statusImp(objc::id, objc::SEL) {
    if (prologue("status", nullptr) == Outcome::Failed) return nullptr;
    auto f = facts(nullptr);
    if (!f) return nullptr;
    const std::string& answer = f->statusAnswer;
    // Fixed answers of awkward shape: no object, an empty dictionary, one without "Enabled", and
    // one where it is text and not a number.
    if (answer == "none") return nullptr;
    if (answer == "empty") return objc::makeDictionary({});
    if (answer == "no-key") return objc::makeDictionary({{"Supported", Value(true)}});
    if (answer == "text") return objc::makeDictionary({{"Enabled", Value("1")}});
    // "follow" mirrors the state, with anything but 1 shown as 0. Other text is read as a number
    // and replaces it: "2" gives Enabled 2 whatever the state, while "abc" or a number too large
    // makes stoll() throw, which gives nil.
    std::int64_t enabled = f->smartChargingState == 1 ? 1 : 0;
    if (answer != "follow") {
        try {
            enabled = std::stoll(answer);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return objc::makeDictionary({{"Enabled", Value(enabled)}});
}

struct Definition {
    const char* selector;
    objc::IMP imp;
    const char* types;
    bool classMethod;
};

template <class F>
objc::IMP asImp(F f) {
    // The cast drops the signature, so the compiler cannot check a function against its type
    // string; the two must be kept in step by hand.
    return reinterpret_cast<objc::IMP>(f);
}

std::vector<Definition> definitions() {
    // The strings are Objective-C type encodings, return type first, then self and the selector:
    // "B@:C^@" is a bool result, then an unsigned 8-bit argument and a pointer to an object for
    // the error.
    return {
        {"alloc", asImp(&allocImp), "@@:", true},
        {"initWithClientName:", asImp(&initImp), "@@:@", false},
        {"isMCLSupported", asImp(&mclSupportedImp), "B@:", false},
        {"getMCLLimitWithError:", asImp(&mclLimitImp), "C@:^@", false},
        {"isMCLCurrentlyEnabled:", asImp(&mclStateImp), "Q@:^@", false},
        {"setMCLLimit:error:", asImp(&setMclLimitImp), "B@:C^@", false},
        {"enableMCL:", asImp(&enableMclImp), "B@:^@", false},
        {"isOBCSupported", asImp(&obcSupportedImp), "B@:", false},
        {"isSmartChargingCurrentlyEnabled:", asImp(&smartStateImp), "Q@:^@", false},
        {"enableSmartCharging:", asImp(&enableSmartImp), "B@:^@", false},
        {"disableSmartCharging:", asImp(&disableSmartImp), "B@:^@", false},
        {"status", asImp(&statusImp), "@@:", false},
    };
}

bool defineClientClass() {
    PowerUIFaults faults;
    {
        auto& i = installed();
        std::lock_guard lock(i.mutex);
        faults = i.faults;
    }
    // Two ways to be absent: a missing framework reports failure, while a missing class reports
    // success but leaves nothing to look up. The old class is removed in between, so a
    // redefinition starts with no leftover methods.
    if (faults.frameworkMissing) return false;
    objc::removeClass(kClassName);
    if (faults.classMissing) return true;
    objc::Class cls = objc::defineClass(kClassName);
    for (const auto& d : definitions()) {
        if (faults.missing.count(d.selector)) continue;
        std::string types = d.types;
        if (auto it = faults.encodings.find(d.selector); it != faults.encodings.end()) types = it->second;
        // Class methods live on the metaclass in Objective-C; added to cls, alloc would answer
        // only on instances.
        objc::addMethod(d.classMethod ? objc::metaClass(cls) : cls, d.selector, d.imp, types);
    }
    return true;
}

}  // namespace

Result<SystemChargingFacts> MemoryChargingStore::read() {
    std::lock_guard lock(m_mutex);
    return m_facts;
}

Status MemoryChargingStore::setChargeLimit(int limit) {
    std::lock_guard lock(m_mutex);
    // The limit and its state are independent here: setting 80 leaves chargeLimitState alone until
    // enableChargeLimit() makes it 1. No range is checked.
    m_facts.chargeLimit = limit;
    return success();
}

Status MemoryChargingStore::enableChargeLimit() {
    std::lock_guard lock(m_mutex);
    m_facts.chargeLimitState = 1;
    return success();
}

Status MemoryChargingStore::setSmartCharging(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_facts.smartChargingState = enabled ? 1 : 0;
    return success();
}

SystemChargingFacts MemoryChargingStore::facts() {
    std::lock_guard lock(m_mutex);
    return m_facts;
}

void MemoryChargingStore::setFacts(const SystemChargingFacts& facts) {
    std::lock_guard lock(m_mutex);
    m_facts = facts;
}

Result<SystemChargingFacts> SimulatorChargingStore::read() {
    auto reply = m_transport->call("charging.get");
    if (!reply) return reply.error();
    const auto& j = *reply;
    // contains() comes first because operator[] on a const Json must not be given a missing key.
    // The limit is the one required field; the others have defaults.
    if (!j.is_object() || !j.contains("limit") || !j["limit"].is_number_integer()) {
        return makeError("charging.get: no limit in the reply");
    }
    SystemChargingFacts facts;
    facts.chargeLimit = j["limit"].get<int>();
    // The state is derived: 80 gives 1, and 100, which limits nothing, gives 0.
    facts.chargeLimitState = facts.chargeLimit < 100 ? 1 : 0;
    facts.chargeLimitSupported = j.value("supported", false);
    // A simulator that does not say supports it, as every machine did before it could.
    facts.smartChargingSupported = j.value("optimizedSupported", true);
    facts.smartChargingState = j.value("optimized", false) ? 1 : 0;
    facts.statusAnswer = j.value("powerui", std::string("follow"));
    return facts;
}

Status SimulatorChargingStore::setChargeLimit(int limit) {
    auto reply = m_transport->call("charging.set", Json{{"limit", limit}});
    if (!reply) return reply.error();
    return success();
}

Status SimulatorChargingStore::enableChargeLimit() {
    // Nothing to send, since read() derives the state from the limit: one below 100 already reads
    // as enabled.
    return success();
}

Status SimulatorChargingStore::setSmartCharging(bool enabled) {
    auto reply = m_transport->call("charging.set", Json{{"optimized", enabled}});
    if (!reply) return reply.error();
    return success();
}

void PowerUIStandIn::install(std::shared_ptr<SystemChargingStore> store, PowerUIFaults faults) {
    {
        auto& i = installed();
        std::lock_guard lock(i.mutex);
        i.store = std::move(store);
        i.faults = std::move(faults);
        i.calls.clear();
    }
    // An old class would carry the methods and encodings of earlier faults, so it goes before the
    // framework is registered again.
    objc::removeClass(kClassName);
    objc::registerFramework(kFrameworkPath, &defineClientClass);
}

void PowerUIStandIn::installForSimulator() {
    install(std::make_shared<SimulatorChargingStore>(socketTransport(paths::simulatorSocket())));
}

void PowerUIStandIn::uninstall() {
    objc::unregisterFramework(kFrameworkPath);
    objc::removeClass(kClassName);
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.store.reset();
    // The call counts are kept, so callCount() still answers after uninstalling; install() clears
    // them.
    i.faults = {};
}

void PowerUIStandIn::setFaults(PowerUIFaults faults) {
    {
        auto& i = installed();
        std::lock_guard lock(i.mutex);
        i.faults = std::move(faults);
    }
    // A class already defined takes the new encodings at once.
    if (objc::lookUpClass(kClassName)) defineClientClass();
}

int PowerUIStandIn::callCount(const std::string& selector) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    auto it = i.calls.find(selector);
    return it == i.calls.end() ? 0 : it->second;
}

void PowerUIStandIn::resetCallCounts() {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.calls.clear();
}

}  // namespace platform::sim
