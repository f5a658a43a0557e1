// The direct MessagePack codec of the link's envelopes: the same bytes as the document tree it
// replaced, every value back as it went, and hostile frames refused in one bounded pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ipc/wire.h"

namespace {

using namespace platform;
using namespace platform::ipc;

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The reference: the document tree, encoded by the JSON library's own MessagePack writer.
std::string treeFrame(const Json& document) {
    std::string body = json::toMessagePack(document);
    auto n = static_cast<std::uint32_t>(body.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
}

// Equal as wire values: doubles by their bits (-0.0 is not 0.0); integers by value, and when
// `sameForm` also as signed or unsigned, as the JSON library decodes them.
bool sameWireValue(const Json& a, const Json& b, bool sameForm) {
    if (a.is_number_integer() && b.is_number_integer() && !sameForm) return a == b;
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameWireValue(a[i], b[i], sameForm)) return false;
        return true;
    }
    return a == b;
}

struct ValueCase {
    const char* name;
    Json value;
};

std::vector<ValueCase> valueCases() {
    const auto i64 = [](std::int64_t v) { return Json(v); };
    const auto u64 = [](std::uint64_t v) { return Json(v); };
    Data bytes300(300);
    for (std::size_t i = 0; i < bytes300.size(); ++i) bytes300[i] = static_cast<std::uint8_t>(i);
    return {
        {"true", true},
        {"false", false},
        {"nil", nullptr},
        {"zero", i64(0)},
        {"largest fixint", i64(127)},
        {"uint 8", i64(128)},
        {"uint 16", u64(65535)},
        {"uint 32", u64(65536)},
        {"uint 64", u64(std::uint64_t{1} << 40)},
        {"largest Int", i64(std::numeric_limits<std::int64_t>::max())},
        {"unsigned above Int", u64(std::numeric_limits<std::uint64_t>::max())},
        {"negative fixint", i64(-32)},
        {"int 8", i64(-33)},
        {"int 16", i64(-129)},
        {"int 32", i64(-32769)},
        {"smallest Int", i64(std::numeric_limits<std::int64_t>::min())},
        {"double", 0.1},
        {"float 32 exact", 2.5},
        {"negative zero", -0.0},
        {"largest double", std::numeric_limits<double>::max()},
        {"smallest denormal", -std::numeric_limits<double>::denorm_min()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"empty text", ""},
        {"text of 31 bytes", std::string(31, 'a')},
        {"text of 32 bytes", std::string(32, 'b')},
        {"text of 256 bytes", std::string(256, 'c')},
        {"text of 65536 bytes", std::string(65536, 'd')},
        {"Chinese text", "主动放电已启用"},
        {"empty data", Json::binary({})},
        {"data of 300 bytes", Json::binary(bytes300)},
        {"data of 1 MiB", Json::binary(Data(kMaxDataBytes, 0x5a))},
        {"array of 16", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {"nested array", Json::array({Json::array({true}), "x"})},
    };
}

TEST(WireCodecTest, EnvelopesAreTheTreesBytesAndDecodeToTheirValues) {
    for (const auto& c : valueCases()) {
        SCOPED_TRACE(c.name);
        const Json values = Json::array({c.value, "after"});
        auto request = encodeRequestFrame(42, "writeSMCKey:data:withReply:", values);
        auto reply = encodeReplyFrame(42, values);
        ASSERT_TRUE(request && reply);
        EXPECT_EQ(hex(*request), hex(treeFrame(requestDocument(42, "writeSMCKey:data:withReply:", values))));
        EXPECT_EQ(hex(*reply), hex(treeFrame(replyDocument(42, values))));
        EXPECT_EQ(hex(*encodeFrame(replyDocument(42, values))), hex(*reply));

        auto asRequest = decodeMessage(std::string_view(*request).substr(4));
        ASSERT_TRUE(asRequest) << asRequest.errorMessage();
        EXPECT_EQ(asRequest->kind, Message::Kind::Request);
        EXPECT_EQ(asRequest->id, 42);
        EXPECT_EQ(asRequest->selector, "writeSMCKey:data:withReply:");
        EXPECT_TRUE(sameWireValue(asRequest->values, values, false)) << asRequest->values.dump();
        // What the JSON library decodes from the same bytes is what the direct decoder gives.
        auto tree = json::fromMessagePack(std::string_view(*reply).substr(4));
        ASSERT_TRUE(tree);
        auto asReply = decodeMessage(std::string_view(*reply).substr(4));
        ASSERT_TRUE(asReply) << asReply.errorMessage();
        EXPECT_EQ(asReply->kind, Message::Kind::Reply);
        EXPECT_TRUE(sameWireValue(asReply->values, (*tree)["reply"], true)) << asReply->values.dump();
    }
    auto error = encodeErrorFrame(9, "arguments of a: value 1 is not Int");
    ASSERT_TRUE(error);
    EXPECT_EQ(hex(*error), hex(treeFrame(errorDocument(9, "arguments of a: value 1 is not Int"))));
    auto decoded = decodeMessage(std::string_view(*error).substr(4));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, Message::Kind::Error);
    EXPECT_EQ(decoded->error, "arguments of a: value 1 is not Int");
}

