/*
 * Builds and paints the onboarding screen. rebuild() is the centre: it reads the manager's step,
 * builds a new content widget, swaps it for the old one and renews the bottom bar. Clicks go to
 * the manager or the settings, and their published changes come back to rebuild() through the
 * constructor's subscriptions; the launch-at-login box also calls it directly. Colours are set
 * into the widgets as they are built, so a new look takes the same path. A single animation object
 * serves all fades and finds its target through m_content.
 */
#include "app/window/onboarding/onboarding_view.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"
#include "app/views/ui_fonts.h"
#include "app/window/onboarding/accent_button.h"
#include "app/window/onboarding/onboarding_manager.h"
#include "app/window/onboarding/onboarding_model.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

// The system's text styles, in points.
constexpr double kTitle = 22, kTitle2 = 17, kTitle3 = 15, kHeadline = 13, kBody = 13, kSubheadline = 11, kFootnote = 10,
                 kCaption = 10;

const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);
const QColor kYellow(255, 204, 0);

QColor primaryText(bool dark) {
    // Alpha 217 of 255 is about 85 % opacity.
    return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}
QColor secondaryText(bool dark) {
    // Alpha 153 of 255 is 60 % opacity, which sets this text back from the primary one.
    return dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}
// The colour is taken by value, so the shared constants and the look's accent stay unchanged.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

// A symbol at a point size in one colour.
class SymbolView final : public QWidget {
public:
    SymbolView(platform::qt::IconProvider& icons, QString name, double points, QColor tint, QWidget* parent)
        : QWidget(parent), m_icons(icons), m_name(std::move(name)), m_points(points), m_tint(tint) {
        // The object name carries the symbol's name, so a given symbol can be found among the
        // view's children.
        setObjectName(QStringLiteral("symbol:") + m_name);
        // The widget is exactly as large as the symbol at this point size; a symbol that measures
        // empty still gets 1 x 1.
        setFixedSize(m_icons.size(m_name, m_points).toSize().expandedTo({1, 1}));
    }
    QColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_icons.paint(p, m_name, rect(), m_tint);
    }

private:
    // Held by reference: the provider must outlive the widget, which asks it again at each paint.
    platform::qt::IconProvider& m_icons;
    QString m_name;
    double m_points;
    QColor m_tint;
};

// A filled rounded box behind its children.
class RoundedBox final : public QWidget {
public:
    RoundedBox(QColor fill, double radius, QWidget* parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(shape, m_fill);
    }

private:
    QColor m_fill;
    double m_radius;
};

