#pragma once
// SwitchToggle: the application's one switch-style toggle (Qt has none): a checkable button
// drawn as a rounded track with a round knob, in three control sizes. The track is the "on"
// colour while checked (the palette's highlight unless one is set), a translucent grey
// otherwise; a disabled switch is drawn at half opacity.
#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace voltaro::views {

enum class SwitchSize { mini, small, regular };

class SwitchToggle final : public QAbstractButton {
public:
    explicit SwitchToggle(SwitchSize size = SwitchSize::small, QWidget* parent = nullptr);
    explicit SwitchToggle(QWidget* parent) : SwitchToggle(SwitchSize::small, parent) {}

    static QSize sizeFor(SwitchSize size);
    SwitchSize switchSize() const { return m_size; }
    void setOnColor(const QColor& colour);
    QColor onColor() const;
    // Checks without emitting clicked(): for a model value that changed elsewhere.
    void setCheckedQuietly(bool checked);

    QSize sizeHint() const override { return sizeFor(m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SwitchSize m_size;
    std::optional<QColor> m_onColor;
};

}  // namespace voltaro::views
