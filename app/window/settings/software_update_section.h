#pragma once
// The software-update section: the three update switches, the interval, the version and the
// last check, the check and web-page buttons, the error line and the status element of the
// updater's phase. It keeps no state: every publication of the store or the updater renders
// deriveUpdateSection() again.
#include <QWidget>
#include <vector>

#include "app/window/settings/software_update_model.h"
#include "platform/cancellable.h"

class QAbstractButton;
class QComboBox;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}
namespace voltaro::window {
class ToggleRow;
}

namespace voltaro::window::settings {

class AppearanceSectionSlot;
class LineLimitedLabel;
class PillButton;
class RoleLabel;
class CheckUpdateButton;

class SoftwareUpdateSection final : public QWidget {
public:
    SoftwareUpdateSection(core::SettingsManager& settings, UpdateSectionSource source,
                          const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    ~SoftwareUpdateSection() override;

    // Derives the model again and shows it.
    void render();
    const UpdateSectionModel& model() const { return m_model; }

    ToggleRow* autoCheckRow() const { return m_autoCheck; }
    ToggleRow* autoInstallRow() const { return m_autoInstall; }
    ToggleRow* betaRow() const { return m_beta; }
    QWidget* intervalRow() const { return m_intervalRow; }
    QComboBox* intervalPicker() const { return m_interval; }
    RoleLabel* versionLabel() const { return m_version; }
    RoleLabel* lastCheckLabel() const { return m_lastCheck; }
    QAbstractButton* checkButton() const;
    PillButton* webPageButton() const { return m_webPage; }
    QWidget* errorLine() const { return m_errorLine; }
    LineLimitedLabel* errorText() const { return m_errorText; }
    // The status element shown now (none: all hidden).
    UpdateStatusElement shownElement() const;
    QWidget* element(UpdateStatusElement element) const;
    PillButton* downloadButton() const { return m_download; }
    QAbstractButton* skipButton() const { return m_skip; }
    PillButton* installButton() const { return m_install; }
    LineLimitedLabel* offerNotes() const { return m_offerNotes; }
    LineLimitedLabel* readyNotes() const { return m_readyNotes; }
    RoleLabel* percentLabel() const { return m_percent; }

private:
    void build();
    void subscribe();

    core::SettingsManager& m_settings;
    UpdateSectionSource m_source;
    const platform::qt::IconProvider& m_icons;
    UpdateSectionModel m_model;
    std::vector<platform::Cancellable> m_tokens;

    ToggleRow* m_autoCheck = nullptr;
    ToggleRow* m_autoInstall = nullptr;
    ToggleRow* m_beta = nullptr;
    QWidget* m_intervalRow = nullptr;
    QComboBox* m_interval = nullptr;
    RoleLabel* m_version = nullptr;
    RoleLabel* m_lastCheck = nullptr;
    CheckUpdateButton* m_check = nullptr;
    PillButton* m_webPage = nullptr;
    QWidget* m_errorLine = nullptr;
    LineLimitedLabel* m_errorText = nullptr;
    QWidget* m_downloadBlock = nullptr;
    RoleLabel* m_downloadTitle = nullptr;
    RoleLabel* m_percent = nullptr;
    class ProgressLine* m_progress = nullptr;
    QWidget* m_verification = nullptr;
    RoleLabel* m_verificationText = nullptr;
    QWidget* m_readyCard = nullptr;
    RoleLabel* m_readyVersion = nullptr;
    RoleLabel* m_readyNote = nullptr;
    LineLimitedLabel* m_readyNotes = nullptr;
    PillButton* m_install = nullptr;
    QWidget* m_offerCard = nullptr;
    RoleLabel* m_offerVersion = nullptr;
    LineLimitedLabel* m_offerNotes = nullptr;
    QAbstractButton* m_skip = nullptr;
    PillButton* m_download = nullptr;
    QWidget* m_upToDate = nullptr;
};

// Fills the page's slot with the section on the window's updater (nothing without one).
void fillSoftwareUpdateSection(AppearanceSectionSlot& slot);
// The section in the page's slot, if it was built.
SoftwareUpdateSection* softwareUpdateSection(const AppearanceSectionSlot& slot);

}  // namespace voltaro::window::settings
