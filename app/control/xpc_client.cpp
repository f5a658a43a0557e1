/*
 * Keeps one connection to the helper alive and sends typed calls over it. connectNow() opens a
 * link and verifies it with a version request; a failed verification or a lost link schedules a
 * retry, first with doubling delays and then at a slow cadence, unless disconnect() was called.
 * The generation number voids notices from replaced links, and tokens void outdated verifications
 * and health checks. Link handlers may run on any thread, so they post to the main queue before
 * they touch this state. The wrappers at the end answer at once with neutral values when there is
 * no proxy.
 */
#include "app/control/xpc_client.h"

#include <charconv>

#include "app/control/xpc_client_impl.h"
#include "app/core/user_facing_text.h"

namespace voltaro {

namespace hm = helper::helper_method;
// The protocol table's generators name these unqualified.
namespace helper_method = helper::helper_method;
using helper::Data;

namespace {

constexpr platform::Duration kVerifyTimeout = std::chrono::seconds(3);
constexpr platform::Duration kHealthCheckDelay = std::chrono::milliseconds(600);
constexpr platform::Duration kPingDeadline = std::chrono::milliseconds(1500);
// A helper that launchd starts for a connection listens within a moment: tries after 1, 2 and
// 4 s, so a slow start (a loaded machine) does not fall back to the 30 s cadence.
constexpr platform::Duration kLaunchOnDemandRetryDelay = std::chrono::seconds(1);
constexpr int kLaunchOnDemandRetries = 3;

// What a caller hears of a call that got no reply (a dead or refused link): the text its
// surface shows for a helper it could not reach, whatever the link said; the link's own words
// go to the log.
std::string unreachable(const std::string& detail, const char* surfaceText) {
    platform::systemLog(kXPCClientLog, "调用未获 Helper 应答：" + detail);
    return surfaceText;
}

// A helper's refusal as its caller shows it: the helper's message, any platform detail in it
// (a tool's output) described.
std::string refusal(bool ok, std::string message) {
    return ok ? message : core::userFacingText(message, {}, kXPCClientLog);
}

// "(a, b)" -> "a, b," for a call whose reply comes last.
#define XPC_NAMES_COMMA_I(...) __VA_ARGS__ __VA_OPT__(, )
// __VA_OPT__ adds the comma only when there are names, so a method without arguments becomes a
// call with the reply alone and no stray comma before it.
#define XPC_NAMES_COMMA(names) XPC_NAMES_COMMA_I(VOLTARO_HELPER_UNPAREN names)

// The cached proxy handed out by getRemoteProxy(): each call goes through the link it was made
// for and ends exactly once (the reply, or neutral values with the error text).
class ClientProxy final : public helper::HelperProtocol {
public:
    // The generation is fixed when the proxy is made. A failure reported later by a proxy of a
    // replaced link can thus be told from one of the current link.
    ClientProxy(std::weak_ptr<XPCClient> client, std::weak_ptr<HelperLink> link, std::uint64_t generation,
                XPCClient::Impl* impl)
        : m_client(std::move(client)), m_link(std::move(link)), m_generation(generation), m_impl(impl) {}

// The reply is copied before it is moved on, because either the success path or the failure path
// will need it. The arguments are captured by value, since the call may run after the caller's own
// have gone.
#define XPC_CLIENT_PROXY_METHOD(number, name, selector, args, names, reply_)                           \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                                             \
        auto failureReply = reply;                                                                     \
        forward<hm::name>(                                                                             \
            std::move(reply),                                                                          \
            [failureReply](const std::string& text) {                                                  \
                detail::deliverFailure(failureReply, unreachable(text, XPCClient::kNotConnectedText)); \
            },                                                                                         \
            [=](helper::HelperProtocol& p, hm::name::Reply r) mutable {                                \
                p.name(XPC_NAMES_COMMA(names) std::move(r));                                           \
            });                                                                                        \
    }
    // The protocol table generates the overrides, so a method added there is forwarded here
    // without further code.
    VOLTARO_HELPER_PROTOCOL(XPC_CLIENT_PROXY_METHOD)
#undef XPC_CLIENT_PROXY_METHOD

private:
    template <class Tag, class Invoke>
    void forward(typename Tag::Reply reply, std::function<void(const std::string&)> onFailure, Invoke&& invoke) {
        // The strong reference lasts through the whole call and keeps the Impl behind the raw
        // pointer alive with its client. If the client is gone, the pointer must not be touched
        // and the call ends in its failure answer.
        auto client = m_client.lock();
        if (!client) {
            onFailure(XPCClient::kNotConnectedText);
            return;
        }
        m_impl->sendThrough<Tag>(m_link.lock(), m_generation, std::move(reply), std::move(onFailure),
                                 std::forward<Invoke>(invoke));
    }

