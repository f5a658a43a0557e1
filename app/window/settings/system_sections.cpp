/*
 * Fills two settings sections with switches and segmented pickers bound to the settings manager,
 * plus a login switch driven by the launch-at-login service. Controls first take the current
 * value; later changes arrive through subscriptions kept by the slot or through the row's own
 * binding. The login switch differs from the others: a toggle is a request to the service, and the
 * service's answer decides what the switch and its status line show. Without a manager or service
 * the affected switches stay visible but disabled, and the two pickers are left out.
 */
#include "app/window/settings/system_sections.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"
#include "app/views/switch_toggle.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/section_rows.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/toggle_row.h"

namespace voltaro::window::settings {

namespace {

// Has no parent yet: the caller must add it to another layout, which then takes ownership. Margins
// are zero because it is nested inside the section's own spacing.
QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The login switch's status line; nothing while the status is unknown.
class LaunchStatusLine final : public QWidget {
public:
    LaunchStatusLine(const platform::qt::IconProvider& icons, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 0, 0, 0);
        row->setSpacing(4);
        m_symbol = new SymbolLabel(icons, QString(), 10, TextRole::secondary, this);
        // A long message wraps within the section's width (at most three lines, the whole text
        // in the tooltip when cut); it never widens the page.
        m_text = new LineLimitedLabel(QString(), 10, kMaximumLines, TextRole::secondary, this);
        m_text->setObjectName(QStringLiteral("launchAtLoginStatusText"));
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        row->addWidget(m_text, 1);
    }

    void show(const core::LaunchAtLoginStatus& status) {
        using Kind = core::LaunchAtLoginStatus::Kind;
        // Visibility is settled before the switch, so the unknown case can return and leave the
        // former text in place, hidden. Any other status shows the line again and replaces its
        // contents.
        setVisible(status.kind != Kind::unknown);
        switch (status.kind) {
            case Kind::unknown:
                return;
            case Kind::enabled:
                set(
                    "checkmark.circle.fill", [](const QPalette&) { return greenColor(); }, "开机自启已启用",
                    TextRole::secondary);
                return;
            case Kind::disabled:
                set(
                    "info.circle.fill", [](const QPalette& p) { return roleColor(TextRole::secondary, p); },
                    "开机自启已禁用", TextRole::secondary);
                return;
            case Kind::error:
                set(
                    "exclamationmark.triangle.fill", [](const QPalette&) { return orangeColor(); },
                    QString::fromStdString(status.message), TextRole::orange);
                return;
        }
    }
    LineLimitedLabel* text() const { return m_text; }

private:
    static constexpr int kMaximumLines = 3;

    // The tint is a function of the palette rather than a fixed color, so the symbol can follow a
    // palette change; the green and orange tints ignore the argument.
    void set(const char* symbol, std::function<QColor(const QPalette&)> tint, const QString& text, TextRole role) {
        m_symbol->setSymbol(QString::fromLatin1(symbol));
        m_symbol->setTint(std::move(tint));
        m_text->setText(text);
        m_text->setRole(role);
        // Replaced with every status, or an earlier error message would linger in the tooltip
        // after the service recovers.
        m_text->setToolTip(text);
    }

    SymbolLabel* m_symbol;
    LineLimitedLabel* m_text;
};

QString appearanceLabel(core::AppearanceMode mode) {
    switch (mode) {
        case core::AppearanceMode::system:
            return QStringLiteral("跟随系统");
        case core::AppearanceMode::light:
            return QStringLiteral("浅色");
        case core::AppearanceMode::dark:
            return QStringLiteral("深色");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new mode is added without a label.
    return {};
}

QString appearanceNote(core::AppearanceMode mode) {
    switch (mode) {
        case core::AppearanceMode::system:
            return QStringLiteral("跟随系统的浅色/深色模式自动切换");
        case core::AppearanceMode::light:
            return QStringLiteral("始终使用浅色模式显示应用界面");
        case core::AppearanceMode::dark:
            return QStringLiteral("始终使用深色模式显示应用界面");
    }
    return {};
}

QString languageLabel(core::AppLanguage language) {
    switch (language) {
        case core::AppLanguage::system:
            return QStringLiteral("跟随系统");
        case core::AppLanguage::english:
            return QStringLiteral("English");
        case core::AppLanguage::chinese:
            return QStringLiteral("简体中文");
    }
    return {};
}

// Caption, segmented picker over every case of the enumeration, note; two-way on the setting.
template <class E>
QWidget* pickerBlock(AppearanceSectionSlot& slot, const QString& caption, core::Setting<E>& setting,
                     QString (*label)(E), std::function<QString(E)> note, const char* name, QWidget* parent) {
    // The name goes on the block, and the picker gets the same name plus "Picker": "languageBlock"
    // yields "languageBlockPicker". The name must be Latin-1.
    auto* block = new QWidget(parent);
    block->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new RoleLabel(caption, 13, QFont::Medium, TextRole::primary, false, block));
    // This order is the contract between labels and values: segment i stands for cases[i]. The
    // lambdas below hold copies because they run after this function has returned.
    const std::vector<E> cases = core::allCases<E>();
    std::vector<QString> labels;
    for (E c : cases) labels.push_back(label(c));
    auto* picker = new SegmentedPicker(labels, block);
    picker->setObjectName(QString::fromLatin1(name) + QStringLiteral("Picker"));
    layout->addWidget(picker);
    auto* noteLabel = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, true, block);
    layout->addWidget(noteLabel);
    auto show = [picker, noteLabel, cases, note](const E& value) {
        auto it = std::find(cases.begin(), cases.end(), value);
        // A value missing from the cases gives -1 instead of an index, so no segment is claimed
        // for it; one found at position 2 selects segment 2.
        picker->setSelected(it == cases.end() ? -1 : static_cast<int>(it - cases.begin()));
        noteLabel->setText(note(value));
    };
    show(setting.get());
    // Only writes the setting. The note changes when the setting publishes the new value to the
    // subscription below, so a choice here and a change made elsewhere take the same path. The
    // setting is held by reference and must outlive the picker.
    picker->onChosen = [&setting, cases](int index) { setting.set(cases[static_cast<std::size_t>(index)]); };
    // The slot holds the subscription; a token dropped here would end it at once.
    slot.keep(setting.sink(show, {.dropFirst = true}));
    return block;
}

}  // namespace

void fillSystemIntegrationSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    QWidget* parent = slot.body()->parentWidget();
    // May be null, as may the login service. The two are tested separately, so the login switch
    // works without settings and the plain switches work without the service.
    auto settings = page.services().settingsManager;
    core::LaunchAtLoginService* login = page.services().launchAtLoginService;
    auto* rows = column(10);

    auto* loginColumn = column(8);
    auto* loginRow = new ToggleRow(QStringLiteral("开机自动启动"), QStringLiteral("登录后自动启动 Voltaro"), parent);
    loginRow->setObjectName(QStringLiteral("launchAtLoginToggle"));
    auto* status = new LaunchStatusLine(page.environment().icons, parent);
    status->setObjectName(QStringLiteral("launchAtLoginStatus"));
    loginColumn->addWidget(loginRow);
    loginColumn->addWidget(status);
    rows->addLayout(loginColumn);
    // Shows the service's present state before any handler is attached, so filling in the switch
    // can't be mistaken for a request.
    if (login) {
        loginRow->setOn(login->isEnabled.get());
        status->show(login->status.get());
        loginRow->onToggled = [login, settings, loginRow](bool on) {
            if (on)
                login->enable();
            else
                login->disable();
            // Stores what the user asked for, even when the service ends up in another state.
            if (settings) settings->autoLaunch = on;
            // The switch shows the service's state, not the request.
            const QSignalBlocker blocker(loginRow->toggle());
            loginRow->setOn(login->isEnabled.get());
        };
        // Covers changes that don't start at this switch, and a result that arrives after the
        // handler above has returned.
        slot.keep(login->isEnabled.sink([loginRow](const bool& on) { loginRow->setOn(on); }, {.dropFirst = true}));
        slot.keep(
            login->status.sink([status](const core::LaunchAtLoginStatus& s) { status->show(s); }, {.dropFirst = true}));
    } else {
        // The row stays in place but can't be used, and the unknown status hides the line below
        // it.
        loginRow->setEnabled(false);
        status->show(core::LaunchAtLoginStatus::unknown());
    }

    // One plain switch. The texts are UTF-8 literals while the name is plain ASCII, hence the
    // different conversions in the loop; a null setting marks a row to disable.
    struct Row {
        const char* name;
        const char* title;
        const char* subtitle;
        core::Setting<bool>* setting;
    };
    // Array order is display order. The addresses point into the settings manager, so they are
    // formed only when it exists.
    const Row plain[] = {
        {"showWindowOnLaunchToggle", "启动时显示主窗口", "应用启动时自动打开主界面",
         settings ? &settings->showWindowOnLaunch : nullptr},
        {"systemMenuBarShowsPercentageToggle", "系统菜单栏显示百分比", "在 macOS 自带的电池图标旁显示电量百分比",
         settings ? &settings->systemMenuBarShowsPercentage : nullptr},
        {"showDockIconToggle", "显示程序坞图标", "在 Dock 中显示应用图标",
         settings ? &settings->showDockIcon : nullptr},
    };
    for (const Row& row : plain) {
        auto* toggle = new ToggleRow(QString::fromUtf8(row.title), QString::fromUtf8(row.subtitle), parent);
        toggle->setObjectName(QString::fromLatin1(row.name));
        if (row.setting)
            toggle->bind(*row.setting);
        else
            toggle->setEnabled(false);
        rows->addWidget(toggle);
    }
    slot.body()->addLayout(rows);
}

void fillVisualEffectsSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    QWidget* parent = slot.body()->parentWidget();
    auto settings = page.services().settingsManager;
    auto* rows = column(12);
    auto* transparency =
        new ToggleRow(QStringLiteral("降低透明度"), QStringLiteral("将毛玻璃和透明效果替换为不透明背景"), parent);
    transparency->setObjectName(QStringLiteral("reduceTransparencyToggle"));
    rows->addWidget(transparency);
    // The column joins the body before the settings check, so the early return still leaves the
    // disabled switch on the page. The pickers added to the column later appear below it.
    slot.body()->addLayout(rows);
    if (!settings) {
        transparency->setEnabled(false);
        return;
    }
    transparency->bind(settings->reduceTransparency);
    // The enumeration is named explicitly because the note is a std::function parameter, from
    // which the type can't be deduced when a plain function or a lambda is passed.
    rows->addWidget(pickerBlock<core::AppearanceMode>(slot, QStringLiteral("外观模式"), settings->appearance,
                                                      &appearanceLabel, &appearanceNote, "appearanceBlock", parent));
    rows->addWidget(pickerBlock<core::AppLanguage>(
        slot, QStringLiteral("语言"), settings->appLanguage, &languageLabel,
        [](core::AppLanguage) { return QStringLiteral("选择应用的显示语言"); }, "languageBlock", parent));
}

}  // namespace voltaro::window::settings
