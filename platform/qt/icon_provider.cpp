#include "platform/qt/icon_provider.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtMath>
#include <algorithm>

// The symbols live in this static library; a program that links it must register them
// itself, or the linker drops the unreferenced resource object.
static void registerSymbols() {
    // This macro declares an external function, so it has to be used outside any namespace.
    Q_INIT_RESOURCE(symbols);
}

namespace platform::qt {

namespace {

QString resourcePath(const QString& name) {
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Only plain names: a name never reaches outside the symbol folder.
bool isSymbolName(const QString& name) {
    // "bolt.fill" passes; "../x" fails on its leading dot and "a/b" on the slash.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')))
            return false;
    return true;
}

}  // namespace

IconProvider::IconProvider() {
    // The local static makes registration run once, when the first provider is constructed.
    static const bool registered = (registerSymbols(), true);
    (void)registered;
}
IconProvider::~IconProvider() = default;

QSize IconProvider::defaultSize(const QString& name) const {
    if (auto it = m_sizes.find(name); it != m_sizes.end()) return it->second;
    QSize size;
    if (isSymbolName(name) && QFile::exists(resourcePath(name))) {
        QImageReader reader(resourcePath(name), "svg");
        if (reader.canRead()) size = reader.size();
    }
    m_sizes.emplace(name, size);  // unknown names are remembered as such
    return size;
}

bool IconProvider::has(const QString& name) const {
    return !defaultSize(name).isEmpty();
}

QSizeF IconProvider::size(const QString& name, double fontSize) const {
    const QSize box = defaultSize(name);
    if (box.isEmpty() || fontSize <= 0) return {};
    return {fontSize * box.width() / box.height(), fontSize};
}

QImage IconProvider::image(const QString& name, double fontSize, const QColor& tint, double devicePixelRatio) const {
    const QSizeF points = size(name, fontSize);
    if (points.isEmpty() || devicePixelRatio <= 0) return {};
    const QSize pixels(qMax(1, qRound(points.width() * devicePixelRatio)),
                       qMax(1, qRound(points.height() * devicePixelRatio)));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Set before the painter opens, so that painting is in points and paint() can read the ratio
    // back from the device.
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&out);
    paint(painter, name, QRectF(QPointF(0, 0), points), tint);
    return out;
}

const QImage& IconProvider::tinted(const QString& name, QSize pixels, const QColor& tint) const {
    TintKey key{name, pixels.width(), pixels.height(), tint.rgba()};
    if (auto it = m_tinted.find(key); it != m_tinted.end()) return it->second;
    // A view draws a handful of symbols in a handful of states; past that the set starts over.
    if (m_tinted.size() >= kTintedKept) m_tinted.clear();
    // The shape's alpha only, then the tint through it: one file serves every colour.
    QImageReader reader(resourcePath(name), "svg");
    reader.setScaledSize(pixels);
    QImage mask = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (mask.size() != pixels) {
        mask = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
    }
    {
        QPainter p(&mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(mask.rect(), tint);
    }
    return m_tinted.emplace(std::move(key), std::move(mask)).first->second;
}

void IconProvider::paint(QPainter& painter, const QString& name, const QRectF& bounds, const QColor& tint) const {
    if (!has(name) || bounds.isEmpty()) return;
    QSizeF fitted = size(name, 1.0).scaled(bounds.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(bounds.center());

    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double scale = ratio * std::max(1.0, painter.transform().m11());
    const QImage& mask =
        tinted(name, QSize(qMax(1, qCeil(target.width() * scale)), qMax(1, qCeil(target.height() * scale))), tint);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, mask);
    painter.restore();
}

}  // namespace platform::qt
