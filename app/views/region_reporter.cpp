/*
 * Mirrors a widget's frame into a shared map under one id, driven by an event filter on the
 * widget. Showing, moving and resizing lead to report(), hiding and destruction to remove(). Ids
 * must differ within a map, because reporters with the same id would overwrite and erase each
 * other's entry.
 */
#include "app/views/region_reporter.h"

#include <QEvent>
#include <QWidget>

namespace voltaro::views {

QRectF frameIn(const QWidget& widget, const QWidget& root) {
    // Qt's mapTo needs root to be an ancestor of the widget.
    return QRectF(QPointF(widget.mapTo(&root, QPoint(0, 0))), QSizeF(widget.size()));
}

RegionReporter::RegionReporter(QWidget* widget, QWidget* root, QString id, Frames& frames)
    : QObject(widget), m_widget(widget), m_root(root), m_id(std::move(id)), m_frames(frames) {
    widget->installEventFilter(this);
    // A widget that is already visible gets no Show event now, so its first frame is written here.
    if (widget->isVisible()) report();
}

RegionReporter::~RegionReporter() {
    // Needs only the id and the map: as the widget's child, the reporter can be deleted while the
    // widget itself is being destroyed.
    remove();
}

void RegionReporter::report() {
    if (!m_widget || !m_root || !m_widget->isVisible()) return remove();
    QRectF frame = frameIn(*m_widget, *m_root);
    auto found = m_frames.find(m_id);
    if (found == m_frames.end() || found->second != frame) m_frames[m_id] = frame;
}

void RegionReporter::remove() {
    m_frames.erase(m_id);
}

bool RegionReporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                report();
                break;
            case QEvent::Hide:
                remove();
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace voltaro::views