    std::weak_ptr<XPCClient> m_client;
    // Weak, so a caller that keeps an old proxy does not keep a dropped link open; the pending
    // calls of that link can then end.
    std::weak_ptr<HelperLink> m_link;
    std::uint64_t m_generation;
    // Owned by the client, and valid only while m_client can be locked.
    XPCClient::Impl* m_impl;
};

}  // namespace

// ---- creation ----

std::shared_ptr<XPCClient> XPCClient::create(Environment environment) {
    std::shared_ptr<XPCClient> client(new XPCClient(std::move(environment)));
    // The observers take weak references to the client, which exist only once a shared_ptr owns
    // it. These steps therefore stand here and not in the constructor.
    client->checkHelperStatus();
    client->m_impl->observeAppActivation();
    client->m_impl->observeSystemChanges();
    client->m_impl->autoInstallIfRequested();
    return client;
}

XPCClient::XPCClient(Environment environment) : m_impl(std::make_unique<Impl>(*this, std::move(environment))) {}

// Weak references have already expired here, so work that the link's handlers post finds no client
// and does nothing. The timers and observers are cancelled before the link goes, and invalidate()
// makes its pending calls fail instead of leaving them open.
XPCClient::~XPCClient() {
    m_impl->reconnectWorkItem.cancel();
    m_impl->healthCheckWorkItem.cancel();
    m_impl->activationObserver.cancel();
    m_impl->powerSourceObserver.cancel();
    m_impl->wakeObserver.cancel();
    m_impl->deliberatelyDisconnected = true;
    if (m_impl->connection) m_impl->connection->invalidate();
    m_impl->connection.reset();
}

int XPCClient::reconnectAttempts() const {
    return m_impl->reconnectAttempts;
}

// ---- life cycle ----

void XPCClient::connect() {
    // Lifts the mark left by disconnect(), which would otherwise suppress the automatic retries.
    // If a link is already open, nothing else happens, not even a new verification.
    m_impl->deliberatelyDisconnected = false;
    m_impl->connectNow();
}

void XPCClient::Impl::connectNow() {
    // An existing link is kept even if it has stopped answering. Whoever wants a fresh one calls
    // dropConnection() first.
    if (connection) return;
    self.connectionState = XPCConnectionState::connecting();
    auto link = env.openLink(self.m_helperBundleId);
    // Both handlers carry this number. When link 5 has replaced link 4, a late notice from link 4
    // no longer matches and cannot tear down its successor.
    std::uint64_t generation = ++connectionGeneration;
    auto weak = weakSelf();
    platform::Executor& mainQueue = main();
    link->setInvalidationHandler([weak, generation, &mainQueue] {
        mainQueue.post([weak, generation] {
            if (auto client = weak.lock()) client->m_impl->handleConnectionInvalidated(generation);
        });
    });
    link->setInterruptionHandler([weak, generation, &mainQueue] {
        mainQueue.post([weak, generation] {
            if (auto client = weak.lock()) client->m_impl->handleConnectionInterrupted(generation);
        });
    });
    // Stored before the verification, which asks getRemoteProxy() for a proxy: with no connection
    // in place, that call would come back here and open a second link. The handlers are set before
    // resume(), so that an early loss is noticed as well.
    connection = link;
    cachedRemoteProxy.reset();
    link->resume();
    verifyConnection(kVerifyTimeout);
}

