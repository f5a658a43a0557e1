// The property-list reader on arbitrary bytes: it must answer a Value or an error, never abort,
// and whatever it accepts must write in both formats and read again, as a defaults domain or a
// helper file is written and read at the next start.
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
        if (!written) std::abort();  // what was read must write: a domain that cannot be saved is lost
        auto back = parse(*written);
        if (!back) std::abort();  // and what was written must read back
        // The binary form is exact: what was read back is what was written. Compared through the
        // XML writer, which is deterministic and treats NaN like any value: libplist's binary
        // writer shares equal data objects or not depending on where they lie in memory.
        if (format == Format::Binary &&
            serialize(*back, Format::Xml).valueOr("") != serialize(*parsed, Format::Xml).valueOr(""))
            std::abort();
    }
    return 0;
}
