/*
 * Shows a status item in a strip window of its own across the top of the primary screen. The
 * setters store their values in the item, and the inner Strip widget reads them back when it
 * paints or tests a click, so drawing, clicks and the anchor share the result of layout().
 * relayout() places, shows or hides the strip and reports its height to the screen model. A press
 * is held until its release, then leaves as the clicked signal in the screen model's coordinates.
 */
#include "platform/qt/menu_bar_strip.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <optional>

#include "platform/qt/appearance_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/window_hints.h"
#include "platform/qt/window_level.h"

namespace platform::qt {

namespace {

constexpr double kRightMargin = 8;
constexpr double kPadding = 6;
constexpr double kGlyphTextGap = 4;
constexpr int kTextPixelSize = 13;

// Measuring in layout() and drawing in paintTitle() must both use this font, or the text would not
// fit its box.
QFont stripFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(kTextPixelSize);
    return font;
}

QSizeF pointSize(const QImage& image) {
    if (image.isNull()) return {};
    // A 36 pixel wide image at ratio 2 is 18 points wide.
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    return {image.width() / ratio, image.height() / ratio};
}

}  // namespace

// Works from the right edge inwards. With a strip 1000 wide, an 18 by 16 glyph and text 40 wide,
// the content is 62 and the item 74, so the item starts at 918, the glyph at (924, 4) and the text
// at 946. With neither glyph nor text, the item is just its 12 points of padding.
MenuBarStripLayout layoutMenuBarStrip(double stripWidth, QSizeF glyphPoints, double textWidth) {
    const bool glyph = !glyphPoints.isEmpty();
    const bool text = textWidth > 0;
    double content = (glyph ? glyphPoints.width() : 0) + (text ? textWidth : 0) + (glyph && text ? kGlyphTextGap : 0);
    const double width = kPadding + content + kPadding;
    const double left = stripWidth - kRightMargin - width;
    MenuBarStripLayout l;
    l.item = QRectF(left, 0, width, kMenuBarStripHeight);
    double x = left + kPadding;
    if (glyph) {
        l.glyph =
            QRectF(x, (kMenuBarStripHeight - glyphPoints.height()) / 2, glyphPoints.width(), glyphPoints.height());
        x += glyphPoints.width() + (text ? kGlyphTextGap : 0);
    }
    if (text) l.text = QRectF(x, 0, textWidth, kMenuBarStripHeight);
    return l;
}

QColor menuBarFill(bool dark) {
    return dark ? QColor(38, 38, 40) : QColor(236, 236, 238);
}
QColor menuBarText(bool dark) {
    return dark ? QColor(255, 255, 255, 235) : QColor(0, 0, 0, 217);
}

class MenuBarStripItem::Strip final : public QWidget {
public:
    explicit Strip(MenuBarStripItem& item)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_item(item) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Voltaro menu bar"));
        setWindowLevel(*this, WindowLevel::Floating);
        setDockWithTopStrut(*windowHandle(), kMenuBarStripHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool dark = m_item.m_appearance.systemAppearance() == Appearance::Dark;
        p.fillRect(rect(), menuBarFill(dark));
        // The background is filled even when the item itself is not drawn.
        if (!m_item.m_visible) return;
        const MenuBarStripLayout l = m_item.layout();
        if (m_pressed) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(dark ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 36));
            p.drawRoundedRect(l.item.adjusted(0, 2, 0, -2), 4, 4);
        }
        if (!l.glyph.isEmpty()) p.drawImage(l.glyph, m_item.m_image);
        if (!l.text.isEmpty()) paintTitle(p, l.text, dark);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Only a press that starts on the visible item counts; one elsewhere on the strip leaves
        // no state behind.
        if (!m_item.m_visible || !m_item.layout().item.contains(event->position())) return;
        if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
        m_pressed = event->button();
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing a different button does not end the press. If a second button goes down on the
        // item meanwhile, it replaces the first.
        if (!m_pressed || event->button() != *m_pressed) return;
        const Qt::MouseButton button = *m_pressed;
        // Cleared before click(), which emits synchronously, so handlers run with the press
        // already over.
        m_pressed.reset();
        update();
        if (!m_item.layout().item.contains(event->position())) return;  // dragged off: no click
        m_item.click(button == Qt::RightButton ? StatusItemButton::Right : StatusItemButton::Left,
                     event->globalPosition());
    }

