#pragma once
// RegionReporter: keeps a widget's frame, measured in a root widget's coordinates (the
// popover's "popoverContent" space), in a registry's frame map while the widget is shown. It
// writes on show, move and resize and whenever the owner asks after a layout pass (a move of an
// ancestor, such as a scroll, moves no event to the widget itself), and removes the entry on
// hide or when the widget goes.
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>

class QWidget;

namespace voltaro::views {

class RegionReporter final : public QObject {
public:
    using Frames = std::map<QString, QRectF>;
    // `frames` outlives the reporter (a registry's map).
    RegionReporter(QWidget* widget, QWidget* root, QString id, Frames& frames);
    ~RegionReporter() override;

    void report();
    const QString& id() const { return m_id; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void remove();

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_root;
    QString m_id;
    Frames& m_frames;
};

// The frame of `widget` in `root`'s coordinates.
QRectF frameIn(const QWidget& widget, const QWidget& root);

}  // namespace voltaro::views
