#pragma once
// The status item makeStatusItem() hands out: a StatusNotifierItem while a watcher owns
// org.kde.StatusNotifierWatcher on the bus, the menu-bar strip otherwise, switching when the
// watcher comes or goes. It keeps what its owner set and gives it to each new backend, passes
// the backend's clicks on, and says backendChanged() after a switch.
#include <QDBusConnection>
#include <memory>

#include "platform/qt/status_item.h"

namespace platform::qt {

class SwitchingStatusItem final : public StatusItem {
    Q_OBJECT
public:
    enum class Backend { StatusNotifier, MenuBarStrip };

    SwitchingStatusItem(QDBusConnection bus, AppearanceProvider& appearance, ScreenModel& screens,
                        QObject* parent = nullptr);
    ~SwitchingStatusItem() override;

    Backend backend() const { return m_backend; }
    StatusItem& current() const { return *m_current; }

    void setImage(const QImage& image) override;
    QImage image() const override { return m_image; }
    void setTitle(const StatusItemTitle& title) override;
    StatusItemTitle title() const override { return m_title; }
    void setToolTip(const QString& toolTip) override;
    QString toolTip() const override { return m_toolTip; }
    void setVisible(bool visible) override;
    bool isVisible() const override { return m_visible; }
    QRectF anchorRect() const override { return m_current->anchorRect(); }
    QWindow* itemWindow() const override { return m_current->itemWindow(); }
    bool pressesArriveAsOutsidePresses() const override { return m_current->pressesArriveAsOutsidePresses(); }
    std::optional<bool> hostPanelIsDark() const override { return m_current->hostPanelIsDark(); }

private:
    bool watcherPresent() const;
    void use(Backend backend);

    QDBusConnection m_bus;
    AppearanceProvider& m_appearance;
    ScreenModel& m_screens;
    std::unique_ptr<StatusItem> m_current;
    Backend m_backend = Backend::MenuBarStrip;
    QImage m_image;
    StatusItemTitle m_title;
    QString m_toolTip;
    bool m_visible = true;
};

}  // namespace platform::qt
