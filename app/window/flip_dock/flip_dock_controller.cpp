/*
 * Builds a small floating window on demand, positions it from an offset and animates the badge
 * inside it open and shut. The setters store their value and pass it on only if the window exists,
 * so values set earlier wait for show(). Both show() and hide() lead to runFlip(), which resizes
 * the badge through placeContent() while the window keeps its size. A finished close reaches
 * finishClose(), which drops the window, so the next show() builds a new one.
 */
#include "app/window/flip_dock/flip_dock_controller.h"

#include <QPainterPath>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include "app/window/flip_dock/flip_dock_content_view.h"
#include "app/window/flip_dock/flip_dock_geometry.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/floating_window.h"
#include "platform/qt/screen_model.h"

namespace voltaro::window {

FlipDockController::FlipDockController(Environment environment) : m_environment(environment) {}

FlipDockController::~FlipDockController() {
    // The flip's callbacks use this object, so the animation must not tick again once destruction
    // starts.
    if (m_flip) m_flip->stop();
}

void FlipDockController::setShowsPercentage(bool shows) {
    m_showsPercentage = shows;
    refreshContent();
}

// Without a panel only the value is stored, and setupPanel() later places the new window from it.
void FlipDockController::setPositionOffset(double offset) {
    m_positionOffset = offset;
    updateWindowPosition();
}

void FlipDockController::updateBatteryLevel(double percentage, bool isCharging) {
    m_batteryPercentage = percentage;
    m_isCharging = isCharging;
    refreshContent();
}

void FlipDockController::refreshContent() {
    if (m_contentView) m_contentView->updateBattery(m_batteryPercentage, m_isCharging, m_showsPercentage);
}

void FlipDockController::show() {
    // setupPanel() does not push the battery state to the new view, so whoever builds the panel
    // must call refreshContent() afterwards.
    if (!m_panel) {
        setupPanel();
        refreshContent();
    }
    animateFlipOpen();
}

void FlipDockController::setupPanel() {
    if (m_panel) return;
    m_panel = std::make_unique<QWidget>();
    m_panel->setObjectName(QStringLiteral("FlipDockPanel"));
    m_panel->setWindowTitle(QStringLiteral("Voltaro flip dock"));
    platform::qt::makeFloatingCompanion(*m_panel);
    m_panel->setFixedSize(int(kFlipDockWidth), int(kFlipDockHeight + kFlipDockHeadroom));
    m_contentView = new FlipDockContentView(m_environment.main, m_environment.icons, m_panel.get());
    if (auto* appearance = m_environment.appearance) {
        m_contentView->setDark(appearance->isDark());
        // The view is the connection's context object: when the panel deletes it the connection
        // ends, so the lambda cannot reach a dead view.
        QObject::connect(appearance, &platform::qt::AppearanceProvider::appearanceChanged, m_contentView,
                         [view = m_contentView, appearance] { view->setDark(appearance->isDark()); });
    }
    m_contentView->onLongPress = [this] { startEditMode(); };
    m_contentView->onClick = [this] {
        if (m_isInEditMode && !m_isDragging) stopEditMode();
    };
    m_contentView->onPan = [this](PanState state, QPointF translation) { handlePan(state, translation); };
    placeContent(1, 1);
    updateWindowPosition();
}

std::optional<QRectF> FlipDockController::mainVisibleFrame() const {
    if (auto screen = m_environment.screens.mainScreen()) return screen->visibleFrame;
    return std::nullopt;
}

QRectF FlipDockController::badgeFrame() const {
    return flipDockFrame(mainVisibleFrame(), m_positionOffset);
}

void FlipDockController::updateWindowPosition() {
    if (!m_panel) return;
    const QRectF frame = m_environment.screens.toQt(flipDockWindowFrame(badgeFrame()));
    m_panel->move(frame.topLeft().toPoint());
    m_panel->update();
}

// The badge grows from its bottom edge; the headroom above takes the overshoot.
void FlipDockController::placeContent(double heightFraction, double opacity) {
    if (!m_contentView) return;
    const double windowHeight = kFlipDockHeight + kFlipDockHeadroom;
    const double height = std::clamp(kFlipDockHeight * heightFraction, 0.0, windowHeight);
    const int h = int(std::lround(height));
    // The top moves so that the bottom edge stays put: full height is 36 at y 4, half is 18 at y
    // 22, and the 1.098 peak gives 39.5, rounded to 40 at y 0.
    m_contentView->setGeometry(0, int(windowHeight) - h, int(kFlipDockWidth), h);
    m_contentView->setVisible(h > 0);
    m_contentView->setContentOpacity(opacity);
    if (m_masked && h > 0) {
        QPainterPath shape;
        const double radius = std::min(18.0, h / 2.0);
        shape.addRoundedRect(QRectF(m_contentView->geometry()), radius, radius);
        m_panel->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
}

void FlipDockController::animateFlipOpen() {
    if (!m_panel || !m_contentView) return;
    m_closing = false;
    if (m_flip) m_flip->stop();
    if (!m_panel->isVisible()) platform::qt::prepareFloatingCompanion(*m_panel, m_masked);
    // Collapsed before show(), so the window does not appear for a moment with a full-size badge.
    placeContent(0, 0);
    m_panel->show();
    m_panel->raise();
    runFlip(kOpenSeconds, true);
}

void FlipDockController::hide() {
    if (!m_panel) return;
    if (!m_contentView) return finishClose();
    m_closing = true;
    if (m_flip) m_flip->stop();
    runFlip(kCloseSeconds, false);
}

void FlipDockController::runFlip(double seconds, bool opening) {
    auto progress = [opening](double t) { return opening ? flipOpenProgress(t) : flipCloseProgress(t); };
    // Without animation the end state is applied at once, and a close has already released the
    // panel when hide() returns.
    if (!m_environment.animates) {
        placeContent(progress(1), opening ? 1 : 0);
        if (!opening) finishClose();
        return;
    }
    // The panel owns the animation, which also deletes itself when stopped. m_flip is a QPointer
    // and turns null then, so a null check is enough before stop().
    auto* flip = new QVariantAnimation(m_panel.get());
    flip->setStartValue(0.0);
    flip->setEndValue(1.0);
    flip->setDuration(int(seconds * 1000));
    QObject::connect(flip, &QVariantAnimation::valueChanged, m_panel.get(), [this, progress](const QVariant& v) {
        const double fraction = progress(v.toDouble());
        placeContent(fraction, fraction);
    });
    // A flip stopped before its end does not emit finished(), so a close interrupted by show()
    // does not get here.
    if (!opening) QObject::connect(flip, &QVariantAnimation::finished, m_panel.get(), [this] { finishClose(); });
    m_flip = flip;
    flip->start(QAbstractAnimation::DeleteWhenStopped);
}

void FlipDockController::finishClose() {
    if (!m_panel) return;
    if (m_contentView && !m_closing) return;  // a show() took the panel back
    m_closing = false;
    // Edit mode ends while the view still exists, so its border is cleared too. The view pointer
    // is nulled afterwards because the view dies with the panel.
    stopEditMode();
    m_panel->hide();
    m_contentView = nullptr;
    // The animation that called us belongs to the panel: release it after the signal returns.
    m_panel.release()->deleteLater();
}

void FlipDockController::startEditMode() {
    if (!m_panel) return;
    m_isInEditMode = true;
    if (m_contentView) m_contentView->showEditBorder(true);
}

void FlipDockController::stopEditMode() {
    m_isInEditMode = false;
    m_isDragging = false;
    if (m_contentView) m_contentView->showEditBorder(false);
}

void FlipDockController::handlePan(PanState state, QPointF translation) {
    switch (state) {
        case PanState::began:
            // A pan that begins outside edit mode leaves m_isDragging false, so its later steps
            // move nothing.
            if (!m_isInEditMode) return;
            m_isDragging = true;
            m_dragStartOffset = m_positionOffset;
            return;
        case PanState::changed:
            if (!m_isInEditMode || !m_isDragging) return;
            // The translation counts from the press, so it is added to the offset saved at the
            // start, not to the current one: from 100, translations of 5 and then 12 give 105 and
            // 112.
            m_positionOffset = clampFlipDockOffset(m_dragStartOffset + translation.x(), mainVisibleFrame());
            updateWindowPosition();
            return;
        case PanState::ended:
        case PanState::cancelled:
            // A cancelled pan keeps the offset it reached and reports it like an ended one.
            m_isDragging = false;
            if (m_onPositionChanged) m_onPositionChanged(m_positionOffset);
            return;
    }
}

}  // namespace voltaro::window
