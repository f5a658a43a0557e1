/*
 * Keeps one process's work queues and hands them out by label or priority, in two forms: on
 * virtual time, where all queues feed one ManualLoop, or on real threads, where a serial queue
 * owns a PollLoop thread and a global queue a small pool. Runtime makes a queue on first request
 * through the factory methods its subclasses override, and one mutex guards both maps. The
 * subclass destructors call shutdownQueues(), so the queues go while the subclass is still whole;
 * then ~Runtime puts the previous runtime back as current.
 */
#include "platform/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/poll_loop.h"

namespace platform {

namespace {

// The queue's own part of its label ("battery" of "com.voltaro.battery"), so a look at the
// process's threads (top -H, /proc/<pid>/task) tells which one wakes.
void nameThisThread(std::string_view label) {
    // Linux allows 15 bytes for a thread name and pthread_setname_np rejects a longer one, hence
    // the cut. "com.voltaro.helper.sleep-assertion" gives "sleep-assertion", exactly 15; a label
    // without a dot is used from its start.
    const auto dot = label.rfind('.');
    std::string name(dot == std::string_view::npos ? label : label.substr(dot + 1));
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
}

std::atomic<Runtime*> g_current{nullptr};

// A serial queue on virtual time: work goes onto the main loop in order; while it runs, the
// queue is "current" for isCurrent() and sync() checks.
class VirtualQueue final : public DispatchQueue {
public:
    VirtualQueue(std::string label, ManualLoop& loop) : DispatchQueue(std::move(label)), m_loop(loop) {}

    void post(Task task) override {
        m_loop.post([this, task = std::move(task)] { runMarked(task); });
    }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        m_loop.postAt(deadline, std::move(item), [this, task = std::move(task)] { runMarked(task); });
    }
    const Clock& clock() const override { return m_loop.clock(); }
    bool isCurrent() const override { return m_depth > 0; }
    // Inline on the caller: with everything on one loop, waiting for a posted task would never
    // end. It therefore runs ahead of work already posted.
    void sync(Task task) override { runMarked(task); }

private:
    void runMarked(const Task& task) {
        // A count, not a flag: a task that calls sync() on its own queue goes from 1 to 2 and back
        // to 1, so the queue is still current for the rest of the outer task.
        ++m_depth;
        task();
        --m_depth;
    }
    ManualLoop& m_loop;
    int m_depth = 0;
};

class VirtualGlobal final : public Executor {
public:
    explicit VirtualGlobal(ManualLoop& loop) : m_loop(loop) {}
    void post(Task task) override { m_loop.post(std::move(task)); }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        m_loop.postAt(deadline, std::move(item), std::move(task));
    }
    const Clock& clock() const override { return m_loop.clock(); }
    bool isCurrent() const override { return false; }

private:
    ManualLoop& m_loop;
};

// A serial queue on its own thread, driven by a PollLoop.
class ThreadQueue final : public DispatchQueue {
public:
    explicit ThreadQueue(std::string label) : DispatchQueue(std::move(label)) {
        std::promise<void> started;
        auto ready = started.get_future();
        m_thread = std::thread([this, &started] {
            nameThisThread(this->label());
            // The first task signals from inside the running loop, so the constructor returns only
            // once the queue is being served. The promise is a local captured by reference, so the
            // wait must stay.
            m_loop.post([&started] { started.set_value(); });
            m_loop.run();
        });
        ready.wait();
    }
    ~ThreadQueue() override {
        m_loop.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    void post(Task task) override { m_loop.post(std::move(task)); }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        m_loop.postAt(deadline, std::move(item), std::move(task));
    }
    const Clock& clock() const override { return m_loop.clock(); }
    bool isCurrent() const override { return m_loop.isCurrent(); }
    void sync(Task task) override {
        // Posting from the queue's own thread and waiting would deadlock, since that thread is the
        // one that would run the task.
        if (isCurrent()) return task();
        std::promise<void> done;
        auto finished = done.get_future();
        m_loop.post([&] {
            task();
            done.set_value();
        });
        finished.wait();
    }

private:
    PollLoop m_loop;
    std::thread m_thread;
};

