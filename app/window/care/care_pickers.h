#pragma once
// The pickers of the sleep and energy cards: a menu-style picker of a fixed width (its label
// hidden) and a segmented control. Both show a value without reporting it, so syncing from
// the owner never writes; a user's choice reaches onChosen.
#include <QComboBox>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace voltaro::window {

class CareMenuPicker final : public QComboBox {
public:
    CareMenuPicker(const QStringList& options, int width, QWidget* parent = nullptr);
    void showIndex(int index);
    std::function<void(int)> onChosen;
};

class CareSegmentedControl final : public QWidget {
public:
    explicit CareSegmentedControl(const QStringList& segments, QWidget* parent = nullptr);
    void showIndex(int index);
    int index() const { return m_index; }
    const QStringList& segments() const { return m_segments; }
    // The segment's rectangle (for clicks in tests).
    QRect segmentRect(int index) const;
    std::function<void(int)> onChosen;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList m_segments;
    int m_index = -1;
};

}  // namespace voltaro::window
