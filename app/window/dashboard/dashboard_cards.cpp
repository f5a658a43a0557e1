#include "app/window/dashboard/dashboard_cards.h"

#include <QAction>
#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/views/ui_fonts.h"
#include "app/window/dashboard/dashboard_area_chart.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

enum class Tone { primary, secondary };

// Plain text format keeps characters such as < or & in a value from being read as markup.
QLabel* textLabel(const QString& text, double pixels, QFont::Weight weight, Tone tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(pixels, weight, label));
    // A role, not a colour: the label follows the scheme when the window's palette changes.
    if (tone == Tone::secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A table's value: one line at the trailing edge; where the row is too narrow it shrinks to 0.8
// of its size, then ends in an ellipsis. text() keeps the whole value.
class TableValueLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect room = contentsRect();
        QFont shown = font();
        const double natural = QFontMetricsF(shown).horizontalAdvance(text());
        // A text 100 wide in a room of 90 is scaled by 0.9 and fits. One 200 wide would need 0.45,
        // is held at 0.8, and the elision below then cuts what still sticks out. The check for a
        // positive width also guards the division.
        if (natural > room.width() && natural > 0)
            shown.setPointSizeF(shown.pointSizeF() * std::max(kMinimumScale, room.width() / natural));
        p.setFont(shown);
        p.setPen(palette().color(foregroundRole()));
        const QString fitted = QFontMetrics(shown).elidedText(text(), Qt::ElideRight, room.width());
        p.drawText(room, int(alignment()) | Qt::TextSingleLine, fitted);
    }

private:
    static constexpr double kMinimumScale = 0.8;
};

// Adds a row without margins of its own, so the spacing comes only from the outer layout and the
// given gap. The outer layout owns the new one.
QHBoxLayout* row(int spacing, QBoxLayout* into) {
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    into->addLayout(h);
    return h;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// Has no default label, so a compiler can warn when a kind is added without a colour. The invalid
// colour at the end is reached only by a value outside the enum.
QColor chartColor(DashboardChartKind kind) {
    switch (kind) {
        case DashboardChartKind::level:
            return DashboardPalette::level();
        case DashboardChartKind::temperature:
            return DashboardPalette::temperature();
        case DashboardChartKind::watts:
            return DashboardPalette::watts();
        case DashboardChartKind::capacity:
            return DashboardPalette::capacity();
        case DashboardChartKind::cycles:
            return DashboardPalette::cycle();
    }
    return {};
}

// Fixed accents for header symbols; unlike the role-based tints they stay the same in both
// schemes.
const QColor kOrange = QColor::fromRgbF(1.0, 0.584, 0.0);
const QColor kPink = QColor::fromRgbF(1.0, 0.176, 0.333);
const QColor kPurple = QColor::fromRgbF(0.686, 0.322, 0.871);

}  // namespace

SymbolView::SymbolView(const platform::qt::IconProvider& icons, QString name, double fontSize,
                       std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_name(std::move(name)), m_fontSize(fontSize), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

// Symbols can differ in size, so the fixed size is taken again with the new name; otherwise the
// new symbol would be painted into the old one's rectangle. An unchanged name costs no layout
// pass.
void SymbolView::setName(const QString& name) {
    if (name == m_name) return;
    m_name = name;
    setFixedSize(sizeHint());
    update();
}

QSize SymbolView::sizeHint() const {
    QSizeF s = m_icons.size(m_name, m_fontSize);
    // Rounded up so that a fractional size is not clipped: 12.2 by 11 becomes 13 by 11.
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An explicit colour wins. Otherwise the tint is looked up through the foreground role at
    // paint time, which is why setForegroundRole is enough to dim a symbol and a palette change
    // needs no further call. A symbol without a parent uses the window text colour.
    QColor tint = m_color ? *m_color : palette().color(parentWidget() ? foregroundRole() : QPalette::WindowText);
    m_icons.paint(p, m_name, QRectF(rect()), tint);
}

DashboardWidgetCard::DashboardWidgetCard(double hoverScale, QWidget* parent)
    : DashboardCard(hoverScale, parent), m_content(new QVBoxLayout(this)) {
    m_content->setContentsMargins(int(kCardPadding), int(kCardPadding), int(kCardPadding), int(kCardPadding));
    m_content->setSpacing(10);
}

void DashboardWidgetCard::paintContent(QPainter& painter, const QRectF&) {
    // On the card itself the children paint themselves; into the lift layer they are drawn here,
    // under the layer's scale.
    if (painter.device() == this) return;
    watchDescendants();
    m_drawingIntoLayer = true;
    // Only what the layer repaints now (a frame of the diagram's sweep is a narrow stretch):
    // each child that reaches into it, and only that part of it, a pixel more for the scale.
    const QRect repainted =
        painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect().adjusted(-1, -1, 1, 1) : rect();
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || !widget->isVisible() || widget->isWindow()) continue;
        const QRect part = widget->geometry().intersected(repainted);
        if (part.isEmpty()) continue;
        // Rendering puts the top-left corner of the region drawn, not of the widget, at the offset.
        widget->render(&painter, part.topLeft(), QRegion(part.translated(-widget->pos())), QWidget::DrawChildren);
    }
    m_drawingIntoLayer = false;
}

