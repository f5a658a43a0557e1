#pragma once
// Pieces of the other page's own sections that the shared controls lack: a wrapping text cut
// at a number of lines with an ellipsis (QLabel wraps or elides, never both), and the small
// activity indicator.
#include <QWidget>

#include "app/window/settings/settings_controls.h"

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

// Twelve spokes of falling opacity in the text colour, scaled as the control asks.
class ActivityIndicator final : public QWidget {
public:
    explicit ActivityIndicator(double scale, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_scale;
};

// A horizontal row of a label (13 pt medium), a spacer and a value (13 pt, secondary).
QWidget* makeValueRow(const QString& label, RoleLabel*& value, QWidget* parent);

}  // namespace voltaro::window::settings
