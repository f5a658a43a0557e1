#pragma once
// The status item where no StatusNotifier watcher hosts items (a bare X server, Xvfb): a
// frameless strip along the full top edge of the main screen, 24 pt high, filled like a light
// or dark menu bar, that draws the item right-aligned as the menu bar would and takes its
// clicks. On X11 it is a dock window with a top strut, so other windows keep clear of it.
//
// The item: 8 pt from the right edge, 6 pt padding on each side, the glyph (the image at its
// point size), then, with a title, 4 pt and the text at 13 px, all centred in the strip's
// height. A click acts on the button's release over the item; the item's rectangle is the
// anchor. The strip is hidden while the item is, and tells the screen model the height it takes.
#include <QRectF>
#include <QSizeF>
#include <memory>

#include "platform/qt/status_item.h"

class QWidget;

namespace platform::qt {

class AppearanceProvider;
class ScreenModel;

inline constexpr double kMenuBarStripHeight = 24;

struct MenuBarStripLayout {
    QRectF item;   // strip-local, top-left origin
    QRectF glyph;  // empty without an image
    QRectF text;   // empty without a title
};

// Where the item, its glyph and its text go in a strip of this width.
MenuBarStripLayout layoutMenuBarStrip(double stripWidth, QSizeF glyphPoints, double textWidth);

// The menu bar's fill and text colour.
QColor menuBarFill(bool dark);
QColor menuBarText(bool dark);

class MenuBarStripItem final : public StatusItem {
    Q_OBJECT
public:
    MenuBarStripItem(AppearanceProvider& appearance, ScreenModel& screens, QObject* parent = nullptr);
    ~MenuBarStripItem() override;

    void setImage(const QImage& image) override;
    QImage image() const override { return m_image; }
    void setTitle(const StatusItemTitle& title) override;
    StatusItemTitle title() const override { return m_title; }
    void setToolTip(const QString& toolTip) override;
    QString toolTip() const override { return m_toolTip; }
    void setVisible(bool visible) override;
    bool isVisible() const override { return m_visible; }
    QRectF anchorRect() const override;
    QWindow* itemWindow() const override;

    // The strip window, for screenshots and tests.
    QWidget* stripWidget() const;
    MenuBarStripLayout layout() const;

private:
    class Strip;
    void relayout();
    void click(StatusItemButton button, QPointF globalQt);

    AppearanceProvider& m_appearance;
    ScreenModel& m_screens;
    std::unique_ptr<Strip> m_strip;
    QImage m_image;
    StatusItemTitle m_title;
    QString m_toolTip;
    bool m_visible = true;
};

}  // namespace platform::qt
