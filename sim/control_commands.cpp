/*
 * Turns the words of a control command into a change to the simulated machine, in two stages.
 * parse picks a parser by the first word, and that parser checks the whole command without
 * touching the machine; it returns an Action holding its own copies of the checked values, or a
 * ParseError. runControlCommand then runs the Action, or answers the error with the usage text. A
 * bad word anywhere in a command therefore leaves the machine unchanged. Of the results built
 * here, code 0 is success, 2 a bad or refused argument and 1 an operation that failed.
 */
#include "sim/control_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/format.h"
#include "sim/launchd_model.h"
#include "sim/tool_standins.h"

namespace sim {

namespace {

using Args = std::vector<std::string>;
// A parsed command: everything checked, ready to apply.
using Action = std::function<CommandResult(Machine&)>;

// Holds the bare message; runControlCommand puts the program's name in front and the usage text
// after it.
struct ParseError {
    std::string message;
};

// The text goes out as given, so a caller that prints a line adds the newline itself.
CommandResult ok(std::string out = {}) {
    return {0, std::move(out), {}};
}
// Code 1 is for a command that was well formed but could not be carried out, such as an error from
// sleep or wake.
CommandResult failed(const std::string& message) {
    return {1, {}, "voltaro-sim: " + message + "\n"};
}
// An argument the machine turns down (a key it does not have): a bad argument, nothing changed.
CommandResult rejected(const std::string& message) {
    // The same code as a parse error, but without the usage text, since the form of the command
    // was right.
    return {2, {}, "voltaro-sim: " + message + "\n"};
}

// A number with an optional unit suffix ("96", "96W", "60x", "44.5"), within [lo, hi].
std::optional<double> number(const std::string& text, double lo, double hi, const char* suffix = nullptr) {
    std::string t = text;
    // A text of one character is left whole, so "W" alone reaches strtod and fails there, while
    // "96W" and "96w" both become "96".
    if (suffix && t.size() > 1) {
        char last = t.back();
        if (last == suffix[0] || last == std::toupper(static_cast<unsigned char>(suffix[0])) ||
            last == std::tolower(static_cast<unsigned char>(suffix[0])))
            t.pop_back();
    }
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so end must have reached the end of the
    // text: "44.5" passes, "44.5abc" does not. Exponents are accepted, so "1e2" is 100. The
    // isfinite test is needed for "nan", which would slip through both range tests because
    // comparisons with it are false.
    if (end != t.c_str() + t.size() || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

// No value means a bad word, not off, so callers test the optional itself first and read the bool
// inside it later.
std::optional<bool> onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// Keys are four characters; a three-character key gets the trailing blank ("BC0" is "BC0 ").
std::optional<std::string> smcKey(const std::string& text) {
    std::string k = text;
    if (k.size() == 3) k.push_back(' ');
    if (k.size() != 4) return std::nullopt;
    // From blank to tilde: the padding blank passes, while control bytes and the bytes of
    // non-ASCII characters are refused.
    for (char c : k)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    return k;
}

using Parsed = std::variant<Action, ParseError>;

// Each setting has the same shape: number or onOff checks the value against that setting's range,
// bad words the error, and the Action captures the checked optional. Because an empty optional has
// returned by then, the Action can dereference it without a test of its own.
Parsed parseSet(const Args& a) {
    if (a.size() != 3) return ParseError{"usage: set level|temp|ambient|cycles|health|limit|optimized VALUE"};
    const std::string& what = a[1];
    const std::string& value = a[2];
    // Captures what and value by reference, so it may be called only while parseSet runs; an
    // Action must not capture it.
    auto bad = [&](const char* range) { return ParseError{"set " + what + ": '" + value + "' is not " + range}; };
    if (what == "level") {
        // Fractions are allowed here, so 44.5 is a level. Settings that end in an int compare with
        // floor first.
        auto v = number(value, 0, 100, "%");
        if (!v) return bad("a percentage from 0 to 100");
        return Action([v](Machine& m) {
            m.setLevel(*v);
            return ok();
        });
    }
    if (what == "temp" || what == "temperature") {
        auto v = number(value, -20, 80, "C");
        if (!v) return bad("a temperature from -20 to 80 °C");
        return Action([v](Machine& m) {
            m.setTemperature(*v);
            return ok();
        });
    }
    if (what == "ambient") {
        // The upper end is 50, lower than the 80 that the battery temperature above may reach.
        auto v = number(value, -20, 50, "C");
        if (!v) return bad("a temperature from -20 to 50 °C");
        return Action([v](Machine& m) {
            m.setAmbient(*v);
            return ok();
        });
    }
    if (what == "cycles") {
        auto v = number(value, 0, 100000);
        // The comparison with floor refuses 12.5 but lets "1e3" through as 1000, so the cast in
        // the Action loses nothing.
        if (!v || *v != std::floor(*v)) return bad("a whole number from 0 to 100000");
        return Action([v](Machine& m) {
            m.setCycles(static_cast<int>(*v));
            return ok();
        });
    }
    if (what == "health") {
        // Starts at 1, so a health of zero cannot be set.
        auto v = number(value, 1, 100, "%");
        if (!v) return bad("a percentage from 1 to 100");
        return Action([v](Machine& m) {
            m.setHealth(*v);
            return ok();
        });
    }
    if (what == "limit") {
        auto v = number(value, 80, 100, "%");
        if (!v || *v != std::floor(*v)) return bad("a whole percentage from 80 to 100");
        return Action([v](Machine& m) {
            // The status is dropped on purpose because the range was checked while parsing. If the
            // range above is widened beyond what setSystemChargeLimit takes, its refusal would go
            // unseen and the command would still report success.
            platform::ignoreError(m.setSystemChargeLimit(static_cast<int>(*v)), "range checked");
            return ok();
        });
    }
    if (what == "limit-band") {
        auto v = number(value, 0, 10);
        if (!v || *v != std::floor(*v)) return bad("a whole number of points from 0 to 10");
        return Action([v](Machine& m) {
            platform::ignoreError(m.setSystemLimitBand(static_cast<int>(*v)), "range checked");
            return ok();
        });
    }
    if (what == "foreign-limit") {
        // Takes the full span from 0 to 100, where set limit begins at 80, so this setting reaches
        // values that limit refuses.
        auto v = number(value, 0, 100, "%");
        if (!v || *v != std::floor(*v)) return bad("a whole percentage from 0 to 100");
        return Action([v](Machine& m) {
            platform::ignoreError(m.setForeignSystemChargeLimit(static_cast<int>(*v)), "range checked");
            return ok();
        });
    }
    if (what == "optimized") {
        auto v = onOff(value);
        if (!v) return bad("on or off");
        return Action([v](Machine& m) {
            m.setOptimizedCharging(*v);
            return ok();
        });
    }
    return ParseError{"set: unknown setting '" + what + "'"};
}

// The system's low-power mode, per source as pmset keeps it; both sources unless one is named.
Parsed parseLowPower(const Args& a) {
    const char* usage = "usage: lowpower on|off [battery|ac]";
    // The command word counts as one, so the size is 2 without a source and 3 with one.
    if (a.size() != 2 && a.size() != 3) return ParseError{usage};
    auto on = onOff(a[1]);
    if (!on) return ParseError{"lowpower: '" + a[1] + "' is not on or off"};
    // true stands for battery and false for ac; with no source named, both are set, battery first.
    std::vector<bool> sources{true, false};
    if (a.size() == 3) {
        if (a[2] != "battery" && a[2] != "ac") return ParseError{"lowpower: '" + a[2] + "' is not battery or ac"};
        // The named source replaces the pair: "ac" gives {false}, so the loop in the Action runs
        // once.
        sources = {a[2] == "battery"};
    }
    return Action([on, sources](Machine& m) {
        for (bool battery : sources)
            platform::ignoreError(m.setPowerSetting(battery, "lowpowermode", *on ? 1 : 0), "a known setting");
        return ok();
    });
}

// The host's clock: held for a test, run again, or moved on by simulated seconds (a day at most
// per command, so one call cannot keep the daemon busy for long).
Parsed parseClock(const Args& a) {
    const char* usage = "usage: clock hold|run|advance SECONDS";
    // hold and run take no further word, so "clock hold 5" falls through to the usage error.
    if (a.size() == 2 && (a[1] == "hold" || a[1] == "run")) {
        const ClockMode mode = a[1] == "hold" ? ClockMode::Held : ClockMode::Running;
        return Action([mode](Machine& m) {
            m.setClockMode(mode);
            return ok();
        });
    }
    if (a.size() != 3 || a[1] != "advance") return ParseError{usage};
    // Zero and fractions are accepted, and the suffix is optional: "1.5s" and "1.5" both advance
    // by one and a half seconds.
    auto seconds = number(a[2], 0, 86400, "s");
    if (!seconds) return ParseError{"clock advance: '" + a[2] + "' is not a number of seconds from 0 to 86400"};
    return Action([seconds](Machine& m) {
        m.advance(*seconds);
        return ok();
    });
}

// Two words set the total and three set one component. The limits differ: 300 W for the total, 200
// W for a component.
Parsed parseLoad(const Args& a) {
    if (a.size() == 2) {
        auto w = number(a[1], 0, 300, "W");
        if (!w) return ParseError{"load: '" + a[1] + "' is not a power from 0 to 300 W"};
        return Action([w](Machine& m) {
            m.setTotalLoad(*w);
            return ok();
        });
    }
    if (a.size() == 3) {
        static const std::vector<std::string> parts = {"cpu", "gpu", "display", "other"};
        auto part = std::find(parts.begin(), parts.end(), a[1]);
        if (part == parts.end()) return ParseError{"load: unknown component '" + a[1] + "' (cpu, gpu, display, other)"};
        auto w = number(a[2], 0, 200, "W");
        if (!w) return ParseError{"load: '" + a[2] + "' is not a power from 0 to 200 W"};
        std::string which = *part;
        return Action([which, w](Machine& m) {
            // The load is read when the Action runs, not while parsing. One field is changed and
            // the whole structure written back, so the other components keep the values they have
            // at that moment.
            SystemLoad l = m.load();
            if (which == "cpu")
                l.cpuWatts = *w;
            else if (which == "gpu")
                l.gpuWatts = *w;
            else if (which == "display")
                l.displayWatts = *w;
            else
                l.otherWatts = *w;
            m.setLoad(l);
            return ok();
        });
    }
    return ParseError{"usage: load WATTS | load cpu|gpu|display|other WATTS"};
}

Parsed parseSmc(const Args& a) {
    if (a.size() == 3 && a[1] == "read") {
        auto key = smcKey(a[2]);
        if (!key) return ParseError{"smc read: '" + a[2] + "' is not a four-character key"};
        return Action([key](Machine& m) {
            // The parser can check only the form of a key. Whether the machine has it is known
            // when the Action runs, so a well-formed but unknown key is turned down here.
            auto bytes = m.smcKeys().read(*key);
            if (!bytes) return rejected("smc read: no key '" + *key + "'");
            return ok(smcbytes::hex(*bytes) + "\n");
        });
    }
    if (a.size() == 4 && a[1] == "write") {
        auto key = smcKey(a[2]);
        if (!key) return ParseError{"smc write: '" + a[2] + "' is not a four-character key"};
        // The parser checks that the text is hex but not how many bytes it gives; the length
        // depends on the key and is left to write.
        auto bytes = smcbytes::parseHex(a[3]);
        if (!bytes) return ParseError{"smc write: '" + a[3] + "' is not hex bytes"};
        return Action([key, bytes](Machine& m) {
            // write answers with a result byte. The codes that are told apart return first, and
            // whatever remains is reported as a wrong length. That order matters for the last
            // message: find is dereferenced there, and a key that does not exist has already
            // returned.
            std::uint8_t r = m.smcKeys().write(*key, *bytes);
            if (r == platform::smc::kResultSuccess) return ok();
            if (r == platform::smc::kResultKeyNotFound) return rejected("smc write: no key '" + *key + "'");
            if (r == kSmcResultNotWritable) return rejected("smc write: '" + *key + "' is read-only");
            return rejected(platform::formatC("smc write: '%s' takes %u byte(s)", key->c_str(),
                                              static_cast<unsigned>(m.smcKeys().find(*key)->size)));
        });
    }
    return ParseError{"usage: smc read KEY | smc write KEY HEX"};
}

// The on or off word is checked before the name. Names with a parameter after a colon are then
// recognised by their prefix, launchctl-fail is passed to launchd, and what is left is looked up
// with faultNamed, so a new prefix has to be tested before that lookup.
Parsed parseFault(const Args& a) {
    if (a.size() != 3) return ParseError{"usage: fault NAME on|off"};
    auto on = onOff(a[2]);
    if (!on) return ParseError{"fault: '" + a[2] + "' is not on or off"};
    const std::string prefix = "missing-key:";
    // rfind from position 0 can match only at the very start, which makes this a starts-with test.
    // For "missing-key:BC0" the rest is "BC0", and smcKey pads it to "BC0 ".
    if (a[1].rfind(prefix, 0) == 0) {
        auto key = smcKey(a[1].substr(prefix.size()));
        if (!key) return ParseError{"fault: '" + a[1] + "' does not name a four-character key"};
        return Action([key, on](Machine& m) {
            m.setMissingKey(*key, *on);
            return ok();
        });
    }
    const std::string symbolPrefix = "ioreport-symbol:";
    if (a[1].rfind(symbolPrefix, 0) == 0) {
        std::string name = a[1].substr(symbolPrefix.size());
        // Only an empty name is refused; the parser has no list of functions to compare with, so a
        // misspelt one is accepted as it stands.
        if (name.empty()) return ParseError{"fault: '" + a[1] + "' does not name a function"};
        return Action([name, on](Machine& m) {
            m.setMissingLibrarySymbol(name, *on);
            return ok();
        });
    }
    const std::string sysctlPrefix = "missing-sysctl:";
    if (a[1].rfind(sysctlPrefix, 0) == 0) {
        std::string name = a[1].substr(sysctlPrefix.size());
        if (name.empty()) return ParseError{"fault: '" + a[1] + "' does not name a sysctl"};
        return Action([name, on](Machine& m) {
            m.setMissingSysctl(name, *on);
            return ok();
        });
    }
    if (a[1] == "launchctl-fail") {
        return Action([on](Machine&) {
            // This switch belongs to launchd and not to the machine, and setting it can fail, so
            // its status decides between code 0 and code 1.
            auto s = launchd::setLaunchctlFailing(*on);
            return s ? ok() : failed(s.errorMessage());
        });
    }
    auto fault = faultNamed(a[1]);
    if (!fault) {
        std::string names;
        // The names come from faultNames, so a fault added there appears in the message by itself.
        // The forms with a parameter and launchctl-fail are written out below and need changing by
        // hand.
        for (const auto& n : faultNames()) names += (names.empty() ? "" : ", ") + n;
        return ParseError{"fault: unknown fault '" + a[1] + "' (" + names +
                          ", missing-key:KEY, ioreport-symbol:NAME, missing-sysctl:NAME, launchctl-fail)"};
    }
    return Action([fault, on](Machine& m) {
        m.setFault(*fault, *on);
        return ok();
    });
}

// The vendor of a device from its name, as a person would name one ("iPhone 15", "SanDisk
// Extreme"); an unknown maker gets a hub chip's identifiers and no vendor name.
Machine::UsbDevice deviceNamed(const std::string& name, double watts) {
    // The words are compared in lower case, so "iPhone 15" is found as "iphone".
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // Begins as the unknown device, with the vendor name absent. A match below replaces the whole
    // record, which is why each branch passes the name and the draw again.
    Machine::UsbDevice d{name, std::nullopt, 0x1A40, 0x0101, watts};
    // The first match wins: "Apple Keyboard" contains "apple" and gets this branch's identifiers,
    // not those of the keyboard branch. The order matters when words are added.
    if (has("iphone") || has("ipad") || has("watch") || has("apple"))
        d = {name, "Apple Inc.", 0x05AC, 0x12A8, watts};
    else if (has("sandisk") || has("extreme"))
        d = {name, "SanDisk", 0x0781, 0x558C, watts};
    else if (has("logitech") || has("mouse") || has("keyboard"))
        d = {name, "Logitech", 0x046D, 0xC548, watts};
    else if (has("samsung"))
        d = {name, "Samsung", 0x04E8, 0x6860, watts};
    return d;
}

// A USB identifier in hexadecimal ("05AC", "0x05AC"), 0 to 0xFFFF.
std::optional<int> usbIdentifier(const std::string& text) {
    std::string t = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    // Four digits at most keep the value within 0xFFFF, so the sum below cannot overflow. A lone
    // "0x" has become empty by now and is refused.
    if (t.empty() || t.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // Shifts by one hex digit and adds the next. "05AC" runs through 0, 5, 5 * 16 + 10 = 90
        // and 90 * 16 + 12 = 1452, which is 0x05AC.
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return v;
}

// Whole numbers from 1 to 8, so "2.5" gives no value. Whether the machine has such a port is left
// to the call that uses it.
std::optional<int> portNumber(const std::string& text) {
    auto port = number(text, 1, 8);
    if (!port || *port != std::floor(*port)) return std::nullopt;
    return static_cast<int>(*port);
}

// An action on one USB-C port that the machine may turn down.
using PortCall = std::function<platform::Status(Machine&, int)>;
// Shared by the commands that name a port. The port's form is checked while parsing; the returned
// Action makes the call and turns a refusal by the machine into code 2, with what in front of its
// message. The call runs after the parser has returned, so it must own whatever it captures.
Parsed portAction(const std::string& what, const std::string& portText, PortCall call) {
    auto port = portNumber(portText);
    if (!port) return ParseError{what + ": '" + portText + "' is not a port number"};
    int p = *port;
    return Action([what, p, call = std::move(call)](Machine& m) {
        auto r = call(m, p);
        return r ? ok() : rejected(what + ": " + r.errorMessage());
    });
}

// device attach PORT WATTS NAME... [--vendor TEXT] [--vid HEX] [--pid HEX]: the flags set the
// identity exactly, in place of the guess from the name.
Parsed parseDeviceAttach(const Args& a) {
    // parseDevice lets attach through only with five words or more, so the port, the draw and one
    // further word exist at a[2], a[3] and a[4].
    auto watts = number(a[3], 0, 100, "W");
    if (!watts) return ParseError{"device attach: '" + a[3] + "' is not a draw from 0 to 100 W"};
    std::string name;
    std::optional<std::string> vendor;
    std::optional<int> vid, pid;
    // Words that are not flags or their values are joined with single blanks wherever they stand:
    // "SanDisk --vid 0781 Extreme" gives the name "SanDisk Extreme" and the vendor identifier
    // 0x0781.
    for (std::size_t i = 4; i < a.size(); ++i) {
        if (a[i] == "--vendor" || a[i] == "--vid" || a[i] == "--pid") {
            if (i + 1 >= a.size()) return ParseError{"device attach: " + a[i] + " needs a value"};
            // This steps on to the value, so from here a[i - 1] is the flag and a[i] its value.
            const std::string& value = a[++i];
            if (a[i - 1] == "--vendor") {
                vendor = value;
                continue;
            }
            auto id = usbIdentifier(value);
            if (!id) return ParseError{"device attach: '" + value + "' is not a hexadecimal identifier"};
            (a[i - 1] == "--vid" ? vid : pid) = id;
            continue;
        }
        name += (name.empty() ? "" : " ") + a[i];
    }
    // The guess comes first and the flags then overwrite single fields, so --pid alone keeps the
    // vendor that was guessed from the name.
    auto device = deviceNamed(name, *watts);
    if (vendor) device.vendorName = vendor;  // an empty vendor is kept as given
    if (vid) device.vendorId = *vid;
    if (pid) device.productId = *pid;
    // The port is checked last, so a command with both a bad draw and a bad port reports the draw.
    return portAction("device attach", a[2], [device](Machine& m, int port) { return m.attachDevice(port, device); });
}

Parsed parseDevice(const Args& a) {
    // Without a name there are only four words, so "device attach 1 5" ends in the usage text.
    if (a.size() >= 5 && a[1] == "attach") return parseDeviceAttach(a);
    if (a.size() == 3 && a[1] == "detach")
        return portAction("device detach", a[2], [](Machine& m, int port) { return m.detachDevice(port); });
    if (a.size() == 4 && a[1] == "load") {
        auto watts = number(a[3], 0, 100, "W");
        if (!watts) return ParseError{"device load: '" + a[3] + "' is not a draw from 0 to 100 W"};
        double w = *watts;
        return portAction("device load", a[2], [w](Machine& m, int port) { return m.setDeviceLoad(port, w); });
    }
    return ParseError{
        "usage: device attach PORT WATTS NAME [--vendor TEXT] [--vid HEX] [--pid HEX] | device detach PORT | "
        "device load PORT WATTS"};
}

Parsed parseDisplay(const Args& a) {
    if (a.size() >= 4 && a[1] == "attach") {
        std::string name;
        // The remaining words form the name, joined by blanks, so "display attach 2 Big Screen"
        // needs no quotes to give "Big Screen".
        for (std::size_t i = 3; i < a.size(); ++i) name += (i > 3 ? " " : "") + a[i];
        return portAction("display attach", a[2], [name](Machine& m, int port) { return m.attachDisplay(port, name); });
    }
    if (a.size() == 3 && a[1] == "detach")
        return portAction("display detach", a[2], [](Machine& m, int port) { return m.detachDisplay(port); });
    return ParseError{"usage: display attach PORT NAME | display detach PORT"};
}

Parsed parseCable(const Args& a) {
    if (a.size() == 3 && a[1] == "attach")
        return portAction("cable attach", a[2], [](Machine& m, int port) { return m.attachCable(port); });
    if (a.size() == 3 && a[1] == "detach")
        return portAction("cable detach", a[2], [](Machine& m, int port) { return m.detachCable(port); });
    return ParseError{"usage: cable attach PORT | cable detach PORT"};
}

// A rectangle from four numbers at a[i..i+3]: origin and size in points, bottom-left frame.
std::optional<platform::ScreenRect> screenRect(const Args& a, std::size_t i) {
    // Keeps a rectangle that is cut short from reading past the arguments: with 8 words and i = 5,
    // 9 > 8 gives no value.
    if (i + 4 > a.size()) return std::nullopt;
    // An origin may be negative, as a size may not; a width or height of zero is accepted.
    auto x = number(a[i], -20000, 20000), y = number(a[i + 1], -20000, 20000);
    auto w = number(a[i + 2], 0, 20000), h = number(a[i + 3], 0, 20000);
    if (!x || !y || !w || !h) return std::nullopt;
    return platform::ScreenRect{*x, *y, *w, *h};
}

// The least height, in points, that the default visible frame leaves free at the top. A screen 982
// high without an inset gets a visible height of 982 - 24 = 958; an inset of 32 is the larger of
// the two and gives 950.
constexpr double kMenuBarHeight = 24;

// Builds the description afresh for each command, so a part that is left out gets its default and
// is not taken from an earlier screen command.
Parsed parseScreen(const Args& a) {
    const char* usage =
        "usage: screen W H [visible X Y W H] [inset N] [aux-left X Y W H] [aux-right X Y W H] | screen clear";
    if (a.size() == 2 && a[1] == "clear")
        return Action([](Machine& m) {
            m.setScreen(std::nullopt);
            return ok();
        });
    if (a.size() < 3) return ParseError{usage};
    auto w = number(a[1], 1, 20000), h = number(a[2], 1, 20000);
    if (!w || !h) return ParseError{"screen: '" + a[1] + " " + a[2] + "' is not a size"};
    platform::ScreenDescription d;
    d.frame = {0, 0, *w, *h};
    std::optional<platform::ScreenRect> visible;
    // The header has no step because the parts differ in length: an inset takes two words and a
    // rectangle five, so each branch moves i itself.
    for (std::size_t i = 3; i < a.size();) {
        const std::string& word = a[i];
        if (word == "inset" && i + 1 < a.size()) {
            // Bounded by the height read above, so the order is fixed: the size has to be known
            // before an inset can be checked.
            auto n = number(a[i + 1], 0, *h);
            if (!n) return ParseError{"screen: '" + a[i + 1] + "' is not an inset within the screen"};
            d.topSafeAreaInset = *n;
            i += 2;
            continue;
        }
        // The rectangle is read before the word is looked up, so an unknown word without four
        // numbers after it is reported as lacking X Y W H.
        auto rect = screenRect(a, i + 1);
        if (!rect) return ParseError{"screen " + word + ": needs X Y W H"};
        if (word == "visible")
            visible = rect;
        else if (word == "aux-left")
            d.auxiliaryTopLeftArea = rect;
        else if (word == "aux-right")
            d.auxiliaryTopRightArea = rect;
        else
            return ParseError{"screen: unknown part '" + word + "'\n" + usage};
        i += 5;
    }
    // The menu bar takes the top of the screen, as tall as the notch where there is one.
    d.visibleFrame =
        visible.value_or(platform::ScreenRect{0, 0, *w, *h - std::max(kMenuBarHeight, d.topSafeAreaInset)});
    return Action([d](Machine& m) {
        m.setScreen(d);
        return ok();
    });
}

// parse sends five different commands here, so the first word is looked at again. Whatever matches
// none of the branches is taken for screen, which means that a command added to the list in parse
// needs its own branch before the last return.
Parsed parseDesktop(const Args& a) {
    const std::string& c = a[0];
    if (c == "appearance") {
        if (a.size() != 2 || (a[1] != "light" && a[1] != "dark")) return ParseError{"usage: appearance light|dark"};
        bool dark = a[1] == "dark";
        return Action([dark](Machine& m) {
            m.setDarkAppearance(dark);
            return ok();
        });
    }
    if (c == "accent") {
        static const std::vector<std::string> names = {"blue",   "purple", "pink",  "red",
                                                       "orange", "yellow", "green", "graphite"};
        if (a.size() != 2 || std::find(names.begin(), names.end(), a[1]) == names.end())
            return ParseError{"usage: accent blue|purple|pink|red|orange|yellow|green|graphite"};
        std::string name = a[1];
        return Action([name](Machine& m) {
            m.setAccent(name);
            return ok();
        });
    }
    if (c == "accessibility") {
        // A wrong number of words gives no value, just like a word other than on or off. The test
        // below stops at that, so a[1] is read only when it exists.
        auto on = a.size() == 3 ? onOff(a[2]) : std::nullopt;
        if (!on || (a[1] != "reduce-motion" && a[1] != "reduce-transparency"))
            return ParseError{"usage: accessibility reduce-motion|reduce-transparency on|off"};
        bool motion = a[1] == "reduce-motion";
        return Action([motion, on](Machine& m) {
            if (motion)
                m.setReduceMotion(*on);
            else
                m.setReduceTransparency(*on);
            return ok();
        });
    }
    if (c == "space") {
        if (a.size() != 1) return ParseError{"'space' takes no arguments"};
        return Action([](Machine& m) {
            m.changeSpace();
            return ok();
        });
    }
    return parseScreen(a);
}

// Whole numbers from 1 to ProcessTable::kMaxPid. Zero and negative numbers end here and never
// reach the machine as a pid.
std::optional<int> pidNumber(const std::string& text) {
    auto v = number(text, 1, ProcessTable::kMaxPid);
    if (!v || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int>(*v);
}

// On success the pid is printed on a line by itself, so it can be given to a later proc load or
// proc stop.
CommandResult pidResult(const platform::Result<int>& pid, const std::string& command) {
    return pid ? ok(std::to_string(*pid) + "\n") : rejected(command + ": " + pid.errorMessage());
}

// The counterpart for calls that return only a status: no output when they succeed, code 2 with
// the command's name when the machine refuses.
CommandResult statusResult(const platform::Status& status, const std::string& command) {
    return status ? ok() : rejected(command + ": " + status.errorMessage());
}

Parsed parseApp(const Args& a) {
    if (a.size() >= 4 && a.size() <= 5 && a[1] == "launch") {
        // A missing WATTS means a draw of 0. The optional becomes empty only when a fifth word was
        // given and failed, so the error message reads a[4] only where it exists.
        std::optional<double> watts = 0.0;
        if (a.size() == 5) watts = number(a[4], 0, 100, "W");
        if (!watts) return ParseError{"app launch: '" + a[4] + "' is not a draw from 0 to 100 W"};
        std::string id = a[2], name = a[3];
        double w = *watts;
        return Action([id, name, w](Machine& m) { return pidResult(m.launchApplication(id, name, w), "app launch"); });
    }
    if (a.size() == 3 && a[1] == "quit") {
        std::string id = a[2];
        return Action([id](Machine& m) { return statusResult(m.quitApplication(id), "app quit"); });
    }
    // An empty identifier is refused here with the usage text; quit passes its identifier on
    // without that test.
    if (a.size() == 3 && a[1] == "activate" && !a[2].empty()) {
        std::string id = a[2];
        return Action([id](Machine& m) { return statusResult(m.activateApplication(id), "app activate"); });
    }
    return ParseError{"usage: app launch BUNDLE_ID NAME [WATTS] | app quit BUNDLE_ID | app activate BUNDLE_ID"};
}

Parsed parseProcStart(const Args& a) {
    // parseProc calls this only with three words or more, so the path exists.
    std::string path = a[2];
    std::optional<double> watts = 0.0;
    // Both stay empty unless their flag is given, and startProcess receives them in that form.
    std::optional<int> responsible, pid;
    for (std::size_t i = 3; i < a.size(); ++i) {
        // A flag that is the last word has no value and falls to the branches below, where it
        // fails as a draw or as an unexpected word.
        if ((a[i] == "--responsible" || a[i] == "--pid") && i + 1 < a.size()) {
            auto v = pidNumber(a[i + 1]);
            if (!v) return ParseError{"proc start: '" + a[i + 1] + "' is not a pid"};
            (a[i] == "--pid" ? pid : responsible) = v;
            ++i;
        } else if (i == 3) {
            // The draw counts only directly after the path. In "proc start /bin/x --pid 7 5" the 5
            // comes after the flag and is reported as unexpected.
            watts = number(a[i], 0, 100, "W");
            if (!watts) return ParseError{"proc start: '" + a[i] + "' is not a draw from 0 to 100 W"};
        } else {
            return ParseError{"proc start: unexpected '" + a[i] + "'"};
        }
    }
    double w = *watts;
    return Action([path, w, responsible, pid](Machine& m) {
        return pidResult(m.startProcess(path, w, responsible, pid), "proc start");
    });
}

Parsed parseProc(const Args& a) {
    if (a.size() >= 3 && a[1] == "start") return parseProcStart(a);
    if (a.size() == 4 && a[1] == "load") {
        auto pid = pidNumber(a[2]);
        auto watts = number(a[3], 0, 100, "W");
        // When both words are wrong, the pid is the one reported.
        if (!pid) return ParseError{"proc load: '" + a[2] + "' is not a pid"};
        if (!watts) return ParseError{"proc load: '" + a[3] + "' is not a draw from 0 to 100 W"};
        return Action([pid, watts](Machine& m) { return statusResult(m.setProcessDraw(*pid, *watts), "proc load"); });
    }
    if (a.size() == 3 && a[1] == "stop") {
        auto pid = pidNumber(a[2]);
        if (!pid) return ParseError{"proc stop: '" + a[2] + "' is not a pid"};
        return Action([pid](Machine& m) { return statusResult(m.stopProcess(*pid), "proc stop"); });
    }
    return ParseError{
        "usage: proc start PATH [WATTS] [--responsible PID] [--pid PID] | proc load PID WATTS | proc stop PID"};
}

// REASON:SOCLIMIT[:terminated]; the reason is text up to the last ':' before the limit.
std::optional<ChargePolicyRecord> policyRecord(const std::string& text) {
    std::string rest = text;
    bool terminated = false;
    // ":terminated" is 11 characters long, and the text must be longer than that, so something
    // remains in front of the ending.
    if (rest.size() > 11 && rest.compare(rest.size() - 11, 11, ":terminated") == 0) {
        terminated = true;
        rest.resize(rest.size() - 11);
    }
    // Splitting at the last colon lets the reason hold colons of its own: "a:b:85:terminated"
    // loses its ending, then gives the reason "a:b" and the limit 85. If the last colon is the
    // first character, the reason would be empty and the text is refused.
    auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // The range is much wider than a percentage, so a record can carry a limit such as 250 that
    // the set command would refuse.
    auto limit = number(rest.substr(colon + 1), -1000, 1000);
    if (!limit || *limit != std::floor(*limit)) return std::nullopt;
    return ChargePolicyRecord{rest.substr(0, colon), static_cast<int>(*limit), terminated};
}

Parsed parseChargingPolicies(const Args& a) {
    using File = ChargingPreferencesSetting::File;
    // There is no word for the normal kind; follow or a list of policies brings the file back to
    // it.
    static const std::map<std::string, File> kFiles = {{"missing", File::Missing},
                                                       {"garbage", File::Garbage},
                                                       {"no-policies", File::NoPolicies},
                                                       {"other-class", File::OtherClass},
                                                       {"uid-out-of-range", File::UidOutOfRange},
                                                       {"cycle", File::Cycle},
                                                       {"xml", File::Xml}};
    const char* usage =
        "usage: charging-policies [REASON:SOCLIMIT[:terminated] ...] | charging-policies follow | charging-policies "
        "file missing|garbage|no-policies|other-class|uid-out-of-range|cycle|xml";
    if (a.size() == 2 && a[1] == "follow")
        return Action([](Machine& m) {
            // A copy is changed and handed back whole. Besides following again, it clears the
            // written policies and the file kind, so nothing from earlier charging-policies
            // commands stays in effect.
            auto s = m.chargingPreferences();
            s.follow = true;
            s.policies.clear();
            s.file = File::Normal;
            m.setChargingPreferences(s);
            return ok();
        });
    if (a.size() >= 2 && a[1] == "file") {
        // A wrong number of words yields the same end iterator as an unknown kind, so one test
        // covers both.
        auto it = a.size() == 3 ? kFiles.find(a[2]) : kFiles.end();
        if (it == kFiles.end()) return ParseError{usage};
        File kind = it->second;
        return Action([kind](Machine& m) {
            // Only the kind changes here; follow and the policies stay as they were, so "cycle"
            // after a list of policies builds the faulty archive around that same list.
            auto s = m.chargingPreferences();
            s.file = kind;
            m.setChargingPreferences(s);
            return ok();
        });
    }
    // No words after the command is valid and gives an empty list. The file then carries an
    // archive without policies, which is not the same as "file no-policies", where the entry
    // itself is absent.
    std::vector<ChargePolicyRecord> policies;
    for (std::size_t i = 1; i < a.size(); ++i) {
        auto p = policyRecord(a[i]);
        if (!p) return ParseError{"charging-policies: '" + a[i] + "' is not REASON:SOCLIMIT[:terminated]\n" + usage};
        policies.push_back(*p);
    }
    return Action([policies](Machine& m) {
        // The values are in the order of the structure's fields: follow, policies, file. With
        // follow false, the machine's own limit and optimised charging no longer shape the
        // policies in the file.
        m.setChargingPreferences({false, policies, ChargingPreferencesSetting::File::Normal});
        return ok();
    });
}

Parsed parsePowerUI(const Args& a) {
    static const std::set<std::string> kAnswers = {"follow", "0", "1", "2", "no-key", "empty", "none", "text"};
    // The answers are compared as text, so "1" is accepted and "01" is not. The count is tested
    // first, which keeps a[2] from being read when it is missing.
    if (a.size() != 3 || a[1] != "status" || !kAnswers.count(a[2]))
        return ParseError{"usage: powerui status follow|0|1|2|no-key|empty|none|text"};
    std::string answer = a[2];
    return Action([answer](Machine& m) {
        m.setPowerUIStatus(answer);
        return ok();
    });
}

Parsed parse(const Args& a) {
    if (a.empty()) return ParseError{"no command given"};
    const std::string& c = a[0];
    // For commands with a fixed number of words. n includes the command itself, so simple(1, ...)
    // means that no arguments are allowed. It refers to a and c, so it is of use only while parse
    // runs.
    auto simple = [&](std::size_t n, Action act) -> Parsed {
        if (a.size() != n)
            return ParseError{"'" + c + "' takes " + (n == 1 ? std::string("no arguments") : "one argument")};
        return act;
    };
    if (c == "state")
        return simple(1, [](Machine& m) {
            auto state = m.state();
            // launchd keeps its state apart from the machine, so it is added to the machine's JSON
            // under its own key when the command runs.
            state["launchd"] = launchd::stateJson();
            return ok(platform::json::dump(state, 2) + "\n");
        });
    if (c == "plug") {
        if (a.size() == 1)
            return Action([](Machine& m) {
                m.plug();
                return ok();
            });
        // Only two or four words make a valid form with a wattage, so a --port without its number
        // gives no value and is refused here.
        auto w = a.size() == 2 || a.size() == 4 ? number(a[1], 1, 250, "W") : std::nullopt;
        if (!w || *w != std::floor(*w))
            return ParseError{"plug: '" + (a.size() > 1 ? a[1] : "") + "' is not a whole wattage from 1 to 250"};
        const int watts = static_cast<int>(*w);
        if (a.size() == 4) {
            if (a[2] != "--port") return ParseError{"usage: plug [WATTS [--port N]]"};
            // Naming a port brings in the check of its number and a possible refusal by the
            // machine, so this form goes through portAction, unlike the plain plug below.
            return portAction("plug", a[3], [watts](Machine& m, int port) { return m.plugInto(port, watts); });
        }
        return Action([watts](Machine& m) {
            m.plug(watts);
            return ok();
        });
    }
    if (c == "unplug")
        return simple(1, [](Machine& m) {
            m.unplug();
            return ok();
        });
    if (c == "set") return parseSet(a);
    if (c == "load") return parseLoad(a);
    if (c == "speed") {
        // A missing factor, a surplus word and a factor outside 1 to 600 all give no value and
        // share one message; "60" and "60x" mean the same.
        auto v = a.size() == 2 ? number(a[1], 1, 600, "x") : std::nullopt;
        if (!v) return ParseError{"speed: give a factor from 1 to 600"};
        return Action([v](Machine& m) {
            platform::ignoreError(m.setSpeed(*v), "range checked");
            return ok();
        });
    }
    if (c == "clock") return parseClock(a);
    if (c == "smc") return parseSmc(a);
    if (c == "lowpower") return parseLowPower(a);
    if (c == "sleep")
        return simple(1, [](Machine& m) {
            // A refusal here has no argument to blame, so it is reported through failed with code
            // 1, and wake does the same.
            auto r = m.sleep();
            return r ? ok() : failed(r.errorMessage());
        });
    if (c == "wake")
        return simple(1, [](Machine& m) {
            auto r = m.wake();
            return r ? ok() : failed(r.errorMessage());
        });
    if (c == "lid") {
        if (a.size() != 2 || (a[1] != "open" && a[1] != "close")) return ParseError{"usage: lid open|close"};
        bool close = a[1] == "close";
        return Action([close](Machine& m) {
            m.setLidClosed(close);
            return ok();
        });
    }
    if (c == "gauging") {
        // The optional is empty for a wrong number of words as well as for a wrong word, so the
        // one test below is enough.
        auto on = a.size() == 2 ? onOff(a[1]) : std::nullopt;
        if (!on) return ParseError{"usage: gauging on|off"};
        return Action([on](Machine& m) {
            m.setGauging(*on);
            return ok();
        });
    }
    if (c == "fault") return parseFault(a);
    if (c == "device") return parseDevice(a);
    if (c == "display") return parseDisplay(a);
    if (c == "cable") return parseCable(a);
    if (c == "appearance" || c == "accent" || c == "accessibility" || c == "space" || c == "screen")
        return parseDesktop(a);
    if (c == "app") return parseApp(a);
    if (c == "charging-policies") return parseChargingPolicies(a);
    if (c == "powerui") return parsePowerUI(a);
    if (c == "proc") return parseProc(a);
    if (c == "ioreport") {
        if (a.size() != 2 || a[1] != "reset") return ParseError{"usage: ioreport reset"};
        return Action([](Machine& m) {
            m.resetEnergyCounters();
            return ok();
        });
    }
    if (c == "notify") {
        if (a.size() != 2 || a[1].empty()) return ParseError{"usage: notify NAME"};
        std::string name = a[1];
        return Action([name](Machine& m) {
            m.postDarwin(name);
            return ok();
        });
    }
    if (c == "approve-daemon") {
        if (a.size() > 2) return ParseError{"usage: approve-daemon [PLIST]"};
        // Without PLIST the name handed to approveDaemons is empty. The number it returns is
        // printed on its own line, and an error gives code 1.
        std::string name = a.size() == 2 ? a[1] : std::string();
        return Action([name](Machine&) {
            auto r = launchd::approveDaemons(name);
            return r ? ok(std::to_string(*r) + "\n") : failed(r.errorMessage());
        });
    }
    if (c == "admin-prompt") {
        if (a.size() != 2 || (a[1] != "accept" && a[1] != "cancel" && a[1] != "refuse"))
            return ParseError{"usage: admin-prompt accept|cancel|refuse"};
        std::string answer = a[1];
        // The answer does not go to the machine, and setAdminPrompt supplies the whole result,
        // including its code.
        return Action([answer](Machine&) { return setAdminPrompt(answer); });
    }
    return ParseError{"unknown command '" + c + "'"};
}

}  // namespace

// runControlCommand appends this text to each parse error. It is written by hand, as are the
// shorter usage lines inside the parsers, so a changed command has to be changed in both places.
std::string controlUsage() {
    return "usage: voltaro-sim ctl [--socket PATH] COMMAND\n"
           "  state | watch\n"
           "  plug [WATTS [--port N]] | unplug   (N: a USB-C port; MagSafe by default on Apple silicon)\n"
           "  set level PCT | set temp CELSIUS | set ambient CELSIUS | set cycles N | set health PCT\n"
           "  set limit PCT | set optimized on|off | set limit-band N | set foreign-limit PCT\n"
           "  load WATTS | load cpu|gpu|display|other WATTS\n"
           "  speed N\n"
           "  clock hold | clock run | clock advance SECONDS   (a held clock moves only when advanced)\n"
           "  lowpower on|off [battery|ac]   (the system's low-power mode; both sources by default)\n"
           "  smc read KEY | smc write KEY HEX\n"
           "  sleep | wake | lid open | lid close | gauging on|off\n"
           "  fault NAME on|off   (no-battery, unreadable-properties, mistyped-values, missing-smc-key,\n"
           "                       smc-call-fails, slow-reply, missing-key:KEY, launchctl-fail,\n"
           "                       ioreport-missing, ioreport-symbol:NAME, ioreport-no-group,\n"
           "                       ioreport-subscribe-fails, ioreport-sample-fails, ioreport-frozen,\n"
           "                       ioreport-duplicate, ioreport-bad-channels, rusage-v6-missing,\n"
           "                       no-responsibility, ports-unreadable, no-power-out-details,\n"
           "                       missing-sysctl:NAME)\n"
           "  notify NAME         (posts a Darwin notification)\n"
           "  appearance light|dark | accent NAME | accessibility reduce-motion|reduce-transparency on|off\n"
           "  screen W H [visible X Y W H] [inset N] [aux-left X Y W H] [aux-right X Y W H] | screen clear\n"
           "  app activate BUNDLE_ID | space   (another application comes forward; the Space changes)\n"
           "  device attach PORT WATTS NAME [--vendor TEXT] [--vid HEX] [--pid HEX] | device detach PORT\n"
           "  device load PORT WATTS   (a USB device on a USB-C port and what it draws)\n"
           "  display attach PORT NAME | display detach PORT | cable attach PORT | cable detach PORT\n"
           "  app launch BUNDLE_ID NAME [WATTS] | app quit BUNDLE_ID   (at /Applications/NAME.app)\n"
           "  proc start PATH [WATTS] [--responsible PID] [--pid PID] | proc load PID WATTS | proc stop PID\n"
           "  ioreport reset      (every energy-model counter starts again at 0)\n"
           "  approve-daemon [PLIST]  (the user allows a registered helper daemon)\n"
           "  admin-prompt accept|cancel|refuse  (how administrator password prompts end)\n"
           "  charging-policies [REASON:SOCLIMIT[:terminated] ...] | charging-policies follow\n"
           "  charging-policies file missing|garbage|no-policies|other-class|uid-out-of-range|cycle|xml\n"
           "  powerui status follow|0|1|2|no-key|empty|none|text  (what the PowerUI client's status answers)\n";
}

CommandResult runControlCommand(Machine& machine, const std::vector<std::string>& args) {
    Parsed parsed = parse(args);
    // get_if gives null when parsed holds an Action, so the std::get after this block cannot
    // throw.
    if (auto* error = std::get_if<ParseError>(&parsed))
        return {2, {}, "voltaro-sim: " + error->message + "\n" + controlUsage()};
    // The only place where an Action is run, after the whole command has been checked.
    return std::get<Action>(parsed)(machine);
}

}  // namespace sim
