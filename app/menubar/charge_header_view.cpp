/*
 * Lays out and paints the charge header and routes its clicks and keys to the caller's actions.
 * ChargeHeaderView keeps the last Inputs and a LimitEditor, and refresh() derives what the
 * children show from these two, so a changed input or edit state has to be followed by refresh().
 * A click on a switch only calls an action; the switch changes its look when new inputs arrive
 * through setInputs(). The base class paints shadow and backdrop, then leaves the inside to
 * paintContent().
 */
#include "app/menubar/charge_header_view.h"

#include <QFontMetricsF>
#include <cmath>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/views/component_edge_shadow.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::menubar {

namespace {

using views::ComponentEdgeShadow;

// One shadow object serves the size hints, controlRect() and the painting, so the space reserved
// around a control matches the space cut off again when it is drawn.
const ComponentEdgeShadow kControlShadow(ComponentEdgeShadow::Elevation::control, true);
constexpr double kControlHeight = 30;
constexpr double kCapsuleWidth = 100;
constexpr double kLabelPadding = 9;
constexpr double kLabelSpacing = 9;
constexpr double kCapsuleLeading = 8;

QPainterPath shapePath(HeaderControl::Shape shape, const QRectF& r) {
    QPainterPath p;
    if (shape == HeaderControl::Shape::circle)
        p.addEllipse(r);
    else
        p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return p;
}

QColor primary(bool dark, double alpha) {
    QColor c = dark ? QColor(Qt::white) : QColor(Qt::black);
    c.setAlphaF(float(alpha));
    return c;
}

int textWidth(const QString& text, const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(text);
}

}  // namespace

HeaderControl::HeaderControl(Shape shape, QWidget* parent) : QAbstractButton(parent), m_shape(shape) {
    setCursor(Qt::ArrowCursor);
    // Neither a click nor Tab gives the focus to these buttons, so pressing one does not by itself
    // move it out of an open limit field.
    setFocusPolicy(Qt::NoFocus);
}

void HeaderControl::setLook(const HeaderLook& look) {
    m_look = look;
    update();
}

void HeaderControl::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    update();
}

QRectF HeaderControl::controlRect() const {
    QMarginsF m = kControlShadow.margins();
    return QRectF(rect()).marginsRemoved(m);
}

QColor HeaderControl::foreground() const {
    return m_active ? m_look.tint : primary(m_look.dark, 0.85);
}

void HeaderControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the shadow, the backdrop and the content all fade when the
    // control is disabled.
    if (!isEnabled()) p.setOpacity(charge_header::kDisabledOpacity);
    QRectF r = controlRect();
    QPainterPath shape = shapePath(m_shape, r);
    kControlShadow.paint(p, shape, m_look.dark);
    if (m_active) {
        // The active backdrop is nearly opaque white in dark mode too, which is why foreground()
        // switches to the tint instead of the primary colour, itself white in dark mode.
        p.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.95f));
    } else {
        p.fillPath(shape, m_look.glass.fill);
        if (m_look.glass.outline) {
            p.setPen(QPen(m_look.glass.outline->colour, m_look.glass.outline->lineWidth));
            p.drawPath(shape);
        }
    }
    paintContent(p, r);
}

HeaderSwitch::HeaderSwitch(QString title, QString symbol, const platform::qt::IconProvider& icons, QWidget* parent)
    : HeaderControl(Shape::capsule, parent), m_title(std::move(title)), m_symbol(std::move(symbol)), m_icons(icons) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HeaderSwitch::sizeHint() const {
    // Must add up the same parts, with the same font and icon size, as paintContent() lays out. A
    // title 42 wide with an icon 20 wide gives 18 + 42 + 9 + 20 = 89, before the shadow's space is
    // added.
    double w = 2 * kLabelPadding + textWidth(m_title, views::uiFont(14, QFont::DemiBold)) + kLabelSpacing +
               m_icons.size(m_symbol, 20).width();
    return kControlShadow.sizeWithShadow(QSizeF(std::ceil(w), kControlHeight)).toSize();
}

