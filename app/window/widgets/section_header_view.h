#pragma once
// SectionHeaderView: a settings section's header: its symbol (16 pt, accent colour, in a
// column 20 pt wide), the title (14 pt semibold) and the description (11 pt, secondary,
// wrapping), top-aligned with 10 pt between the symbol and the texts.
#include <QString>
#include <QWidget>

class QLabel;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

class SectionHeaderView : public QWidget {
public:
    SectionHeaderView(QString title, QString icon, QString description, const platform::qt::IconProvider& icons,
                      QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    QLabel* iconLabel() const { return m_icon; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintIcon();

    QString m_iconName;
    const platform::qt::IconProvider& m_icons;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
};

}  // namespace voltaro::window
