/*
 * Works in three passes over one batch of evidence. Each name is split into a die label and an
 * upper-cased rest, the rest picks the category and the delta status picks the state. Then the
 * readings of one die are weighed against each other to decide which count toward sums, and last
 * the result is sorted by id. A reading adds to a sum only if selection and state both let it
 * through. The JSON coding goes through the same two text tables in both directions, so a text
 * written here reads back as the same case.
 */
#include "app/telemetry/power_channel_classifier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>

namespace voltaro::telemetry {

namespace {

// An enumeration's cases with the raw texts the channel readings carry.
template <class E>
struct RawName {
    E value;
    // Points at string literals, so a view handed out by rawOf stays valid for the life of the
    // program.
    std::string_view raw;
};

// The fallback is returned for an enum value that has no row in the table, such as one cast from
// an integer.
template <class E, std::size_t N>
std::string_view rawOf(const std::array<RawName<E>, N>& names, E value, std::string_view fallback) {
    for (const auto& n : names)
        if (n.value == value) return n.raw;
    return fallback;
}

// The match is exact and case-sensitive, so "CPU" finds nothing where the table has "cpu".
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<RawName<E>, N>& names, std::string_view raw) {
    for (const auto& n : names)
        if (n.raw == raw) return n.value;
    return std::nullopt;
}

// The row order is also the order of allPowerChannelCategories(). The size must equal the number
// of rows: a larger one would add a zeroed row, which reads as cpu with an empty text, and ""
// would then parse as cpu.
constexpr std::array<RawName<PowerChannelCategory>, 12> kCategories{{
    {PowerChannelCategory::cpu, "cpu"},
    {PowerChannelCategory::gpu, "gpu"},
    {PowerChannelCategory::ane, "ane"},
    {PowerChannelCategory::memory, "memory"},
    {PowerChannelCategory::display, "display"},
    {PowerChannelCategory::peripheral, "peripheral"},
    {PowerChannelCategory::media, "media"},
    {PowerChannelCategory::system, "system"},
    {PowerChannelCategory::network, "network"},
    {PowerChannelCategory::audio, "audio"},
    {PowerChannelCategory::storage, "storage"},
    {PowerChannelCategory::unknown, "unknown"},
}};

// These texts are written into JSON, so renaming one makes readings stored under the old text fail
// to parse.
constexpr std::array<RawName<PowerChannelState>, 6> kStates{{
    {PowerChannelState::fresh, "fresh"},
    {PowerChannelState::noChange, "noChange"},
    {PowerChannelState::baseline, "baseline"},
    {PowerChannelState::reset, "reset"},
    {PowerChannelState::unsupported, "unsupported"},
    {PowerChannelState::invalid, "invalid"},
}};

// Channel names are ASCII; a plain byte-wise upper-casing is what the firmware names need.
std::string upper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char holds for bytes above 127.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr cuts the count to what is there, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWith(text, p); });
}

