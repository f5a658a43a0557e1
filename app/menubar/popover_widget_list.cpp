/*
 * Builds and keeps up to date the popover's column: the power-flow diagram, the widget cards, then
 * the notice and the banners. Any published change runs refresh(), which reads all the state
 * again, fills the card bodies and sets banner visibility, then calls relayout(). That computes
 * the final frames and hands them to the motion, and applyMotion() moves the real widgets to the
 * poses of the moment, driven by a timer until nothing moves. The cards' slots take the final
 * frames at once, so the reported regions do not follow the animation. Order matters: visibility
 * before layout, poses before the drag ghost.
 */
#include "app/menubar/popover_widget_list.h"

#include "app/menubar/popover_widget_parts.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>

#include "app/core/settings_manager.h"
#include "app/core/user_facing_text.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/menubar/popover_banner_services.h"
#include "app/menubar/popover_high_usage_source.h"
#include "app/menubar/popover_history_source.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/menubar/status_bar_services.h"
#include "app/telemetry/type_c_port_info.h"
#include "app/views/component_edge_shadow.h"
#include "app/views/popover_control_region_registry.h"
#include "app/views/popover_graph_view.h"
#include "app/views/popover_info_view.h"
#include "app/views/power_flow_sankey_view.h"
#include "app/views/ports_widget_view.h"
#include "app/views/region_reporter.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"

namespace voltaro::menubar {

namespace listui {

using views::ComponentEdgeShadow;
using views::uiFont;
// A const at namespace scope is local to its file unless it was first declared extern; the
// declaration lets other files link to this one.
extern const ComponentEdgeShadow kCardShadow;
const ComponentEdgeShadow kCardShadow(ComponentEdgeShadow::Elevation::card, true);

extern const QColor kOrange, kGreen, kRed;
const QColor kOrange(255, 149, 0);
const QColor kGreen(52, 199, 89);
const QColor kRed(255, 59, 48);

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The width counts just for widgets whose height depends on it, such as wrapped text; others
// answer with their size hint.
int heightAt(QWidget* w, int width) {
    if (w->hasHeightForWidth()) return w->heightForWidth(width);
    return w->sizeHint().height();
}

// A text button of the banners: plain style, the text only.
QPushButton* plainButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the colour's alpha in the style sheet; the default name() would drop it.
    b->setStyleSheet(QString("QPushButton { border: none; padding: 0; background: transparent; color: %1; }")
                         .arg(colour.name(QColor::HexArgb)));
    b->adjustSize();
    return b;
}

QLabel* symbolLabel(const platform::qt::IconProvider& icons, const QString& name, double size, const QColor& tint,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    QImage image = icons.image(name, size, tint, 2.0);
    label->setPixmap(QPixmap::fromImage(image));
    // At least 1 x 1, also when the rounded symbol size comes out empty.
    label->setFixedSize(icons.size(name, size).toSize().expandedTo(QSize(1, 1)));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // outside strings are never markup
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    // Changed on a copy of the label's own palette, so the other colour roles stay as they were.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

// Fades a widget and its children; fully opaque ones carry no effect.
void setFaded(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1) {
        // The widget owns its effect, and setting null deletes it, so the pointer must not be used
        // after this.
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

void paintRounded(QWidget* w, const QColor& fill, double radius) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(w->rect()), radius, radius);
    p.fillPath(path, fill);
}

}  // namespace listui

