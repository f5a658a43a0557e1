#pragma once
// ChipFlowLayout: chips laid out left to right, wrapping into further rows like words, as a
// pure measure/place pair over the chips' ideal sizes. The spacing is both the gap between two
// chips of a row and between two rows. Rows are left-aligned, chips top-aligned in their row;
// a chip too wide for an empty row stays on it and overflows. No cache: one walk per pass.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

namespace voltaro::window {

struct ChipSize {
    double width = 0;
    double height = 0;
    bool operator==(const ChipSize&) const = default;
};

struct ChipOrigin {
    double x = 0;
    double y = 0;
    bool operator==(const ChipOrigin&) const = default;
};

struct ChipBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct ChipFlowLayout {
    double spacing;

    // The size the group needs for a proposed width; none (or an infinite one) puts every chip
    // in one row. A finite proposed width is the result's width. The proposed height is ignored.
    ChipSize sizeThatFits(std::optional<double> proposedWidth, std::span<const ChipSize> chips) const;
    // The top-leading corner of each chip within the bounds; `origins` holds at least as many
    // entries as there are chips.
    void placeSubviews(const ChipBounds& bounds, std::span<const ChipSize> chips, std::span<ChipOrigin> origins) const;
};

}  // namespace voltaro::window