void XPCClient::Impl::verifyConnection(platform::Duration timeout) {
    // The reply and the time-out race for one verdict, and whichever comes first raises the token.
    // With token 7, a reply after one second makes it 8, and the time-out at three seconds finds 8
    // and does nothing. A newer verification voids an older one in the same way.
    int token = ++verifyToken;
    auto weak = weakSelf();
    auto step = [weak, token](std::optional<std::string> version) {
        auto client = weak.lock();
        if (!client) return;
        auto& impl = *client->m_impl;
        if (impl.verifyToken != token) return;
        ++impl.verifyToken;
        impl.handleVerifyResult(std::move(version));
    };
    platform::Executor& mainQueue = main();
    if (auto proxy = self.getRemoteProxy()) {
        // Only the reply or the time-out ends a verification; a failed call runs the
        // client's error path and leaves the verdict to the time-out. A slow attempt skips
        // that path: a health check has nothing to add there, and the log would get a line
        // every 30 s for as long as the helper is away.
        const auto path = reconnectAttempts >= kMaxReconnectAttempts ? FailurePath::Quiet : FailurePath::ErrorPath;
        send<hm::getHelperVersion>(
            [step, &mainQueue](std::string version) { mainQueue.post([step, version] { step(version); }); }, {},
            [](helper::HelperProtocol& p, hm::getHelperVersion::Reply r) { p.getHelperVersion(std::move(r)); }, path);
    } else {
        // Posted and not called directly, so connectNow() has returned before a failure verdict
        // starts to schedule the next attempt.
        mainQueue.post([step] { step(std::nullopt); });
    }
    mainQueue.postAfter(timeout, [step] { step(std::nullopt); });
}

void XPCClient::Impl::handleVerifyResult(std::optional<std::string> version) {
    if (version) {
        self.isConnected = true;
        self.connectionError = std::nullopt;
        self.connectionState = XPCConnectionState::connected();
        // A success restores the full budget, so the next loss starts again with a delay of one
        // second.
        reconnectAttempts = 0;
        isReconnecting = false;
        promptRetryAllowed = false;
        launchRetriesLeft = 0;
        // A slow attempt still waiting would drop the link that has just proved to work.
        if (slowReconnectPending) reconnectWorkItem.cancel();
        slowReconnectPending = false;
        return;
    }
    // The link itself stays open after a failed verification; the attempt scheduled below replaces
    // it when its delay ends. The proxy goes now, so the next call makes a new one.
    self.isConnected = false;
    cachedRemoteProxy.reset();
    self.connectionError = std::string(kCannotConnectText);
    self.connectionState = XPCConnectionState::failed(kCannotConnectText);
    attemptAutoInstallIfNeeded();
    scheduleReconnect();
}

void XPCClient::Impl::handleConnectionInvalidated(std::uint64_t generation) {
    if (generation != connectionGeneration) return;
    self.isConnected = false;
    cachedRemoteProxy.reset();
    // An invalidated link is finished for good, so it is let go at once. The next getRemoteProxy()
    // then opens a new one without waiting for the timer.
    connection.reset();
    self.connectionState = XPCConnectionState::disconnected();
    scheduleReconnect();
}

void XPCClient::Impl::handleConnectionInterrupted(std::uint64_t generation) {
    if (generation != connectionGeneration) return;
    self.isConnected = false;
    // Unlike after an invalidation, the connection is kept: a new proxy can still be made on it
    // until the scheduled attempt replaces it.
    cachedRemoteProxy.reset();
    self.connectionState = XPCConnectionState::disconnected();
    // A slow attempt that the other end accepted and closed has met launchd launching the
    // helper on demand (the first connection only wakes it); the helper is there a moment later.
    if (!isReconnecting && !deliberatelyDisconnected) {
        // The permission is used up by the first interruption, so one slow attempt grants a single
        // run of launch retries and not an endless chain of them.
        if (promptRetryAllowed) {
            promptRetryAllowed = false;
            launchRetriesLeft = kLaunchOnDemandRetries;
            launchRetryDelay = kLaunchOnDemandRetryDelay;
        }
        if (launchRetriesLeft > 0) return scheduleLaunchRetry();
    }
    scheduleReconnect();
}

// Callers check that a retry is left. A run goes from 3 left and 1 s to 2 left and 2 s, then 1
// left and 4 s, then none; the 8 s that remains is overwritten when the next run is granted.
void XPCClient::Impl::scheduleLaunchRetry() {
    --launchRetriesLeft;
    auto delay = launchRetryDelay;
    launchRetryDelay *= 2;
    scheduleSlowReconnect(delay, true);
}

