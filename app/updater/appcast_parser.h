#pragma once
// AppcastParser: the reader of an RSS-style appcast. It answers the start-tag, character-data
// and end-tag events of a walk over the document in order and keeps one AppcastItem per
// complete item; CDATA sections, comments and processing instructions are no events, and no
// entity outside the five XML ones is ever resolved. On malformed XML only the items whose
// end tag lies before the error count; a document nested deeper than kMaxDepth counts as
// malformed where it passes the bound. Linear in the document's size.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace voltaro::updater {

struct AppcastItem {
    std::string version;
    std::optional<std::string> title;
    std::optional<std::string> releaseNotes;
    std::optional<std::string> downloadURL;
    std::optional<platform::Date> publicationDate;
    bool operator==(const AppcastItem&) const = default;
};

class AppcastParser {
public:
    std::vector<AppcastItem> items;
    std::optional<std::string> currentVersion;
    std::optional<std::string> currentTitle;
    std::optional<std::string> currentDownloadURL;
    std::optional<std::string> currentReleaseNotes;
    std::optional<std::string> currentPubDate;
    std::optional<std::string> currentElement;
    std::string currentElementContent;
    bool inItem = false;
    // Open sparkle:deltas elements of the item: their enclosures are deltas, not the release.
    int deltasDepth = 0;

    // An appcast nests a handful of levels (rss, channel, item, sparkle:deltas, enclosure).
    static constexpr std::size_t kMaxDepth = 64;

    void didStartElement(std::string_view name, const std::map<std::string, std::string, std::less<>>& attributes);
    void foundCharacters(std::string_view text);
    void didEndElement(std::string_view name);

    // Reads the document and returns the complete items.
    static std::vector<AppcastItem> parse(std::string_view document);
    // The four RSS and ISO forms in en_US_POSIX at GMT.
    static std::optional<platform::Date> parseDate(std::string_view text);
};

// RFC 3986 syntax of a URI reference; the empty string is no URL.
bool isValidURL(std::string_view text);

}  // namespace voltaro::updater
