/*
 * Checks the texts of the popover's health and specs rows by filling a BatteryStatus and comparing
 * the finished label and value pairs. Health rows print plain readings, with a dash where the
 * temperature or maximum capacity is not positive. Specs rows pick their right column from the
 * plugged-in and battery-supplying flags, and pick between live and fallback figures from the live
 * telemetry flag. The tables build a fresh status for each case, so no reading carries over.
 */
#include "app/views/popover_info_rows.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace voltaro::views;
using voltaro::telemetry::BatteryStatus;

namespace {

TEST(PopoverHealthRows, RatingsAtTheirBounds) {
    struct Case {
        double health;
        const char* rating;
    };
    // The rating compares the unrounded health with inclusive lower bounds: 94.99 would print as
    // 95.0 with one decimal, yet it still misses the top rating.
    const Case cases[] = {{100, "极佳"},  {95.0, "极佳"}, {94.99, "良好"}, {85, "良好"},     {84.9, "一般"},
                          {70.0, "一般"}, {69.9, "较差"}, {50, "较差"},    {49.9, "需更换"}, {0, "需更换"}};
    for (const auto& c : cases) EXPECT_EQ(healthRating(c.health), c.rating) << c.health;
}

TEST(PopoverHealthRows, TemperatureCapacityAndCycles) {
    struct Case {
        const char* name;
        double temperature;
        std::int64_t max, design;
        const char* temperatureText;
        const char* capacity;
    };
    // The maximum decides whether there is a capacity text at all; a design value of 0 drops just
    // the part after the slash. A temperature of 0 counts as no reading, as does -3.
    const Case cases[] = {
        {"both capacities", 31.44, 4382, 5103, "31.4 °C", "4382/5103 mAh"},
        {"no design capacity", 30, 4382, 0, "30.0 °C", "4382 mAh"},
        {"no maximum capacity", 0, 0, 5103, "\u2014", "\u2014"},
        {"negative temperature", -3, -1, 5103, "\u2014", "\u2014"},
    };
    for (const auto& c : cases) {
        BatteryStatus s;
        s.temperature = c.temperature;
        s.maxCapacity = c.max;
        s.designCapacity = c.design;
        s.healthPercentage = 96.44;
        s.cycleCount = 128;
        s.designCycleCount = 1000;
        auto rows = healthRows(s);
        EXPECT_EQ(rows.title, "电池健康：") << c.name;
        EXPECT_EQ(rows.left[0], (InfoRow{"健康度", "96.4%"})) << c.name;
        EXPECT_EQ(rows.left[2], (InfoRow{"温度", c.temperatureText})) << c.name;
        EXPECT_EQ(rows.right[0], (InfoRow{"循环次数", "128"})) << c.name;
        EXPECT_EQ(rows.right[1], (InfoRow{"设计循环", "1000"})) << c.name;
        EXPECT_EQ(rows.right[2], (InfoRow{"容量", c.capacity})) << c.name;
    }
}

TEST(PopoverSpecsRows, ColumnsFollowThePowerSource) {
    struct Case {
        const char* name;
        bool pluggedIn, supplying, live;
        double adapterVoltage, adapterCurrent, adapterInput;
        std::int64_t wattage;
        std::array<InfoRow, 3> right;
    };
    // A measured current is used when there is one, otherwise live input power over voltage: 23.41
    // / 20.1 = 1.16 A, or 30 / 20 = 1.50 A with the assumed voltage. A rated wattage of 0 leaves
    // the adapter power as a dash even with 30 W coming in. When the battery supplies the system,
    // the adapter reads as not connected although it is plugged in.
    const Case cases[] = {
        {"adapter with live telemetry",
         true,
         false,
         true,
         20.1,
         0,
         23.41,
         96,
         {{{"适配器", "1.16 A"}, {"适配电压", "20.10 V"}, {"适配器功率", "23.41 W 的 96 W"}}}},
        {"no voltage reading: 20 V assumed",
         true,
         false,
         true,
         0,
         0,
         30,
         0,
         {{{"适配器", "1.50 A"}, {"适配电压", "20.00 V"}, {"适配器功率", "\u2014"}}}},
        {"measured current wins",
         true,
         false,
         true,
         15,
         2.25,
         30,
         60,
         {{{"适配器", "2.25 A"}, {"适配电压", "15.00 V"}, {"适配器功率", "30.00 W 的 60 W"}}}},
        {"no current, no telemetry, rated 96 W",
         true,
         false,
         false,
         0,
         0,
         0,
         96,
         {{{"适配器", "\u2014"}, {"适配电压", "20.00 V"}, {"适配器功率", "\u2014 的 96 W"}}}},
        {"battery supplements",
         true,
         true,
         true,
         20,
         1,
         30,
         96,
         {{{"适配器", "未连接"}, {"当前负载", "36.50 W"}, {"电源", "放电中"}}}},
        {"on battery",
         false,
         false,
         true,
         0,
         0,
         0,
         0,
         {{{"适配器", "未连接"}, {"当前负载", "36.50 W"}, {"电源", "电池"}}}},
        {"on battery without telemetry",
         false,
         false,
         false,
         0,
         0,
         0,
         0,
         {{{"适配器", "未连接"}, {"当前负载", "0.00 W"}, {"电源", "电池"}}}},
    };
    for (const auto& c : cases) {
        BatteryStatus s;
        s.isPluggedIn = c.pluggedIn;
        s.isBatterySupplyingSystem = c.supplying;
        s.hasLivePowerTelemetry = c.live;
        s.adapterVoltage = c.adapterVoltage;
        s.adapterCurrent = c.adapterCurrent;
        s.adapterInputPower = c.adapterInput;
        s.adapterWattage = c.wattage;
        // The load is the same in every case, so the 0.00 W in the last one shows that this
        // reading is ignored on battery without live telemetry.
        s.systemLoadPower = 36.5;
        auto rows = specsRows(s);
        EXPECT_EQ(rows.right, c.right) << c.name;
    }
}

TEST(PopoverSpecsRows, MagnitudesWithoutSignInTheCLocale) {
    // A decimal comma locale must not reach the texts.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    BatteryStatus s;
    // Negative readings come out as magnitudes, and the current is converted from milliamperes:
    // -1540 becomes 1.5 A.
    s.amperage = -1540;
    s.voltage = 12.345;
    s.power = -19.01;
    s.batteryChargePower = -18.5;
    auto offline = specsRows(s);
    EXPECT_EQ(offline.left[0], (InfoRow{"电流", "1.5 A"}));
    EXPECT_EQ(offline.left[1], (InfoRow{"电压", "12.35 V"}));
    EXPECT_EQ(offline.left[2], (InfoRow{"电池", "19.01 W"}));
    // The battery row changes its source with this flag: 19.01 W came from power, 18.50 W comes
    // from batteryChargePower.
    s.hasLivePowerTelemetry = true;
    EXPECT_EQ(specsRows(s).left[2], (InfoRow{"电池", "18.50 W"}));
    // setlocale returns null when the requested locale is not installed; it has then changed
    // nothing, and there is nothing to put back.
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
