// The helper link's frame decoder on arbitrary bytes, as a peer could send them: the stream is
// split into frames and each frame body decoded; the whole input is also decoded as one body.
#include <cstdint>
#include <string_view>

#include "platform/ipc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)platform::ipc::decodeMessage(bytes);
    platform::ipc::FrameReader frames;
    if (!frames.append(bytes)) return 0;
    while (auto body = frames.next()) (void)platform::ipc::decodeMessage(*body);
    return 0;
}
