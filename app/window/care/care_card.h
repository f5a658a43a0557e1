#pragma once
// The pieces every battery-care card is made of: the two card frames, the card base with its
// column of rows and its subscriptions, and the labels in the page's text styles.
//
// A card is a BatteryCareCard: its rows go into rows() (leading-aligned, the card's spacing);
// refresh() shows the owners' current values and runs on every publication the card watches,
// on a palette change and after each of its own writes, so a clamped value shows at once.
#include <QColor>
#include <QLabel>
#include <QWidget>
#include <optional>

#include "app/window/care/care_rules.h"
#include "app/window/widgets/window_palette.h"
#include "platform/cancellable.h"
#include "platform/published.h"

class QVBoxLayout;

namespace voltaro::window {

enum class CareFrame { standard, outlined };

inline constexpr int kCareFramePadding = 16;
inline constexpr double kCareFrameRadius = 12;

// A page colour on this palette (the system colour or the secondary label, at its opacity).
QColor careColor(CareColor color, const QPalette& palette);

// The outlined frame's rim: the primary text colour at 6 %.
QColor outlinedRimColor(const QPalette& palette);

// A card's frame around one content widget: padded 16 on every edge over the control
// background, rounded 12; the outlined one fills the width and strokes a 1 pt rim.
class CareCardFrame final : public QWidget {
public:
    CareCardFrame(CareFrame style, QWidget* content, QWidget* parent = nullptr);
    CareFrame style() const { return m_style; }
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CareFrame m_style;
    QWidget* m_content;
};

// The page's text styles in pixels: headline 13 semibold, subheadline 11, caption 10,
// caption 2 at 10 as well.
enum class CareText { headline, subheadline, caption, caption2 };
QFont careFont(CareText style, QFont::Weight weight = QFont::Normal);

// A plain-text label whose colour follows the palette: the primary or secondary label colour,
// the accent, a system colour, or a fixed colour.
class CareLabel final : public QLabel {
public:
    enum class Role { primary, secondary, accent, system, care, fixed };

    CareLabel(const QString& text, CareText style, QWidget* parent = nullptr);
    void setSecondary();
    void setPrimary();
    void setAccent();
    void setSystemColor(SystemColor color);
    void setColor(CareColor color);
    void setFixedColor(const QColor& color);
    // The colour it paints in now.
    QColor color() const { return palette().color(QPalette::WindowText); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();

    Role m_role = Role::primary;
    SystemColor m_system = SystemColor::blue;
    CareColor m_care;
    QColor m_fixed;
    bool m_tinting = false;
};

// A rounded box filled (and optionally stroked) in colours its owner sets: the warning box,
// the readout tiles, the band and threshold panels, the badges.
class CareBox final : public QWidget {
public:
    explicit CareBox(double radius, QWidget* parent = nullptr);
    void setFill(CareColor fill);
    void setStroke(CareColor stroke, double width = 1);
    CareColor fill() const { return m_fill; }
    CareColor stroke() const { return m_stroke; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    CareColor m_fill{CareHue::clear};
    CareColor m_stroke{CareHue::clear};
    double m_strokeWidth = 1;
};

class BatteryCareCard : public QWidget {
public:
    explicit BatteryCareCard(int spacing, QWidget* parent = nullptr);
    ~BatteryCareCard() override;

    QVBoxLayout* rows() const { return m_rows; }
    // Shows the owners' current values; controls are synced without signals.
    virtual void refresh() {}
    bool isDark() const { return isDarkPalette(palette()); }

protected:
    // Refreshes on every later change of `published` while the card lives (the constructor
    // shows the current value itself).
    template <class T>
    void watch(platform::Published<T>* published) {
        if (published) m_subscriptions += published->sink([this](const T&) { refresh(); }, {true, false});
    }
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* m_rows;
    platform::CancellableSet m_subscriptions;
};

}  // namespace voltaro::window
