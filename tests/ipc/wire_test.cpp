#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helper/helper_protocol.h"
#include "platform/ipc/wire.h"

namespace {

using namespace platform;
using namespace platform::ipc;

std::string body(const std::string& frame) {
    return frame.substr(4);
}

TEST(WireTest, AFrameIsABigEndianLengthAndOneMessagePackDocument) {
    auto frame = encodeFrame(requestDocument(7, "pingWithReply:", Json::array()));
    ASSERT_TRUE(frame);
    std::uint32_t n = (std::uint8_t(frame->at(0)) << 24) | (std::uint8_t(frame->at(1)) << 16) |
                      (std::uint8_t(frame->at(2)) << 8) | std::uint8_t(frame->at(3));
    EXPECT_EQ(n, frame->size() - 4);
    auto message = decodeMessage(body(*frame));
    ASSERT_TRUE(message) << message.errorMessage();
    EXPECT_EQ(message->kind, Message::Kind::Request);
    EXPECT_EQ(message->id, 7);
    EXPECT_EQ(message->selector, "pingWithReply:");
    EXPECT_TRUE(message->values.empty());
}

TEST(WireTest, ADataArgumentOfOneMebibyteFitsInAFrame) {
    Data big(kMaxDataBytes, 0xAB);
    auto frame = encodeFrame(requestDocument(std::numeric_limits<std::int64_t>::max(),
                                             "writeSMCKey:data:withReply:", Json::array({"KEY!", Json::binary(big)})));
    ASSERT_TRUE(frame) << frame.errorMessage();
    auto message = decodeMessage(body(*frame));
    ASSERT_TRUE(message);
    EXPECT_EQ(WireTraits<Data>::decode(message->values[1]), big);
    // Beyond the bound the sender refuses to build the frame at all.
    EXPECT_FALSE(encodeFrame(requestDocument(1, "x", Json::array({Json::binary(Data(kMaxFrameBytes))}))));
}

TEST(WireTest, ValuesKeepTheirExactForm) {
    auto roundTrip = [](const Json& v) {
        auto decoded = json::fromMessagePack(json::toMessagePack(Json::array({v})));
        return (*decoded)[0];
    };
    EXPECT_EQ(WireTraits<std::int64_t>::decode(roundTrip(std::numeric_limits<std::int64_t>::min())),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(WireTraits<std::int64_t>::decode(roundTrip(std::numeric_limits<std::int64_t>::max())),
              std::numeric_limits<std::int64_t>::max());
    auto negativeZero = WireTraits<double>::decode(roundTrip(-0.0));
    ASSERT_TRUE(negativeZero);
    EXPECT_TRUE(std::signbit(*negativeZero));
    EXPECT_EQ(WireTraits<double>::decode(roundTrip(0.1)), 0.1);
    EXPECT_EQ(WireTraits<std::string>::decode(roundTrip("主动放电已启用")), "主动放电已启用");
}

struct DecodeCase {
    const char* name;
    Json value;
    bool asBool, asInt, asDouble, asString, asData;
};

TEST(WireTest, EachTypeAcceptsOnlyItsOwnValues) {
    const std::vector<DecodeCase> cases = {
        {"boolean", true, true, false, false, false, false},
        {"small integer", 5, false, true, true, false, false},
        {"negative integer", -5, false, true, true, false, false},
        {"unsigned above Int", std::uint64_t{1} << 63, false, false, false, false, false},
        {"integer beyond exact doubles", (std::int64_t{1} << 53) + 1, false, true, false, false, false},
        {"double", 2.5, false, false, true, false, false},
        {"text", "a", false, false, false, true, false},
        {"invalid UTF-8", std::string("\xff\xfe"), false, false, false, false, false},
        {"overlong UTF-8", std::string("\xc0\xaf"), false, false, false, false, false},
        {"UTF-16 surrogate in UTF-8", std::string("\xed\xa0\x80"), false, false, false, false, false},
        {"binary", Json::binary({1, 2}), false, false, false, false, true},
        {"nil", nullptr, false, false, false, false, false},
        {"array", Json::array(), false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WireTraits<bool>::decode(c.value).has_value(), c.asBool);
        EXPECT_EQ(WireTraits<std::int64_t>::decode(c.value).has_value(), c.asInt);
        EXPECT_EQ(WireTraits<double>::decode(c.value).has_value(), c.asDouble);
        EXPECT_EQ(WireTraits<std::string>::decode(c.value).has_value(), c.asString);
        EXPECT_EQ(WireTraits<Data>::decode(c.value).has_value(), c.asData);
    }
}

struct ShapeCase {
    const char* name;
    std::string bytes;
    const char* errorFragment;  // nullptr: accepted
};

TEST(WireTest, TheShapeCheckRejectsHostileDocumentsWithoutRecursion) {
    const std::vector<ShapeCase> cases = {
        {"request", json::toMessagePack(requestDocument(1, "pingWithReply:", Json::array({1, "x"}))), nullptr},
        {"depth at the bound", std::string(kMaxNestingDepth - 1, '\x91') + '\xc0', nullptr},
        {"one level too deep", std::string(kMaxNestingDepth + 1, '\x91') + '\xc0', "nested too deeply"},
        {"a million levels", std::string(1'000'000, '\x91'), "nested too deeply"},
        {"deep maps", std::string(100'000, '\x81'), "nested too deeply"},
        {"empty", "", "truncated"},
        {"truncated string",
         std::string("\xa5"
                     "ab"),
         "truncated"},
        {"array shorter than its count", std::string("\x93\x01"), "longer than its frame"},
        {"array followed by more", std::string("\x93\x01\x01\x01\x01"), "trailing bytes"},
        {"truncated float", std::string("\x92\xcb\x01\x02"), "truncated"},
        {"count beyond the frame", std::string("\xdd\x7f\xff\xff\xff\x01"), "longer than its frame"},
        {"truncated length", std::string("\xdb\x00"), "truncated"},
        {"reserved byte", std::string("\xc1"), "not allowed"},
        {"extension type", std::string("\xd4\x01\x00"), "not allowed"},
        {"trailing bytes", std::string("\xc0\xc0"), "trailing bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = checkMessagePackShape(c.bytes);
        if (!c.errorFragment) {
            EXPECT_TRUE(result) << result.errorMessage();
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.errorMessage().find(c.errorFragment), std::string::npos) << result.errorMessage();
            EXPECT_FALSE(decodeMessage(c.bytes));
        }
    }
}

struct MessageCase {
    const char* name;
    Json document;
    bool valid;
    Message::Kind kind;
};

TEST(WireTest, EnvelopesAreChecked) {
    const std::vector<MessageCase> cases = {
        {"request", requestDocument(3, "a:", Json::array()), true, Message::Kind::Request},
        {"reply", replyDocument(3, Json::array({true})), true, Message::Kind::Reply},
        {"error", errorDocument(3, "unknown selector"), true, Message::Kind::Error},
        {"refusal", errorDocument(0, "connection refused"), true, Message::Kind::Error},
        {"request with id 0", requestDocument(0, "a:", Json::array()), false, {}},
        {"negative id", replyDocument(-1, Json::array()), false, {}},
        {"text id", Json{{"id", "3"}, {"reply", Json::array()}}, false, {}},
        {"arguments not an array", Json{{"id", 1}, {"sel", "a:"}, {"args", 5}}, false, {}},
        {"selector not text", Json{{"id", 1}, {"sel", 5}, {"args", Json::array()}}, false, {}},
        {"reply not an array", Json{{"id", 1}, {"reply", "x"}}, false, {}},
        {"neither", Json{{"id", 1}}, false, {}},
        {"not a map", Json::array({1}), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = decodeMessage(json::toMessagePack(c.document));
        EXPECT_EQ(message.ok(), c.valid) << (message ? "" : message.errorMessage());
        if (message && c.valid) {
            EXPECT_EQ(message->kind, c.kind);
        }
    }
}

TEST(FrameReaderTest, FramesSplitAnywhereAreReassembled) {
    std::string stream;
    for (int i = 1; i <= 3; ++i) stream += *encodeFrame(requestDocument(i, "pingWithReply:", Json::array()));
    for (std::size_t chunk : {1u, 2u, 5u, 1000u}) {
        SCOPED_TRACE(chunk);
        FrameReader reader;
        std::vector<std::int64_t> ids;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(reader.append(std::string_view(stream).substr(at, chunk)));
            while (auto frame = reader.next()) ids.push_back(decodeMessage(*frame)->id);
        }
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReaderTest, AnOversizedLengthFailsBeforeItsBodyIsBuffered) {
    FrameReader reader;
    std::uint32_t n = kMaxFrameBytes + 1;
    std::string header{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    EXPECT_FALSE(reader.append(header));
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.next());

    // Behind a good frame the oversized one is caught when it is reached.
    FrameReader behind;
    ASSERT_TRUE(behind.append(*encodeFrame(replyDocument(1, Json::array())) + header));
    EXPECT_TRUE(behind.next());
    EXPECT_FALSE(behind.next());
    EXPECT_TRUE(behind.failed());
}

TEST(HelperProtocolTableTest, TheTableListsTheTwentyNineMethodsInOrder) {
    using voltaro::helper::kHelperMethods;
    ASSERT_EQ(kHelperMethods.size(), 29u);
    for (std::size_t i = 0; i < kHelperMethods.size(); ++i)
        EXPECT_EQ(kHelperMethods[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(kHelperMethods[0].selector, "pingWithReply:");
    EXPECT_EQ(kHelperMethods[8].selector, "writeSMCKey:data:withReply:");
    EXPECT_EQ(kHelperMethods[8].arguments.size(), 2u);
    EXPECT_EQ(kHelperMethods[8].arguments[1], WireType::Data);
    EXPECT_EQ(kHelperMethods[13].selector,
              "configureSleepBehaviorWithStopChargingOnSleep:preventSleepAboveLimit:chargeLimit:withReply:");
    EXPECT_EQ(kHelperMethods[24].reply.size(), 5u);
    EXPECT_EQ(kHelperMethods[28].selector, "restoreOriginalSMCValuesWithReply:");
    // The discharge's floor may be left out, so older clients keep the selector they know.
    EXPECT_EQ(kHelperMethods[5].selector, "enableDischargeWithReply:");
    EXPECT_EQ(kHelperMethods[5].arguments.size(), 1u);
    EXPECT_EQ(kHelperMethods[5].requiredArguments, 0u);
    // Every selector takes as many arguments as it has colons before the reply block, besides
    // those a caller may leave out.
    for (const auto& m : kHelperMethods) {
        auto colons = std::count(m.selector.begin(), m.selector.end(), ':');
        EXPECT_EQ(static_cast<std::size_t>(colons - 1), m.requiredArguments) << m.selector;
        EXPECT_TRUE(m.selector.ends_with("withReply:") || m.selector.ends_with("WithReply:")) << m.selector;
    }
}

}  // namespace

namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The worked example of docs/helper-wire-format.md, byte for byte.
TEST(WireTest, TheDocumentedExampleIsWhatGoesOnTheWire) {
    EXPECT_EQ(hex(*encodeFrame(requestDocument(1, "pingWithReply:", Json::array()))),
              "0000001e"
              "83"
              "a2696401"
              "a373656c"
              "ae70696e67576974685265706c793a"
              "a461726773"
              "90");
    EXPECT_EQ(hex(*encodeFrame(replyDocument(1, Json::array({"pong"})))),
              "00000011"
              "82"
              "a2696401"
              "a57265706c79"
              "91a4706f6e67");
}

}  // namespace
