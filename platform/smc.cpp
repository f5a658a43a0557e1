/*
 * Converts key names and record fields to and from integers, opens the controller's user client
 * and exchanges call records over it. A caller opens a connection, fills a request and passes it
 * to call or callAll, which both judge the outcome through replyOf. Nothing is kept here between
 * calls.
 */
#include "platform/smc.h"

#include "platform/format.h"

namespace platform::smc {

std::uint32_t fourCharCode(std::string_view name) {
    if (name.size() != 4) return 0;
    std::uint32_t code = 0;
    // The unsigned cast keeps a negative char from sign-extending over the characters already
    // packed; "ABCD" gives 0x41424344.
    for (char c : name) code = (code << 8) | static_cast<std::uint8_t>(c);
    return code;
}

std::string fourCharString(std::uint32_t code) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

std::uint32_t CallRecord::read32(std::size_t offset) const {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

void CallRecord::write32(std::size_t offset, std::uint32_t v) {
    // Lowest byte first whatever the host's byte order: 0x41424344 is stored as 44 43 42 41.
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Result<std::unique_ptr<iokit::UserClient>> openConnection(iokit::Registry& registry) {
    auto service = registry.firstMatchingService(iokit::kSmcClass);
    if (!service) return makeError("no AppleSMC service");
    auto client = registry.open(*service, 0);
    if (!client) return makeError("opening AppleSMC: " + client.errorMessage());
    return std::move(*client);
}

namespace {

// Checks the IOReturn alone, so a reply whose result byte says key not found still comes back as a
// value.
Result<CallRecord> replyOf(iokit::IOReturn status, const CallRecord& reply) {
    if (status != iokit::kIOReturnSuccess)
        return makeError(formatC("SMC call failed: 0x%08x", static_cast<unsigned>(status)));
    return reply;
}

}  // namespace

Result<CallRecord> call(iokit::UserClient& connection, const CallRecord& request) {
    CallRecord reply;
    return replyOf(connection.callStructMethod(kStructSelector, request.bytes, reply.bytes), reply);
}

std::vector<Result<CallRecord>> callAll(iokit::UserClient& connection, std::span<const CallRecord> requests) {
    std::vector<CallRecord> replies(requests.size());
    std::vector<iokit::StructCall> calls(requests.size());
    // Each entry refers to its reply's own buffer, so replies is sized beforehand and must not
    // grow until the results are copied out.
    for (std::size_t i = 0; i < requests.size(); ++i) calls[i] = {requests[i].bytes, replies[i].bytes};
    connection.callStructMethods(kStructSelector, calls);
    std::vector<Result<CallRecord>> out;
    out.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) out.push_back(replyOf(calls[i].status, replies[i]));
    return out;
}

}  // namespace platform::smc
