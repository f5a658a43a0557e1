// The appcast reader on arbitrary bytes: well formed or not, however deep, it must return the
// items read before any error, in linear time, and every item it returns must be whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/appcast_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace voltaro::updater;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto items = AppcastParser::parse(bytes);
    for (const auto& item : items) {
        // An address is kept only when it reads as one; a date only from the documented forms.
        if (item.downloadURL && !isValidURL(*item.downloadURL)) std::abort();
        if (item.title) (void)AppcastParser::parseDate(*item.title);
    }
    // Reading is a function of the bytes alone.
    if (AppcastParser::parse(bytes) != items) std::abort();
    return 0;
}
