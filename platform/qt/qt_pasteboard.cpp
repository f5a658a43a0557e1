/*
 * Reads and writes the desktop clipboard as plain UTF-8 text; with no clipboard to reach, a write
 * does nothing and a read gives no value.
 */
#include "platform/qt/qt_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::qt {

void QtPasteboard::setString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    // A new data object carries only the text, so no earlier format survives.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // The clipboard takes ownership of data, so it is not deleted here.
    clipboard->setMimeData(data);
}

std::optional<std::string> QtPasteboard::string() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData();
    // Content without text gives nullopt, not an empty string.
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void installQtPasteboard() {
    installGeneralPasteboard(std::make_shared<QtPasteboard>());
}

}  // namespace platform::qt