// While lifted, the filters go on before the base class paints, so a label added by a rebuild
// during the hover doesn't paint a second, unscaled copy of itself. At rest nothing needs
// filtering and the walk is skipped.
void DashboardWidgetCard::paintEvent(QPaintEvent* event) {
    if (lift() != HoverLift{}) watchDescendants();
    DashboardCard::paintEvent(event);
}

// The search is recursive, so labels deep inside a header or table body are covered as well as the
// direct children.
void DashboardWidgetCard::watchDescendants() {
    // Installing a filter again only moves it to the front, so this may run on every paint.
    for (QWidget* descendant : findChildren<QWidget*>()) descendant->installEventFilter(this);
}

bool DashboardWidgetCard::eventFilter(QObject* watched, QEvent* event) {
    // Only what the lift layer draws: a pop-up of a child (the picker's menu) is a window of
    // its own and paints itself.
    if (event->type() == QEvent::Paint && !m_drawingIntoLayer && lift() != HoverLift{} &&
        static_cast<QWidget*>(watched)->window() == window())
        return true;
    // A child of the card laid out anew while lifted; a render sends pending moves and resizes
    // that change nothing, and a descendant's own children move inside it.
    if (lift() != HoverLift{} && watched->parent() == this) {
        if (event->type() == QEvent::Move) {
            auto* move = static_cast<QMoveEvent*>(event);
            if (move->pos() != move->oldPos()) liftedContentMoved();
        } else if (event->type() == QEvent::Resize) {
            auto* resize = static_cast<QResizeEvent*>(event);
            if (resize->size() != resize->oldSize()) liftedContentMoved();
        }
    }
    return DashboardCard::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

SpecTableCard::SpecTableCard(const platform::qt::IconProvider& icons, const SpecTable& table, QWidget* parent)
    : DashboardWidgetCard(kCardHoverScale, parent), m_icons(icons) {
    auto* header = row(5, content());
    m_icon = new SymbolView(icons, QString::fromStdString(table.icon), 11, std::nullopt, this);
    m_title = textLabel(QString::fromStdString(table.title), 12, QFont::DemiBold, Tone::primary, this);
    header->addWidget(m_icon);
    header->addWidget(m_title);
    header->addStretch(1);
    // This stretch takes the spare height below the table. The body is later inserted before it,
    // so the order is header, body, stretch.
    content()->addStretch(1);
    m_table.title = "\x01";  // differs from any table, so the first setTable builds the body
    setTable(table);
}

// Chooses the cheapest of three ways: an equal table does nothing, a table with the same structure
// only gets new value texts, and any other replaces the whole body. m_table holds what is on
// display and is the basis for the next comparison, so it must change together with the widgets.
void SpecTableCard::setTable(const SpecTable& table) {
    if (table == m_table) return;
    if (updateValuesInPlace(table)) return;
    m_table = table;
    m_title->setText(QString::fromStdString(table.title));
    m_icon->setName(QString::fromStdString(table.icon));
    // Deleting the body also deletes its labels and takes it out of the card's layout. No pointer
    // to a row's label may be kept across this call.
    delete m_body;
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(5);
    // The note stands in only for missing rows; a table that has rows ignores it here. With
    // neither rows nor note the body stays empty.
    if (table.rows.empty() && table.note) {
        auto* note = textLabel(QString::fromStdString(*table.note), 11, QFont::Normal, Tone::secondary, m_body);
        note->setWordWrap(true);
        note->setObjectName("note");
        body->addWidget(note);
    } else {
        for (const auto& r : table.rows) {
            auto* line = row(8, body);
            line->setAlignment(Qt::AlignTop);
            auto* label = textLabel(QString::fromStdString(r.label), 11, QFont::Normal, Tone::secondary, m_body);
            auto* value = new TableValueLabel(QString::fromStdString(r.value), m_body);
            value->setTextFormat(Qt::PlainText);
            value->setFont(views::uiFont(11, QFont::Medium, value));
            // These object names are how updateValuesInPlace and shownRows find the labels again;
            // renaming one here breaks those lookups.
            label->setObjectName("label");
            value->setObjectName("value");
            value->setAlignment(Qt::AlignRight | Qt::AlignTop);
            value->setMinimumWidth(0);
            // Ignored removes the text's width from the layout's reckoning, so a long value can't
            // widen the card. The label takes the room left beside the caption and its paintEvent
            // fits the text into it.
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(label);
            line->addWidget(value, 1);
        }
    }
    // Index 1 is directly after the header row and before the stretch.
    content()->insertWidget(1, m_body);
    // A child added to a parent that is already visible stays hidden until it is shown, which
    // matters for rebuilds after the first one.
    m_body->show();
}

// Refuses, and so leads to a rebuild, when there is no body yet, when title, icon or row count
// differ, when the new table is empty, or when any label changed. Five rows with one new value
// pass; the same five with one renamed label don't. All checks come before the first setText, so a
// refusal leaves the display untouched.
bool SpecTableCard::updateValuesInPlace(const SpecTable& table) {
    // Most readings change only their values: keep the rows, change the texts.
    if (!m_body || table.title != m_table.title || table.icon != m_table.icon || table.rows.empty() ||
        table.rows.size() != m_table.rows.size())
        return false;
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        if (table.rows[i].label != m_table.rows[i].label) return false;
    // All value labels are children of the body and were created row by row, so the list comes
    // back in row order and index i matches row i.
    auto values = m_body->findChildren<QLabel*>("value");
    if (values.size() != static_cast<qsizetype>(table.rows.size())) return false;
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        values[static_cast<qsizetype>(i)]->setText(QString::fromStdString(table.rows[i].value));
    // Stored whole, so a changed note is remembered even though the rows on display don't show it.
    m_table = table;
    return true;
}

// Reads the labels themselves and not m_table, so it tells what is really on display. Values come
// in full even where painting shortens them, and a body that shows the note gives an empty list.
std::vector<std::pair<QString, QString>> SpecTableCard::shownRows() const {
    std::vector<std::pair<QString, QString>> out;
    auto labels = m_body->findChildren<QLabel*>("label");
    auto values = m_body->findChildren<QLabel*>("value");
    for (qsizetype i = 0; i < labels.size() && i < values.size(); ++i)
        out.emplace_back(labels[i]->text(), values[i]->text());
    return out;
}

QString SpecTableCard::shownNote() const {
    auto* note = m_body->findChild<QLabel*>("note");
    return note ? note->text() : QString();
}

void SpecTableCard::paintContent(QPainter& painter, const QRectF& contentRect) {
    // Its own surface over the dashboard's: the control background, a faint outline.
    const bool dark = isDark();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline inside the widget; on the bare edge half
    // of it would be cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, platform::qt::materialFill(platform::qt::Material::controlBackground, dark));
    painter.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.06), 1));
    painter.drawPath(shape);
    // Called last so that children rendered into the layer lie over the surface. When the card
    // paints on itself, this call returns without drawing.
    DashboardWidgetCard::paintContent(painter, contentRect);
}

