#pragma once
// Recording stand-ins for what the status item controller stands on: the services' ports, the
// panel, the workspace notices and the theme notification.
#include <QWindow>
#include <functional>
#include <map>
#include <vector>

#include "app/menubar/popover_panel.h"
#include "app/menubar/status_bar_services.h"
#include "platform/darwin_notify.h"
#include "platform/workspace.h"

namespace voltaro::menubar::testing {

class FakeBattery final : public MenuBarBatterySource {
public:
    platform::Published<telemetry::BatteryStatus> published;
    std::vector<bool> panelOpenCalls;
    int begins = 0;
    int ends = 0;

    platform::Published<telemetry::BatteryStatus>& status() override { return published; }
    void setPanelOpen(bool open) override { panelOpenCalls.push_back(open); }
    void beginPresentationTransition() override { ++begins; }
    void endPresentationTransition() override { ++ends; }
};

class FakeCharge final : public MenuBarChargeControl {
public:
    platform::Published<control::ChargeMode> mode{control::ChargeMode::normal};
    int enables = 0;
    int disables = 0;

    platform::Published<control::ChargeMode>& chargeMode() override { return mode; }
    void enableCharging() override { ++enables; }
    void disableCharging() override { ++disables; }
};

class RecordingSystemCheck final : public SystemCheckSource {
public:
    platform::Published<std::optional<SystemCheckSummary>> result;
    int checks = 0;
    platform::Published<std::optional<SystemCheckSummary>>& checkResult() override { return result; }
    void performCheck() override { ++checks; }
};

class RecordingSampling final : public HighPowerAppSampling {
public:
    int starts = 0;
    int stops = 0;
    void startMonitoring() override { ++starts; }
    void stopMonitoring() override { ++stops; }
};

// A panel that shows and closes at once, as with animation off; the test finishes the fades.
class FakePanel final : public PopoverPanel {
public:
    bool visible = false;
    std::vector<QRectF> shownUnder;
    int closes = 0;
    Delegate delegate;
    PopoverBehavior currentBehavior = PopoverBehavior::applicationDefined;
    bool currentAnimates = false;
    QSizeF size = kInitialPanelContentSize;

    bool isVisible() const override { return visible; }
    void show(const QRectF& anchor, QWindow*) override {
        visible = true;
        shownUnder.push_back(anchor);
    }
    void performClose() override {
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
};

class FakeWorkspace final : public platform::Workspace {
public:
    std::vector<std::function<void()>> spaceHandlers;
    platform::Executor* spaceQueue = nullptr;

    void changeSpace() {
        for (auto& h : spaceHandlers) spaceQueue->post(h);
    }
    std::vector<platform::RunningApplicationInfo> runningApplications() override { return {}; }
    platform::Cancellable observeApplicationActivated(platform::Executor&, ActivationHandler) override { return {}; }
    platform::Cancellable observeActiveSpaceChanged(platform::Executor& queue, std::function<void()> handler) override {
        spaceQueue = &queue;
        spaceHandlers.push_back(std::move(handler));
        return {};
    }
    platform::DesktopAppearance appearance() override { return {}; }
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
        platform::Executor* queue;
        Handler handler;
    };
    std::vector<Observer> observers;

    void post(const platform::DistributedNotification& n) override {
        for (auto& o : observers)
            if (o.name == n.name) o.queue->post([h = o.handler, n] { h(n); });
    }
    platform::Cancellable addObserver(const std::string& name, platform::Executor& queue, Handler handler) override {
        observers.push_back({name, &queue, std::move(handler)});
        return {};
    }
};

}  // namespace voltaro::menubar::testing
