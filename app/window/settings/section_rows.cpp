/*
 * Draws two widgets by hand, a text cut at a number of lines and a ring of fading spokes, and
 * builds a row of label and value. The text widget stores no broken lines: measuring, painting and
 * the list of shown lines run the same line breaking for a width, so they agree while text and
 * font stay the same. The ring's timer runs between show and hide and only asks for a repaint; the
 * paint reads the clock and stores the step it drew, which the timer compares with the current
 * one.
 */
#include "app/window/settings/section_rows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "app/views/ui_fonts.h"
#include "platform/runtime.h"

namespace voltaro::window::settings {

LineLimitedLabel::LineLimitedLabel(QString text, double pixels, int maximumLines, TextRole role, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_maximumLines(maximumLines), m_role(role) {
    setFont(views::uiFont(pixels));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // New text may break into another number of lines, so the parent layout has to ask for the
    // height again; a repaint alone would keep the old size.
    updateGeometry();
    update();
}

namespace {

// The last line allowed: the rest of the text on one line, ending in "…" when anything is cut,
// also when the cut comes at a line feed.
QString lastLine(const QFontMetricsF& metrics, const QString& rest, bool moreFollows, int width) {
    const QString line = rest.simplified();
    // With no later text to announce, the width alone decides: a line that fits comes back
    // unmarked.
    if (!moreFollows) return metrics.elidedText(line, Qt::ElideRight, width);
    const QString marked = line + QStringLiteral("…");
    if (metrics.horizontalAdvance(marked) <= width) return marked;
    return metrics.elidedText(marked, Qt::ElideRight, width);
}

}  // namespace

// Line feeds first, then wrapping within each paragraph, then the ellipsis on the last line.
QStringList LineLimitedLabel::linesFor(int width) const {
    // Lines come out trimmed. Empty text or a width of 0 or less gives no lines, and so a height
    // of 0.
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) return lines;
    const QFontMetricsF metrics(font());
    QString text = m_text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList paragraphs = text.split(QChar('\n'));
    QTextOption option;
    // A word too long for a whole line is broken inside, so a narrow width wraps it instead of
    // letting it run over the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        const bool laterParagraphs = p + 1 < paragraphs.size();
        if (paragraph.trimmed().isEmpty()) {
            // With a maximum of 2, "a", a blank line and "b" give the single line "a…": the blank
            // takes no place of its own and the mark moves up to "a".
            if (lines.size() + 1 == m_maximumLines) {
                // A blank line in the last place allowed stands for what follows it.
                if (laterParagraphs && !lines.isEmpty()) lines.back() = lastLine(metrics, lines.back(), true, width);
                break;
            }
            lines << QString();
            continue;
        }
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        bool full = false;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            // The count is compared for equality as lines are added one at a time, so a maximum of
            // 0 never matches and leaves the text uncut.
            if (lines.size() + 1 == m_maximumLines) {
                const QString rest = paragraph.mid(line.textStart());
                const bool moreInParagraph = line.textStart() + line.textLength() < paragraph.size() &&
                                             !paragraph.mid(line.textStart() + line.textLength()).trimmed().isEmpty();
                // The rest runs to the end of the paragraph, so when more of it is left it is
                // elided for its width. The mark for a later paragraph is asked for only when this
                // one ends on this line.
                lines << lastLine(metrics, rest, laterParagraphs && !moreInParagraph, width);
                full = true;
                break;
            }
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        // A cut leaves only the inner loop, so the layout is closed here before the paragraph loop
        // stops.
        layout.endLayout();
        if (full) break;
    }
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    // Trailing blank lines are gone by now and add no height.
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    const int lines = static_cast<int>(linesFor(width).size());
    // Rounded up so that the last line is not clipped: two lines at a spacing of 15.6 need 31.2
    // and get 32.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * lines));
}

QSize LineLimitedLabel::sizeHint() const {
    // The text's width on one line, at most 360. The extra pixel covers rounding, so text at its
    // own hint does not wrap: an advance of 120.3 gives 122.
    const int width = std::min(360, static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))) + 1);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    // The height needed at the present width. A width of 0 would give no lines and no height,
    // hence at least 1.
    return {0, heightForWidth(std::max(width(), 1))};
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(roleColor(m_role, palette()));
    const QFontMetricsF metrics(font());
    // Text drawn at a point sits with its baseline there, so the first line starts one ascent
    // down.
    double y = metrics.ascent();
    for (const QString& line : linesFor(width())) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

ActivityIndicator::ActivityIndicator(double scale, QWidget* parent)
    : QWidget(parent), m_scale(scale), m_main(platform::Runtime::current().main()) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ActivityIndicator::~ActivityIndicator() {
    // The frame callback holds this object, so it must be stopped before the object goes.
    m_frames.cancel();
}

QSize ActivityIndicator::sizeHint() const {
    const int side = static_cast<int>(std::lround(16 * m_scale));
    return {side, side};
}

int ActivityIndicator::leadingSpoke() const {
    if (!isAnimating()) return m_lead;
    // At 1.25 s the ring has made 1.25 turns, or 15 steps, and the remainder by 12 gives spoke 3,
    // which points right.
    const double turns = platform::toSeconds(m_main.clock().now() - m_start) / kRevolutionSeconds;
    // The frames' interval is whole nanoseconds: a step the clock has reached to within one counts.
    return static_cast<int>(std::floor(turns * kSpokes + 1e-6)) % kSpokes;
}

void ActivityIndicator::setAnimating(bool on) {
    // A second show event while the ring runs must not restart the turn.
    if (on == isAnimating()) return;
    m_frames.cancel();
    m_frames = {};
    m_lead = 0;
    if (!on) return;
    m_start = m_main.clock().now();
    // One frame per spoke step; each repaints with the step the clock has reached.
    m_frames = m_main.scheduleRepeating(platform::seconds(kRevolutionSeconds / kSpokes), [this] {
        // m_lead is the step last painted, and only a paint moves it on. A late frame therefore
        // jumps to the right step instead of falling behind.
        if (leadingSpoke() != m_lead) update();
    });
}

void ActivityIndicator::showEvent(QShowEvent*) {
    setAnimating(true);
}

void ActivityIndicator::hideEvent(QHideEvent*) {
    setAnimating(false);
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    m_lead = leadingSpoke();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);
    const double radius = std::min(width(), height()) / 2.0;
    QColor colour = palette().color(QPalette::WindowText);
    // The spokes behind the leading one, anticlockwise, fade.
    for (int i = 0; i < kSpokes; ++i) {
        // Opacity runs from 1.0 at the leading spoke down to about 0.27 at the twelfth.
        colour.setAlphaF(0.2 + 0.8 * (kSpokes - i) / double(kSpokes));
        QPen pen(colour, std::max(1.0, radius * 0.18), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Zero radians points right and y grows downwards, so a quarter turn is taken off to start
        // at the top, and growing angles go clockwise.
        const double angle = -M_PI / 2 + (m_lead - i) * (2 * M_PI / kSpokes);
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * radius * 0.45, centre + direction * radius * 0.9);
    }
}

// The value label starts empty and is handed back through the reference for the caller to fill.
// The row owns it, so the pointer is good only while the row lives.
QWidget* makeValueRow(const QString& label, RoleLabel*& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RoleLabel(label, 13, QFont::Medium, TextRole::primary, false, row));
    layout->addStretch(1);
    value = new RoleLabel(QString(), 13, QFont::Normal, TextRole::secondary, false, row);
    layout->addWidget(value);
    return row;
}

}  // namespace voltaro::window::settings