// ---------------------------------------------------------------------------------------------

MetricChartCard::MetricChartCard(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                                 DashboardChartKind kind, QWidget* parent)
    : DashboardWidgetCard(kCardHoverScale, parent), m_runtime(runtime), m_kind(kind) {
    content()->setSpacing(8);
    m_header = new QWidget(this);
    // The same fixed height for every kind, so charts on neighbouring cards begin at the same
    // level whether the header has one line or two.
    m_header->setFixedHeight(42);
    buildHeader(icons);
    content()->addWidget(m_header);
    // Starts with an empty series and a provisional metric; setValues replaces both with the first
    // reading.
    m_chart = new DashboardAreaChart(runtime, DashboardChartSeries({}, DashboardChartMetric::percentage),
                                     chartColor(kind), std::nullopt, this);
    content()->addWidget(m_chart);
    if (auto tip = chartTooltip(kind)) setToolTip(QString::fromStdString(*tip));
}

// Creates just the widgets its kind uses and records them in the members. The switch in setValues
// reaches for the same members without null checks, so a widget dropped here must be dropped there
// as well. The dashes and 0% are placeholders until the first values arrive.
void MetricChartCard::buildHeader(const platform::qt::IconProvider& icons) {
    auto* v = new QVBoxLayout(m_header);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto caption = [&](const char* text) { return textLabel(text, 11, QFont::Normal, Tone::secondary, m_header); };
    auto addLine = [&](int spacing) { return row(spacing, v); };
    switch (m_kind) {
        case DashboardChartKind::level: {
            auto* one = addLine(5);
            one->addWidget(caption("电量"));
            one->addStretch(1);
            one->addWidget(textLabel("满员时间", 10, QFont::Normal, Tone::secondary, m_header));
            m_secondary = textLabel("--", 10, QFont::Medium, Tone::primary, m_header);
            one->addWidget(m_secondary);
            auto* two = addLine(6);
            m_primary = textLabel("0%", 20, QFont::Bold, Tone::primary, m_header);
            two->addWidget(m_primary, 0, Qt::AlignBottom);
            two->addStretch(1);
            m_symbol = new SymbolView(icons, "battery.50", 12, std::nullopt, m_header);
            // A role in place of a colour, so the symbol is dimmed like the secondary labels and
            // follows the palette.
            m_symbol->setForegroundRole(QPalette::PlaceholderText);
            two->addWidget(m_symbol, 0, Qt::AlignVCenter);
            break;
        }
        case DashboardChartKind::watts: {
            auto* one = addLine(5);
            one->addWidget(caption("耗电量"));
            one->addStretch(1);
            // Caption, clock and value share one container so that setValues can hide them
            // together when there is no time to show.
            m_remaining = new QWidget(m_header);
            auto* remaining = new QHBoxLayout(m_remaining);
            remaining->setContentsMargins(0, 0, 0, 0);
            remaining->setSpacing(5);
            remaining->addWidget(textLabel("剩余时间", 10, QFont::Normal, Tone::secondary, m_remaining));
            auto* clock = new SymbolView(icons, "clock", 9, std::nullopt, m_remaining);
            clock->setForegroundRole(QPalette::PlaceholderText);
            remaining->addWidget(clock);
            m_secondary = textLabel("--", 10, QFont::Medium, Tone::primary, m_remaining);
            remaining->addWidget(m_secondary);
            one->addWidget(m_remaining);
            m_picker = new QToolButton(m_header);
            m_picker->setObjectName("windowPicker");
            m_picker->setPopupMode(QToolButton::InstantPopup);
            m_picker->setToolButtonStyle(Qt::ToolButtonTextOnly);
            m_picker->setAutoRaise(true);
            m_picker->setFont(views::uiFont(10, QFont::Medium, m_picker));
            m_picker->setToolTip(QString::fromUtf8(kPowerWindowTooltip));
            m_picker->setStyleSheet(
                "QToolButton#windowPicker { padding: 2px 7px; border: none; border-radius: 8px;"
                " background: rgba(128,128,128,0.14); }"
                " QToolButton#windowPicker::menu-indicator { image: none; width: 0; }");
            auto* menu = new QMenu(m_picker);
            m_picker->setMenu(menu);
            // The menu is filled anew each time it opens, so the check mark reflects m_window, the
            // palette and the screen's pixel ratio at that moment. The icon provider is captured
            // by reference and has to live as long as the menu can open.
            connect(menu, &QMenu::aboutToShow, this, [this, menu, &icons] {
                menu->clear();
                auto checked = checkedPowerWindowOption(m_window);
                for (std::size_t i = 0; i < std::size(kPowerWindowOptions); ++i) {
                    const auto& option = kPowerWindowOptions[i];
                    QAction* action = menu->addAction(QString::fromUtf8(option.label));
                    if (checked == i)
                        action->setIcon(QPixmap::fromImage(
                            icons.image("checkmark", 12, palette().color(QPalette::Text), devicePixelRatioF())));
                    // Copied into the action's handler by value, because the loop's option
                    // reference is gone by the time the user chooses.
                    double seconds = option.seconds;
                    connect(action, &QAction::triggered, this, [this, seconds] {
                        // The choice is only reported, and only if a callback is set. m_window and
                        // the button's text change when the owner answers with setValues.
                        if (onWindowChosen) onWindowChosen(seconds);
                    });
                }
            });
            one->addWidget(m_picker);
            auto* two = addLine(4);
            two->addWidget(new SymbolView(icons, "gauge", 11, kPurple, m_header), 0, Qt::AlignVCenter);
            m_primary = textLabel("--", 20, QFont::Bold, Tone::primary, m_header);
            two->addWidget(m_primary);
            two->addStretch(1);
            break;
        }
        case DashboardChartKind::temperature:
        case DashboardChartKind::capacity:
        case DashboardChartKind::cycles: {
            auto* one = addLine(6);
            const char* title = m_kind == DashboardChartKind::temperature ? "电池温度"
                                : m_kind == DashboardChartKind::capacity  ? "最大容量"
                                                                          : "电池循环";
            one->addWidget(caption(title), 0, Qt::AlignBottom);
            one->addStretch(1);
            m_primary = textLabel("--", 14, QFont::DemiBold, Tone::primary, m_header);
            one->addWidget(m_primary, 0, Qt::AlignBottom);
            // Temperature and capacity carry a fixed accent colour, while the cycle symbol takes a
            // palette role and follows the scheme.
            if (m_kind == DashboardChartKind::temperature)
                m_symbol = new SymbolView(icons, "flame.fill", 10, kOrange, m_header);
            else if (m_kind == DashboardChartKind::capacity)
                m_symbol = new SymbolView(icons, "heart.fill", 10, kPink, m_header);
            else {
                m_symbol = new SymbolView(icons, "clock.arrow.circlepath", 10, std::nullopt, m_header);
                m_symbol->setForegroundRole(QPalette::PlaceholderText);
            }
            one->addWidget(m_symbol, 0, Qt::AlignVCenter);
            // Keeps the single line at the top of the fixed-height header.
            v->addStretch(1);
            break;
        }
    }
}

