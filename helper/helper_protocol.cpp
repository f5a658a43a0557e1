/*
 * Turns a selector and its JSON arguments into a typed call on the service, and the typed reply
 * back into JSON. The generated table leads from the selector to an entry, which decodes the
 * arguments, wraps the reply block and calls the method through a member pointer. A failed lookup
 * or decoding is answered at once and does not reach the service.
 */
#include "helper/helper_protocol.h"

#include <unordered_map>

namespace voltaro::helper {

using platform::ipc::Json;
using platform::ipc::ReplyBlock;

namespace {

template <class Tag, class Signature = typename Tag::ReplyParameters>
struct ReplyEncoder;
template <class Tag, class... R>
struct ReplyEncoder<Tag, void(R...)> {
    static typename Tag::Reply make(ReplyBlock block) {
        return [block = std::move(block)](R... values) { block(detail::encodeValues<R...>(values...)); };
    }
};

template <class Tag, class Signature = typename Tag::Arguments>
struct Invoker;
template <class Tag, class... A>
struct Invoker<Tag, void(A...)> {
    using Member = void (HelperProtocol::*)(A..., typename Tag::Reply);
    static void run(Member member, HelperProtocol& service, const Json& args, ReplyBlock reply) {
        auto decoded = detail::decodeValues<A...>(args, "arguments of ", Tag::selector);
        // This must come before the block is moved into the typed reply. With an empty array,
        // readSMCKey fails with "arguments of readSMCKey:withReply:: expected 1 values, got 0".
        if (!decoded) return reply.fail(decoded.errorMessage());
        auto typedReply = ReplyEncoder<Tag>::make(std::move(reply));
        std::apply([&](auto&... values) { (service.*member)(std::move(values)..., std::move(typedReply)); }, *decoded);
    }
};

using Entry = HelperDispatcher::Entry;

// The keys are views of the tags' constant selectors, so they stay valid. The table is built on
// first use, which the language guarantees happens once even when several threads arrive together.
const std::unordered_map<std::string_view, Entry>& dispatchTable() {
    static const std::unordered_map<std::string_view, Entry> table = [] {
        std::unordered_map<std::string_view, Entry> t;
#define VOLTARO_HELPER_ENTRY(number, name, sel, args, names, reply)                                     \
    t.emplace(helper_method::name::selector, [](HelperProtocol& service, const Json& a, ReplyBlock r) { \
        Invoker<helper_method::name>::run(&HelperProtocol::name, service, a, std::move(r));             \
    });
        // emplace keeps the first entry for a repeated key, so selectors must be unique or the
        // later method could not be reached.
        VOLTARO_HELPER_PROTOCOL(VOLTARO_HELPER_ENTRY)
#undef VOLTARO_HELPER_ENTRY
        return t;
    }();
    return table;
}

}  // namespace

HelperDispatcher::HelperDispatcher(HelperProtocol& service) : m_service(service) {}

void HelperDispatcher::handleRequest(const std::string& selector, const Json& args, ReplyBlock reply) {
    const auto& table = dispatchTable();
    auto it = table.find(selector);
    if (it == table.end()) return reply.fail("unknown selector " + selector);
    it->second(m_service, args, std::move(reply));
}

std::shared_ptr<HelperProxy> makeHelperProxy(platform::ipc::Connection& connection,
                                             platform::ipc::ErrorHandler errorHandler) {
    return std::make_shared<HelperProxy>(connection.remoteObjectProxy(std::move(errorHandler)));
}

}  // namespace voltaro::helper
