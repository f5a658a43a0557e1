#pragma once
// Test support for the helper link: a HelperProtocol that records every call and answers with
// values made from the method's reply types (or holds or drops the reply block on request), the
// sample values of each wire type, and a waiter with a deadline for replies that arrive on the
// connection's queue.
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "helper/helper_protocol.h"

namespace voltaro::testing {

using helper::Data;
using platform::ipc::Json;

// Wire values that stress each type. Strings of variant 0 carry the index, so replies of held
// calls can be told apart.
struct Samples {
    static constexpr int kVariants = 3;
    static bool make(std::type_identity<bool>, int variant, int index) { return (variant + index) % 2 == 0; }
    static std::int64_t make(std::type_identity<std::int64_t>, int variant, int) {
        switch (variant) {
            case 0:
                return std::numeric_limits<std::int64_t>::min();
            case 1:
                return std::numeric_limits<std::int64_t>::max();
            default:
                return -1;
        }
    }
    static double make(std::type_identity<double>, int variant, int) {
        switch (variant) {
            case 0:
                return -0.0;
            case 1:
                return std::numeric_limits<double>::max();
            default:
                return -std::numeric_limits<double>::denorm_min();
        }
    }
    static std::string make(std::type_identity<std::string>, int variant, int index) {
        switch (variant) {
            case 0:
                return "充电已启用 #" + std::to_string(index) + " ✓";
            case 1:
                return "";
            default:
                return "系统已确认充电上限（80%，由系统固件执行）\n\t\"quoted\"";
        }
    }
    static Data make(std::type_identity<Data>, int variant, int) {
        switch (variant) {
            case 0:
                return Data{0x00, 0x01, 0x7f, 0x80, 0xff};
            case 1:
                return Data{};
            default: {
                Data big(platform::ipc::kMaxDataBytes);
                for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + 7);
                return big;
            }
        }
    }
    // An argument that may be left out: absent in variant 1, else the value's sample.
    template <class T>
    static std::optional<T> make(std::type_identity<std::optional<T>>, int variant, int index) {
        if (variant == 1) return std::nullopt;
        return make(std::type_identity<T>{}, variant, index);
    }
    template <class Signature>
    struct Of;
    template <class... T>
    struct Of<void(T...)> {
        static std::tuple<T...> make([[maybe_unused]] int variant, [[maybe_unused]] int index) {
            return std::tuple<T...>{Samples::make(std::type_identity<T>{}, variant, index)...};
        }
    };
};

// Equality that tells -0.0 from 0.0.
inline bool sameValue(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
template <class T>
bool sameValue(const T& a, const T& b) {
    return a == b;
}
template <class... T, std::size_t... I>
bool sameTupleImpl(const std::tuple<T...>& a, const std::tuple<T...>& b, std::index_sequence<I...>) {
    return (sameValue(std::get<I>(a), std::get<I>(b)) && ...);
}
template <class... T>
bool sameTuple(const std::tuple<T...>& a, const std::tuple<T...>& b) {
    return sameTupleImpl(a, b, std::index_sequence_for<T...>{});
}

class RecordingHelperService final : public helper::HelperProtocol {
public:
    // Hold keeps every reply block except ping's until released; Drop lets them go unanswered.
    enum class Mode { Reply, Hold, Drop };
    struct Call {
        std::string selector;
        Json args;
        int index;
    };

    void setMode(Mode mode) {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
    }
    void setVariant(int variant) {
        std::lock_guard lock(m_mutex);
        m_variant = variant;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t heldCount() const {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    // Sends the held replies, last held first.
    void releaseHeldInReverse() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)();
    }
    void dropHeld() {
        std::lock_guard lock(m_mutex);
        m_held.clear();
    }

#define VOLTARO_RECORDING_OVERRIDE(number, name, sel, args, names, reply_)                               \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                                               \
        answer<helper::helper_method::name>(helper::detail::encodeValues(VOLTARO_RECORDING_NAMES names), \
                                            std::move(reply));                                           \
    }
#define VOLTARO_RECORDING_NAMES(...) __VA_ARGS__
    VOLTARO_HELPER_PROTOCOL(VOLTARO_RECORDING_OVERRIDE)
#undef VOLTARO_RECORDING_OVERRIDE
#undef VOLTARO_RECORDING_NAMES

private:
    template <class Tag>
    void answer(Json args, typename Tag::Reply reply) {
        std::unique_lock lock(m_mutex);
        int index = static_cast<int>(m_calls.size());
        m_calls.push_back({std::string(Tag::selector), std::move(args), index});
        auto values = Samples::Of<typename Tag::ReplyParameters>::make(m_variant, index);
        auto send = [reply = std::move(reply), values = std::move(values)] { std::apply(reply, values); };
        switch (m_mode) {
            case Mode::Reply:
                lock.unlock();
                send();
                break;
            case Mode::Hold:
                // Ping still answers, so a client can tell that everything sent before it arrived.
                if (Tag::number == helper::helper_method::ping::number) {
                    lock.unlock();
                    send();
                } else {
                    m_held.push_back(std::move(send));
                }
                break;
            case Mode::Drop:
                break;
        }
    }

    mutable std::mutex m_mutex;
    Mode m_mode = Mode::Reply;
    int m_variant = 0;
    std::vector<Call> m_calls;
    std::vector<std::function<void()>> m_held;
};

// Waits on the test thread for events delivered on another thread.
class Waiter {
public:
    void notify() {
        // Notified under the lock: a waiter that wakes may destroy the Waiter at once.
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // True when `count` events arrived before the deadline.
    bool waitFor(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_count >= count; });
    }
    int count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

}  // namespace voltaro::testing
