#pragma once
// Published<T>: an observable property of a service, changed and read on the main queue.
//
// sink() delivers the current value once on the next turn of the main queue, then every
// change, each on the main queue in the order of the changes, carrying the value that was set.
// Cancelling the token (or destroying it) stops delivery at once, also for deliveries already
// queued. Options: dropFirst skips the initial value, removeDuplicates skips a value equal to
// the last one delivered.
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cancellable.h"
#include "platform/runtime.h"

namespace platform {

struct SinkOptions {
    bool dropFirst = false;
    bool removeDuplicates = false;
};

template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    Published() : m_core(std::make_shared<Core>()) {}
    explicit Published(T initial) : m_core(std::make_shared<Core>()) { m_core->value = std::move(initial); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_core->value; }
    const T& operator()() const { return m_core->value; }
    operator const T&() const { return m_core->value; }

    void set(T value) {
        m_core->value = std::move(value);
        if (m_core->subscribers.empty()) return;
        auto snapshot = std::make_shared<const T>(m_core->value);
        Executor& main = Runtime::current().main();
        for (const auto& sub : m_core->subscribers) deliverLater(main, sub, snapshot);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Changes the value in place and publishes the result.
    template <class F>
    void modify(F&& f) {
        T copy = m_core->value;
        f(copy);
        set(std::move(copy));
    }

    Cancellable sink(Handler handler, SinkOptions options = {}) {
        auto sub = std::make_shared<Subscriber>();
        sub->handler = std::move(handler);
        sub->removeDuplicates = options.removeDuplicates;
        m_core->subscribers.push_back(sub);
        if (!options.dropFirst) {
            deliverLater(Runtime::current().main(), sub, std::make_shared<const T>(m_core->value));
        }
        std::weak_ptr<Core> weakCore = m_core;
        std::weak_ptr<Subscriber> weakSub = sub;
        return Cancellable([weakCore, weakSub] {
            auto s = weakSub.lock();
            if (s) s->active = false;
            if (auto core = weakCore.lock()) {
                auto& list = core->subscribers;
                std::erase_if(list, [&](const auto& p) { return p == s; });
            }
        });
    }

    std::size_t subscriberCount() const { return m_core->subscribers.size(); }

private:
    struct Subscriber {
        Handler handler;
        bool active = true;
        bool removeDuplicates = false;
        std::optional<T> last;
    };
    struct Core {
        T value{};
        std::vector<std::shared_ptr<Subscriber>> subscribers;
    };

    static void deliverLater(Executor& main, const std::shared_ptr<Subscriber>& sub,
                             std::shared_ptr<const T> snapshot) {
        std::weak_ptr<Subscriber> weak = sub;
        main.post([weak, snapshot = std::move(snapshot)] {
            auto s = weak.lock();
            if (!s || !s->active) return;
            if constexpr (std::equality_comparable<T>) {
                if (s->removeDuplicates) {
                    if (s->last && *s->last == *snapshot) return;
                    s->last = *snapshot;
                }
            }
            auto handler = s->handler;  // the handler may cancel its own subscription
            handler(*snapshot);
        });
    }

    std::shared_ptr<Core> m_core;
};

// A callback that holds its owner weakly: once the owner is gone it does nothing, and a
// provider returns its neutral answer.
template <class Owner, class F>
auto weakCallback(const std::shared_ptr<Owner>& owner, F f) {
    return [weak = std::weak_ptr<Owner>(owner), f = std::move(f)](auto&&... args) {
        if (auto strong = weak.lock()) f(*strong, std::forward<decltype(args)>(args)...);
    };
}

template <class R, class Owner, class F>
std::function<R()> weakProvider(const std::shared_ptr<Owner>& owner, F f, R neutral = R{}) {
    return [weak = std::weak_ptr<Owner>(owner), f = std::move(f), neutral]() -> R {
        if (auto strong = weak.lock()) return f(*strong);
        return neutral;
    };
}

}  // namespace platform
