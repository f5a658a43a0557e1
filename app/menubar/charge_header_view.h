#pragma once
// The popover's top row: the limit capsule that turns into a small text field when clicked,
// the discharge-to-limit and top-up switches and the round settings button, each on the small
// controls' backdrop with the control edge shadow. The texts and the typed limit's rules are
// charge_header_model.h; this only lays them out, paints them and routes the input.
#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/menubar/charge_header_model.h"
#include "app/views/popover_surfaces.h"

class QLabel;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::menubar {

struct HeaderLook {
    bool dark = false;
    views::HeaderGlassSurface glass;
    QColor tint = QColor(0, 122, 255);
};

// A control with its edge shadow's space reserved around it.
class HeaderControl : public QAbstractButton {
public:
    enum class Shape { capsule, circle };
    HeaderControl(Shape shape, QWidget* parent);
    void setLook(const HeaderLook& look);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // The control's own rectangle inside the reserved space.
    QRectF controlRect() const;
    QColor foreground() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void paintContent(QPainter&, const QRectF&) {}
    HeaderLook m_look;

private:
    Shape m_shape;
    bool m_active = false;
};

class HeaderSwitch final : public HeaderControl {
public:
    HeaderSwitch(QString title, QString symbol, const platform::qt::IconProvider& icons, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override;

private:
    QString m_title;
    QString m_symbol;
    const platform::qt::IconProvider& m_icons;
};

class SettingsButton final : public HeaderControl {
public:
    SettingsButton(const platform::qt::IconProvider& icons, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override;

private:
    const platform::qt::IconProvider& m_icons;
};

// The limit field: Return commits, Escape cancels, losing the focus commits.
class LimitField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEscape;
    std::function<void()> onFocusLost;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class LimitCapsule final : public HeaderControl {
public:
    explicit LimitCapsule(QWidget* parent);
    QSize sizeHint() const override;
    void setText(const QString& text) {
        m_text = text;
        update();
    }
    void setEditing(bool editing);
    LimitField* field() const { return m_field; }
    const QString& shownText() const { return m_text; }

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    QWidget* m_editor;
    QLabel* m_prefix;
    LimitField* m_field;
    QLabel* m_percent;
};

class ChargeHeaderView final : public QWidget {
public:
    struct Inputs {
        int chargeLimit = 80;
        bool autoDischargeEnabled = false;
        int fullChargeRestoreLimit = 80;
        int lowerBound = 80;
        bool helperConnected = false;
        std::optional<int> limitDragPreview;
    };
    struct Actions {
        std::function<void(int)> setChargeLimit;
        std::function<void(bool)> setAutoDischarge;
        std::function<void()> toggleFullCharge;
        std::function<void()> openSettings;
    };

    ChargeHeaderView(const platform::qt::IconProvider& icons, Actions actions, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    void setLook(const HeaderLook& look);
    // Applies the typed value and closes the field; nothing unless an edit is open.
    void commitLimitDraft();
    void beginEditing();
    void cancelEditing();
    bool isEditingLimit() const { return m_editor.editing(); }
    const LimitEditor& editor() const { return m_editor; }

    LimitCapsule* capsule() const { return m_capsule; }
    HeaderSwitch* dischargeSwitch() const { return m_discharge; }
    HeaderSwitch* topUpSwitch() const { return m_topUp; }
    SettingsButton* settingsButton() const { return m_settings; }

    static constexpr double kRowHeight = 38;  // 30 and the shadow's space

private:
    void refresh();

    Actions m_actions;
    Inputs m_inputs;
    LimitEditor m_editor;
    bool m_filtering = false;
    LimitCapsule* m_capsule;
    HeaderSwitch* m_discharge;
    HeaderSwitch* m_topUp;
    SettingsButton* m_settings;
};

}  // namespace voltaro::menubar
