/*
 * Drives the menu bar item and its popover from published battery, charge and settings values. A
 * publication passes the throttle and reaches updateStatusItem, which forms a candidate state,
 * lets the debouncer settle it, and gives the item a cached glyph, a title and a tooltip. Clicks
 * open or close the panel, and the panel's own show and close callbacks end the presentation
 * transition that was begun before. Pointer events in the content feed a long press, which turns
 * edit mode on, and a pan, which reorders widgets while edit mode lasts. Item and panel are set up
 * and drawn once before the main subscriptions start.
 */
#include "app/menubar/status_bar_controller.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "app/core/app_logger.h"
#include "app/core/app_notifications.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_icon_renderer.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/menubar/status_item_content.h"
#include "app/views/popover_control_region_registry.h"
#include "platform/darwin_notify.h"
#include "platform/heap.h"
#include "platform/notification_center.h"
#include "platform/qt/status_item.h"
#include "platform/workspace.h"

namespace voltaro::menubar {

using platform::qt::StatusItemButton;
using platform::qt::StatusItemTitle;

// Set-up runs here and not in the constructor because it calls shared_from_this, which throws
// until a shared_ptr owns the object.
std::shared_ptr<StatusBarController> StatusBarController::create(Dependencies dependencies) {
    auto controller = std::make_shared<StatusBarController>(Private{}, std::move(dependencies));
    controller->setupStatusItem();
    controller->setupPopover();
    // This first drawing bypasses the throttle and leaves m_lastUpdateTime empty, so the first
    // publication after it is drawn at once too.
    controller->updateStatusItem();
    controller->setupBindings();
    return controller;
}

// m_deps is declared before the recognizers, so the runtime can be taken from it here. The
// callbacks capture this directly because the recognizers are members and are destroyed with the
// controller.
StatusBarController::StatusBarController(Private, Dependencies dependencies)
    : m_deps(std::move(dependencies)),
      m_longPress(m_deps.runtime, [this](QPointF location) { popoverPressFired(location); }),
      m_reorderPan([this](GestureState state, QPointF location) { popoverReorderPanFired(state, location); }) {}

// By now the last shared_ptr is gone and weak callbacks can no longer lock the controller.
// Cancelling withdraws the registrations and the timer themselves, so the services don't go on
// holding dead entries.
StatusBarController::~StatusBarController() {
    m_cancellables.cancelAll();
    m_iconCache.clear();
    m_iconDebounceTimer.cancel();
    m_distributedObserver.cancel();
    m_workspaceObserver.cancel();
}

// A delay of 0 still goes through the main queue, so f runs after the current call has returned.
// Several callers rely on that to act outside the callback they are in. Only the icon debounce
// keeps the returned item, to cancel it.
platform::WorkItem StatusBarController::afterDelay(double seconds, std::function<void(StatusBarController&)> f) {
    return m_deps.runtime.main().postAfter(platform::seconds(seconds), platform::weakCallback(shared_from_this(), f));
}

void StatusBarController::log(const std::string& message) {
    m_deps.logger.log(message, kMenuBarLogTag);
}

// Without a factory, or when it returns null, the controller lives on without an item:
// updateStatusItem, togglePopover and presentPopover then return early, and no appearance tracking
// is installed.
void StatusBarController::setupStatusItem() {
    if (m_deps.makeStatusItem) m_statusItem = m_deps.makeStatusItem();
    if (!m_statusItem) return;
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    // The item is its own context object, so the connection ends with it. The lambda holds the
    // controller weakly because the controller owns the item, and a strong pointer would close a
    // cycle.
    QObject::connect(m_statusItem.get(), &platform::qt::StatusItem::clicked, m_statusItem.get(),
                     [weak](const platform::qt::StatusItemClick& click) {
                         if (auto self = weak.lock()) self->onClicked(click);
                     });
    // A tray host's panel that turns out dark or light redraws the glyph for it.
    QObject::connect(m_statusItem.get(), &platform::qt::StatusItem::hostAppearanceChanged, m_statusItem.get(),
                     [weak] {
                         if (auto self = weak.lock()) self->refreshIconForMenuBarAppearance();
                     });
    // Sets only the starting visibility; later changes come through the hideMenubarIcon
    // subscription in setupBindings.
    m_statusItem->setVisible(!m_deps.settingsManager.hideMenubarIcon.get());
    setupMenuBarAppearanceTracking();
}

void StatusBarController::setupPopover() {
    if (m_deps.makePanel) m_popover = m_deps.makePanel();
    if (!m_popover) return;
    auto& settings = m_deps.settingsManager;
    m_popover->setBehavior(PopoverBehavior::transient);
    m_popover->setAnimates(settings.popoverAnimationEnabled.get());
    // The current value was applied just above, so the first delivery is dropped.
    m_cancellables +=
        settings.popoverAnimationEnabled.sink(platform::weakCallback(shared_from_this(),
                                                                     [](StatusBarController& self, const bool& on) {
                                                                         if (self.m_popover)
                                                                             self.m_popover->setAnimates(on);
                                                                     }),
                                              {.dropFirst = true});
    // A starting size only. The content does not exist yet; presentPopover measures it and
    // corrects the size before the panel is shown.
    m_popover->setContentSize(kFirstPopoverContentSize);
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    m_popover->setDelegate({[weak] {
                                if (auto self = weak.lock()) self->popoverDidShow();
                            },
                            [weak] {
                                if (auto self = weak.lock()) self->popoverDidClose();
                            }});
    std::optional<platform::qt::ScreenFacts> screen;
    if (m_deps.popoverScreen) screen = m_deps.popoverScreen();
    // Worked out once, at set-up, and handed to each content made later as its maximum height.
    // Without a screen the function gets no frame and chooses the cap itself.
    m_contentHeightCap = menubar::contentHeightCap(screen ? std::optional<QRectF>(screen->visibleFrame) : std::nullopt);
    setupAutomaticOpening();
}

// Called from presentPopover whenever no content exists, so once per opening after a close has
// released the old one. The callbacks hold the controller weakly because it owns the content that
// stores them.
void StatusBarController::setupPopoverContent() {
    if (!m_deps.makeContent) return;
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    PopoverContent::Setup setup;
    setup.maximumHeight = m_contentHeightCap;
    setup.onOpenSettings = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The panel is told to close before the settings are requested, so closing is under way
        // when the observers of the notification run.
        self->closePopover();
        platform::NotificationCenter::defaultCenter().post(core::kOpenSettingsNotification);
    };
    setup.onContentSizeChange = [weak] {
        // Measuring waits for the next turn of the main queue, so the content is not measured from
        // inside its own size callback.
        if (auto self = weak.lock()) self->afterDelay(0, [](StatusBarController& c) { c.syncPopoverContentSize(); });
    };
    m_content = m_deps.makeContent(std::move(setup), m_visualStateStore);
    if (!m_content) return;
    m_content->layoutNow();
    m_content->setPointerObserver([weak](const PopoverContent::PointerEvent& event) {
        if (auto self = weak.lock()) self->observePointer(event);
    });
}