bool isSeparator(char c) {
    return c == ' ' || c == '_' || c == ':' || c == '-';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the die prefix "DIE<digits><separators>" or "D<digits><separators>" at the start,
// or 0 when there is none.
std::size_t diePrefixLength(std::string_view upperName) {
    // "DIE1_ECPU" gives 5: three letters, one digit and one separator. The shorter lead cannot
    // mistake that name, since the "I" after its "D" is not a digit.
    for (std::string_view lead : {std::string_view("DIE"), std::string_view("D")}) {
        if (!startsWith(upperName, lead)) continue;
        std::size_t i = lead.size();
        std::size_t digitsStart = i;
        while (i < upperName.size() && isDigit(upperName[i])) ++i;
        // Names such as "DISP", "DRAM" and "DCS" also start with "D"; requiring a digit keeps them
        // whole.
        if (i == digitsStart) continue;
        std::size_t separatorsStart = i;
        while (i < upperName.size() && isSeparator(upperName[i])) ++i;
        // Without a separator the digits are part of the channel's own name, so "D2X" has no die
        // prefix.
        if (i == separatorsStart) continue;
        return i;
    }
    return 0;
}

struct DieSplit {
    // Empty for a name without a die prefix; such channels form a group of their own in
    // classify().
    std::string die;
    std::string name;
};

// Both parts come back in upper case: "die0_ecpu" becomes "DIE0" and "ECPU". The length is
// measured on the upper-cased copy, so the prefix is found in any letter case.
DieSplit split(std::string_view name) {
    std::string upperName = upper(name);
    std::size_t length = diePrefixLength(upperName);
    if (length == 0) return {"", upperName};
    std::string_view prefix = std::string_view(upperName).substr(0, length);
    // Separators are cut from the label so that "DIE0_" and "DIE0: " both give "DIE0". Otherwise
    // the channels of one die would fall into two groups and each would choose its own roots.
    auto trimmable = [](char c) { return isSeparator(c) || std::isspace(static_cast<unsigned char>(c)); };
    std::size_t b = 0, e = prefix.size();
    while (b < e && trimmable(prefix[b])) ++b;
    while (e > b && trimmable(prefix[e - 1])) --e;
    return {std::string(prefix.substr(b, e - b)), upperName.substr(length)};
}

// Compares against the texts of EnergyDeltaStatus, written out again here. A status renamed there
// but not here would fall through to invalid and drop its channel from the sums.
PowerChannelState stateFor(const PowerChannelEvidence& evidence) {
    const std::string& s = evidence.deltaState;
    if (s == "advancedUnvalidated") {
        const auto& w = evidence.watts;
        // An advanced counter is believed only with a finite figure above 0 and up to 1000 W: 1000
        // is fresh, while 0, 1000.5 or a missing value is invalid.
        bool plausible = w && std::isfinite(*w) && *w > 0 && *w <= 1000;
        return plausible ? PowerChannelState::fresh : PowerChannelState::invalid;
    }
    if (s == "noChangeUnvalidated") return PowerChannelState::noChange;
    if (s == "counterReset" || s == "clockOrGapReset") return PowerChannelState::reset;
    if (s == "unsupportedFormat" || s == "unknownUnit") return PowerChannelState::unsupported;
    if (s == "baseline") return PowerChannelState::baseline;
    // "identityAmbiguous", "invalidCounter" and any text not tested above end here, so an unknown
    // status never counts as fresh.
    return PowerChannelState::invalid;
}

// Preferred names are ranked and only the first one present is used. Fallback names apply when no
// preferred one is present, and then they all count together.
struct RootRule {
    PowerChannelCategory category;
    std::vector<std::string_view> preferred;
    std::vector<std::string_view> fallback;
};

// With "CPU ENERGY" present, "ECPU" and "PCPU" are left out; without it both are included and add
// up. An empty fallback means that the category includes nothing when its root is missing.
const std::vector<RootRule>& rootRules() {
    static const std::vector<RootRule> rules{
        {PowerChannelCategory::cpu, {"CPU ENERGY"}, {"ECPU", "PCPU"}},
        {PowerChannelCategory::gpu, {"GPU ENERGY", "GPU"}, {}},
        {PowerChannelCategory::memory, {"DRAM ENERGY", "DRAM"}, {}},
        {PowerChannelCategory::ane, {"ANE ENERGY", "ANE"}, {}},
    };
    return rules;
}

// Takes positions into readings rather than copies, so the flags are set in place. The caller
// passes the positions of one die, and a root therefore displaces children on its own die only.
void selectRoots(std::vector<PowerChannelReading>& readings, const std::vector<std::size_t>& die) {
    for (const RootRule& rule : rootRules()) {
        std::vector<std::size_t> members;
        for (std::size_t i : die)
            if (readings[i].category == rule.category) members.push_back(i);
        std::vector<std::string_view> roots = rule.fallback;
        for (std::string_view name : rule.preferred) {
            // Presence goes by name alone, not by state. If "CPU ENERGY" is there but still at
            // baseline, "ECPU" and "PCPU" stay excluded and that die adds no CPU watts for this
            // sample.
            bool present = std::any_of(members.begin(), members.end(),
                                       [&](std::size_t i) { return readings[i].normalized == name; });
            if (present) {
                roots = {name};
                break;
            }
        }
        for (std::size_t i : members) {
            auto& r = readings[i];
            r.included = std::find(roots.begin(), roots.end(), r.normalized) != roots.end();
            r.selectionNote = r.included ? SelectionNote::RootChannel : SelectionNote::ChildOrOverlap;
        }
    }
}

// Whole names are compared, and both controllers can be included at once. Other display channels
// keep the values set in classify(): not included, classified only.
void selectDisplay(std::vector<PowerChannelReading>& readings, const std::vector<std::size_t>& die) {
    for (std::size_t i : die) {
        auto& r = readings[i];
        if (r.category != PowerChannelCategory::display) continue;
        if (r.normalized == "DISP" || r.normalized == "DISPEXT") {
            r.included = true;
            r.selectionNote = SelectionNote::DisplayController;
        }
    }
}

void selectPeripherals(std::vector<PowerChannelReading>& readings, const std::vector<std::size_t>& die) {
    // Looks at the whole die before any flag is set, because one port channel changes the outcome
    // for every "APCIEC" channel beside it.
    bool portPresent = std::any_of(die.begin(), die.end(),
                                   [&](std::size_t i) { return startsWith(readings[i].normalized, "PCIE PORT"); });
    for (std::size_t i : die) {
        auto& r = readings[i];
        if (r.category != PowerChannelCategory::peripheral) continue;
        // With "PCIE PORT 0" and "APCIEC0" on one die only the port counts; with "APCIEC0" alone,
        // that one counts.
        r.included = startsWith(r.normalized, "PCIE PORT") || !portPresent;
        r.selectionNote = r.included ? SelectionNote::PeripheralIncluded : SelectionNote::PeripheralExcluded;
    }
}

}  // namespace

