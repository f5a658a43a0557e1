// The helper link end to end: calls, replies and errors through a real listener and client.
#include "tests/ipc/link_fixture.h"

namespace {

using namespace voltaro::testing::link;

// The primary template stays undefined, so only a signature of the form void(R...) compiles. The
// specialisation unpacks R from a method's ReplyParameters, which lets one generic test body build
// a reply handler for any method.
template <class Signature>
struct Capture;
template <class... R>
struct Capture<void(R...)> {
    template <class Reply>
    static Reply into(std::optional<std::tuple<R...>>& slot, Waiter& done, std::atomic<bool>& onQueue,
                      Executor& queue) {
        // The handler keeps references to the caller's locals, so the caller has to wait on done
        // before they go out of scope. It takes the values by value and moves them into the slot.
        return [&slot, &done, &onQueue, &queue](R... values) {
            onQueue = queue.isCurrent();
            slot.emplace(std::move(values)...);
            // Notifying comes last: the waiting thread reads slot and onQueue as soon as it wakes,
            // so both must be written by then.
            done.notify();
        };
    }
};

TEST_F(HelperLinkTest, EveryMethodRoundTripsEveryValueType) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    // Runs on across the variants and is not reset, because the service's record of calls also
    // keeps growing. The first call of variant 1 has index 29, and the record must then hold 30
    // calls.
    int callIndex = 0;
    for (int variant = 0; variant < Samples::kVariants; ++variant) {
        // The expected replies below are made from the same variant, so the service has to be
        // switched before the round's first call.
        service.setVariant(variant);
        forEachHelperMethod([&]<class Tag>() {
            SCOPED_TRACE(std::string(Tag::selector) + " variant " + std::to_string(variant));
            // Kept as a named tuple because it is used three times: passed to the call, used for
            // its types when decoding, and compared with what the helper saw.
            auto args = Samples::Of<typename Tag::Arguments>::make(variant, callIndex);
            std::optional<typename WireSignature<typename Tag::ReplyParameters>::Tuple> received;
            Waiter done;
            std::atomic<bool> onQueue{false};
            auto reply = Capture<typename Tag::ReplyParameters>::template into<typename Tag::Reply>(
                received, done, onQueue, client->queue());
            std::apply([&](auto&... a) { proxy->template call<Tag>(reply, a...); }, args);
            // A failed ASSERT here leaves just this lambda, before callIndex is incremented, so
            // the total checked after the loops comes out short as well.
            ASSERT_TRUE(done.waitFor(1)) << "reply of " << Tag::selector;
            EXPECT_TRUE(onQueue) << "the reply ran off the connection's queue";

            auto calls = service.calls();
            ASSERT_EQ(calls.size(), static_cast<std::size_t>(callIndex + 1));
            EXPECT_EQ(calls.back().selector, Tag::selector);
            // Applied to args for the element types alone: the values of a are not read. The
            // recorded JSON is decoded into those same types so that the two tuples can be
            // compared.
            auto seen = std::apply(
                [&](auto&... a) {
                    return detail::decodeValues<std::decay_t<decltype(a)>...>(calls.back().args, "seen");
                },
                args);
            ASSERT_TRUE(seen) << seen.errorMessage();
            EXPECT_TRUE(voltaro::testing::sameTuple(*seen, args)) << "the helper received other arguments";
            auto expected = Samples::Of<typename Tag::ReplyParameters>::make(variant, callIndex);
            EXPECT_TRUE(voltaro::testing::sameTuple(*received, expected)) << "the client received another reply";
            ++callIndex;
        });
    }
    // Three variants of 29 methods make 87 calls. The numbers are written out, so adding a method
    // or a variant means changing them here; a method dropped from the list is noticed too.
    EXPECT_EQ(callIndex, 3 * 29);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, OutOfOrderRepliesMatchTheirCalls) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::mutex mutex;
    std::vector<int> completionOrder;
    Waiter done;
    for (int i = 0; i < 5; ++i) {
        // The index is captured by value because the loop moves on before the reply comes, while
        // the mutex, the vector and the waiter are shared by reference.
        proxy->readSMCKey("KEY" + std::to_string(i), [&, i](bool, std::string message, Data) {
            {
                std::lock_guard lock(mutex);
                // The helper's message of its call number i carries "#i".
                EXPECT_NE(message.find("#" + std::to_string(i) + " "), std::string::npos) << message;
                completionOrder.push_back(i);
            }
            done.notify();
        });
    }
    // All five calls have to be held before the release. Releasing earlier would answer the ones
    // that had arrived and leave later ones waiting.
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 5; })) << "the helper received five calls";
    service.releaseHeldInReverse();
    ASSERT_TRUE(done.waitFor(5));
    // Calls 0 to 4 were held in that order, so the reverse release answers 4 first. Matching
    // replies to calls by arrival order would hand call 0 the text of call 4 and fail the message
    // check above.
    EXPECT_EQ(completionOrder, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, ParallelCallersOnParallelConnectionsGetEachReplyExactlyOnce) {
    startServer();
    constexpr int kConnections = 4, kThreadsPerConnection = 3, kCallsPerThread = 300;
    std::vector<std::unique_ptr<ipc::Connection>> connections;
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(std::make_unique<ipc::Connection>(kHelperMachServiceName));
        connections.back()->resume();
        proxies.push_back(proxyFor(*connections.back(), events));
    }
    // 4 connections of 3 threads with 300 calls each give 3600 calls.
    constexpr int kTotal = kConnections * kThreadsPerConnection * kCallsPerThread;
    // Sized once and not grown afterwards, since atomics can be neither copied nor moved. Every
    // counter starts at zero.
    std::vector<std::atomic<int>> answered(kTotal);
    Waiter all;
    std::vector<std::thread> callers;
    for (int c = 0; c < kConnections; ++c) {
        for (int t = 0; t < kThreadsPerConnection; ++t) {
            callers.emplace_back([&, c, t] {
                for (int i = 0; i < kCallsPerThread; ++i) {
                    // Gives every call its own number in 0 to 3599, used both as the argument sent
                    // and as the index of its counter. Connection 1, thread 2, call 5 becomes (1 *
                    // 3 + 2) * 300 + 5 = 1505.
                    int slot = (c * kThreadsPerConnection + t) * kCallsPerThread + i;
                    proxies[c]->setNativeChargeLimit(slot, [&, slot](bool, std::string) {
                        answered[slot].fetch_add(1);
                        all.notify();
                    });
                }
            });
        }
    }
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(all.waitFor(kTotal, std::chrono::seconds(30))) << all.count() << " of " << kTotal << " answered";
    // The wait above ends at the 3600th reply, when a duplicate could still be queued. A task
    // posted behind it on each connection's queue makes sure such a reply has been counted before
    // the counters are read.
    for (auto& connection : connections) {
        Waiter flushed;
        connection->queue().post([&] { flushed.notify(); });
        ASSERT_TRUE(flushed.waitFor(1));
    }
    // Counted apart because one lost and one duplicated reply would cancel out in a plain total.
    int lost = 0, duplicated = 0;
    for (auto& a : answered) {
        lost += a.load() == 0;
        duplicated += a.load() > 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(events.errors.count(), 0);
    // Every call reached the helper with its own argument.
    std::vector<int> seen(kTotal);
    // The argument is the slot number, so 3600 entries equal to 1 mean that no argument was lost,
    // repeated or swapped for another on the way.
    for (const auto& call : service.calls()) ++seen[call.args[0].get<int>()];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kTotal);
}