// The argument is tested first and wins when both triggers are given. The environment value must
// be exactly "1"; with "0" or no value, and no argument, nothing opens. The two differ in the
// panel's behaviour: transient for the argument, application-defined for the environment.
void StatusBarController::setupAutomaticOpening() {
    const auto& args = m_deps.arguments;
    if (std::find(args.begin(), args.end(), kShowMenuPanelArgument) != args.end())
        m_popover->setBehavior(PopoverBehavior::transient);
    else if (m_deps.showPanelEnvironment == "1")
        m_popover->setBehavior(PopoverBehavior::applicationDefined);
    else
        return;
    // Posted to the main queue, so the first drawing and the bindings in create() come before the
    // panel opens.
    afterDelay(kAutoOpenDelaySeconds, [](StatusBarController& c) { c.togglePopover(); });
}

// Both recognizers see every event, and edit mode decides which one has an effect: a long press
// does nothing while it is on, and a pan does nothing while it is off.
void StatusBarController::observePointer(const PopoverContent::PointerEvent& event) {
    using Type = PopoverContent::PointerEvent::Type;
    switch (event.type) {
        case Type::press:
            m_longPress.pressed(event.location);
            m_reorderPan.pressed(event.location);
            break;
        case Type::move:
            m_longPress.moved(event.location);
            m_reorderPan.moved(event.location);
            break;
        case Type::release:
            m_longPress.released();
            m_reorderPan.released(event.location);
            break;
    }
}

