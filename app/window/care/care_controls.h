#pragma once
// The controls the charge cards share: the slider that writes only what the user moves, the
// 100-segment capsule bar, a tinted symbol, a painted button, the progress bar, the dot, the
// state row and the inset panel.
#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <functional>
#include <string>
#include <vector>

#include "app/window/care/care_card.h"

class QHBoxLayout;
class QVBoxLayout;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

// CareSlider: a horizontal slider on a whole-number grid. setGrid sets the range and showStored the
// value, both without signals, so syncing from the owner never writes; a stored value off the
// range or the grid shows snapped and stays as stored. A user move calls onStep once for every
// grid value on the way from the shown value to the new one; a press and release without a
// move calls nothing. The wheel moves it only while it has focus (views/wheel_rule.h).
class CareSlider final : public QSlider {
public:
    explicit CareSlider(QWidget* parent = nullptr);

    void setGrid(SliderGrid grid);
    void showStored(double stored);
    SliderGrid grid() const { return m_grid; }
    // The value shown, on the grid.
    int shownValue() const;
    std::function<void(int)> onStep;

private:
    void userMoved(int index);

    SliderGrid m_grid{0, 0, 1};
    int m_shownIndex = 0;
};

// SegmentBar: 100 segments side by side in equal widths, 4 pt high, clipped to a capsule.
class SegmentBar final : public QWidget {
public:
    explicit SegmentBar(QWidget* parent = nullptr);
    void setColors(std::vector<CareColor> colors);
    const std::vector<CareColor>& colors() const { return m_colors; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<CareColor> m_colors;
};

// A symbol tinted with a page colour (or a fixed one), re-tinted when the palette changes.
class CareSymbol final : public QLabel {
public:
    CareSymbol(const platform::qt::IconProvider& icons, QString name, double pointSize, CareColor color,
               QWidget* parent = nullptr);
    void setColor(CareColor color);
    void setFixedTint(const QColor& tint);
    QString name() const { return m_name; }
    CareColor color() const { return m_color; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();

    const platform::qt::IconProvider& m_icons;
    QString m_name;
    double m_pointSize;
    CareColor m_color;
    QColor m_fixed;
};

// A plain button drawn by the page: a rounded fill (one colour, or a leading-to-trailing
// gradient), an optional symbol and the label, padded; drawn at half opacity while disabled.
class CareButton final : public QAbstractButton {
public:
    struct Look {
        QString symbol;
        double symbolSize = 10;
        QFont font;
        QColor foreground = Qt::white;
        QColor fill;
        QColor gradientEnd;  // when valid, the fill runs from `fill` to this
        double radius = 6;
        int padX = 10;
        int padY = 5;
        int gap = 4;
        bool fullWidth = false;
    };
    CareButton(const platform::qt::IconProvider& icons, const QString& text, Look look, QWidget* parent = nullptr);
    void setLook(Look look);
    // The fill and the foreground only (they follow the appearance).
    void setColors(const QColor& fill, const QColor& foreground);
    const Look& look() const { return m_look; }
    double opacity() const { return isEnabled() ? 1.0 : 0.5; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    Look m_look;
};

// A linear progress bar, 0 to 1, in the accent colour on a grey track.
class CareProgressBar final : public QWidget {
public:
    explicit CareProgressBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {100, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};

// A filled circle of a page colour.
class CareDot final : public QWidget {
public:
    explicit CareDot(int diameter, QWidget* parent = nullptr);
    void setColor(CareColor color);
    CareColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CareColor m_color;
};

// A card's state line: the 8 pt dot and the subheadline text, 8 apart and centred
// vertically, then a flexible space and the trailing widgets the card adds.
class CareStateRow final : public QWidget {
public:
    explicit CareStateRow(QWidget* parent = nullptr);
    void addTrailing(QWidget* widget);
    void setState(const std::string& text, CareColor dotColor, CareColor textColor);
    CareDot* dot() const { return m_dot; }
    CareLabel* label() const { return m_label; }

private:
    QHBoxLayout* m_row;
    CareDot* m_dot;
    CareLabel* m_label;
};

// A card's inset panel (the heat thresholds, the sailing band): rounded 10 over the
// background at 50 %, its column padded and spaced 12.
struct CarePanel {
    CareBox* box;
    QVBoxLayout* column;
};
CarePanel makeCarePanel(const char* objectName, QWidget* parent);

}  // namespace voltaro::window
