#pragma once
// HoverMarqueeText: one line of text in a column of fixed width, cut at the trailing edge.
// While the pointer rests on a text that overflows by more than 1 pt it slides left until its
// end shows and back, over and over; its phase follows the runtime's wall clock (seconds since
// 2001-01-01), not the moment the pointer arrived. A frame timer exists only then.
#include <QFont>
#include <QWidget>
#include <optional>

#include "platform/executor.h"

namespace voltaro::views {

// One sweep's duration: 18 pt per second, at least 2.5 s.
double marqueePeriod(double overflow);
// The horizontal shift at a wall time; 0 unless the overflow exceeds 1 pt.
double marqueeOffset(double overflow, double secondsSinceReferenceDate);

class HoverMarqueeText final : public QWidget {
public:
    HoverMarqueeText(platform::Executor& main, QWidget* parent = nullptr);
    ~HoverMarqueeText() override;

    void setText(const QString& text, const QFont& font, const QColor& colour);
    void setHelp(std::optional<QString> help);
    const QString& text() const { return m_text; }
    double naturalWidth() const { return m_naturalWidth; }
    double overflow() const { return m_naturalWidth - width(); }
    bool isAnimating() const { return bool(m_frames) && m_frames.isAlive(); }
    double currentOffset() const;
    void setHovering(bool hovering);
    bool hovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTimer();

    platform::Executor& m_main;
    QString m_text;
    QFont m_font;
    QColor m_colour;
    std::optional<QString> m_help;
    double m_naturalWidth = 0;
    bool m_hovering = false;
    platform::WorkItem m_frames;
};

}  // namespace voltaro::views