// A preset card: symbol, title and subtitle at the top leading corner of a rounded card.
class PresetCardButton final : public QAbstractButton {
public:
    // The selection and the look are fixed when the card is made. A card is never updated in
    // place; a change of either arrives as a new card from a rebuilt step.
    PresetCardButton(const PresetCard& card, bool selected, const OnboardingView::Look& look,
                     platform::qt::IconProvider& icons, QWidget* parent)
        : QAbstractButton(parent), m_card(card), m_selected(selected), m_look(look), m_icons(icons) {
        setObjectName(QStringLiteral("presetCard:") + QString::fromUtf8(core::rawValue(card.preset).data()));
        setCheckable(false);
        setMinimumHeight(120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    bool selected() const { return m_selected; }
    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        QPainterPath shape;
        shape.addRoundedRect(bounds, 12, 12);
        // The selected card has a 10 % accent fill; the others have a 4 % tint of the text colour,
        // which works in both light and dark.
        p.fillPath(shape, m_selected ? withAlpha(m_look.accent, 0.1) : withAlpha(primaryText(m_look.dark), 0.04));
        if (m_selected) {
            p.setPen(QPen(withAlpha(m_look.accent, 0.55), 1.2));
            // A stroke is centred on its path, so half of the 1.2 width would fall outside the
            // card and be cut off. The 0.6 inset keeps it inside, and the radius shrinks with it,
            // from 12 to 11.4, to stay parallel to the fill's edge.
            p.drawRoundedRect(bounds.adjusted(0.6, 0.6, -0.6, -0.6), 11.4, 11.4);
        }
        const double padding = 12;
        // y runs down the card: each part is placed at y and then moves it by its own height plus
        // a gap of 6.
        double y = padding;
        const QSizeF symbol = m_icons.size(m_card.symbol, 18);
        m_icons.paint(p, m_card.symbol, QRectF(padding, y, symbol.width(), symbol.height()),
                      m_selected ? m_look.accent : secondaryText(m_look.dark));
        y += symbol.height() + 6;
        const double width = bounds.width() - 2 * padding;
        p.setFont(views::uiFont(13, QFont::DemiBold, this));
        p.setPen(primaryText(m_look.dark));
        // The 1000 is just room to measure in. boundingRect returns the height the wrapped title
        // really takes, so a title of two lines pushes the subtitle down instead of running into
        // it.
        const QRectF title = p.boundingRect(QRectF(padding, y, width, 1000), Qt::TextWordWrap, m_card.title);
        p.drawText(title, Qt::TextWordWrap, m_card.title);
        y = title.bottom() + 6;
        p.setFont(views::uiFont(10, QFont::Normal, this));
        p.setPen(secondaryText(m_look.dark));
        // The subtitle gets what is left above the bottom padding. If the title ends at 60 in a
        // card 120 high, y is 66 and 42 remain.
        p.drawText(QRectF(padding, y, width, bounds.height() - y - padding), Qt::TextWordWrap | Qt::AlignLeft,
                   m_card.subtitle);
    }

private:
    PresetCard m_card;
    bool m_selected;
    OnboardingView::Look m_look;
    platform::qt::IconProvider& m_icons;
};

// The four dots: filled with the accent up to the current step.
class StepDots final : public QWidget {
public:
    StepDots(const OnboardingManager& manager, const OnboardingView::Look& look, QWidget* parent)
        : QWidget(parent), m_manager(manager), m_look(look) {
        setFixedHeight(8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Four dots of 8 with three gaps of 8 make 56. In a width of 500 the first starts at 222
        // and the others follow 16 apart, at 238, 254 and 270.
        const double total = OnboardingManager::totalSteps * 8 + (OnboardingManager::totalSteps - 1) * 8;
        double x = (width() - total) / 2;
        for (int i = 0; i < OnboardingManager::totalSteps; ++i, x += 16) {
            // The step is read at paint time, so an update() is enough to move the dots and this
            // widget need not be rebuilt.
            p.setBrush(stepDotFilled(i, m_manager.currentStep.get()) ? m_look.accent : QColor(128, 128, 128, 77));
            p.drawEllipse(QRectF(x, 0, 8, 8));
        }
    }

private:
    const OnboardingManager& m_manager;
    // A reference to the view's own look, unlike the copy in PresetCardButton, because this widget
    // outlives a change of look.
    const OnboardingView::Look& m_look;
};

// The platform's bordered button in the view's appearance.
void styleBordered(QPushButton* button, double points, bool dark) {
    button->setFont(views::uiFont(points, QFont::Normal, button));
    // Starts from the button's own palette and replaces three roles, so the remaining roles keep
    // their values.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, dark ? QColor(0x5a, 0x5a, 0x5c) : QColor(255, 255, 255));
    palette.setColor(QPalette::ButtonText, primaryText(dark));
    palette.setColor(QPalette::WindowText, primaryText(dark));
    button->setPalette(palette);
}

QLabel* label(const QString& text, double points, QFont::Weight weight, QColor colour, bool centred, QWidget* parent) {
    auto* l = new QLabel(parent);
    // Plain text keeps Qt from reading markup into a string, which matters for the service's
    // status message, a text not fixed here.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(views::uiFont(points, weight, l));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    // Wrapping lets a long text grow downwards within the fixed width of the view.
    l->setWordWrap(true);
    l->setAlignment(centred ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// Gives a step its vertical layout, which the step widget owns. The spacing is also the top
// margin, so the first child stands as far below the dots' gap as the children stand from one
// another.
QVBoxLayout* stepStack(QWidget* step, double spacing) {
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, int(spacing), 0, 0);
    layout->setSpacing(int(spacing));
    return layout;
}

// A child with horizontal padding, centred in the stack.
void addPadded(QVBoxLayout* stack, QWidget* child, int padding, Qt::Alignment alignment = {}) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(padding, 0, padding, 0);
    // With the default empty alignment the child fills the width between the paddings; an
    // alignment would keep it at its own size.
    row->addWidget(child, 0, alignment);
    stack->addLayout(row);
}

// Symbol, then title over description, then a flexible space.
QWidget* symbolRow(platform::qt::IconProvider& icons, const QString& symbol, double symbolPoints, QColor tint,
                   double frameWidth, QLabel* title, QLabel* description, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* frame = new QWidget(row);
    auto* icon = new SymbolView(icons, symbol, symbolPoints, tint, frame);
    // The frame is at least frameWidth wide, so symbols of different widths share one column and
    // their titles line up. With 0 it is as wide as the symbol. A symbol 24 wide in a frame of 32
    // is moved 4 to the right.
    frame->setFixedSize(int(std::max<double>(frameWidth, icon->width())), icon->height());
    icon->move((frame->width() - icon->width()) / 2, 0);
    h->addWidget(frame, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Callers create the two labels without a parent; from here the row owns and deletes them.
    title->setParent(row);
    description->setParent(row);
    texts->addWidget(title);
    texts->addWidget(description);
    h->addLayout(texts, 1);
    return row;
}

}  // namespace

OnboardingView::OnboardingView(OnboardingManager& manager, core::SettingsManager& settings,
                               core::LaunchAtLoginService& launchAtLogin, platform::qt::IconProvider& icons,
                               QWidget* parent)
    : QWidget(parent), m_manager(manager), m_settings(settings), m_launchAtLogin(launchAtLogin), m_icons(icons) {
    setFixedSize(500, 450);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 24, 0, 0);
    m_layout->setSpacing(0);
    m_dots = new StepDots(m_manager, m_look, this);
    m_layout->addWidget(m_dots);
    m_layout->addSpacing(16);
    // The bar lies over the bottom of the view rather than in the stack: a step taller than
    // its share (the check step with both warnings) runs into the 16 pt above the buttons
    // instead of squeezing its text.
    m_bottomBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(24, 0, 24, 24);
    // The first build needs the dots, the spacing and the bar above to exist: rebuild() inserts
    // the step behind the first two and fills the third.
    rebuild();

