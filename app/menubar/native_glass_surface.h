#pragma once
// The glass host of the popover (from macOS 26): the panel's whole content sits in a painted
// translucent glass fill with its tint, clipped to a 40 pt rounded shape, always in the light
// look. With transparency reduced the same content widget moves out of the glass onto an
// opaque light backdrop, and back again. No blur: a translucent fill stands for the material.
//
// NativeMenuGlassView is built in code with its content; it owns the content from then on.
#include <QColor>
#include <QWidget>

namespace voltaro::menubar {

class NativeMenuGlassView final : public QWidget {
public:
    static constexpr double kCornerRadius = 40;
    static QColor tintColor();       // (0.97, 0.98, 1.0) at 0.16
    static QColor opaqueBackdrop();  // white 0.96
    static QColor glassBase();       // the translucent fill the tint lies on

    explicit NativeMenuGlassView(QWidget* content, QWidget* parent = nullptr);

    // Transparency reduced or not; `dark` does not change the result (the host stays light).
    void configure(bool reduced, bool dark);

    bool isReduced() const { return m_reduced; }
    QWidget* glass() const { return m_glass; }
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyBrightPanel();
    void applyContinuousClip();

    QWidget* m_glass;
    QWidget* m_content;
    bool m_reduced = false;
};

}  // namespace voltaro::menubar
