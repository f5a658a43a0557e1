/*
 * Shows and edits what happens to charging, the display and the lid when the computer sleeps. The
 * rows come from tables: the constructor makes a button for each sleep mode and a line for each
 * setting, and refresh later sets them from their owners. Those owners are three: the sleep
 * service, the settings manager and the card's own clamshell control. Input is written to the
 * owner and followed by refresh, which also opens or closes the clamshell confirmation to match
 * the control's state. The link behind that control can be replaced for the page through an
 * override at the end.
 */
#include "app/window/care/sleep_behavior_card.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/control/xpc_client.h"
#include "app/core/settings_manager.h"
#include "app/views/confirmation.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/care_pickers.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

using control::SleepMode;

namespace {

// These three fix where the text of a mode row starts: 10 + 16 + 12 = 38 pixels from the left.
// textWidth and paintEvent both rely on them, so the measured and the painted text agree.
constexpr int kModePadding = 10;
constexpr int kModeSymbolSize = 16;
constexpr int kModeGap = 12;

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

// Multiplies the alpha instead of replacing it, so a colour that is already translucent stays so:
// 0.5 at a factor of 0.1 becomes 0.05.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// A divider of the settings box at 40 %.
class BoxDivider final : public QWidget {
public:
    explicit BoxDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The system separator colour at the box's 40 %.
        QColor separator = isDarkPalette(palette()) ? QColor(84, 84, 88) : QColor(198, 198, 200);
        separator.setAlphaF(float(kSettingsDividerOpacity));
        p.fillRect(rect(), separator);
    }
};

QLabel* plainLabel(const QString& text, double pixels, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    // Qt guesses the format of a label's text by default; plain text keeps a string that looks
    // like markup from being rendered as such.
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(pixels, weight));
    return label;
}

CareLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new CareLabel(text, CareText::caption, parent);
    label->setSecondary();
    label->setWordWrap(true);
    return label;
}

}  // namespace

// --- Mode rows --------------------------------------------------------------------------------

