/*
 * Builds the content of the settings page's sections: each fill function takes a section slot,
 * makes the widgets and adds them to the slot's body. For plain settings, control runs in a loop
 * through the store: a click or slide writes the setting, and the setting's notification then
 * updates the widgets, so a change made elsewhere shows up the same way. The helper section works
 * instead on a flow object and the page's own state, where its message and its confirmation flag
 * live. Without a settings store, the sections that depend on it stay empty. Subscriptions are
 * kept in a token set owned by the section's widget, so they end with it.
 */
#include "app/window/settings/menubar_sections.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "app/control/charge_service.h"
#include "app/control/xpc_client.h"
#include "app/core/settings_manager.h"
#include "app/core/user_facing_text.h"
#include "app/views/confirmation.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/flip_dock_section.h"
#include "app/window/settings/menubar_items_model.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/toggle_row.h"
#include "platform/qt/appearance_provider.h"

namespace voltaro::window::settings {

namespace {

// The pointer is borrowed from the page's services and may be null; callers check it before
// building anything.
core::SettingsManager* store(AppearanceSectionSlot& slot) {
    return slot.page().services().settingsManager.get();
}

// Passes the length explicitly, so the view need not end in a zero byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The flag is a pointer to member, so a row spec can be written without a settings object; it is
// resolved against the store when the row is built.
struct RowSpec {
    const char* title;
    const char* subtitle;
    core::Setting<bool> core::SettingsManager::*flag;
};

// Creates one bound row per spec, in list order. With no store it returns before creating
// anything, which leaves the section without content.
void addToggleRows(AppearanceSectionSlot& slot, std::initializer_list<RowSpec> specs) {
    core::SettingsManager* settings = store(slot);
    if (!settings) return;
    // The body is a layout, so its parent widget is what can own the rows; giving it to them at
    // once keeps them from ever being top-level windows.
    QWidget* parent = slot.body()->parentWidget();
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    for (const RowSpec& spec : specs) {
        auto* row = new ToggleRow(spec.title, spec.subtitle, parent);
        // The object name is the setting's storage key, so a row can be looked up by the setting
        // it switches rather than by its displayed title.
        row->setObjectName(QString::fromUtf8((settings->*spec.flag).key()));
        row->bind(settings->*spec.flag);
        rows->addWidget(row);
    }
    // A single row goes straight into the body. Deleting the temporary layout frees its layout
    // item but not the row, because the row belongs to the parent widget. Two or more rows keep
    // the nested layout and with it their own spacing of 10.
    if (specs.size() == 1)
        slot.body()->addWidget(rows->itemAt(0)->widget()), delete rows;
    else
        slot.body()->addLayout(rows);
}

// The default factory: combines the window's charge service with the process-wide XPC client.
std::unique_ptr<HelperSectionServices> applicationHelperServices(const WindowServices& services) {
    return makeHelperSectionServices(services.chargeService, XPCClient::shared());
}

// Returns a reference to a function-local static, so the setter below can replace the factory in
// place and the default is set up on first use.
HelperSectionServicesFactory& helperFactory() {
    static HelperSectionServicesFactory factory = &applicationHelperServices;
    return factory;
}

// The privileged-helper section's widgets over its flow; rebuilt from the facts on every change.
class HelperSectionView final : public QWidget {
public:
    // Creates every widget first and subscribes last, because refresh touches all of them,
    // including the four button slots. The flow gets the page state's message by reference, so
    // what it reports is kept in the page state and not in this view.
    HelperSectionView(AppearanceSectionSlot& slot, std::unique_ptr<HelperSectionServices> services)
        : QWidget(slot.body()->parentWidget()),
          m_icons(slot.page().environment().icons),
          m_state(slot.page().state()),
          m_services(std::move(services)),
          m_flow(*m_services, slot.page().environment().runtime.main(), m_state.helperMessage) {
        setObjectName("privilegedHelperContent");
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        m_box = new QWidget(this);
        m_box->setObjectName("helperStatusBox");
        auto* box = new QHBoxLayout(m_box);
        box->setContentsMargins(10, 10, 10, 10);
        box->setSpacing(8);
        m_symbol = new SymbolLabel(m_icons, "checkmark.shield.fill", 16, TextRole::primary, m_box);
        box->addWidget(m_symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = new RoleLabel("", 13, QFont::DemiBold, TextRole::primary, false, m_box);
        m_title->setObjectName("helperStatusTitle");
        m_detail = new RoleLabel("", 11, QFont::Normal, TextRole::secondary, true, m_box);
        m_detail->setObjectName("helperStatusDetail");
        texts->addWidget(m_title);
        texts->addWidget(m_detail);
        box->addLayout(texts, 1);
        // The box is a plain QWidget without a paint method of its own; the filter lets this class
        // draw its tinted background.
        m_box->installEventFilter(this);
        v->addWidget(m_box);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        for (HelperButton which : {HelperButton::uninstall, HelperButton::install, HelperButton::installWithAdmin,
                                   HelperButton::openSettings}) {
            auto* button = new QPushButton(helperButtonTitle(which), this);
            button->setFont(views::uiFont(12, QFont::Medium));
            button->setAccessibleName(helperButtonTitle(which));
            connect(button, &QPushButton::clicked, this, [this, which] { press(which); });
            // The enum value is the array index, so the four values must stay within 0 to 3 and
            // each needs an entry in this loop; refresh dereferences all four slots without a null
            // check.
            m_buttons[std::size_t(which)] = button;
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        v->addLayout(buttons);
        m_note = new RoleLabel(kHelperSectionNote, 10, QFont::Normal, TextRole::secondary, true, this);
        m_note->setObjectName("helperNote");
        v->addWidget(m_note);
        m_message = new RoleLabel("", 11, QFont::Normal, TextRole::secondary, true, this);
        m_message->setObjectName("helperMessage");
        v->addWidget(m_message);
        // The command is escaped inside <code>; everything else is plain text.
        m_hint = new RoleLabel("", 10, QFont::Normal, TextRole::secondary, true, this);
        m_hint->setObjectName("helperHint");
        m_hint->setTextFormat(Qt::RichText);
        m_hint->setText(QString::fromStdString(helperHintHtml()));
        v->addWidget(m_hint);

        auto again = [this](const auto&) { refresh(); };
        // Four sources lead to an update: helper facts, message, busy state and confirmation flag.
        // The first three redraw through refresh, while the flag opens the alert.
        m_tokens += m_services->observe([this] { refresh(); });
        m_tokens += m_state.helperMessage.sink(again);
        m_tokens += m_flow.busy.sink(again, {.dropFirst = true});
        // The first value is dropped, so building the view while the flag is already set does not
        // open an alert; a later change to true does.
        m_tokens += m_state.showUninstallConfirmation.sink(
            [this](const bool& shown) {
                if (shown) presentUninstallAlert();
            },
            {.dropFirst = true});
        refresh();
    }

    // Derives the whole look from a fresh snapshot of the facts and sets every changing part
    // again, so it may be called at any time and repeatedly without depending on what was shown
    // before.
    void refresh() {
        HelperFacts facts{m_services->isInstalled(), m_services->isConnected(), m_services->daemonStatusText(),
                          m_services->approvalPending()};
        HelperSectionLook look = helperSectionLook(facts);
        // Kept for the event filter, which paints later and needs to know which colour applies.
        m_look = look.box;
        m_symbol->setSymbol(QString::fromStdString(look.symbol));
        bool missing = look.box == HelperBox::notInstalled;
        m_symbol->setTint([missing](const QPalette&) { return missing ? orangeColor() : greenColor(); });
        m_title->setText(QString::fromStdString(look.title));
        m_title->setRole(missing ? TextRole::orange : TextRole::primary);
        m_detail->setText(QString::fromStdString(look.detail));
        // Hides all four before showing the chosen ones, so a button from the previous look cannot
        // remain visible.
        for (auto* button : m_buttons) button->hide();
        for (HelperButton which : look.buttons) m_buttons[std::size_t(which)]->show();
        // While an operation runs, the three buttons that change the helper are disabled; the one
        // that opens the settings stays usable.
        const bool busy = m_flow.busy.get();
        for (HelperButton which : {HelperButton::uninstall, HelperButton::install, HelperButton::installWithAdmin})
            m_buttons[std::size_t(which)]->setEnabled(!busy);
        m_note->setVisible(look.showsNote);
        // Without a message the label is hidden and its text emptied, so an old message does not
        // linger in it.
        const auto& message = m_state.helperMessage.get();
        m_message->setVisible(message.has_value());
        m_message->setText(
            message ? QString::fromStdString(core::userFacingText(*message, "操作失败", "AppearanceView")) : QString());
        // The background is painted by hand from the stored look, so a change of look needs an
        // explicit repaint request.
        m_box->update();
    }

    HelperBox look() const { return m_look; }

protected:
    // Draws the rounded background before the box handles its own paint event, then passes the
    // event on. The painter lives inside the if block, so it has finished with the box before
    // normal handling continues.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_box && event->type() == QEvent::Paint) {
            QPainter p(m_box);
            p.setRenderHint(QPainter::Antialiasing);
            bool missing = m_look == HelperBox::notInstalled;
            QColor fill = missing ? orangeColor() : greenColor();
            fill.setAlphaF(missing ? 0.12 : 0.1);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(m_box->rect()), 8, 8);
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The install and settings buttons start their flow step directly. Uninstall only raises the
    // confirmation flag; the flag's subscription opens the alert, and the alert's answer starts
    // the flow.
    void press(HelperButton which) {
        switch (which) {
            case HelperButton::install:
                m_flow.install();
                break;
            case HelperButton::installWithAdmin:
                m_flow.installWithAdmin();
                break;
            case HelperButton::openSettings:
                m_flow.openLoginItemsSettings();
                break;
            case HelperButton::uninstall:
                // The flag is not raised while another operation is running, so no confirmation
                // opens on top of it.
                if (!m_flow.busy.get()) m_state.showUninstallConfirmation.set(true);
                break;
        }
    }

    // The answer arrives later through the callback, so this method returns without a result.
    void presentUninstallAlert() {
        views::OpenConfirmation alert =
            views::openConfirmation(*this,
                                    {QString::fromUtf8(kUninstallAlertTitle), QString::fromUtf8(kUninstallAlertMessage),
                                     QStringLiteral("卸载"), QStringLiteral("取消")},
                                    views::ConfirmationAction::destructive, [this](bool confirmed) {
                                        // The flag is lowered for both answers and before
                                        // uninstalling, so the next press is again a change from
                                        // false to true. The check avoids publishing a second
                                        // false when it has been lowered already.
                                        if (m_state.showUninstallConfirmation.get())
                                            m_state.showUninstallConfirmation.set(false);
                                        if (confirmed) m_flow.uninstall();
                                    });
        alert.box->setObjectName("uninstallHelperAlert");
        // The box deletes itself when closed, so the view keeps no pointer to it after this
        // method.
        alert.box->setAttribute(Qt::WA_DeleteOnClose);
        alert.confirm->setObjectName("uninstallConfirm");
        alert.cancel->setObjectName("uninstallCancel");
    }

    const platform::qt::IconProvider& m_icons;
    AppearancePageState& m_state;
    // Declared before the flow, which holds a reference to it: members are built in this order and
    // destroyed in reverse, so the services outlive the flow.
    std::unique_ptr<HelperSectionServices> m_services;
    HelperSectionFlow m_flow;
    HelperBox m_look = HelperBox::notInstalled;
    QWidget* m_box;
    SymbolLabel* m_symbol;
    RoleLabel* m_title;
    RoleLabel* m_detail;
    std::array<QPushButton*, 4> m_buttons{};
    RoleLabel* m_note;
    RoleLabel* m_message;
    RoleLabel* m_hint;
    // Last member, so it is destroyed first: the subscriptions end before the flow, the services
    // and the child widgets that their callbacks use.
    platform::CancellableSet m_tokens;
};

// The help text is attached to the question mark symbol alone, so hovering over the title does not
// show it.
QWidget* helpLabel(const platform::qt::IconProvider& icons, const char* title, double titleSize, double helpSize,
                   const char* help, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(new RoleLabel(title, titleSize, QFont::Normal, TextRole::primary, false, row));
    auto* question = new SymbolLabel(icons, "questionmark.circle", helpSize, TextRole::secondary, row);
    question->setToolTip(QString::fromUtf8(help));
    h->addWidget(question);
    return row;
}

// A switch whose label is a title with a help symbol.
QWidget* helpSwitch(const platform::qt::IconProvider& icons, core::Setting<bool>& setting, const char* title,
                    const char* help, QWidget* parent, platform::CancellableSet& tokens) {
    // The click handler keeps a reference to the setting, so the setting must outlive the row. The
    // subscription keeps a bare pointer to the toggle, so the token set passed in must not outlive
    // the row either.
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromUtf8(setting.key()));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(helpLabel(icons, title, 12, 9, help, row));
    h->addStretch(1);
    auto* toggle = new views::SwitchToggle(views::SwitchSize::small, row);
    toggle->setAccessibleName(QString::fromUtf8(title));
    toggle->setCheckedQuietly(setting.get());
    // Qt emits clicked for user clicks and not when the checked state is set from code, so an
    // update coming from the store is not written back to it.
    QObject::connect(toggle, &QAbstractButton::clicked, row, [&setting](bool on) { setting.set(on); });
    tokens += setting.sink([toggle](const bool& on) { toggle->setCheckedQuietly(on); }, {.dropFirst = true});
    h->addWidget(toggle);
    return row;
}

// Keeps subscriptions for a section's widgets as long as the holder lives.
class TokenHolder : public QWidget {
public:
    explicit TokenHolder(QWidget* parent) : QWidget(parent) {}
    // As a member of the derived class it is destroyed before QWidget deletes its children, so
    // callbacks holding bare pointers to child widgets are cancelled while those widgets still
    // exist.
    platform::CancellableSet tokens;
};

// The picker only writes the setting; the setting's subscription updates the display and informs
// the charge service. A mode changed elsewhere therefore takes the same path while this view
// exists.
class MagSafeSectionView final : public TokenHolder {
public:
    MagSafeSectionView(AppearanceSectionSlot& slot, core::SettingsManager& settings)
        : TokenHolder(slot.body()->parentWidget()),
          m_settings(settings),
          m_charge(slot.page().services().chargeService),
          m_lastSeen(settings.magsafeLEDMode.get()) {
        setObjectName("magsafeLEDContent");
        const auto& icons = slot.page().environment().icons;
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        std::vector<QString> labels;
        for (const auto& option : magsafeOptions()) labels.push_back(q(option.label));
        m_picker = new SegmentedPicker(labels, this);
        m_picker->setObjectName("magsafePicker");
        // The segments were made from the options in array order, so the index of a segment is
        // also the index of its option.
        m_picker->onChosen = [this](int index) {
            m_settings.magsafeLEDMode.set(magsafeOptions()[std::size_t(index)].mode);
        };
        v->addWidget(m_picker);
        m_description = new RoleLabel("", 11, QFont::Normal, TextRole::secondary, false, this);
        m_description->setObjectName("magsafeDescription");
        v->addWidget(m_description);
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet("color: rgba(128,128,128,0.4);");
        v->addWidget(line);
        v->addWidget(helpSwitch(icons, settings.magsafeIndicateChargeLimit, "指示充电限制",
                                "电量到达充电限制时，LED 以不同颜色提示（Intel 机型生效）", this, tokens));
        v->addWidget(helpSwitch(icons, settings.magsafeBlinkOrangeOnDischarge, "放电期间闪烁橙色",
                                "电池放电时 LED 闪烁橙色（Intel 机型生效）", this, tokens));
        auto* note = new QHBoxLayout;
        note->setContentsMargins(0, 4, 0, 0);
        note->setSpacing(4);
        note->addWidget(new SymbolLabel(icons, "info.circle.fill", 10, TextRole::orange, this));
        note->addWidget(new RoleLabel("Apple Silicon 机型可能不支持此功能，设置将被保存但不会生效", 10, QFont::Normal,
                                      TextRole::secondary, true, this),
                        1);
        v->addLayout(note);
        // Shows the stored mode by hand, because the subscription below drops the initial value.
        show(settings.magsafeLEDMode.get());
        // The store publishes same-value writes: only a different mode goes to the helper.
        tokens += settings.magsafeLEDMode.sink(
            [this](const core::MagSafeLEDMode& mode) {
                // The display is refreshed even for a repeated mode; only the call to the charge
                // service is skipped. With the last mode A, writes of A, B, B lead to one call,
                // for B.
                show(mode);
                if (mode == m_lastSeen) return;
                m_lastSeen = mode;
                // Without a charge service the mode is still stored and shown, but nothing is
                // sent.
                if (m_charge) m_charge->setMagSafeLEDMode(mode);
            },
            {.dropFirst = true});
    }

private:
    // Takes a mode and hides QWidget's show inside this class. The index is the distance between
    // the option and the start of the array, so magsafeOption must return a reference into that
    // very array and never a copy.
    void show(core::MagSafeLEDMode mode) {
        const auto& option = magsafeOption(mode);
        m_picker->setSelected(int(&option - magsafeOptions().data()));
        m_description->setText(q(option.description));
    }

