/*
 * Shows two battery percentages side by side, the system's own and the hardware capacity ratio,
 * with a footnote on how they differ. The constructor builds the header, tiles and footnote once,
 * and refresh then rewrites just the two value texts. Readings come from the battery service's
 * status through the view, and the card changes no setting.
 */
#include "app/window/care/battery_percentage_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/telemetry/battery_service.h"
#include "app/views/ui_fonts.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/charge_limit_cards.h"

namespace voltaro::window {

namespace {

struct TileLook {
    const char* title;
    CareColor value;  // the value's colour: the tile's when active, else secondary
    CareColor fill;
    CareColor stroke;
};

// The index matters: refresh writes the system percentage to tile 0 and the hardware one to tile
// 1, so reordering the entries would put values under the wrong titles.
constexpr TileLook kTiles[2] = {
    {"系统电量（生效）", {CareHue::blue}, {CareHue::blue, 0.12}, {CareHue::blue, 0.5}},
    {"硬件容量比（参考）", {CareHue::secondary}, {CareHue::secondary, 0.12}, {CareHue::clear}},
};

}  // namespace

BatteryPercentageCard::BatteryPercentageCard(BatteryCareView& view) : BatteryCareCard(16), m_view(view) {
    setObjectName("batteryPercentageCard");
    auto* header = addCareHeader(*this, view, CareCardKind::batteryPercentage);
    header->addTrailing(makeCareBadge(QString::fromUtf8("跟随系统"), {CareHue::blue}, {CareHue::blue, 0.12}, 8, 3,
                                      nullptr, QFont::Medium));

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    for (int i = 0; i < 2; ++i) {
        const TileLook& look = kTiles[i];
        auto* box = new CareBox(8, this);
        box->setFill(look.fill);
        box->setStroke(look.stroke, 1);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(4);
        auto* title = new CareLabel(QString::fromUtf8(look.title), CareText::caption, box);
        title->setSecondary();
        // Starts empty; the refresh at the end of the constructor fills it.
        auto* value = new CareLabel({}, CareText::headline, box);
        value->setFont(views::uiFont(20, QFont::DemiBold));
        value->setColor(look.value);
        column->addWidget(title);
        column->addWidget(value);
        // Equal stretch factors let the two tiles share the width evenly.
        tiles->addWidget(box, 1);
        m_tiles[i] = {box, title, value};
    }
    rows()->addLayout(tiles);

    auto* footnote = new CareLabel(
        QString::fromUtf8("电量百分比与充电限制判定都采用 macOS 的 CurrentCapacity "
                          "校准值，与系统电池指示完全一致。右侧的「剩余容量 ÷ 满充容量」是物理荷电状态，通常比系统值低 "
                          "1~2%（随电池老化扩大），仅用于解释差异，不参与任何判定。"),
        CareText::caption, this);
    footnote->setSecondary();
    footnote->setWordWrap(true);
    rows()->addWidget(footnote);
    if (auto battery = view.batteryService()) watch(&battery->status);
    // Fills the tiles at once instead of waiting for a status change, and also covers the case of
    // no service.
    refresh();
}

void BatteryPercentageCard::refresh() {
    // Stands in when there is no battery service, so the tiles show the readout of a default
    // status. It is declared before `status` because that reference may bind to it.
    const telemetry::BatteryStatus none;
    const auto& status = m_view.batteryService() ? m_view.batteryService()->status.get() : none;
    m_tiles[0].value->setText(QString::fromStdString(readoutText(status.macOSPercentage)));
    m_tiles[1].value->setText(QString::fromStdString(readoutText(status.hardwarePercentage)));
}

}  // namespace voltaro::window