// One rejected call: what goes out on the wire, and a piece of the error text it must produce. The
// fragment is searched for, so it need not be the whole message.
struct BadCall {
    const char* name;
    const char* selector;
    Json args;
    const char* errorFragment;
};

TEST_F(HelperLinkTest, UnknownSelectorsAndWrongArgumentsReachTheErrorHandler) {
    startServer();
    client = connect(events);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The JSON string
    // can hold these bytes, so the check has to happen when the argument is decoded.
    Json invalidUtf8 = std::string("\xC3\x28", 2);
    // The messages count values from 1, so the bad second argument of writeSMCKey is "value 2".
    // The 64-bit case sends 2^63, one more than the largest signed 64-bit integer.
    const std::vector<BadCall> cases = {
        {"unknown selector", "eraseEverythingWithReply:", Json::array(), "unknown selector eraseEverythingWithReply:"},
        {"selector case differs", "PingWithReply:", Json::array(), "unknown selector"},
        {"missing argument", "setNativeChargeLimit:withReply:", Json::array(), "expected 1 values, got 0"},
        {"extra argument", "pingWithReply:", Json::array({1}), "expected 0 values, got 1"},
        {"text for Int", "setNativeChargeLimit:withReply:", Json::array({"80"}), "value 1 is not Int"},
        {"bool for Int", "setNativeChargeLimit:withReply:", Json::array({true}), "value 1 is not Int"},
        {"double for Int", "setNativeChargeLimit:withReply:", Json::array({80.5}), "value 1 is not Int"},
        {"Int beyond 64 bits", "setNativeChargeLimit:withReply:", Json::array({std::uint64_t{1} << 63}),
         "value 1 is not Int"},
        {"Int for BOOL", "setSystemSmartCharging:withReply:", Json::array({1}), "value 1 is not BOOL"},
        {"Data for String", "setMagSafeLEDMode:withReply:", Json::array({Json::binary({1, 2})}),
         "value 1 is not String"},
        {"invalid UTF-8", "postDarwinNotification:withReply:", Json::array({invalidUtf8}), "value 1 is not String"},
        {"String for Data", "writeSMCKey:data:withReply:", Json::array({"CH0B", "x"}), "value 2 is not Data"},
        {"second BOOL missing", "setLowPowerMode:onBattery:withReply:", Json::array({true}), "expected 2 values"},
        {"more than the optional floor", "enableDischargeWithReply:", Json::array({75, 1}),
         "expected 0 to 1 values, got 2"},
        {"text for the optional floor", "enableDischargeWithReply:", Json::array({"75"}), "value 1 is not Int"},
    };
    // The untyped proxy sends whatever selector and arguments it is given; the typed one could not
    // express these cases. The text is stored before the notification, so a woken waiter finds it.
    auto proxy = client->remoteObjectProxy([&](const Error& e) {
        std::lock_guard lock(events.mutex);
        events.errorTexts.push_back(e.message);
        events.errors.notify();
    });
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> replied{false};
        proxy->send(c.selector, c.args, [&](const Json&) {
            replied = true;
            return success();
        });
        // The error count is cumulative, so the third case waits for the third error. Sending one
        // call at a time makes the last stored text belong to the current case.
        ASSERT_TRUE(events.errors.waitFor(++expected));
        std::lock_guard lock(events.mutex);
        EXPECT_NE(events.errorTexts.back().find(c.errorFragment), std::string::npos) << events.errorTexts.back();
        EXPECT_FALSE(replied);
    }
    EXPECT_TRUE(service.calls().empty()) << "a rejected call reached the service";
    // The connection survives every rejected call.
    auto typed = proxyFor(*client, events);
    EXPECT_TRUE(pingsBack(*typed));
}

