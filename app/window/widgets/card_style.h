#pragma once
// CardStyle: the settings pages' card. Its content is padded 16 pt on every side over a rounded
// rectangle (radius 12) in the palette's control background, outlined in grey at opacity 0.1,
// 1 pt wide. Put widgets into body(), or wrap one with CardStyle::wrap.
#include <QWidget>

class QVBoxLayout;

namespace voltaro::window {

inline constexpr int kCardStylePadding = 16;
inline constexpr double kCardStyleRadius = 12;

class CardStyle : public QWidget {
public:
    explicit CardStyle(QWidget* parent = nullptr);
    // A card holding `content` (reparented to it).
    static CardStyle* wrap(QWidget* content, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_body;
};

}  // namespace voltaro::window
