#pragma once
// Small drawn controls of the settings pages: a text in a colour role that follows the
// palette, a tinted symbol with an optional tooltip, the capsule and rounded "pill" button
// (flip-dock buttons, catalogue and status chips, preview chips) and a segmented picker.
#include <QAbstractButton>
#include <QLabel>
#include <QMargins>
#include <functional>
#include <optional>
#include <vector>

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window::settings {

enum class TextRole { primary, secondary, accent, orange, red };

QColor roleColor(TextRole role, const QPalette& palette);
inline QColor orangeColor() {
    return QColor(255, 149, 0);
}
inline QColor greenColor() {
    return QColor(52, 199, 89);
}
inline QColor redColor() {
    return QColor(255, 59, 48);
}

// A plain-text label in a colour role, wrapping when asked.
class RoleLabel final : public QLabel {
public:
    RoleLabel(const QString& text, double pixels, QFont::Weight weight, TextRole role, bool wrap = false,
              QWidget* parent = nullptr);
    void setRole(TextRole role);

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();
    TextRole m_role;
};

// A symbol drawn in a colour role, re-tinted when the palette changes.
class SymbolLabel final : public QLabel {
public:
    SymbolLabel(const platform::qt::IconProvider& icons, QString symbol, double size, TextRole role,
                QWidget* parent = nullptr);
    void setTint(std::function<QColor(const QPalette&)> tint);
    void setSymbol(const QString& symbol);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();
    const platform::qt::IconProvider& m_icons;
    QString m_symbol;
    double m_size;
    std::function<QColor(const QPalette&)> m_tint;
};

struct PillLook {
    QColor fill;
    QColor border;  // drawn inside the edge; transparent for none
    double borderWidth = 1;
    QColor foreground;
    std::optional<QColor> dot;  // a 5 pt dot after the title
    double opacity = 1;
};

// A row of symbol and title over a rounded or capsule background whose look is asked for at
// every paint, so it follows the palette and the model.
class PillButton final : public QAbstractButton {
public:
    PillButton(const platform::qt::IconProvider& icons, QString symbol, QString title, QFont font, double symbolSize,
               QMargins padding, double radius, QWidget* parent = nullptr);

    // radius < 0: a capsule.
    std::function<PillLook(const QPalette&)> look;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setPillTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    QString m_symbol;
    double m_symbolSize;
    QMargins m_padding;
    double m_radius;
    int m_spacing = 5;
};

// One segment per option, one of them selected; choosing calls onChosen with its index.
class SegmentedPicker final : public QWidget {
public:
    SegmentedPicker(const std::vector<QString>& labels, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const { return m_selected; }
    std::function<void(int)> onChosen;
    QAbstractButton* segment(int index) const { return m_segments[std::size_t(index)]; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    std::vector<QAbstractButton*> m_segments;
    int m_selected = -1;
};

}  // namespace voltaro::window::settings
