#pragma once
// IconProvider: the symbols the views name ("bolt.fill", "powerplug.fill", ...) drawn from
// SVG files of our own, compiled into the program as resources (platform/qt/symbols/). A
// symbol is a one-colour shape; the tint is applied at draw time, so one file serves every
// colour, appearance and state. Size follows the text it stands beside: a symbol at font size S
// is S px tall, its width follows the file's aspect ratio. Each symbol is drawn once per size
// and colour and kept; not thread-safe, like the painting it serves (main thread).
//
// To add a symbol: draw `<name>.svg` (a viewBox, filled shapes in any colour; only the alpha
// counts) into platform/qt/symbols/ and list it in symbols.qrc.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <compare>
#include <map>
#include <tuple>

class QPainter;

namespace platform::qt {

class IconProvider {
public:
    IconProvider();
    ~IconProvider();
    IconProvider(const IconProvider&) = delete;
    IconProvider& operator=(const IconProvider&) = delete;

    bool has(const QString& name) const;
    // The symbol's size in points at a font size; empty for an unknown name.
    QSizeF size(const QString& name, double fontSize) const;
    // The symbol tinted, `fontSize` points tall, at the device pixel ratio given (the image
    // carries it). A null image for an unknown name.
    QImage image(const QString& name, double fontSize, const QColor& tint, double devicePixelRatio = 1.0) const;
    // Draws the symbol tinted into `bounds` (aspect kept, centred). Nothing for an unknown name.
    void paint(QPainter& painter, const QString& name, const QRectF& bounds, const QColor& tint) const;

private:
    struct TintKey {
        QString name;
        int width;
        int height;
        QRgb tint;
        auto operator<=>(const TintKey& other) const {
            if (auto c = name.compare(other.name); c != 0) return c <=> 0;
            return std::tie(width, height, tint) <=> std::tie(other.width, other.height, other.tint);
        }
        bool operator==(const TintKey&) const = default;
    };
    static constexpr std::size_t kTintedKept = 256;

    // The symbol file's own size (its view box), empty for an unknown name. The files are read
    // through Qt's SVG image plugin, which is loaded with the first symbol drawn: a program that
    // draws none (the menu-bar item at login) maps no SVG library.
    QSize defaultSize(const QString& name) const;
    // The symbol at this pixel size in this colour, drawn once.
    const QImage& tinted(const QString& name, QSize pixels, const QColor& tint) const;

    mutable std::map<QString, QSize> m_sizes;
    mutable std::map<TintKey, QImage> m_tinted;
};

}  // namespace platform::qt