// A concurrent queue: a few worker threads take posted work; delayed work waits on a timer
// thread and is then handed to the workers.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i)
            m_workers.emplace_back([this] {
                nameThisThread("global");
                work();
            });
        m_timerThread = std::thread([this] {
            nameThisThread("global-timers");
            m_timers.run();
        });
    }
    ~ThreadPool() override {
        // The timer thread goes first: its expired items call post(), and after the join none can
        // reach the pool while the workers end.
        m_timers.stop();
        if (m_timerThread.joinable()) m_timerThread.join();
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex, or a worker between testing the condition and going to sleep
            // could miss the notification and the join would hang.
            m_stopping = true;
        }
        m_ready.notify_all();
        for (auto& t : m_workers) t.join();
    }
    void post(Task task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        m_timers.postAt(deadline, item, [this, task = std::move(task)]() mutable { post(std::move(task)); });
    }
    const Clock& clock() const override { return SystemClock::instance(); }
    bool isCurrent() const override { return false; }

private:
    void work() {
        while (true) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                // Tested before a task is taken, so tasks still waiting at shutdown are dropped;
                // one already running is finished.
                if (m_stopping) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    PollLoop m_timers;
    std::thread m_timerThread;
};

}  // namespace

Runtime::Runtime() = default;

Runtime::~Runtime() {
    Runtime* self = this;
    // Steps back only if this runtime is still the current one; when a newer one has taken over,
    // that one stays.
    g_current.compare_exchange_strong(self, m_previous);
}

void Runtime::makeCurrent() {
    m_previous = g_current.exchange(this);
}

Runtime& Runtime::current() {
    Runtime* r = g_current.load();
    if (!r) {
        std::fprintf(stderr, "platform::Runtime::current() used before a runtime was made\n");
        std::abort();
    }
    return *r;
}

bool Runtime::hasCurrent() {
    return g_current.load() != nullptr;
}

DispatchQueue& Runtime::queue(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(label);
    if (it != m_queues.end()) return *it->second;
    std::string name(label);
    auto& slot = m_queues[name];
    slot = makeSerialQueue(name);
    return *slot;
}

Executor& Runtime::global(QoS qos) {
    std::lock_guard lock(m_mutex);
    auto& slot = m_globals[qos];
    if (!slot) slot = makeGlobalQueue(qos);
    return *slot;
}

void Runtime::shutdownQueues() {
    std::map<std::string, std::unique_ptr<DispatchQueue>, std::less<>> queues;
    std::map<QoS, std::unique_ptr<Executor>> globals;
    {
        // The maps are emptied under the lock, but the queues are destroyed after it is released,
        // when the two locals go out of scope. Their destructors join threads whose tasks may be
        // calling queue(), global() or blockFor(), which need this mutex.
        std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        queues.swap(m_queues);
        globals.swap(m_globals);
    }
    m_shutdown.notify_all();
}

void Runtime::blockFor(Duration d) {
    std::unique_lock lock(m_mutex);
    // The mutex is given up during the wait, so others can still ask for queues. The flag is never
    // reset, so a call after shutdown returns at once.
    m_shutdown.wait_for(lock, d, [this] { return m_shuttingDown; });
}

VirtualRuntime::VirtualRuntime() {
    makeCurrent();
}

VirtualRuntime::~VirtualRuntime() {
    // Pending tasks hold a raw pointer to their VirtualQueue, so they are dropped before the
    // queues are destroyed.
    m_loop.clear();
    shutdownQueues();
}

std::unique_ptr<DispatchQueue> VirtualRuntime::makeSerialQueue(const std::string& label) {
    return std::make_unique<VirtualQueue>(label, m_loop);
}

std::unique_ptr<Executor> VirtualRuntime::makeGlobalQueue(QoS) {
    return std::make_unique<VirtualGlobal>(m_loop);
}

ThreadedRuntime::ThreadedRuntime(Executor& mainLoop) : m_main(mainLoop) {
    makeCurrent();
}

ThreadedRuntime::~ThreadedRuntime() {
    shutdownQueues();
}

std::unique_ptr<DispatchQueue> ThreadedRuntime::makeSerialQueue(const std::string& label) {
    return std::make_unique<ThreadQueue>(label);
}

std::unique_ptr<Executor> ThreadedRuntime::makeGlobalQueue(QoS) {
    // The priority changes nothing inside the pool: each QoS asked for gets its own three workers
    // and a timer thread.
    return std::make_unique<ThreadPool>(3);
}

}  // namespace platform