void XPCClient::Impl::scheduleReconnect() {
    // After disconnect() no failure may bring the connection back; only connect() and
    // retryConnection() lift this.
    if (deliberatelyDisconnected) return;
    // A failure while waiting for the next slow attempt keeps the retry-limit text in view.
    if (isReconnecting) {
        if (slowReconnectPending) publishRetryLimit();
        return;
    }
    if (reconnectAttempts >= kMaxReconnectAttempts) {
        publishRetryLimit();
        // A helper being launched on demand may refuse for a moment: its next quick try.
        if (launchRetriesLeft > 0) return scheduleLaunchRetry();
        scheduleSlowReconnect(kSlowReconnectInterval, false);
        return;
    }
    isReconnecting = true;
    // The count is read before it is raised, so attempts 0, 1 and 2 wait 1, 2 and 4 s. The shift
    // is bounded by the limit checked above.
    auto delay = std::chrono::seconds(1LL << reconnectAttempts);
    ++reconnectAttempts;
    auto weak = weakSelf();
    reconnectWorkItem = main().postAfter(delay, [weak] {
        auto client = weak.lock();
        if (!client) return;
        auto& impl = *client->m_impl;
        // Cleared before connecting, or a failure of this attempt would be taken for one during a
        // wait and schedule nothing. The old link must also go first, since connectNow() returns
        // early while one exists.
        impl.isReconnecting = false;
        impl.dropConnection();
        impl.connectNow();
    });
}

void XPCClient::Impl::publishRetryLimit() {
    self.connectionError = "连接失败，已达到最大重试次数 (" + std::to_string(kMaxReconnectAttempts) + " 次)";
    self.connectionState = XPCConnectionState::failed(self.connectionError.get().value_or("未知错误"));
}

// The quick attempts are used up: one attempt after `delay`, with the budget left as it is, so
// a failure waits for the next slow tick. Only a connection, retryConnection() or disconnect()
// end the run.
void XPCClient::Impl::scheduleSlowReconnect(platform::Duration delay, bool promptRetry) {
    // Both flags are needed: the first keeps a further failure from starting a second timer, the
    // second marks this wait as one that a wake or a change of power source may cut short.
    isReconnecting = true;
    slowReconnectPending = true;
    auto weak = weakSelf();
    reconnectWorkItem = main().postAfter(delay, [weak, promptRetry] {
        auto client = weak.lock();
        if (!client) return;
        auto& impl = *client->m_impl;
        impl.isReconnecting = false;
        impl.slowReconnectPending = false;
        // An attempt at the regular cadence may open a run of launch retries, while a launch retry
        // may not, or each run would grant the next. Tries left from an earlier run are discarded
        // at a regular attempt.
        impl.promptRetryAllowed = !promptRetry;
        if (!promptRetry) impl.launchRetriesLeft = 0;
        impl.dropConnection();
        impl.connectNow();
    });
}

// Cuts short only the slow wait; a quick attempt is left to its own timer. The attempt count stays
// as it is, so a failure here returns to the slow cadence instead of starting a new round of quick
// attempts.
void XPCClient::Impl::reconnectNowIfWaiting() {
    if (!slowReconnectPending || deliberatelyDisconnected || self.isConnected.get()) return;
    reconnectWorkItem.cancel();
    isReconnecting = false;
    slowReconnectPending = false;
    promptRetryAllowed = true;
    dropConnection();
    connectNow();
}

// A change of the providing power source or a wake ends the wait for a slow reconnect: both
// are moments where the charge limit matters at once.
void XPCClient::Impl::observeSystemChanges() {
    if (!env.powerEvents) return;
    auto weak = weakSelf();
    platform::PowerEvents* events = env.powerEvents;
    // Recorded at the start, so that a first notice naming the same source does not pass for a
    // change.
    if (auto source = events->providingPowerSource()) lastPowerSource = *source;
    powerSourceObserver = events->observePowerSourceChanges(main(), [weak, events] {
        auto client = weak.lock();
        if (!client) return;
        auto source = events->providingPowerSource();
        if (!source) return;
        auto& impl = *client->m_impl;
        // The notice also comes for level changes; only a change of source counts.
        if (impl.lastPowerSource == *source) return;
        // Remembered even when no reconnect is waiting, so that later notices are compared with
        // the source now in use.
        impl.lastPowerSource = *source;
        impl.reconnectNowIfWaiting();
    });
    wakeObserver = events->observeWorkspace(platform::WorkspaceEvent::DidWake, main(), [weak] {
        if (auto client = weak.lock()) client->m_impl->reconnectNowIfWaiting();
    });
}

