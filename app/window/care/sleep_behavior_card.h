#pragma once
// The sleep page's one card: the header, the three mode rows, the prevention banner and the
// settings box with its eight rows, the clamshell switch among them (its status line and its
// confirmation dialog). Every control writes through its owner at once; the clamshell switch
// shows what the helper reported.
#include <QAbstractButton>
#include <map>
#include <memory>
#include <vector>

#include "app/control/sleep_service.h"
#include "app/window/care/care_card.h"
#include "app/window/care/clamshell_control.h"
#include "app/window/care/sleep_card_model.h"

class QMessageBox;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class BatteryCareView;
class CareHeaderRow;
class CareMenuPicker;

// One mode row: the radio symbol, the title over the description cut after two lines.
class SleepModeButton final : public QAbstractButton {
public:
    SleepModeButton(const platform::qt::IconProvider& icons, control::SleepMode mode, QWidget* parent = nullptr);
    control::SleepMode mode() const { return m_mode; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The description as drawn at the current width.
    QString shownDescription() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textWidth(int width) const;

    const platform::qt::IconProvider& m_icons;
    control::SleepMode m_mode;
    QString m_title;
    QString m_description;
    bool m_selected = false;
};

// The rounded box of the settings; its appearance is reported.
class SleepSettingsBox final : public QWidget {
public:
    explicit SleepSettingsBox(QWidget* parent = nullptr);
    std::function<void()> onAppear;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class SleepBehaviorCard final : public BatteryCareCard {
public:
    SleepBehaviorCard(BatteryCareView& view, control::ClamshellLink link);
    ~SleepBehaviorCard() override;
    void refresh() override;

    ClamshellControl& clamshell() { return m_clamshell; }
    CareHeaderRow* header() const { return m_header; }
    const std::vector<SleepModeButton*>& modeButtons() const { return m_modes; }
    QWidget* banner() const { return m_banner; }
    SleepSettingsBox* settingsBox() const { return m_box; }
    views::SwitchToggle* toggle(SleepSetting setting) const;
    CareMenuPicker* displayPicker() const { return m_displayPicker; }
    CareLabel* displayCaption() const { return m_displayCaption; }
    CareLabel* clamshellStatus() const { return m_clamshellStatus; }
    QWidget* helpSymbol() const { return m_help; }
    // The confirmation while it is open; null otherwise.
    QMessageBox* confirmation() const { return m_dialog; }

private:
    void addSettingRow(const SleepSettingRow& row);
    void writeSwitch(SleepSetting setting, bool on);
    void syncConfirmation();

    BatteryCareView& m_view;
    ClamshellControl m_clamshell;
    CareHeaderRow* m_header;
    std::vector<SleepModeButton*> m_modes;
    QWidget* m_banner;
    SleepSettingsBox* m_box;
    std::map<SleepSetting, views::SwitchToggle*> m_switches;
    CareMenuPicker* m_displayPicker = nullptr;
    CareLabel* m_displayCaption = nullptr;
    CareLabel* m_clamshellStatus = nullptr;
    QWidget* m_help = nullptr;
    QMessageBox* m_dialog = nullptr;
};

// The link the page's sleep card is built with: XPCClient.shared, asked at each call; a test
// or a shot puts its own in place (an empty link restores the shared one).
control::ClamshellLink pageClamshellLink();
void setPageClamshellLink(control::ClamshellLink link);

}  // namespace voltaro::window