// The discharge's floor may be left out: an older client's call, without it, is served as before.
TEST_F(HelperLinkTest, AnOptionalArgumentMayBeLeftOffTheEnd) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    Waiter replies;
    proxy->enableDischarge(std::nullopt, [&](bool, std::string) { replies.notify(); });
    proxy->enableDischarge(std::int64_t{75}, [&](bool, std::string) { replies.notify(); });
    // This handler ignores errors, so a rejected raw call would show up as a missing third reply
    // in the wait below.
    auto raw = client->remoteObjectProxy([](const Error&) {});
    raw->send("enableDischargeWithReply:", Json::array(), [&](const Json&) {
        replies.notify();
        return success();
    });
    ASSERT_TRUE(replies.waitFor(3));
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The array is empty rather than holding a null, which makes the typed call without a floor
    // identical to the raw one sent third.
    EXPECT_EQ(calls[0].args, Json::array()) << "an absent floor is left off";
    EXPECT_EQ(calls[1].args, Json::array({75}));
    EXPECT_EQ(calls[2].args, Json::array());
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, DroppedReplyBlockBecomesAnError) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Drop);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->enableCharging([&](bool, std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(1));
    // Reading the text without the mutex relies on the wait above: the proxy's handler stores it
    // before notifying, and no other call is outstanding.
    EXPECT_NE(events.errorTexts[0].find("dropped the reply of enableChargingWithReply:"), std::string::npos);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(events.offQueue, 0);
}

