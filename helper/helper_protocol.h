#pragma once
// HelperProtocol: the one contract between the application and the helper. The table below is
// the only declaration of its 29 methods (number, C++ name, selector, arguments, reply
// parameters, in declaration order); the server interface, the server dispatch and the client
// proxy are all generated from it, so the two programs cannot disagree. The wire form is in
// docs/helper-wire-format.md.
//
// Helper side: implement the interface, export it through a dispatcher from the delegate.
//   class HelperService final : public voltaro::helper::HelperProtocol {
//       void ping(helper_method::ping::Reply reply) override { reply("pong"); }
//       void readSMCKey(std::string key, helper_method::readSMCKey::Reply reply) override;
//       ...
//   };
//   bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
//       c.setExportedObject(std::make_shared<HelperDispatcher>(service));  // service outlives it
//       return true;
//   }
// Each handler runs on its connection's serial queue and must call its reply exactly once, now
// or later from any thread. A handler that drops the reply makes the client get an error.
// Arguments arrive checked for count and type; a call that fails the check never reaches it.
//
// Application side: a typed proxy over a connection's remote proxy.
//   ipc::Connection connection(kHelperMachServiceName, ipc::ConnectionOptions::Privileged);
//   connection.resume();
//   auto proxy = makeHelperProxy(connection, [](const platform::Error& e) { ... });
//   proxy->enableCharging([](bool success, std::string message) { ... });
// Each call ends exactly once, in its reply or in the proxy's error handler, on the connection's
// queue (not the main thread). HelperProxy is itself a HelperProtocol, so code written against
// the interface runs unchanged against an in-process fake.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/wire.h"
#include "platform/value.h"