// Resizes the panel only when popoverContentSizeChange returns a size; otherwise the panel is left
// alone. Either part may be missing, since deferred calls can arrive after the content has been
// released.
void StatusBarController::syncPopoverContentSize() {
    if (!m_content || !m_popover) return;
    QSizeF fitting = m_content->fittingSize(kPopoverSizeSearchBounds);
    if (auto size = popoverContentSizeChange(m_popover->contentSize(), fitting)) m_popover->setContentSize(*size);
}

// Called right after show() and again from popoverDidShow, so a window frame that is not there at
// the first call can still be corrected at the second.
void StatusBarController::avoidNotchIfNeeded() {
    if (!m_popover || !m_deps.popoverScreen) return;
    auto frame = m_popover->windowFrame();
    if (!frame) return;
    auto screen = m_deps.popoverScreen();
    if (!screen) return;
    if (auto moved = notchAvoidingFrame(*frame, *screen)) m_popover->setWindowFrame(*moved);
}

// A long press turns edit mode on only inside the content and away from registered control
// regions, so holding a control does not start editing. Setting the value reaches the
// popoverEditMode subscription, which enables the reorder pan.
void StatusBarController::popoverPressFired(QPointF location) {
    auto& settings = m_deps.settingsManager;
    if (settings.popoverEditMode.get() || !m_content) return;
    QSizeF bounds = m_content->bounds();
    if (!views::containsHalfOpen(QRectF(QPointF(0, 0), bounds), location)) return;
    if (views::PopoverControlRegionRegistry::shared().contains(location)) return;
    settings.popoverEditMode.set(true);
}

void StatusBarController::popoverReorderPanFired(GestureState state, QPointF location) {
    if (!m_content) return;
    auto& settings = m_deps.settingsManager;
    switch (state) {
        case GestureState::began:
            if (!settings.popoverEditMode.get()) return;
            // A pan that starts outside every widget region records no key, and its later changes
            // are then ignored.
            if (auto key = PopoverWidgetRegionRegistry::shared().regionID(location)) {
                m_reorderDraggingKey = key->toStdString();
                settings.draggingPopoverWidget.set(m_reorderDraggingKey);
            }
            break;
        case GestureState::changed:
            if (!settings.popoverEditMode.get() || !m_reorderDraggingKey) return;
            // The dragged key stays the same for the whole pan while the target follows the
            // pointer, so one drag can move a widget past several others in turn.
            if (auto key = PopoverWidgetRegionRegistry::shared().regionID(location);
                key && key->toStdString() != *m_reorderDraggingKey)
                reorderPopoverWidget(*m_reorderDraggingKey, key->toStdString());
            break;
        // Edit mode is not tested here, so the drag state is cleared even when the mode was
        // switched off during the pan.
        case GestureState::ended:
        case GestureState::cancelled:
        case GestureState::failed:
            m_reorderDraggingKey.reset();
            settings.draggingPopoverWidget.set(std::nullopt);
            break;
    }
}

// Limits how often a drag may rewrite the order. A request inside the spacing interval is dropped,
// not queued; the next pointer move over another widget asks again. Equal keys return before the
// time is stored, so they use up no interval.
void StatusBarController::reorderPopoverWidget(const std::string& dragged, const std::string& target) {
    if (dragged == target) return;
    platform::Date now = m_deps.runtime.wallNow();
    if (m_lastWidgetReorderAt && now - *m_lastWidgetReorderAt < platform::seconds(kWidgetReorderSpacingSeconds)) return;
    // Stored before the lookups, so a failed lookup also starts a new interval.
    m_lastWidgetReorderAt = now;
    auto& settings = m_deps.settingsManager;
    // No order comes back when the move cannot be made, and the stored order then stays as it was.
    if (auto order = reorderedWidgetOrder(settings.normalizedPopoverWidgetOrder(), dragged, target))
        settings.popoverWidgetOrder.set(*order);
}

