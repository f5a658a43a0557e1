/*
 * Lets a test drive the ports behind the status item and its popover, and read back what was asked
 * of them. State goes in through published members that the test sets and the code under test
 * reads by reference; commands come out as counters, lists and strings. A command never changes
 * the published state, so the test must set the new value itself. Fakes given the same Journal
 * write to one list, which shows the order of calls across objects. Space changes and distributed
 * notifications are posted to an executor, so they arrive when it runs.
 */
#pragma once
// Recording stand-ins for what the status item controller stands on: the services' ports, the
// panel, the workspace notices and the theme notification.
#include <QWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/menubar/popover_panel.h"
#include "app/menubar/popover_services.h"
#include "app/menubar/status_bar_services.h"
#include "platform/darwin_notify.h"
#include "platform/workspace.h"

namespace voltaro::menubar::testing {

// One ordered record of the calls the stand-ins below receive, for tests of call order.
using Journal = std::vector<std::string>;
// A null journal turns recording off, so the fakes also work in tests that don't check order. The
// test owns the list and must keep it alive while calls can still reach it.
inline void note(Journal* journal, const char* call) {
    if (journal) journal->push_back(call);
}

class FakeBattery final : public MenuBarBatterySource {
public:
    platform::Published<telemetry::BatteryStatus> published;
    // Keeps the arguments in call order, so a repeated open or close shows up as an extra element.
    std::vector<bool> panelOpenCalls;
    // Begins and ends are counted apart, so an unbalanced pair shows as two different numbers. An
    // end without a begin is counted, not rejected.
    int begins = 0;
    int ends = 0;

    platform::Published<telemetry::BatteryStatus>& status() override { return published; }
    Journal* journal = nullptr;
    void setPanelOpen(bool open) override {
        panelOpenCalls.push_back(open);
        note(journal, open ? "setPanelOpen(true)" : "setPanelOpen(false)");
    }
    void beginPresentationTransition() override {
        ++begins;
        note(journal, "beginPresentationTransition");
    }
    void endPresentationTransition() override {
        ++ends;
        note(journal, "endPresentationTransition");
    }
};

// Counts commands without carrying them out: after disableCharging() the mode still reads normal
// until the test sets `mode`, so two toggles in a row both start from the same mode.
class FakeCharge final : public MenuBarChargeControl {
public:
    platform::Published<control::ChargeMode> mode{control::ChargeMode::normal};
    int enables = 0;
    int disables = 0;

    platform::Published<control::ChargeMode>& chargeMode() override { return mode; }
    void enableCharging() override { ++enables; }
    void disableCharging() override { ++disables; }
};

// The charge service and helper link as the popover reads them; records the commands sent.
class FakePopoverCharge final : public PopoverChargeService {
public:
    platform::Published<int> limit{90};
    platform::Published<bool> autoDischarge{false};
    platform::Published<int> restore{80};
    platform::Published<bool> below80{false};
    platform::Published<bool> discharging{false};
    platform::Published<bool> sailing{false};
    platform::Published<voltaro::control::ChargeMode> mode{voltaro::control::ChargeMode::normal};
    platform::Published<bool> connected{true};
    // A plain value read at call time: unlike the published members, a change here is not
    // announced, so set it before the code under test asks.
    bool native = false;
    // Command and argument as one string, in call order: setChargeLimit(85) adds "setChargeLimit
    // 85" while `limit` stays at 90.
    std::vector<std::string> calls;

    platform::Published<int>& chargeLimit() override { return limit; }
    platform::Published<bool>& autoDischargeEnabled() override { return autoDischarge; }
    platform::Published<int>& fullChargeRestoreLimit() override { return restore; }
    platform::Published<bool>& allowChargeLimitsBelow80() override { return below80; }
    platform::Published<bool>& isDischarging() override { return discharging; }
    platform::Published<bool>& isSailingModeEnabled() override { return sailing; }
    platform::Published<voltaro::control::ChargeMode>& chargeMode() override { return mode; }
    platform::Published<bool>& helperConnected() override { return connected; }
    bool isNativeChargeLimitSupported() const override { return native; }
    void setChargeLimit(int v) override { calls.push_back("setChargeLimit " + std::to_string(v)); }
    void setAutoDischarge(bool on) override { calls.push_back(on ? "setAutoDischarge on" : "setAutoDischarge off"); }
    void toggleFullCharge() override { calls.push_back("toggleFullCharge"); }
};

// performCheck() produces no result; the test sets `result` when the check should seem finished,
// and can look at the state in between.
class RecordingSystemCheck final : public SystemCheckSource {
public:
    platform::Published<std::optional<SystemCheckSummary>> result;
    int checks = 0;
    platform::Published<std::optional<SystemCheckSummary>>& checkResult() override { return result; }
    void performCheck() override { ++checks; }
};

// Two starts in a row give starts == 2 with no stop needed between them, so redundant calls stay
// visible.
class RecordingSampling final : public HighPowerAppSampling {
public:
    int starts = 0;
    int stops = 0;
    Journal* journal = nullptr;
    void startMonitoring() override {
        ++starts;
        note(journal, "startMonitoring");
    }
    void stopMonitoring() override {
        ++stops;
        note(journal, "stopMonitoring");
    }
};

// A panel that shows and closes at once, as with animation off; the test finishes the fades.
class FakePanel final : public PopoverPanel {
public:
    bool visible = false;
    // Gets one anchor per show(), also when the panel is already visible.
    std::vector<QRectF> shownUnder;
    int closes = 0;
    // Stored for the test to use. Neither show() nor performClose() calls into it, so a fade stays
    // pending until the test reports its end.
    Delegate delegate;
    PopoverBehavior currentBehavior = PopoverBehavior::applicationDefined;
    bool currentAnimates = false;
    QSizeF size = kInitialPanelContentSize;

