#pragma once
// Pieces of the other page's own sections that the shared controls lack: a wrapping text cut
// at a number of lines with an ellipsis (QLabel wraps or elides, never both), and the small
// activity indicator.
#include <QWidget>

#include "app/window/settings/settings_controls.h"
#include "platform/executor.h"

namespace voltaro::window::settings {

class LineLimitedLabel final : public QWidget {
public:
    LineLimitedLabel(QString text, double pixels, int maximumLines, TextRole role, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // What is drawn, one entry per line; the last ends in "…" when the text was cut.
    QStringList shownLines() const { return linesFor(width()); }
    void setRole(TextRole role) {
        m_role = role;
        update();
    }
    TextRole role() const { return m_role; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    int m_maximumLines;
    TextRole m_role;
};

// Twelve spokes of falling opacity in the text colour, scaled as the control asks. The
// brightest spoke steps clockwise round the circle once a second on the runtime's clock, from
// the top each time the indicator comes on screen; its frames run only while it is shown, so
// an indicator that is hidden, or whose page is, costs nothing.
class ActivityIndicator final : public QWidget {
public:
    static constexpr int kSpokes = 12;
    static constexpr double kRevolutionSeconds = 1.0;

    explicit ActivityIndicator(double scale, QWidget* parent = nullptr);
    ~ActivityIndicator() override;
    QSize sizeHint() const override;
    // The brightest spoke now: 0 at the top, counted clockwise.
    int leadingSpoke() const;
    bool isAnimating() const { return m_frames.isAlive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setAnimating(bool on);

    double m_scale;
    platform::Executor& m_main;
    platform::MonoTime m_start{};
    int m_lead = 0;
    platform::WorkItem m_frames;
};

// A horizontal row of a label (13 pt medium), a spacer and a value (13 pt, secondary).
QWidget* makeValueRow(const QString& label, RoleLabel*& value, QWidget* parent);

}  // namespace voltaro::window::settings
