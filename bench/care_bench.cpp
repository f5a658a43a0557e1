// The battery-care page's costs on the in-process simulated Mac with the real helper, battery
// and charge services, each beside a bare reference: building the charge page with its eight
// cards and laying it out at 800 × 680 (aim under 30 ms) beside a bare scroll column of eight
// framed cards of a label, a slider and a check box; one step of the limit slider on the main
// thread, setChargeLimit with the card's refresh and the page's publications delivered (aim
// under 2 ms), beside a bare slider step that sets a label.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/charge_limit_cards.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/workspace.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace std::chrono_literals;

namespace {

// The simulated Mac plugged in at 64 %, the application connected to its helper.
struct Machine {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<control::testing::ChargeMachine> machine;
    platform::qt::IconProvider icons;
    std::unique_ptr<platform::qt::AppearanceProvider> appearance;
    std::unique_ptr<platform::qt::ScreenModel> screens;
    std::unique_ptr<PageEnvironment> environment;
    WindowServices services;

    Machine() {
        voltaro::testing::guiApplication();
        machine = std::make_unique<control::testing::ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        machine->ctl({"plug", "96W"});
        machine->ctl({"set", "level", "64"});
        machine->helper.start();
        machine->startApplication();
        machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s);
        runtime.advance(3s);
        services.batteryService = machine->battery;
        services.chargeService = machine->charge;
        appearance = std::make_unique<platform::qt::AppearanceProvider>(platform::workspace(), runtime.main());
        screens = std::make_unique<platform::qt::ScreenModel>(platform::workspace(), runtime.main());
        environment = std::make_unique<PageEnvironment>(PageEnvironment{runtime, icons, *appearance, *screens});
    }
    ~Machine() {
        services = {};
        machine.reset();
    }
};

void layOut(QWidget& page) {
    page.setPalette(windowPalette(false, QColor(0, 122, 255)));
    page.resize(800, 680);
    page.ensurePolished();
    if (auto* layout = page.layout()) layout->activate();
    if (auto* area = dynamic_cast<QScrollArea*>(&page); area && area->widget()) {
        area->widget()->resize(785, area->widget()->heightForWidth(785));
        area->widget()->layout()->activate();
    }
}

void BM_BuildChargePage(benchmark::State& state) {
    Machine m;
    PageTimer timer(m.runtime.main());
    for (auto _ : state) {
        BatteryCareView view(m.services, *m.environment, BatteryCareFocus::charge, &timer);
        layOut(view);
        benchmark::DoNotOptimize(view.column());
    }
}
BENCHMARK(BM_BuildChargePage)->Unit(benchmark::kMillisecond);

void BM_BareEightCardColumn(benchmark::State& state) {
    voltaro::testing::guiApplication();
    for (auto _ : state) {
        QScrollArea area;
        area.setWidgetResizable(true);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(20, 20, 20, 20);
        rows->setSpacing(20);
        for (int i = 0; i < 8; ++i) {
            auto* card = new QFrame(column);
            auto* inner = new QVBoxLayout(card);
            inner->addWidget(new QLabel(QString::fromUtf8("充电限制"), card));
            inner->addWidget(new QSlider(Qt::Horizontal, card));
            auto* text = new QLabel(QString::fromUtf8("设置充电上限百分比，保护电池健康。建议设置在 70%-80%。"), card);
            text->setWordWrap(true);
            inner->addWidget(text);
            inner->addWidget(new QCheckBox(card));
            rows->addWidget(card);
        }
        area.setWidget(column);
        layOut(area);
        benchmark::DoNotOptimize(column);
    }
}
BENCHMARK(BM_BareEightCardColumn)->Unit(benchmark::kMillisecond);

void BM_LimitSliderStep(benchmark::State& state) {
    Machine m;
    PageTimer timer(m.runtime.main());
    BatteryCareView view(m.services, *m.environment, BatteryCareFocus::charge, &timer);
    layOut(view);
    view.show();
    m.runtime.runUntilIdle();
    auto* card = dynamic_cast<ChargeLimitCard*>(view.card(CareCardKind::chargeLimit));
    CareSlider* slider = card->slider();
    int direction = 1;
    for (auto _ : state) {
        // 80 and 81 in turn: one whole value per step, as a drag reports it.
        slider->setValue(slider->value() + direction);
        direction = -direction;
        m.runtime.runUntilIdle();
    }
    state.counters["limit"] = m.machine->charge->chargeLimit.get();
}
BENCHMARK(BM_LimitSliderStep)->Unit(benchmark::kMicrosecond);

void BM_BareSliderStep(benchmark::State& state) {
    voltaro::testing::guiApplication();
    QWidget page;
    auto* rows = new QVBoxLayout(&page);
    auto* label = new QLabel("80%", &page);
    auto* slider = new QSlider(Qt::Horizontal, &page);
    slider->setRange(80, 100);
    rows->addWidget(label);
    rows->addWidget(slider);
    QObject::connect(slider, &QSlider::valueChanged, label,
                     [label](int v) { label->setText(QString::number(v) + "%"); });
    page.resize(800, 100);
    page.show();
    int direction = 1;
    for (auto _ : state) {
        slider->setValue(slider->value() + direction);
        direction = -direction;
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareSliderStep)->Unit(benchmark::kMicrosecond);

}  // namespace