SleepModeButton::SleepModeButton(const platform::qt::IconProvider& icons, SleepMode mode, QWidget* parent)
    : QAbstractButton(parent), m_icons(icons), m_mode(mode) {
    // A mode missing from the table leaves the title and the description empty.
    for (const auto& row : sleepModeRows()) {
        if (row.mode != mode) continue;
        m_title = row.title;
        m_description = row.description;
    }
    // The title is painted by hand and not set as the button's text, so assistive tools would find
    // no name without this.
    setAccessibleName(m_title);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only if the size policy carries this flag; without it a
    // description that breaks into two lines would not get a taller row.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SleepModeButton::setSelected(bool selected) {
    // refresh calls this for every row at each change, so an unchanged row skips the repaint.
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

// The width left for text after both paddings, the symbol and the gap: 320 gives 320 - 20 - 16 -
// 12 = 272. The floor of 1 keeps the result positive while the row is still very narrow.
int SleepModeButton::textWidth(int width) const {
    return std::max(1, width - 2 * kModePadding - kModeSymbolSize - kModeGap);
}

// Depends on the present width, so it is worked out anew for each paint instead of being stored.
QString SleepModeButton::shownDescription() const {
    return elideToLines(m_description, views::uiFont(11), textWidth(width()), 2);
}

// Counts the lines by the newlines that elideToLines leaves between them, so one newline means two
// lines. The sum must stay in step with the content height in paintEvent, or the text no longer
// fits its row.
int SleepModeButton::heightForWidth(int width) const {
    const QFontMetrics title(views::uiFont(13, QFont::Medium));
    const QFontMetrics description(views::uiFont(11));
    const int lines = int(elideToLines(m_description, views::uiFont(11), textWidth(width), 2).count('\n')) + 1;
    return 2 * kModePadding + title.height() + 2 + lines * description.lineSpacing();
}

QSize SleepModeButton::sizeHint() const {
    return {320, heightForWidth(320)};
}

void SleepModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QPainterPath shape;
    // The inset of half a pixel puts the centre of the 1-pixel outline in the middle of a pixel,
    // which keeps the line crisp and inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, m_selected ? withAlpha(accent(pal), 0.1) : withAlpha(pal.color(QPalette::Base), 0.5));
    if (m_selected) {
        p.setPen(QPen(withAlpha(accent(pal), 0.3), 1));
        p.drawPath(shape);
    }
    const QColor symbolColor = m_selected ? accent(pal) : secondaryLabel(pal);
    const qreal dpr = devicePixelRatioF();
    const QImage symbol = m_icons.image(sleepModeSymbol(m_selected), kModeSymbolSize, symbolColor, dpr);
    const QFontMetrics titleMetrics(views::uiFont(13, QFont::Medium));
    const QFontMetrics descriptionMetrics(views::uiFont(11));
    const QString description = shownDescription();
    const int lines = int(description.count('\n')) + 1;
    const int contentHeight = titleMetrics.height() + 2 + lines * descriptionMetrics.lineSpacing();
    // Centres title and description as one block. At exactly the height from heightForWidth this
    // comes to kModePadding, 10 pixels; a taller row spreads the rest evenly.
    const int top = (height() - contentHeight) / 2;
    if (!symbol.isNull()) {
        // The image is in device pixels while the painter works in logical ones: an image 32
        // pixels wide at a ratio of 2 is drawn 16 wide. If the icon is missing, its place stays
        // empty and the text does not move.
        const QSizeF size = QSizeF(symbol.size()) / dpr;
        p.drawImage(QRectF(kModePadding, (height() - size.height()) / 2, size.width(), size.height()), symbol);
    }
    const int x = kModePadding + kModeSymbolSize + kModeGap;
    p.setFont(views::uiFont(13, QFont::Medium));
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QRect(x, top, textWidth(width()), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setFont(views::uiFont(11));
    p.setPen(secondaryLabel(pal));
    int y = top + titleMetrics.height() + 2;
    for (const QString& line : description.split('\n')) {
        // The 4 extra pixels are slack over the width the lines were broken at, so a line that
        // paints slightly wider than it measured is not clipped.
        p.drawText(QRect(x, y, textWidth(width()) + 4, descriptionMetrics.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        y += descriptionMetrics.lineSpacing();
    }
}

// --- Settings box -----------------------------------------------------------------------------

SleepSettingsBox::SleepSettingsBox(QWidget* parent) : QWidget(parent) {
    setObjectName("sleepSettingsBox");
}

void SleepSettingsBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, careColor(CareColor{CareHue::background, 0.5}, palette()));
}

void SleepSettingsBox::showEvent(QShowEvent* event) {
    // Runs each time the box is shown, not just the first time. The base handler goes first, and
    // an unset onAppear is skipped.
    QWidget::showEvent(event);
    if (onAppear) onAppear();
}

// --- The card ---------------------------------------------------------------------------------

SleepBehaviorCard::SleepBehaviorCard(BatteryCareView& view, control::ClamshellLink link)
    : BatteryCareCard(16), m_view(view), m_clamshell(view.environment().runtime, std::move(link)) {
    setObjectName("sleepBehaviorCard");
    const auto& icons = view.environment().icons;
    m_header = addCareHeader(*this, view, CareCardKind::sleepBehavior);

    auto* modes = new QWidget(this);
    auto* modeColumn = new QVBoxLayout(modes);
    modeColumn->setContentsMargins(0, 0, 0, 0);
    modeColumn->setSpacing(8);
    for (const auto& row : sleepModeRows()) {
        auto* button = new SleepModeButton(icons, row.mode, modes);
        // Also on the selected row: the mode is stored and the helper configured again.
        connect(button, &QAbstractButton::clicked, this, [this, mode = row.mode] {
            if (auto sleep = m_view.sleepService()) sleep->setSleepMode(mode);
            refresh();
        });
        modeColumn->addWidget(button);
        m_modes.push_back(button);
    }
    rows()->addWidget(modes);

    auto* banner = new CareBox(6, this);
    banner->setObjectName("sleepPreventedBanner");
    banner->setFill(CareColor{CareHue::purple, 0.1});
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerRow->setSpacing(6);
    bannerRow->addWidget(new CareSymbol(icons, "moon.stars.fill", 12, CareColor{CareHue::purple, 1}, banner));
    auto* bannerText = new CareLabel(kSleepPreventedBanner, CareText::caption, banner);
    bannerText->setColor(CareColor{CareHue::purple, 1});
    bannerRow->addWidget(bannerText);
    bannerRow->addStretch(1);
    m_banner = banner;
    rows()->addWidget(banner);

    m_box = new SleepSettingsBox(this);
    auto* boxColumn = new QVBoxLayout(m_box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    boxColumn->setSpacing(10);
    // Reads the lid state again on each appearance, as it may have changed elsewhere in the
    // meantime. Capturing `this` holds because the box is a child of the card.
    m_box->onAppear = [this] { m_clamshell.refreshClamshellState(); };
    // addSettingRow appends to the box's layout, so that layout has to exist by now. The table
    // must contain the clamshell and the display-off rows: refresh uses the picker, its caption
    // and the status label they create without a null check.
    for (const auto& row : sleepSettingRows()) {
        addSettingRow(row);
        if (row.dividerAfter) boxColumn->addWidget(new BoxDivider(m_box));
    }
    rows()->addWidget(m_box);

    if (auto sleep = view.sleepService()) {
        watch(&sleep->sleepMode);
        watch(&sleep->stopChargingOnSleep);
        watch(&sleep->isSleepPrevented);
    }
    if (auto settings = view.settingsManager()) {
        watch(&settings->completelyDisableSleep.published());
        watch(&settings->stopChargingOnAppQuit.published());
        watch(&settings->stopChargingWhenSleeping.published());
        watch(&settings->displayOffWhenInactivePolicy.published());
        watch(&settings->lockScreenWhenClosed.published());
        watch(&settings->lockSettingsWhileSleepDisabled.published());
    }
    // Needs no check like the two above, since the control is a member of the card.
    watch(&m_clamshell.state);
    // Comes last because it touches the widgets made above; it may also open the confirmation at
    // once if the state already asks for it.
    refresh();
}

SleepBehaviorCard::~SleepBehaviorCard() {
    // The dialog is opened over the window, not over the card, so the card has to remove it when
    // it goes. deleteLater leaves the deletion to the event loop, so a dialog still handling an
    // event is not destroyed in the middle of it.
    if (m_dialog) m_dialog->deleteLater();
}

// Makes one of two kinds of line: the display-off policy gets a picker with a caption that changes
// with the choice, and the other settings get a switch with an optional help symbol and a fixed
// caption.
void SleepBehaviorCard::addSettingRow(const SleepSettingRow& row) {
    // The unchecked cast relies on the constructor having given the box a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(m_box->layout());
    auto* line = new QWidget(m_box);
    auto* lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(4);
    if (row.setting == SleepSetting::displayOffPolicy) {
        lineRow->addWidget(plainLabel(row.label, 12, line));
        lineRow->addStretch(1);
        m_displayPicker = new CareMenuPicker({displayOffPolicyText(core::DisplayOffPolicy::mirrorMacOS),
                                              displayOffPolicyText(core::DisplayOffPolicy::keepOn)},
                                             kDisplayPickerWidth, line);
        m_displayPicker->setFont(views::uiFont(12));
        // The index follows the order of the entries above: 1 is keepOn, and anything else counts
        // as mirrorMacOS. refresh maps back the same way, so a change of order must be made in all
        // three places.
        m_displayPicker->onChosen = [this](int index) {
            if (auto settings = m_view.settingsManager())
                settings->displayOffWhenInactivePolicy =
                    index == 1 ? core::DisplayOffPolicy::keepOn : core::DisplayOffPolicy::mirrorMacOS;
            refresh();
        };
        lineRow->addWidget(m_displayPicker);
        column->addWidget(line);
        m_displayCaption = captionLabel({}, m_box);
        column->addWidget(m_displayCaption);
        return;
    }
    lineRow->addWidget(plainLabel(row.label, 12, line));
    if (!row.help.isEmpty()) {
        auto* help = new CareSymbol(m_view.environment().icons, "questionmark.circle", 9,
                                    CareColor{CareHue::secondary, 1}, line);
        help->setToolTip(row.help);
        // Holds the help symbol made last, should more than one row carry a help text.
        m_help = help;
        lineRow->addWidget(help);
    }
    lineRow->addStretch(1);
    auto* toggle = new views::SwitchToggle(views::SwitchSize::small, line);
    toggle->setAccessibleName(row.label);
    lineRow->addWidget(toggle);
    // Keyed by setting, so refresh can find the switch; a second row for the same setting would
    // take the first one's place.
    m_switches[row.setting] = toggle;
    // Qt emits clicked for a user's click but not for setChecked, which suits a handler that
    // writes to the owner. The refresh afterwards shows the value the owner really holds, so a
    // write that did not take effect flips the switch back.
    connect(toggle, &QAbstractButton::clicked, this, [this, setting = row.setting](bool on) {
        writeSwitch(setting, on);
        refresh();
    });
    column->addWidget(line);
    if (!row.caption.isEmpty()) column->addWidget(captionLabel(row.caption, m_box));
    // Starts empty; refresh fills, colours and shows it according to the clamshell state.
    if (row.setting == SleepSetting::clamshell) {
        m_clamshellStatus = captionLabel({}, m_box);
        m_clamshellStatus->setObjectName("clamshellStatus");
        column->addWidget(m_clamshellStatus);
    }
}

// Sends a flip to the owner of the setting: the sleep service, the clamshell control or the
// settings manager. If the service or the manager is absent, the flip is dropped, and the refresh
// in the caller undoes it on screen.
void SleepBehaviorCard::writeSwitch(SleepSetting setting, bool on) {
    auto settings = m_view.settingsManager();
    switch (setting) {
        case SleepSetting::stopChargingOnSleep:
            if (auto sleep = m_view.sleepService()) sleep->setStopChargingOnSleep(on);
            return;
        case SleepSetting::clamshell:
            m_clamshell.switchFlipped(on);
            return;
        case SleepSetting::completelyDisableSleep:
            if (settings) settings->completelyDisableSleep = on;
            return;
        case SleepSetting::stopChargingOnAppQuit:
            if (settings) settings->stopChargingOnAppQuit = on;
            return;
        case SleepSetting::stopChargingWhenSleeping:
            if (settings) settings->stopChargingWhenSleeping = on;
            return;
        case SleepSetting::lockScreenWhenClosed:
            if (settings) settings->lockScreenWhenClosed = on;
            return;
        case SleepSetting::lockSettingsWhileSleepDisabled:
            if (settings) settings->lockSettingsWhileSleepDisabled = on;
            return;
        // This setting has a picker instead of a switch and is written in its onChosen. The case
        // is listed so that the switch covers it without a default.
        case SleepSetting::displayOffPolicy:
            return;
    }
}

// Gives null for a setting without a switch, such as the display-off policy, so callers have to
// check.
views::SwitchToggle* SleepBehaviorCard::toggle(SleepSetting setting) const {
    auto it = m_switches.find(setting);
    return it == m_switches.end() ? nullptr : it->second;
}

void SleepBehaviorCard::refresh() {
    auto sleep = m_view.sleepService();
    auto settings = m_view.settingsManager();
    // Without a sleep service the continue_ row is marked, but the mode buttons are disabled.
    const SleepMode mode = sleep ? sleep->sleepMode.get() : SleepMode::continue_;
    for (auto* button : m_modes) {
        button->setSelected(button->mode() == mode);
        button->setEnabled(static_cast<bool>(sleep));
    }
    m_banner->setVisible(sleep && sleep->isSleepPrevented.get());

    // Sets value and availability together and passes over a setting that has no switch. Callers
    // pass false for `on` when the owner is missing, so such a switch shows off and disabled.
    auto show = [this](SleepSetting setting, bool on, bool enabled) {
        if (auto* t = toggle(setting)) {
            t->setCheckedQuietly(on);
            t->setEnabled(enabled);
        }
    };
    show(SleepSetting::stopChargingOnSleep, sleep && sleep->stopChargingOnSleep.get(), static_cast<bool>(sleep));
    // Here the state itself decides whether the switch is on and usable, not the mere presence of
    // an owner.
    const ClamshellState& clamshell = m_clamshell.state.get();
    show(SleepSetting::clamshell, clamshell.switchOn(), clamshell.switchEnabled());
    const bool haveSettings = static_cast<bool>(settings);
    show(SleepSetting::completelyDisableSleep, haveSettings && settings->completelyDisableSleep.get(), haveSettings);
    show(SleepSetting::stopChargingOnAppQuit, haveSettings && settings->stopChargingOnAppQuit.get(), haveSettings);
    show(SleepSetting::stopChargingWhenSleeping, haveSettings && settings->stopChargingWhenSleeping.get(),
         haveSettings);
    show(SleepSetting::lockScreenWhenClosed, haveSettings && settings->lockScreenWhenClosed.get(), haveSettings);
    show(SleepSetting::lockSettingsWhileSleepDisabled, haveSettings && settings->lockSettingsWhileSleepDisabled.get(),
         haveSettings);
    const auto policy =
        haveSettings ? settings->displayOffWhenInactivePolicy.get() : core::DisplayOffPolicy::mirrorMacOS;
    m_displayPicker->showIndex(policy == core::DisplayOffPolicy::keepOn ? 1 : 0);
    m_displayPicker->setEnabled(haveSettings);
    m_displayCaption->setText(displayOffPolicyCaption(policy));

    m_clamshellStatus->setVisible(clamshell.clamshellStatusMessage.has_value());
    // A missing message becomes an empty text, so an old one does not linger in the hidden label.
    m_clamshellStatus->setText(QString::fromStdString(clamshell.clamshellStatusMessage.value_or("")));
    // Both branches set a colour, because the label would otherwise stay orange after the state
    // has returned to normal.
    if (clamshell.statusIsOrange())
        m_clamshellStatus->setColor(CareColor{CareHue::orange, 1});
    else
        m_clamshellStatus->setSecondary();
    syncConfirmation();
}

// The dialog follows the view state: it opens when the state asks for it, and either button
// dismisses it through the control.
void SleepBehaviorCard::syncConfirmation() {
    const bool wanted = m_clamshell.state.get().showClamshellConfirmation;
    if (!wanted) {
        if (m_dialog) {
            // The member is cleared before the dialog is hidden, so if hiding it leads back here,
            // no dialog is found and it is not closed twice.
            auto* dialog = std::exchange(m_dialog, nullptr);
            dialog->hide();
            dialog->deleteLater();
        }
        return;
    }
    // refresh runs on many unrelated changes; this keeps it from opening a second dialog while one
    // is up.
    if (m_dialog) return;
    views::OpenConfirmation open = views::openConfirmation(
        *window(), {kClamshellConfirmTitle, kClamshellConfirmMessage, kClamshellConfirmButton, kClamshellCancelButton},
        views::ConfirmationAction::ordinary, [this](bool confirmed) {
            // An answer that arrives after the state has withdrawn the question is ignored, so
            // closing the dialog from here does not count as a cancel.
            if (!m_clamshell.state.get().showClamshellConfirmation) return;
            if (confirmed)
                m_clamshell.confirm();
            else
                m_clamshell.cancel();
            // Leads back into syncConfirmation, which removes the dialog once the state no longer
            // asks for it.
            refresh();
        });
    m_dialog = open.box;
    m_dialog->setObjectName("clamshellConfirmation");
}

namespace {
// A function-local static is built on first use and shared by all callers, so a link set once
// applies to every later page.
control::ClamshellLink& pageLinkOverride() {
    static control::ClamshellLink link;
    return link;
}
}  // namespace

control::ClamshellLink pageClamshellLink() {
    // The override counts as set only if it has a query, and it then replaces both functions
    // together; one with just a setter is passed over.
    if (pageLinkOverride().query) return pageLinkOverride();
    return control::ClamshellLink{[](std::function<void(std::optional<bool>)> done) {
                                      XPCClient::shared().getClamshellSleepDisabled(std::move(done));
                                  },
                                  [](bool disabled, std::function<void(bool, std::string)> done) {
                                      XPCClient::shared().setClamshellSleepDisabled(disabled, std::move(done));
                                  }};
}

// Affects links fetched from now on; a card already built keeps the one it was given. Passing an
// empty link brings back the XPC client.
void setPageClamshellLink(control::ClamshellLink link) {
    pageLinkOverride() = std::move(link);
}

}  // namespace voltaro::window
