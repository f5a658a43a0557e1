/*
 * Shows the power that ports deliver to connected devices, through text functions, a view and a
 * window around it. The view keeps its components, colour and appearance, and setComponents throws
 * the old content away and rebuilds it from them: a header with the total, a divider, one card per
 * supplying port or an empty note, and a footnote. The window forwards to the view, then fits
 * itself to the new size and paints the background, since the view's labels are transparent.
 */
#include "app/views/port_output_details_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/format.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::views {

std::string portOutputWattsText(std::optional<double> watts) {
    // Missing, infinite and NaN readings all give the dash.
    if (!watts || !std::isfinite(*watts)) return "— W";
    double x = *watts;
    // Keeps a tiny flow from reading as 0.00 W; zero itself still does.
    if (x > 0 && x < 0.01) return "<0.01 W";
    std::string text = platform::formatC(x < 10 ? "%.2f W" : "%.1f W", x);
    // Drops a bare .0 from the one-decimal form: 12.04 becomes 12.0 W, then 12 W. The two-decimal
    // form is untouched, as 5.00 W holds no match.
    for (std::size_t at; (at = text.find(".0 W")) != std::string::npos;) text.replace(at, 4, " W");
    return text;
}

std::string portOutputTotalText(const telemetry::PowerFlowComponents& components) {
    // Takes the total from the first port output entry; it is not summed from the ports.
    for (const auto& output : components.outputs)
        if (output.node == telemetry::PowerFlowNode::portOutput) return portOutputWattsText(output.watts);
    return "— W";
}

// No device kind gives the plug, a kind outside the table the ellipsis; names must match exactly,
// including case.
std::string portOutputDeviceSymbol(const std::optional<std::string>& kind) {
    if (!kind) return "plug";
    static const std::pair<const char*, const char*> kSymbols[] = {
        {"iPhone", "iphone"},          {"iPad", "iphone"},        {"Apple Watch", "watch"},
        {"Mac", "laptopcomputer"},     {"硬盘", "externaldrive"}, {"摄像头", "camera"},
        {"打印机", "printer"},         {"键盘", "keyboard"},      {"鼠标", "computer.mouse"},
        {"扩展坞", "cable.connector"},
    };
    for (const auto& [name, symbol] : kSymbols)
        if (*kind == name) return symbol;
    return "ellipsis";
}

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* text(const QString& s, double size, QFont::Weight weight, const QColor& colour, QWidget* parent,
             bool wrap = false) {
    auto* l = new QLabel(parent);
    // Plain text keeps markup characters in a string from being interpreted.
    l->setTextFormat(Qt::PlainText);
    l->setText(s);
    l->setFont(uiFont(size, weight));
    l->setWordWrap(wrap);
    // HexArgb keeps the alpha, which the faded colours depend on; the default name() would drop
    // it.
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
    return l;
}

QLabel* symbolLabel(const platform::qt::IconProvider& icons, const std::string& name, double size, const QColor& tint,
                    QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(QPixmap::fromImage(icons.image(qs(name), size, tint, 2.0)));
    // At least 1 by 1, even for a symbol without size.
    l->setFixedSize(icons.size(qs(name), size).toSize().expandedTo(QSize(1, 1)));
    l->setStyleSheet("background: transparent;");
    return l;
}

class Dot final : public QWidget {
public:
    Dot(QColor c, QWidget* parent) : QWidget(parent), m_c(c) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_c);
        // The fixed 6 by 6 size makes this a circle.
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_c;
};

// A row's backdrop: the primary colour at 5 %.
class RowCard final : public QWidget {
public:
    RowCard(QColor fill, QWidget* parent) : QWidget(parent), m_fill(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
};

}  // namespace