    // The current state has just been drawn, so each subscription drops its first value. The
    // generic parameter lets one lambda serve values of different types, since rebuild() reads
    // them itself.
    auto redraw = [this](const auto&) { rebuild(); };
    // m_subscriptions is the last member declared and so the first destroyed, before the other
    // members that rebuild() uses.
    m_subscriptions += m_manager.currentStep.sink(redraw, {.dropFirst = true});
    m_subscriptions += m_manager.systemStatus.sink(redraw, {.dropFirst = true});
    m_subscriptions += m_settings.popoverStylePreset.sink(redraw, {.dropFirst = true});
    m_subscriptions += m_settings.autoLaunch.sink(redraw, {.dropFirst = true});
    m_subscriptions += m_settings.showDockIcon.sink(redraw, {.dropFirst = true});
}

void OnboardingView::setLook(Look look) {
    m_look = look;
    rebuild();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), platform::qt::materialFill(platform::qt::Material::windowBackground, m_look.dark));
}

void OnboardingView::rebuild() {
    const int step = m_manager.currentStep.get();
    // m_shownStep is -1 until the first build, so the first step appears without a fade.
    const bool stepChanged = m_shownStep >= 0 && step != m_shownStep;
    // The text belongs to the step on which the flip failed. A redraw of the same step keeps it,
    // which is what lets the launch-at-login box show it after its own rebuild.
    if (step != m_shownStep) m_autoLaunchStatus.reset();
    m_shownStep = step;
    // Any step outside 0 to 2 gives the completion page; the clamp below keeps the object name
    // within step0 to step3.
    QWidget* next = step == 0   ? buildWelcome()
                    : step == 1 ? buildCheck()
                    : step == 2 ? buildPresets()
                                : buildCompletion();
    next->setObjectName(QStringLiteral("step%1").arg(std::clamp(step, 0, 3)));
    if (m_content) {
        // replaceWidget() hands back the old layout item, which the caller must delete. The old
        // widget itself is not deleted by this and is dealt with below.
        delete m_layout->replaceWidget(m_content, next);
        // Hidden at once so that it does not show over the new step while it waits for deletion.
        m_content->hide();
        // Deletion waits for the event loop because rebuild() can run inside a click handler of
        // one of the old step's children, as with the launch-at-login box. Deleting here would
        // destroy the sender in the middle of its signal.
        m_content->deleteLater();
    } else {
        // Index 2 comes after the dots at 0 and the spacing at 1. Stretch 1 gives the step the
        // remaining height.
        m_layout->insertWidget(2, next, 1);
    }
    // Must be set before fadeIn(), whose animation callbacks act on m_content.
    m_content = next;
    // A child added to a parent that is already visible stays hidden until it is shown.
    next->show();
    if (stepChanged) {
        fadeIn(*next);
    } else if (isStepAnimating()) {
        // A redraw during the fade: the new content takes the fade where it is.
        auto* effect = new QGraphicsOpacityEffect(next);
        // Without this, a settings change halfway through a fade would make the step jump to full
        // opacity. The running animation then drives the new effect, as it looks up m_content's
        // effect at each tick.
        effect->setOpacity(m_stepAnimation->currentValue().toDouble());
        next->setGraphicsEffect(effect);
    }
    rebuildBottomBar();
    // The dots and the background are not replaced, so they need a repaint to take up the new step
    // or look.
    m_dots->update();
    update();
}