// Releases the link: its late handlers are ignored, and its pending calls end through their
// error handlers when the link goes.
void XPCClient::Impl::dropConnection() {
    // Raised before the link is released, so a notice that the release itself causes already
    // carries an outdated number. connectNow() raises it again: a link of generation 5 is followed
    // by one of generation 7.
    ++connectionGeneration;
    connection.reset();
    cachedRemoteProxy.reset();
}

// Starts over with the full budget and no wait. It replaces the current link even if that one
// works, and calls pending on it may fail; automatic callers therefore check isConnected first.
void XPCClient::retryConnection() {
    auto& impl = *m_impl;
    impl.deliberatelyDisconnected = false;
    impl.reconnectAttempts = 0;
    impl.reconnectWorkItem.cancel();
    impl.reconnectWorkItem = {};
    impl.isReconnecting = false;
    impl.slowReconnectPending = false;
    impl.promptRetryAllowed = false;
    impl.launchRetriesLeft = 0;
    impl.dropConnection();
    impl.connectNow();
}

void XPCClient::disconnect() {
    auto& impl = *m_impl;
    impl.deliberatelyDisconnected = true;
    impl.reconnectWorkItem.cancel();
    impl.reconnectWorkItem = {};
    impl.healthCheckWorkItem.cancel();
    impl.isReconnecting = false;
    impl.slowReconnectPending = false;
    impl.reconnectAttempts = 0;
    impl.cachedRemoteProxy.reset();
    // Moved out before invalidate() runs, so anything called back from there meets a client that
    // has no connection and a newer generation.
    auto link = std::move(impl.connection);
    impl.connection.reset();
    // The link's own invalidation, the failures of its pending calls and a verification still
    // running are expected now.
    ++impl.connectionGeneration;
    ++impl.verifyToken;
    if (link) link->invalidate();
    isConnected = false;
    connectionState = XPCConnectionState::disconnected();
}

// Has three outcomes: the cached proxy, a new one on the open link, or null. The call that starts
// a connection still gets null, although connectNow() fills the cache through its verification; a
// later call then finds the proxy. Callers must end their own request on null, as nothing is
// queued for them.
std::shared_ptr<helper::HelperProtocol> XPCClient::getRemoteProxy() {
    auto& impl = *m_impl;
    if (impl.cachedRemoteProxy) return impl.cachedRemoteProxy;
    if (impl.connection) {
        impl.cachedRemoteProxy =
            std::make_shared<ClientProxy>(weak_from_this(), impl.connection, impl.connectionGeneration, &impl);
        return impl.cachedRemoteProxy;
    }
    if (!impl.deliberatelyDisconnected) impl.connectNow();
    return nullptr;
}

void XPCClient::Impl::handleRemoteCallFailure(std::uint64_t generation, const std::string& description) {
    // A failure on a link that has since been replaced says nothing about the current one.
    if (generation != connectionGeneration) return;
    self.connectionError = description;
    cachedRemoteProxy.reset();
    platform::systemLog(kXPCClientLog, "远程调用失败（先做健康检查）：" + description, platform::LogLevel::Warning);
    // One failed call does not yet mean a lost helper, so isConnected stays as it is until the
    // check has its answer.
    scheduleConnectionHealthCheck();
}