// Answers every request with a reply of the wrong shape.
class WrongReplies final : public ipc::ExportedObject {
public:
    void handleRequest(const std::string&, const Json&, ipc::ReplyBlock reply) override {
        // ping's reply is a single string, so this one is wrong both in the number of values and
        // in the type of the first.
        reply(Json::array({42, "x"}));
    }
};

TEST_F(HelperLinkTest, AReplyOfTheWrongTypesGoesToTheErrorHandler) {
    // The object passed here takes the place of the fixture's dispatcher, so the recording service
    // gets no calls in this test.
    startServer(selfPolicy(), std::make_shared<WrongReplies>());
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->ping([&](std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("reply of pingWithReply:"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(replies, 0);
}

// Replies twice to every request.
class RepliesTwice final : public ipc::ExportedObject {
public:
    void handleRequest(const std::string&, const Json&, ipc::ReplyBlock reply) override {
        reply(Json::array({"first"}));
        reply(Json::array({"second"}));
    }
};

TEST_F(HelperLinkTest, ASecondReplyOfTheSameCallIsDropped) {
    startServer(selfPolicy(), std::make_shared<RepliesTwice>());
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::mutex mutex;
    std::vector<std::string> replies;
    Waiter done;
    // Two calls are needed to see a stray reply: if it were taken for the next answer, the second
    // call would receive "second" instead of "first".
    for (int i = 0; i < 2; ++i) {
        proxy->getHelperVersion([&](std::string version) {
            {
                std::lock_guard lock(mutex);
                replies.push_back(version);
            }
            done.notify();
        });
    }
    ASSERT_TRUE(done.waitFor(2));
    // Had a second reply gone out, the calls after it would be matched against it.
    Waiter flushed;
    // Shared with the callback, so the waiter outlives this scope if the wait fails and the reply
    // comes later.
    auto third = std::make_shared<Waiter>();
    proxy->getHelperVersion([third](std::string) { third->notify(); });
    ASSERT_TRUE(third->waitFor(1));
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    EXPECT_EQ(replies, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(done.count(), 2);
    EXPECT_TRUE(log.contains("sent more than once"));
}

TEST_F(HelperLinkTest, AFloodOfUnansweredCallsPausesReadingAndResumesAsRepliesGo) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    constexpr int kCalls = 600;
    std::atomic<int> replies{0};
    // Sent without waiting for answers, so the calls pile up at the helper: 600 is more than twice
    // the bound, and reading has to pause and resume repeatedly.
    for (int i = 0; i < kCalls; ++i) proxy->getNativeChargeLimit([&](std::int64_t) { ++replies; });
    // The helper stops reading at 256 unanswered calls of one connection.
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 256; })) << service.heldCount() << " held";
    EXPECT_EQ(service.calls().size(), 256u) << "reading went on past the bound";
    std::size_t maxHeld = 0;
    // The condition does work on each poll: it notes how many calls are held, then releases them
    // so that reading can go on. With full batches that is 256, 256 and 88. Measuring has to come
    // before releasing, or the peak would be missed.
    ASSERT_TRUE(eventually([&] {
        maxHeld = std::max(maxHeld, service.heldCount());
        service.releaseHeldInReverse();
        return replies.load() == kCalls;
    })) << replies.load()
        << " of " << kCalls << " answered";
    EXPECT_LE(maxHeld, 256u);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, InvalidateEndsEveryPendingCallOnceAndLaterCallsFailAtOnce) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    for (int i = 0; i < 3; ++i) proxy->disableCharging([&](bool, std::string) { ++replies; });
    // Makes sure the calls have reached the helper, so that invalidating ends calls already in
    // progress there and not ones still waiting to be sent.
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 3; }));
    client->invalidate();
    ASSERT_TRUE(events.errors.waitFor(3));
    ASSERT_TRUE(events.invalidations.waitFor(1));
    // A call on the invalidated connection must end in an error too, which brings the count from
    // three to four.
    proxy->enableCharging([&](bool, std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(4));
    // The late answers and the second invalidate must have no effect: no reply handler runs, and
    // the invalidation handler is not called again.
    service.releaseHeldInReverse();
    client->invalidate();
    // The queue runs in order: once this lands, everything before it has run.
    Waiter flushed;
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    EXPECT_EQ(events.errors.count(), 4);
    EXPECT_EQ(events.invalidations.count(), 1);
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(client->pendingCallCount(), 0u);
}