void HeaderSwitch::paintContent(QPainter& p, const QRectF& r) {
    QColor ink = foreground();
    QFont font = views::uiFont(14, QFont::DemiBold, this);
    p.setFont(font);
    p.setPen(ink);
    double x = r.x() + kLabelPadding;
    double tw = textWidth(m_title, font);
    p.drawText(QRectF(x, r.y(), tw + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    QSizeF symbol = m_icons.size(m_symbol, 20);
    m_icons.paint(p, m_symbol,
                  QRectF(x + tw + kLabelSpacing, r.center().y() - symbol.height() / 2, symbol.width(), symbol.height()),
                  ink);
}

SettingsButton::SettingsButton(const platform::qt::IconProvider& icons, QWidget* parent)
    : HeaderControl(Shape::circle, parent), m_icons(icons) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(charge_header::settingsHelp());
}

QSize SettingsButton::sizeHint() const {
    return kControlShadow.sizeWithShadow(QSizeF(kControlHeight, kControlHeight)).toSize();
}

void SettingsButton::paintContent(QPainter& p, const QRectF& r) {
    const QString name = QStringLiteral("square.grid.2x2");
    QSizeF s = m_icons.size(name, 18);
    m_icons.paint(p, name, QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), foreground());
}

void LimitField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event keeps Escape from travelling on to the parent widgets, where it
        // could act a second time.
        event->accept();
        if (onEscape) onEscape();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LimitField::focusOutEvent(QFocusEvent* event) {
    // The base class goes first, so the line edit has finished its own focus handling before the
    // callback hides it.
    QLineEdit::focusOutEvent(event);
    // A focus that goes to a menu or a pop-up comes back; only a real move away applies.
    if (event->reason() == Qt::PopupFocusReason) return;
    if (onFocusLost) onFocusLost();
}

LimitCapsule::LimitCapsule(QWidget* parent) : HeaderControl(Shape::capsule, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_editor = new QWidget(this);
    auto* row = new QHBoxLayout(m_editor);
    row->setContentsMargins(int(kCapsuleLeading), 0, 0, 0);
    row->setSpacing(2);
    m_prefix = new QLabel(QStringLiteral("限制："), m_editor);
    m_prefix->setTextFormat(Qt::PlainText);
    m_prefix->setFont(views::uiFont(14, QFont::DemiBold));
    m_field = new LimitField(m_editor);
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setFont(views::uiFont(14, QFont::DemiBold));
    // 28 pt, or what three digits of our face need beside the field's own 2 px margins: its
    // bold digits are wider than the system's, and "100" would be cut.
    const int digits = int(std::ceil(QFontMetricsF(m_field->font()).horizontalAdvance(QStringLiteral("100"))));
    // The extra 4 covers the margin on both sides: digits 22 wide stay at 28, digits 27 wide make
    // the field 31.
    m_field->setFixedWidth(std::max(28, digits + 4));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    m_percent = new QLabel(QStringLiteral("%"), m_editor);
    m_percent->setFont(views::uiFont(13, QFont::DemiBold));
    row->addWidget(m_prefix);
    row->addWidget(m_field);
    row->addWidget(m_percent);
    row->addStretch(1);
    m_editor->hide();
}

QSize LimitCapsule::sizeHint() const {
    return kControlShadow.sizeWithShadow(QSizeF(kCapsuleWidth, kControlHeight)).toSize();
}

void LimitCapsule::setEditing(bool editing) {
    QColor ink = primary(m_look.dark, 0.85);
    // The percent sign gets half the strength of the other text, an alpha of 0.425.
    QColor secondary = primary(m_look.dark, 0.5 * 0.85);
    auto colour = [](QWidget* w, const QColor& c) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, c);
        palette.setColor(QPalette::Text, c);
        w->setPalette(palette);
    };
    colour(m_prefix, ink);
    colour(m_field, ink);
    colour(m_percent, secondary);
    // Hiding the editor while its field has the focus makes the field lose it, which calls
    // onFocusLost. The edit state must therefore be closed before this runs with false, or a
    // cancelled draft would be committed.
    m_editor->setVisible(editing);
    update();
}

void LimitCapsule::resizeEvent(QResizeEvent* event) {
    HeaderControl::resizeEvent(event);
    // The editor covers the control's own rectangle, not the shadow's space, so its row lines up
    // with the painted capsule.
    m_editor->setGeometry(controlRect().toRect());
}

