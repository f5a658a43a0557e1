#include "app/window/dashboard/dashboard_view.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/window/dashboard/dashboard_area_chart.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/materials.h"
#include "platform/runtime.h"

namespace voltaro::window {

namespace {

// The order is a contract: m_charts is filled by it, chartCard indexes m_charts with the enum's
// numeric value, and the constructor picks cards by position. A reordering here must match the
// enum and those indices.
constexpr DashboardChartKind kKinds[] = {DashboardChartKind::level, DashboardChartKind::temperature,
                                         DashboardChartKind::watts, DashboardChartKind::capacity,
                                         DashboardChartKind::cycles};

// The page's column on the ultra-thin material over the window's background. The two make one
// opaque colour, filled in one pass over whatever is repainted; being opaque, nothing under the
// page is painted there.
QColor pageFill(bool dark) {
    using platform::qt::Material;
    return platform::qt::layeredFill(platform::qt::materialFill(Material::ultraThin, dark),
                                     platform::qt::materialFill(Material::windowBackground, dark));
}

class DashboardPage final : public QWidget {
public:
    // The attribute tells Qt not to clear the background before painting, so paintEvent has to
    // cover every pixel; a gap would show leftover contents.
    explicit DashboardPage(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Filling the whole rectangle is cheap because Qt clips the painter to the region being
        // repainted.
        p.fillRect(rect(), pageFill(isDarkPalette(palette())));
    }
};

template <class T>
const T& valueOr(platform::Published<T>* published, const T& fallback) {
    // Returns a reference, either into the published property or to the fallback, so a fallback
    // must outlive the use of the result. That is why callers pass named objects and not
    // temporaries.
    return published ? published->get() : fallback;
}

const std::vector<telemetry::LevelSample> kNoLevels;
const std::vector<telemetry::MetricSample> kNoMetrics;

// Adds a row whose alignment keeps it at the top of its cell in the column. The column owns the
// returned layout.
QHBoxLayout* cardRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    column->addLayout(row);
    return row;
}

}  // namespace

