/*
 * Ties a cleanup callback to the lifetime of a move-only token, so that it runs at most once: on
 * an explicit cancel, on destruction, or when another token is assigned over it. A set collects
 * tokens and cancels them together when it is destroyed. Neither type locks, so sharing one
 * between threads needs outside synchronisation.
 */
#pragma once
// Cancellable: the token of a subscription or an observer. Destroying it cancels; keep tokens
// in a CancellableSet owned by the subscriber so they die with it.
#include <functional>
#include <vector>

namespace platform {

class CancellableSet;

class [[nodiscard]] Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> onCancel) : m_onCancel(std::move(onCancel)) {}
    // A moved-from std::function may still hold its target, so it is emptied explicitly; otherwise
    // both tokens could fire.
    Cancellable(Cancellable&& other) noexcept : m_onCancel(std::move(other.m_onCancel)) { other.m_onCancel = nullptr; }
    Cancellable& operator=(Cancellable&& other) noexcept {
        if (this != &other) {
            // The subscription held so far ends before the new one is taken over. The callback
            // must not throw here or in the destructor, as both are noexcept.
            cancel();
            m_onCancel = std::move(other.m_onCancel);
            other.m_onCancel = nullptr;
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { cancel(); }

    void cancel() {
        // The callback is moved to a local and the member emptied before the call, so it may
        // cancel or even destroy this token without running twice.
        if (auto f = std::move(m_onCancel)) {
            m_onCancel = nullptr;
            f();
        }
    }
    bool isActive() const { return static_cast<bool>(m_onCancel); }
    void store(CancellableSet& set) &&;

private:
    std::function<void()> m_onCancel;
};

class CancellableSet {
public:
    CancellableSet() = default;
    CancellableSet(const CancellableSet&) = delete;
    CancellableSet& operator=(const CancellableSet&) = delete;
    ~CancellableSet() { cancelAll(); }

    void insert(Cancellable c) { m_items.push_back(std::move(c)); }
    CancellableSet& operator+=(Cancellable c) {
        insert(std::move(c));
        return *this;
    }
    void cancelAll() {
        // Works on a detached list, so a callback that inserts into the set cannot disturb the
        // loop; a token added that way stays in the set.
        auto items = std::move(m_items);
        m_items.clear();
        for (auto& c : items) c.cancel();
    }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

private:
    std::vector<Cancellable> m_items;
};

inline void Cancellable::store(CancellableSet& set) && { set.insert(std::move(*this)); }

}  // namespace platform