namespace voltaro::helper {

inline constexpr const char* kHelperMachServiceName = "com.voltaro.VoltaroHelper";

using platform::Data;

// X(number, name, selector, (arguments), (argument names), (reply parameters))
// clang-format off
#define VOLTARO_HELPER_PROTOCOL(X)                                                                \
    X(1, ping, "pingWithReply:", (), (), (std::string reply))                                     \
    X(2, getHelperVersion, "getHelperVersionWithReply:", (), (), (std::string version))           \
    X(3, getBatteryData, "getBatteryDataWithReply:", (), (), (std::string json))                  \
    X(4, enableCharging, "enableChargingWithReply:", (), (), (bool success, std::string message)) \
    X(5, disableCharging, "disableChargingWithReply:", (), (), (bool success, std::string message)) \
    X(6, enableDischarge, "enableDischargeWithReply:", (std::optional<std::int64_t> floorPercent), \
      (floorPercent), (bool success, std::string message))                                        \
    X(7, disableDischarge, "disableDischargeWithReply:", (), (), (bool success, std::string message)) \
    X(8, readSMCKey, "readSMCKey:withReply:", (std::string key), (key),                           \
      (bool success, std::string message, Data value))                                            \
    X(9, writeSMCKey, "writeSMCKey:data:withReply:", (std::string key, Data value), (key, value), \
      (bool success, std::string message))                                                        \
    X(10, enableLowPowerMode, "enableLowPowerModeWithReply:", (), (),                             \
      (bool success, std::string message))                                                        \
    X(11, disableLowPowerMode, "disableLowPowerModeWithReply:", (), (),                           \
      (bool success, std::string message))                                                        \
    X(12, uninstallHelper, "uninstallHelperWithReply:", (), (), (bool success, std::string message)) \
    X(13, setMagSafeLEDMode, "setMagSafeLEDMode:withReply:", (std::string mode), (mode),          \
      (bool success, std::string message))                                                        \
    X(14, configureSleepBehavior,                                                                 \
      "configureSleepBehaviorWithStopChargingOnSleep:preventSleepAboveLimit:chargeLimit:withReply:", \
      (bool stopChargingOnSleep, bool preventSleepAboveLimit, std::int64_t chargeLimit),          \
      (stopChargingOnSleep, preventSleepAboveLimit, chargeLimit), (bool success, std::string message)) \
    X(15, getSleepPreventionStatus, "getSleepPreventionStatusWithReply:", (), (), (bool active))  \
    X(16, getChargingState, "getChargingStateWithReply:", (), (),                                 \
      (bool success, bool enabled, std::string message))                                          \
    X(17, getLowPowerModeStatus, "getLowPowerModeStatusWithReply:", (), (),                       \
      (bool enabled, std::string message))                                                        \
    X(18, setLowPowerMode, "setLowPowerMode:onBattery:withReply:", (bool enabled, bool onBattery), \
      (enabled, onBattery), (bool success, std::string message))                                  \
    X(19, getLowPowerModeSettings, "getLowPowerModeSettingsWithReply:", (), (),                   \
      (bool success, bool battery, bool ac, std::string message))                                 \
    X(20, setNativeChargeLimit, "setNativeChargeLimit:withReply:", (std::int64_t limit), (limit), \
      (bool success, std::string message))                                                        \
    X(21, clearNativeChargeLimit, "clearNativeChargeLimitWithReply:", (), (),                     \
      (bool success, std::string message))                                                        \
    X(22, getNativeChargeLimit, "getNativeChargeLimitWithReply:", (), (), (std::int64_t limit))   \
    X(23, setSystemSmartCharging, "setSystemSmartCharging:withReply:", (bool enabled), (enabled), \
      (bool success, std::string message))                                                        \
    X(24, getSystemSmartChargingState, "getSystemSmartChargingStateWithReply:", (), (),           \
      (bool supported, bool enabled, std::string message))                                        \
    X(25, readInstantPowerTelemetry, "readInstantPowerTelemetryWithReply:", (), (),               \
      (double dcInWatts, double dcInVolts, double dcInAmps, double batteryWatts, bool ok))        \
    X(26, postDarwinNotification, "postDarwinNotification:withReply:", (std::string name), (name), \
      (bool posted))                                                                              \
    X(27, setClamshellSleepDisabled, "setClamshellSleepDisabled:withReply:", (bool disabled),     \
      (disabled), (bool success, std::string message))                                            \
    X(28, getClamshellSleepDisabled, "getClamshellSleepDisabledWithReply:", (), (), (bool disabled)) \
    X(29, restoreOriginalSMCValues, "restoreOriginalSMCValuesWithReply:", (), (),                 \
      (std::int64_t count, std::string message))
// clang-format on

// Helpers of the generators below: "(a, b)" -> "a, b", and a parameter list with the reply last.
#define VOLTARO_HELPER_UNPAREN(...) __VA_ARGS__
#define VOLTARO_HELPER_PARAMS_I(name, ...) \
    (__VA_ARGS__ __VA_OPT__(, )::voltaro::helper::helper_method::name::Reply reply)
#define VOLTARO_HELPER_PARAMS(name, args) VOLTARO_HELPER_PARAMS_I(name, VOLTARO_HELPER_UNPAREN args)
#define VOLTARO_HELPER_COMMA_NAMES_I(...) __VA_OPT__(, ) __VA_ARGS__
#define VOLTARO_HELPER_COMMA_NAMES(names) VOLTARO_HELPER_COMMA_NAMES_I(VOLTARO_HELPER_UNPAREN names)

template <class Signature>
struct WireSignature;
template <class... T>
struct WireSignature<void(T...)> {
    static constexpr std::array<platform::ipc::WireType, sizeof...(T)> types{platform::ipc::WireTraits<T>::type...};
    using Tuple = std::tuple<T...>;
    // The values before the first one a caller may leave out; those come last only.
    static constexpr std::size_t required = [] {
        constexpr std::array<bool, sizeof...(T) + 1> optional{platform::ipc::isOptionalArgument<T>..., true};
        std::size_t count = 0;
        while (!optional[count]) ++count;
        for (std::size_t i = count; i < sizeof...(T); ++i)
            if (!optional[i]) throw "an argument that may be left out must come last";
        return count;
    }();
};

// One tag type per method: helper_method::ping, helper_method::readSMCKey, ...
namespace helper_method {
#define VOLTARO_HELPER_TAG(number_, name_, selector_, args, names, reply_) \
    struct name_ {                                                         \
        static constexpr int number = number_;                             \
        static constexpr std::string_view name = #name_;                   \
        static constexpr std::string_view selector = selector_;            \
        using Arguments = void args;                                       \
        using ReplyParameters = void reply_;                               \
        using Reply = std::function<void reply_>;                          \
    };
VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_TAG)
#undef VOLTARO_HELPER_TAG
}  // namespace helper_method

