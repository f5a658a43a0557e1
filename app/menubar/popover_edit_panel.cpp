/*
 * Builds and lays out two strips of widget chips, with a hint and a done button below them. The
 * settings are the single source of truth: a click writes a widget flag, the flag's subscription
 * calls refresh, and refresh recomputes the rows, updates the chips and runs relayout. The done
 * button likewise just clears the edit-mode setting. relayout also runs on resize and reports a
 * new total height through onHeightChange.
 */
#include "app/menubar/popover_widget_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <cmath>

#include "app/core/settings_manager.h"
#include "app/menubar/popover_widget_parts.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

// The edit-mode panel under the popover's scroll area: a chip per switched-off widget in each
// row, the hint and the done button.
namespace voltaro::menubar {

using namespace listui;
using views::uiFont;

namespace {

constexpr int kChipHeight = 30;  // 8 pt padding above and below the 12 pt name

class ChipButton final : public QAbstractButton {
public:
    ChipButton(PopoverWidgetKey key, const platform::qt::IconProvider& icons, QWidget* parent)
        : QAbstractButton(parent), m_key(key), m_icons(icons) {
        setCursor(Qt::PointingHandCursor);
    }
    // Stores the flag and accent for painting and for the next click, so refresh must call this
    // whenever a widget's flag changes.
    void set(bool enabled, const QColor& accent) {
        m_enabled = enabled;
        m_accent = accent;
        setToolTip(qs(chipHelp(m_key, enabled)));
        update();
    }
    // The flag as of the last call to set. The click handler writes its opposite, which makes a
    // click a toggle of what the chip was showing.
    bool flagWhenBuilt() const { return m_enabled; }
    QSize sizeHint() const override {
        QFontMetricsF fm(uiFont(12, QFont::Medium, this));
        // Margin, symbol, gap, name, margin, matching the offsets in paintEvent. A symbol 14 wide
        // and a name 40.2 wide give 12 + 14 + 5 + 40.2 + 12 = 83.2, rounded up to 84 so the name
        // is not cut.
        double w = 12 + m_icons.size(qs(widgetChipSymbol(m_key)), 11).width() + 5 +
                   fm.horizontalAdvance(qs(widgetDisplayName(m_key))) + 12;
        return {int(std::ceil(w)), kChipHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The radius is more than half of the 30 pt height, so Qt limits it vertically and the
        // ends come out fully round.
        path.addRoundedRect(QRectF(rect()), 18, 18);
        QColor fill = m_accent;
        // A widget that is already on gets a faded chip; one that is off keeps the accent's own
        // alpha.
        if (m_enabled) fill.setAlphaF(0.45);
        p.fillPath(path, fill);
        QString symbol = qs(widgetChipSymbol(m_key));
        QSizeF s = m_icons.size(symbol, 11);
        m_icons.paint(p, symbol, QRectF(12, (height() - s.height()) / 2, s.width(), s.height()), Qt::white);
        p.setPen(Qt::white);
        p.setFont(uiFont(12, QFont::Medium, this));
        p.drawText(QRectF(12 + s.width() + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   qs(widgetDisplayName(m_key)));
    }

private:
    PopoverWidgetKey m_key;
    const platform::qt::IconProvider& m_icons;
    bool m_enabled = false;
    QColor m_accent;
};

}  // namespace

PopoverEditPanel::PopoverEditPanel(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                                   QWidget* parent)
    : QWidget(parent), m_settings(settings), m_icons(icons) {
    for (int i = 0; i < 2; ++i) {
        m_titles[i] = textLabel(QString::fromUtf8(editRows()[i].title), uiFont(10, QFont::Medium),
                                views::popoverSecondaryText(false), false, this);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_strips[i] = scroll;
        auto* strip = new QWidget;
        // The scroll area takes ownership of the strip, which in turn owns its chips as their
        // parent.
        scroll->setWidget(strip);
        strip->setAutoFillBackground(false);  // setWidget turns it on
        // Chips are created once for each key of the row, whatever its flag. refresh later decides
        // which of them are shown, so toggling a widget never creates or deletes a button.
        for (auto key : editRows()[i].keys) {
            auto* chip = new ChipButton(key, icons, strip);
            connect(chip, &QAbstractButton::clicked, this,
                    [this, chip, key] { core::setEnabled(key, !chip->flagWhenBuilt(), m_settings); });
            m_chips[key] = chip;
        }
    }
    m_hint = textLabel(QString::fromUtf8("通过拖放重新排列小工具。"), uiFont(10), views::popoverSecondaryText(false),
                       false, this);
    auto* done = new PaintedButton(this);
    m_done = done;
    QFontMetricsF fm(uiFont(12, QFont::Medium));
    // The text size plus 24 across and 12 down leaves 12 pt at each side and 6 pt above and below.
    done->hint =
        QSize(int(std::ceil(fm.horizontalAdvance(QString::fromUtf8("已完成")))) + 24, int(std::ceil(fm.height())) + 12);
    // The look and glass are read at paint time, so setLook can replace them without rebuilding
    // this closure.
    done->painter = [this](QPainter& p, const QRectF& r) {
        QPainterPath capsule;
        // The half-point inset keeps a 1 pt outline, which is drawn centred on the path, inside
        // the button's rectangle.
        capsule.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        p.fillPath(capsule, m_glass.fill);
        if (m_glass.outline) {
            p.setPen(QPen(m_glass.outline->colour, m_glass.outline->lineWidth));
            p.drawPath(capsule);
        }
        p.setPen(views::popoverPrimaryText(m_look.dark));
        p.setFont(uiFont(12, QFont::Medium, m_done));
        p.drawText(r, Qt::AlignCenter, QString::fromUtf8("已完成"));
    };
    connect(done, &QAbstractButton::clicked, this, [this] { m_settings.popoverEditMode.set(false); });
    QPointer<PopoverEditPanel> self(this);
    // The guard turns a notification that outlives the panel into a no-op.
    auto again = [self](const auto&) {
        if (self) self->refresh();
    };
    for (auto key : core::allCases<PopoverWidgetKey>())
        m_cancellables += core::widgetFlag(key, m_settings).sink(again, {.dropFirst = true});
    refresh();
}

PopoverEditPanel::~PopoverEditPanel() {
    m_cancellables.cancelAll();
}

void PopoverEditPanel::setLook(const WidgetListLook& look, const views::HeaderGlassSurface& glass) {
    m_look = look;
    m_glass = glass;
    for (auto* label : {m_titles[0], m_titles[1], m_hint}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, views::popoverSecondaryText(look.dark));
        label->setPalette(pal);
    }
    refresh();
}

void PopoverEditPanel::refresh() {
    // Reads the settings directly instead of a cached copy, so the rows and the chips' flags in
    // one pass come from the same source.
    auto enabled = [this](PopoverWidgetKey key) { return core::isEnabled(key, m_settings); };
    for (int i = 0; i < 2; ++i) m_rowChips[i] = chipsFor(editRows()[i], enabled);
    // The cast relies on m_chips holding nothing but the ChipButton objects made in the
    // constructor.
    for (auto& [key, chip] : m_chips) static_cast<ChipButton*>(chip)->set(enabled(key), m_look.accent);
    relayout();
    update();
}

void PopoverEditPanel::relayout() {
    // Before the panel has a width, the layout assumes the same 390 that sizeHint reports.
    int w = width() > 0 ? width() : 390;
    int y = 0;
    y += 1 + 10;  // the divider
    for (int i = 0; i < 2; ++i) {
        QSize t = m_titles[i]->sizeHint();
        m_titles[i]->setGeometry(0, y, w, t.height());
        y += t.height() + 6;
        int x = 0;
        for (auto& [key, chip] : m_chips) chip->hide();
        for (auto key : m_rowChips[i]) {
            QWidget* chip = m_chips[key];
            QSize s = chip->sizeHint();
            chip->setGeometry(x, 2, s.width(), s.height());
            chip->show();
            // Chips 80 and 60 wide land at 0 and 88 and leave x at 156, so the strip's width
            // includes one trailing gap of 8.
            x += s.width() + 8;
        }
        // The extra 4 is 2 pt above and 2 pt below the chip, which is placed at y = 2.
        int stripH = kChipHeight + 4;
        auto* scroll = static_cast<QScrollArea*>(m_strips[i]);
        // A row without chips still gets a strip 1 pt wide and keeps its full height, so emptying
        // a row does not move what lies below.
        scroll->widget()->resize(std::max(x, 1), stripH);
        scroll->setGeometry(0, y, w, stripH);
        y += stripH + 10;
    }
    // Chips of the other row were hidden by the loop above; show them again.
    for (int i = 0; i < 2; ++i)
        for (auto key : m_rowChips[i]) m_chips[key]->show();
    QSize done = m_done->sizeHint();
    QSize hint = m_hint->sizeHint();
    m_done->setGeometry(w - done.width(), y, done.width(), done.height());
    m_hint->setGeometry(0, y + (done.height() - hint.height()) / 2, w - done.width() - 8, hint.height());
    y += done.height();
    // The new height is stored before the callback runs. If the owner resizes the panel in
    // response, the nested relayout finds the height unchanged and does not call back again.
    if (y != m_height) {
        m_height = y;
        updateGeometry();
        if (onHeightChange) onHeightChange();
    }
}

QSize PopoverEditPanel::sizeHint() const {
    return {390, m_height};
}

std::vector<PopoverWidgetKey> PopoverEditPanel::chips(int row) const {
    // Rows are 0 and 1; at() throws for an index out of range.
    return m_rowChips.at(row);
}

QWidget* PopoverEditPanel::chip(PopoverWidgetKey key) const {
    auto it = m_chips.find(key);
    return it == m_chips.end() ? nullptr : it->second;
}

void PopoverEditPanel::endEditMode() {
    // Tests first so that ending an edit mode that is already off writes nothing to the settings.
    if (m_settings.popoverEditMode.get()) m_settings.popoverEditMode.set(false);
}

void PopoverEditPanel::resizeEvent(QResizeEvent*) {
    relayout();
}

void PopoverEditPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor line = m_look.dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40);
    line.setAlphaF(line.alphaF() * 0.4 / 0.16 * 0.16);
    p.fillRect(QRectF(0, 0, width(), 1), line);
}

}  // namespace voltaro::menubar
