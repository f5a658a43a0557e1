/*
 * Reads one group of IOReport channels through a library loaded at run time and turns successive
 * counter values into watts. snapshot() loads the library, subscribes once, takes a sample and has
 * appendRow() copy each channel into a plain row; EnergyDeltaCalculator::update() then compares
 * such rows with those of the call before. Handle, subscription and channel list persist between
 * snapshots, and the calculator keeps its previous rows and time, so neither class locks and calls
 * on one object must not overlap.
 */
#include "app/telemetry/ioreport_inventory_reader.h"

#include <algorithm>
#include <set>

namespace voltaro::telemetry {

namespace io = platform::ioreport;
namespace dl = platform::dl;

namespace {

// Valid only while the library handle they were looked up from stays open.
struct Functions {
    io::CopyChannelsInGroupFn copyChannelsInGroup = nullptr;
    io::CreateSubscriptionFn createSubscription = nullptr;
    io::CreateSamplesFn createSamples = nullptr;
    io::IterateFn iterate = nullptr;
    io::ChannelGetTextFn getChannelName = nullptr;
    io::ChannelGetTextFn getSubGroup = nullptr;
    io::ChannelGetTextFn getUnitLabel = nullptr;
    io::ChannelGetFormatFn getFormat = nullptr;
    io::SimpleGetIntegerValueFn simpleGetIntegerValue = nullptr;
};

// In the order of the library's table; false when one is missing.
bool bind(dl::Handle handle, Functions& f) {
    f.copyChannelsInGroup = dl::symbolAs<io::CopyChannelsInGroupFn>(handle, "IOReportCopyChannelsInGroup");
    f.createSubscription = dl::symbolAs<io::CreateSubscriptionFn>(handle, "IOReportCreateSubscription");
    f.createSamples = dl::symbolAs<io::CreateSamplesFn>(handle, "IOReportCreateSamples");
    f.iterate = dl::symbolAs<io::IterateFn>(handle, "IOReportIterate");
    f.getChannelName = dl::symbolAs<io::ChannelGetTextFn>(handle, "IOReportChannelGetChannelName");
    f.getSubGroup = dl::symbolAs<io::ChannelGetTextFn>(handle, "IOReportChannelGetSubGroup");
    f.getUnitLabel = dl::symbolAs<io::ChannelGetTextFn>(handle, "IOReportChannelGetUnitLabel");
    f.getFormat = dl::symbolAs<io::ChannelGetFormatFn>(handle, "IOReportChannelGetFormat");
    f.simpleGetIntegerValue = dl::symbolAs<io::SimpleGetIntegerValueFn>(handle, "IOReportSimpleGetIntegerValue");
    return f.copyChannelsInGroup && f.createSubscription && f.createSamples && f.iterate && f.getChannelName &&
           f.getSubGroup && f.getUnitLabel && f.getFormat && f.simpleGetIntegerValue;
}

// Borrowed pointers to locals and arguments of snapshot(), good only for the duration of the
// iterate call.
struct IterationContext {
    const Functions* functions;
    const std::string* group;
    std::vector<IOReportChannelRow>* rows;
};

// Building a string from a null pointer is undefined, so a missing label becomes an empty one. The
// copy also lets the row outlive the sample.
std::string textOf(const char* text) {
    return text ? std::string(text) : std::string();
}

int appendRow(io::ObjectRef channel, void* context) {
    auto& c = *static_cast<IterationContext*>(context);
    IOReportChannelRow row;
    row.group = *c.group;
    row.subgroup = textOf(c.functions->getSubGroup(channel));
    row.name = textOf(c.functions->getChannelName(channel));
    row.unit = textOf(c.functions->getUnitLabel(channel));
    row.format = c.functions->getFormat(channel);
    // Only simple channels are asked for an integer; the others are still listed, with a note in
    // place of a counter value.
    if (row.format == io::kIOReportFormatSimple) {
        row.raw = c.functions->simpleGetIntegerValue(channel, nullptr);
        row.formatNote = EnergyDeltaCalculator::divisor(row.unit) ? "energy_counter" : "unknown_unit";
    } else {
        row.formatNote = "unsupported_format";
    }
    c.rows->push_back(std::move(row));
    return 0;
}

}  // namespace

// Gives the number of units in one joule, so raw / divisor is joules; 2500 mJ / 1000 is 2.5 J.
std::optional<double> EnergyDeltaCalculator::divisor(std::string_view unit) {
    if (unit == "J") return 1.0;
    if (unit == "mJ") return 1e3;
    // The micro sign U+00B5 and the Greek mu U+03BC look alike but differ in bytes, so both
    // spellings are matched.
    if (unit == "uJ" || unit == "\u00b5J" || unit == "\u03bcJ") return 1e6;
    if (unit == "nJ") return 1e9;
    return std::nullopt;
}

std::vector<EnergyChannelDelta> EnergyDeltaCalculator::update(const std::vector<IOReportChannelRow>& rows,
                                                              std::uint64_t uptime) {
    namespace S = EnergyDeltaStatus;
    std::map<std::string, int> occurrences;
    // Rows sharing an identity cannot be paired with their earlier values, so they are counted
    // first and none of them gets watts.
    for (const auto& r : rows) ++occurrences[r.identity()];
    // Seconds since the previous update. It is 0 on the first call or when the clock has not
    // advanced, which also avoids a wrapped unsigned difference and a division by zero.
    const double window =
        m_previousTime && uptime > *m_previousTime ? static_cast<double>(uptime - *m_previousTime) / 1e9 : 0.0;

    std::vector<EnergyChannelDelta> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        EnergyChannelDelta d{r.identity(), {}, std::nullopt, window};
        auto divisorOf = divisor(r.unit);
        auto prev = m_previous.find(d.identity);
        // An earlier value counts only if unit and format still agree; a channel that went from mJ
        // to nJ starts again from a baseline.
        bool usableBaseline = prev != m_previous.end() && prev->second.unit == r.unit && prev->second.format == 1 &&
                              prev->second.raw && *prev->second.raw >= 0;
        // The first matching case wins, and the order matters: the later branches dereference the
        // divisor, the raw value and the previous row, which the earlier ones have shown to exist.
        if (occurrences[d.identity] > 1) {
            d.status = S::IdentityAmbiguous;
        } else if (r.format != 1) {
            d.status = S::UnsupportedFormat;
        } else if (!divisorOf) {
            d.status = S::UnknownUnit;
        } else if (!r.raw || *r.raw < 0) {
            d.status = S::InvalidCounter;
        } else if (!usableBaseline) {
            d.status = S::Baseline;
        } else if (window == 0 || window > kMaxWindowSeconds) {
            d.status = S::ClockOrGapReset;
        } else if (*r.raw < *prev->second.raw) {
            // A counter that fell from 900 to 100 yields no watts this time; 100 is stored below,
            // and a following 400 is measured against it.
            d.status = S::CounterReset;
        } else if (*r.raw > *prev->second.raw) {
            d.status = S::AdvancedUnvalidated;
            // Energy over time: 3600 mJ more in 1.2 s is 3600 / 1000 / 1.2 = 3 W.
            d.watts = static_cast<double>(*r.raw - *prev->second.raw) / *divisorOf / window;
        } else {
            d.status = S::NoChangeUnvalidated;
            // A measured zero, unlike the empty watts of the cases where nothing could be
            // computed.
            d.watts = 0.0;
        }
        out.push_back(std::move(d));
    }
    // Replaced as a whole, so a channel absent from one sample returns as a baseline. This must
    // follow the loop, which still reads the old rows through prev.
    m_previous.clear();
    for (const auto& r : rows)
        if (occurrences[r.identity()] == 1) m_previous[r.identity()] = r;
    m_previousTime = uptime;
    return out;
}

