/*
 * Simulates the helper's side of a connection on the virtual main loop. A call on a proxy passes
 * through dispatch, which posts an error or records the call as pending and serves it from the
 * shared service after the delay. A pending call is settled by that delayed reply or by
 * failPending, whichever removes the entry first. A link and its proxies share one link state that
 * points weakly at the core, so they may outlive the helper. Handlers are posted to the loop, not
 * called in place, so a test must run the loop to see their effects.
 */
#include "tests/control/fake_helper_link.h"

namespace voltaro::testing {

struct FakeLinkState;

struct FakeHelper::Core {
    platform::VirtualRuntime* runtime = nullptr;
    std::shared_ptr<FakeHelperService> service = std::make_shared<FakeHelperService>();
    bool running = true;
    bool answering = true;
    platform::Duration replyDelay{0};
    int failNext = 0;
    int closeNext = 0;
    std::vector<platform::MonoTime> openTimes;
    std::vector<std::weak_ptr<FakeLinkState>> links;
    std::uint64_t nextCall = 1;
    struct Pending {
        std::shared_ptr<FakeLinkState> link;
        HelperLink::ErrorHandler onError;
    };
    // Calls without a reply yet, by call number. Removing the entry is what claims a call, so a
    // reply and an error cannot both be delivered for it.
    std::map<std::uint64_t, Pending> pending;

    platform::Executor& main() { return runtime->main(); }
    void failPending(const std::shared_ptr<FakeLinkState>& link, const std::string& text);
};

struct FakeLinkState : std::enable_shared_from_this<FakeLinkState> {
    std::weak_ptr<FakeHelper::Core> core;
    std::function<void()> onInterruption;
    std::function<void()> onInvalidation;
    bool resumed = false;
    bool invalid = false;
    bool closedByHelper = false;