// The worked example of docs/helper-wire-format.md, through the direct writers and back.
TEST(WireCodecTest, TheDocumentedExampleIsWrittenAndReadByteForByte) {
    const std::string request =
        "0000001e83a2696401a373656c"
        "ae70696e67576974685265706c793a"
        "a46172677390";
    const std::string reply = "0000001182a2696401a57265706c7991a4706f6e67";
    EXPECT_EQ(hex(*encodeRequestFrame(1, "pingWithReply:", Json::array())), request);
    EXPECT_EQ(hex(*encodeReplyFrame(1, Json::array({"pong"}))), reply);

    auto pong = decodeMessage(std::string("\x82\xa2id\x01\xa5reply\x91\xa4pong", 17));
    ASSERT_TRUE(pong) << pong.errorMessage();
    EXPECT_EQ(pong->kind, Message::Kind::Reply);
    EXPECT_EQ(pong->id, 1);
    EXPECT_EQ(pong->values, Json::array({"pong"}));
}

TEST(WireCodecTest, KeysMayComeInAnyOrderAndUnknownOnesAreSkipped) {
    Json reordered = Json::object();
    reordered["args"] = Json::array({true});
    reordered["x-trace"] = Json{{"depth", Json::array({1, 2})}};
    reordered["sel"] = "setSystemSmartCharging:withReply:";
    reordered["id"] = 5;
    auto message = decodeMessage(json::toMessagePack(reordered));
    ASSERT_TRUE(message) << message.errorMessage();
    EXPECT_EQ(message->kind, Message::Kind::Request);
    EXPECT_EQ(message->id, 5);
    EXPECT_EQ(message->selector, "setSystemSmartCharging:withReply:");
    EXPECT_EQ(message->values, Json::array({true}));
}

// An envelope map of `keys` keys (id, sel, args, then short keys with nil values).
std::string wideEnvelope(std::size_t keys) {
    std::string body = "\xdf";
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((keys >> shift) & 0xff));
    body +=
        "\xa2id\x01\xa3sel\xaepingWithReply:\xa4"
        "args\x90";
    for (std::size_t k = 3; k < keys; ++k) {
        body.push_back('\xa3');
        for (int digit = 0; digit < 3; ++digit) body.push_back(static_cast<char>(' ' + (k >> (6 * digit)) % 64));
        body.push_back('\xc0');
    }
    return body;
}

// A request whose single argument is an array of `n` nils.
std::string wideArgument(std::size_t n) {
    std::string body =
        "\x83\xa2id\x01\xa3sel\xa1x\xa4"
        "args\x91\xdd";
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((n >> shift) & 0xff));
    body.append(n, '\xc0');
    return body;
}

struct BoundCase {
    const char* name;
    std::string body;
    const char* errorFragment;  // nullptr: decoded
};