void XPCClient::Impl::scheduleConnectionHealthCheck() {
    // A burst of failures leads to one check, 600 ms after the last of them. The new token also
    // voids the ping reply and the deadline of an earlier check, which cancelling this item does
    // not reach.
    healthCheckWorkItem.cancel();
    int token = ++healthCheckToken;
    auto weak = weakSelf();
    healthCheckWorkItem = main().postAfter(kHealthCheckDelay, [weak, token] {
        auto client = weak.lock();
        if (!client) return;
        auto& impl = *client->m_impl;
        if (impl.healthCheckToken != token) return;
        // The link went away during the delay, so there is nothing to ping and the reconnect can
        // be scheduled straight away.
        if (!impl.connection) {
            client->isConnected = false;
            impl.scheduleReconnect();
            return;
        }
        auto answered = std::make_shared<bool>(false);  // the PingFlag, read on main only
        platform::Executor& mainQueue = impl.main();
        // Sent on the quiet path, because a failed ping on the error path would ask for another
        // health check and so void the deadline of this one.
        impl.send<hm::ping>(
            [weak, token, answered, &mainQueue](std::string) {
                mainQueue.post([weak, token, answered] {
                    auto c = weak.lock();
                    if (!c || c->m_impl->healthCheckToken != token) return;
                    *answered = true;
                    // Restores the connected state directly, without the verification's result
                    // handler, so the retry counters stay as they were.
                    c->isConnected = true;
                    c->connectionState = XPCConnectionState::connected();
                    c->connectionError = std::nullopt;
                });
            },
            {}, [](helper::HelperProtocol& p, hm::ping::Reply r) { p.ping(std::move(r)); }, Impl::FailurePath::Quiet);
        // Silence and a failed ping look alike here: both leave the flag false until this
        // deadline. The verdict thus falls about 2.1 s after the last failed call, 0.6 s of delay
        // plus 1.5 s of waiting.
        mainQueue.postAfter(kPingDeadline, [weak, token, answered] {
            auto c = weak.lock();
            if (!c || c->m_impl->healthCheckToken != token || *answered) return;
            c->isConnected = false;
            // Shows the error of the call that led to the check, which tells more than the missing
            // ping; the general text stands in when there is none.
            c->connectionState = XPCConnectionState::failed(core::userFacingText(
                c->connectionError.get().value_or(kNoResponseText), kNoResponseText, kXPCClientLog));
            c->m_impl->scheduleReconnect();
        });
    });
}

// Bringing the application to the front while it is not connected restarts the quick attempts at
// once, even from the slow cadence. A deliberate disconnect is respected.
void XPCClient::Impl::observeAppActivation() {
    auto weak = weakSelf();
    activationObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kActivationNotification, nullptr, &main(), [weak](const platform::Notification&) {
            auto client = weak.lock();
            if (!client || client->isConnected.get()) return;
            if (client->m_impl->deliberatelyDisconnected) return;
            client->retryConnection();
        });
}

// ---- wrappers ----

namespace {

// Carries the wrappers whose reply is a success flag and a message. The completion hears either
// that there is no proxy, at once and on the caller's thread, or the reply, or the failure, on the
// thread where that arrives. Tag and invoke must name the same method. noProxyText is kept as a
// bare pointer until the call ends, so it must be a constant.
template <class Tag, class Invoke>
void boolMessageCall(XPCClient& client, XPCClient::Impl& impl, XPCClient::BoolMessageCompletion completion,
                     const char* noProxyText, Invoke&& invoke) {
    // Only the presence of a proxy matters here; asking for it also starts a connection if there
    // is none, which helps the next call and not this one.
    if (!client.getRemoteProxy()) {
        if (completion) completion(false, noProxyText);
        return;
    }
    impl.send<Tag>(
        [completion](bool ok, std::string message) {
            if (completion) completion(ok, refusal(ok, std::move(message)));
        },
        [completion, noProxyText](const std::string& text) {
            if (completion) completion(false, unreachable(text, noProxyText));
        },
        std::forward<Invoke>(invoke));
}

}  // namespace

void XPCClient::enableCharging(BoolMessageCompletion completion) {
    boolMessageCall<hm::enableCharging>(*this, *m_impl, std::move(completion), kNotConnectedText,
                                        [](helper::HelperProtocol& p, auto r) { p.enableCharging(std::move(r)); });
}

void XPCClient::disableCharging(BoolMessageCompletion completion) {
    boolMessageCall<hm::disableCharging>(*this, *m_impl, std::move(completion), kNotConnectedText,
                                         [](helper::HelperProtocol& p, auto r) { p.disableCharging(std::move(r)); });
}

void XPCClient::enableDischarge(std::optional<int> floorPercent, BoolMessageCompletion completion) {
    // Widened to the protocol's integer type. An absent floor stays absent and does not become 0,
    // which would be a floor of its own.
    std::optional<std::int64_t> floor;
    if (floorPercent) floor = *floorPercent;
    boolMessageCall<hm::enableDischarge>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [floor](helper::HelperProtocol& p, auto r) { p.enableDischarge(floor, std::move(r)); });
}

