/*
 * Measures and places chips in two separate walks that share no state. The caller has to pass the
 * same sizes and width to both, or the measured height may not match the rows placed.
 */
#include "app/window/widgets/chip_flow_layout.h"

#include <algorithm>
#include <cmath>

namespace voltaro::window {

ChipSize ChipFlowLayout::sizeThatFits(std::optional<double> proposedWidth, std::span<const ChipSize> chips) const {
    const double available = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    double rowWidth = 0;
    double rowHeight = 0;
    double height = 0;
    for (const ChipSize& chip : chips) {
        // With spacing 8 and width 110, three chips of 50 by 20 reach 50, 108, then 166, which
        // wraps: height 20 + 8 + 20 = 48. The rowWidth test keeps an oversized first chip from
        // leaving an empty row above it.
        if (rowWidth > 0 && rowWidth + spacing + chip.width > available) {
            height += rowHeight + spacing;
            rowWidth = chip.width;
            rowHeight = chip.height;
        } else {
            rowWidth += rowWidth > 0 ? spacing + chip.width : chip.width;
            rowHeight = std::max(rowHeight, chip.height);
        }
    }
    return {std::isfinite(available) ? available : rowWidth, height + rowHeight};
}

void ChipFlowLayout::placeSubviews(const ChipBounds& bounds, std::span<const ChipSize> chips,
                                   std::span<ChipOrigin> origins) const {
    const double left = bounds.x;
    const double right = bounds.x + bounds.width;
    double x = left;
    double top = bounds.y;
    double rowHeight = 0;
    const std::size_t count = std::min(chips.size(), origins.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ChipSize& chip = chips[i];
        // x already includes the gap after the previous chip, so spacing isn't added again.
        if (x > left && x + chip.width > right) {
            x = left;
            top += rowHeight + spacing;
            rowHeight = 0;
        }
        origins[i] = {x, top};
        x += chip.width + spacing;
        rowHeight = std::max(rowHeight, chip.height);
    }
}

}  // namespace voltaro::window
