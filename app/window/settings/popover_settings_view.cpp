/*
 * Builds the settings page for the popover: preset cards, a list of widget switches, the animation
 * switch and the flip-dock section. A click on a preset card applies that preset to the settings
 * store and publishes a notice. The highlighted card is not set by the click; followPreset()
 * derives it from the stored preset name, at construction and after each change. The switches are
 * bound straight to their settings, so the page holds no copy of their values.
 */
#include "app/window/settings/popover_settings_view.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/flip_dock_section.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/widgets/toggle_row.h"

namespace voltaro::window::settings {

// The array is static, so references to its cards stay valid after the call; the click handlers in
// the page's constructor keep such references.
const std::array<PopoverPresetCard, 3>& popoverPresetCards() {
    static const std::array<PopoverPresetCard, 3> cards = {{
        {core::PopoverStylePreset::minimalist, "circle.dashed", "极简主义", "状态、功率流和关键电池数据"},
        {core::PopoverStylePreset::powerUser, "gauge.open.with.lines.needle.84percent", "高级用户",
         "完整数据、功率流、图表及充电器信息"},
        {core::PopoverStylePreset::healthFocused, "heart.text.square", "关注健康",
         "电池健康状况、容量、状态及循环次数的追踪"},
    }};
    return cards;
}

// Puts the card's title between the brackets, so the card titled 极简主义 gives a notice that starts
// with 已套用「极简主义」.
std::string presetAppliedNotice(const PopoverPresetCard& card) {
    return std::string("已套用「") + card.title + "」，可在下方小工具目录里继续微调";
}

// The contents are child labels in a layout, while paintEvent() draws just the background and
// border behind them. The button's text is not painted; it supplies the accessible name.
PresetCardButton::PresetCardButton(const PopoverPresetCard& card, const platform::qt::IconProvider& icons,
                                   QWidget* parent)
    : QAbstractButton(parent) {
    setText(QString::fromUtf8(card.title));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(6);
    m_symbol = new SymbolLabel(icons, card.symbol, 15, TextRole::secondary, this);
    m_symbol->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* title = new RoleLabel(card.title, 12, QFont::DemiBold, TextRole::primary, false, this);
    auto* description = new RoleLabel(card.description, 9.5, QFont::Normal, TextRole::secondary, true, this);
    for (QWidget* child :
         {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(title), static_cast<QWidget*>(description)}) {
        // The labels cover most of the card. Letting mouse events pass through them makes a click
        // on the text or symbol reach the button.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(child);
    }
    stack->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The first tint has to be applied here, because setSelected() returns early when the state
    // does not change.
    tintSymbol();
}

// Does nothing if the state is unchanged, so followPreset() can call it for every card without
// causing needless repaints.
void PresetCardButton::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    tintSymbol();
    update();
}

// The lambda captures a copy of the state and not the button, so it has to be installed again
// whenever m_selected changes.
void PresetCardButton::tintSymbol() {
    bool selected = m_selected;
    m_symbol->setTint([selected](const QPalette& p) {
        return selected ? p.color(QPalette::Highlight) : roleColor(TextRole::secondary, p);
    });
}

void PresetCardButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Installs the tint again after a palette change, so the symbol takes its colour from the new
    // palette.
    if (event->type() == QEvent::PaletteChange) tintSymbol();
}

void PresetCardButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette().color(QPalette::Highlight);
    QColor fill = m_selected ? accent : palette().color(QPalette::WindowText);
    // A selected card is filled with the accent at 0.1, the others with the text colour at a
    // fainter 0.04, which works on light and dark backgrounds alike.
    fill.setAlphaF(m_selected ? 0.1 : 0.04);
    QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
    if (m_selected) {
        QColor border = accent;
        border.setAlphaF(0.55);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 1));
        // The 1 wide outline is inset by half its width to stay inside the widget, and the radius
        // drops from 10 to 9.5 to match.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
}

namespace {

// One row of the widgets card. The flag is a pointer to a member of SettingsManager, so the table
// can be static and is tied to a settings object only when a row is bound.
struct WidgetSwitch {
    const char* title;
    const char* subtitle;
    core::Setting<bool> core::SettingsManager::*flag;
};

// The order here is the order of the rows on the page, and a row's position is also its index in
// m_widgetRows. A new entry needs the array size changed and room in m_widgetRows.
const std::array<WidgetSwitch, 8>& widgetSwitches() {
    using M = core::SettingsManager;
    static const std::array<WidgetSwitch, 8> rows = {{
        {"规格", "电池与电源适配器的电流、电压、功率", &M::showSpecsInPopover},
        {"高功耗的应用程序", "按系统能耗记账列出最耗电的应用", &M::showHighUsageInPopover},
        {"电池健康", "健康度、状况、循环次数与容量追踪", &M::showHealthInPopover},
        {"电量图表", "最近一段时间的电量变化曲线", &M::showLevelGraphInPopover},
        {"电源模式", "显示系统低电量模式状态，可在弹层内直接切换", &M::popoverShowPowerMode},
        {"电池温度图表", "电池温度历史曲线", &M::popoverShowTempGraph},
        {"功耗图表", "系统实际功率历史曲线", &M::popoverShowWattsGraph},
        {"最大容量图表", "电池健康度（最大容量）历史曲线", &M::popoverShowCapacityGraph},
    }};
    return rows;
}

// Makes a card that already has its header. The caller fills body() and adds the card to the
// column, which this function does not do.
CardStyle* headedCard(const char* title, const char* symbol, const char* description,
                      const platform::qt::IconProvider& icons, QWidget* parent) {
    auto* card = new CardStyle(parent);
    card->body()->setSpacing(12);
    card->body()->addWidget(new SectionHeaderView(title, symbol, description, icons, card));
    return card;
}

}  // namespace

