/*
 * Draws and lays out the popover's cards and banners by hand, without Qt layouts. The owner pushes
 * state in through the setters, which store it and then repaint or lay out again; painting only
 * reads what was stored. The banners that wrap text use one routine both to measure and to place
 * their children, so the height they report matches the height they fill. Clicks leave through the
 * install flow, the banner services or the button's own clicked signal, and the widgets wait for
 * new state from outside instead of changing their own.
 */
#pragma once
// The pieces the popover's widget list is made of: the card, the power-mode row, the three
// banners and the dragged card's grab, with the small drawing helpers they share. Used by
// popover_widget_list.cpp and the tests; nothing else needs them.
#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/menubar/helper_install_flow.h"
#include "app/menubar/popover_banner_services.h"
#include "app/menubar/popover_widget_list.h"
#include "app/menubar/popover_widget_list_model.h"
#include "app/views/component_edge_shadow.h"
#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::menubar {

namespace listui {

extern const views::ComponentEdgeShadow kCardShadow;
extern const QColor kOrange, kGreen, kRed;
QString qs(const std::string& s);
int heightAt(QWidget* w, int width);
// A text button of the banners: plain style, the text only.
QPushButton* plainButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
QLabel* symbolLabel(const platform::qt::IconProvider& icons, const QString& name, double size, const QColor& tint,
                    QWidget* parent);
// Plain text (outside strings are never markup) in a font and colour.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent);
void paintRounded(QWidget* w, const QColor& fill, double radius);

// A control drawn by a paint function; clicks run the action.
class PaintedButton final : public QAbstractButton {
public:
    // May stay empty, in which case the button takes clicks but draws nothing. It runs inside
    // paintEvent with antialiasing on and receives the button's full rectangle.
    std::function<void(QPainter&, const QRectF&)> painter;
    // A default QSize is invalid, so the creator has to set this before a layout reads sizeHint().
    QSize hint;
    explicit PaintedButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    QSize sizeHint() const override { return hint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (painter) painter(p, QRectF(rect()));
    }
};

}  // namespace listui

// ---- Power-mode row ----------------------------------------------------------------------

