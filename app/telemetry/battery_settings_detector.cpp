/*
 * Answers two questions from system state: whether a manual charge limit is active and whether
 * optimised charging is on. The limit comes from the preferences file alone, which is parsed as a
 * property list and then unarchived into policies. Optimised charging is asked of the PowerUI
 * client first, and the same policies are searched only when that gives no usable answer. The
 * client is cached in process-wide state behind two locks, one for making it and one for querying
 * it. A source that can't be read gives an empty optional, which callers must keep apart from a
 * definite no.
 */
#include "app/telemetry/battery_settings_detector.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/keyed_archive.h"
#include "platform/objc_runtime.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace voltaro::telemetry {

namespace {

namespace objc = platform::objc;
namespace archive = platform::keyed_archive;
using platform::Value;

constexpr const char* kFrameworkPath = "/System/Library/PrivateFrameworks/PowerUI.framework/PowerUI";
constexpr const char* kClientClassName = "PowerUISmartChargeClient";
constexpr const char* kPlistSource = "powerd.charging.plist (unarchiver)";
constexpr const char* kPowerUISource = "PowerUI SmartChargeClient.status.Enabled";

// The one client, made under clientLock; the class it was made of tells a framework loaded anew.
struct ClientState {
    // Guards powerUIClient and clientClass. queryLock serialises the status calls and is taken
    // only after this one has been released, so the two are never nested.
    std::mutex clientLock;
    std::mutex queryLock;
    objc::id powerUIClient = nullptr;
    objc::Class clientClass = nullptr;
};

ClientState& clientState() {
    // Allocated once and never deleted, so threads still asking during process exit don't meet
    // destroyed mutexes.
    static ClientState* state = new ClientState;
    return *state;
}

struct FreeEncoding {
    void operator()(char* p) const { std::free(p); }
};

// The implementation of a method of exactly this signature, or null.
objc::IMP verified(objc::Class cls, const char* selector, const char* result, const char* argument = nullptr) {
    objc::Method m = cls ? objc::instanceMethod(cls, selector) : nullptr;
    // The runtime counts self and _cmd as arguments, so a method without parameters has 2 and one
    // with a single parameter has 3. Callers cast the result to a function pointer, and calling
    // through a mismatched signature would be undefined behaviour.
    if (!m || objc::argumentCount(m) != (argument ? 3u : 2u)) return nullptr;
    std::unique_ptr<char, FreeEncoding> returnType(objc::copyReturnType(m));
    if (!returnType || std::string(returnType.get()) != result) return nullptr;
    if (argument) {
        std::unique_ptr<char, FreeEncoding> type(objc::copyArgumentType(m, 2));
        if (!type || std::string(type.get()) != argument) return nullptr;
    }
    return objc::implementation(m);
}

// Returns the cached client while the looked-up class is still the one it was made from, and
// otherwise drops it and builds a new one. Null means the framework, the class or a method of the
// expected signature wasn't found, or creation failed.
objc::id cachedPowerUIClient() {
    auto& s = clientState();
    std::lock_guard lock(s.clientLock);
    objc::Class cls = objc::openFramework(kFrameworkPath) ? objc::lookUpClass(kClientClassName) : nullptr;
    if (s.powerUIClient && s.clientClass == cls) return s.powerUIClient;
    // The class went away or was defined anew: the old client is of no use.
    objc::release(s.powerUIClient);
    s.powerUIClient = nullptr;
    s.clientClass = nullptr;
    if (!cls) return nullptr;
    auto alloc = verified(objc::metaClass(cls), "alloc", "@");
    auto init = verified(cls, "initWithClientName:", "@", "@");
    if (!alloc || !init) return nullptr;
    objc::id allocated = reinterpret_cast<objc::id (*)(objc::id, objc::SEL)>(alloc)(objc::classObject(cls), "alloc");
    if (!allocated) return nullptr;
    objc::id name = objc::makeString(BatterySettingsDetector::kClientName);
    objc::id client =
        reinterpret_cast<objc::id (*)(objc::id, objc::SEL, objc::id)>(init)(allocated, "initWithClientName:", name);
    objc::release(name);
    if (!client) return nullptr;  // tried again on the next query
    s.powerUIClient = client;
    s.clientClass = cls;
    return client;
}

// An absent client or method gives none, whereas an answer that isn't a dictionary gives an empty
// one; detectOptimizedCharging treats both as no answer.
std::optional<platform::Dictionary> queryPowerUIStatus() {
    objc::id client = cachedPowerUIClient();
    if (!client) return std::nullopt;
    objc::Class cls = objc::classOf(client);
    if (!cls) return std::nullopt;
    auto& s = clientState();
    std::lock_guard lock(s.queryLock);
    auto status = verified(cls, "status", "@");
    if (!status) return std::nullopt;
    objc::id answer = reinterpret_cast<objc::id (*)(objc::id, objc::SEL)>(status)(client, "status");
    platform::Dictionary out;
    if (const auto* entries = objc::dictionaryValue(answer)) out = *entries;
    objc::release(answer);
    return out;
}

// An NSNumber's integerValue: numbers and Booleans; texts and the rest give none.
std::optional<long long> integerValue(const Value& v) {
    if (v.isBool() || v.isInt()) return v.intValue();
    if (v.isDouble()) {
        double d = v.doubleValue();
        // Converting NaN, infinity or a double beyond the range of long long is undefined; 9.0e18
        // stays below the limit of about 9.22e18. Fractions are cut towards zero, so 1.9 becomes
        // 1.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

// Rejects the policy when its class is another, a field can't be fetched, or a number has the
// wrong type. A none value for soclimit or terminated keeps the default of 0 or false, and a
// reason that isn't text stays empty.
std::optional<PowerdChargePolicy> decodePolicy(const archive::Reader& reader, const Value& reference,
                                               archive::Path path) {
    auto object = reader.object(reference, path);
    if (!object || object->className != "ChargeCtrlPolicy") return std::nullopt;
    auto reason = reader.scalarField(*object, "reason", path);
    auto soc = reader.scalarField(*object, "soclimit", path);
    auto terminated = reader.scalarField(*object, "terminated", path);
    if (!reason || !soc || !terminated) return std::nullopt;
    PowerdChargePolicy policy;
    if (const std::string* text = reason->stringPtr()) policy.reason = *text;
    if (!soc->isNone()) {
        if (!soc->isInt()) return std::nullopt;
        policy.socLimit = soc->intValue();
    }
    if (!terminated->isNone()) {
        if (!terminated->isBool() && !terminated->isInt()) return std::nullopt;
        policy.terminated = terminated->intValue() != 0;
    }
    return policy;
}

std::optional<std::vector<PowerdChargePolicy>> decodePowerdPolicies() {
    auto bytes = platform::files::readFile(BatterySettingsDetector::preferencesFile(), archive::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    return BatterySettingsDetector::decodePolicies(*bytes);
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Searches the active policies for a reason containing one of three words, ignoring case. It can
// only say on or undetermined, never off.
std::optional<OptimizedChargingDetectionResult> detectSmartChargingViaPowerdPlist() {
    auto policies = decodePowerdPolicies();
    if (!policies || policies->empty()) return std::nullopt;
    for (const auto& p : *policies) {
        if (p.terminated) continue;
        const std::string reason = lowerCased(p.reason);
        for (const char* word : {"smart", "optimized", "learning"})
            if (reason.find(word) != std::string::npos)
                return OptimizedChargingDetectionResult{true, "powerd.charging.plist (reason=" + p.reason + ")"};
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path BatterySettingsDetector::preferencesFile() {
    return platform::paths::systemPath(kPreferencesPath);
}

std::optional<std::vector<PowerdChargePolicy>> BatterySettingsDetector::decodePolicies(std::string_view fileBytes) {
    if (fileBytes.size() > archive::kMaxFileBytes) return std::nullopt;
    auto file = platform::plist::parse(fileBytes);
    if (!file || !file->isDictionary()) return std::nullopt;
    const platform::Data* data = (*file)["policies"].dataPtr();
    if (!data) return std::nullopt;
    // The property list is just a wrapper: its policies entry is a data blob holding a keyed
    // archive, whose root array is opened here with a bound on its length.
    auto reader = archive::Reader::openForTopArray(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), "root", kMaxPolicies);
    if (!reader) return std::nullopt;
    archive::Path path;
    auto root = reader->topObject("root", path);
    if (!root) return std::nullopt;
    auto members = reader->arrayMembers(*root, kMaxPolicies);
    if (!members) return std::nullopt;
    std::vector<PowerdChargePolicy> policies;
    policies.reserve(members->size());
    for (const auto& member : *members) {
        auto policy = decodePolicy(*reader, member, path);
        if (!policy) return std::nullopt;  // never a partly read list
        policies.push_back(std::move(*policy));
    }
    return policies;
}

std::optional<ChargeLimitDetectionResult> BatterySettingsDetector::detectViaPowerdPlist() {
    // An unreadable file is undetermined, but a readable one without an active manual policy, even
    // an empty list, is a definite no.
    auto policies = decodePowerdPolicies();
    if (!policies) return std::nullopt;
    const PowerdChargePolicy* manual = nullptr;
    // There is no break, so the last match wins when several active manual policies are present.
    for (const auto& p : *policies)
        if (!p.terminated && p.reason == "manualChargeLimit") manual = &p;
    if (!manual) return ChargeLimitDetectionResult{false, std::nullopt, std::nullopt, kPlistSource};
    // A limit of 80 is reported as enabled with 80, while 0 (also the default for a none value)
    // and 100 give undetermined.
    if (manual->socLimit < 1 || manual->socLimit > 99) return std::nullopt;
    return ChargeLimitDetectionResult{true, static_cast<int>(manual->socLimit), "manualChargeLimit", kPlistSource};
}

std::optional<OptimizedChargingDetectionResult> BatterySettingsDetector::detectOptimizedCharging() {
    if (auto status = queryPowerUIStatus(); status && !status->empty()) {
        // Only exactly 1 counts as on; another number is a definite no and ends the search. A
        // missing or non-numeric entry falls through to the preferences file.
        if (auto it = status->find("Enabled"); it != status->end())
            if (auto n = integerValue(it->second)) return OptimizedChargingDetectionResult{*n == 1, kPowerUISource};
    }
    return detectSmartChargingViaPowerdPlist();
}

}  // namespace voltaro::telemetry
