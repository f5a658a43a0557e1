/*
 * Turns images into the pixel layout carried over D-Bus and back, and lets Qt's D-Bus layer stream
 * the two wire structs. Each `<<` and `>>` pair handles the same fields in the same order, so a
 * change to one side needs the same change to the other. QtDBus finds these operators only through
 * the registration made in registerSniTypes().
 */
#include "platform/qt/sni_types.h"

#include <QDBusMetaType>
#include <QtEndian>

namespace platform::qt {

void registerSniTypes() {
    // The initialiser of a function-local static runs once, even with several threads, so repeated
    // calls register nothing again.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

SniPixmap sniPixmap(const QImage& image, QSize pixels) {
    QImage scaled =
        image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    SniPixmap out{scaled.width(), scaled.height(), {}};
    // Four bytes per pixel and no row padding: 22 x 22 pixels take 1936 bytes.
    out.data.resize(static_cast<qsizetype>(scaled.width()) * scaled.height() * 4);
    auto* words = reinterpret_cast<uchar*>(out.data.data());
    for (int y = 0; y < scaled.height(); ++y) {
        // A pixel is one word in the machine's own byte order; 0xFF102030 goes out as the bytes FF
        // 10 20 30.
        const auto* line = reinterpret_cast<const quint32*>(scaled.constScanLine(y));
        for (int x = 0; x < scaled.width(); ++x, words += 4) qToBigEndian<quint32>(line[x], words);
    }
    return out;
}

QImage imageFromSniPixmap(const SniPixmap& pixmap) {
    // The exact match keeps the loop inside the data: 2 x 2 pixels need 16 bytes, and 15 or 17
    // give a null image.
    if (pixmap.width <= 0 || pixmap.height <= 0 ||
        pixmap.data.size() != static_cast<qsizetype>(pixmap.width) * pixmap.height * 4)
        return {};
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* words = reinterpret_cast<const uchar*>(pixmap.data.constData());
    for (int y = 0; y < pixmap.height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < pixmap.width; ++x, words += 4) line[x] = qFromBigEndian<quint32>(words);
    }
    return image;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

}  // namespace platform::qt
