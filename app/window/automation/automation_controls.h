#pragma once
// The small pieces the automation and Shortcuts pages are drawn with: the colour roles of the
// models resolved on the window's palette, a symbol (optionally on a tinted circle), the page's
// buttons in their three styles, the tab button and the divider.
#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/window/automation/task_rows.h"

class QScrollArea;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window::automation {

// The system colours these pages name, light or dark.
QColor systemGreen(bool dark);
QColor systemRed(bool dark);
QColor systemOrange(bool dark);
QColor systemGrey(bool dark);
QColor tintColor(Tint tint, const QPalette& palette);

// A symbol of `pointSize`, centred in its fixed frame, tinted with a role or a fixed colour;
// with a circle behind it at 10 % of the same colour when `badge`.
class SymbolView : public QWidget {
public:
    SymbolView(const platform::qt::IconProvider& icons, QString name, double pointSize, QSize frame,
               QWidget* parent = nullptr);
    void setTint(Tint tint) {
        m_tint = tint;
        update();
    }
    void setColor(const QColor& colour) {
        m_colour = colour;
        update();
    }
    // The circle's colour role (at 10 %); none: no circle.
    void setBadge(std::optional<Tint> tint) {
        m_badge = tint;
        update();
    }
    void setSymbol(const QString& name) {
        if (name == m_name) return;
        m_name = name;
        update();
    }
    const QString& symbol() const { return m_name; }
    QColor currentColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    QString m_name;
    double m_pointSize;
    Tint m_tint = Tint::accent;
    std::optional<QColor> m_colour;
    std::optional<Tint> m_badge;
};

enum class ButtonLook {
    plain,      // the label alone
    bordered,   // a light rounded fill with a hairline
    prominent,  // filled with the accent, white label
    tinted,     // the accent at 15 % behind an accent label
};
enum class ButtonSize { small, regular, large };

// A push button: an optional symbol, then the text, in one colour (the look's, or the one set).
class PageButton : public QAbstractButton {
public:
    PageButton(const platform::qt::IconProvider& icons, QString text, QString symbol, ButtonLook look,
               ButtonSize size = ButtonSize::regular, QWidget* parent = nullptr);
    void setSymbolSize(double points) {
        m_symbolSize = points;
        updateGeometry();
    }
    void setTextFont(const QFont& font) {
        m_font = font;
        updateGeometry();
    }
    void setLabelColor(const QColor& colour) {
        m_labelColour = colour;
        update();
    }
    // A colour role resolved at each paint, so it follows the appearance.
    void setLabelTint(Tint tint) {
        m_labelTint = tint;
        update();
    }
    void setPadding(int horizontal, int vertical) {
        m_padX = horizontal;
        m_padY = vertical;
        updateGeometry();
    }
    void setSpacing(int points) {
        m_spacing = points;
        updateGeometry();
    }
    const QString& symbol() const { return m_symbol; }
    QColor labelColor() const;
    ButtonLook look() const { return m_look; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    QString m_symbol;
    ButtonLook m_look;
    double m_symbolSize = 12;
    QFont m_font;
    std::optional<QColor> m_labelColour;
    std::optional<Tint> m_labelTint;
    int m_padX = 10;
    int m_padY = 4;
    int m_spacing = 4;
};

// A tab of the tab bar: the text (13 pt, semibold accent when selected, else regular
// secondary), padded 16 × 10, over a 2 pt bar in the accent while selected.
class TabButton : public QAbstractButton {
public:
    TabButton(QString text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

// A horizontal hairline in the separator colour.
QFrame* makeDivider(QWidget* parent = nullptr);

// A page's scrolling body: frameless, the content as wide as the page, the vertical bar always
// shown and no horizontal one, over the page's own background.
QScrollArea* makePageScroll(QWidget* parent);

// A label of plain text whose colour is a role of the palette around it, taken again whenever
// that palette changes (light and dark, the accent).
class TintedLabel : public QLabel {
public:
    TintedLabel(const QString& text, Tint tint, QWidget* parent = nullptr);
    void setTint(Tint tint);
    Tint tint() const { return m_tint; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();
    Tint m_tint;
    bool m_applying = false;
};

// A label of plain text in a font of `points`; with a tint, a TintedLabel.
QLabel* makeLabel(const QString& text, double points, QFont::Weight weight, std::optional<Tint> tint,
                  QWidget* parent = nullptr);

}  // namespace voltaro::window::automation

namespace voltaro::window::automation {

// A rounded fill of the control-background colour (at `opacity`) behind its layout.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(double radius, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    double m_opacity;
};

}  // namespace voltaro::window::automation