// The order of the steps matters: cards, then layout, then lift host and callbacks, then the first
// render, then the subscriptions.
DashboardView::DashboardView(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                             DashboardSources sources, PageTimer* timer, QWidget* parent)
    : QScrollArea(parent), m_runtime(runtime), m_sources(std::move(sources)), m_page(new DashboardPage) {
    setWindowTitle(QString::fromUtf8(kDashboardTitle));
    setAccessibleName(QString::fromUtf8(kDashboardTitle));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* column = new QVBoxLayout(m_page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    // The first cards need values at construction, so missing sources are replaced by
    // default-constructed states, as refresh does later.
    const telemetry::PowerDisplayState noDisplay;
    m_flow = new DashboardPowerFlowCard(runtime, icons, valueOr(m_sources.powerDisplay, noDisplay), m_page);
    column->addWidget(m_flow);

    const telemetry::BatteryStatus noStatus;
    auto tables = specTables(valueOr(m_sources.status, noStatus));
    auto* specs = cardRow(column);
    for (int i = 0; i < 3; ++i) {
        m_specs[i] = new SpecTableCard(icons, tables[static_cast<std::size_t>(i)], m_page);
        specs->addWidget(m_specs[i], 1, Qt::AlignTop);
    }
    // The charts are created in one loop, in the order of kKinds, and placed in their rows below
    // by index.
    for (int i = 0; i < 5; ++i) m_charts[i] = new MetricChartCard(runtime, icons, kKinds[i], m_page);
    m_highUsage = new DashboardHighUsageCalibrationCard(icons, m_page);

    auto* third = cardRow(column);
    third->addWidget(m_charts[0], 1, Qt::AlignTop);
    third->addWidget(m_charts[1], 1, Qt::AlignTop);
    // No top alignment here, unlike its neighbours: this card stretches to the full height of the
    // row, and the stretch inside it pushes the calibration controls to its bottom edge.
    third->addWidget(m_highUsage, 1);
    auto* fourth = cardRow(column);
    fourth->addWidget(m_charts[2], 1, Qt::AlignTop);
    fourth->addWidget(m_charts[3], 1, Qt::AlignTop);
    auto* fifth = cardRow(column);
    fifth->addWidget(m_charts[4], 1, Qt::AlignTop);
    // Takes up spare height when the window is taller than the cards, so the rows are not pulled
    // apart.
    column->addStretch(1);

    // A lifted card draws over the whole column, so its shadow is not cut by its row.
    m_flow->setLiftHost(m_page);
    for (auto* card : m_specs) card->setLiftHost(m_page);
    for (auto* card : m_charts) card->setLiftHost(m_page);
    m_highUsage->setLiftHost(m_page);

    // Scrolling moves the cards under a pointer that stays put, and no enter or leave comes.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followPointer(); });

    // Index 2 is the watts chart in kKinds, the one whose time window the user can choose.
    m_charts[2]->onWindowChosen = [this](double seconds) { choosePowerWindow(seconds); };
    // The source function is checked when the callback runs, so a missing operation makes the
    // click a no-op instead of an exception from an empty std::function.
    m_highUsage->onStart = [this] {
        if (m_sources.startCalibration) m_sources.startCalibration();
    };
    m_highUsage->onStop = [this] {
        if (m_sources.stopCalibration) m_sources.stopCalibration();
    };
    m_highUsage->onAppear = [this] {
        if (m_sources.refreshOnce) m_sources.refreshOnce();
    };
    // The page already has its layout at this point; QScrollArea needs that to size a widget that
    // is handed to it.
    setWidget(m_page);
    applyTint();
    refresh();
    subscribe(timer);
}

DashboardView::~DashboardView() = default;

MetricChartCard* DashboardView::chartCard(DashboardChartKind kind) const {
    // Works because kKinds lists the kinds in the enum's order; the value is not range-checked, so
    // it must name one of the five charts.
    return m_charts[static_cast<int>(kind)];
}

double DashboardView::powerWindowSeconds() const {
    // Read from the store on each call and not cached, so a value written elsewhere is picked up
    // at the next refresh.
    return m_sources.defaults ? storedPowerWindow(*m_sources.defaults) : kDefaultPowerWindowSeconds;
}

// Stores before refreshing, because refresh reads the window back through powerWindowSeconds; the
// other way round the charts would be drawn with the previous choice.
void DashboardView::choosePowerWindow(double seconds) {
    if (m_sources.defaults) storePowerWindow(*m_sources.defaults, seconds);
    refresh();
}

void DashboardView::refresh() {
    const telemetry::BatteryStatus noStatus;
    const telemetry::PowerDisplayState noDisplay;
    const auto& status = valueOr(m_sources.status, noStatus);
    const bool dark = isDarkPalette(palette());

    m_flow->setDisplay(valueOr(m_sources.powerDisplay, noDisplay));
    m_flow->setDark(dark);
    // Every card lies on the page's one colour.
    m_flow->setPageColour(pageFill(dark));
    for (auto* card : m_specs) card->setPageColour(pageFill(dark));
    for (auto* card : m_charts) card->setPageColour(pageFill(dark));
    m_highUsage->setPageColour(pageFill(dark));
    auto tables = specTables(status);
    for (int i = 0; i < 3; ++i) m_specs[i]->setTable(tables[static_cast<std::size_t>(i)]);

    DashboardHistories histories{
        valueOr(m_sources.levelHistory, kNoLevels),  valueOr(m_sources.temperatureHistory, kNoMetrics),
        valueOr(m_sources.wattsHistory, kNoMetrics), valueOr(m_sources.capacityHistory, kNoMetrics),
        valueOr(m_sources.cycleHistory, kNoMetrics),
    };
    const int limit = m_sources.chargeLimit ? m_sources.chargeLimit->get() : 80;
    const double window = powerWindowSeconds();
    const platform::Date now = m_runtime.wallNow();
    for (int i = 0; i < 5; ++i)
        m_charts[i]->setValues({status, chartInput(kKinds[i], histories, limit, window, now), window});

    static const std::vector<views::HighUsageItem> noApps;
    DashboardHighUsageCalibrationCard::Values usage;
    usage.topApps = valueOr(m_sources.topApps, noApps);
    usage.hasMeasurement = m_sources.hasMeasurement && m_sources.hasMeasurement->get();
    usage.isCalibrating = m_sources.isCalibrating && m_sources.isCalibrating->get();
    usage.calibrationProgress = m_sources.calibrationProgress ? m_sources.calibrationProgress->get() : 0;
    if (m_sources.lastCalibrationDate) usage.lastCalibrationDate = m_sources.lastCalibrationDate->get();
    usage.canStart = static_cast<bool>(m_sources.startCalibration);
    usage.canStop = static_cast<bool>(m_sources.stopCalibration);
    usage.dark = dark;
    m_highUsage->setValues(usage);
}

// Does by hand what enter and leave events would do: it reads the pointer once and gives every
// card a definite answer, so the card that slid away is lowered in the same pass that lifts the
// new one.
void DashboardView::followPointer() {
    const QPoint pointer = QCursor::pos();
    auto follow = [&](DashboardCard* card) {
        // The test is made in the card's own coordinates, which already include the scroll offset:
        // for a card whose top is at global y 300, a pointer at y 340 maps to 40 and is inside if
        // the card is taller than that.
        card->setHovering(card->isVisible() && card->rect().contains(card->mapFromGlobal(pointer)));
    };
    follow(m_flow);
    for (auto* card : m_specs) follow(card);
    for (auto* card : m_charts) follow(card);
    follow(m_highUsage);
}

void DashboardView::setReduceMotion(bool on) {
    m_flow->setReduceMotion(on);
    for (auto* card : m_specs) card->setReduceMotion(on);
    for (auto* card : m_charts) card->setReduceMotion(on);
    m_highUsage->setReduceMotion(on);
}

void DashboardView::subscribe(PageTimer* timer) {
    // The delivered value is ignored, as refresh reads every source itself; a generic parameter
    // lets one lambda serve all the published types.
    auto rerender = [this](const auto&) { refresh(); };
    // Each sink delivers its current value once: skip it, the constructor rendered already.
    platform::SinkOptions later{true, false};
    // Skips sources that are null, and is generic because the properties differ in type.
    auto watch = [&](auto* published) {
        if (published) m_subscriptions += published->sink(rerender, later);
    };
    watch(m_sources.status);
    watch(m_sources.powerDisplay);
    watch(m_sources.levelHistory);
    watch(m_sources.temperatureHistory);
    watch(m_sources.wattsHistory);
    watch(m_sources.capacityHistory);
    watch(m_sources.cycleHistory);
    watch(m_sources.chargeLimit);
    watch(m_sources.isCalibrating);
    watch(m_sources.calibrationProgress);
    watch(m_sources.lastCalibrationDate);
    watch(m_sources.topApps);
    watch(m_sources.hasMeasurement);
    if (timer)
        m_subscriptions += timer->subscribe([this] {
            // The measurement is requested first, then the page is drawn again regardless of its
            // outcome, so the time windows move on even when no source publishes.
            if (m_sources.refreshOnce) m_sources.refreshOnce();
            refresh();
        });
}

// Changes two roles on the page's palette, from which its child widgets inherit. With no tint
// function or no colour, the palette is left alone.
void DashboardView::applyTint() {
    if (!m_sources.tint) return;
    auto tint = m_sources.tint();
    if (!tint) return;
    QPalette p = m_page->palette();
    p.setColor(QPalette::Highlight, *tint);
    p.setColor(QPalette::Link, *tint);
    m_page->setPalette(p);
}

void DashboardView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // The flag blocks nesting: a palette change that arrives while this one is being applied would
    // otherwise start a second tint and refresh inside the first.
    if (event->type() == QEvent::PaletteChange && !m_rendering) {
        m_rendering = true;
        applyTint();
        refresh();
        m_rendering = false;
    }
}

}  // namespace voltaro::window
