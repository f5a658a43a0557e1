/*
 * Builds the popover's root widget and the host object that the status item drives it through.
 * State flows one way: a service or setting change calls refresh(), which reads the current values
 * again, pushes them into the child views and then calls layoutNow(). That stacks the regions from
 * the top, stores the measured heights and publishes the region frames to shared registries. The
 * painted backdrop and bar shadow use the same appearance and geometry, so a refresh also
 * repaints. Pointer events take a separate path, through the host's application event filter to
 * its observer and to tapped().
 */
#include "app/menubar/menu_bar_content_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "app/core/settings_manager.h"
#include "app/menubar/charge_header_model.h"
#include "app/menubar/charge_header_view.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/views/battery_percentage_bar.h"
#include "app/views/component_edge_shadow.h"
#include "app/views/popover_control_region_registry.h"
#include "app/views/region_reporter.h"
#include "platform/runtime.h"

namespace voltaro::menubar {

namespace {

using views::ComponentEdgeShadow;
// Used for measuring in naturalHeight() and layoutNow() and for drawing in paintEvent(), so the
// space reserved around the bar matches the shadow painted there.
const ComponentEdgeShadow kBarShadow(ComponentEdgeShadow::Elevation::control, true);
constexpr double kInnerWidth = kPopoverWidth - 2 * kContentPadding;

}  // namespace

// Creates the child views and their callbacks first, then reads the edit mode, refreshes once and
// subscribes last. The order matters because refresh() and layoutNow() use the child pointers
// without null checks.
MenuBarContentView::MenuBarContentView(ContentServices services, PopoverContent::Setup setup, QWidget* parent)
    : QWidget(parent), m_services(services), m_setup(std::move(setup)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(int(kPopoverWidth));
    // The callbacks below capture the service object behind this reference, not the local name, so
    // they stay valid after the constructor returns for as long as the service itself lives.
    auto& charge = m_services.chargeService;
    m_header = new ChargeHeaderView(
        m_services.icons,
        {[&charge](int limit) { charge.setChargeLimit(limit); }, [&charge](bool on) { charge.setAutoDischarge(on); },
         [&charge] { charge.toggleFullCharge(); },
         [this] {
             if (m_setup.onOpenSettings) m_setup.onOpenSettings();
         }},
        this);
    m_barBox = new QWidget(this);
    views::installBatteryPercentageBarAccessibility();
    m_bar = new views::BatteryPercentageBar(m_services.icons, m_barBox);
    m_bar->onLimitChange = [&charge](int value) { charge.setChargeLimit(value); };
    // A value means a drag is previewing a limit, and nullopt means there is no preview. The
    // refresh hands it to the header, so the header follows the marker before the limit itself is
    // set through onLimitChange.
    m_bar->onLimitPreviewChange = [this](std::optional<int> value) {
        m_limitDragPreview = value;
        refresh();
    };
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Turning the bars off only hides them; content taller than the area can still be scrolled.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The widget list's cards come with their own views; until then the list is empty.
    m_widgetList = new QWidget;
    m_widgetList->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(m_widgetList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    platform::Executor& main = platform::Runtime::current().main();
    m_list = new PopoverWidgetList(
        {m_services.settingsManager, m_services.batteryService, m_services.icons, main, m_services.banners,
         m_services.histories, m_services.highUsage, m_services.portsStrings, m_services.vendorName,
         m_services.setLowPowerMode, m_services.diagram, m_services.bodies},
        this, m_widgetList);
    list->addWidget(m_list);
    m_scroll->setWidget(m_widgetList);
    m_widgetList->setAutoFillBackground(false);  // setWidget turns it on
    // The area must not resize the list, since layoutNow() gives it a fixed size from its own
    // measurement.
    m_scroll->setWidgetResizable(false);
    // Lets eventFilter() follow the scroll area when it moves or is shown or hidden, which can
    // happen without a layout pass here.
    m_scroll->installEventFilter(this);
    // The edit panel's controls come with edit mode's own views; until then it is empty.
    m_editPanel = new QWidget(this);
    auto* edit = new QVBoxLayout(m_editPanel);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSpacing(10);
    m_editControls = new PopoverEditPanel(m_services.settingsManager, m_services.icons, m_editPanel);
    edit->addWidget(m_editControls);
    m_editPanel->hide();
    m_list->onHeightChange = [this] { layoutNow(); };
    // Outside edit mode the panel takes no part in the layout, so a change of its height can wait
    // until the mode is turned on and refresh() lays out again.
    m_editControls->onHeightChange = [this] {
        if (m_editMode) layoutNow();
    };
    // Return is the panel's default action and ends edit mode. An open limit field is applied
    // first, directly: a Return sent on to the field would come back here as a shortcut.
    m_returnShortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // The shortcut works wherever the focus is inside the window, and refresh() keeps it enabled
    // only during edit mode.
    m_returnShortcut->setContext(Qt::WindowShortcut);
    QObject::connect(m_returnShortcut, &QShortcut::activated, this, [this] {
        commitLimitDraft();
        m_editControls->endEditMode();
    });

    // Both frames are reported relative to this view, which keeps them in the same coordinates as
    // the viewport and the pointer positions.
    auto& controls = views::PopoverControlRegionRegistry::shared().frames;
    m_reporters.push_back(new views::RegionReporter(m_header, this, views::kChargeHeaderRegion, controls));
    m_reporters.push_back(new views::RegionReporter(m_barBox, this, views::kBatteryBarRegion, controls));
    // Read before the first refresh() so that opening with edit mode already on does not count as
    // a switch and trigger the size callback for it.
    m_editMode = m_services.settingsManager.popoverEditMode.get();
    refresh();
    subscribe();
}

MenuBarContentView::~MenuBarContentView() {
    // Ends the deliveries before the members they would read are destroyed. The registry is shared
    // and outlives the view, so its viewport is cleared too, or it would keep the frame of a
    // scroll area that is gone.
    m_cancellables.cancelAll();
    PopoverWidgetRegionRegistry::shared().viewport.reset();
}

// Connects the sources to one handler that ignores the delivered value and reads everything again,
// so the order in which several changes arrive does not matter. The first value is dropped because
// the constructor has just refreshed. A new input read in refresh() needs its own line here, or
// the view will not follow it.
void MenuBarContentView::subscribe() {
    // The guarded pointer turns null when the view is destroyed, so a late delivery does nothing.
    QPointer<MenuBarContentView> self(this);
    auto again = [self](const auto&) {
        if (self) self->refresh();
    };
    auto& charge = m_services.chargeService;
    auto& settings = m_services.settingsManager;
    m_cancellables += m_services.batteryService.status().sink(again, {.dropFirst = true});
    m_cancellables += m_services.visualStateStore.displayed.sink(again, {.dropFirst = true});
    m_cancellables += charge.chargeLimit().sink(again, {.dropFirst = true});
    m_cancellables += charge.autoDischargeEnabled().sink(again, {.dropFirst = true});
    m_cancellables += charge.fullChargeRestoreLimit().sink(again, {.dropFirst = true});
    m_cancellables += charge.allowChargeLimitsBelow80().sink(again, {.dropFirst = true});
    m_cancellables += charge.isDischarging().sink(again, {.dropFirst = true});
    m_cancellables += charge.isSailingModeEnabled().sink(again, {.dropFirst = true});
    m_cancellables += charge.chargeMode().sink(again, {.dropFirst = true});
    m_cancellables += charge.helperConnected().sink(again, {.dropFirst = true});
    m_cancellables += settings.accentColorChoice.sink(again, {.dropFirst = true});
    m_cancellables += settings.reduceTransparency.sink(again, {.dropFirst = true});
    m_cancellables += settings.popoverEditMode.sink(again, {.dropFirst = true});
}

// Resolved on each call from the current appearance and the transparency setting, with nothing
// cached, so painting and refresh() cannot work from an outdated result.
views::PopoverSurfaces MenuBarContentView::surfaces() const {
    return views::resolvePopoverSurfaces({m_appearance.glass, m_services.settingsManager.reduceTransparency.get(),
                                          m_appearance.systemReduceTransparency, m_appearance.dark});
}

QColor MenuBarContentView::tint() const {
    return popoverTint(m_services.settingsManager.accentColorChoice.get(), m_appearance.systemAccent,
                       m_appearance.dark);
}

// Keeps its own adjusted copy: an appearance with both glass and dark set is stored with dark
// false, and appearance() returns that stored value. The surfaces, the tint and the child views
// then read the same flag.
void MenuBarContentView::setAppearance(const ContentAppearance& appearance) {
    m_appearance = appearance;
    // The glass host keeps the light look of the content in both schemes.
    if (appearance.glass) m_appearance.dark = false;
    refresh();
}

void MenuBarContentView::commitLimitDraft() {
    m_header->commitLimitDraft();
}

bool MenuBarContentView::isEditingLimit() const {
    return m_header->isEditingLimit();
}

void MenuBarContentView::tapped(QPointF location) {
    // The field's own clicks place the caret; every other tap ends the edit.
    QWidget* field = m_header->capsule()->field();
    // The field's frame is converted to this view's coordinates, the ones location uses. The
    // visibility test comes first because a hidden field still has a geometry, which must not
    // swallow taps.
    if (field->isVisible() && views::containsHalfOpen(views::frameIn(*field, *this), location)) return;
    commitLimitDraft();
}

// Passes the whole current state on to the children, then lays out. It can be called at any time
// after construction, and repeated calls with unchanged state do not report an edit mode switch
// again.
void MenuBarContentView::refresh() {
    auto& charge = m_services.chargeService;
    const auto& settings = m_services.settingsManager;
    // These two flags decide both the header's lower bound and the bar's range, so they are read
    // once and shared by the two.
    bool native = charge.isNativeChargeLimitSupported();
    bool below80 = charge.allowChargeLimitsBelow80().get();
    int lower = limitLowerBound(native, below80);
    m_header->setInputs({charge.chargeLimit().get(), charge.autoDischargeEnabled().get(),
                         charge.fullChargeRestoreLimit().get(), lower, charge.helperConnected().get(),
                         m_limitDragPreview});
    m_header->setLook({m_appearance.dark, surfaces().headerGlass, tint()});

    const telemetry::BatteryStatus& raw = m_services.batteryService.status().get();
    auto& store = m_services.visualStateStore;
    views::BatteryPercentageBar::Inputs bar;
    // The bar shows the status as the visual state store presents it, while the adapter's presence
    // below is worked out from the raw status.
    bar.status = store.visualStatus(raw);
    bar.isDischarging = barIsDischarging(charge.isDischarging().get(), store.displayed.get());
    bar.adapterPresent = barAdapterPresent(raw, charge.chargeMode().get());
    bar.chargeLimit = charge.chargeLimit().get();
    bar.limitRange = barLimitRange(native, below80);
    bar.isSailing = charge.isSailingModeEnabled().get();
    bar.dark = m_appearance.dark;
    m_bar->setInputs(bar);
    // Any refresh may be the first to see edit mode switch (deliveries come on later turns).
    const bool switched = m_editMode != settings.popoverEditMode.get();
    // Updated only after the comparison above, and before layoutNow(), which uses the member to
    // decide whether the edit panel is placed.
    m_editMode = settings.popoverEditMode.get();
    m_returnShortcut->setEnabled(m_editMode);
    WidgetListLook look{m_appearance.dark, surfaces().card, tint(), m_appearance.reduceMotion};
    m_list->setLook(look);
    m_editControls->setLook(look, surfaces().headerGlass);
    // Runs after the inputs and looks are set, as these can change what is measured, and before
    // the size callback, so that a caller asking for the height gets the new one.
    layoutNow();
    // The edit panel appears or disappears.
    if (switched && m_setup.onContentSizeChange) m_setup.onContentSizeChange();
    // The child views do not draw the backdrop, border and bar shadow; this view does, so it needs
    // its own repaint.
    update();
}

// Works from the stored heights, which change only in layoutNow(). After the content grows, the
// result is out of date until the next layout.
double MenuBarContentView::scrollHeight() const {
    return scrollAreaHeight(m_setup.maximumHeight, m_editMode, m_heights.editPanelHeight(),
                            m_heights.widgetContentHeight());
}

// Adds up the same rows and gaps that layoutNow() steps through with y, so a row added to one must
// be added to the other. The width passed to the shadow is 0 because only the resulting height is
// used.
double MenuBarContentView::naturalHeight() const {
    double h = kContentPadding + ChargeHeaderView::kRowHeight + kBarShadow.sizeWithShadow({0, 36}).height() +
               kBarBottomPadding + scrollHeight();
    if (m_editMode) h += kEditPanelTopPadding + m_heights.editPanelHeight();
    return h + kContentPadding;
}

QVBoxLayout* MenuBarContentView::editPanelLayout() const {
    // The cast is valid because the constructor installs a QVBoxLayout on this widget; the same
    // holds for the widget list below.
    return static_cast<QVBoxLayout*>(m_editPanel->layout());
}

QVBoxLayout* MenuBarContentView::widgetListLayout() const {
    return static_cast<QVBoxLayout*>(m_widgetList->layout());
}

// Places the regions from top to bottom, with y as the running upper edge. Heights are measured
// and stored before they are used, the view is resized to their sum, and the frames are published
// last, once the geometry is final.
void MenuBarContentView::layoutNow() {
    double y = kContentPadding;
    m_header->setGeometry(int(kContentPadding), int(y), int(kInnerWidth), int(ChargeHeaderView::kRowHeight));
    y += ChargeHeaderView::kRowHeight;
    QSizeF barBox = kBarShadow.sizeWithShadow({kInnerWidth - kBarShadow.margins().left() * 2, 36});
    m_barBox->setGeometry(int(kContentPadding), int(y), int(kInnerWidth), int(barBox.height()));
    // The bar's hit area (4 pt around it) fills the space its shadow reserves.
    m_bar->setGeometry(0, 0, int(kInnerWidth), int(barBox.height()));
    y += barBox.height() + kBarBottomPadding;
    // The list's natural height, measured as the layout gives it.
    double measured = std::max(0, m_widgetList->layout()->sizeHint().height());
    m_widgetList->setFixedSize(int(kInnerWidth), int(measured));
    // The new height must be stored before scrollHeight() is called below. The callback runs in
    // the middle of the layout, when the scroll area and edit panel have not been placed yet.
    if (m_heights.reportWidgetContentHeight(measured) && m_setup.onContentSizeChange) m_setup.onContentSizeChange();
    double scroll = scrollHeight();
    m_scroll->setGeometry(int(kContentPadding), int(y), int(kInnerWidth), int(std::lround(scroll)));
    // An area without height is hidden, which also makes reportViewport() clear the registered
    // frame.
    m_scroll->setVisible(scroll > 0);
    y += scroll;
    m_editPanel->setVisible(m_editMode);
    if (m_editMode) {
        double editHeight = std::max(0, m_editPanel->layout()->sizeHint().height());
        if (m_heights.reportEditPanelHeight(editHeight) && m_setup.onContentSizeChange) m_setup.onContentSizeChange();
        y += kEditPanelTopPadding;
        m_editPanel->setGeometry(int(kContentPadding), int(y), int(kInnerWidth), int(m_heights.editPanelHeight()));
    }
    int height = int(std::lround(naturalHeight()));
    // The check avoids needless resizes. A real one leads to resizeEvent(), which reports the
    // control frames as well.
    if (this->height() != height) resize(int(kPopoverWidth), height);
    for (auto* reporter : m_reporters) reporter->report();
    m_list->reportRegions();
    reportViewport();
}

// Publishes the scroll area's frame, or none if the area is hidden while the content itself is
// shown. If the whole content is hidden, the area counts as invisible too, but that says nothing
// about the layout, so the frame is still stored.
void MenuBarContentView::reportViewport() {
    auto& registry = PopoverWidgetRegionRegistry::shared();
    if (!m_scroll->isVisible() && isVisible()) {
        registry.viewport.reset();
        return;
    }
    QRectF frame = views::frameIn(*m_scroll, *this);
    if (registry.viewport != frame) registry.viewport = frame;
}

// Only observes: the result of the base class is returned in every case, so the scroll area still
// handles its own events.
bool MenuBarContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                reportViewport();
                break;
            case QEvent::Hide:
                PopoverWidgetRegionRegistry::shared().viewport.reset();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QSize MenuBarContentView::sizeHint() const {
    // Rounded in the same way as in layoutNow(), so the hint and the actual height agree.
    return {int(kPopoverWidth), int(std::lround(naturalHeight()))};
}

void MenuBarContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (auto* reporter : m_reporters) reporter->report();
}

// Paints the backdrop, then the border, then the bar's shadow. Qt draws child widgets after their
// parent, so the bar itself ends up over its shadow.
void MenuBarContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    views::PopoverSurfaces s = surfaces();
    QRectF r = rect();
    QPainterPath outer;
    if (s.outerClip.cornerRadius)
        outer.addRoundedRect(r, *s.outerClip.cornerRadius, *s.outerClip.cornerRadius);
    else
        outer.addRect(r);
    switch (s.backdrop.kind) {
        case views::BackdropSurface::Kind::glassBridge:
            break;  // the window's glass host is the backdrop
        case views::BackdropSurface::Kind::material:
            p.fillPath(outer, s.backdrop.fill);
            if (s.backdrop.overlay) p.fillPath(outer, *s.backdrop.overlay);
            break;
        case views::BackdropSurface::Kind::windowBackground:
            p.fillPath(outer, s.backdrop.fill);
            break;
    }
    if (s.outerClip.border) {
        // A stroke is centred on its path, so the path moves in by half the line width to keep the
        // line inside the edge. With a width of 1 and a radius of 10, the inset is 0.5 and the
        // path's radius 9.5, which keeps the curves concentric.
        double inset = s.outerClip.border->lineWidth / 2;
        QPainterPath border;
        double radius = s.outerClip.cornerRadius.value_or(0);
        border.addRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        p.setPen(QPen(s.outerClip.border->colour, s.outerClip.border->lineWidth));
        p.drawPath(border);
    }
    // The bar's shadow lies under the bar, in the space its box reserves.
    QRectF barRect = m_bar->barRect().translated(m_barBox->pos());
    QPainterPath capsule;
    // Of the 36 points of bar height used in the layout, 6 lie above the track and 24 are the
    // track, leaving 6 below. The radius of 12 is half the track's height and makes the ends
    // round.
    QRectF track(barRect.x(), barRect.y() + 6, barRect.width(), 24);
    capsule.addRoundedRect(track, 12, 12);
    kBarShadow.paint(p, capsule, m_appearance.dark);
}

