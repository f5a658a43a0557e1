// The desktop power graph's panel keeps what it draws around the line between redraws: after
// any change it must still draw what a panel made in that state draws.
#include "app/window/desktop_graph/desktop_power_graph_view.h"

#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QImage>
#include <cmath>
#include <functional>

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

namespace {

using namespace voltaro::window;
using voltaro::telemetry::MetricSample;

std::vector<MetricSample> watts(double base) {
    std::vector<MetricSample> history;
    for (int i = 0; i < 150; ++i) history.push_back({{}, base + 5 * std::sin(i / 9.0) + 2 * std::sin(i / 2.3)});
    return history;
}

QImage rendered(DesktopPowerGraphView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void hover(DesktopPowerGraphView& view) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&view, &enter);
}

struct Change {
    const char* name;
    std::function<void(DesktopPowerGraphView&)> apply;
};

class DesktopGraphViewTest : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }

    // The state every panel starts in.
    void prepare(DesktopPowerGraphView& view) {
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.resize(kDesktopGraphDefaultSize.toSize());
        view.setSamples(desktopGraphSamples(watts(11)), desktopGraphCurrentText(watts(11)));
    }

    platform::qt::IconProvider icons;
};

TEST_P(DesktopGraphViewTest, AfterTheChangeDrawsWhatAPanelMadeInThatStateDraws) {
    DesktopPowerGraphView drawn(icons);
    prepare(drawn);
    const QImage before = rendered(drawn);
    GetParam().apply(drawn);
    const QImage after = rendered(drawn);

    DesktopPowerGraphView fresh(icons);
    prepare(fresh);
    GetParam().apply(fresh);
    EXPECT_NE(after, before) << "the change shows";
    EXPECT_EQ(after, rendered(fresh));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DesktopGraphViewTest,
    ::testing::Values(Change{"NewSamplesAndValue",
                             [](DesktopPowerGraphView& v) {
                                 v.setSamples(desktopGraphSamples(watts(30)), desktopGraphCurrentText(watts(30)));
                             }},
                      Change{"SameSamplesNewValue",
                             [](DesktopPowerGraphView& v) { v.setSamples(desktopGraphSamples(watts(11)), "99.9 W"); }},
                      Change{"Dark", [](DesktopPowerGraphView& v) { v.setDark(true); }},
                      Change{"Hovered", [](DesktopPowerGraphView& v) { hover(v); }},
                      Change{"HoveredThenLeft",
                             [](DesktopPowerGraphView& v) {
                                 hover(v);
                                 (void)rendered(v);
                                 v.setDark(true);
                                 QEvent leave(QEvent::Leave);
                                 QCoreApplication::sendEvent(&v, &leave);
                             }},
                      Change{"Resized", [](DesktopPowerGraphView& v) { v.resize(320, 160); }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
