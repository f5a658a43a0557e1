#pragma once
// The StatusNotifierItem wire types: IconPixmap a(iiay) (ARGB32 in network byte order) and
// ToolTip (sa(iiay)ss). Registered once with registerSniTypes() before the first call or export.
#include <QByteArray>
#include <QDBusArgument>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

namespace platform::qt {

struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray data;  // width x height ARGB32 words, big-endian
};
using SniPixmapList = QList<SniPixmap>;

struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
};

void registerSniTypes();

// The image in the wire's pixel form at this size in pixels.
SniPixmap sniPixmap(const QImage& image, QSize pixels);
// Back to an image, for tests and hosts; null for a pixmap whose data does not fit its size.
QImage imageFromSniPixmap(const SniPixmap& pixmap);

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip);

}  // namespace platform::qt

Q_DECLARE_METATYPE(platform::qt::SniPixmap)
Q_DECLARE_METATYPE(platform::qt::SniToolTip)
