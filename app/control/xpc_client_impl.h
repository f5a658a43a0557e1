#pragma once
// The XPC client's private state and the call mechanism its wrappers share. Included only by
// the client's own sources (xpc_client.cpp, helper_installer.cpp, native_charge_entry.cpp).
#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/system_log.h"

namespace voltaro {

inline constexpr const char* kXPCClientLog = "XPCClient";

struct XPCClient::Impl {
    // A call through the link that got no reply is given up after this long, so that nothing
    // waits for a helper that accepts calls and never answers. Far above any method's own time.
    static constexpr platform::Duration kCallReplyDeadline = std::chrono::seconds(10);

    Impl(XPCClient& owner, Environment environment) : self(owner), env(std::move(environment)) {}

    XPCClient& self;
    Environment env;

    std::shared_ptr<HelperLink> connection;
    std::uint64_t connectionGeneration = 0;  // handlers of a replaced link are ignored
    int reconnectAttempts = 0;
    bool isReconnecting = false;
    platform::WorkItem reconnectWorkItem;
    std::shared_ptr<helper::HelperProtocol> cachedRemoteProxy;
    int verifyToken = 0;
    platform::WorkItem healthCheckWorkItem;
    int healthCheckToken = 0;
    platform::Cancellable activationObserver;
    // The wait for a slow reconnect is running (the quick attempts are used up).
    bool slowReconnectPending = false;
    // A slow attempt whose link the other end closed gets one more try soon after: launchd may be
    // starting the helper for it. Set by each slow tick, used up by that try.
    bool promptRetryAllowed = false;
    // The quick tries left after launchd took such a connection, and the delay of the next.
    int launchRetriesLeft = 0;
    platform::Duration launchRetryDelay{};
    std::optional<std::string> lastPowerSource;
    platform::Cancellable powerSourceObserver;
    platform::Cancellable wakeObserver;
    bool hasAttemptedAutoInstall = false;
    // Set by a deliberate disconnect(): nothing reconnects or installs on its own until the
    // user connects, retries or installs again.
    bool deliberatelyDisconnected = false;

    platform::Executor& main() { return env.runtime->main(); }
    std::weak_ptr<XPCClient> weakSelf() { return self.weak_from_this(); }

    // Life cycle (xpc_client.cpp).
    void connectNow();
    void verifyConnection(platform::Duration timeout);
    void handleVerifyResult(std::optional<std::string> version);
    void handleConnectionInvalidated(std::uint64_t generation);
    void handleConnectionInterrupted(std::uint64_t generation);
    void scheduleReconnect();
    void scheduleSlowReconnect(platform::Duration delay, bool promptRetry);
    void scheduleLaunchRetry();
    void publishRetryLimit();
    void reconnectNowIfWaiting();
    void observeSystemChanges();
    void scheduleConnectionHealthCheck();
    void handleRemoteCallFailure(std::uint64_t generation, const std::string& description);
    void observeAppActivation();
    void dropConnection();

    // Installation (helper_installer.cpp).
    void attemptAutoInstallIfNeeded();
    void removeDeployment(BoolMessageCompletion completion);
    void autoInstallIfRequested();
    bool isMacOS13OrLater() const;
    platform::ServiceStatus daemonStatus() const;

    // Sends one method through the current link. The reply goes to `reply` on the link's
    // queue; a transport failure or a missing reply runs the client's error path and then
    // `onFailure` with the error text, on the main queue. Exactly one of the two runs.
    // A Quiet call (the health check's ping) skips the error path, which would only start
    // another health check.
    enum class FailurePath { ErrorPath, Quiet };
    template <class Tag, class Invoke>
    void send(typename Tag::Reply reply, std::function<void(const std::string&)> onFailure, Invoke&& invoke,
              FailurePath path = FailurePath::ErrorPath);
    template <class Tag, class Invoke>
    void sendThrough(const std::shared_ptr<HelperLink>& link, std::uint64_t generation, typename Tag::Reply reply,
                     std::function<void(const std::string&)> onFailure, Invoke&& invoke,
                     FailurePath path = FailurePath::ErrorPath);
};

namespace detail {

struct CallState {
    std::atomic<bool> done{false};
    platform::WorkItem deadline;
    bool finish() {
        if (done.exchange(true)) return false;
        deadline.cancel();
        return true;
    }
};

template <class... R>
std::function<void(R...)> onceReply(std::function<void(R...)> reply, std::shared_ptr<CallState> state) {
    return [reply = std::move(reply), state = std::move(state)](R... values) {
        if (!state->finish()) return;
        if (reply) reply(std::move(values)...);
    };
}

// The reply a caller of the raw proxy gets when its call fails: neutral values, and for a
// (success, ..., message) reply the error text as the message.
template <class... R>
void deliverFailure(const std::function<void(R...)>& reply, const std::string& text) {
    if (!reply) return;
    std::tuple<std::decay_t<R>...> values{};
    if constexpr (sizeof...(R) >= 2) {
        if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<std::decay_t<R>...>>, bool>) {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                bool placed = false;
                auto place = [&](auto& slot) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, std::string>) {
                        if (!placed) slot = text;
                        placed = true;
                    }
                };
                (place(std::get<I>(values)), ...);
            }
            (std::index_sequence_for<R...>{});
        }
    }
    std::apply([&](auto&... v) { reply(std::move(v)...); }, values);
}

}  // namespace detail

template <class Tag, class Invoke>
void XPCClient::Impl::send(typename Tag::Reply reply, std::function<void(const std::string&)> onFailure,
                           Invoke&& invoke, FailurePath path) {
    sendThrough<Tag>(connection, connectionGeneration, std::move(reply), std::move(onFailure),
                     std::forward<Invoke>(invoke), path);
}

template <class Tag, class Invoke>
void XPCClient::Impl::sendThrough(const std::shared_ptr<HelperLink>& link, std::uint64_t generation,
                                  typename Tag::Reply reply, std::function<void(const std::string&)> onFailure,
                                  Invoke&& invoke, FailurePath path) {
    auto state = std::make_shared<detail::CallState>();
    auto weak = weakSelf();
    platform::Executor& mainQueue = main();
    auto fail = [weak, generation, onFailure, path, &mainQueue](std::string text) {
        mainQueue.post([weak, generation, onFailure, path, text = std::move(text)] {
            if (auto client = weak.lock(); client && path == FailurePath::ErrorPath) {
                client->m_impl->handleRemoteCallFailure(generation, text);
            }
            if (onFailure) onFailure(text);
        });
    };
    // The deadline is armed before the call goes out: the reply may come at once on another thread.
    state->deadline = mainQueue.postAfter(kCallReplyDeadline, [state, weak, fail] {
        if (!state->finish()) return;
        std::string text = kNoResponseText;
        if (auto client = weak.lock()) text = client->connectionError.get().value_or(kNoResponseText);
        fail(text);
    });
    if (!link) {
        if (state->finish()) fail(kNotConnectedText);
        return;
    }
    auto proxy = link->remoteObjectProxy([state, fail](const platform::Error& error) {
        if (state->finish()) fail(error.message);
    });
    invoke(*proxy, detail::onceReply(std::move(reply), state));
}

}  // namespace voltaro
