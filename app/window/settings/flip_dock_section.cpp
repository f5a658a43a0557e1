/*
 * Builds a settings card whose switches are bound to the store and whose dependent controls
 * disappear while the main switch is off. The constructor creates and wires the widgets once,
 * applies the stored value through follow(), then subscribes so that later changes take the same
 * path. The buttons leave the card itself alone: one writes a zero offset to the store, the other
 * posts a notification.
 */
#include "app/window/settings/flip_dock_section.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/widgets/toggle_row.h"
#include "platform/notification_center.h"

namespace voltaro::window::settings {

FlipDockSection::FlipDockSection(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                                 QWidget* parent)
    : CardStyle(parent), m_settings(settings) {
    setObjectName("flipDockSection");
    body()->setSpacing(12);
    body()->addWidget(
        new SectionHeaderView("翻盖 Dock", "arrow.up.doc.fill", "在 Dock 栏上方显示翻盖式电池指示器", icons, this));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    m_enabled = new ToggleRow("启用翻盖 Dock", "在 Dock 栏上方显示电池翻盖指示器", this);
    m_enabled->bind(settings.flipDockEnabled);
    rows->addWidget(m_enabled);

    // The controls that depend on the main switch share one parent widget, so a single
    // setVisible() hides them together and the outer layout gives up their space.
    m_enabledControls = new QWidget(this);
    auto* more = new QVBoxLayout(m_enabledControls);
    more->setContentsMargins(0, 0, 0, 0);
    more->setSpacing(10);
    m_percentage = new ToggleRow("显示百分比", "在翻盖中显示电量百分比数字", m_enabledControls);
    m_percentage->bind(settings.flipDockShowsPercentage);
    m_launch = new ToggleRow("启动时显示", "应用启动时自动显示翻盖", m_enabledControls);
    m_launch->bind(settings.flipDockShowOnLaunch);
    more->addWidget(m_percentage);
    more->addWidget(m_launch);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    const QMargins padding(12, 6, 12, 6);
    m_reset = new PillButton(icons, "arrow.uturn.backward", "重置位置", views::uiFont(12, QFont::Medium), 11, padding,
                             8, m_enabledControls);
    m_reset->look = [](const QPalette& p) {
        return PillLook{QColor::fromRgbF(0.5, 0.5, 0.5, 0.1), Qt::transparent, 0, p.color(QPalette::WindowText)};
    };
    m_preview = new PillButton(icons, "play.fill", "预览动画", views::uiFont(12, QFont::Medium), 11, padding, 8,
                               m_enabledControls);
    m_preview->look = [](const QPalette& p) {
        QColor accent = p.color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(0.15);
        return PillLook{fill, Qt::transparent, 0, accent};
    };
    // Passing this as the context object ends the connection with the card, so the lambda cannot
    // reach m_settings through a destroyed one.
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_settings.flipDockPositionOffset.set(0.0); });
    connect(m_preview, &QAbstractButton::clicked, this,
            [] { platform::NotificationCenter::defaultCenter().post(kTestFlipDockAnimation); });
    buttons->addWidget(m_reset);
    buttons->addWidget(m_preview);
    buttons->addStretch(1);
    buttons->addWidget(new RoleLabel("提示：长按翻盖 1 秒可拖拽调整位置", 11, QFont::Normal, TextRole::secondary, false,
                                     m_enabledControls));
    more->addLayout(buttons);
    rows->addWidget(m_enabledControls);
    body()->addLayout(rows);

    // The subscription below drops its first value, so the stored state has to be applied here.
    // Without this call, a card built while the setting is off would still show the dependent
    // controls.
    follow(settings.flipDockEnabled.get());
    m_follow = settings.flipDockEnabled.sink([this](const bool& on) { follow(on); }, {.dropFirst = true});
}

void FlipDockSection::follow(bool enabled) {
    m_enabledControls->setVisible(enabled);
}

}  // namespace voltaro::window::settings
