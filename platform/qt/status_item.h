#pragma once
// StatusItem: the application's item in the menu bar: an image, a title of text runs (the
// first may carry a colour of its own), a tooltip, a visible switch, clicks by button and the
// rectangle the popover opens under. It is not a menu: the item's owner decides what a click
// does.
//
// Geometry (click positions, the anchor) is in the screen frame with a bottom-left origin, in
// points (ScreenModel converts once at the window edge).
//
// Backends: StatusNotifierItem over the session bus (sni_status_item.h), the menu-bar strip
// where no watcher hosts items (menu_bar_strip.h), and FakeStatusItem for tests. A backend
// emits clicked() on the button's release (the strip) or on the host's activation (the bus);
// makeStatusItem() picks the backend and follows the watcher's coming and going.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QWindow;

namespace platform::qt {

class AppearanceProvider;
class ScreenModel;

struct StatusItemTitle {
    struct Run {
        QString text;
        std::optional<QColor> colour;  // none: the menu bar's text colour
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;

    static StatusItemTitle plain(const QString& text);
    // The first `prefixLength` characters in `colour`, the rest plain.
    static StatusItemTitle withColouredPrefix(const QString& text, int prefixLength, const QColor& colour);

    QString text() const;
    bool isEmpty() const { return text().isEmpty(); }
    bool operator==(const StatusItemTitle&) const = default;
};

enum class StatusItemButton { Left, Right };

struct StatusItemClick {
    StatusItemButton button = StatusItemButton::Left;
    QPointF position;  // bottom-left screen frame
};

class StatusItem : public QObject {
    Q_OBJECT
public:
    // A host's activation that comes this soon after an outside press closed the panel is
    // the same click (the host's own press reached us first): it must not reopen the panel.
    static constexpr double kOutsidePressReopenGuardSeconds = 0.3;

    using QObject::QObject;
    ~StatusItem() override = default;

    // The image's device pixel ratio tells its size in points (a 2x image of 60 x 30 px is
    // 30 x 15 pt).
    virtual void setImage(const QImage& image) = 0;
    virtual QImage image() const = 0;
    virtual void setTitle(const StatusItemTitle& title) = 0;
    virtual StatusItemTitle title() const = 0;
    virtual void setToolTip(const QString& toolTip) = 0;
    virtual QString toolTip() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;

    // The rectangle the popover opens under, bottom-left frame. Before any click a backend
    // answers its best guess (the strip: the item; the bus: the top right of the main screen).
    virtual QRectF anchorRect() const = 0;
    // The window that draws the item, when it is ours (the strip); a press in it is the item's
    // own and no outside press. None for an item the desktop draws.
    virtual QWindow* itemWindow() const { return nullptr; }
    // True when the item is drawn by another process, so a press on it first reaches the
    // panel's monitors as another application's press (see kOutsidePressReopenGuardSeconds).
    virtual bool pressesArriveAsOutsidePresses() const { return false; }
    // Whether the panel that draws the item is dark, for an item the desktop draws on a panel
    // of its own colour; none where the item follows the menu bar's appearance (the strip).
    virtual std::optional<bool> hostPanelIsDark() const { return std::nullopt; }

signals:
    void clicked(const platform::qt::StatusItemClick& click);
    // The backend changed (the watcher came or went); the anchor may have moved.
    void backendChanged();
    // hostPanelIsDark() has a new answer: the item is to be drawn again.
    void hostAppearanceChanged();
};

// The item on this desktop: StatusNotifierItem while a watcher is on the session bus, else the
// menu-bar strip; switches when the watcher appears or goes, carrying image, title, tooltip and
// visibility over. The providers must outlive the item.
std::unique_ptr<StatusItem> makeStatusItem(AppearanceProvider& appearance, ScreenModel& screens);

}  // namespace platform::qt