// The table as data, in declaration order (documentation, tests, tools).
struct HelperMethodInfo {
    int number;
    std::string_view name;
    std::string_view selector;
    std::span<const platform::ipc::WireType> arguments;
    std::span<const platform::ipc::WireType> reply;
    std::size_t requiredArguments;  // the rest may be left out
};

inline constexpr std::size_t kHelperMethodCount = 0
#define VOLTARO_HELPER_COUNT(number, name, selector, args, names, reply) +1
    VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_COUNT)
#undef VOLTARO_HELPER_COUNT
    ;
static_assert(kHelperMethodCount == 29);

inline constexpr std::array<HelperMethodInfo, kHelperMethodCount> kHelperMethods{{
#define VOLTARO_HELPER_INFO(number, name, selector, args, names, reply) \
    {number,                                                            \
     #name,                                                             \
     selector,                                                          \
     WireSignature<helper_method::name::Arguments>::types,              \
     WireSignature<helper_method::name::ReplyParameters>::types,        \
     WireSignature<helper_method::name::Arguments>::required},
    VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_INFO)
#undef VOLTARO_HELPER_INFO
}};

// Calls f.template operator()<Tag>() for every method, in declaration order.
template <class F>
void forEachHelperMethod(F&& f) {
#define VOLTARO_HELPER_VISIT(number, name, selector, args, names, reply) f.template operator()<helper_method::name>();
    VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_VISIT)
#undef VOLTARO_HELPER_VISIT
}

// The server-side interface: one pure virtual per method, the reply block last.
class HelperProtocol {
public:
    virtual ~HelperProtocol() = default;
#define VOLTARO_HELPER_VIRTUAL(number, name, selector, args, names, reply) \
    virtual void name VOLTARO_HELPER_PARAMS(name, args) = 0;
    VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_VIRTUAL)
#undef VOLTARO_HELPER_VIRTUAL
};

// Serves a HelperProtocol on an accepted connection: looks the selector up in the table,
// checks the arguments' count and types, calls the method and encodes its reply. Unknown
// selectors and wrong arguments get an error frame. The service must outlive the dispatcher.
class HelperDispatcher final : public platform::ipc::ExportedObject {
public:
    explicit HelperDispatcher(HelperProtocol& service);
    void handleRequest(const std::string& selector, const platform::ipc::Json& args,
                       platform::ipc::ReplyBlock reply) override;

    using Entry = std::function<void(HelperProtocol&, const platform::ipc::Json&, platform::ipc::ReplyBlock)>;

private:
    HelperProtocol& m_service;
};

// Decoding helpers shared by the dispatcher and the proxy.
namespace detail {
// Decodes a JSON array into the tuple of T...; the error names `what` and `subject` (joined only
// when there is an error, so a call allocates no text), the position and the types.
template <class... T>
platform::Result<std::tuple<T...>> decodeValues(const platform::ipc::Json& values, std::string_view what,
                                                std::string_view subject = {});
template <class T>
void appendValue(platform::ipc::Json& out, const T& value) {
    if constexpr (platform::ipc::isOptionalArgument<T>) {
        if (!value) return;  // left off the end of the array
    }
    out.push_back(platform::ipc::WireTraits<T>::encode(value));
}
template <class... T>
platform::ipc::Json encodeValues(const T&... values) {
    platform::ipc::Json out = platform::ipc::Json::array();
    (appendValue<T>(out, values), ...);
    return out;
}
}  // namespace detail

