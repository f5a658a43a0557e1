#pragma once
// Hostile manifests shared by the reader's tests and the application's: documents nested far
// past any sane depth.
#include <cstddef>
#include <string>

namespace voltaro::updater::testing {

// `open` depth times, then `inner`, then `close` depth times.
inline std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                          const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// `depth` nested <a> elements, all closed or all but the outermost.
inline std::string nestedElements(std::size_t depth, bool closed) {
    return nested(depth, "<a>", "", "</a>").substr(0, depth * 3 + (closed ? depth : depth - 1) * 4);
}

}  // namespace voltaro::updater::testing
