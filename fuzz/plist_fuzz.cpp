// The property-list reader on arbitrary bytes: it must answer a Value or an error, never abort,
// and whatever it accepts must write back in both formats and read again, as a defaults domain
// or a helper file is written and read at the next start.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::plist;
    auto parsed = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    for (auto format : {Format::Binary, Format::Xml}) {
        auto written = serialize(*parsed, format);
        if (written && !parse(*written)) std::abort();  // a list we wrote must read back
    }
    return 0;
}