// Keeps a reference to settings, which the click handlers and sinks use later, so the settings
// must outlive the page.
PopoverSettingsView::PopoverSettingsView(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                                         QWidget* parent)
    : QScrollArea(parent), m_settings(settings) {
    setObjectName("popoverSettingsView");
    setWindowTitle("翻盖");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* column = new QWidget;
    column->setObjectName("popoverSettingsColumn");
    column->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);

    // Style card.
    auto* style = headedCard("弹层风格", "paintbrush.pointed.fill",
                             "选择您喜欢的弹出窗口样式，一键套用小工具组合；套用后仍可单独微调", icons, column);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    for (std::size_t i = 0; i < popoverPresetCards().size(); ++i) {
        const PopoverPresetCard& card = popoverPresetCards()[i];
        auto* button = new PresetCardButton(card, icons, style);
        // Captures the card by reference, which is sound because the table is static. The handler
        // leaves the highlight alone; that follows popoverStylePreset through the sink below.
        connect(button, &QAbstractButton::clicked, this, [this, &card] {
            core::apply(card.preset, m_settings);
            stylePresetAppliedNotice.set(presetAppliedNotice(card));
        });
        grid->addWidget(button, 0, int(i));
        // Equal stretch factors share the spare width evenly among the three cards.
        grid->setColumnStretch(int(i), 1);
        grid->setColumnMinimumWidth(int(i), 10);
        // Indexed by the preset's enum value and not by the card's position, so followPreset()
        // finds the right button even if the cards are put in another order.
        m_presets[std::size_t(card.preset)] = button;
    }
    style->body()->addLayout(grid);
    m_notice = new RoleLabel("", 11, QFont::Normal, TextRole::secondary, true, style);
    m_notice->setObjectName("stylePresetAppliedNotice");
    m_notice->hide();
    style->body()->addWidget(m_notice);
    stack->addWidget(style);

    // Widgets card.
    auto* widgets = headedCard("弹层内容", "square.grid.2x2.fill", "选择菜单栏弹层里显示哪些小工具", icons, column);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    for (std::size_t i = 0; i < widgetSwitches().size(); ++i) {
        const WidgetSwitch& spec = widgetSwitches()[i];
        auto* row = new ToggleRow(spec.title, spec.subtitle, widgets);
        // Each row is bound to its own setting through the member pointer, so no click handler is
        // needed here.
        row->bind(settings.*spec.flag);
        rows->addWidget(row);
        m_widgetRows[i] = row;
    }
    // The power flow row is laid out by hand because it has no setting behind it: a lock symbol
    // takes the place of the switch.
    auto* flow = new QHBoxLayout;
    flow->setContentsMargins(0, 2, 0, 2);
    flow->setSpacing(12);
    auto* flowTexts = new QVBoxLayout;
    flowTexts->setSpacing(2);
    flowTexts->addWidget(new RoleLabel("功率分配", 13, QFont::Medium, TextRole::primary, false, widgets));
    flowTexts->addWidget(
        new RoleLabel("显示谁在给谁供电，是弹层的主体内容", 11, QFont::Normal, TextRole::secondary, true, widgets));
    flow->addLayout(flowTexts, 1);
    auto* lock = new SymbolLabel(icons, "lock.fill", 11, TextRole::secondary, widgets);
    lock->setObjectName("powerFlowLock");
    flow->addWidget(lock, 0, Qt::AlignTop);
    rows->addLayout(flow);
    widgets->body()->addLayout(rows);
    stack->addWidget(widgets);

    // Animation card.
    auto* animation = headedCard("动画", "waveform.path.ecg", "弹层打开与关闭时的过渡效果", icons, column);
    m_animation = new ToggleRow("弹出动画", "开启时弹层使用淡入淡出；关闭则直接出现，适合追求零延迟的场景", animation);
    m_animation->bind(settings.popoverAnimationEnabled);
    animation->body()->addWidget(m_animation);
    stack->addWidget(animation);

    m_flipDock = new FlipDockSection(settings, icons, column);
    stack->addWidget(m_flipDock);
    stack->addStretch(1);
    setWidget(column);
    viewport()->setAutoFillBackground(false);

    // Sets the highlight once directly; the sink that follows drops its first value and so reacts
    // only to later changes.
    followPreset();
    m_tokens += settings.popoverStylePreset.sink([this](const std::string&) { followPreset(); }, {.dropFirst = true});
    // Unlike the sink above, this one does not drop its first value, so the label is brought into
    // line with the current notice at once. With no notice the text is cleared and the label
    // hidden, which frees its space in the card.
    m_tokens += stylePresetAppliedNotice.sink([this](const std::optional<std::string>& notice) {
        m_notice->setText(notice ? QString::fromStdString(*notice) : QString());
        m_notice->setVisible(notice.has_value());
    });
}

// Compares the stored name with each card's raw value, which selects the matching card and
// deselects the others in one pass. A stored name that matches no card leaves them all unselected.
void PopoverSettingsView::followPreset() {
    const std::string& stored = m_settings.popoverStylePreset.get();
    for (const PopoverPresetCard& card : popoverPresetCards())
        m_presets[std::size_t(card.preset)]->setSelected(stored == core::rawValue(card.preset));
}

// Returns null when there is no settings manager, so the caller has to check the result. The page
// is created without a parent and its ownership passes to the caller.
QWidget* makePopoverSettingsPage(const PageContext& context) {
    if (!context.services.settingsManager) return nullptr;
    return new PopoverSettingsView(*context.services.settingsManager, context.environment.icons);
}

}  // namespace voltaro::window::settings
