/*
 * Maps sidebar sections to the functions that build their pages, with a placeholder as the
 * fallback. The set overloads fill the map; build looks up the context's section, runs its factory
 * and turns to makePlaceholderPage when there is no usable factory or the factory returns null.
 * The placeholder is created without a parent, so whoever calls build has to take ownership of it.
 */
#include "app/window/page_factories.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

BatteryCareFocus careFocus(SidebarSection section) {
    switch (section) {
        case SidebarSection::sleepBehavior:
            return BatteryCareFocus::sleep;
        case SidebarSection::energyUsage:
            return BatteryCareFocus::energy;
        default:
            return BatteryCareFocus::charge;
    }
}

// A second call for the same section replaces the earlier factory.
void PageFactories::set(SidebarSection section, PageFactory factory) {
    m_factories[section] = std::move(factory);
}

// Each section gets its own copy of the factory, so a later set for one of them leaves the others
// unchanged.
void PageFactories::set(std::initializer_list<SidebarSection> sections, const PageFactory& factory) {
    for (auto section : sections) m_factories[section] = factory;
}

bool PageFactories::has(SidebarSection section) const {
    auto it = m_factories.find(section);
    // An empty std::function can be stored, and calling one would throw, so an entry counts only
    // if it also holds a target. build makes the same test.
    return it != m_factories.end() && it->second;
}

QWidget* PageFactories::build(const PageContext& context) const {
    auto it = m_factories.find(context.section);
    if (it != m_factories.end() && it->second) {
        if (QWidget* page = it->second(context)) return page;
    }
    return makePlaceholderPage(context);
}

namespace {

// Re-tints its symbol when the window's palette changes.
class PlaceholderPage final : public QWidget {
public:
    PlaceholderPage(SidebarSection section, const platform::qt::IconProvider& icons) : m_icons(icons) {
        setObjectName("placeholderPage");
        m_symbolName = QString::fromUtf8(symbol(section).data(), qsizetype(symbol(section).size()));
        auto* column = new QVBoxLayout(this);
        column->setSpacing(10);
        column->addStretch(1);
        m_symbol = new QLabel(this);
        m_symbol->setObjectName("placeholderSymbol");
        m_symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(m_symbol);
        auto name = title(section);
        m_title = new QLabel(QString::fromUtf8(name.data(), qsizetype(name.size())), this);
        m_title->setObjectName("placeholderTitle");
        m_title->setTextFormat(Qt::PlainText);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setFont(views::uiFont(20, QFont::DemiBold));
        column->addWidget(m_title);
        column->addStretch(1);
        // tint reads m_symbolName and draws into m_symbol, so it has to come after both are set.
        tint();
    }

protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) tint();
    }

private:
    // The palette's colour is baked into the rendered image, so a new palette needs a new image.
    // The size is 40 at the widget's current pixel ratio.
    void tint() {
        QImage image = m_icons.image(m_symbolName, 40, secondaryLabel(palette()), devicePixelRatioF());
        m_symbol->setPixmap(QPixmap::fromImage(image));
    }

    // Read again at each tint, so the provider must outlive the page.
    const platform::qt::IconProvider& m_icons;
    QString m_symbolName;
    QLabel* m_symbol;
    QLabel* m_title;
};

}  // namespace

QWidget* makePlaceholderPage(const PageContext& context) {
    return new PlaceholderPage(context.section, context.environment.icons);
}

}  // namespace voltaro::window