// The client-side proxy: each method sends its selector and hands the typed reply to the
// reply block, or the error to the proxy's error handler.
class HelperProxy final : public HelperProtocol {
public:
    explicit HelperProxy(std::shared_ptr<platform::ipc::RemoteProxy> remote) : m_remote(std::move(remote)) {}

    // Sends one method given by its tag; the named methods below all come here.
    template <class Tag, class... A>
    void call(typename Tag::Reply reply, A&&... args);

#define VOLTARO_HELPER_OVERRIDE(number, name, selector, args, names, reply_)           \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                             \
        call<helper_method::name>(std::move(reply) VOLTARO_HELPER_COMMA_NAMES(names)); \
    }
    VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_OVERRIDE)
#undef VOLTARO_HELPER_OVERRIDE

private:
    std::shared_ptr<platform::ipc::RemoteProxy> m_remote;
};

std::shared_ptr<HelperProxy> makeHelperProxy(platform::ipc::Connection& connection,
                                             platform::ipc::ErrorHandler errorHandler);

// ---- template definitions ----

namespace detail {
template <class... T, std::size_t... I>
platform::Result<std::tuple<T...>> decodeValuesImpl(const platform::ipc::Json& values, std::string_view what,
                                                    std::string_view subject, std::index_sequence<I...>) {
    using platform::ipc::WireTraits;
    constexpr std::size_t required = WireSignature<void(T...)>::required;
    if (!values.is_array() || values.size() < required || values.size() > sizeof...(T)) {
        const std::string expected = required == sizeof...(T)
                                         ? std::to_string(required)
                                         : std::to_string(required) + " to " + std::to_string(sizeof...(T));
        return platform::makeError(std::string(what) + std::string(subject) + ": expected " + expected +
                                   " values, got " + (values.is_array() ? std::to_string(values.size()) : "no array"));
    }
    // A value left off the end is one that may be left out: it reads as absent.
    std::tuple<std::optional<T>...> decoded{
        (I < values.size() ? WireTraits<T>::decode(values[I]) : std::optional<T>(T{}))...};
    std::string problem;
    (void)((std::get<I>(decoded)
                ? true
                : (problem = std::string(what) + std::string(subject) + ": value " + std::to_string(I + 1) +
                             " is not " + std::string(platform::ipc::wireTypeName(WireTraits<T>::type)),
                   false)) &&
           ...);
    if (!problem.empty()) return platform::makeError(problem);
    return std::tuple<T...>{std::move(*std::get<I>(decoded))...};
}

template <class... T>
platform::Result<std::tuple<T...>> decodeValues(const platform::ipc::Json& values, std::string_view what,
                                                std::string_view subject) {
    return decodeValuesImpl<T...>(values, what, subject, std::index_sequence_for<T...>{});
}

template <class Signature>
struct ReplyDecoder;
template <class... R>
struct ReplyDecoder<void(R...)> {
    template <class Reply>
    static platform::Status deliver(const Reply& reply, const platform::ipc::Json& values, std::string_view selector) {
        auto decoded = decodeValues<R...>(values, "reply of ", selector);
        if (!decoded) return decoded.error();
        std::apply([&](auto&&... v) { reply(std::move(v)...); }, std::move(*decoded));
        return platform::success();
    }
};

template <class Signature>
struct ArgumentEncoder;
template <class... A>
struct ArgumentEncoder<void(A...)> {
    template <class... P>
    static platform::ipc::Json encode(P&&... args) {
        return encodeValues<A...>(A(std::forward<P>(args))...);
    }
};
}  // namespace detail

template <class Tag, class... A>
void HelperProxy::call(typename Tag::Reply reply, A&&... args) {
    auto encoded = detail::ArgumentEncoder<typename Tag::Arguments>::encode(std::forward<A>(args)...);
    m_remote->send(Tag::selector, std::move(encoded),
                   [reply = std::move(reply)](const platform::ipc::Json& values) -> platform::Status {
                       return detail::ReplyDecoder<typename Tag::ReplyParameters>::deliver(reply, values,
                                                                                           Tag::selector);
                   });
}

}  // namespace voltaro::helper