void XPCClient::disableDischarge(BoolMessageCompletion completion) {
    boolMessageCall<hm::disableDischarge>(*this, *m_impl, std::move(completion), kNotConnectedText,
                                          [](helper::HelperProtocol& p, auto r) { p.disableDischarge(std::move(r)); });
}

void XPCClient::enableLowPowerMode(BoolMessageCompletion completion) {
    boolMessageCall<hm::enableLowPowerMode>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [](helper::HelperProtocol& p, auto r) { p.enableLowPowerMode(std::move(r)); });
}

void XPCClient::disableLowPowerMode(BoolMessageCompletion completion) {
    boolMessageCall<hm::disableLowPowerMode>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [](helper::HelperProtocol& p, auto r) { p.disableLowPowerMode(std::move(r)); });
}

void XPCClient::setLowPowerMode(bool enabled, bool onBattery, BoolMessageCompletion completion) {
    boolMessageCall<hm::setLowPowerMode>(*this, *m_impl, std::move(completion), kNotConnectedText,
                                         [enabled, onBattery](helper::HelperProtocol& p, auto r) {
                                             p.setLowPowerMode(enabled, onBattery, std::move(r));
                                         });
}

// Written out because its reply carries two more flags than the shared template passes on. Both
// are false whenever no reply came, so they mean nothing unless the first argument is true.
void XPCClient::getLowPowerModeSettings(LowPowerSettingsCompletion completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(false, false, false, kNotConnectedText);
        return;
    }
    m_impl->send<hm::getLowPowerModeSettings>(
        [completion](bool ok, bool battery, bool adapter, std::string message) {
            if (completion) completion(ok, battery, adapter, refusal(ok, std::move(message)));
        },
        [completion](const std::string& text) {
            if (completion) completion(false, false, false, unreachable(text, kNotConnectedText));
        },
        [](helper::HelperProtocol& p, auto r) { p.getLowPowerModeSettings(std::move(r)); });
}

// The mode is copied into a string inside the call, because the view may point to text that ends
// before the call is sent.
void XPCClient::setMagSafeLED(std::string_view mode, BoolMessageCompletion completion) {
    // No caller reads the text of the no-proxy answer; it says what happened all the same.
    boolMessageCall<hm::setMagSafeLEDMode>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [mode = std::string(mode)](helper::HelperProtocol& p, auto r) { p.setMagSafeLEDMode(mode, std::move(r)); });
}

void XPCClient::setClamshellSleepDisabled(bool disabled, BoolMessageCompletion completion) {
    boolMessageCall<hm::setClamshellSleepDisabled>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [disabled](helper::HelperProtocol& p, auto r) { p.setClamshellSleepDisabled(disabled, std::move(r)); });
}

// An empty optional means that the helper gave no answer, which differs from an answer of false.
// The failure text has no place in this completion and is dropped.
void XPCClient::getClamshellSleepDisabled(std::function<void(std::optional<bool>)> completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(std::nullopt);
        return;
    }
    m_impl->send<hm::getClamshellSleepDisabled>(
        [completion](bool disabled) {
            if (completion) completion(disabled);
        },
        [completion](const std::string&) {
            if (completion) completion(std::nullopt);
        },
        [](helper::HelperProtocol& p, auto r) { p.getClamshellSleepDisabled(std::move(r)); });
}

void XPCClient::getHelperVersion(std::function<void(std::optional<std::string>)> completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(std::nullopt);
        return;
    }
    m_impl->send<hm::getHelperVersion>(
        [completion](std::string version) {
            if (completion) completion(std::move(version));
        },
        [completion](const std::string&) {
            if (completion) completion(std::nullopt);
        },
        [](helper::HelperProtocol& p, auto r) { p.getHelperVersion(std::move(r)); });
}

// As with the other state queries, the enabled flag counts only when the first argument is true;
// without a reply it is false and not the real state.
void XPCClient::getChargingState(ChargingStateCompletion completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(false, false, kNotConnectedText);
        return;
    }
    m_impl->send<hm::getChargingState>(
        [completion](bool ok, bool enabled, std::string message) {
            if (completion) completion(ok, enabled, refusal(ok, std::move(message)));
        },
        [completion](const std::string& text) {
            if (completion) completion(false, false, unreachable(text, kNotConnectedText));
        },
        [](helper::HelperProtocol& p, auto r) { p.getChargingState(std::move(r)); });
}

