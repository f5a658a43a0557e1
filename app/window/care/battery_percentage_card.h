#pragma once
// The percentage card: which percentage counts (the system's, coloured and outlined) beside
// the hardware ratio for reference, with the footnote on why they differ. Read-only.
#include "app/window/care/care_card.h"

namespace voltaro::window {

class BatteryCareView;

class BatteryPercentageCard final : public BatteryCareCard {
public:
    explicit BatteryPercentageCard(BatteryCareView& view);
    void refresh() override;

    struct Tile {
        CareBox* box;
        CareLabel* title;
        CareLabel* value;
    };
    const Tile& tile(int index) const { return m_tiles[index]; }

private:
    BatteryCareView& m_view;
    Tile m_tiles[2];
};

}  // namespace voltaro::window
