#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "platform/poll_loop.h"
#include "platform/published.h"
#include "platform/runtime.h"

using namespace platform;
using namespace std::chrono_literals;

class VirtualRuntimeTest : public ::testing::Test {
protected:
    VirtualRuntime runtime;
    std::vector<std::string> order;
};

TEST_F(VirtualRuntimeTest, MainQueueRunsInPostingOrderOnlyWhenTurned) {
    runtime.main().post([&] { order.push_back("a"); });
    runtime.main().post([&] {
        order.push_back("b");
        // Posted while b runs, so it joins the queue behind c.
        runtime.main().post([&] { order.push_back("d"); });
    });
    runtime.main().post([&] { order.push_back("c"); });
    EXPECT_TRUE(order.empty());
    runtime.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(VirtualRuntimeTest, DelayedWorkRunsAtItsDeadlineInDeadlineOrder) {
    runtime.main().postAfter(300ms, [&] { order.push_back("300"); });
    runtime.main().postAfter(100ms, [&] { order.push_back("100a"); });
    // Equal deadlines keep the order of posting. One millisecond short of the deadline nothing
    // runs; at exactly 100 ms both do.
    runtime.main().postAfter(100ms, [&] { order.push_back("100b"); });
    runtime.advance(99ms);
    EXPECT_TRUE(order.empty());
    runtime.advance(1ms);
    EXPECT_EQ(order, (std::vector<std::string>{"100a", "100b"}));
    runtime.advance(200ms);
    EXPECT_EQ(order.back(), "300");
}

TEST_F(VirtualRuntimeTest, WorkScheduledDuringAdvanceRunsWhenDueWithinTheSameAdvance) {
    MonoTime firedAt{};
    // While a task runs, now() is that task's deadline and not the end of the advance. The outer
    // task runs at 1 s, so the inner one is due at 2 s; from a clock already at 5 s it would be
    // due at 6 s and stay out of this advance.
    runtime.main().postAfter(1s, [&] { runtime.main().postAfter(1s, [&] { firedAt = runtime.now(); }); });
    MonoTime start = runtime.now();
    runtime.advance(5s);
    EXPECT_EQ(firedAt - start, 2s);
}

TEST_F(VirtualRuntimeTest, CancelledWorkItemNeverRunsAndLateCancelIsHarmless) {
    int ran = 0;
    WorkItem early = runtime.main().postAfter(500ms, [&] { ++ran; });
    WorkItem late = runtime.main().postAfter(500ms, [&] { ++ran; });
    runtime.advance(499ms);
    early.cancel();
    EXPECT_TRUE(early.isCancelled());
    runtime.advance(1ms);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(late.isPending());
    // Cancelling after the run changes nothing, and isCancelled() stays false, so it tells work
    // that was stopped from work that ran.
    late.cancel();
    EXPECT_FALSE(late.isCancelled());
    EXPECT_EQ(ran, 1);
}

TEST_F(VirtualRuntimeTest, RepeatingTimerFirstFiresOneIntervalAfterSchedulingAndStopsOnCancel) {
    std::vector<double> firings;
    MonoTime start = runtime.now();
    WorkItem timer = runtime.main().scheduleRepeating(5s, [&] { firings.push_back(toSeconds(runtime.now() - start)); });
    runtime.advance(4999ms);
    EXPECT_TRUE(firings.empty());
    runtime.advance(1ms);
    // 4999 ms and 1 ms make 5 s, and 10 s more reach 15 s, the third firing; one large step still
    // fires at each interval in between.
    runtime.advance(10s);
    EXPECT_EQ(firings, (std::vector<double>{5, 10, 15}));
    timer.cancel();
    runtime.advance(30s);
    EXPECT_EQ(firings.size(), 3u);
}

TEST_F(VirtualRuntimeTest, RepeatingTimerCancelledFromItsOwnTaskStops) {
    int count = 0;
    WorkItem timer;
    timer = runtime.main().scheduleRepeating(1s, [&] {
        if (++count == 2) timer.cancel();
    });
    runtime.advance(10s);
    EXPECT_EQ(count, 2);
}

TEST_F(VirtualRuntimeTest, SerialQueueKeepsOrderAndKnowsWhenItIsCurrent) {
    DispatchQueue& q = runtime.queue(QueueLabel::Battery);
    EXPECT_EQ(&q, &runtime.queue("com.voltaro.battery"));
    EXPECT_EQ(q.label(), "com.voltaro.battery");
    bool insideWasCurrent = false;
    for (int i = 0; i < 5; ++i) q.post([&, i] { order.push_back(std::to_string(i)); });
    q.post([&] { insideWasCurrent = q.isCurrent(); });
    EXPECT_FALSE(q.isCurrent());
    runtime.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_TRUE(insideWasCurrent);
    EXPECT_EQ(q.syncResult([] { return 42; }), 42);
}

TEST_F(VirtualRuntimeTest, RunUntilReportsAConditionThatNeverHolds) {
    bool flag = false;
    runtime.main().postAfter(2s, [&] { flag = true; });
    // Spends a full virtual second without the flag. The second call starts at 1 s and its limit
    // falls on 2 s, just when the task is due, so work due at the limit still counts.
    EXPECT_FALSE(runtime.runUntil([&] { return flag; }, 1s));
    EXPECT_TRUE(runtime.runUntil([&] { return flag; }, 1s));
}

TEST(ThreadedRuntimeTest, SerialQueueRunsOnItsOwnThreadInOrderAndHopsBackToMain) {
    PollLoop loop;
    ThreadedRuntime runtime(loop);
    DispatchQueue& q = runtime.queue(QueueLabel::SmcQueue);
    // No lock guards these two. The last task hands over to the main queue, and only after that
    // does run() return, so the reads below come after the writes.
    std::vector<int> seen;
    std::thread::id queueThread;
    for (int i = 0; i < 100; ++i) {
        q.post([&, i] {
            queueThread = std::this_thread::get_id();
            seen.push_back(i);
            if (i == 99) runtime.main().post([&] { loop.stop(); });
        });
    }
    loop.run();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_NE(queueThread, std::this_thread::get_id());
    EXPECT_EQ(q.syncResult([&] { return q.isCurrent(); }), true);
}

TEST(ThreadedRuntimeTest, GlobalQueueRunsDelayedWorkOffTheMainThread) {
    PollLoop loop;
    ThreadedRuntime runtime(loop);
    std::atomic<bool> ran{false};
    runtime.global(QoS::Utility).postAfter(20ms, [&] {
        ran = true;
        runtime.main().post([&] { loop.stop(); });
    });
    loop.run();
    EXPECT_TRUE(ran);
}

namespace {
std::ptrdiff_t threadsOfThisProcess() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}
}  // namespace