// Unlike the wrappers above, this one brings the helper's reply to the main queue before it calls
// the completion. The no-proxy answer and the failure answer are given where they arise, so a
// completion may not assume the main queue in those cases.
void XPCClient::setSystemSmartCharging(bool enabled, BoolMessageCompletion completion) {
    platform::Executor& mainQueue = m_impl->main();
    if (!getRemoteProxy()) {
        if (completion) completion(false, kPrivilegedNotConnectedText);
        return;
    }
    m_impl->send<hm::setSystemSmartCharging>(
        [completion, &mainQueue](bool ok, std::string message) {
            mainQueue.post([completion, ok, message = refusal(ok, std::move(message))] {
                if (completion) completion(ok, message);
            });
        },
        [completion](const std::string& text) {
            if (completion) completion(false, unreachable(text, kPrivilegedNotConnectedText));
        },
        [enabled](helper::HelperProtocol& p, auto r) { p.setSystemSmartCharging(enabled, std::move(r)); });
}

// An empty string from the helper is passed on as a value; the empty optional is kept for the case
// without a reply.
void XPCClient::getBatteryData(std::function<void(std::optional<std::string>)> completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(std::nullopt);
        return;
    }
    m_impl->send<hm::getBatteryData>(
        [completion](std::string json) {
            if (completion) completion(std::move(json));
        },
        [completion](const std::string&) {
            if (completion) completion(std::nullopt);
        },
        [](helper::HelperProtocol& p, auto r) { p.getBatteryData(std::move(r)); });
}

// No answer is reported as false, so a caller cannot tell it from a helper that is not preventing
// sleep. The sleep service's query relies on this to clear its flag after a failure.
void XPCClient::getSleepPreventionStatus(std::function<void(bool)> completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(false);
        return;
    }
    m_impl->send<hm::getSleepPreventionStatus>(
        [completion](bool active) {
            if (completion) completion(active);
        },
        [completion](const std::string&) {
            if (completion) completion(false);
        },
        [](helper::HelperProtocol& p, auto r) { p.getSleepPreventionStatus(std::move(r)); });
}

// The zeros given without a reply are fillers, not measurements; the last argument tells the two
// apart.
void XPCClient::readInstantPowerTelemetry(TelemetryCompletion completion) {
    if (!getRemoteProxy()) {
        if (completion) completion(0, 0, 0, 0, false);
        return;
    }
    m_impl->send<hm::readInstantPowerTelemetry>(
        [completion](double watts, double volts, double amps, double batteryWatts, bool ok) {
            if (completion) completion(watts, volts, amps, batteryWatts, ok);
        },
        [completion](const std::string&) {
            if (completion) completion(0, 0, 0, 0, false);
        },
        [](helper::HelperProtocol& p, auto r) { p.readInstantPowerTelemetry(std::move(r)); });
}

void XPCClient::configureSleepBehavior(bool stopChargingOnSleep, bool preventSleepAboveLimit, int chargeLimit,
                                       BoolMessageCompletion completion) {
    // Without a proxy nothing is sent; the completion still hears of it, so it ends once.
    boolMessageCall<hm::configureSleepBehavior>(
        *this, *m_impl, std::move(completion), kNotConnectedText,
        [stopChargingOnSleep, preventSleepAboveLimit, chargeLimit](helper::HelperProtocol& p, auto r) {
            p.configureSleepBehavior(stopChargingOnSleep, preventSleepAboveLimit, chargeLimit, std::move(r));
        });
}

// ---- versions ----

int XPCClient::compareVersions(std::string_view a, std::string_view b) {
    // Reads the leading part and cuts it, with its dot, from the view it was given, so repeated
    // calls walk through the version. A used-up text keeps giving 0.
    auto nextPart = [](std::string_view& text) -> long long {
        if (text.empty()) return 0;
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        long long value = 0;
        // Reading stops at the first character that is not a digit, so "3-beta" counts as 3. A
        // part with no leading number, or one too large for the type, leaves the value at 0.
        std::from_chars(part.data(), part.data() + part.size(), value);
        return value;
    };
    // Goes on until both texts are used up, with the shorter one padded by zeros: 1.2 equals
    // 1.2.0, while 1.2 is older than 1.2.1.
    while (!a.empty() || !b.empty()) {
        long long x = nextPart(a);
        long long y = nextPart(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace voltaro