void LimitCapsule::paintContent(QPainter& p, const QRectF& r) {
    // The editor brings its own prefix label and number; painting the text as well would show both
    // on top of each other.
    if (m_editor->isVisible()) return;
    p.setPen(primary(m_look.dark, 0.85));
    p.setFont(views::uiFont(14, QFont::DemiBold, this));
    p.drawText(r.adjusted(kCapsuleLeading, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

ChargeHeaderView::ChargeHeaderView(const platform::qt::IconProvider& icons, Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_capsule = new LimitCapsule(this);
    m_discharge = new HeaderSwitch(charge_header::dischargeTitle(), QStringLiteral("minus.circle"), icons, this);
    m_topUp = new HeaderSwitch(charge_header::topUpTitle(), QStringLiteral("plus.circle"), icons, this);
    m_settings = new SettingsButton(icons, this);
    row->addWidget(m_capsule, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_discharge, 0, Qt::AlignVCenter);
    row->addWidget(m_topUp, 0, Qt::AlignVCenter);
    row->addWidget(m_settings, 0, Qt::AlignVCenter);
    setFixedHeight(int(kRowHeight));

    connect(m_capsule, &QAbstractButton::clicked, this, [this] { beginEditing(); });
    connect(m_discharge, &QAbstractButton::clicked, this, [this] {
        // Asks for the opposite of the last input, not of a state kept in the button.
        if (m_actions.setAutoDischarge) m_actions.setAutoDischarge(!m_inputs.autoDischargeEnabled);
    });
    connect(m_topUp, &QAbstractButton::clicked, this, [this] {
        if (m_actions.toggleFullCharge) m_actions.toggleFullCharge();
    });
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (m_actions.openSettings) m_actions.openSettings();
    });
    LimitField* field = m_capsule->field();
    connect(field, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        // setText() below emits textChanged again; the flag stops that nested call from filtering
        // a second time.
        if (m_filtering) return;
        QString kept = m_editor.setDraft(text);
        // Writes back only when the filter removed something, since setText() moves the cursor to
        // the end. Typing "8a" puts "8" back.
        if (kept != text) {
            m_filtering = true;
            field->setText(kept);
            m_filtering = false;
        }
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { commitLimitDraft(); });
    field->onEscape = [this] { cancelEditing(); };
    field->onFocusLost = [this] { commitLimitDraft(); };
    // Needs all four children, so it stays last in the constructor.
    refresh();
}

void ChargeHeaderView::setInputs(const Inputs& inputs) {
    m_inputs = inputs;
    // An open edit keeps its typed text, because refresh() does not touch the field's content. A
    // new lower bound still counts when that edit is committed.
    refresh();
}

void ChargeHeaderView::setLook(const HeaderLook& look) {
    for (HeaderControl* c : std::initializer_list<HeaderControl*>{m_capsule, m_discharge, m_topUp, m_settings})
        c->setLook(look);
    // The looks are handed out first because setEditing(), called from refresh(), colours the
    // labels from the capsule's stored look.
    refresh();
}

void ChargeHeaderView::beginEditing() {
    if (m_editor.editing()) return;
    // Starts from the stored limit, even while the capsule shows a drag preview.
    m_editor.open(m_inputs.chargeLimit);
    m_filtering = true;
    m_capsule->field()->setText(m_editor.draft());
    m_filtering = false;
    // Makes the field visible before it is given the focus. Selecting everything afterwards lets
    // the first typed digit replace the old limit.
    refresh();
    m_capsule->field()->setFocus(Qt::OtherFocusReason);
    m_capsule->field()->selectAll();
}

void ChargeHeaderView::commitLimitDraft() {
    if (!m_editor.editing()) return;
    // Runs before refresh(), so the editor is already closed when hiding the field reports a lost
    // focus, and that second call returns at the check above. The capsule shows the new limit once
    // setInputs() delivers it.
    m_editor.commit(m_inputs.lowerBound, m_actions.setChargeLimit);
    refresh();
}

void ChargeHeaderView::cancelEditing() {
    if (!m_editor.editing()) return;
    // Closing the editor first turns the commit triggered by the hidden field's focus loss into a
    // no-op, so Escape sends nothing.
    m_editor.cancel();
    refresh();
}

void ChargeHeaderView::refresh() {
    using namespace charge_header;
    // Only the capsule's text follows a drag: with a limit of 80 and a preview of 65 it reads 65,
    // while the help texts and the top-up switch still go by 80.
    m_capsule->setText(capsuleText(m_inputs.limitDragPreview.value_or(m_inputs.chargeLimit)));
    m_capsule->setToolTip(capsuleHelp(m_inputs.lowerBound));
    m_capsule->setEditing(m_editor.editing());
    m_discharge->setActive(m_inputs.autoDischargeEnabled);
    // Without the helper the switch takes no clicks, and its help text says why.
    m_discharge->setEnabled(m_inputs.helperConnected);
    m_discharge->setToolTip(dischargeHelp(m_inputs.helperConnected, m_inputs.chargeLimit));
    m_topUp->setActive(m_inputs.chargeLimit >= 100);
    m_topUp->setToolTip(topUpHelp(m_inputs.chargeLimit, m_inputs.fullChargeRestoreLimit));
}

}  // namespace voltaro::menubar