class PowerModeRowWidget final : public QAbstractButton {
public:
    // The icon provider is kept by reference and used at each paint, so it must outlive the row.
    PowerModeRowWidget(const platform::qt::IconProvider& icons, QWidget* parent)
        : QAbstractButton(parent), m_icons(icons) {
        setToolTip(QString::fromUtf8("点击切换系统低电量模式"));
        setCursor(Qt::PointingHandCursor);
    }
    // Stores the state the next paint reads. A click does not flip it here, so the row goes on
    // showing the old state until the owner calls this again.
    void set(bool lowPower, bool dark) {
        m_lowPower = lowPower;
        m_dark = dark;
        update();
    }
    bool lowPower() const { return m_lowPower; }
    QString statusText() const { return listui::qs(powerModeRow(m_lowPower).statusText); }
    QSize sizeHint() const override { return {200, 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor sec = views::popoverSecondaryText(m_dark);
        double cy = height() / 2.0;
        QSizeF leaf = m_icons.size("leaf", 9);
        m_icons.paint(p, "leaf", QRectF(0, cy - leaf.height() / 2, leaf.width(), leaf.height()), sec);
        // x runs from left to right: leaf, a gap of 4, title, a gap of 4, status. A leaf 10 wide
        // puts the title at 14, and a title 50 wide then puts the status at 68.
        double x = leaf.width() + 4;
        QFont f = views::uiFont(10, QFont::Medium, this);
        p.setFont(f);
        QFontMetricsF fm(f);
        QString title = QString::fromUtf8("电源模式：");
        p.setPen(sec);
        // The extra unit of width leaves room for rounding in the measured advance, so the last
        // glyph is not clipped.
        p.drawText(QRectF(x, 0, fm.horizontalAdvance(title) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
        x += fm.horizontalAdvance(title) + 4;
        PowerModeRow row = powerModeRow(m_lowPower);
        // Text and colour come from the same model row, so green appears exactly when the text
        // says the mode is on.
        p.setPen(row.on ? listui::kGreen : sec);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, listui::qs(row.statusText));
        QSizeF arrow = m_icons.size("arrow.triangle.2.circlepath", 8);
        m_icons.paint(p, "arrow.triangle.2.circlepath",
                      QRectF(width() - arrow.width(), cy - arrow.height() / 2, arrow.width(), arrow.height()), sec);
    }

private:
    const platform::qt::IconProvider& m_icons;
    bool m_lowPower = false;
    bool m_dark = false;
};

// ---- Card --------------------------------------------------------------------------------

class PopoverCardWidget final : public QWidget {
public:
    // The card becomes the body's Qt parent and so deletes it. The body must not be null, as it is
    // used at once and on each resize.
    PopoverCardWidget(QWidget* body, QWidget* parent) : QWidget(parent), m_body(body) {
        m_body->setParent(this);
        setToolTip(QString::fromUtf8("长按进入编辑模式。"));
    }
    void setLook(const WidgetListLook& look) {
        m_look = look;
        update();
    }
    QWidget* body() const { return m_body; }
    // The widget is larger than the visible card by the shadow's margins, which leaves the shadow
    // room inside the widget's own clip.
    QRectF cardRect() const { return QRectF(rect()).marginsRemoved(listui::kCardShadow.margins()); }
    // Adds up the same insets that resizeEvent() takes off: 10 at each side and 9 above and below,
    // plus the shadow margins. If those margins were 8 all round, a width of 300 would leave the
    // body 264, and the card would be 34 taller than the body. Change both places together, or the
    // body is measured at one width and shown at another.
    int heightFor(int width) const {
        QMarginsF m = listui::kCardShadow.margins();
        int inner = int(width - m.left() - m.right() - 20);
        // Rounded up so that fractional shadow margins do not cost the body its last row of
        // pixels.
        return int(std::ceil(listui::heightAt(m_body, inner) + 18 + m.top() + m.bottom()));
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        QRectF c = cardRect().adjusted(10, 9, -10, -9);
        m_body->setGeometry(c.toRect());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF c = cardRect();
        double r = m_look.card.cornerRadius;
        QPainterPath outline;
        outline.addRoundedRect(c, r, r);
        // Shadow, fill and border are painted in this order because each lies over the one before.
        listui::kCardShadow.paint(p, outline, m_look.dark);
        p.fillPath(outline, m_look.card.fill);
        // A pen is centred on its path, so the path moves in by half the line width to keep the
        // stroke within the card. A line of 1 on a radius of 12 gives an inset of 0.5 and a radius
        // of 11.5, which keeps the stroke's outer edge on the card's outline.
        double inset = m_look.card.border.lineWidth / 2;
        QPainterPath border;
        border.addRoundedRect(c.adjusted(inset, inset, -inset, -inset), r - inset, r - inset);
        p.setPen(QPen(m_look.card.border.colour, m_look.card.border.lineWidth));
        p.drawPath(border);
    }

private:
    QWidget* m_body;
    WidgetListLook m_look;
};

// ---- Banners -----------------------------------------------------------------------------

class HelperBannerWidget final : public QWidget {
public:
    HelperBannerWidget(const platform::qt::IconProvider& icons, HelperInstallFlow& flow, QWidget* parent)
        : QWidget(parent), m_icons(icons), m_flow(flow) {
        m_symbol = listui::symbolLabel(icons, "exclamationmark.triangle.fill", 10, listui::kOrange, this);
        m_text = listui::textLabel({}, views::uiFont(10), listui::kOrange, true, this);
        m_message = listui::textLabel({}, views::uiFont(9), views::popoverSecondaryText(false), true, this);
    }
    // Texts, buttons and message visibility are settled before layoutAt() runs, because it
    // measures all of them.
    void set(const HelperBannerModel& model, const std::optional<std::string>& message, bool dark) {
        m_dark = dark;
        m_text->setText(listui::qs(model.text));
        // Buttons are rebuilt only when their kinds change, so a refresh that alters just the text
        // keeps the existing ones along with their hover and pressed state.
        if (model.buttons != m_buttonKinds) {
            for (auto* b : m_buttons) delete b;
            m_buttons.clear();
            m_buttonKinds = model.buttons;
            for (auto kind : model.buttons) {
                auto* b = listui::plainButton(listui::qs(helperBannerButtonTitle(kind)),
                                              views::uiFont(10, QFont::Medium), listui::kOrange, this);
                QObject::connect(b, &QPushButton::clicked, this, [this, kind] { act(kind); });
                // A child created after its parent is already on screen stays hidden until it is
                // shown explicitly.
                b->show();
                m_buttons.push_back(b);
            }
        }
        m_message->setVisible(message.has_value());
        m_message->setText(message ? listui::qs(*message) : QString());
        QPalette pal = m_message->palette();
        pal.setColor(QPalette::WindowText, views::popoverSecondaryText(dark));
        m_message->setPalette(pal);
        layoutAt(width());
        update();
    }
    QString text() const { return m_text->text(); }
    // isVisible() also depends on the ancestors, so this is empty while the banner itself is
    // hidden, even if a message is set.
    QString message() const { return m_message->isVisible() ? m_message->text() : QString(); }
    std::vector<QPushButton*> buttons() const { return m_buttons; }
    bool hasHeightForWidth() const override { return true; }
    // With apply false the routine only measures and moves nothing, which is why a const method
    // can share it through the cast.
    int heightForWidth(int w) const override { return const_cast<HelperBannerWidget*>(this)->layoutAt(w, false); }

protected:
    void resizeEvent(QResizeEvent*) override { layoutAt(width()); }
    void paintEvent(QPaintEvent*) override { listui::paintRounded(this, QColor(255, 149, 0, m_dark ? 36 : 26), 8); }

private:
    // Returns the height needed at width w and, with apply, places the children. At 300 wide with
    // a symbol 10 wide, the text starts at 24 and is 268 wide. A text row of 26 and buttons 14
    // high then give 8 + 26 + 6 + 14 + 8 = 62; a message 12 high adds its gap of 6 and makes it
    // 80.
    int layoutAt(int w, bool apply = true) {
        int inner = w - 16;
        int textX = m_symbol->width() + 6;
        int textH = m_text->heightForWidth(inner - textX);
        int y = 8;
        int row = std::max(textH, m_symbol->height());
        if (apply) {
            m_symbol->move(8, y + (row - m_symbol->height()) / 2);
            m_text->setGeometry(8 + textX, y + (row - textH) / 2, inner - textX, textH);
        }
        y += row + 6;
        int x = 8, bh = 0;
        // Buttons go on a single line with gaps of 10 and do not wrap; the tallest one sets the
        // line's height.
        for (auto* b : m_buttons) {
            QSize s = b->sizeHint();
            if (apply) b->setGeometry(x, y, s.width(), s.height());
            x += s.width() + 10;
            bh = std::max(bh, s.height());
        }
        y += bh;
        // isVisibleTo() ignores whether the banner is on screen yet, so a message is counted when
        // the height is asked for before the first show.
        if (m_message->isVisibleTo(this) || !m_message->text().isEmpty()) {
            int mh = m_message->heightForWidth(inner);
            y += 6;
            if (apply) m_message->setGeometry(8, y, inner, mh);
            y += mh;
        }
        return y + 8;
    }
    void act(HelperBannerButton kind) {
        switch (kind) {
            case HelperBannerButton::retry:
                m_flow.retry();
                break;
            case HelperBannerButton::install:
                m_flow.install();
                break;
            // Both kinds take the administrator route; they differ only in their titles.
            case HelperBannerButton::reinstall:
            case HelperBannerButton::installWithAdmin:
                m_flow.installWithAdmin();
                break;
            case HelperBannerButton::openSettings:
                m_flow.openSettings();
                break;
        }
    }

    const platform::qt::IconProvider& m_icons;
    HelperInstallFlow& m_flow;
    QLabel* m_symbol;
    QLabel* m_text;
    QLabel* m_message;
    std::vector<QPushButton*> m_buttons;
    std::vector<HelperBannerButton> m_buttonKinds;
    bool m_dark = false;
};

// The whole banner is one button. It connects no action itself, so its creator has to handle
// clicked.
class SystemCheckBannerWidget final : public QAbstractButton {
public:
    SystemCheckBannerWidget(const platform::qt::IconProvider& icons, QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        m_symbol = listui::symbolLabel(icons, "exclamationmark.triangle.fill", 10, listui::kOrange, this);
        m_open = listui::symbolLabel(icons, "arrow.up.right.square", 10, listui::kOrange, this);
        m_text = listui::textLabel({}, views::uiFont(10), listui::kOrange, true, this);
        // Lets presses over the text reach the banner, which would otherwise have the label lying
        // on top of its click area.
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A button's palette reaches its children; the label keeps its own colour.
        m_text->setStyleSheet(QString("color: %1;").arg(listui::kOrange.name()));
    }
    void setSummary(const QString& summary) {
        m_text->setText(summary);
        layoutAt(width());
    }
    QString summary() const { return m_text->text(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return const_cast<SystemCheckBannerWidget*>(this)->layoutAt(w, false); }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutAt(width()); }
    void paintEvent(QPaintEvent*) override { listui::paintRounded(this, QColor(255, 149, 0, 31), 8); }

private:
    // The text gets what the two symbols and the gaps leave. At 300 wide with both symbols 10
    // wide, it starts at 24 and is 300 - 24 - 6 - 10 - 8 = 252 wide. The tallest of the three sets
    // the row, and 8 above and below makes a row of 26 into a height of 42.
    int layoutAt(int w, bool apply = true) {
        int textX = 8 + m_symbol->width() + 6;
        int textW = w - textX - 6 - m_open->width() - 8;
        int textH = m_text->heightForWidth(textW);
        int row = std::max({textH, m_symbol->height(), m_open->height()});
        if (apply) {
            m_symbol->move(8, 8 + (row - m_symbol->height()) / 2);
            m_text->setGeometry(textX, 8 + (row - textH) / 2, textW, textH);
            m_open->move(w - 8 - m_open->width(), 8 + (row - m_open->height()) / 2);
        }
        return row + 16;
    }
    QLabel* m_symbol;
    QLabel* m_open;
    QLabel* m_text;
};

class UpdateBannerWidget final : public QWidget {
public:
    // The click handlers and the close painter hold references to the services and icons, so both
    // must outlive the banner.
    UpdateBannerWidget(const platform::qt::IconProvider& icons, PopoverBannerServices& services, QWidget* parent)
        : QWidget(parent) {
        m_symbol = listui::symbolLabel(icons, "arrow.down.circle.fill", 11, listui::kGreen, this);
        m_text = listui::textLabel({}, views::uiFont(10.5, QFont::Medium, this), views::popoverPrimaryText(false),
                                   false, this);
        m_restart = listui::plainButton(QString::fromUtf8("立即重启"), views::uiFont(10.5, QFont::DemiBold, this),
                                        listui::kGreen, this);
        QObject::connect(m_restart, &QPushButton::clicked, this, [&services] { services.installAndRelaunchNow(); });
        auto* close = new listui::PaintedButton(this);
        m_close = close;
        close->setToolTip(QString::fromUtf8("稍后（退出或重启时也会自动安装）"));
        // The icon counts as at least 9 by 9 and gains 4 each way, so the click area is never
        // below 13 by 13.
        close->hint = icons.size("xmark", 9).toSize().expandedTo(QSize(9, 9)) + QSize(4, 4);
        // Reads m_dark at paint time, so a theme change needs only the repaint that set() asks
        // for.
        close->painter = [this, &icons](QPainter& p, const QRectF& r) {
            QSizeF s = icons.size("xmark", 9);
            icons.paint(p, "xmark", QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s),
                        views::popoverSecondaryText(m_dark));
        };
        QObject::connect(close, &QAbstractButton::clicked, this,
                         [&services] { services.silentNoticeDismissed().set(true); });
    }
    void set(const std::string& version, bool dark) {
        m_dark = dark;
        // The full text is stored before layoutAt() runs, because the label receives only a
        // version cut to fit.
        m_full = listui::qs(updateBannerText(version));
        QPalette pal = m_text->palette();
        pal.setColor(QPalette::WindowText, views::popoverPrimaryText(dark));
        m_text->setPalette(pal);
        layoutAt(width());
        update();
    }
    QString fullText() const { return m_full; }
    QString shownText() const { return m_text->text(); }
    QAbstractButton* closeButton() const { return m_close; }
    QPushButton* restartButton() const { return m_restart; }
    QSize sizeHint() const override { return {300, 14 + std::max(m_restart->sizeHint().height(), m_symbol->height())}; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutAt(width()); }
    void paintEvent(QPaintEvent*) override { listui::paintRounded(this, QColor(52, 199, 89, m_dark ? 41 : 26), 8); }

private:
    // Places the symbol from the left and the buttons from the right, and the text takes the rest.
    // At 300 wide, with a symbol of 11, a close button of 13 and a restart button of 50, the
    // buttons start at 277 and 219 and the text runs from 29 for 182.
    void layoutAt(int w) {
        int h = height();
        int x = 10;
        m_symbol->move(x, (h - m_symbol->height()) / 2);
        x += m_symbol->width() + 8;
        QSize close = m_close->sizeHint(), restart = m_restart->sizeHint();
        int right = w - 10 - close.width();
        m_close->setGeometry(right, (h - close.height()) / 2, close.width(), close.height());
        right -= 8 + restart.width();
        m_restart->setGeometry(right, (h - restart.height()) / 2, restart.width(), restart.height());
        // A narrow banner could make this negative, so it stops at zero.
        int textW = std::max(0, right - 8 - x);
        // One line, however long the version string.
        m_text->setText(QFontMetrics(m_text->font()).elidedText(m_full, Qt::ElideRight, textW));
        m_text->setGeometry(x, 0, textW, h);
    }
    QLabel* m_symbol;
    QLabel* m_text;
    QPushButton* m_restart;
    QAbstractButton* m_close;
    QString m_full;
    bool m_dark = false;
};

// The dragged card, painted from a grab at 45 % opacity and 98 % scale about its centre.
class DragGhost final : public QWidget {
public:
    using QWidget::QWidget;
    void setGrab(QPixmap grab) {
        m_grab = std::move(grab);
        update();
    }
    void setLook(double opacity, double scale) {
        m_opacity = opacity;
        m_scale = scale;
        update();
    }
    double opacity() const { return m_opacity; }
    double scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(m_opacity);
        QPointF c = QRectF(rect()).center();
        // Moving the origin to the centre and back makes the scaling shrink towards the middle. At
        // 0.98, a ghost of 300 by 100 is drawn 3 in from the left and 1 down from the top.
        p.translate(c);
        p.scale(m_scale, m_scale);
        p.translate(-c);
        // The source rectangle is in the pixmap's own pixels and the target in widget units, so a
        // high-density grab still fills the widget exactly. Before the first setGrab() the pixmap
        // is null and nothing is drawn.
        p.drawPixmap(QRectF(rect()), m_grab, QRectF(m_grab.rect()));
    }

private:
    QPixmap m_grab;
    double m_opacity = 0.45;
    double m_scale = 0.98;
};

}  // namespace voltaro::menubar