const std::vector<PowerChannelCategory>& allPowerChannelCategories() {
    // Built on the first call and kept, so the returned reference stays valid and later calls cost
    // nothing.
    static const std::vector<PowerChannelCategory> all = [] {
        std::vector<PowerChannelCategory> out;
        for (const auto& c : kCategories) out.push_back(c.value);
        return out;
    }();
    return all;
}

std::string_view rawValue(PowerChannelCategory category) {
    return rawOf(kCategories, category, "unknown");
}

std::string_view rawValue(PowerChannelState state) {
    return rawOf(kStates, state, "invalid");
}

std::optional<PowerChannelCategory> powerChannelCategoryFromRaw(std::string_view raw) {
    return valueOf(kCategories, raw);
}

std::optional<PowerChannelState> powerChannelStateFromRaw(std::string_view raw) {
    return valueOf(kStates, raw);
}

nlohmann::ordered_json toJson(const PowerChannelReading& r) {
    // The ordered type keeps keys in the order of insertion, so the output has the order of the
    // lines below.
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["name"] = r.name;
    j["category"] = std::string(rawValue(r.category));
    if (r.watts) j["watts"] = *r.watts;
    j["state"] = std::string(rawValue(r.state));
    j["included"] = r.included;
    j["selectionNote"] = r.selectionNote;
    j["unit"] = r.unit;
    j["normalized"] = r.normalized;
    j["die"] = r.die;
    return j;
}

// Stops at the first key that is missing or of the wrong type and returns an error naming it. An
// unknown category or state text is an error too, not a silent "unknown" or "invalid".
platform::Result<PowerChannelReading> powerChannelReadingFromJson(const nlohmann::ordered_json& j) {
    using platform::makeError;
    if (!j.is_object()) return makeError("channel reading is not an object");
    PowerChannelReading r;
    auto text = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // Pairs each key with the address of its field, so one loop fills the reading in place. An
    // empty text is accepted, which a channel without a die label needs.
    for (auto [key, field] : {std::pair<const char*, std::string*>{"id", &r.id},
                              {"name", &r.name},
                              {"selectionNote", &r.selectionNote},
                              {"unit", &r.unit},
                              {"normalized", &r.normalized},
                              {"die", &r.die}}) {
        if (!text(key, *field)) return makeError(std::string("channel reading lacks text \"") + key + "\"");
    }
    std::string raw;
    if (!text("category", raw)) return makeError("channel reading lacks \"category\"");
    auto category = powerChannelCategoryFromRaw(raw);
    if (!category) return makeError("unknown channel category \"" + raw + "\"");
    r.category = *category;
    if (!text("state", raw)) return makeError("channel reading lacks \"state\"");
    auto state = powerChannelStateFromRaw(raw);
    if (!state) return makeError("unknown channel state \"" + raw + "\"");
    r.state = *state;
    auto included = j.find("included");
    if (included == j.end() || !included->is_boolean()) return makeError("channel reading lacks \"included\"");
    r.included = included->get<bool>();
    // A missing key and an explicit null both leave watts empty; only a value of another type is
    // an error.
    if (auto w = j.find("watts"); w != j.end() && !w->is_null()) {
        if (!w->is_number()) return makeError("channel reading \"watts\" is not a number");
        r.watts = w->get<double>();
    }
    return r;
}