void OnboardingView::fadeIn(QWidget& step) {
    // Created on the first change of step and reused afterwards, so the signals are connected
    // once.
    if (!m_stepAnimation) {
        m_stepAnimation = new QVariantAnimation(this);
        m_stepAnimation->setDuration(kStepAnimationMs);
        m_stepAnimation->setEasingCurve(QEasingCurve::InOutQuad);
        m_stepAnimation->setStartValue(0.0);
        m_stepAnimation->setEndValue(1.0);
        connect(m_stepAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // Goes through m_content rather than the step passed in, since a redraw during the
            // fade replaces that widget. m_content is a QPointer and reads null once its widget is
            // gone.
            if (!m_content) return;
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect()))
                effect->setOpacity(value.toDouble());
        });
        // Whole again: no effect left to slow the step's painting.
        connect(m_stepAnimation, &QVariantAnimation::finished, this, [this] {
            if (m_content) m_content->setGraphicsEffect(nullptr);
        });
    }
    // A change of step during a fade starts again from 0. Stopping early does not emit finished,
    // so the cleanup above does not run for it.
    m_stepAnimation->stop();
    auto* effect = new QGraphicsOpacityEffect(&step);
    // Transparent before the animation starts, so the new step does not flash at full strength
    // first.
    effect->setOpacity(0);
    // The widget takes ownership of the effect and deletes any earlier one.
    step.setGraphicsEffect(effect);
    m_stepAnimation->start();
}

bool OnboardingView::isStepAnimating() const {
    // Before the first change of step there is no animation object, and the answer is false.
    return m_stepAnimation && m_stepAnimation->state() == QAbstractAnimation::Running;
}

double OnboardingView::stepOpacity() const {
    if (!m_content) return 1;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect());
    // A step without an opacity effect is not fading and counts as 1, as does a view with no
    // content.
    return effect ? effect->opacity() : 1;
}

void OnboardingView::finishStepAnimation() {
    if (!isStepAnimating()) return;
    m_stepAnimation->stop();
    // stop() does not emit finished before the end is reached, so the effect is removed here;
    // otherwise the step would stay at the opacity it had.
    if (m_content) m_content->setGraphicsEffect(nullptr);
}

