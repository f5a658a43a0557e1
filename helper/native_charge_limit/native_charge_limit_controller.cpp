/*
 * Reads and changes the system charge limit and optimised charging by calling a system client
 * class through the Objective-C runtime. A method's signature is compared with the expected one
 * before its pointer is cast and called. Charging work runs on one queue, where the client object
 * is built once and cached. A write reads the present state, returns early if nothing has to
 * change, sends the request and then polls until a read-back confirms it. Limit calls first pass a
 * system version and hardware check; optimised-charging calls go straight to the client.
 */
#include "helper/native_charge_limit/native_charge_limit_controller.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/objc_runtime.h"
#include "platform/runtime.h"
#include "platform/sysctl.h"

namespace voltaro {

namespace objc = platform::objc;
using platform::Error;
using platform::Result;

namespace {

using Snapshot = NativeChargeLimitController::Snapshot;
using SmartChargingSnapshot = NativeChargeLimitController::SmartChargingSnapshot;

// Touched only on the native-charge queue; the provider also from the installing thread.
struct State {
    void* framework = nullptr;
    objc::id client = nullptr;
    // The class the cached client was built from, compared with a fresh lookup to notice a
    // redefinition.
    objc::Class clientClass = nullptr;
};
State g_state;
std::mutex g_providerMutex;
NativeChargeLimitController::SystemVersionProvider g_versionProvider;

// The pause falls between attempts, so four reads wait at most three times 200 ms, on top of the
// calls themselves.
constexpr platform::Duration kReadBackPause = std::chrono::milliseconds(200);
constexpr int kReadBackAttempts = 4;

platform::DispatchQueue& queue() {
    return platform::Runtime::current().queue(platform::QueueLabel::NativeCharge);
}

Error unavailable(std::string text) {
    return NativeChargeLimitController::Failure::unavailable(std::move(text));
}

// Frees the copied type strings, also on the early returns of method().
struct FreeEncoding {
    void operator()(char* p) const { std::free(p); }
};
using Encoding = std::unique_ptr<char, FreeEncoding>;

// The implementation of a method whose signature matches; fails before anything is called.
Result<objc::IMP> method(objc::Class cls, const char* selector, const char* result,
                         const std::vector<const char*>& arguments) {
    objc::Method m = objc::instanceMethod(cls, selector);
    // The runtime counts the hidden receiver and selector as arguments 0 and 1, so a method with
    // one listed argument must report three, and the listed ones start at index 2.
    if (!m || objc::argumentCount(m) != arguments.size() + 2) {
        return unavailable(std::string("系统充电接口缺失：") + selector);
    }
    Encoding returnType(objc::copyReturnType(m));
    // Types are compared as runtime encodings: "@" is an object, "B" a bool, "C" an unsigned byte,
    // "Q" an unsigned 64-bit integer and "^@" a pointer to an object. Calling through a pointer
    // cast to a different signature would be undefined behaviour, so a mismatch ends here as an
    // error.
    if (!returnType || std::string(returnType.get()) != result) {
        return unavailable(std::string("系统充电接口返回类型已变化：") + selector);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        Encoding argument(objc::copyArgumentType(m, static_cast<unsigned>(i + 2)));
        if (!argument) return unavailable(std::string("无法核对系统充电参数：") + selector);
        if (std::string(argument.get()) != arguments[i]) {
            return unavailable(std::string("系统充电接口参数类型已变化：") + selector);
        }
    }
    return objc::implementation(m);
}

// Takes an error handed back through an out-parameter.
std::optional<Error> takeError(objc::id error) {
    if (!error) return std::nullopt;
    // The text is taken before the release, because the object may be gone afterwards.
    Error e = platform::makeError(objc::errorDescription(error));
    objc::release(error);
    return e;
}

// A borrowed pair: g_state keeps the ownership of the object, so users must not release it.
struct Client {
    objc::id object;
    objc::Class cls;
};

Result<Client> baseClient() {
    // A failed open leaves the handle null, and the next call tries again.
    if (!g_state.framework) g_state.framework = objc::openFramework(NativeChargeLimitController::kFrameworkPath);
    objc::Class cls = g_state.framework ? objc::lookUpClass(NativeChargeLimitController::kClientClassName) : nullptr;
    if (!cls) return unavailable("系统PowerUI充电客户端不可用");
    if (g_state.client && g_state.clientClass == cls) return Client{g_state.client, cls};
    // The class was defined anew (a reloaded framework): its old instance is of no use.
    objc::release(g_state.client);
    // Cleared before the steps that can fail; otherwise an early return would leave a released
    // object in the cache.
    g_state.client = nullptr;
    objc::Class meta = objc::metaClass(cls);
    if (!meta) return unavailable("系统充电类不可用");
    // alloc is a class method, so it is looked up on the metaclass, while the initialiser is
    // looked up on the class.
    auto alloc = method(meta, "alloc", "@", {});
    if (!alloc) return alloc.error();
    auto init = method(cls, "initWithClientName:", "@", {"@"});
    if (!init) return init.error();
    auto allocate = reinterpret_cast<objc::id (*)(objc::id, objc::SEL)>(*alloc);
    auto initialise = reinterpret_cast<objc::id (*)(objc::id, objc::SEL, objc::id)>(*init);
    objc::id allocated = allocate(objc::classObject(cls), "alloc");
    objc::id name = objc::makeString(NativeChargeLimitController::kClientName);
    // The initialiser's result is the one kept, since an initialiser may return another object
    // than it was given, or null.
    objc::id client = allocated ? initialise(allocated, "initWithClientName:", name) : nullptr;
    objc::release(name);
    if (!client) return unavailable("系统充电客户端构造失败");
    // Cached once construction has succeeded, together with its class, so that the two match on
    // the next call.
    g_state.client = client;
    g_state.clientClass = cls;
    return Client{client, cls};
}

// Calls a verified "B" method without arguments.
Result<bool> callBool(const Client& c, const char* selector) {
    auto imp = method(c.cls, selector, "B", {});
    if (!imp) return imp.error();
    return reinterpret_cast<bool (*)(objc::id, objc::SEL)>(*imp)(c.object, selector);
}

// Calls a verified "B" method whose one argument is the error out-parameter.
Result<bool> callBoolWithError(const Client& c, const char* selector) {
    auto imp = method(c.cls, selector, "B", {"^@"});
    if (!imp) return imp.error();
    objc::id error = nullptr;
    const bool answer = reinterpret_cast<bool (*)(objc::id, objc::SEL, objc::id*)>(*imp)(c.object, selector, &error);
    // A reported error wins over the returned answer; a plain false without an error reaches the
    // caller as a value, which it must check itself.
    if (auto e = takeError(error)) return *e;
    return answer;
}

// Calls a verified "Q" state query with an error out-parameter.
Result<std::uint64_t> callState(const Client& c, const char* selector) {
    auto imp = method(c.cls, selector, "Q", {"^@"});
    if (!imp) return imp.error();
    objc::id error = nullptr;
    const std::uint64_t state =
        reinterpret_cast<std::uint64_t (*)(objc::id, objc::SEL, objc::id*)>(*imp)(c.object, selector, &error);
    if (auto e = takeError(error)) return *e;
    return state;
}

// The limit is narrowed to one byte, where 300 would become 44, so callers must pass a checked
// value; write() admits 80 to 100.
Result<bool> callSetLimit(const Client& c, int limit) {
    const char* selector = "setMCLLimit:error:";
    auto imp = method(c.cls, selector, "B", {"C", "^@"});
    if (!imp) return imp.error();
    objc::id error = nullptr;
    const bool accepted = reinterpret_cast<bool (*)(objc::id, objc::SEL, std::uint8_t, objc::id*)>(*imp)(
        c.object, selector, static_cast<std::uint8_t>(limit), &error);
    if (auto e = takeError(error)) return *e;
    return accepted;
}

// The gate for the limit functions: system version first, then the client, then hardware support.
// The version is tested before the framework is opened, so an older system never gets that far.
Result<Client> connection() {
    NativeChargeLimitController::SystemVersion version;
    {
        // The provider runs while the mutex is held, so it must not call
        // setSystemVersionProvider() itself.
        std::lock_guard lock(g_providerMutex);
        if (g_versionProvider) {
            version = g_versionProvider();
        } else {
            const auto os = platform::operatingSystemVersion();
            version = {os.major, os.minor};
        }
    }
    // 26.3 is refused; 26.4 and 27.0 pass.
    if (!(version.major > 26 || (version.major == 26 && version.minor > 3))) {
        return unavailable("系统原生充电上限需要macOS 26.4或更新版本");
    }
    auto client = baseClient();
    if (!client) return client;
    auto supported = callBool(*client, "isMCLSupported");
    if (!supported) return supported.error();
    if (!*supported) return unavailable("当前硬件不支持系统原生充电上限");
    return client;
}

// Combines two queries, the stored limit and the on/off state, into one snapshot. An error in
// either one fails the whole read.
Result<Snapshot> read() {
    auto client = connection();
    if (!client) return client.error();
    const char* limitSelector = "getMCLLimitWithError:";
    auto getLimit = method(client->cls, limitSelector, "C", {"^@"});
    if (!getLimit) return getLimit.error();
    objc::id error = nullptr;
    const int limit = reinterpret_cast<std::uint8_t (*)(objc::id, objc::SEL, objc::id*)>(*getLimit)(
        client->object, limitSelector, &error);
    if (auto e = takeError(error)) return *e;
    auto state = callState(*client, "isMCLCurrentlyEnabled:");
    if (!state) return state.error();
    // Just 0 and 1 are understood as off and on; a higher state is reported as an error rather
    // than guessed.
    if (*state > 1) return unavailable("系统原生充电状态暂不可确认（" + std::to_string(*state) + "）");
    if (*state == 1) {
        // An active limit may lie below the 80 that write() accepts, so a value such as 50 is
        // still reported as it is.
        if (limit < 20 || limit > 100) return unavailable("系统充电上限返回异常值（" + std::to_string(limit) + "）");
        return Snapshot{limit, true};
    }
    // While off, a stored target of 80 to 99 is kept in the snapshot; anything else, such as 0 or
    // 60, is reported as 100, meaning no cap.
    if (limit >= 80 && limit <= 99) return Snapshot{limit, false};
    return Snapshot{100, false};
}

// Switches the system limit on when it is off, then sets the limit once more.
platform::Status enableIfOff(const Client& client, int limit) {
    // Read anew, because the state may have changed with the limit request just sent.
    auto current = read();
    if (!current) return current.error();
    if (current->enabled) return platform::success();
    auto enabled = callBoolWithError(client, "enableMCL:");
    if (!enabled) return enabled.error();
    if (!*enabled) return unavailable("系统未能开启原生充电上限");
    auto again = callSetLimit(client, limit);
    if (!again) return again.error();
    if (!*again) return unavailable("系统未接受启用后的充电目标");
    return platform::success();
}

// Success means that a read-back agreed, not merely that the request was accepted.
Result<Snapshot> write(int limit) {
    if (limit < 80 || limit > 100) return unavailable("系统充电上限只支持80–100%");
    auto current = read();
    if (!current) return current;
    if (current->enabled && current->limit == limit) return Snapshot{limit, true};
    // Off already means charging to 100, so nothing is sent. A limit of 80 with the system limit
    // off does go on to the request.
    if (!current->enabled && limit == 100) return current;
    auto client = connection();
    if (!client) return client.error();
    auto accepted = callSetLimit(*client, limit);
    if (!accepted) return accepted.error();
    if (!*accepted) return unavailable("系统未接受充电上限请求");
    // A target of 100 needs no cap and is not switched on.
    if (limit <= 99) {
        auto status = enableIfOff(*client, limit);
        if (!status) return status.error();
    }
    for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
        if (attempt > 0) platform::Runtime::current().blockFor(kReadBackPause);
        // A failed read-back ends the polling at once; the remaining attempts are for a state that
        // has not caught up yet.
        auto back = read();
        if (!back) return back;
        if (back->enabled && back->limit == limit) return Snapshot{limit, true};
        // For 100, both "on at 100" and "off" count as confirmed.
        if (limit == 100 && !back->enabled) return back;
    }
    // The request was accepted by this point, so this error does not mean that the limit is
    // unchanged.
    return unavailable("系统已接收目标，回读尚未确认，请稍后重试");
}

// Missing hardware support is a successful answer with supported set to false; the write below
// turns the same case into an error.
Result<SmartChargingSnapshot> readSmartChargingUnsafe() {
    auto client = baseClient();
    if (!client) return client.error();
    auto supported = callBool(*client, "isOBCSupported");
    if (!supported) return supported.error();
    if (!*supported) return SmartChargingSnapshot{false, false};
    auto state = callState(*client, "isSmartChargingCurrentlyEnabled:");
    if (!state) return state.error();
    if (*state > 1) return unavailable("系统优化电池充电状态暂不可确认（" + std::to_string(*state) + "）");
    return SmartChargingSnapshot{true, *state == 1};
}

Result<SmartChargingSnapshot> writeSmartCharging(bool enabled) {
    auto current = readSmartChargingUnsafe();
    if (!current) return current;
    if (!current->supported) return unavailable("当前硬件不支持优化电池充电");
    // Already as wanted: no request is sent and no polling is needed.
    if (current->enabled == enabled) return SmartChargingSnapshot{true, enabled};
    auto client = baseClient();
    if (!client) return client.error();
    auto accepted = callBoolWithError(*client, enabled ? "enableSmartCharging:" : "disableSmartCharging:");
    if (!accepted) return accepted.error();
    if (!*accepted) return unavailable("系统未接受优化电池充电开关请求");
    // Same polling as for the limit: up to four reads, the first without a pause.
    for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
        if (attempt > 0) platform::Runtime::current().blockFor(kReadBackPause);
        auto back = readSmartChargingUnsafe();
        if (!back) return back;
        if (back->enabled == enabled) return back;
    }
    return unavailable("系统已接收开关请求，回读尚未确认，请稍后重试");
}

}  // namespace