TEST(WireCodecTest, AFrameOfTooManyValuesIsRefusedWithoutBuildingIt) {
    const std::vector<BoundCase> cases = {
        {"200,000 envelope keys in a full frame", wideEnvelope(200'000), "more than 1024 values"},
        {"a map of 200,000 keys as an argument",
         std::string("\x83\xa2id\x01\xa3sel\xa1x\xa4"
                     "args\x91") +
             wideEnvelope(200'000),
         "more than 1024 values"},
        {"an argument of 1,000,000 values", wideArgument(1'000'000), "more than 1024 values"},
        {"an argument of 1,000 values", wideArgument(1'000), nullptr},
        {"an argument one value past the bound", wideArgument(kMaxMessageValues - 7), "more than 1024 values"},
        {"an argument at the bound", wideArgument(kMaxMessageValues - 8), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.body.size(), kMaxFrameBytes);
        auto message = decodeMessage(c.body);
        if (!c.errorFragment) {
            ASSERT_TRUE(message) << message.errorMessage();
            EXPECT_EQ(message->values.size(), 1u);
        } else {
            ASSERT_FALSE(message);
            EXPECT_NE(message.errorMessage().find(c.errorFragment), std::string::npos) << message.errorMessage();
        }
    }
}

TEST(WireCodecTest, AClosingConnectionAbandonsADecodeInProgress) {
    const std::string body = wideArgument(1000);
    std::atomic<bool> closing{false};
    EXPECT_TRUE(decodeMessage(body, &closing));
    closing = true;
    auto abandoned = decodeMessage(body, &closing);
    ASSERT_FALSE(abandoned);
    EXPECT_NE(abandoned.errorMessage().find("abandoned"), std::string::npos) << abandoned.errorMessage();
}

TEST(WireCodecTest, FramesAreReadInPlaceOneAfterAnother) {
    FrameReader reader;
    const std::string big = *encodeRequestFrame(
        1, "writeSMCKey:data:withReply:", Json::array({"KEY!", Json::binary(Data(kMaxDataBytes, 1))}));
    const std::string small = *encodeRequestFrame(2, "pingWithReply:", Json::array());
    ASSERT_TRUE(reader.append(big + small));
    auto first = reader.nextView();
    ASSERT_TRUE(first);
    EXPECT_EQ(decodeMessage(*first)->id, 1);
    auto second = reader.nextView();
    ASSERT_TRUE(second);
    EXPECT_EQ(decodeMessage(*second)->id, 2);
    EXPECT_FALSE(reader.nextView());
    EXPECT_EQ(reader.buffered(), 0u);
    ASSERT_TRUE(reader.append(small));
    EXPECT_EQ(decodeMessage(*reader.nextView())->id, 2);
}

}  // namespace

// Whole documents of any shape, as the simulator's link sends them: the tree the JSON library
// decodes from the same bytes, wide maps in their order, and the bounds still held.
TEST(WireCodecTest, DocumentsDecodeToTheLibrarysTreeWithinTheirBounds) {
    Json wide = Json::object();
    for (int i = 0; i < 2000; ++i) wide["key" + std::to_string(1999 - i)] = i;
    struct Case {
        const char* name;
        Json document;
    };
    const Case cases[] = {
        {"scalars", Json{{"id", 7}, {"reply", Json::array({true, -3, 2.5, "文字", nullptr})}}},
        {"binary", Json{{"data", Json::binary({0, 1, 255})}}},
        {"nested", Json{{"a", Json{{"b", Json{{"c", Json::array({Json::object(), Json::array()})}}}}}}},
        {"wide map in its order", Json{{"state", wide}}},
    };
    const DecodeLimits generous{kMaxFrameBytes, 64};
    for (const auto& c : cases) {
        const std::string bytes = json::toMessagePack(c.document);
        auto decoded = decodeDocument(bytes, generous);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.errorMessage();
        EXPECT_EQ(decoded->dump(), json::fromMessagePack(bytes)->dump()) << c.name;
    }

    const std::string wideBytes = json::toMessagePack(Json{{"state", wide}});
    EXPECT_FALSE(decodeDocument(wideBytes)) << "the link's default bound holds";
    const std::string deep = json::toMessagePack(Json{{"a", Json{{"b", Json{{"c", 1}}}}}});
    EXPECT_FALSE(decodeDocument(deep, DecodeLimits{kMaxMessageValues, 2})) << "three maps deep";
    EXPECT_TRUE(decodeDocument(deep, DecodeLimits{kMaxMessageValues, 3}));
    EXPECT_FALSE(decodeDocument(deep.substr(0, deep.size() - 1), generous)) << "truncated";
    EXPECT_FALSE(decodeDocument(deep + '\xc0', generous)) << "trailing bytes";

    // A name given twice keeps its first place and its last value, narrow or wide.
    for (int entries : {3, 40}) {
        std::string map = "\xde";
        map += char((entries + 1) >> 8);
        map += char((entries + 1) & 0xff);
        auto name = [](int i) { return std::string("\xa3k") + char('0' + i / 10) + char('0' + i % 10); };
        for (int i = 0; i < entries; ++i) map += name(i) + char(i);
        map += name(0) + char(99);
        auto decoded = decodeDocument(map, generous);
        ASSERT_TRUE(decoded) << entries << ": " << decoded.errorMessage();
        EXPECT_EQ(decoded->dump(), json::fromMessagePack(map)->dump()) << entries;
    }
}
