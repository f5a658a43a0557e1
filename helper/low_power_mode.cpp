/*
 * Runs a command-line tool under a time limit and turns its text into low-power values. Text is
 * cut into lines and a line into words, and a value counts when the line is exactly the key and 0
 * or 1. The section parser passes single lines back to the value parser and files the result under
 * the last title seen. The pieces are views into the caller's text, which must outlive them.
 */
#include "helper/low_power_mode.h"

#include <chrono>

#include "platform/process.h"

namespace voltaro::helper {

namespace {

// The tool blocks the helper's main queue, which also answers sleep requests.
constexpr std::chrono::milliseconds kToolTimeout{10'000};

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Equality is let in on purpose: "a\n" gives "a" and then "", and empty text gives one empty
    // line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        // Trailing blanks leave i equal to start, and no empty word is stored.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Zero marks a byte that cannot begin a character; the second test keeps a cut-off
        // sequence from being read past the end.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

ToolRun runProcess(const std::string& executable, const std::vector<std::string>& arguments) {
    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.mergeOutput = true;
    request.timeout = kToolTimeout;
    auto result = platform::runProcess(request);
    if (!result) return {false, result.errorMessage()};
    // Output that is not UTF-8 is dropped whole, while success still follows the tool's result.
    std::string output = validUtf8(result->standardOutput) ? result->standardOutput : std::string();
    return {result->succeeded(), std::move(output)};
}

std::optional<bool> lowPowerValue(std::string_view output) {
    for (auto line : splitLines(output)) {
        auto f = fields(line);
        // Any other value, such as "lowpowermode 2", is passed over and the search goes on.
        if (f.size() != 2 || f[0] != "lowpowermode") continue;
        if (f[1] == "1") return true;
        if (f[1] == "0") return false;
    }
    return std::nullopt;
}

LowPowerSettings lowPowerSettings(std::string_view output) {
    LowPowerSettings settings;
    std::string_view section;
    for (auto raw : splitLines(output)) {
        auto line = trim(raw);
        if (!line.empty() && line.back() == ':') {
            // An unknown title also replaces the section, so values below it are ignored.
            section = line;
            continue;
        }
        auto value = lowPowerValue(line);
        if (!value) continue;
        if (section == "Battery Power:")
            settings.battery = value;
        else if (section == "AC Power:")
            settings.adapter = value;
    }
    return settings;
}

}  // namespace voltaro::helper
