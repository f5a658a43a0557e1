/*
 * Draws the connected ports below a fixed row of controls, either as a compact table or as one
 * detailed card per port. A new status, or a change of the technical-details setting, leads to
 * rebuild, which throws the old content away and makes it again from the stored status. The switch
 * and its label only write the setting; the view reacts through its subscription to that setting,
 * so both controls and any outside change take the same path. Colours are fixed when a widget is
 * made, so the controls row, which outlives rebuilds, has to be restyled separately when the
 * appearance changes.
 */
#include "app/views/ports_widget_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/views/hover_marquee_text.h"
#include "app/views/popover_control_region_registry.h"
#include "app/views/popover_text_colours.h"
#include "app/views/region_reporter.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

namespace {

using telemetry::TypeCPortInfo;
using Role = TypeCPortInfo::ConnectionIndicatorRole;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

const QColor kGreen(52, 199, 89);

QColor roleColour(Role role, bool dark) {
    switch (role) {
        case Role::powerOut:
            return QColor::fromRgbF(0.95f, 0.78f, 0.20f);
        case Role::powerIn:
            return kGreen;
        case Role::data:
            return QColor::fromRgbF(0.22f, 0.55f, 0.98f);
        case Role::inactive:
            break;
    }
    // Only the inactive role gets here: the secondary text colour at 55 % of its own opacity, so
    // it stays fainter than secondary text in both appearances.
    QColor c = popoverSecondaryText(dark);
    c.setAlphaF(c.alphaF() * 0.55);
    return c;
}

QLabel* label(const QString& text, double size, QFont::Weight weight, const QColor& colour, QWidget* parent,
              bool wrap = false) {
    auto* l = new QLabel(parent);
    // Device names and other outside texts pass through here; as plain text, a name containing
    // "<b>" is shown as typed and not read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(uiFont(size, weight));
    l->setWordWrap(wrap);
    // HexArgb keeps the alpha that the dimmed colours depend on. The closing semicolon matters
    // too, since detailedCard appends further rules to this sheet.
    l->setStyleSheet(QString("color: %1;").arg(colour.name(QColor::HexArgb)));
    return l;
}

QLabel* symbol(const platform::qt::IconProvider& icons, const std::string& name, double size, const QColor& tint,
               QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(QPixmap::fromImage(icons.image(qs(name), size, tint, 2.0)));
    // An icon with an empty size still gets a 1 x 1 label.
    l->setFixedSize(icons.size(qs(name), size).toSize().expandedTo(QSize(1, 1)));
    return l;
}

// A filled circle in a colour.
class Dot final : public QWidget {
public:
    Dot(const QColor& colour, QWidget* parent) : QWidget(parent), m_colour(colour) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

// A label that flips a setting on a single tap.
class TapLabel final : public QLabel {
public:
    std::function<void()> onTap;
    using QLabel::QLabel;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release, and only inside the label, so dragging off before letting go cancels
        // the tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
    }
};

std::string deviceSymbolOf(const TypeCPortInfo& port, const platform::qt::IconProvider& icons) {
    return deviceSymbol(port.connectedDeviceSymbolCandidates(), [&](const std::string& n) { return icons.has(qs(n)); });
}

}  // namespace