PortOutputDetailsView::PortOutputDetailsView(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons) {
    // The elision width in rebuild counts on this 300.
    setFixedWidth(300);
    setAccessibleName(QString::fromUtf8("接口供电"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Comes after the layout is set, because rebuild adds to it through layout().
    rebuild();
}

void PortOutputDetailsView::setComponents(const telemetry::PowerFlowComponents& components, const QColor& portColour,
                                          bool dark) {
    m_components = components;
    m_portColour = portColour;
    m_dark = dark;
    rebuild();
}

void PortOutputDetailsView::rebuild() {
    // Deleting the old content also takes it out of the layout and destroys its labels and cards,
    // so no pointer to them may be kept across a rebuild.
    delete m_content;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    QColor primary = m_dark ? Qt::white : Qt::black;
    QColor secondary = popoverSecondaryText(m_dark);
    // Texts, divider and cards share one base colour and differ in opacity.
    auto faded = [&](double a) {
        QColor c = primary;
        c.setAlphaF(a);
        return c;
    };
    auto* v = new QVBoxLayout(m_content);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolLabel(m_icons, "cable.connector", 13, m_portColour, m_content));
    header->addWidget(text(QString::fromUtf8("接口供电"), 13, QFont::DemiBold, faded(0.85), m_content));
    header->addStretch(1);
    header->addWidget(text(qs(portOutputTotalText(m_components)), 16, QFont::Bold, faded(0.85), m_content));
    v->addLayout(header);
    auto* divider = new QWidget(m_content);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QString("background: %1;").arg(faded(0.12).name(QColor::HexArgb)));
    v->addWidget(divider);
    if (m_components.supplyingPorts.empty()) {
        v->addWidget(text(QString::fromUtf8(kPortOutputEmpty), 11, QFont::Normal, secondary, m_content));
    } else {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(8);
        for (const auto& port : m_components.supplyingPorts) {
            auto* card = new RowCard(faded(0.05), m_content);
            auto* r = new QVBoxLayout(card);
            r->setContentsMargins(8, 8, 8, 8);
            r->setSpacing(3);
            auto* top = new QHBoxLayout;
            top->setSpacing(6);
            top->addWidget(new Dot(m_portColour, card));
            top->addWidget(text(qs(port.displayName()), 12, QFont::DemiBold, faded(0.85), card));
            top->addStretch(1);
            top->addWidget(
                text(qs(portOutputWattsText(port.measuredOutboundWatts)), 12, QFont::DemiBold, faded(0.85), card));
            r->addLayout(top);
            auto* device = new QHBoxLayout;
            device->setSpacing(5);
            auto* sym = symbolLabel(m_icons, portOutputDeviceSymbol(port.usbDeviceKind), 10, faded(0.7), card);
            // A fixed column, so device names line up beside symbols of different widths.
            sym->setFixedWidth(12);
            sym->setAlignment(Qt::AlignCenter);
            device->addWidget(sym);
            // Created empty because the elision below needs the label's font.
            auto* deviceText = text({}, 11, QFont::Medium, faded(0.85), card);
            // The room left for the name: 300 less 32 for the content's margins, 16 for the card's
            // margins and 17 for the symbol and its gap (12 + 5), which is 235. Changing any of
            // those means changing this sum.
            deviceText->setText(QFontMetrics(deviceText->font())
                                    .elidedText(qs(port.connectedDeviceText()), Qt::ElideRight, 300 - 32 - 16 - 17));
            device->addWidget(deviceText, 1);
            r->addLayout(device);
            auto* ability = text(qs(port.conciseAbilityText()), 10, QFont::Normal, secondary, card, true);
            // At most two lines.
            ability->setMaximumHeight(QFontMetrics(ability->font()).lineSpacing() * 2);
            r->addWidget(ability);
            rows->addWidget(card);
        }
        v->addLayout(rows);
    }
    v->addWidget(text(QString::fromUtf8(kPortOutputFootnote), 9, QFont::Normal, secondary, m_content, true));
    // Made while the view shows, the content would stay hidden until a queued show and count
    // for nothing in the size: an open window would shrink to no height and lose its place
    // and the keyboard. Shown now, it counts.
    m_content->show();
    adjustSize();
}

PortOutputDetailsWindow::PortOutputDetailsWindow(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_view(new PortOutputDetailsView(icons, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void PortOutputDetailsWindow::setComponents(const telemetry::PowerFlowComponents& components, const QColor& portColour,
                                            bool dark) {
    m_dark = dark;
    // The view resizes first; the window's own adjustSize below then works from the new size.
    m_view->setComponents(components, portColour, dark);
    adjustSize();
    // Repaints even when the size is unchanged, as when only the appearance flips.
    update();
}

void PortOutputDetailsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), platform::qt::materialFill(platform::qt::Material::popover, m_dark));
}

QStringList PortOutputDetailsView::shownTexts() const {
    QStringList out;
    // The search goes through all descendants. Symbol labels hold a pixmap and no text, so they
    // drop out; a device name comes back as shown, possibly shortened.
    for (auto* l : findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

}  // namespace voltaro::views