// None of these subscriptions drops its first value, unlike the animation one. The Dock icon
// policy depends on that, since this class sets it nowhere else.
void StatusBarController::setupBindings() {
    auto self = shared_from_this();
    auto& s = m_deps.settingsManager;
    auto redraw = [](StatusBarController& c, const auto&) { c.throttledUpdateStatusItem(); };
    // Both settings that use this already shape the cache key, through its percentage flag and its
    // low-power flag. Clearing drops the glyphs drawn under the former value.
    auto rebuild = [](StatusBarController& c, const bool&) {
        c.m_iconCache.clear();
        c.throttledUpdateStatusItem();
    };
    m_cancellables += m_deps.batteryService.status().sink(platform::weakCallback(self, redraw));
    m_cancellables += m_deps.chargeService.chargeMode().sink(platform::weakCallback(self, redraw));
    m_cancellables += s.showPercentageInIcon.sink(platform::weakCallback(self, rebuild));
    m_cancellables += m_deps.systemCheckService.checkResult().sink(
        platform::weakCallback(self, [](StatusBarController& c, const auto&) {
            // A new result can change the height of the content, so it is laid out and then
            // measured, one turn later. The content may have been released by then, hence the test
            // inside.
            c.afterDelay(0, [](StatusBarController& later) {
                if (later.m_content) later.m_content->layoutNow();
                later.syncPopoverContentSize();
            });
        }));
    m_cancellables += s.lowPowerColorEnabled.sink(platform::weakCallback(self, rebuild));
    m_cancellables += s.showDockIcon.sink(platform::weakCallback(self, [](StatusBarController& c, const bool& on) {
        if (c.m_deps.application)
            c.m_deps.application->setActivationPolicy(on ? core::ActivationPolicy::regular
                                                         : core::ActivationPolicy::accessory);
    }));
    m_cancellables += s.menubarItemOrder.sink(platform::weakCallback(self, redraw));
    // Leaving edit mode during a drag forgets the dragged widget at once, without waiting for the
    // pan to end.
    m_cancellables += s.popoverEditMode.sink(platform::weakCallback(self, [](StatusBarController& c, const bool& on) {
        c.m_reorderPan.setEnabled(on);
        if (on) return;
        c.m_reorderDraggingKey.reset();
        c.m_deps.settingsManager.draggingPopoverWidget.set(std::nullopt);
    }));
    m_cancellables += s.hideMenubarIcon.sink(platform::weakCallback(self, [](StatusBarController& c, const bool& hide) {
        if (c.m_statusItem) c.m_statusItem->setVisible(!hide);
    }));
}

// Draws at once when the popover is visible, when nothing was drawn through here before, or when a
// second has passed. Otherwise a single delayed redraw is posted. With the last draw at 10.0 s, a
// publication at 10.3 posts one for 0.7 s later, another at 10.6 finds it pending and returns, and
// the draw at 11.0 reads the values current then.
void StatusBarController::throttledUpdateStatusItem() {
    auto now = m_deps.runtime.now();
    if (isPopoverVisible() || !m_lastUpdateTime || platform::toSeconds(now - *m_lastUpdateTime) >= kThrottleSeconds) {
        m_lastUpdateTime = now;
        m_pendingUpdate = false;
        updateStatusItem();
        return;
    }
    if (m_pendingUpdate) return;  // the pending redraw picks up the newest data
    m_pendingUpdate = true;
    double remaining = kThrottleSeconds - platform::toSeconds(now - *m_lastUpdateTime);
    afterDelay(remaining, [](StatusBarController& c) {
        // An immediate draw in the meantime, for example because the popover opened, has cleared
        // the flag and made this one needless.
        if (!c.m_pendingUpdate) return;
        c.m_lastUpdateTime = c.m_deps.runtime.now();
        c.m_pendingUpdate = false;
        c.updateStatusItem();
    });
}