    void invalidate(const std::string& text) {
        // Closing a link and then destroying it comes here twice; the flag lets the errors and the
        // handler go out once. Errors of pending calls are posted before the invalidation handler.
        if (invalid) return;
        invalid = true;
        if (auto c = core.lock()) {
            c->failPending(shared_from_this(), text);
            if (onInvalidation) c->main().post(onInvalidation);
        }
    }
};

void FakeHelper::Core::failPending(const std::shared_ptr<FakeLinkState>& link, const std::string& text) {
    for (auto it = pending.begin(); it != pending.end();) {
        // A null link matches every pending call, as when the helper dies. The handler is copied
        // because erase destroys the entry, and posted so that it cannot change the map during the
        // loop.
        if (!link || it->second.link == link) {
            auto onError = it->second.onError;
            main().post([onError, text] { onError(platform::makeError(text)); });
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

class FakeProxy final : public helper::HelperProtocol {
public:
    FakeProxy(std::shared_ptr<FakeLinkState> link, HelperLink::ErrorHandler onError)
        : m_link(std::move(link)), m_onError(std::move(onError)) {}

// Generates one override per protocol method. The arguments are captured by value because the call
// is served after the caller has returned.
#define FAKE_PROXY_METHOD(number, name, selector, args, names, reply_)                                           \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                                                       \
        dispatch([=](helper::HelperProtocol& service) mutable { service.name(FAKE_NAMES_COMMA(names) reply); }); \
    }
// Adds the comma before reply when there are argument names and leaves it out for a method that
// has none, such as ping.
#define FAKE_NAMES_COMMA_I(...) __VA_ARGS__ __VA_OPT__(, )
#define FAKE_NAMES_COMMA(names) FAKE_NAMES_COMMA_I(VOLTARO_HELPER_UNPAREN names)
    VOLTARO_HELPER_PROTOCOL(FAKE_PROXY_METHOD)
#undef FAKE_PROXY_METHOD

private:
    void dispatch(std::function<void(helper::HelperProtocol&)> serve) {
        auto core = m_link->core.lock();
        auto onError = m_onError;
        if (!core) return;
        if (m_link->invalid) {
            core->main().post([onError] { onError(platform::makeError("The connection was invalidated.")); });
            return;
        }
        if (!core->running || m_link->closedByHelper) {
            core->main().post([onError] { onError(platform::makeError("The connection was interrupted.")); });
            return;
        }
        // Counted after the closed-link checks, so calls on a dead link do not use up the
        // requested failures.
        if (core->failNext > 0) {
            --core->failNext;
            core->main().post([onError] { onError(platform::makeError("helper error frame")); });
            return;
        }
        // Recorded before the answering check, so that a call left unanswered can still be failed
        // later by setRunning(false) or by closing its link.
        std::uint64_t id = core->nextCall++;
        core->pending[id] = {m_link, onError};
        if (!core->answering) return;
        std::weak_ptr<FakeHelper::Core> weak = core;
        core->main().postAfter(core->replyDelay, [weak, id, serve] {
            auto c = weak.lock();
            if (!c) return;
            // With a 2 s delay and a helper killed after 1 s, the error has already taken the
            // entry, so the late reply finds nothing and is dropped. The service state changes
            // here, at reply time, not when the call was made.
            auto it = c->pending.find(id);
            if (it == c->pending.end()) return;
            c->pending.erase(it);
            serve(*c->service);
        });
    }

    std::shared_ptr<FakeLinkState> m_link;
    HelperLink::ErrorHandler m_onError;
};

class FakeLink final : public HelperLink {
public:
    explicit FakeLink(std::shared_ptr<FakeLinkState> state) : m_state(std::move(state)) {}
    ~FakeLink() override { m_state->invalidate("The connection was invalidated."); }

    void setInterruptionHandler(std::function<void()> handler) override {
        m_state->onInterruption = std::move(handler);
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        m_state->onInvalidation = std::move(handler);
    }
    void resume() override {
        m_state->resumed = true;
        auto core = m_state->core.lock();
        // Nobody listens at the socket: the connection cannot be made.
        if (!core || !core->running) return m_state->invalidate("Couldn't communicate with a helper application.");
        if (core->closeNext > 0) {
            --core->closeNext;
            // The flag is not reset, so calls on this link keep failing as interrupted, while a
            // new link can work.
            m_state->closedByHelper = true;
            if (m_state->onInterruption) core->main().post(m_state->onInterruption);
        }
    }
    void invalidate() override { m_state->invalidate("The connection was invalidated."); }
    std::shared_ptr<helper::HelperProtocol> remoteObjectProxy(ErrorHandler errorHandler) override {
        return std::make_shared<FakeProxy>(m_state, std::move(errorHandler));
    }

private:
    std::shared_ptr<FakeLinkState> m_state;
};

}  // namespace

FakeHelper::FakeHelper(platform::VirtualRuntime& runtime) : m_core(std::make_shared<Core>()) {
    m_core->runtime = &runtime;
}

FakeHelper::~FakeHelper() = default;

void FakeHelper::setRunning(bool running) {
    bool wasRunning = m_core->running;
    m_core->running = running;
    if (!wasRunning || running) return;
    m_core->failPending(nullptr, "The connection was interrupted.");
    for (auto& weak : m_core->links) {
        auto link = weak.lock();
        if (link && link->resumed && !link->invalid && link->onInterruption) m_core->main().post(link->onInterruption);
    }
}

void FakeHelper::failNextCalls(int count) {
    m_core->failNext = count;
}
void FakeHelper::closeNextLinks(int count) {
    m_core->closeNext = count;
}
FakeHelperService& FakeHelper::service() {
    return *m_core->service;
}
void FakeHelper::setAnswering(bool answering) {
    m_core->answering = answering;
}
void FakeHelper::setReplyDelay(platform::Duration delay) {
    m_core->replyDelay = delay;
}
int FakeHelper::linksOpened() const {
    return static_cast<int>(m_core->openTimes.size());
}
std::size_t FakeHelper::pendingCalls() const {
    return m_core->pending.size();
}

std::shared_ptr<HelperLink> FakeHelper::open(const std::string&) {
    auto state = std::make_shared<FakeLinkState>();
    state->core = m_core;
    m_core->links.push_back(state);
    // Recorded even while the helper is down, so linksOpened counts attempts, not working
    // connections.
    m_core->openTimes.push_back(m_core->runtime->now());
    return std::make_shared<FakeLink>(state);
}

XPCClient::Environment fakeEnvironment(platform::VirtualRuntime& runtime, FakeHelper& helper,
                                       std::shared_ptr<FakeDaemonService> daemon, int osMajor) {
    XPCClient::Environment env;
    env.runtime = &runtime;
    env.defaults = &platform::UserDefaults::standard();
    // Captures the helper by reference, so it must outlive the clients made from this environment.
    env.openLink = [&helper](const std::string& name) { return helper.open(name); };
    env.daemonService = std::move(daemon);
    env.systemVersion = [osMajor] {
        platform::OperatingSystemVersion v;
        v.major = osMajor;
        return v;
    };
    env.openURL = [](const std::string&) { return true; };
    return env;
}

}  // namespace voltaro::testing