private:
    void paintTitle(QPainter& p, const QRectF& box, bool dark) {
        p.setFont(stripFont());
        QFontMetricsF metrics(p.font());
        // Centres the span from ascent to descent: in a 24 high box with ascent 12 and descent 4
        // the baseline is at 16, and the text covers 4 to 20.
        const double baseline = box.top() + (box.height() + metrics.ascent() - metrics.descent()) / 2;
        double x = box.left();
        for (const auto& run : m_item.m_title.runs) {
            // A run without a colour of its own follows the light or dark menu bar.
            p.setPen(run.colour.value_or(menuBarText(dark)));
            p.drawText(QPointF(x, baseline), run.text);
            x += metrics.horizontalAdvance(run.text);
        }
    }

    MenuBarStripItem& m_item;
    // Empty while no press is in progress.
    std::optional<Qt::MouseButton> m_pressed;
};

// The strip receives this item before the members declared after m_strip are constructed, so
// Strip's constructor may store the reference but not read those members.
MenuBarStripItem::MenuBarStripItem(AppearanceProvider& appearance, ScreenModel& screens, QObject* parent)
    : StatusItem(parent), m_appearance(appearance), m_screens(screens), m_strip(std::make_unique<Strip>(*this)) {
    connect(&m_appearance, &AppearanceProvider::systemAppearanceChanged, this, [this] { m_strip->update(); });
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::geometryChanged, this, [this] { relayout(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { relayout(); });
    // The item starts visible, so construction already shows the strip and claims its height.
    relayout();
}

MenuBarStripItem::~MenuBarStripItem() {
    // Gives the claimed height back. The screen model must therefore outlive this item.
    m_screens.setMenuBarStripHeight(0);
}

void MenuBarStripItem::relayout() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the strip keeps its last geometry, but visibility is still applied.
    if (screen) {
        const QRect g = screen->geometry();
        m_strip->setGeometry(g.x(), g.y(), g.width(), static_cast<int>(kMenuBarStripHeight));
    }
    if (m_visible) {
        m_strip->show();
        m_screens.setMenuBarStripHeight(kMenuBarStripHeight);
    } else {
        m_strip->hide();
        m_screens.setMenuBarStripHeight(0);
    }
    m_strip->update();
}

MenuBarStripLayout MenuBarStripItem::layout() const {
    const QString text = m_title.text();
    const double textWidth = text.isEmpty() ? 0 : QFontMetricsF(stripFont()).horizontalAdvance(text);
    // The strip's current width is the basis, so the result follows the geometry that relayout()
    // last set.
    return layoutMenuBarStrip(m_strip->width(), pointSize(m_image), textWidth);
}

void MenuBarStripItem::setImage(const QImage& image) {
    // Images are not compared, so each assignment repaints, unlike an equal title.
    m_image = image;
    m_strip->update();
}

void MenuBarStripItem::setTitle(const StatusItemTitle& title) {
    if (title == m_title) return;
    m_title = title;
    m_strip->update();
}

void MenuBarStripItem::setToolTip(const QString& toolTip) {
    m_toolTip = toolTip;
    m_strip->setToolTip(toolTip);
}

void MenuBarStripItem::setVisible(bool visible) {
    // An unchanged value must not reach relayout(), which would show or hide the window and report
    // the height again.
    if (visible == m_visible) return;
    m_visible = visible;
    relayout();
}

QRectF MenuBarStripItem::anchorRect() const {
    const QRectF local = layout().item;
    // Strip-local to Qt's global coordinates, then to the screen model's: an item at 918 on a
    // screen starting at x 1920 is at 2838 before the last step.
    return m_screens.fromQt(local.translated(m_strip->geometry().topLeft()));
}

QWindow* MenuBarStripItem::itemWindow() const {
    return m_strip->windowHandle();
}

QWidget* MenuBarStripItem::stripWidget() const {
    return m_strip.get();
}

void MenuBarStripItem::click(StatusItemButton button, QPointF globalQt) {
    // Converted the same way as anchorRect(), so the click position and the anchor can be
    // compared.
    emit clicked(StatusItemClick{button, m_screens.fromQt(globalQt)});
}

}  // namespace platform::qt
