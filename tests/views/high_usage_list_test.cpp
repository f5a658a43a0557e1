#include "app/views/high_usage_list.h"

#include <gtest/gtest.h>

#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;

namespace {

TEST(HighUsageList, PowerTextsChooseTheirFormatOnTheValue) {
    struct Case {
        double watts;
        const char* text;
    };
    const Case cases[] = {{0.456, "0.46 W"}, {0.999, "1.00 W"}, {1.0, "1.0 W"}, {12.34, "12.3 W"}, {0, "0.00 W"}};
    for (const auto& c : cases) EXPECT_EQ(highUsagePowerText(c.watts), c.text) << c.watts;
}

TEST(HighUsageList, EmptyTextsInBothSizes) {
    struct Case {
        bool measuring, compact;
        const char* text;
    };
    const Case cases[] = {{true, true, "正在测量…"},
                          {true, false, "正在测量…"},
                          {false, true, "暂无耗电数据"},
                          {false, false, "没有高功耗的应用程序"}};
    for (const auto& c : cases) EXPECT_EQ(highUsageEmptyText(c.measuring, c.compact), c.text);
}

TEST(HighUsageList, TheLimitKeepsTheFirstRowsAndLongNamesAreCutInTheMiddle) {
    voltaro::testing::guiApplication();
    std::vector<HighUsageItem> items;
    for (int i = 0; i < 7; ++i) items.push_back({"app" + std::to_string(i), "App " + std::to_string(i), 7.0 - i, {}});
    EXPECT_EQ(highUsageRows(items, 3).size(), 3u);
    EXPECT_EQ(highUsageRows(items, 3)[2].id, "app2");
    EXPECT_EQ(highUsageRows(items, 10).size(), 7u);

    platform::qt::IconProvider icons;
    HighUsageList list(icons, true);
    list.setItems(items, 3, false, false);
    EXPECT_EQ(list.rows().size(), 3u);
    EXPECT_TRUE(list.emptyText().isEmpty());
    HighUsageItem longName{"x", "A Very Long Application Name That Never Ends Helper", 3.2, {}};
    QString shown = list.shownName(longName, 160);
    EXPECT_LT(shown.size(), int(longName.name.size()));
    EXPECT_TRUE(shown.startsWith("A Ve")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("er")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    list.setItems({}, 3, true, false);
    EXPECT_EQ(list.emptyText(), QString::fromUtf8("正在测量…"));
}

}  // namespace
