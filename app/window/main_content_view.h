#pragma once
// MainContentView: the main window's whole content. On the left the sidebar of the pages in
// their groups (180 to 250 pt, 200 at first), on the right the selected page (at least 400 pt),
// built by its factory on each selection change with a PageTimer of its own; the page left is
// destroyed with its timer. Over both, outside the area that the settings lock disables, the
// lock banner, which slides and fades in 0.2 s (at once with reduce motion).
//
// Its view state (the selected page, the unlock) lives as long as the view, which the window
// controller keeps for the life of the process.
#include <QWidget>
#include <memory>
#include <optional>

#include "app/window/page_factories.h"
#include "app/window/settings_lock.h"

class QGraphicsOpacityEffect;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QVariantAnimation;

namespace voltaro::window {

class LockBanner;

class MainContentView : public QWidget {
public:
    MainContentView(WindowServices services, PageEnvironment environment, PageFactories pages,
                    SidebarSection firstSection, QWidget* parent = nullptr);
    ~MainContentView() override;

    SidebarSection selectedSection() const { return m_selected; }
    // Selects a page as a click on its row does; nothing when it is the one shown.
    void select(SidebarSection section);
    // The sidebar row selected; none while "捷径" (which has no row) is shown.
    std::optional<SidebarSection> selectedRow() const;

    // Whether the window can be seen: the page's timer runs only while it can.
    void setOnScreen(bool onScreen);
    QWidget* currentPage() const { return m_page; }
    PageTimer* currentTimer() const { return m_timer.get(); }
    QListWidget* sidebar() const { return m_sidebar; }
    // The navigation titles: "Voltaro" over the sidebar, the page's title over the page.
    QLabel* sidebarTitle() const { return m_sidebarTitle; }
    QLabel* pageTitle() const { return m_pageTitle; }
    QWidget* detail() const { return m_detail; }
    QSplitter* splitter() const { return m_splitter; }

    SettingsLock& settingsLock() { return *m_lock; }
    bool isLocked() const;
    LockBanner* banner() const { return m_banner; }
    // Where the banner is going: shown while locked.
    bool bannerShown() const { return m_bannerTarget; }
    // The banner's animation at its end state now.
    void finishBannerAnimation();
    bool isBannerAnimating() const;
    // The "解锁" button of the banner.
    QPushButton* unlockButton() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintSidebarBackdrop();
    void buildSidebar();
    void showPage(SidebarSection section);
    void applyLock(bool locked, bool animate);
    void placeBanner(double progress);

    WindowServices m_services;
    PageEnvironment m_environment;
    PageFactories m_pages;
    SidebarSection m_selected;
    std::unique_ptr<SettingsLock> m_lock;
    QSplitter* m_splitter;
    QWidget* m_sidebarPane;
    QLabel* m_sidebarTitle;
    QListWidget* m_sidebar;
    QWidget* m_detail;
    QLabel* m_pageTitle;
    QWidget* m_page = nullptr;
    std::unique_ptr<PageTimer> m_timer;
    bool m_onScreen = true;
    LockBanner* m_banner;
    QVariantAnimation* m_bannerAnimation;
    bool m_bannerTarget = false;
    double m_bannerProgress = 0;
};

// The lock banner: the lock symbol, the text and "解锁" on the thin material, outlined in
// orange.
class LockBanner : public QWidget {
public:
    LockBanner(const platform::qt::IconProvider& icons, QWidget* parent);
    QPushButton* unlockButton() const { return m_unlock; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void tint();

    const platform::qt::IconProvider& m_icons;
    QLabel* m_symbol;
    QPushButton* m_unlock;
    QGraphicsOpacityEffect* m_effect;
};

}  // namespace voltaro::window
