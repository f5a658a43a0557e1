#pragma once
// What every shots source of voltaro-menubar-shots shares: writing a surface as
// DIR/NAME.png, and placing a translucent surface over a two-tone desktop backdrop so its
// fill shows as it would on screen.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <cstdio>

namespace voltaro::testing {

inline bool saveShot(const QImage& image, const QString& dir, const QString& name) {
    const QString path = dir + "/" + name + ".png";
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    return true;
}

inline QImage overDesktop(const QPixmap& grabbed, bool dark) {
    QImage out(grabbed.size() / grabbed.devicePixelRatio() + QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
    out.fill(dark ? QColor(0x2a, 0x2d, 0x33) : QColor(0xd6, 0xdc, 0xe6));
    QPainter painter(&out);
    painter.fillRect(QRect(0, 0, out.width() / 2, out.height()),
                     dark ? QColor(0x3a, 0x30, 0x4a) : QColor(0xc4, 0xd8, 0xc8));
    painter.drawPixmap(24, 24, grabbed);
    return out;
}

}  // namespace voltaro::testing