void OnboardingView::rebuildBottomBar() {
    auto* bar = static_cast<QHBoxLayout*>(m_bottomBar->layout());
    for (QAbstractButton* old : {m_left, m_right}) {
        // Both buttons are null on the first call.
        if (!old) continue;
        bar->removeWidget(old);
        old->hide();
        // Deferred for the same reason as the old step: a rebuild begun from a button's own click
        // must not destroy that button before its signal returns.
        old->deleteLater();
    }
    while (bar->count() > 0) delete bar->takeAt(0);
    const int step = m_manager.currentStep.get();
    // The window:: prefix is needed: inside this class the plain names would find the member
    // functions leftButton() and rightButton(), which return the widgets.
    const BottomBarButton left = window::leftButton(step);
    const BottomBarButton right = window::rightButton(step);
    auto* leftButton = new QPushButton(left.title, m_bottomBar);
    styleBordered(leftButton, 13, m_look.dark);
    leftButton->setObjectName(QStringLiteral("leftButton"));
    auto* rightButton = new AccentButton(right.title, m_bottomBar);
    rightButton->setObjectName(QStringLiteral("rightButton"));
    rightButton->setAccent(m_look.accent);
    QObject::connect(leftButton, &QPushButton::clicked, this,
                     [this, action = left.action] { perform(action, m_manager); });
    QObject::connect(rightButton, &QAbstractButton::clicked, this,
                     [this, action = right.action] { perform(action, m_manager); });
    bar->addWidget(leftButton);
    bar->addStretch(1);
    bar->addWidget(rightButton);
    m_left = leftButton;
    m_right = rightButton;
    // The taller button plus the bar's bottom margin of 24. With buttons 32 high the bar is 56
    // high and starts at y = 394 in the 450 high view.
    const int barHeight = std::max(leftButton->sizeHint().height(), rightButton->sizeHint().height()) + 24;
    m_bottomBar->setGeometry(0, height() - barHeight, width(), barHeight);
    // Keeps the bar's height free at the bottom, since the bar is not part of this layout and
    // would otherwise cover the step.
    m_layout->setContentsMargins(0, 24, 0, barHeight);
    // The new step was created after the bar and is stacked above it; without this it could cover
    // the buttons and take their clicks where the two overlap.
    m_bottomBar->raise();
}

QWidget* OnboardingView::buildWelcome() {
    auto* step = new QWidget(this);
    auto* stack = stepStack(step, 20);
    const bool dark = m_look.dark;
    stack->addWidget(new SymbolView(m_icons, QStringLiteral("battery.100.bolt"), 64, m_look.accent, step), 0,
                     Qt::AlignHCenter);
    stack->addWidget(label(QStringLiteral("欢迎使用 Voltaro"), kTitle, QFont::Bold, primaryText(dark), true, step));
    addPadded(stack,
              label(QStringLiteral("智能电池保养工具，帮助您延长电池寿命"), kBody, QFont::Normal, secondaryText(dark),
                    true, step),
              40);
    auto* features = new QWidget(step);
    auto* list = new QVBoxLayout(features);
    list->setContentsMargins(40, 10, 40, 0);
    list->setSpacing(12);
    // The frame of 32 puts symbols of differing widths in one column, so the three titles start at
    // the same x.
    for (const SymbolRow& feature : welcomeFeatures())
        list->addWidget(symbolRow(
            m_icons, feature.symbol, 22, m_look.accent, 32,
            label(feature.title, kHeadline, QFont::DemiBold, primaryText(dark), false, nullptr),
            label(feature.description, kSubheadline, QFont::Normal, secondaryText(dark), false, nullptr), features));
    stack->addWidget(features);
    // Takes up the spare height, so the content stays at the top instead of being spread over the
    // step.
    stack->addStretch(1);
    return step;
}