    core::SettingsManager& m_settings;
    std::shared_ptr<control::ChargeService> m_charge;
    // Starts with the mode stored when the view is built, so opening the section sends nothing by
    // itself.
    core::MagSafeLEDMode m_lastSeen;
    SegmentedPicker* m_picker;
    RoleLabel* m_description;
};

// One slider group of the layout section: label and value, the slider, the two end words.
QWidget* layoutSliderGroup(const char* title, const char* left, const char* right, QSlider*& slider, RoleLabel*& value,
                           QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(new RoleLabel(title, 13, QFont::Medium, TextRole::primary, false, group));
    top->addStretch(1);
    value = new RoleLabel("", 13, QFont::Normal, TextRole::accent, false, group);
    top->addWidget(value);
    v->addLayout(top);
    slider = new QSlider(Qt::Horizontal, group);
    slider->setSingleStep(1);
    // Qt's default page step is 10, which would jump over most of a range as short as 4 to 20.
    slider->setPageStep(1);
    v->addWidget(slider);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new RoleLabel(left, 11, QFont::Normal, TextRole::secondary, false, group));
    ends->addStretch(1);
    ends->addWidget(new RoleLabel(right, 11, QFont::Normal, TextRole::secondary, false, group));
    v->addLayout(ends);
    return group;
}

// A swatch button of the accent-colour row.
class AccentSwatchButton final : public QAbstractButton {
public:
    AccentSwatchButton(core::AccentColorChoice choice, const char* label, core::SettingsManager& settings,
                       platform::qt::AppearanceProvider& appearance, QWidget* parent)
        : QAbstractButton(parent), m_choice(choice), m_settings(settings), m_appearance(appearance) {
        setText(QString::fromUtf8(label));
        setAccessibleName(text());
        setObjectName(QString::fromUtf8(label));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    bool isSelected() const { return m_settings.accentColorChoice.get() == m_choice; }
    QColor swatch() const {
        switch (m_choice) {
            case core::AccentColorChoice::system:
                return m_appearance.accentColor();
            case core::AccentColorChoice::black:
                // Taken from the palette's text colour, so this swatch follows the theme and is
                // light where the text is light.
                return palette().color(QPalette::WindowText);
            case core::AccentColorChoice::blue:
                return platform::qt::AppearanceProvider::colorForAccent("blue");
        }
        // Reached only for a value outside the three named ones, and falls back to the same colour
        // as system.
        return m_appearance.accentColor();
    }
    // Measures with the semibold font even when the button is unselected, so selecting it does not
    // change its width. The width is 14 margin, 16 circle, 8 gap, the text and 14 margin: a text
    // of 26 gives 78. The height is at least 32.
    QSize sizeHint() const override {
        QFont f = views::uiFont(13, QFont::DemiBold);
        int w = QFontMetrics(f).horizontalAdvance(text());
        return {14 + 16 + 8 + w + 14, 8 + std::max(16, QFontMetrics(f).height()) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isSelected();
        const QColor colour = swatch();
        QRectF r = QRectF(rect());
        QColor fill = selected ? colour : palette().color(QPalette::Base);
        // Only the selected fill is made translucent; the unselected one keeps the palette's base
        // colour as it is.
        if (selected) fill.setAlphaF(0.14);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
        if (selected) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, 1.2));
            // The inset is half the pen width of 1.2, so the whole stroke stays inside the widget
            // instead of being clipped at its edge. The radius shrinks by the same 0.6, from 8 to
            // 7.4, to stay parallel to the fill.
            p.drawRoundedRect(r.adjusted(0.6, 0.6, -0.6, -0.6), 7.4, 7.4);
        }
        // Centres the 16-pixel circle vertically: at a height of 32 it starts at 8.
        QRectF circle(14, r.height() / 2 - 8, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(circle);
        QColor ring = palette().color(QPalette::WindowText);
        ring.setAlphaF(0.2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 0.5));
        p.drawEllipse(circle.adjusted(0.25, 0.25, -0.25, -0.25));
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(views::uiFont(13, selected ? QFont::DemiBold : QFont::Normal));
        // The text starts at 38, the sum of margin, circle and gap; these numbers must change
        // together with those in sizeHint.
        p.drawText(QRectF(14 + 16 + 8, 0, r.width() - 38, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    core::AccentColorChoice m_choice;
    core::SettingsManager& m_settings;
    platform::qt::AppearanceProvider& m_appearance;
};

}  // namespace

// An empty factory restores the default. The replacement takes effect for sections filled
// afterwards; views already built keep the services they own.
void setHelperSectionServicesFactory(HelperSectionServicesFactory factory) {
    helperFactory() = factory ? std::move(factory) : HelperSectionServicesFactory(&applicationHelperServices);
}

// A factory that returns null leaves the section empty. Otherwise the view takes ownership of the
// services.
void fillPrivilegedHelperSection(AppearanceSectionSlot& slot) {
    auto services = helperFactory()(slot.page().services());
    if (!services) return;
    slot.body()->addWidget(new HelperSectionView(slot, std::move(services)));
}

void fillMagsafeLEDSection(AppearanceSectionSlot& slot) {
    if (auto* settings = store(slot)) slot.body()->addWidget(new MagSafeSectionView(slot, *settings));
}

void fillMainIconOptionsSection(AppearanceSectionSlot& slot) {
    using M = core::SettingsManager;
    addToggleRows(slot, {{"在图标内显示百分比", "在 iOS 风格电池图标内部显示电量百分比", &M::showPercentageInIcon},
                         {"低电量时变色", "电量低于 20% 时图标变为红色", &M::lowPowerColorEnabled}});
}

void fillBatteryHealthDisplaySection(AppearanceSectionSlot& slot) {
    using M = core::SettingsManager;
    // "设计容量 (mAh)" switches showMacOSStatus, the flag the menu-bar page shows as "macOS 条件".
    addToggleRows(slot, {{"最大容量", "显示电池健康度百分比", &M::showMaxCapacity},
                         {"全充容量 (mAh)", "显示当前全充电容量", &M::showMacOSCapacity},
                         {"设计容量 (mAh)", "显示出厂设计容量", &M::showMacOSStatus},
                         {"循环次数", "显示电池循环计数", &M::showCycleCount}});
}

void fillBatterySpecDisplaySection(AppearanceSectionSlot& slot) {
    using M = core::SettingsManager;
    addToggleRows(slot, {{"温度", "显示电池当前温度", &M::showTemperature},
                         {"剩余时间", "显示预计充电/放电剩余时间", &M::showTimeRemaining},
                         {"电流", "显示当前电流 (mA)", &M::showCurrent},
                         {"电压", "显示当前电压 (V)", &M::showVoltage},
                         {"功率", "显示当前实际功率 (W)", &M::showPower},
                         {"系统负载", "显示整机负载功率 (W)", &M::showSystemLoad}});
}

void fillAdapterInfoSection(AppearanceSectionSlot& slot) {
    // A single spec, so this row is added directly to the body without a nested layout.
    addToggleRows(slot,
                  {{"显示适配器信息", "在下拉面板中显示电源适配器状态", &core::SettingsManager::showAdapterInfo}});
}

void fillTidecapStatusSection(AppearanceSectionSlot& slot) {
    using M = core::SettingsManager;
    addToggleRows(slot, {{"充电限制状态", "显示当前充电限制模式", &M::showChargeLimitStatus},
                         {"航海模式状态", "显示航海模式启用状态", &M::showSailingStatus},
                         {"校准状态", "显示电池校准进度", &M::showCalibrationStatus}});
}

void fillMenuBarLayoutSection(AppearanceSectionSlot& slot) {
    core::SettingsManager* settings = store(slot);
    if (!settings) return;
    auto* holder = new TokenHolder(slot.body()->parentWidget());
    holder->setObjectName("menuBarLayoutContent");
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(slot.section().spacing);
    // Filled in by layoutSliderGroup through its reference parameters; they have to be set before
    // the show lambda below, which copies the pointers.
    QSlider* spacing = nullptr;
    RoleLabel* spacingValue = nullptr;
    QSlider* interval = nullptr;
    RoleLabel* intervalValue = nullptr;
    v->addWidget(layoutSliderGroup("菜单项间距", "紧凑", "宽松", spacing, spacingValue, holder));
    v->addWidget(layoutSliderGroup("更新间隔", "快", "省电", interval, intervalValue, holder));
    spacing->setObjectName("menuItemSpacing");
    // Setting a range can move the slider's value, from its initial 0 to 4 here. It happens before
    // valueChanged is connected, so that move is not written to the store.
    spacing->setRange(4, 20);
    spacingValue->setObjectName("menuItemSpacingValue");
    interval->setObjectName("updateInterval");
    interval->setRange(1, 60);
    intervalValue->setObjectName("updateIntervalValue");
    auto show = [=] {
        // Without the blockers, placing the handles would write the rounded or clamped value back
        // to the store. A stored spacing of 6.4 puts the handle on 6 but stays 6.4.
        QSignalBlocker a(spacing), b(interval);
        spacing->setValue(int(std::lround(settings->menuItemSpacing.get())));
        spacingValue->setText(QString::fromStdString(menuItemSpacingText(settings->menuItemSpacing.get())));
        // Clamped while still 64 bits wide, so the conversion to int cannot overflow. A stored 90
        // puts the handle at 60, while the label is made from the unclamped 90.
        interval->setValue(int(std::clamp<std::int64_t>(settings->updateInterval.get(), 1, 60)));
        intervalValue->setText(QString::fromStdString(updateIntervalText(settings->updateInterval.get())));
    };
    // Runs before the connections are made and stands in for the initial values that the
    // subscriptions drop.
    show();
    // The holder is the connection's context, so the connection ends with it. The settings pointer
    // is borrowed and must outlive the holder.
    QObject::connect(spacing, &QSlider::valueChanged, holder, [settings](int v) { settings->menuItemSpacing.set(v); });
    QObject::connect(interval, &QSlider::valueChanged, holder,
                     [settings](int v) { settings->updateInterval.set(truncatedSliderValue(v)); });
    // Either setting refreshes both groups, which is harmless because show only reads the store
    // and blocks the sliders' signals.
    holder->tokens += settings->menuItemSpacing.sink([show](const double&) { show(); }, {.dropFirst = true});
    holder->tokens += settings->updateInterval.sink([show](const std::int64_t&) { show(); }, {.dropFirst = true});
    slot.body()->addWidget(holder);
}

void fillRightClickSection(AppearanceSectionSlot& slot) {
    core::SettingsManager* settings = store(slot);
    if (!settings) return;
    auto* holder = new TokenHolder(slot.body()->parentWidget());
    holder->setObjectName("rightClickContent");
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(slot.section().spacing);
    std::vector<QString> labels;
    for (const auto& option : rightClickOptions()) labels.push_back(q(option.label));
    auto* picker = new SegmentedPicker(labels, holder);
    picker->setObjectName("rightClickPicker");
    auto* description = new RoleLabel("", 11, QFont::Normal, TextRole::secondary, false, holder);
    description->setObjectName("rightClickDescription");
    v->addWidget(picker);
    v->addWidget(description);
    auto show = [=] {
        const auto& option = rightClickOption(settings->rightClickBehavior.get());
        // Relies on rightClickOption returning a reference into the array from rightClickOptions;
        // the distance from its start is the segment index.
        picker->setSelected(int(&option - rightClickOptions().data()));
        description->setText(q(option.description));
    };
    show();
    // Writes only the setting; the description and the selected segment follow through the
    // subscription below.
    picker->onChosen = [settings](int index) {
        settings->rightClickBehavior.set(rightClickOptions()[std::size_t(index)].behavior);
    };
    holder->tokens +=
        settings->rightClickBehavior.sink([show](const core::RightClickBehavior&) { show(); }, {.dropFirst = true});
    slot.body()->addWidget(holder);
}

void fillFlipDockSection(AppearanceSectionSlot& slot) {
    if (auto* settings = store(slot))
        slot.body()->addWidget(new FlipDockSection(*settings, slot.page().environment().icons, &slot));
}

void fillAccentColorSection(AppearanceSectionSlot& slot) {
    core::SettingsManager* settings = store(slot);
    if (!settings) return;
    auto* holder = new TokenHolder(slot.body()->parentWidget());
    holder->setObjectName("accentColorContent");
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    struct Choice {
        core::AccentColorChoice choice;
        const char* label;
    };
    std::vector<AccentSwatchButton*> buttons;
    for (Choice c : {Choice{core::AccentColorChoice::system, "系统"}, Choice{core::AccentColorChoice::black, "黑色"},
                     Choice{core::AccentColorChoice::blue, "蓝色"}}) {
        auto* button =
            new AccentSwatchButton(c.choice, c.label, *settings, slot.page().environment().appearance, holder);
        // The choice is copied into the handler, because the loop variable is gone by the time the
        // button is clicked.
        QObject::connect(button, &QAbstractButton::clicked, holder,
                         [settings, choice = c.choice] { settings->accentColorChoice.set(choice); });
        row->addWidget(button);
        buttons.push_back(button);
    }
    row->addStretch(1);
    // All buttons are repainted, since both the one losing the selection and the one gaining it
    // look different afterwards. The copied pointers stay valid because the buttons are children
    // of the holder that owns the subscription.
    holder->tokens += settings->accentColorChoice.sink(
        [buttons](const core::AccentColorChoice&) {
            for (auto* b : buttons) b->update();
        },
        {.dropFirst = true});
    slot.body()->addWidget(holder);
}

}  // namespace voltaro::window::settings