    bool isVisible() const override { return visible; }
    Journal* journal = nullptr;
    void show(const QRectF& anchor, QWindow*) override {
        visible = true;
        shownUnder.push_back(anchor);
        note(journal, "show");
    }
    void performClose() override {
        // Noted ahead of the visibility check, so the journal holds the request even when nothing
        // was open. Show, close, close leaves two "performClose" entries but closes == 1.
        note(journal, "performClose");
        if (!visible) return;
        ++closes;
        visible = false;
    }
    void setBehavior(PopoverBehavior b) override { currentBehavior = b; }
    PopoverBehavior behavior() const override { return currentBehavior; }
    void setAnimates(bool a) override { currentAnimates = a; }
    bool animates() const override { return currentAnimates; }
    QSizeF contentSize() const override { return size; }
    void setContentSize(const QSizeF& s) override { size = s; }
    void setDelegate(Delegate d) override { delegate = std::move(d); }
    std::optional<QRectF> frame;  // set while visible by the test
    std::vector<QRectF> framesSet;
    // A hidden panel reports no frame, but the stored one is kept: a later show() brings it back
    // unless it was replaced.
    std::optional<QRectF> windowFrame() const override { return visible ? frame : std::nullopt; }
    void setWindowFrame(const QRectF& f) override {
        frame = f;
        framesSet.push_back(f);
    }
    // Set by the test; show() and performClose() leave it alone, so it lasts until the test clears
    // it.
    std::optional<platform::MonoTime> closedByOutsidePressAt;
    std::optional<platform::MonoTime> outsidePressCloseAt() const override { return closedByOutsidePressAt; }
};

// Content of a given fitting size; records layouts and focus, and lets a test send pointer events.
class FakeContent final : public PopoverContent {
public:
    // The wanted and the current size are separate: layoutNow() does not copy `fitting` into
    // `size`, so a test that needs bounds() to follow must set both.
    QSizeF fitting{438, 309};
    QSizeF size{438, 309};
    int layouts = 0;
    int keys = 0;
    std::function<void(const PointerEvent&)> observer;
    Setup setup;

    Journal* journal = nullptr;
    std::function<void()> onDestroyed;
    ~FakeContent() override {
        // Runs while the members are still alive, so whoever holds a raw pointer to this content
        // can clear it in time.
        if (onDestroyed) onDestroyed();
    }
    QSizeF fittingSize(const QSizeF&) override {
        note(journal, "fittingSize");
        return fitting;
    }
    void layoutNow() override {
        ++layouts;
        note(journal, "layoutNow");
    }
    QSizeF bounds() const override { return size; }
    void makeKey() override {
        ++keys;
        note(journal, "makeKey");
    }
    void setPointerObserver(std::function<void(const PointerEvent&)> o) override { observer = std::move(o); }
    // Reaches the observer within this call, with no queue between. With no observer set the event
    // is dropped.
    void pointer(PointerEvent::Type type, QPointF at) {
        if (observer) observer({type, at});
    }
};

class FakeWorkspace final : public platform::Workspace {
public:
    std::vector<std::function<void()>> spaceHandlers;
    platform::Executor* spaceQueue = nullptr;
    platform::DesktopAppearance desktop;  // what appearance() reports

    explicit FakeWorkspace(platform::DesktopAppearance reported = {}) : desktop(std::move(reported)) {}

    // Posts instead of calling, so the handlers run when the queue does. The queue is the one from
    // the latest registration; with no observer the loop is empty and the null queue is not
    // touched.
    void changeSpace() {
        for (auto& h : spaceHandlers) spaceQueue->post(h);
    }
    std::vector<platform::RunningApplicationInfo> runningApplications() override { return {}; }
    platform::Image iconForFile(const std::string&, int size) override { return platform::solidIcon(size, 0x8e8e93); }
    platform::Cancellable observeApplicationActivated(platform::Executor&, ActivationHandler) override { return {}; }
    platform::Cancellable observeActiveSpaceChanged(platform::Executor& queue, std::function<void()> handler) override {
        spaceQueue = &queue;
        spaceHandlers.push_back(std::move(handler));
        return {};
    }
    platform::DesktopAppearance appearance() override { return desktop; }
    platform::Cancellable observeAppearance(platform::Executor&,
                                            std::function<void(const platform::DesktopAppearance&)>) override {
        return {};
    }
    platform::Status recordOpenedURL(const std::string&) override { return {}; }
};

class FakeDistributed final : public platform::DistributedNotifications {
public:
    struct Observer {
        std::string name;
        // Not owned; the executor must outlive the posts sent through it.
        platform::Executor* queue;
        Handler handler;
    };
    std::vector<Observer> observers;

    void post(const platform::DistributedNotification& n) override {
        // The task takes its own copies of the handler and the notification: `o` and `n` are
        // references that may be invalid by the time the queue runs it, for example after a new
        // observer made the vector move its elements.
        for (auto& o : observers)
            if (o.name == n.name) o.queue->post([h = o.handler, n] { h(n); });
    }
    platform::Cancellable addObserver(const std::string& name, platform::Executor& queue, Handler handler) override {
        observers.push_back({name, &queue, std::move(handler)});
        return {};
    }
};

}  // namespace voltaro::menubar::testing