// The reference points into m_iconCache. Adding entries to a std::map leaves it valid, but
// eviction or clear() ends it, so use it before the cache changes again.
const QImage& StatusBarController::cachedIcon(const std::string& key, const MenuBarIconInput& input) {
    if (auto found = m_iconCache.find(key); found != m_iconCache.end()) return found->second;
    QImage image = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, input);
    // No recency order: the first ten in the map's order go.
    if (m_iconCache.size() >= kMaxCacheSize) {
        // Runs before the insertion, so the new glyph cannot be among those dropped: 20 entries
        // become 10, then 11. The advance stays in range because the cache holds at least
        // kMaxCacheSize entries here.
        auto end = m_iconCache.begin();
        std::advance(end, kCacheEviction);
        m_iconCache.erase(m_iconCache.begin(), end);
    }
    return m_iconCache.emplace(key, std::move(image)).first->second;
}

// Redraws without any throttle; callers that need one go through throttledUpdateStatusItem. Values
// are read from the services on each call, so a late call shows the present state and not the one
// that triggered it.
void StatusBarController::updateStatusItem() {
    if (!m_statusItem) return;
    const telemetry::BatteryStatus& status = m_deps.batteryService.status().get();
    control::ChargeMode mode = m_deps.chargeService.chargeMode().get();
    auto& settings = m_deps.settingsManager;

    CandidateIconState candidate = candidateIconState(status, mode, settings.lowPowerColorEnabled.get());
    // The candidate is what the readings say now; the resolved state is what may be shown, which
    // can lag behind while the debouncer holds a change. Adapter presence below is taken from the
    // candidate and so is not held back.
    MenuBarVisualState resolved = m_visualStateStore.debouncer.resolve(candidate.state, m_deps.runtime.now(),
                                                                       isPopoverVisible(), status.hasBatterySample);
    m_visualStateStore.syncDisplayed();
    // Must follow resolve(), which may have started or ended a hold and so changed the deadline.
    scheduleIconDebounceTimer();

    bool dark = isDarkMenuBar();
    // Remembered so that refreshIconForMenuBarAppearance can tell a real change from a repeated
    // notification.
    m_lastRenderedMenuBarIsDark = dark;
    bool showsPercentage = settings.showPercentageInIcon.get();
    // The key must cover every input that changes the drawing. A field added to MenuBarIconInput
    // but not to the key would return a glyph drawn for another value. Percentages that round to
    // the same number share one glyph.
    std::string key = iconCacheKey(status.percentage, resolved, candidate.isAdapterPresent, dark, showsPercentage);
    MenuBarIconInput input{
        status.percentage,      resolved.isCharging,      resolved.isPluggedIdle,     resolved.isLowPower,
        resolved.isDischarging, resolved.isSupplementing, candidate.isAdapterPresent, dark,
        showsPercentage};
    const QImage& image = cachedIcon(key, input);

    // The text is plain in every state: the percentage lives in the glyph, not in the text.
    StatusItemTitle title = StatusItemTitle::plain(QString::fromStdString(
        joinSegments(menubar::menuBarExtraSegments(status, settings), settings.menuBarItemSpacing)));
    // Title and tooltip are compared first, so an unchanged text causes no call that alters the
    // platform item.
    if (m_statusItem->title() != title) m_statusItem->setTitle(title);
    const QString toolTip = QString::fromStdString(statusItemToolTip(status));
    if (m_statusItem->toolTip() != toolTip) m_statusItem->setToolTip(toolTip);
    applyIcon(image);
}

// QImage copies share a cacheKey until one is modified, so a cache hit for the glyph already shown
// stops here. A glyph drawn again after the cache was cleared has a new key and is assigned even
// if it looks the same. The caller must have checked m_statusItem.
void StatusBarController::applyIcon(const QImage& image) {
    if (m_assignedImageKey == image.cacheKey()) return;
    m_assignedImageKey = image.cacheKey();
    m_statusItem->setImage(image);
}