// Builds the controls once, then the first content. restyleControls needs the title, symbol and
// details label to exist, and rebuild needs the switch and the layout, so both calls come after
// those are assigned.
PortsWidgetView::PortsWidgetView(PortsWidgetServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_controls = new QWidget(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const auto& strings = m_services.strings;
    m_titleSymbol = symbol(m_services.icons, "cable.connector", 9, popoverSecondaryText(false), m_controls);
    row->addWidget(m_titleSymbol);
    m_title = label(qs(strings.text("ports.title")), 10, QFont::Medium, popoverSecondaryText(false), m_controls);
    row->addWidget(m_title);
    row->addStretch(1);
    auto* toggle = new SwitchToggle(SwitchSize::mini, m_controls);
    toggle->setOnColor(kGreen);
    toggle->setAccessibleName(qs(strings.text("ports.technicalDetails")));
    m_switch = toggle;
    auto& settings = m_services.settings;
    // clicked reports the user's own clicks. Unlike toggled it stays silent when rebuild calls
    // setChecked, so showing the setting never writes it back. The lambda refers to the settings
    // manager itself, which must outlive this view.
    connect(toggle, &QAbstractButton::clicked, this,
            [&settings](bool on) { settings.showPortsTechnicalDetails.set(on); });
    row->addWidget(toggle);
    auto* details = new TapLabel(m_controls);
    details->setTextFormat(Qt::PlainText);
    details->setText(qs(strings.text("ports.technicalDetails")));
    details->setFont(uiFont(9));
    // Flips the stored setting and leaves the switch alone; the subscription's rebuild brings the
    // switch in line.
    details->onTap = [&settings] { settings.showPortsTechnicalDetails.set(!settings.showPortsTechnicalDetails.get()); };
    m_detailsLabel = details;
    row->addWidget(details);
    restyleControls();
    m_layout->addWidget(m_controls);
    // A long press on the controls never starts edit mode.
    new RegionReporter(m_controls, m_services.root, "portsControls", PopoverControlRegionRegistry::shared().frames);
    QPointer<PortsWidgetView> self(this);
    // The value delivered on subscribing is dropped because the rebuild at the end of the
    // constructor reads the setting itself. The QPointer turns a delivery after the view's
    // destruction into a no-op.
    m_cancellables += settings.showPortsTechnicalDetails.sink(
        [self](const bool&) {
            if (self) self->rebuild();
        },
        {.dropFirst = true});
    rebuild();
}

PortsWidgetView::~PortsWidgetView() {
    // Ends the settings subscription before the members that rebuild uses are destroyed.
    m_cancellables.cancelAll();
}

void PortsWidgetView::setStatus(const telemetry::BatteryStatus& status, bool dark) {
    m_status = status;
    // m_dark has to change before either call below, as both read it for their colours. The
    // controls are restyled only on a real change, the content on each status.
    if (dark != m_dark) {
        m_dark = dark;
        restyleControls();
    }
    rebuild();
}

void PortsWidgetView::restyleControls() {
    const QColor secondary = popoverSecondaryText(m_dark);
    m_titleSymbol->setPixmap(QPixmap::fromImage(m_services.icons.image("cable.connector", 9, secondary, 2.0)));
    const QString colour = QString("color: %1;").arg(secondary.name(QColor::HexArgb));
    m_title->setStyleSheet(colour);
    m_detailsLabel->setStyleSheet(QString("color: %1;").arg(popoverPrimaryText(m_dark).name(QColor::HexArgb)));
}

int PortsWidgetView::heightForWidth(int width) const {
    // Wrapped texts make the plain size hint taller than the card's width needs.
    return m_layout->hasHeightForWidth() ? m_layout->heightForWidth(width) : m_layout->sizeHint().height();
}

QSize PortsWidgetView::sizeHint() const {
    return {300, heightForWidth(300)};
}

// One table line. The row starts without a parent and gets one when rebuild adds it to the
// content's layout. among is the full list of connected ports, which the role and live watts are
// worked out against.
QWidget* PortsWidgetView::conciseRow(const TypeCPortInfo& port, const std::vector<TypeCPortInfo>& among) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 5, 0, 5);
    h->setSpacing(8);
    auto* device = new QWidget(row);
    // The fixed parts just fit: dot 6, gap 4, symbol 13, gap 4 and name 132 make 159 of the 160
    // pt. Widening one means widening the column, and the header's column in rebuild with it.
    device->setFixedWidth(160);
    auto* d = new QHBoxLayout(device);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(4);
    d->addWidget(new Dot(roleColour(port.connectionIndicatorRole(among, m_status), m_dark), device));
    auto* sym =
        symbol(m_services.icons, deviceSymbolOf(port, m_services.icons), 11, popoverPrimaryText(m_dark), device);
    sym->setFixedWidth(13);
    sym->setAlignment(Qt::AlignCenter);
    d->addWidget(sym);
    QFont font = uiFont(11, QFont::Medium);
    auto* name = new HoverMarqueeText(m_services.main, device);
    name->setFixedSize(132, 15);
    name->setText(qs(port.connectedDeviceLabel()), font, popoverPrimaryText(m_dark));
    name->setHelp(qs(port.connectedDeviceText()));
    d->addWidget(name);
    d->addStretch(1);
    h->addWidget(device);
    auto* power = label(qs(livePowerText(port, port.displayLiveWatts(among, m_status))), 11, QFont::Medium,
                        popoverPrimaryText(m_dark), row);
    power->setFixedWidth(66);
    power->setToolTip(
        QString::fromUtf8("正号表示电力流入Mac；负号表示Mac向外供电。没有独立读数时显示--，"
                          "正在供电但固件未上报瓦数时显示「取电中」。"));
    h->addWidget(power);
    auto* ability = new HoverMarqueeText(m_services.main, row);
    // 148 pt, or what the card leaves of it.
    ability->setFixedHeight(15);
    ability->setMaximumWidth(148);
    // A zero minimum lets the layout squeeze this cell instead of widening the card. At 300 pt
    // wide it gets 300 - 160 - 66 - 2 x 8 = 58 pt, and longer text is left to the marquee.
    ability->setMinimumWidth(0);
    ability->setText(qs(port.conciseAbilityText()), font, popoverPrimaryText(m_dark));
    ability->setHelp(qs(port.conciseDataText() + " · " + port.conciseProtocolText()));
    h->addWidget(ability, 1);
    return row;
}