TEST_F(HelperLinkTest, CallsBeforeResumeWaitForIt) {
    startServer();
    client = connect(events, /*resume=*/false);
    auto proxy = proxyFor(*client, events);
    Waiter done;
    proxy->getHelperVersion([&](std::string) { done.notify(); });
    // The pause gives a call sent too early time to arrive; the empty record below then confirms
    // that nothing reached the helper.
    EXPECT_FALSE(done.waitFor(1, std::chrono::milliseconds(50)));
    EXPECT_TRUE(service.calls().empty());
    client->resume();
    EXPECT_TRUE(done.waitFor(1));
}

TEST_F(HelperLinkTest, NoServiceInvalidatesAndFailsTheCall) {
    // No server was started, so there is nothing to connect to. The connection was never up, and
    // so it reports an invalidation and no interruption.
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    proxy->ping([](std::string) {});
    ASSERT_TRUE(events.invalidations.waitFor(1));
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("cannot connect"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(events.offQueue, 0);
}

TEST_F(HelperLinkTest, KillingTheHelperMidCallInterruptsAndEndsEveryPendingCallOnce) {
    // The helper process is told to admit this test's own executable and to hold its replies,
    // which keeps the calls pending until the kill.
    PeerProcess helperProcess(
        {VOLTARO_IPC_TEST_PEER, "serve", socketPath().string(), paths::executablePath().string(), "hold"},
        sandbox.root() / "peer.log");
    ASSERT_GT(helperProcess.pid(), 0);
    // The process starts in its own time, so the test probes with short-lived raw connections
    // until one succeeds.
    ASSERT_TRUE(eventually([&] { return RawSocket(socketPath()).valid(); })) << "the helper process never listened";

    client = connect(events);
    // Replies and errors add to the same counter, so a value of 1 means the call ended exactly
    // once, whichever way it ended.
    std::vector<std::atomic<int>> endings(3);
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    for (int i = 0; i < 3; ++i) {
        // One proxy per call, so each call's error handler is told apart.
        proxies.push_back(makeHelperProxy(*client, [&, i](const Error&) {
            ++endings[i];
            events.errors.notify();
        }));
        proxies.back()->setClamshellSleepDisabled(true, [&, i](bool, std::string) { ++endings[i]; });
    }
    // The ping goes out after the three calls on the same connection, so its answer shows that
    // they were taken. This relies on the service answering pings even while it holds other calls.
    ASSERT_TRUE(pingsBack(*proxies[0])) << "the helper did not take the calls";

    // SIGKILL cannot be caught, so the helper gets no chance to answer or close down in an orderly
    // way.
    helperProcess.kill(SIGKILL);
    ASSERT_TRUE(events.interruptions.waitFor(1));
    ASSERT_TRUE(events.errors.waitFor(3));
    // Lets anything already queued run first, so a second ending of a call would be counted before
    // the checks.
    Waiter flushed;
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(endings[i], 1) << "call " << i;
    EXPECT_EQ(events.interruptions.count(), 1);
    // Losing the helper interrupts the connection but does not invalidate it, which is why the
    // call further down may try to connect again.
    EXPECT_EQ(events.invalidations.count(), 0);
    EXPECT_EQ(events.offQueue, 0);

    // With the helper gone, the next call tries to connect again, fails and invalidates.
    Waiter failed;
    // Has its own waiter, so this failure is not mixed up with the three errors already counted.
    auto late = makeHelperProxy(*client, [&](const Error&) { failed.notify(); });
    late->ping([](std::string) {});
    EXPECT_TRUE(failed.waitFor(1));
    EXPECT_TRUE(events.invalidations.waitFor(1));
    EXPECT_EQ(events.interruptions.count(), 1);
}

}  // namespace
