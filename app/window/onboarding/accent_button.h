#pragma once
// AccentButton: the accent-filled button look (AccentButtonStyle): the label with 16 pt padding
// left and right and 6 pt above and below, white on the accent colour, clipped to a rounded
// rectangle of radius 6; while pressed the whole button is drawn at 0.8 opacity. The wide
// variant of the check step ("打开系统电池设置") takes a leading symbol, a radius of 8 and
// 10 pt above and below.
#include <QAbstractButton>
#include <QColor>

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

class AccentButton final : public QAbstractButton {
public:
    struct Style {
        double horizontalPadding = 16;
        double verticalPadding = 6;
        double cornerRadius = 6;
        QString symbol;  // none: text only
        platform::qt::IconProvider* icons = nullptr;
    };

    explicit AccentButton(const QString& text, QWidget* parent = nullptr);
    AccentButton(const QString& text, Style style, QWidget* parent = nullptr);

    void setAccent(const QColor& accent);
    // 0.8 while pressed, else 1.
    double drawOpacity() const { return isDown() ? 0.8 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QColor m_accent{0, 122, 255};
};

}  // namespace voltaro::window
