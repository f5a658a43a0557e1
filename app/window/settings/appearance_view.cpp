/*
 * Builds the scrolling settings page as a column of slots, one per row of appearanceSections().
 * For each row the view creates a slot, looks up its content function, has the slot lay out its
 * frame and header, and only then lets the content add its rows to the slot's body. Contents reach
 * services, timer and page state through the slot's reference to the page, so the page must
 * outlive its slots, and the destructor sees to that.
 */
#include "app/window/settings/appearance_view.h"

#include <QFrame>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/window/settings/appearance_section_contents.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/section_header_view.h"

namespace voltaro::window::settings {

AppearanceSectionSlot::AppearanceSectionSlot(AppearanceView& page, const AppearanceSection& section, QWidget* parent)
    : QWidget(parent), m_page(page), m_section(section) {
    setObjectName(QString::fromUtf8(section.member.data(), static_cast<int>(section.member.size())));
}

// Runs once per slot, before its content function, because it creates the m_body that the content
// adds to. Three layouts result: a card holding the header, a bare header on the slot, or an empty
// body.
void AppearanceSectionSlot::build(bool filled) {
    m_filled = filled;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(m_section.spacing);
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); };
    // A section with its own card draws its header inside it; until it is filled, the slot
    // stands in with the same card and header.
    const bool pageCard = m_section.card == SectionCard::page || (m_section.card == SectionCard::own && !filled);
    // flipDock takes this path: its card kind is own and it has a content function, so m_header
    // and m_card stay null and callers of header() or card() must expect that.
    if (m_section.card == SectionCard::own && filled) {
        m_body = outer;
        return;
    }
    if (pageCard) {
        m_card = new CardStyle(this);
        m_body = m_card->body();
        m_body->setSpacing(m_section.spacing);
        outer->addWidget(m_card);
    } else {
        m_body = outer;
    }
    // The header's parent is whichever widget carries the body layout: the card when there is one,
    // otherwise the slot itself, as for accentColor.
    m_header = new SectionHeaderView(text(m_section.title), text(m_section.symbol), text(m_section.description),
                                     m_page.environment().icons, m_body->parentWidget());
    m_body->addWidget(m_header);
}

// The services struct is copied, so its shared pointers keep those services alive with the page.
// The environment and the timer are held by reference and must outlive it.
AppearanceView::AppearanceView(const WindowServices& services, const PageEnvironment& environment, PageTimer& timer,
                               QWidget* parent)
    : QScrollArea(parent),
      m_services(services),
      m_environment(environment),
      m_timer(timer),
      m_state(std::make_unique<AppearancePageState>()) {
    setWindowTitle(QString::fromUtf8(kAppearanceTitle));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(kAppearanceInset, kAppearanceInset, kAppearanceInset, kAppearanceInset);
    stack->setSpacing(kAppearanceSpacing);
    for (const auto& section : appearanceSections()) {
        auto* slot = new AppearanceSectionSlot(*this, section, m_column);
        const SectionContent content = sectionContent(section.id);
        slot->build(content != nullptr);
        // The slot enters m_slots only after its content has run, so during this call
        // page().slot() still returns null for this section and the later ones.
        if (content) content(*slot);
        m_slots[static_cast<std::size_t>(section.id)] = slot;
        stack->addWidget(slot);
    }
    stack->addStretch(1);
    // The scroll area takes ownership of the column here, once its layout is complete.
    setWidget(m_column);
}

// Members are destroyed before the QScrollArea base deletes its children, so without this step the
// slots would outlive m_state. takeWidget gives up ownership, which makes the explicit delete
// necessary.
AppearanceView::~AppearanceView() {
    // The sections go before the page state and services they hold on to.
    delete takeWidget();
}

QWidget* makeAppearancePage(const PageContext& context) {
    return new AppearanceView(context.services, context.environment, context.timer);
}

}  // namespace voltaro::window::settings