void NativeChargeLimitController::readAsync(Completion<Snapshot> completion) {
    // The completion runs on the native-charge queue, so long work in it holds up later charging
    // calls. The setters and the optimised-charging calls below do the same.
    queue().post([completion = std::move(completion)] { completion(read()); });
}

// A limit outside 80 to 100 is not clamped here; it comes back as an error in the completion.
void NativeChargeLimitController::setAsync(int limit, Completion<Snapshot> completion) {
    queue().post([limit, completion = std::move(completion)] { completion(write(limit)); });
}

void NativeChargeLimitController::readSmartChargingAsync(Completion<SmartChargingSnapshot> completion) {
    queue().post([completion = std::move(completion)] { completion(readSmartChargingUnsafe()); });
}

void NativeChargeLimitController::setSmartChargingAsync(bool enabled, Completion<SmartChargingSnapshot> completion) {
    queue().post([enabled, completion = std::move(completion)] { completion(writeSmartCharging(enabled)); });
}

// Blocks the caller for the whole write, including the read-back pauses, and reduces the failure
// reasons to false.
bool NativeChargeLimitController::setLimit(int limit) {
    return queue().syncResult([limit] { return write(limit).ok(); });
}

// Blocks as well. No value means that the read failed, which differs from a limit that is off.
std::optional<int> NativeChargeLimitController::currentLimit() {
    return queue().syncResult([]() -> std::optional<int> {
        auto snapshot = read();
        if (!snapshot) return std::nullopt;
        return effectiveLimit(*snapshot);
    });
}

// Later limit calls use the new provider; an empty one brings back the real system version.
void NativeChargeLimitController::setSystemVersionProvider(SystemVersionProvider provider) {
    std::lock_guard lock(g_providerMutex);
    g_versionProvider = std::move(provider);
}

// Forgets the client, its class and the framework handle, so the next call looks them up again;
// the version provider stays. This runs on the calling thread, so no charging work may be queued
// or running.
void NativeChargeLimitController::resetForTesting() {
    objc::release(g_state.client);
    g_state = State{};
}

}  // namespace voltaro
