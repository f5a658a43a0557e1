#pragma once
// ShortcutsSettingsView: the "捷径" page: the header card, the card of the sixteen actions (or
// the note that the system is too old) with the open button, and the orange failure text after
// a refused open. Built afresh by the window on each visit, so it always starts without the
// failure text; the system version is read again whenever it shows or the button is pressed.
#include <QWidget>
#include <memory>
#include <vector>

#include "app/window/automation/shortcuts_page_model.h"

class QLabel;
class QScrollArea;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window::automation {

class PageButton;

class ShortcutsSettingsView : public QWidget {
public:
    ShortcutsSettingsView(ShortcutsPageModel::OpenURL openURL, ShortcutsPageModel::SystemVersion systemVersion,
                          const platform::qt::IconProvider& icons, QWidget* parent = nullptr);

    ShortcutsPageModel& model() { return m_model; }
    QLabel* headerTextLabel() const { return m_headerText; }
    // The entries' title labels in order, and the dividers between them.
    const std::vector<QLabel*>& entryTitles() const { return m_entryTitles; }
    int dividerCount() const { return m_dividers; }
    QLabel* unsupportedLabel() const { return m_unsupported; }
    PageButton* openButton() const { return m_open; }
    QLabel* failureLabel() const { return m_failure; }
    // What the page shows now: the list (macOS 13 or later) or the note, and the failure text.
    bool listShown() const;
    bool unsupportedShown() const;
    bool failureShown() const;
    // Reads the system version again and shows the model's state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    ShortcutsPageModel m_model;
    const platform::qt::IconProvider& m_icons;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QLabel* m_headerText = nullptr;
    std::vector<QLabel*> m_entryTitles;
    int m_dividers = 0;
    QLabel* m_unsupported = nullptr;
    PageButton* m_open = nullptr;
    QLabel* m_failure = nullptr;
};

}  // namespace voltaro::window::automation