std::vector<std::string> StatusBarController::menuBarExtraSegments() const {
    std::vector<std::string> texts;
    // The qualified name is needed: inside the class, this method hides the free function it
    // calls.
    for (auto& segment : menubar::menuBarExtraSegments(m_deps.batteryService.status().get(), m_deps.settingsManager))
        texts.push_back(segment.text);
    return texts;
}

// While a change is held back, no further publication may arrive to show it, so a timer redraws at
// the deadline. Each call cancels the former timer first, so at most one is outstanding. A
// deadline at 12.5 s seen at 12.1 gives 0.4 s; one already past gives 0.
void StatusBarController::scheduleIconDebounceTimer() {
    m_iconDebounceTimer.cancel();
    m_iconDebounceTimer = {};
    auto due = m_visualStateStore.debouncer.holdDeadline();
    if (!due) return;
    double remaining = std::max(0.0, platform::toSeconds(*due - m_deps.runtime.now()));
    m_iconDebounceTimer = afterDelay(remaining, [](StatusBarController& c) {
        // The handle is emptied before redrawing, because updateStatusItem may store a new timer
        // in it.
        c.m_iconDebounceTimer = {};
        c.updateStatusItem();
    });
}

bool StatusBarController::isDarkMenuBar() const {
    // A tray host's panel has its own colour, whatever the system appearance says.
    if (m_statusItem)
        if (auto host = m_statusItem->hostPanelIsDark()) return *host;
    // With neither a host colour nor a darkness function the bar counts as light.
    return m_deps.isDarkMenuBar && m_deps.isDarkMenuBar();
}

void StatusBarController::setupMenuBarAppearanceTracking() {
    auto self = shared_from_this();
    m_distributedObserver = m_deps.distributedNotifications.addObserver(
        kThemeChangedNotification, m_deps.runtime.main(),
        platform::weakCallback(self, [](StatusBarController& c, const platform::DistributedNotification&) {
            c.log("外观切换通知到达");
            c.refreshIconForMenuBarAppearance();
        }));
    m_workspaceObserver = m_deps.workspace.observeActiveSpaceChanged(
        m_deps.runtime.main(), platform::weakCallback(self, [](StatusBarController& c) {
            c.log("桌面切换通知到达");
            // The darkness is read one turn after the space change, not inside the notification
            // itself.
            c.afterDelay(0, [](StatusBarController& later) { later.refreshIconForMenuBarAppearance(); });
        }));
}

// Theme, space and host notifications all end here, and many change nothing, so the work is done
// only when the darkness differs from the last drawing. Before any drawing the stored value is
// empty and equals neither colour, which counts as a change.
void StatusBarController::refreshIconForMenuBarAppearance() {
    if (!m_statusItem) return;
    bool dark = isDarkMenuBar();
    if (m_lastRenderedMenuBarIsDark == dark) {
        log(std::string("外观通知忽略：明暗未变（") + (dark ? "深色" : "浅色") + "）");
        return;
    }
    log(std::string("菜单栏明暗变化：") + (dark ? "浅色→深色" : "深色→浅色") + "，重建图标");
    m_lastRenderedMenuBarIsDark = dark;
    // The key carries the darkness, so the old glyphs would not be picked for the new colour;
    // clearing frees them.
    m_iconCache.clear();
    updateStatusItem();
}

void StatusBarController::onClicked(const platform::qt::StatusItemClick& click) {
    if (click.button == StatusItemButton::Right)
        handleRightClick();
    else if (itemClickMayOpenPanel())
        togglePopover();
}

// Where a press on the item also reaches the panel as an outside press, that press closes the
// panel and the click follows a moment later. Without this test the click would find it closed and
// open it again. A visible panel returns true because the click is then meant to close it.
bool StatusBarController::itemClickMayOpenPanel() const {
    if (!m_popover || !m_statusItem || m_popover->isVisible()) return true;
    std::optional<double> sinceClose;
    if (auto at = m_popover->outsidePressCloseAt()) sinceClose = platform::toSeconds(m_deps.runtime.now() - *at);
    return itemClickOpensPanel(sinceClose, m_statusItem->pressesArriveAsOutsidePresses(),
                               platform::qt::StatusItem::kOutsidePressReopenGuardSeconds);
}