QWidget* OnboardingView::buildCheck() {
    auto* step = new QWidget(this);
    auto* stack = stepStack(step, 20);
    const bool dark = m_look.dark;
    // One copy serves both the overall verdict and the rows, so they cannot disagree within a
    // build.
    const SystemSettingsStatus status = m_manager.systemStatus.get();
    const bool issues = checkHasIssues(status);
    stack->addWidget(
        new SymbolView(m_icons, QStringLiteral("gear.badge.checkmark"), 48, issues ? kOrange : kGreen, step), 0,
        Qt::AlignHCenter);
    stack->addWidget(label(QStringLiteral("系统设置检测"), kTitle2, QFont::Bold, primaryText(dark), true, step));
    // The passed page ends here; the buttons for opening the settings and checking again are made
    // just for the page with warnings.
    if (!issues) {
        auto* passed = new QWidget(step);
        passed->setObjectName(QStringLiteral("checkPassed"));
        auto* v = new QVBoxLayout(passed);
        v->setContentsMargins(40, 0, 40, 0);
        v->setSpacing(8);
        v->addWidget(new SymbolView(m_icons, QStringLiteral("checkmark.circle.fill"), 40, kGreen, passed), 0,
                     Qt::AlignHCenter);
        v->addWidget(
            label(QStringLiteral("系统设置检测通过"), kHeadline, QFont::DemiBold, primaryText(dark), true, passed));
        v->addWidget(label(QStringLiteral("您的系统设置已正确配置，可以正常使用充电控制功能"), kSubheadline,
                           QFont::Normal, secondaryText(dark), true, passed));
        stack->addWidget(passed);
        stack->addStretch(1);
        return step;
    }
    auto* box = new RoundedBox(withAlpha(kOrange, 0.1), 10, step);
    box->setObjectName(QStringLiteral("warningBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(12);
    rows->addWidget(label(QStringLiteral("检测到以下设置可能影响充电控制："), kSubheadline, QFont::Normal,
                          secondaryText(dark), false, box));
    // One or two rows: checkHasIssues() and warningRows() test the same two flags, so the box is
    // not left with its heading alone.
    for (const WarningRow& warning : warningRows(status)) {
        // A frame width of 0 lets the frame follow the symbol; the same symbol in both rows keeps
        // the texts aligned anyway.
        QWidget* row =
            symbolRow(m_icons, QStringLiteral("exclamationmark.triangle.fill"), kSubheadline + 2,
                      warning.tint == WarningTint::orange ? kOrange : kYellow, 0,
                      label(warning.title, kSubheadline, QFont::Medium, primaryText(dark), false, nullptr),
                      label(warning.description, kCaption, QFont::Normal, secondaryText(dark), false, nullptr), box);
        row->setObjectName(QStringLiteral("warningRow"));
        rows->addWidget(row);
    }
    addPadded(stack, box, 24);
    auto* open =
        new AccentButton(QStringLiteral("打开系统电池设置"), {16, 10, 8, QStringLiteral("gear"), &m_icons}, step);
    open->setObjectName(QStringLiteral("openBatterySettings"));
    open->setAccent(m_look.accent);
    // Expanding lets the button fill the width between the paddings of 24, in line with the
    // warning box above it.
    open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(open, &QAbstractButton::clicked, this, [this] { m_manager.openBatterySettings(); });
    addPadded(stack, open, 24);
    auto* recheck = new QPushButton(QStringLiteral("重新检测"), step);
    recheck->setObjectName(QStringLiteral("recheck"));
    styleBordered(recheck, kSubheadline, m_look.dark);
    // Nothing is redrawn here: a changed result reaches the view through the systemStatus
    // subscription.
    QObject::connect(recheck, &QPushButton::clicked, this, [this] { m_manager.checkSystemSettings(); });
    stack->addWidget(recheck, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    return step;
}

QWidget* OnboardingView::buildPresets() {
    auto* step = new QWidget(this);
    auto* stack = stepStack(step, 16);
    const bool dark = m_look.dark;
    stack->addWidget(new SymbolView(m_icons, QStringLiteral("paintbrush.pointed.fill"), 44, m_look.accent, step), 0,
                     Qt::AlignHCenter);
    stack->addWidget(
        label(QStringLiteral("选择您喜欢的弹出窗口样式"), kTitle3, QFont::DemiBold, primaryText(dark), true, step));
    addPadded(stack,
              label(QStringLiteral("一键套用菜单栏弹层的小工具组合，之后可在「设置 → 翻盖」里单独微调"), kFootnote,
                    QFont::Normal, secondaryText(dark), true, step),
              32);
    auto* cards = new QHBoxLayout;
    cards->setContentsMargins(24, 6, 24, 0);
    cards->setSpacing(12);
    for (const PresetCard& card : presetCards()) {
        // Selection is decided from the stored preset as the card is built. A click does not mark
        // the card itself; the mark moves when the changed preset setting triggers a rebuild.
        auto* button = new PresetCardButton(card, presetSelected(card.preset, m_settings.popoverStylePreset.get()),
                                            m_look, m_icons, step);
        QObject::connect(button, &QAbstractButton::clicked, this,
                         [this, preset = card.preset] { core::apply(preset, m_settings); });
        // Equal stretch shares the width evenly: 500 less margins of 48 and gaps of 24 leaves 428,
        // about 142 for each of the three cards.
        cards->addWidget(button, 1, Qt::AlignTop);
    }
    stack->addLayout(cards);
    stack->addStretch(1);
    return step;
}

QWidget* OnboardingView::buildCompletion() {
    auto* step = new QWidget(this);
    auto* stack = stepStack(step, 20);
    const bool dark = m_look.dark;
    stack->addWidget(new SymbolView(m_icons, QStringLiteral("checkmark.seal.fill"), 64, kGreen, step), 0,
                     Qt::AlignHCenter);
    stack->addWidget(label(QStringLiteral("设置完成！"), kTitle, QFont::Bold, primaryText(dark), true, step));
    addPadded(stack,
              label(QStringLiteral("Voltaro 已准备就绪，开始智能保养您的电池吧"), kBody, QFont::Normal,
                    secondaryText(dark), true, step),
              40);
    // Built anew with the step, so its checkboxes start from the stored settings and not from
    // their previous widgets.
    addPadded(stack, buildAutoLaunchBox(step), 40);
    stack->addStretch(1);
    return step;
}

QWidget* OnboardingView::buildAutoLaunchBox(QWidget* parent) {
    auto* box =
        new RoundedBox(platform::qt::materialFill(platform::qt::Material::controlBackground, m_look.dark), 10, parent);
    box->setObjectName(QStringLiteral("togglesBox"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    auto* autoLaunch = new QCheckBox(QStringLiteral("开机自动启动"), box);
    autoLaunch->setObjectName(QStringLiteral("autoLaunch"));
    autoLaunch->setChecked(m_settings.autoLaunch.get());
    // Uses clicked, which setChecked() does not emit, so putting the box back below does not start
    // a second attempt.
    QObject::connect(autoLaunch, &QCheckBox::clicked, this, [this, autoLaunch](bool on) {
        AutoLaunchOutcome outcome = setAutoLaunch(on, m_launchAtLogin, m_settings);
        // On failure this takes back the tick that the click has already set; on success it
        // changes nothing.
        autoLaunch->setChecked(outcome.shownValue);
        // Set before the rebuild that displays it. A successful flip returns no text and so clears
        // an earlier failure.
        m_autoLaunchStatus = outcome.statusText;
        // A failed flip leaves the setting as it was, so no subscription can be relied on to
        // redraw; this call brings up the status text. It also replaces the checkbox that sent the
        // signal, which lives on until the event loop deletes it.
        rebuild();
    });
    v->addWidget(autoLaunch);
    if (m_autoLaunchStatus) {
        QLabel* status = label(*m_autoLaunchStatus, kCaption, QFont::Normal, kOrange, false, box);
        status->setObjectName(QStringLiteral("autoLaunchStatus"));
        v->addWidget(status);
    }
    auto* dock = new QCheckBox(QStringLiteral("显示 Dock 图标"), box);
    dock->setObjectName(QStringLiteral("showDockIcon"));
    dock->setChecked(m_settings.showDockIcon.get());
    // Stored directly, as this setting has no service to ask first and no failure to show.
    QObject::connect(dock, &QCheckBox::clicked, this, [this](bool on) { m_settings.showDockIcon.set(on); });
    v->addWidget(dock);
    // Both boxes get the view's font and text colour here, so they follow the look passed to
    // setLook().
    for (QCheckBox* b : {autoLaunch, dock}) {
        b->setFont(views::uiFont(13, QFont::Normal, b));
        QPalette palette = b->palette();
        palette.setColor(QPalette::WindowText, primaryText(m_look.dark));
        b->setPalette(palette);
    }
    return box;
}

}  // namespace voltaro::window
