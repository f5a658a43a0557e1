#include "app/updater/appcast_parser.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "app/updater/update_text.h"
#include "platform/checked_date.h"

namespace voltaro::updater {

namespace {

std::optional<std::string> validURL(const std::optional<std::string>& text) {
    if (!text || !isValidURL(*text)) return std::nullopt;
    return text;
}

// Past a node's own markup: a start tag (quoted '>' skipped) or the text, comment, CDATA or
// processing instruction it was read from. Npos when it runs past the end.
std::size_t afterNode(const pugi::xml_node& node, std::string_view document) {
    const auto offset = node.offset_debug();
    if (offset < 0 || static_cast<std::size_t>(offset) > document.size()) return std::string_view::npos;
    const auto from = static_cast<std::size_t>(offset);
    auto past = [&](std::string_view terminator) {
        const auto at = document.find(terminator, from);
        return at == std::string_view::npos ? at : at + terminator.size();
    };
    switch (node.type()) {
        case pugi::node_comment:
            return past("-->");
        case pugi::node_cdata:
            return past("]]>");
        case pugi::node_pi:
        case pugi::node_declaration:
            return past("?>");
        case pugi::node_element: {
            char quote = 0;
            for (std::size_t at = from; at < document.size(); ++at) {
                const char c = document[at];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    return at + 1;
                }
            }
            return std::string_view::npos;
        }
        default:
            // Character data holds no '<': it ends where the next markup starts.
            return std::min(document.find('<', from), document.size());
    }
}

// The end tag of `name` at `at`, white space before it and inside it allowed; the position past
// it, or npos.
std::size_t endTagAt(std::string_view document, std::size_t at, std::size_t limit, std::string_view name) {
    while (at < limit && std::isspace(static_cast<unsigned char>(document[at]))) ++at;
    if (document.substr(at, 2) != "</" || document.substr(at + 2, name.size()) != name) return std::string_view::npos;
    at += 2 + name.size();
    while (at < limit && std::isspace(static_cast<unsigned char>(document[at]))) ++at;
    if (at >= limit || document[at] != '>') return std::string_view::npos;
    return at + 1;
}

// On malformed XML: the first element, in the order of end tags, whose end tag was not read
// before the error; none when all were. The open elements lie on the chain of last children
// from the top, since every other element has a later sibling on its way up. After the last
// node read, only the end tags of that chain (deepest first) and white space can stand before
// the error (any other markup would be a node, or the error itself), so one pass over them
// finds where the chain is still open.
pugi::xml_node firstOpenElement(const pugi::xml_document& tree, std::string_view document) {
    std::vector<pugi::xml_node> chain;
    pugi::xml_node last;
    for (auto n = tree.last_child(); n; n = n.last_child()) {
        if (n.type() == pugi::node_element) chain.push_back(n);
        last = n;
    }
    if (chain.empty()) return {};
    const std::size_t limit = document.size();
    std::size_t at = afterNode(last, document);
    if (at == std::string_view::npos || at > limit) return chain.back();
    auto open = chain.rbegin();
    // A leaf element written as <name/> ended with its start tag.
    if (last == chain.back() && at >= 2 && document[at - 2] == '/') ++open;
    for (; open != chain.rend(); ++open) {
        const auto past = endTagAt(document, at, limit, open->name());
        if (past == std::string_view::npos) return *open;
        at = past;
    }
    return {};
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
        deltasDepth = 0;
        currentVersion.reset();
        currentTitle.reset();
        currentDownloadURL.reset();
        currentReleaseNotes.reset();
        currentPubDate.reset();
    }
    if (!inItem) return;
    if (element == "sparkle:deltas") ++deltasDepth;
    // A delta updates from one older version only; the item's own enclosure is the release.
    if (element != "enclosure" || attributes.empty() || deltasDepth > 0) return;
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
        } else if (element == "sparkle:deltas") {
            if (deltasDepth > 0) --deltasDepth;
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
    // No DOCTYPE entities; CDATA, comments and processing instructions are nodes of their own
    // kinds, skipped below, so that each piece of markup is a node and the point where reading
    // stopped can be told.
    auto result = tree.load_buffer(document.data(), document.size(),
                                   pugi::parse_default | pugi::parse_comments | pugi::parse_pi, pugi::encoding_utf8);
    const pugi::xml_node firstOpen = result ? pugi::xml_node() : firstOpenElement(tree, document);
    AppcastParser parser;
    // Iterative, so a deeply nested document cannot exhaust the stack; past the depth bound the
    // document counts as malformed there.
    std::size_t depth = 0;
    pugi::xml_node node = tree.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            std::map<std::string, std::string, std::less<>> attributes;
            for (auto a : node.attributes()) attributes[a.name()] = a.value();
            parser.didStartElement(node.name(), attributes);
            if (node.first_child()) {
                if (++depth > kMaxDepth) return parser.items;
                node = node.first_child();
                continue;
            }
        } else if (node.type() == pugi::node_pcdata) {
            parser.foundCharacters(node.value());
        }
        // Leave the node, closing every element whose children are done.
        while (node) {
            if (node.type() == pugi::node_element) {
                if (node == firstOpen) return parser.items;
                parser.didEndElement(node.name());
            }
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
            if (node.type() == pugi::node_document)
                node = {};
            else
                --depth;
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
        // A year the clock cannot hold (it counts nanoseconds in 64 bits) is no date.
        if (!platform::checkedDateFromReferenceSeconds(date / 1000 - platform::kReferenceDateOffset))
            return std::nullopt;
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
