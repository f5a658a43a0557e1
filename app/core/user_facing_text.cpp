#include "app/core/user_facing_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/system_log.h"

namespace voltaro::core {

namespace {

constexpr std::string_view kColon = "\xEF\xBC\x9A";  // "：", where our texts put their detail

// A phrase of the platform's failure wording and the Chinese description of its kind. The
// first match wins: the specific phrases come before the general ones.
struct PlatformPhrase {
    std::string_view phrase;  // lower case
    std::string_view description;
};

constexpr std::array kPlatformPhrases{
    PlatformPhrase{"permission denied", "权限不足"},
    PlatformPhrase{"operation not permitted", "操作不被允许"},
    PlatformPhrase{"read-only file system", "文件系统为只读"},
    PlatformPhrase{"no such file", "找不到文件或文件夹"},
    PlatformPhrase{"not a directory", "路径被同名文件占用"},
    PlatformPhrase{"is a directory", "路径是一个文件夹"},
    PlatformPhrase{"file exists", "文件已存在"},
    PlatformPhrase{"no space left", "磁盘空间不足"},
    PlatformPhrase{"disk quota", "磁盘空间不足"},
    PlatformPhrase{"input/output error", "读写出错"},
    PlatformPhrase{"connection refused", "连接被拒绝"},
    PlatformPhrase{"refused by the service", "服务拒绝了连接"},
    PlatformPhrase{"connection interrupted", "连接已中断"},
    PlatformPhrase{"closed the connection", "连接已中断"},
    PlatformPhrase{"connection reset", "连接已中断"},
    PlatformPhrase{"broken pipe", "连接已中断"},
    PlatformPhrase{"invalidated", "连接已失效"},
    PlatformPhrase{"unexpected request", "通信出错"},
    PlatformPhrase{"oversized frame", "通信出错"},
    PlatformPhrase{"timed out", "操作超时"},
    PlatformPhrase{"resource temporarily unavailable", "资源暂时不可用"},
    PlatformPhrase{"bad file descriptor", "读写出错"},
    PlatformPhrase{"invalid argument", "参数无效"},
    PlatformPhrase{"exit status", "系统工具执行失败"},
};

constexpr std::string_view kUnknown = "未知错误";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The code point at `i` of UTF-8 text, and the bytes it takes; a broken sequence counts as one byte.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    if (i + length > text.size()) return {lead, 1};
    if (length == 1) return {lead, 1};
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {lead, 1};
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    return {value, length};
}

bool hasHan(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = codePointAt(text, i);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return true;
        i += length;
    }
    return false;
}

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool isNameCharacter(char c) {
    return isLetter(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// An absolute or home path of two names or more ("/tmp/x", "~/Downloads/a.json"): "/" (or
// "~/") at the start or after a space, a colon, a quote or an opening bracket. A folder our
// texts name on its own ("/Library") is no platform detail.
bool hasPath(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        std::size_t start = i > 0 && text[i - 1] == '~' ? i - 1 : i;
        const bool opens = start == 0 || std::string_view(" \t:\"'(").find(text[start - 1]) != std::string_view::npos ||
                           (start >= 3 && (text.substr(start - 3, 3) == kColon ||
                                           text.substr(start - 3, 3) == "\xEF\xBC\x88"));  // "（"
        if (!opens) continue;
        std::size_t end = i + 1;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        const bool firstName = end > i + 1;
        if (firstName && end + 1 < text.size() && text[end] == '/' && isNameCharacter(text[end + 1])) return true;
    }
    return false;
}

// Three Latin words or more in a row, one of them a lower-case word: a sentence of the
// platform's, where our texts carry single technical terms ("Helper", "MagSafe LED").
bool hasEnglishSentence(std::string_view text) {
    int run = 0;
    bool lowerWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isLetter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        bool allLower = true;
        while (end < text.size() && (isLetter(text[end]) || text[end] == '-' || text[end] == '\'')) {
            if (std::isupper(static_cast<unsigned char>(text[end]))) allLower = false;
            ++end;
        }
        const bool continues = run > 0 && i >= 1 && text[i - 1] == ' ' && (i < 2 || isLetter(text[i - 2]));
        if (!continues) {
            run = 0;
            lowerWord = false;
        }
        ++run;
        lowerWord = lowerWord || (allLower && end - i >= 2);
        if (run >= 3 && lowerWord) return true;
        i = end;
    }
    return false;
}

}  // namespace

bool containsPlatformDetail(std::string_view text) {
    if (hasPath(text)) return true;
    const std::string folded = lower(text);
    for (const auto& entry : kPlatformPhrases)
        if (folded.find(entry.phrase) != std::string::npos) return true;
    return false;
}

bool isUserText(std::string_view text) {
    return hasHan(text) && !containsPlatformDetail(text) && !hasEnglishSentence(text);
}

std::string describeSystemError(std::string_view detail) {
    if (isUserText(detail)) return std::string(detail);
    const std::string folded = lower(detail);
    for (const auto& entry : kPlatformPhrases)
        if (folded.find(entry.phrase) != std::string::npos) return std::string(entry.description);
    return std::string(kUnknown);
}

std::string userFacingText(std::string_view text, std::string_view fallback, std::string_view component) {
    if (text.empty() || isUserText(text)) return std::string(text);
    std::string shown;
    const std::size_t colon = text.find(kColon);
    if (colon != std::string_view::npos && colon > 0 && isUserText(text.substr(0, colon))) {
        shown = std::string(text.substr(0, colon + kColon.size())) +
                describeSystemError(text.substr(colon + kColon.size()));
    } else {
        shown = fallback.empty() ? describeSystemError(text) : std::string(fallback);
    }
    platform::systemLog(component, "界面显示「" + shown + "」，原文：" + std::string(text));
    return shown;
}

}  // namespace voltaro::core