void StatusBarController::togglePopover() {
    if (!m_statusItem) return;
    if (isPopoverVisible())
        closePopover();
    else
        presentPopover();
}

// The menu choice opens the same panel as a left click, under the same reopen guard.
void StatusBarController::handleRightClick() {
    switch (m_deps.settingsManager.rightClickBehavior.get()) {
        case core::RightClickBehavior::openMenu:
            if (itemClickMayOpenPanel()) togglePopover();
            break;
        case core::RightClickBehavior::quickToggle:
            // Only the limited mode switches charging on; every other mode, discharging included,
            // goes to disableCharging.
            if (m_deps.chargeService.chargeMode().get() == control::ChargeMode::limited)
                m_deps.chargeService.enableCharging();
            else
                m_deps.chargeService.disableCharging();
            break;
        case core::RightClickBehavior::showApp:
            if (m_deps.activateApplication) m_deps.activateApplication();
            platform::NotificationCenter::defaultCenter().post(core::kOpenSettingsNotification);
            break;
    }
}

// Battery service and energy sampling are told before the panel appears, so they are already in
// their open state when it shows. popoverDidClose undoes both, and popoverDidShow ends the
// transition begun here.
void StatusBarController::presentPopover() {
    if (!m_popover || !m_statusItem || m_popover->isVisible()) return;
    m_deps.batteryService.beginPresentationTransition();
    m_deps.batteryService.setPanelOpen(true);
    m_deps.highPowerAppService.startMonitoring();
    // The content is made on opening: an item nobody clicks holds no popover widgets.
    if (!m_content) setupPopoverContent();
    // Sized and laid out before show(), so the panel is placed at the item with its measured size.
    syncPopoverContentSize();
    if (m_content) m_content->layoutNow();
    m_popover->show(m_statusItem->anchorRect(), m_statusItem->itemWindow());
    if (m_content) m_content->makeKey();
    if (onUserInteraction) onUserInteraction();
    avoidNotchIfNeeded();
}

// Only starts the closing. The clean-up is in popoverDidClose, so it also happens when the panel
// closes by itself, as a transient one may after a press outside.
void StatusBarController::closePopover() {
    m_deps.batteryService.beginPresentationTransition();
    if (m_popover) m_popover->performClose();
    if (onUserInteraction) onUserInteraction();
}

void StatusBarController::popoverDidShow() {
    m_deps.batteryService.endPresentationTransition();
    // Drawn directly: the debouncer is given the popover's visibility, which has just changed, and
    // the throttle could only delay that.
    updateStatusItem();
    avoidNotchIfNeeded();
    // The result comes back through the checkResult subscription, which lays the content out again
    // and resizes the panel.
    afterDelay(kSystemCheckDelaySeconds, [](StatusBarController& c) { c.m_deps.systemCheckService.performCheck(); });
}

void StatusBarController::popoverDidClose() {
    m_deps.batteryService.endPresentationTransition();
    m_deps.batteryService.setPanelOpen(false);
    m_deps.highPowerAppService.stopMonitoring();
    // Ends editing with the panel, so the next opening starts in the normal mode.
    m_deps.settingsManager.popoverEditMode.set(false);
    m_deps.settingsManager.draggingPopoverWidget.set(std::nullopt);
    // A closed popover gives its content back (the next opening makes it again), then the heap
    // what it painted and sampled with. After this turn: the panel may still be closing its window.
    afterDelay(0, [](StatusBarController& c) {
        // If the panel was opened again within this turn, its content is in use and must stay.
        if (c.m_popover && c.m_popover->isVisible()) return;
        c.m_content.reset();
        // Comes after the reset, so the memory the content held is already freed when the heap is
        // asked to give it back.
        platform::releaseFreedMemory();
    });
}

}  // namespace voltaro::menubar