namespace PowerChannelClassifier {

PowerChannelCategory categoryFor(std::string_view name) {
    // The die prefix goes first, so "DIE1_GPU" is matched as "GPU".
    std::string n = split(name).name;
    if (startsWithAny(n, {"CPU", "ECPU", "PCPU", "ECPM", "PCPM", "EACC", "PACC"})) return PowerChannelCategory::cpu;
    if (startsWith(n, "GPU")) return PowerChannelCategory::gpu;
    if (startsWith(n, "ANE")) return PowerChannelCategory::ane;
    if (startsWithAny(n, {"DRAM", "AMCC", "DCS"})) return PowerChannelCategory::memory;
    if (startsWith(n, "DISP")) return PowerChannelCategory::display;
    if (startsWithAny(n, {"PCIE PORT", "APCIEC"})) return PowerChannelCategory::peripheral;
    // These are compared as whole names: "ISP" is media, but "ISP0" is unknown.
    if (n == "ISP" || n == "AVE" || n == "VDEC" || n == "MSR") return PowerChannelCategory::media;
    if (startsWith(n, "SOC_")) return PowerChannelCategory::system;
    if (startsWithAny(n, {"WIFI", "WLAN", "BLUETOOTH"})) return PowerChannelCategory::network;
    if (startsWithAny(n, {"AUDIO", "SPEAKER"})) return PowerChannelCategory::audio;
    if (startsWithAny(n, {"ANS", "NAND", "SSD"})) return PowerChannelCategory::storage;
    return PowerChannelCategory::unknown;
}

std::vector<PowerChannelReading> classify(const std::vector<PowerChannelEvidence>& evidence) {
    // Counted before any reading is built, so the first holder of a repeated id is marked as well
    // as the later ones.
    std::map<std::string, int> idCounts;
    for (const auto& e : evidence) ++idCounts[e.id];

    std::vector<PowerChannelReading> readings;
    readings.reserve(evidence.size());
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        const auto& e = evidence[i];
        DieSplit parts = split(e.name);
        PowerChannelReading r;
        r.id = e.id;
        r.name = e.name;
        r.category = categoryFor(e.name);
        r.state = stateFor(e);
        // Two entries with id "a" at positions 0 and 3 become "a|duplicate0" and "a|duplicate3".
        // Both turn invalid, since it is unclear which one the figure belongs to, and the position
        // keeps them apart.
        if (idCounts[e.id] > 1) {
            r.id = e.id + "|duplicate" + std::to_string(i);
            r.state = PowerChannelState::invalid;
        }
        // Has to follow the duplicate check, so that a reading made invalid there carries no
        // watts.
        if (r.state == PowerChannelState::fresh) r.watts = e.watts;
        r.included = false;
        r.selectionNote = SelectionNote::ClassifiedOnly;
        r.unit = e.unit;
        r.normalized = std::move(parts.name);
        r.die = std::move(parts.die);
        readings.push_back(std::move(r));
    }

    // Each die selects its own roots, so "CPU ENERGY" on one die does not exclude "ECPU" on
    // another. The three selections touch different categories, so their order does not matter.
    std::map<std::string, std::vector<std::size_t>> dies;
    for (std::size_t i = 0; i < readings.size(); ++i) dies[readings[i].die].push_back(i);
    for (const auto& [die, positions] : dies) {
        selectRoots(readings, positions);
        selectDisplay(readings, positions);
        selectPeripherals(readings, positions);
    }

    // Sorting must wait until here: the positions in dies refer to the unsorted vector.
    std::stable_sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return readings;
}

double watts(const std::vector<PowerChannelReading>& readings, const std::set<PowerChannelCategory>& categories) {
    double sum = 0;
    for (const auto& r : readings) {
        // Being included does not imply being fresh, so an included channel without change adds
        // nothing. The test of watts covers readings from elsewhere, such as parsed JSON, where a
        // fresh state may come without a figure.
        if (r.included && r.state == PowerChannelState::fresh && categories.count(r.category) && r.watts)
            sum += *r.watts;
    }
    return sum;
}

}  // namespace PowerChannelClassifier

}  // namespace voltaro::telemetry
