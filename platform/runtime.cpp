#include "platform/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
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

// Runs `loop` on a new thread named `name`, returning once it runs, so that a stop() from
// then on cannot be lost to the loop's start.
std::thread startLoopThread(PollLoop& loop, std::string_view name) {
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread thread([&loop, &started, name] {
        nameThisThread(name);
        loop.post([&started] { started.set_value(); });
        loop.run();
    });
    ready.wait();
    return thread;
}

// A serial queue on its own thread, driven by a PollLoop. The thread starts with the first
// work given to the queue: a service made at launch that only works once a view opens costs
// no thread (its stack and heap arena) until then.
class ThreadQueue final : public DispatchQueue {
public:
    explicit ThreadQueue(std::string label) : DispatchQueue(std::move(label)) {}
    ~ThreadQueue() override {
        if (!m_thread.joinable()) return;
        m_loop.stop();
        m_thread.join();
    }
    void post(Task task) override {
        start();
        m_loop.post(std::move(task));
    }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        start();
        m_loop.postAt(deadline, std::move(item), std::move(task));
    }
    const Clock& clock() const override { return m_loop.clock(); }
    bool isCurrent() const override { return m_loop.isCurrent(); }
    void sync(Task task) override {
        if (isCurrent()) return task();
        std::promise<void> done;
        auto finished = done.get_future();
        post([&] {
            task();
            done.set_value();
        });
        finished.wait();
    }

private:
    void start() {
        std::call_once(m_started, [this] { m_thread = startLoopThread(m_loop, label()); });
    }
    PollLoop m_loop;
    std::once_flag m_started;
    std::thread m_thread;
};

// A concurrent queue: up to `maxWorkers` threads take posted work, each started when work
// waits and no started worker is free; delayed work waits on a timer thread, started with the
// first delayed work, and is then handed to the workers.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(std::size_t maxWorkers) : m_maxWorkers(maxWorkers) {}
    ~ThreadPool() override {
        if (m_timerThread.joinable()) {
            m_timers.stop();
            m_timerThread.join();
        }
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (auto& t : m_workers) t.join();
    }
    void post(Task task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            if (m_tasks.size() > m_idle && m_workers.size() < m_maxWorkers)
                m_workers.emplace_back([this] {
                    nameThisThread("global");
                    work();
                });
        }
        m_ready.notify_one();
    }
    void postAt(MonoTime deadline, WorkItem item, Task task) override {
        std::call_once(m_timersStarted, [this] { m_timerThread = startLoopThread(m_timers, "global-timers"); });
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
                ++m_idle;
                m_ready.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                --m_idle;
                if (m_stopping) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }
    const std::size_t m_maxWorkers;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    PollLoop m_timers;
    std::once_flag m_timersStarted;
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