namespace {

using namespace listui;
using views::uiFont;

// Keys listed here get a PopoverGraphView in makeBody() and are cast to one in refresh(). A new
// graph key needs its case in graphContent() too, or it draws the level history.
bool isGraph(PopoverWidgetKey key) {
    return key == PopoverWidgetKey::levelGraph || key == PopoverWidgetKey::tempGraph ||
           key == PopoverWidgetKey::wattsGraph || key == PopoverWidgetKey::capacityGraph;
}

// Works for any sample type with a sampleValue(); the series order is kept and an empty series
// gives an empty vector.
template <class Sample>
std::vector<double> valuesOf(const std::vector<Sample>& series) {
    std::vector<double> out;
    out.reserve(series.size());
    for (const auto& sample : series) out.push_back(sample.sampleValue());
    return out;
}

// The graph of a key, from its history.
views::GraphContent graphContent(PopoverWidgetKey key, PopoverHistorySource& h, const QColor& accent, bool dark) {
    using views::GraphMetric;
    switch (key) {
        case PopoverWidgetKey::tempGraph:
            return views::metricGraphContent("电池温度", "flame", views::kGraphOrange, GraphMetric::temperature,
                                             valuesOf(h.temperatureHistory().get()));
        case PopoverWidgetKey::wattsGraph:
            return views::metricGraphContent("功耗", "bolt.fill", views::kGraphPurple, GraphMetric::watts,
                                             valuesOf(h.wattsHistory().get()));
        case PopoverWidgetKey::capacityGraph:
            return views::metricGraphContent("最大容量", "heart.fill", views::kGraphPink, GraphMetric::capacity,
                                             valuesOf(h.capacityHistory().get()));
        default:
            return views::levelGraphContent(valuesOf(h.levelHistory().get()), accent, dark);
    }
}

// The high-usage card's body: the "耗电前三：" header over the compact list of three.
class HighUsageBody final : public QWidget {
public:
    HighUsageBody(const platform::qt::IconProvider& icons, QWidget* parent)
        : QWidget(parent), m_icons(icons), m_list(new views::HighUsageList(icons, true, this)) {}
    views::HighUsageList* list() const { return m_list; }
    void set(const std::vector<views::HighUsageItem>& items, bool measuring, bool dark) {
        m_dark = dark;
        m_list->setItems(items, 3, measuring, dark);
        // New items can change the list's height without a resize of this widget, so the list is
        // placed again by hand. The handler ignores its argument, which makes null acceptable.
        resizeEvent(nullptr);
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    // A header line of 13 and a gap of 5 make the 18 at which resizeEvent() places the list; the
    // two must change together. With a list 60 high the body asks for 78.
    int heightForWidth(int) const override { return 13 + 5 + m_list->sizeHint().height(); }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    void resizeEvent(QResizeEvent*) override { m_list->setGeometry(0, 18, width(), m_list->sizeHint().height()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor sec = views::popoverSecondaryText(m_dark);
        QSizeF s = m_icons.size("bolt.badge.clock", 9);
        // Centres the symbol in the 13 pt header line: one 9 high starts at y = 2.
        m_icons.paint(p, "bolt.badge.clock", QRectF(0, (13 - s.height()) / 2, s.width(), s.height()), sec);
        p.setPen(sec);
        p.setFont(uiFont(10, QFont::Medium, this));
        p.drawText(QRectF(s.width() + 4, 0, width(), 13), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromUtf8("耗电前三："));
    }

private:
    const platform::qt::IconProvider& m_icons;
    views::HighUsageList* m_list;
    bool m_dark = false;
};

}  // namespace

using namespace listui;

// ---- The list ----------------------------------------------------------------------------

struct PopoverWidgetList::Card {
    // The widgets are children of the list, which deletes them; these are plain pointers. The
    // button and the handle are siblings of the card, not its children, so they are placed, raised
    // and faded separately.
    PopoverCardWidget* widget = nullptr;
    PaintedButton* remove = nullptr;
    QLabel* handle = nullptr;
    // The card's place in the layout, where it eases to: its region while it moves or is
    // dragged (hidden behind its grab), so a drag over a card that is gliding away does not
    // swap it back.
    QWidget* slot = nullptr;
    // Watches the slot, not the card. The list's members are destroyed before QWidget deletes its
    // children, so the reporter goes before its slot.
    std::unique_ptr<views::RegionReporter> reporter;
};

PopoverWidgetList::PopoverWidgetList(WidgetListServices services, QWidget* root, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_root(root), m_runtime(platform::Runtime::current()) {
    m_motionTimer.setInterval(16);  // the eye's frames while the list moves
    connect(&m_motionTimer, &QTimer::timeout, this, [this] { applyMotion(); });
    // Without a factory, or when it gives null, there is no diagram and the cards start at the
    // top.
    if (m_services.diagram) m_diagram = m_services.diagram(this);
    m_ghost = new DragGhost(this);
    // Pointer events fall through to what lies beneath, so the ghost does not get in the way of
    // the drag.
    m_ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ghost->hide();
    m_notice = textLabel({}, uiFont(10), kOrange, true, this);
    m_notice->hide();
    // Without banner services none of the three banners is made, which is why trailingItems()
    // tests each pointer.
    if (auto* banners = m_services.banners) {
        m_installFlow = std::make_unique<HelperInstallFlow>(*banners, m_services.main);
        // Becomes null when the list is destroyed, so a late change from the flow does nothing.
        QPointer<PopoverWidgetList> self(this);
        m_installFlow->onChange = [self] {
            if (self) self->refresh();
        };
        m_helper = new HelperBannerWidget(m_services.icons, *m_installFlow, this);
        m_systemCheck = new SystemCheckBannerWidget(m_services.icons, this);
        connect(m_systemCheck, &QAbstractButton::clicked, this, [banners] { banners->openSystemBatterySettings(); });
        m_update = new UpdateBannerWidget(m_services.icons, *banners, this);
        new views::RegionReporter(m_update, m_root, "silentUpdateBanner",
                                  views::PopoverControlRegionRegistry::shared().frames);
        // An explicit hide keeps the banners from appearing along with the list. It also makes
        // isVisibleTo() false, which relayout() reads as taking no room.
        m_helper->hide();
        m_systemCheck->hide();
        m_update->hide();
    }
    // Fills the list once by hand, since the subscriptions drop their first value. Without the
    // drop each of them would run its own full refresh here.
    refresh();
    subscribe();
}

PopoverWidgetList::~PopoverWidgetList() {
    // Ends the subscriptions while the members that refresh() uses still exist.
    m_cancellables.cancelAll();
}

void PopoverWidgetList::subscribe() {
    QPointer<PopoverWidgetList> self(this);
    // The published value is ignored: refresh() reads everything again, so one handler serves
    // every source.
    auto again = [self](const auto&) {
        if (self) self->refresh();
    };
    auto& s = m_services.settings;
    for (auto key : core::allCases<PopoverWidgetKey>())
        m_cancellables += core::widgetFlag(key, s).sink(again, {.dropFirst = true});
    m_cancellables += s.popoverWidgetOrder.sink(again, {.dropFirst = true});
    m_cancellables += s.popoverEditMode.sink(again, {.dropFirst = true});
    // Starting or ending a drag goes the same way: relayout() passes the dragged key on to the
    // motion.
    m_cancellables += s.draggingPopoverWidget.sink(again, {.dropFirst = true});
    m_cancellables += s.showSystemCheck.sink(again, {.dropFirst = true});
    m_cancellables += m_services.battery.status().sink(again, {.dropFirst = true});
    if (auto* h = m_services.highUsage) {
        m_cancellables += h->topRankedApps().sink(again, {.dropFirst = true});
        m_cancellables += h->hasMeasurement().sink(again, {.dropFirst = true});
    }
    if (auto* h = m_services.histories) {
        m_cancellables += h->levelHistory().sink(again, {.dropFirst = true});
        m_cancellables += h->temperatureHistory().sink(again, {.dropFirst = true});
        m_cancellables += h->wattsHistory().sink(again, {.dropFirst = true});
        m_cancellables += h->capacityHistory().sink(again, {.dropFirst = true});
    }
    if (auto* b = m_services.banners) {
        m_cancellables += b->shouldShowHelperSetupBanner().sink(again, {.dropFirst = true});
        m_cancellables += b->nativeLimitNotice().sink(again, {.dropFirst = true});
        m_cancellables += b->helperConnected().sink(again, {.dropFirst = true});
        m_cancellables += b->systemCheckItems().sink(again, {.dropFirst = true});
        m_cancellables += b->updateReadyToInstall().sink(again, {.dropFirst = true});
        m_cancellables += b->silentNoticeDismissed().sink(again, {.dropFirst = true});
    }
}

// Makes the inside of a card, or null when the service behind the key is absent; refresh() then
// leaves the key out. The type made for a key must match the cast refresh() applies to that key's
// body.
QWidget* PopoverWidgetList::makeBody(PopoverWidgetKey key, QWidget* parent) {
    if (key == PopoverWidgetKey::powerMode) {
        // Without the charge service's switch the row would be a dead control.
        if (!m_services.setLowPowerMode) return nullptr;
        auto* row = new PowerModeRowWidget(m_services.icons, parent);
        // The row is the connection's context, so the connection ends with it. lowPower() is read
        // at the click, which makes the action follow the state shown at that moment.
        connect(row, &QAbstractButton::clicked, row,
                [this, row] { m_services.setLowPowerMode(powerModeAction(row->lowPower())); });
        // A long press on the switch never starts edit mode.
        new views::RegionReporter(row, m_root, "powerModeButton", views::PopoverControlRegionRegistry::shared().frames);
        return row;
    }
    if (key == PopoverWidgetKey::ports) {
        if (!m_services.portsStrings) return nullptr;
        return new views::PortsWidgetView({m_services.settings, m_services.icons, m_services.main,
                                           *m_services.portsStrings, m_root, m_services.vendorName},
                                          parent);
    }
    if (key == PopoverWidgetKey::highUsage)
        return m_services.highUsage ? new HighUsageBody(m_services.icons, parent) : nullptr;
    if (isGraph(key)) return m_services.histories ? new views::PopoverGraphView(m_services.icons, parent) : nullptr;
    if (key == PopoverWidgetKey::health || key == PopoverWidgetKey::specs)
        return new views::PopoverInfoView(m_services.icons, parent);
    // Keys not handled above come from the optional factory, which may also return null.
    return m_services.bodies ? m_services.bodies(key, parent) : nullptr;
}

// Cards are made on first need and then kept, also when their widget is switched off; that lets a
// removed card fade out and come back with the same body. A null body is not remembered, so the
// next refresh tries again.
PopoverWidgetList::Card* PopoverWidgetList::ensureCard(PopoverWidgetKey key) {
    if (auto it = m_cards.find(key); it != m_cards.end()) return it->second.get();
    // Parents the body just until the card takes it. The holder is deleted when this function
    // returns, so by then the body must have another parent.
    auto holder = std::make_unique<QWidget>();
    QWidget* body = makeBody(key, holder.get());
    if (!body) return nullptr;
    auto card = std::make_unique<Card>();
    card->widget = new PopoverCardWidget(body, this);
    card->widget->setLook(m_look);
    // Draws nothing and lets the pointer through; it is there to carry the region, and stays
    // hidden until relayout() gives it a frame.
    card->slot = new QWidget(this);
    card->slot->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->slot->hide();
    card->slot->lower();
    card->reporter =
        std::make_unique<views::RegionReporter>(card->slot, m_root, QString::fromUtf8(core::rawValue(key).data()),
                                                PopoverWidgetRegionRegistry::shared().frames);
    auto* remove = new PaintedButton(this);
    remove->hint = QSize(18, 18);
    remove->setToolTip(qs(removeButtonHelp(key)));
    const auto& icons = m_services.icons;
    remove->painter = [&icons](QPainter& p, const QRectF& r) {
        QRectF circle = r.adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(circle);
        QSizeF s = icons.size("minus.circle.fill", 16);
        icons.paint(p, "minus.circle.fill", QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), kRed);
    };
    auto& settings = m_services.settings;
    // The click just writes the setting. The subscription to that flag then runs refresh(), which
    // drops the key and lets the motion fade the card out.
    connect(remove, &QAbstractButton::clicked, this, [key, &settings] { core::setEnabled(key, false, settings); });
    remove->hide();
    card->remove = remove;
    card->handle = new QLabel(this);
    card->handle->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->handle->setToolTip(QString::fromUtf8("按住卡片拖动可调整顺序"));
    card->handle->hide();
    // Taken before the move empties the pointer. The Card itself stays where it is on the heap, so
    // the address holds while the map grows.
    auto* raw = card.get();
    m_cards.emplace(key, std::move(card));
    return raw;
}

void PopoverWidgetList::setLook(const WidgetListLook& look) {
    // Stored first, because ensureCard() gives this look to cards made later and refresh() hands
    // its dark flag to the bodies.
    m_look = look;
    // The diagram takes the content's look (light inside the glass host in both schemes).
    if (auto* flow = dynamic_cast<views::PowerFlowSankeyView*>(m_diagram)) flow->setDark(look.dark);
    for (auto& [key, card] : m_cards) {
        card->widget->setLook(look);
        QColor handle = views::popoverSecondaryText(look.dark);
        handle.setAlphaF(handle.alphaF() * 0.65);
        card->handle->setPixmap(QPixmap::fromImage(m_services.icons.image("line.3.horizontal", 11, handle, 2.0)));
        card->handle->setFixedSize(m_services.icons.size("line.3.horizontal", 11).toSize().expandedTo(QSize(1, 1)));
    }
    // The bodies get their colours through refresh(), so a new look needs a full pass even when no
    // data changed.
    refresh();
}

// Reads the settings and services from scratch, so calls may come in any number and order. It
// decides which cards show and what they hold, then which banners show; relayout() at the end
// depends on both.
void PopoverWidgetList::refresh() {
    auto& s = m_services.settings;
    const auto& status = m_services.battery.status().get();
    WidgetListState state;
    state.order = s.normalizedPopoverWidgetOrder();
    state.isEnabled = [&s](PopoverWidgetKey key) { return core::isEnabled(key, s); };
    state.editMode = s.popoverEditMode.get();
    state.hasConnectedPorts = telemetry::TypeCPortInfo::hasConnectedPorts(status.typeCPorts);
    std::vector<PopoverWidgetKey> shown;
    for (auto key : displayedWidgets(state)) {
        Card* card = ensureCard(key);
        // A key without a body is left out of m_shown, so it takes neither room nor part in the
        // signature.
        if (!card) continue;
        shown.push_back(key);
        if (key == PopoverWidgetKey::powerMode)
            static_cast<PowerModeRowWidget*>(card->widget->body())->set(status.isLowPowerMode, m_look.dark);
        if (key == PopoverWidgetKey::ports)
            static_cast<views::PortsWidgetView*>(card->widget->body())->setStatus(status, m_look.dark);
        if (key == PopoverWidgetKey::highUsage) {
            // A body for this key exists just when the high-usage service does, so the service is
            // used below without a test.
            auto* body = static_cast<HighUsageBody*>(card->widget->body());
            body->list()->setAnimated(!m_look.reduceMotion);
            // The middle argument means still measuring, hence the negated hasMeasurement().
            body->set(m_services.highUsage->topRankedApps().get(), !m_services.highUsage->hasMeasurement().get(),
                      m_look.dark);
        }
        if (isGraph(key))
            static_cast<views::PopoverGraphView*>(card->widget->body())
                ->setContent(graphContent(key, *m_services.histories, m_look.accent, m_look.dark), m_look.dark);
        if (key == PopoverWidgetKey::health)
            static_cast<views::PopoverInfoView*>(card->widget->body())->setRows(views::healthRows(status), m_look.dark);
        if (key == PopoverWidgetKey::specs)
            static_cast<views::PopoverInfoView*>(card->widget->body())->setRows(views::specsRows(status), m_look.dark);
    }
    // Holds just keys with a card, which relayout() counts on when it calls m_cards.at().
    m_shown = shown;
    // The signature counts every key the list shows, whatever module draws it.
    bool ready = false, dismissed = false;
    if (auto* b = m_services.banners) {
        ready = b->updateReadyToInstall().get();
        dismissed = b->silentNoticeDismissed().get();
    }
    // IDs go in by rank, so the signature's input changes when two applications swap places, not
    // just when one joins or leaves.
    std::vector<std::string> topIDs;
    if (auto* h = m_services.highUsage)
        for (const auto& app : h->topRankedApps().get()) topIDs.push_back(app.id);
    m_signature = popoverLayoutSignature(topIDs, m_shown, ready, dismissed);

    if (auto* b = m_services.banners) {
        const auto& notice = b->nativeLimitNotice().get();
        // Visibility is set here and read back in relayout(); a text set on a hidden notice would
        // take no room.
        m_notice->setVisible(notice.has_value());
        if (notice) m_notice->setText(qs(core::userFacingText(*notice, {}, "MenuBar")));
        bool helper = b->shouldShowHelperSetupBanner().get();
        m_helper->setVisible(helper);
        if (helper)
            m_helper->set(menubar::helperBanner({b->isPrivilegedHelperInstalled(), b->daemonStatusText(),
                                                 b->serviceManagementAvailable(), b->daemonServiceStatus()}),
                          m_installFlow->message(), m_look.dark);
        // Three things must hold: the setting is on, check items have been published, and a
        // warning is left after filtering. Items that exist but carry no warning leave the banner
        // hidden.
        bool check = false;
        if (s.showSystemCheck.get()) {
            if (const auto& items = b->systemCheckItems().get()) {
                auto kept = filteredSystemCheckItems(*items, b->nativeControlReady());
                if (hasWarnings(kept)) {
                    check = true;
                    m_systemCheck->setSummary(qs(b->systemCheckWarningSummary(kept)));
                }
            }
        }
        m_systemCheck->setVisible(check);
        auto version = b->latestVersion();
        bool update = showsUpdateBanner(ready, dismissed, version);
        m_update->setVisible(update);
        // The version is read without a test, so showsUpdateBanner() must answer true only when
        // there is one.
        if (update) m_update->set(*version, m_look.dark);
    }
    relayout();
}

// Stacks everything from the top down and gives the result to the motion as targets. With a
// diagram of 212 and a first card 80 high, that card sits at 216 and the next one at 300.
void PopoverWidgetList::relayout() {
    // Before the first resize there is no width yet; 390 is the width sizeHint() asks for.
    int w = width() > 0 ? width() : 390;
    int y = 0;
    if (m_diagram) {
        // The diagram's own height: 212 pt and the padding and notice it draws around them.
        const int height = std::max(m_diagram->sizeHint().height(), 212);
        m_diagram->setGeometry(0, 0, w, height);
        y = height;
    }
    // Where everything goes; the motion eases each item there.
    std::map<std::string, ListFrame> frames;
    for (auto key : m_shown) {
        y += 4;
        const int h = m_cards.at(key)->widget->heightFor(w);
        frames[std::string(core::rawValue(key))] = {double(y), double(h)};
        y += h;
    }
    for (auto& [key, card] : m_cards) {
        auto it = frames.find(std::string(core::rawValue(key)));
        // The slot jumps to the final frame at once, while the visible card is left to
        // applyMotion(). Slots of cards not shown are hidden.
        if (it != frames.end()) card->slot->setGeometry(0, int(it->second.y), w, int(it->second.height));
        card->slot->setVisible(it != frames.end());
    }
    for (const auto& [id, widget, padding] : trailingItems()) {
        // Asks whether the item would show if the list did. isVisible() would be false for all of
        // them while the popover is closed, and the height measured then would leave them out.
        if (!widget->isVisibleTo(this)) continue;
        y += padding;
        // The update banner is measured by its size hint, the other items by their height at this
        // width.
        const int h = widget == m_update ? widget->sizeHint().height() : widget->heightForWidth(w);
        frames[id] = {double(y), double(h)};
        y += h;
    }
    const auto& s = m_services.settings;
    const auto now = m_runtime.now();
    // Off screen there is nothing to watch move.
    const bool still = m_look.reduceMotion || !isVisible();
    m_motion.setLayout(frames, m_signature, now, still);
    // A drag counts in edit mode alone, so leaving that mode ends the drag for the motion even if
    // the setting still names a card.
    m_motion.setDragged(s.popoverEditMode.get() ? s.draggingPopoverWidget.get() : std::nullopt, now, still);
    m_ghostGrab = QPixmap();  // the dragged card may have changed
    applyMotion();
    if (y != m_height) {
        // Stored before the callback. If the owner resizes the list in answer, resizeEvent() comes
        // back here, finds the same height and stops, so the two do not call each other endlessly.
        m_height = y;
        updateGeometry();
        if (onHeightChange) onHeightChange();
    }
    reportRegions();
}

// Listed from top to bottom; the number is the gap above the item. The names identify the items to
// the motion, so they must differ from each other and from the card keys.
std::vector<PopoverWidgetList::TrailingItem> PopoverWidgetList::trailingItems() const {
    std::vector<TrailingItem> items{{"notice", m_notice, 12}};
    if (m_helper) items.push_back({"helperBanner", m_helper, 10});
    if (m_systemCheck) items.push_back({"systemCheckBanner", m_systemCheck, 12});
    if (m_update) items.push_back({"updateBanner", m_update, 10});
    return items;
}

// Puts the real widgets where the motion has them now. relayout() calls it after each new target,
// the timer on every frame in between; it computes no layout of its own.
void PopoverWidgetList::applyMotion() {
    const int w = width() > 0 ? width() : 390;
    const auto now = m_runtime.now();
    const auto poses = m_motion.poses(now);
    const bool edit = m_services.settings.popoverEditMode.get();
    auto placed = [&](const std::string& id, QWidget* widget) -> const ListPose* {
        auto it = poses.find(id);
        // No pose means the item is neither in the layout nor still fading, and the caller hides
        // its card.
        if (it == poses.end()) return nullptr;
        const auto& pose = it->second;
        // Rounded to whole pixels and at least 1 high, so a pose near zero height still gives a
        // usable geometry.
        widget->setGeometry(0, int(std::lround(pose.y)), w, std::max(1, int(std::lround(pose.height))));
        setFaded(widget, pose.opacity);
        return &pose;
    };
    for (auto& [key, card] : m_cards) {
        const ListPose* pose = placed(std::string(core::rawValue(key)), card->widget);
        // Follows the pose, not m_shown, so a removed card stays visible until it has faded. This
        // shows the dragged card again too; applyDragPose() hides it further down.
        card->widget->setVisible(pose != nullptr);
        card->remove->setVisible(pose && edit);
        card->handle->setVisible(pose && edit);
        if (!pose) continue;
        card->widget->setToolTip(edit ? QString() : QString::fromUtf8("长按进入编辑模式。"));
        if (edit) {
            // cardRect() is in the card's own coordinates. The button and the handle belong to the
            // list, so the rectangle is shifted by the card's y; x needs no shift, as cards start
            // at 0.
            const QRectF c = card->widget->cardRect().translated(0, card->widget->y());
            card->remove->setGeometry(int(c.left()), int(c.top()) - 8, 18, 18);
            card->handle->move(int(c.right()) - card->handle->width(), int(c.top()) - 4);
            // The card's own fade does not reach its siblings, so they get the same opacity here.
            setFaded(card->remove, pose->opacity);
            setFaded(card->handle, pose->opacity);
            card->remove->raise();
            card->handle->raise();
        }
    }
    for (const auto& [id, widget, padding] : trailingItems())
        if (widget->isVisibleTo(this)) placed(id, widget);
    // Has to follow the loop above, which sets the geometry and visibility this step reads and
    // then overrides.
    applyDragPose(now);
    if (m_motion.moving(now) || m_motion.dragMoving(now)) {
        // Starting a running timer would restart its interval, hence the test. The frame that
        // finds nothing moving has already drawn the final poses, so the timer can stop there.
        if (!m_motionTimer.isActive()) m_motionTimer.start();
    } else {
        m_motionTimer.stop();
    }
}

// Swaps the card set apart for its picture. The drag pose also exists while the card eases back
// after the drag, so the ghost stays until that has finished.
void PopoverWidgetList::applyDragPose(platform::MonoTime now) {
    const auto drag = m_motion.dragPose(now);
    Card* card = nullptr;
    if (drag)
        for (auto& [key, c] : m_cards)
            if (core::rawValue(key) == drag->id && c->widget->isVisibleTo(this)) card = c.get();
    if (!card) {
        m_ghost->hide();
        return;
    }
    // The card set apart shows as a grab, faded and shrunk about its centre.
    if (m_ghostGrab.isNull()) m_ghostGrab = card->widget->grab();
    auto* ghost = static_cast<DragGhost*>(m_ghost);
    ghost->setGeometry(card->widget->geometry());
    ghost->setGrab(m_ghostGrab);
    ghost->setLook(drag->opacity, drag->scale);
    ghost->show();
    // Raised after the remove button and the handle, so the ghost covers them too.
    ghost->raise();
    card->widget->setVisible(false);
}

void PopoverWidgetList::reportRegions() {
    // Runs from relayout() and not per frame: the slots are already at their final frames while
    // the cards still glide.
    for (auto& [key, card] : m_cards) card->reporter->report();
    // The diagram's tiles are controls: a long press on one does only what the tile does.
    if (auto* flow = dynamic_cast<views::PowerFlowSankeyView*>(m_diagram))
        flow->reportControlRegions(m_root, views::PopoverControlRegionRegistry::shared().frames);
}

QSize PopoverWidgetList::sizeHint() const {
    // The height is that of the finished layout, not of the running animation, so the panel can
    // size itself for where the items will end up.
    return {390, m_height};
}

void PopoverWidgetList::resizeEvent(QResizeEvent*) {
    // Another width can wrap texts differently and so change heights, which takes a new layout,
    // not just a move.
    relayout();
}

std::vector<PopoverWidgetKey> PopoverWidgetList::shownCards() const {
    // Cards still fading out are not included; they have left m_shown already.
    return m_shown;
}

PopoverCardWidget* PopoverWidgetList::card(PopoverWidgetKey key) const {
    // Null means the card was never made. A card that is switched off, hidden or replaced by the
    // ghost is still returned.
    auto it = m_cards.find(key);
    return it == m_cards.end() ? nullptr : it->second->widget;
}

QWidget* PopoverWidgetList::removeButton(PopoverWidgetKey key) const {
    auto it = m_cards.find(key);
    return it == m_cards.end() ? nullptr : it->second->remove;
}

}  // namespace voltaro::menubar