// One card, filled from top to bottom: header, live headline, subtitle, banner, then the sections.
// Blocks go into the layout in the order the code runs, so moving a block moves it on screen.
QWidget* PortsWidgetView::detailedCard(const TypeCPortInfo& port, const std::vector<TypeCPortInfo>& among) {
    const auto& strings = m_services.strings;
    auto* card = new QWidget;
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 0, 0, 4);
    v->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addWidget(symbol(m_services.icons, deviceSymbolOf(port, m_services.icons), 10,
                             roleColour(port.connectionIndicatorRole(among, m_status), m_dark), card));
    auto* name = label(qs(port.connectedDeviceLabel()), 9.5, QFont::Medium, popoverPrimaryText(m_dark), card);
    name->setToolTip(qs(port.connectedDeviceText()));
    header->addWidget(name);
    header->addStretch(1);
    v->addLayout(header);
    v->addWidget(label(qs(liveHeadline(port, port.displayLiveWatts(among, m_status))), 10, QFont::DemiBold,
                       popoverPrimaryText(m_dark), card));
    v->addWidget(label(qs(port.detailSubtitle()), 9, QFont::Normal, popoverSecondaryText(m_dark), card, true));
    std::optional<std::string> banner;
    switch (portBanner(port)) {
        case PortBanner::displayRunning:
            // The name can be read directly because portBanner returns displayRunning only when it
            // is set.
            banner = strings.text("ports.displayRunning") + " · " + *port.displayProductName;
            break;
        case PortBanner::powerSupplying:
            banner = strings.text("ports.powerSupplying");
            break;
        case PortBanner::powerFlowing:
            banner = strings.text("ports.powerFlowing");
            break;
        case PortBanner::none:
            break;
    }
    if (banner) {
        // The banner's dark green is for a light card; on a dark one the text takes the primary colour.
        const QColor text = m_dark ? popoverPrimaryText(true) : QColor::fromRgbF(0.15f, 0.45f, 0.25f);
        auto* b = label(qs(*banner), 9, QFont::Normal, text, card, true);
        b->setContentsMargins(6, 4, 6, 4);
        // Appended to the label's own sheet, since setStyleSheet replaces the whole sheet and the
        // text colour would be lost. The tint is kGreen's red, green and blue at a low alpha.
        b->setStyleSheet(b->styleSheet() + "background: rgba(52,199,89,36); border-radius: 4px;");
        v->addWidget(b);
    }
    // A port that should not display ends here with the idle line, so the sections and the cable
    // note below are for the others.
    if (!port.shouldDisplay()) {
        v->addWidget(label(qs(strings.text("ports.idle")), 9, QFont::Normal, popoverSecondaryText(m_dark), card));
        return card;
    }
    auto heading = [&](const char* key) {
        auto* h = label(qs(strings.text(key)), 9, QFont::DemiBold, popoverSecondaryText(m_dark), card);
        h->setContentsMargins(0, 2, 0, 0);
        v->addWidget(h);
    };
    auto bullet = [&](const std::string& text) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        // The dot is a separate label aligned to the top, so it stays beside the first line when
        // the text wraps and the wrapped lines keep their indent.
        auto* dot = label("•", 9.5, QFont::Normal, popoverSecondaryText(m_dark), card);
        dot->setAlignment(Qt::AlignTop);
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addWidget(label(qs(text), 9.5, QFont::Normal, popoverPrimaryText(m_dark), card, true), 1);
        v->addLayout(row);
    };
    heading("ports.section.measured");
    if (auto contract = port.negotiatedContractText())
        bullet(strings.format("ports.negotiated", {*contract}));
    else
        bullet(strings.text("ports.noContract"));
    // The video line appears for a named display or for an active transport spelled exactly
    // "DisplayPort"; either one is enough.
    bool dp = std::find(port.transportsActive.begin(), port.transportsActive.end(), "DisplayPort") !=
              port.transportsActive.end();
    if (port.displayProductName || dp) bullet(strings.text("ports.dpVideo"));
    bullet(strings.format("ports.dataBullet", {port.conciseDataText()}));
    if (port.pdSpecRevision) bullet(strings.format("ports.pdBullet", {pdRevisionText(*port.pdSpecRevision)}));
    // Needs both an identity and a name lookup, as calling an empty std::function would throw. The
    // arguments are the vendor name, vendor ID and product ID in that order, so a translated
    // format can reorder them with %1$@, %2$ld and %3$ld.
    if (auto id = portIdentity(port); id && m_services.vendorName) {
        heading("ports.section.known");
        std::string vendor = m_services.vendorName(id->vendorID);
        if (id->productID)
            bullet(strings.format("ports.madeByWithPid", {vendor, id->vendorID, *id->productID}));
        else
            bullet(strings.format("ports.madeBy", {vendor, id->vendorID}));
    }
    if (auto max = port.chargerDeclaredMaxPowerMW()) {
        heading("ports.section.charger");
        bullet(strings.format("ports.chargerMax", {chargerMaxText(*max)}));
    }
    if (!port.powerOptions.empty()) {
        heading("ports.section.pdProfiles");
        for (const auto& option : port.powerOptions) {
            auto* row = new QHBoxLayout;
            row->setSpacing(4);
            // The option in use is marked three ways: green tint, filled check mark and a trailing
            // label. The others get a circle at 45 % of the secondary colour's opacity.
            QColor tint = option.isCurrent ? kGreen : popoverSecondaryText(m_dark);
            if (!option.isCurrent) tint.setAlphaF(tint.alphaF() * 0.45);
            row->addWidget(
                symbol(m_services.icons, option.isCurrent ? "checkmark.circle.fill" : "circle", 9, tint, card));
            row->addWidget(label(qs(option.displayText()), 9.5, QFont::Normal, popoverPrimaryText(m_dark), card));
            if (option.isCurrent)
                row->addWidget(label(qs(strings.text("ports.current")), 9, QFont::Medium, kGreen, card));
            row->addStretch(1);
            v->addLayout(row);
        }
    }
    // Shown when the cable gave no vendor ID, but only on a port that is active or has negotiated
    // power above zero.
    if (!port.cableVendorID && (port.isActive || (port.negotiatedPowerMW && *port.negotiatedPowerMW > 0))) {
        auto* note =
            label(qs(strings.text("ports.noEmarker")), 9, QFont::Normal, popoverSecondaryText(m_dark), card, true);
        note->setContentsMargins(0, 1, 0, 0);
        v->addWidget(note);
    }
    return card;
}

