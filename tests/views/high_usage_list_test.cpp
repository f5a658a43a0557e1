/*
 * Checks the list of power-hungry apps: the texts for power and for an empty list, the row limit,
 * the shortening of names, and the fades when rows change. The widget compares each new set of
 * items with the rows it shows by id, and setItems starts fades only while the list is on screen
 * and animated. finishFades jumps to the settled state, so no test has to wait.
 */
#include "app/views/high_usage_list.h"

#include <gtest/gtest.h>

#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;

namespace {

// The value itself picks the format, not its rounded text: 0.999 is below 1 and keeps two decimals
// as "1.00 W", while 1.0 gets one decimal.
TEST(HighUsageList, PowerTextsChooseTheirFormatOnTheValue) {
    struct Case {
        double watts;
        const char* text;
    };
    const Case cases[] = {{0.456, "0.46 W"}, {0.999, "1.00 W"}, {1.0, "1.0 W"}, {12.34, "12.3 W"}, {0, "0.00 W"}};
    for (const auto& c : cases) EXPECT_EQ(highUsagePowerText(c.watts), c.text) << c.watts;
}

// The compact size changes the wording just for an idle list; while measuring, both sizes say the
// same.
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
    // The items already come in falling power, so a limit of 3 keeps app0 to app2. A limit above
    // the count returns the seven rows there are.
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
    // The name is plain ASCII, so its byte count equals its character count and can be compared
    // with the QString's size.
    EXPECT_LT(shown.size(), int(longName.name.size()));
    EXPECT_TRUE(shown.startsWith("A Ve")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("er")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    list.setItems({}, 3, true, false);
    EXPECT_EQ(list.emptyText(), QString::fromUtf8("正在测量…"));
}

TEST(HighUsageList, RowsComeAndGoWithAFadeByTheirId) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    HighUsageList list(icons, true);
    list.resize(300, 60);
    const HighUsageItem safari{"safari", "Safari", 4.2, {}}, mail{"mail", "Mail", 1.0, {}},
        xcode{"xcode", "Xcode", 9.0, {}};
    list.setItems({safari, mail}, 3, false, false);
    list.show();
    // Settles the first two rows, so the fades seen below can come only from the next change.
    list.finishFades();
    // A new row fades in, a row that left fades out; one that stays, even when its power and
    // place change, stays as it is.
    list.setItems({xcode, {"safari", "Safari", 3.1, {}}}, 3, false, false);
    EXPECT_TRUE(list.fading());
    // Read straight after the change, at the start of the fades: a new row begins at 0 and a
    // leaving one at 1.
    EXPECT_EQ(list.rowOpacity("xcode"), 0);
    EXPECT_EQ(list.rowOpacity("mail"), 1);  // leaving, from full
    EXPECT_EQ(list.rowOpacity("safari"), 1);
    // Half-way frames draw both.
    const QImage during = list.grab().toImage();
    list.finishFades();
    EXPECT_FALSE(list.fading());
    EXPECT_EQ(list.rowOpacity("xcode"), 1);
    // An id that is not fading reads as 1 even when its row no longer exists, so the row count
    // below is what proves that mail has gone.
    EXPECT_EQ(list.rowOpacity("mail"), 1);  // gone: not fading
    EXPECT_EQ(list.rows().size(), 2u);
    EXPECT_NE(list.grab().toImage(), during);
    // Under reduce motion the rows change at once.
    list.setAnimated(false);
    list.setItems({mail}, 3, false, false);
    EXPECT_FALSE(list.fading());
    EXPECT_EQ(list.rowOpacity("mail"), 1);
}

// The list is never shown here, and that alone must suppress the fade, since animation has not
// been switched off.
TEST(HighUsageList, OffScreenTheRowsChangeAtOnce) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    HighUsageList list(icons, true);
    list.setItems({{"a", "A", 1, {}}}, 3, false, false);
    list.setItems({{"b", "B", 1, {}}}, 3, false, false);
    EXPECT_FALSE(list.fading());
    EXPECT_EQ(list.rowOpacity("b"), 1);
}

}  // namespace
