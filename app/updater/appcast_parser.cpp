#include "app/updater/appcast_parser.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cctype>
#include <memory>
#include <pugixml.hpp>

#include "app/updater/update_text.h"

namespace voltaro::updater {

namespace {

std::optional<std::string> validURL(const std::optional<std::string>& text) {
    if (!text || !isValidURL(*text)) return std::nullopt;
    return text;
}

// The closing tag of an element that nothing follows in the tree: it was read when its end
// tag lies between its last descendant and the point where reading stopped.
bool closedBefore(const pugi::xml_node& element, std::string_view document, std::ptrdiff_t errorOffset) {
    for (auto n = element; n; n = n.parent())
        if (n.next_sibling()) return true;
    auto last = element;
    while (last.last_child()) last = last.last_child();
    auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(last.offset_debug(), 0));
    auto until = static_cast<std::size_t>(std::max<std::ptrdiff_t>(errorOffset, 0));
    if (until <= from || until > document.size()) return false;
    const auto span = document.substr(from, until - from);
    const std::string tag = std::string("</") + element.name();
    for (auto at = span.find(tag); at != std::string_view::npos; at = span.find(tag, at + 1)) {
        const auto after = at + tag.size();
        if (after < span.size() && (span[after] == '>' || std::isspace(static_cast<unsigned char>(span[after]))))
            return true;
    }
    return false;
}

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto format =
        std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return nullptr;
    format->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    format->setLenient(false);
    return format;
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimOrGen(unsigned char c) {
    return std::string_view("!$&'()*+,;=:/?#[]@").find(c) != std::string_view::npos;
}

}  // namespace

void AppcastParser::didStartElement(std::string_view name,
                                    const std::map<std::string, std::string, std::less<>>& attributes) {
    const std::string element = lowercased(name);
    currentElement = element;
    currentElementContent.clear();
    if (element == "item") {
        inItem = true;
        currentVersion.reset();
        currentTitle.reset();
        currentDownloadURL.reset();
        currentReleaseNotes.reset();
        currentPubDate.reset();
    }
    if (!inItem) return;
    if (element != "enclosure" || attributes.empty()) return;
    if (auto url = attributes.find("url"); url != attributes.end()) currentDownloadURL = url->second;
    if (auto v = attributes.find("sparkle:version"); v != attributes.end())
        currentVersion = v->second;
    else if (auto plain = attributes.find("version"); plain != attributes.end())
        currentVersion = plain->second;
    if (auto s = attributes.find("sparkle:shortVersionString"); s != attributes.end()) currentVersion = s->second;
}

void AppcastParser::foundCharacters(std::string_view text) {
    currentElementContent.append(text);
}

void AppcastParser::didEndElement(std::string_view name) {
    const std::string element = lowercased(name);
    if (inItem) {
        std::string text = trimmed(currentElementContent);
        if (element == "title") {
            currentTitle = text;
        } else if (element == "description") {
            currentReleaseNotes = text;
        } else if (element == "pubdate") {
            currentPubDate = text;
        } else if (element == "sparkle:version" || element == "cfbundleversion") {
            if (!currentVersion) currentVersion = text;
        } else if (element == "sparkle:shortversionstring") {
            currentVersion = text;
        } else if (element == "link") {
            if (!currentDownloadURL) currentDownloadURL = text;
        } else if (element == "item") {
            inItem = false;
            if (currentVersion) {
                std::optional<platform::Date> date;
                if (currentPubDate) date = parseDate(*currentPubDate);
                items.push_back(
                    {*currentVersion, currentTitle, currentReleaseNotes, validURL(currentDownloadURL), date});
            }
        }
    }
    currentElement.reset();
    currentElementContent.clear();
}

std::vector<AppcastItem> AppcastParser::parse(std::string_view document) {
    pugi::xml_document tree;
    // Default options: no DOCTYPE entities, CDATA kept as its own node kind (skipped below).
    auto result = tree.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
    const bool complete = static_cast<bool>(result);
    AppcastParser parser;
    // Iterative, so a deeply nested document cannot exhaust the stack.
    pugi::xml_node node = tree.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            std::map<std::string, std::string, std::less<>> attributes;
            for (auto a : node.attributes()) attributes[a.name()] = a.value();
            parser.didStartElement(node.name(), attributes);
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
        } else if (node.type() == pugi::node_pcdata) {
            parser.foundCharacters(node.value());
        }
        // Leave the node, closing every element whose children are done.
        while (node) {
            if (node.type() == pugi::node_element) {
                if (!complete && !closedBefore(node, document, result.offset)) return parser.items;
                parser.didEndElement(node.name());
            }
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
            if (node.type() == pugi::node_document) node = {};
        }
    }
    return parser.items;
}

std::optional<platform::Date> AppcastParser::parseDate(std::string_view text) {
    // Made once per thread: building a date format costs more than reading a whole item.
    thread_local std::array<std::unique_ptr<icu::SimpleDateFormat>, 4> formats{
        makeFormat("EEE, d MMM yyyy HH:mm:ss zzz"), makeFormat("d MMM yyyy HH:mm:ss zzz"),
        makeFormat("yyyy-MM-dd'T'HH:mm:ssZ"), makeFormat("yyyy-MM-dd")};
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (auto& format : formats) {
        if (!format) continue;
        icu::ParsePosition position(0);
        UDate date = format->parse(unicode, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) continue;
        return platform::Date(
            std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double, std::milli>(date)));
    }
    return std::nullopt;
}

bool isValidURL(std::string_view text) {
    if (text.empty()) return false;
    int fragments = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
            continue;
        }
        if (c == '#' && ++fragments > 1) return false;
        if (!isUnreserved(c) && !isSubDelimOrGen(c)) return false;
    }
    // A scheme, when there is one, is a letter followed by letters, digits, "+", "-" or ".".
    auto colon = text.find(':');
    auto firstDelimiter = text.find_first_of("/?#");
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        auto scheme = text.substr(0, colon);
        if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
        for (char c : scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace voltaro::updater