void MetricChartCard::setValues(const Values& values) {
    const auto& s = values.status;
    // Kept for the picker's menu, which reads it when it next opens.
    m_window = values.powerWindowSeconds;
    switch (m_kind) {
        case DashboardChartKind::level: {
            auto h = levelHeader(s);
            m_secondary->setText(QString::fromStdString(h.timeToFull));
            m_primary->setText(QString::fromStdString(h.level));
            m_symbol->setName(QString::fromStdString(h.symbol));
            break;
        }
        case DashboardChartKind::temperature:
            m_primary->setText(QString::fromStdString(temperatureHeaderText(s)));
            break;
        case DashboardChartKind::watts: {
            // The header is given the same dashed-line value that the chart receives below, so
            // both are fed from one number.
            auto h = wattsHeader(s, values.chart.dashedLine);
            // Hiding the container takes its caption and clock away too; the empty fallback text
            // is then not seen.
            m_remaining->setVisible(h.timeToEmpty.has_value());
            m_secondary->setText(QString::fromStdString(h.timeToEmpty.value_or("")));
            m_primary->setText(QString::fromStdString(h.average));
            m_picker->setText(QString::fromStdString(powerWindowLabel(values.powerWindowSeconds)));
            break;
        }
        case DashboardChartKind::capacity:
            m_primary->setText(QString::fromStdString(capacityHeaderText(s)));
            break;
        case DashboardChartKind::cycles:
            m_primary->setText(QString::fromStdString(cycleHeaderText(s)));
            break;
    }
    // Runs for each kind after its header is filled. The chart decides for itself whether the new
    // series needs easing.
    m_chart->setSeries(values.chart.series, values.chart.dashedLine);
}

// The setting has two receivers, the card's own hover motion and the chart's easing, and
// forwarding to one alone would leave the other moving.
void MetricChartCard::setReduceMotion(bool on) {
    DashboardCard::setReduceMotion(on);
    m_chart->setReduceMotion(on);
}

QStringList MetricChartCard::headerTexts() const {
    QStringList out;
    for (QWidget* w : m_header->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the header did, so it works before the window is
        // on screen and still skips everything inside a hidden remaining-time group.
        if (!w->isVisibleTo(m_header)) continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            out << label->text();
        else if (auto* button = qobject_cast<QToolButton*>(w))
            out << button->text();
        else if (auto* symbol = dynamic_cast<SymbolView*>(w))
            out << symbol->name();
    }
    return out;
}

}  // namespace voltaro::window