IOReportInventoryReader::~IOReportInventoryReader() {
    io::release(m_subscription);
    io::release(m_channels);
    // Closed last, after the objects obtained through the library have been released.
    dl::close(m_handle);
}

IOReportInventoryReader::Snapshot IOReportInventoryReader::snapshot(const std::string& group) {
    if (!m_handle) {
        m_handle = dl::open(io::kIOReportLibraryPath, dl::Binding::Lazy);
        if (!m_handle) return {{}, "IOReport库不可用"};
    }
    Functions f;
    if (!bind(m_handle, f)) return {{}, "IOReport诊断所需符号缺失"};
    // Made once and reused. If subscribing fails, the pointer stays null and the next call tries
    // again.
    if (!m_subscription) {
        io::ObjectRef copied = f.copyChannelsInGroup(group.c_str(), nullptr, 0, 0, 0);
        if (!copied) return {{}, "组目录读取失败"};
        io::ObjectRef subscribed = nullptr;
        m_subscription = f.createSubscription(nullptr, copied, &subscribed, 0, nullptr);
        // Lets go of a channel list left by an earlier failed attempt before the pointer is
        // overwritten.
        io::release(m_channels);
        m_channels = subscribed;
        m_subscribedGroup = group;
        io::release(copied);
    }
    // The subscription covers the group of the first attempt, so asking for another group is an
    // error, not a switch.
    if (!m_subscribedGroup || *m_subscribedGroup != group) return {{}, "不能在同一诊断会话切换组"};
    if (!m_subscription || !m_channels) return {{}, "订阅失败"};
    io::ObjectRef sample = f.createSamples(m_subscription, m_channels, nullptr);
    if (!sample) return {{}, "采样失败"};
    std::vector<IOReportChannelRow> rows;
    IterationContext context{&f, &group, &rows};
    f.iterate(sample, &appendRow, &context);
    // The rows hold their own copies of the text and values, so the sample can go before they are
    // sorted and returned.
    io::release(sample);
    // Gives rows a repeatable order by identity; being stable, it leaves rows with equal
    // identities in the order they were delivered.
    std::stable_sort(rows.begin(), rows.end(), [](const IOReportChannelRow& a, const IOReportChannelRow& b) {
        return a.identity() < b.identity();
    });
    return {std::move(rows), std::nullopt};
}

}  // namespace voltaro::telemetry
