/*
 * Builds titles as lists of text runs and joins them back into one string; neither builder adds an
 * empty run.
 */
#include "platform/qt/status_item.h"

namespace platform::qt {

StatusItemTitle StatusItemTitle::plain(const QString& text) {
    StatusItemTitle title;
    if (!text.isEmpty()) title.runs.push_back({text, std::nullopt});
    return title;
}

StatusItemTitle StatusItemTitle::withColouredPrefix(const QString& text, int prefixLength, const QColor& colour) {
    StatusItemTitle title;
    // Clamping lets either run drop out: "abc" with 5 becomes one coloured run, with -1 one plain
    // run.
    const int prefix = std::clamp(prefixLength, 0, static_cast<int>(text.size()));
    if (prefix > 0) title.runs.push_back({text.left(prefix), colour});
    if (prefix < text.size()) title.runs.push_back({text.mid(prefix), std::nullopt});
    return title;
}

QString StatusItemTitle::text() const {
    QString all;
    for (const auto& run : runs) all += run.text;
    return all;
}

}  // namespace platform::qt
