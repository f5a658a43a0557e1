// The power-flow card (the chips over the diagram) and the high-usage/calibration card.
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/power_flow_sankey_view.h"
#include "app/views/ui_fonts.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/widgets/chip_flow_box.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a string that looks like
// markup would be laid out as rich text. A secondary label takes its colour from a palette role
// instead of a fixed colour, so it follows palette changes without further code.
QLabel* textLabel(const QString& text, double pixels, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(pixels, weight, label));
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Both the constructor and setDisplay build the diagram's inputs here, so the fixed size and
// threshold stay the same while status, freshness and the held breakdown change.
views::PowerFlowSankeyModel::Inputs diagramInputs(const telemetry::PowerDisplayState& display) {
    views::PowerFlowSankeyModel::Inputs inputs;
    inputs.status = display.status;
    inputs.freshness = display.freshness;
    inputs.breakdownHeld = display.breakdownHeld;
    inputs.size = {212, 44, 164, 8};
    inputs.visibleWatts = 0.1;
    return inputs;
}

// The start button: its label on a faint capsule with a fainter outline; the whole capsule
// takes the click.
class CapsuleButton final : public QPushButton {
public:
    // Keeps a reference to the icon provider for use in paintEvent, so the provider must outlive
    // the button. The size policy lets the capsule fill the card's width but holds its height at
    // the hint.
    CapsuleButton(const platform::qt::IconProvider& icons, QWidget* parent) : QPushButton(parent), m_icons(icons) {
        setFont(views::uiFont(12, QFont::Medium, this));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        QFontMetricsF m(font(), this);
        // The 24 is the 12 px inset on both sides that paintEvent uses, the 20 leaves room for the
        // symbol at the right, and the 16 is the 8 px inset above and below. A label 48 px wide
        // thus asks for 92 px. Rounding up keeps fractional text metrics from clipping the label.
        return {int(std::ceil(m.horizontalAdvance(text()) + 24 + 20)), int(std::ceil(m.height() + 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The group is chosen from the enabled state alone, so the label does not change colour
        // when the window loses focus; Qt's current group would switch to Inactive there.
        QColor primary = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        // Half a pixel in on each side centres the 1 px outline on whole pixels and keeps it
        // inside the widget; on the bare rectangle half of the stroke would be cut off.
        QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = palette().color(QPalette::WindowText);
        // Pressing doubles the fill's opacity. Both fill and rim derive from the window text
        // colour, so they darken a light card and lighten a dark one.
        fill.setAlphaF(isDown() ? 0.1 : 0.05);
        QColor rim = palette().color(QPalette::WindowText);
        rim.setAlphaF(0.08);
        p.setPen(QPen(rim, 1));
        p.setBrush(fill);
        // A radius of half the height turns the short ends into half circles: a 32 px high button
        // has r.height() 31 and corners of 15.5.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(primary);
        p.setFont(font());
        QRectF inner = QRectF(rect()).adjusted(12, 8, -12, -8);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
        // The symbol is measured first because its right edge, not its left, is pinned to the
        // inset: with inner.right() at 200 and a width of 9, it starts at 191. It shares the
        // label's colour, so both dim together when disabled.
        QSizeF symbol = m_icons.size("play.fill", 10);
        m_icons.paint(p, "play.fill",
                      QRectF(inner.right() - symbol.width(), inner.center().y() - symbol.height() / 2, symbol.width(),
                             symbol.height()),
                      primary);
    }

private:
    const platform::qt::IconProvider& m_icons;
};

}  // namespace

DashboardPowerFlowCard::DashboardPowerFlowCard(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                                               const telemetry::PowerDisplayState& display, QWidget* parent)
    : DashboardWidgetCard(kWideCardHoverScale, parent) {
    // The chips at their natural widths from the leading edge; where the page is too narrow
    // for all seven (the window at its minimum), they wrap into a second row.
    auto* chips = new ChipFlowBox(14);
    chips->setContentsMargins(0, 0, 0, 0);
    content()->addLayout(chips);
    m_chips = powerChips(display);
    for (const auto& chip : m_chips) {
        auto* box = new QWidget(this);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        h->addWidget(new SymbolView(icons, QString::fromStdString(chip.icon), 10,
                                    QColor::fromRgbF(chip.red, chip.green, chip.blue), this));
        auto* title = textLabel(QString::fromStdString(chip.title), 11, QFont::Normal, true, this);
        auto* value = textLabel(QString::fromStdString(chip.value), 11, QFont::DemiBold, false, this);
        h->addWidget(title);
        h->addWidget(value);
        m_titles.push_back(title);
        m_values.push_back(value);
        chips->addWidget(box);
    }
    m_diagram = new views::PowerFlowSankeyView(runtime, icons, diagramInputs(display), this);
    m_diagram->setHostRepaint([this](const QRect& rect) { updateShown(*m_diagram, rect); });
    content()->addWidget(m_diagram);
}

void DashboardPowerFlowCard::setDisplay(const telemetry::PowerDisplayState& display) {
    m_chips = powerChips(display);
    for (std::size_t i = 0; i < m_chips.size() && i < m_values.size(); ++i) {
        const QString value = QString::fromStdString(m_chips[i].value);
        if (value == m_values[i]->text()) continue;
        m_values[i]->setText(value);
        // Lifted, the label shows scaled away from where it lies.
        updateShown(*m_values[i], m_values[i]->rect());
    }
    m_diagram->setInputs(diagramInputs(display));
}

void DashboardPowerFlowCard::setDark(bool dark) {
    m_diagram->setDark(dark);
}

QRect DashboardPowerFlowCard::liftOpaqueRect() const {
    return m_diagram->geometry();
}

void DashboardPowerFlowCard::pageColourChanged() {
    syncGround();
}

// Records the state before syncing, because syncGround reads m_lifted: lifting withdraws the
// ground and lowering computes it again.
void DashboardPowerFlowCard::liftedChanged(bool lifted) {
    m_lifted = lifted;
    syncGround();
}

void DashboardPowerFlowCard::changeEvent(QEvent* event) {
    DashboardWidgetCard::changeEvent(event);
    // The surface fill depends on isDark(), so a ground computed under the old palette would no
    // longer match the card. The base class handles the event first.
    if (event->type() == QEvent::PaletteChange) syncGround();
}

void DashboardPowerFlowCard::syncGround() {
    // Lifted, the card is drawn scaled over its shadow, which shows through the surface.
    if (m_lifted || !pageColour()) {
        m_diagram->setGround(std::nullopt);
        return;
    }
    // The colour the page and the surface make in eight bits, drawn as the card draws them:
    // the surface into a layer of its own, that layer over the page.
    QImage surface(1, 1, QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    QPainter(&surface).fillRect(QRect(0, 0, 1, 1), surfaceFill(isDark()));
    QImage ground(1, 1, QImage::Format_RGB32);
    ground.fill(*pageColour());
    QPainter(&ground).drawImage(0, 0, surface);
    m_diagram->setGround(ground.pixelColor(0, 0));
}

void DashboardPowerFlowCard::setReduceMotion(bool on) {
    DashboardCard::setReduceMotion(on);
    m_diagram->setReduceMotion(on);
}

// Reads the labels rather than m_chips, so the result is what the card displays.
std::vector<std::pair<QString, QString>> DashboardPowerFlowCard::shownChips() const {
    std::vector<std::pair<QString, QString>> out;
    for (std::size_t i = 0; i < m_titles.size(); ++i) out.emplace_back(m_titles[i]->text(), m_values[i]->text());
    return out;
}

// ---------------------------------------------------------------------------------------------

DashboardHighUsageCalibrationCard::DashboardHighUsageCalibrationCard(const platform::qt::IconProvider& icons,
                                                                     QWidget* parent)
    : DashboardWidgetCard(kCardHoverScale, parent) {
    auto* header = new QHBoxLayout;
    header->setSpacing(5);
    header->addWidget(new SymbolView(icons, "bolt.badge.clock", 11, std::nullopt, this));
    header->addWidget(textLabel(QString::fromUtf8(kHighUsageTitle), 12, QFont::DemiBold, false, this));
    header->addStretch(1);
    content()->addLayout(header);

    // The list is created empty here and filled by setValues, as are the date, the progress and
    // the button states.
    m_list = new views::HighUsageList(icons, true, this);
    content()->addWidget(m_list);
    content()->addSpacing(4);
    // The stretch takes up spare height, which keeps the calibration block at the bottom when the
    // card is taller than its contents.
    content()->addStretch(1);

    auto* last = new QHBoxLayout;
    last->setSpacing(6);
    last->addWidget(textLabel(QString::fromUtf8(kLastCalibrationCaption), 11, QFont::Normal, true, this));
    m_last = textLabel("-", 11, QFont::Medium, false, this);
    last->addWidget(m_last);
    last->addStretch(1);
    content()->addLayout(last);

    // The bar, its text and the stop button share one container, so setValues can swap the whole
    // running block for the start button with a single visibility call.
    m_running = new QWidget(this);
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(5);
    m_progress = new QProgressBar(m_running);
    // A thousand steps let the bar move in tenths of a percent, since setValue takes whole
    // numbers: a fraction of 0.425 becomes 425.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    running->addWidget(m_progress);
    auto* line = new QHBoxLayout;
    m_progressText = textLabel("", 10, QFont::Normal, true, m_running);
    line->addWidget(m_progressText);
    line->addStretch(1);
    m_stop = new QPushButton(QString::fromUtf8(kStopCalibrationText), m_running);
    m_stop->setFont(views::uiFont(11, QFont::Medium, m_stop));
    // The callback is looked up at the click, not at connection time, so the owner may assign
    // onStop after construction; while it is empty, a click does nothing. The start button works
    // the same way.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    line->addWidget(m_stop);
    running->addLayout(line);
    content()->addWidget(m_running);

    m_start = new CapsuleButton(icons, this);
    m_start->setText(QString::fromUtf8(kStartCalibrationText));
    m_start->setToolTip(QString::fromUtf8(kStartCalibrationTooltip));
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (onStart) onStart();
    });
    content()->addWidget(m_start);
    // Must stay last: setValues dereferences the list, labels, bar and both buttons. It gives the
    // card a consistent first state before real values arrive.
    setValues({});
}

// Applies a complete snapshot, so nothing carries over from the previous call and fields left at
// their defaults are shown as such.
void DashboardHighUsageCalibrationCard::setValues(const Values& v) {
    m_list->setItems(v.topApps, kHighUsageLimit, !v.hasMeasurement, v.dark);
    // New items can change the height the list wants; this makes the surrounding layouts ask for
    // it again.
    m_list->updateGeometry();
    m_last->setText(QString::fromStdString(lastCalibrationText(v.lastCalibrationDate)));
    // These two lines use opposite conditions, so exactly one of the running block and the start
    // button takes up the place at the bottom.
    m_running->setVisible(v.isCalibrating);
    m_start->setVisible(!v.isCalibrating);
    // The bar rounds while the text truncates: a progress of 42.57 sets the bar to 426 of 1000 and
    // the text to 42%.
    m_progress->setValue(int(std::lround(calibrationFraction(v.calibrationProgress) * 1000)));
    m_progressText->setText(QString::fromStdString(calibrationProgressText(v.calibrationProgress)));
    // Without the charge service's calibration the control stays, disabled.
    m_start->setEnabled(v.canStart);
    m_stop->setEnabled(v.canStop);
}

// Fires on each show event, not just the first, so coming back to the page calls onAppear again.
void DashboardHighUsageCalibrationCard::showEvent(QShowEvent* event) {
    DashboardWidgetCard::showEvent(event);
    if (onAppear) onAppear();
}

}  // namespace voltaro::window