namespace {

// The content as the status item drives it. Pointer events reach it through an application
// event filter on its window, so a press on any child counts; the filter never consumes.
class ContentHost final : public QObject, public PopoverContent {
public:
    // A filter on the application sees the events of its other objects too, so eventFilter() first
    // narrows them down by type and window.
    explicit ContentHost(MenuBarContentView* view) : m_view(view) { qApp->installEventFilter(this); }
    ~ContentHost() override {
        // The application object may already be gone at shutdown. The view may be gone as well, in
        // which case the guarded pointer is null and the delete does nothing.
        if (qApp) qApp->removeEventFilter(this);
        delete m_view.data();
    }

    QSizeF fittingSize(const QSizeF& bounds) override {
        if (!m_view) return {};
        // Measured afresh: the list may have grown while the popover was closed (a banner that
        // came up), and the stored heights follow only a layout.
        m_view->layoutNow();
        // Only the width is limited by the bounds. The height is the natural one, even if it
        // exceeds bounds.height().
        return {std::min(bounds.width(), kPopoverWidth), m_view->naturalHeight()};
    }
    void layoutNow() override {
        if (m_view) m_view->layoutNow();
    }
    // Without a view this is an invalid size, as QSizeF() starts with negative sides.
    QSizeF bounds() const override { return m_view ? QSizeF(m_view->size()) : QSizeF(); }
    void makeKey() override {
        if (!m_view) return;
        if (QWidget* window = m_view->window()) {
            window->activateWindow();
            window->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    void setPointerObserver(std::function<void(const PointerEvent&)> observer) override {
        m_observer = std::move(observer);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        // Watched at the content's window, before Qt picks a widget: a drag keeps reaching us
        // when the widget it started on is hidden (the dragged card gives way to its grab).
        if (!m_view || watched != m_view->window()->windowHandle()) return false;
        // The cast relies on the type check above, which lets only mouse events through.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Mapped from global coordinates, so the point stays in the content's space even when a
        // drag leaves it.
        QPointF at = m_view->mapFromGlobal(mouse->globalPosition());
        if (type == QEvent::MouseButtonPress) {
            if (mouse->button() != Qt::LeftButton) return false;
            m_pressAt = at;
            notify(PointerEvent::Type::press, at);
        } else if (type == QEvent::MouseMove) {
            // A move has no button that caused it, so the held buttons are tested here, unlike in
            // the press and release branches.
            if (!(mouse->buttons() & Qt::LeftButton)) return false;
            notify(PointerEvent::Type::move, at);
        } else {
            if (mouse->button() != Qt::LeftButton) return false;
            notify(PointerEvent::Type::release, at);
            // Only the two end points count. A press at (10, 10) released at (12, 13) is about 3.6
            // away and is a tap; released at (14, 10) it is exactly 4 away and is not. The
            // observer hears of the release before the tap is handled.
            if (m_pressAt && QLineF(*m_pressAt, at).length() < 4) m_view->tapped(at);
            // Forgets the press, so a release without a new press cannot count as a tap.
            m_pressAt.reset();
        }
        return false;
    }

private:
    void notify(PointerEvent::Type type, QPointF at) {
        if (m_observer) m_observer({type, at});
    }

    QPointer<MenuBarContentView> m_view;
    std::function<void(const PointerEvent&)> m_observer;
    std::optional<QPointF> m_pressAt;
};

}  // namespace

// Wrap a view only once: each host installs its own filter, so two of them would both handle the
// same tap.
std::unique_ptr<PopoverContent> makePopoverContent(MenuBarContentView* view) {
    return std::make_unique<ContentHost>(view);
}

}  // namespace voltaro::menubar
