#pragma once
// Runtime: the clock, the main queue and the named serial queues of one process.
//
// Services take a Runtime& and never touch threads or clocks directly. Serial queues carry the
// system's documented labels (see QueueLabel) and are created on first use; each is a worker
// thread in the programs and a virtual queue on the main loop in tests, so a test drives the
// whole process deterministically. Runtime::current() is the process's runtime, the one global
// this layer keeps (as a platform keeps its main queue); the newest runtime made is current.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/executor.h"
#include "platform/manual_loop.h"

namespace platform {

namespace QueueLabel {
inline constexpr const char* Battery = "com.voltaro.battery";
inline constexpr const char* InstantRead = "com.voltaro.instant-read";
inline constexpr const char* EnergyUsage = "com.voltaro.energyusage";
inline constexpr const char* AppLog = "com.voltaro.applog";
inline constexpr const char* IOReportEnergy = "com.voltaro.ioreport-energy";
inline constexpr const char* NativeCharge = "com.voltaro.native-charge";
inline constexpr const char* SmcQueue = "com.voltaro.smc.queue";
inline constexpr const char* SleepAssertion = "com.voltaro.helper.sleep-assertion";
}  // namespace QueueLabel

enum class QoS { Utility, Default, UserInitiated };

// A serial queue: work runs in posting order, one task at a time.
class DispatchQueue : public Executor {
public:
    explicit DispatchQueue(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const { return m_label; }
    // Runs the task on the queue and waits for it; runs inline when already on the queue.
    virtual void sync(Task task) = 0;

    template <class F>
    auto syncResult(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

private:
    std::string m_label;
};

class Runtime {
public:
    Runtime();
    virtual ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static Runtime& current();
    static bool hasCurrent();

    virtual Executor& main() = 0;
    const Clock& clock() { return main().clock(); }
    MonoTime now() { return clock().now(); }
    Date wallNow() { return clock().wallNow(); }

    // The serial queue with this label, created on first use; lives as long as the runtime.
    DispatchQueue& queue(std::string_view label);
    // A concurrent global queue of the given priority.
    Executor& global(QoS qos);

    // Stops and joins every queue thread; pending work is dropped.
    void shutdownQueues();

    // Blocks the calling queue for d, as a slow system call does: a real sleep on threads, cut
    // short once the queues shut down, so a wait does not hold up the end of the process; on
    // virtual time the clock jumps ahead by d and nothing else runs meanwhile.
    virtual void blockFor(Duration d);

protected:
    virtual std::unique_ptr<DispatchQueue> makeSerialQueue(const std::string& label) = 0;
    virtual std::unique_ptr<Executor> makeGlobalQueue(QoS qos) = 0;
    void makeCurrent();

private:
    std::mutex m_mutex;
    std::condition_variable m_shutdown;
    bool m_shuttingDown = false;
    std::map<std::string, std::unique_ptr<DispatchQueue>, std::less<>> m_queues;
    std::map<QoS, std::unique_ptr<Executor>> m_globals;
    Runtime* m_previous = nullptr;
};

// Virtual time: the main queue is a ManualLoop; every queue runs its work on that loop, in
// order, so nothing is concurrent and every interleaving is repeatable.
class VirtualRuntime final : public Runtime {
public:
    VirtualRuntime();
    ~VirtualRuntime() override;

    Executor& main() override { return m_loop; }
    ManualLoop& loop() { return m_loop; }
    VirtualClock& virtualClock() { return m_loop.virtualClock(); }
    void advance(Duration d) { m_loop.advance(d); }
    std::size_t runUntilIdle() { return m_loop.runUntilIdle(); }
    bool runUntil(const std::function<bool()>& predicate, Duration limit) { return m_loop.runUntil(predicate, limit); }
    void blockFor(Duration d) override { m_loop.virtualClock().advance(d); }

protected:
    std::unique_ptr<DispatchQueue> makeSerialQueue(const std::string& label) override;
    std::unique_ptr<Executor> makeGlobalQueue(QoS qos) override;

private:
    ManualLoop m_loop;
};

// Real threads: the main queue is the given loop (PollLoop or the Qt loop), each serial queue a
// worker thread, each global queue a small pool.
class ThreadedRuntime final : public Runtime {
public:
    explicit ThreadedRuntime(Executor& mainLoop);
    ~ThreadedRuntime() override;
    Executor& main() override { return m_main; }

protected:
    std::unique_ptr<DispatchQueue> makeSerialQueue(const std::string& label) override;
    std::unique_ptr<Executor> makeGlobalQueue(QoS qos) override;

private:
    Executor& m_main;
};

}  // namespace platform