// Makes the content again from m_status, m_dark and the setting; nothing is carried over from the
// old widgets, so a text held by one of them is lost here.
void PortsWidgetView::rebuild() {
    bool details = m_services.settings.showPortsTechnicalDetails.get();
    static_cast<QAbstractButton*>(m_switch)->setChecked(details);
    static_cast<QLabel*>(m_detailsLabel)
        ->setStyleSheet(QString("color: %1;").arg(popoverSecondaryText(m_dark).name(QColor::HexArgb)));
    // Deleted at once and not later, so the layout never measures old and new content together; on
    // the first call the pointer is null and nothing happens. The switch and label whose clicks
    // lead here belong to m_controls, so they survive their own click handlers.
    delete m_content;
    m_content = new QWidget(this);
    auto* v = new QVBoxLayout(m_content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const auto& strings = m_services.strings;
    auto connected = connectedPorts(m_status.typeCPorts);
    if (connected.empty()) {
        v->addWidget(label(qs(strings.text("ports.noConnectedPorts")), 11, QFont::Normal, popoverSecondaryText(m_dark),
                           m_content));
    } else if (details) {
        for (const auto& port : connected) v->addWidget(detailedCard(port, connected));
    } else {
        auto* header = new QWidget(m_content);
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 0, 4);
        h->setSpacing(8);
        auto* device = label(qs(strings.text("ports.device")), 10, QFont::Normal, popoverSecondaryText(m_dark), header);
        // The widths 160 and 66 and the spacing of 8 repeat those in conciseRow; the headings line
        // up with their columns only while both places agree.
        device->setFixedWidth(160);
        auto* power = label(qs(strings.text("ports.power")), 10, QFont::Normal, popoverSecondaryText(m_dark), header);
        power->setFixedWidth(66);
        h->addWidget(device);
        h->addWidget(power);
        h->addWidget(label(qs(strings.text("ports.ability")), 10, QFont::Normal, popoverSecondaryText(m_dark), header),
                     1);
        v->addWidget(header);
        for (const auto& port : connected) v->addWidget(conciseRow(port, connected));
    }
    m_layout->addWidget(m_content);
    // On screen a new child stays hidden until shown, and the layout would measure without it.
    m_content->show();
    m_layout->activate();
    // The number of rows and the mode may have changed the height, so the parent layout is told to
    // ask for heightForWidth again.
    updateGeometry();
}

// Two passes: non-empty labels first, then the marquee cells. In the concise table a row's power
// text therefore comes before its device name. Symbol labels hold a pixmap and no text, so they
// are left out.
QStringList PortsWidgetView::shownTexts() const {
    QStringList out;
    for (auto* l : findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    // No meta-object of its own: found by its C++ type.
    for (auto* w : findChildren<QWidget*>())
        if (auto* m = dynamic_cast<HoverMarqueeText*>(w)) out << m->text();
    return out;
}

}  // namespace voltaro::views