// A queue costs a thread (its stack and heap arena) only once it has work: a service that is
// made at launch but works only while a view is open starts none before.
TEST(ThreadedRuntimeTest, QueuesStartTheirThreadsWithTheirFirstWork) {
    PollLoop loop;
    ThreadedRuntime runtime(loop);
    const auto before = threadsOfThisProcess();
    DispatchQueue& serial = runtime.queue(QueueLabel::Battery);
    Executor& global = runtime.global(QoS::Utility);
    EXPECT_EQ(threadsOfThisProcess(), before);

    serial.sync([] {});
    EXPECT_EQ(threadsOfThisProcess(), before + 1);

    // Work that waits while every started worker is busy gets one more worker, up to three.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    for (int i = 0; i < 5; ++i)
        global.post([&running, released] {
            ++running;
            released.wait();
        });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (running.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(running.load(), 3) << "three workers never ran at once";
    EXPECT_EQ(threadsOfThisProcess(), before + 4);
    release.set_value();

    std::promise<void> fired;
    global.postAfter(1ms, [&fired] { fired.set_value(); });
    fired.get_future().wait();
    EXPECT_EQ(threadsOfThisProcess(), before + 5) << "the delayed work's timer thread";
}

// A queue that waits out a slow step (a probe's pause) does not hold up the process's end: the
// wait ends when the queues shut down.
TEST(ThreadedRuntimeTest, ShuttingDownEndsAQueuesBlockingWait) {
    PollLoop loop;
    std::atomic<bool> waiting{false};
    std::atomic<bool> resumed{false};
    auto runtime = std::make_unique<ThreadedRuntime>(loop);
    runtime->queue(QueueLabel::Battery).post([&] {
        waiting = true;
        // An hour is far beyond the 30 s bound, so the test passes only if destroying the runtime
        // wakes this wait.
        runtime->blockFor(std::chrono::hours(1));
        resumed = true;
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    // Destruction also waits for the running task to finish, which is why resumed can be checked
    // straight after.
    runtime.reset();
    EXPECT_TRUE(resumed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the shutdown waited out the queue's wait";
}

TEST(PollLoopTest, WatchReportsReadableDescriptor) {
    PollLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    int id = loop.watch(fds[0], PollLoop::Readable, [&](short) {
        char buffer[16];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        got.assign(buffer, static_cast<std::size_t>(n));
        loop.stop();
    });
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ping", 4), 4); });
    loop.run();
    writer.join();
    // Stop watching before closing, or the loop would hold a closed descriptor number that the
    // system may give out again.
    loop.unwatch(id);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(got, "ping");
}

class PublishedTest : public ::testing::Test {
protected:
    VirtualRuntime runtime;
    CancellableSet cancellables;
};

TEST_F(PublishedTest, SinkDeliversCurrentValueOnTheNextTurnThenEveryChange) {
    Published<int> level{50};
    std::vector<int> seen;
    level.sink([&](int v) { seen.push_back(v); }).store(cancellables);
    EXPECT_TRUE(seen.empty());
    runtime.runUntilIdle();
    EXPECT_EQ(seen, std::vector<int>{50});
    // By default each assignment queues a delivery with its own value, equal or not. get() shows
    // the new value at once, before the delivery.
    level = 60;
    level = 60;
    level = 70;
    EXPECT_EQ(level.get(), 70);
    runtime.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{50, 60, 60, 70}));
}

TEST_F(PublishedTest, OptionsDropTheFirstValueAndDuplicates) {
    Published<int> level{1};
    std::vector<int> seen;
    level.sink([&](int v) { seen.push_back(v); }, {.dropFirst = true, .removeDuplicates = true}).store(cancellables);
    // The 1 held at subscription is dropped and the second 2 equals the one before it, so 2 and 3
    // remain.
    level = 2;
    level = 2;
    level = 3;
    runtime.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST_F(PublishedTest, CancellingStopsQueuedDeliveriesToo) {
    Published<std::string> text{"a"};
    std::vector<std::string> seen;
    Cancellable token = text.sink([&](const std::string& v) { seen.push_back(v); });
    text = "b";
    // Both a and b are still queued here; cancelling has to stop deliveries already posted, not
    // just later ones.
    token.cancel();
    runtime.runUntilIdle();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(text.subscriberCount(), 0u);
}

TEST_F(PublishedTest, DestroyingTheSetCancelsEverySubscription) {
    Published<int> value{0};
    int calls = 0;
    {
        // The inner scope ends the set while the first deliveries are still queued, so neither
        // those nor the later change may reach the sinks.
        CancellableSet local;
        value.sink([&](int) { ++calls; }).store(local);
        value.sink([&](int) { ++calls; }).store(local);
    }
    value = 1;
    runtime.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST_F(PublishedTest, WeakProviderGivesNeutralAnswerOnceOwnerIsGone) {
    auto owner = std::make_shared<int>(7);
    auto provider = weakProvider<bool>(owner, [](int& v) { return v == 7; });
    EXPECT_TRUE(provider());
    // The provider holds no share of the owner, so this destroys the int. From then on the answer
    // is bool's default, false.
    owner.reset();
    EXPECT_FALSE(provider());
}
