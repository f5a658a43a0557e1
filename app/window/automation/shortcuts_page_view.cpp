/*
 * Builds a scrollable settings page out of two cards and a failure line, and keeps it in step with
 * the small model it owns. The widget tree is made in one go from the constructor; later changes
 * only swap the header text and visibility through refresh(), which runs at the end of the build,
 * on each show and after a press of the open button. The entry list and the unsupported note are
 * both built up front, and refresh() leaves exactly one of them unhidden. The query methods read
 * those hidden flags back instead of asking the model.
 */
#include "app/window/automation/shortcuts_page_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/views/ui_fonts.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/widgets/window_palette.h"

namespace voltaro::window::automation {

ShortcutsSettingsView::ShortcutsSettingsView(ShortcutsPageModel::OpenURL openURL,
                                             ShortcutsPageModel::SystemVersion systemVersion,
                                             const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_model(std::move(openURL), std::move(systemVersion)), m_icons(icons) {
    setWindowTitle(texts::kShortcutsTitle);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_scroll = makePageScroll(this);
    root->addWidget(m_scroll);
    // Comes last because rebuild() puts its content into m_scroll and ends by showing the model's
    // state.
    rebuild();
}

// The title pointers and the divider count are reset first: setWidget() deletes the scroll area's
// previous content, and labels kept from it would dangle.
void ShortcutsSettingsView::rebuild() {
    m_entryTitles.clear();
    m_dividers = 0;

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto* header = new CardStyle(content);
    header->body()->setSpacing(8);
    header->body()->addWidget(
        new SectionHeaderView(texts::kHeaderTitle, texts::kHeaderIcon, texts::kHeaderDescription, m_icons, header));
    m_headerText = makeLabel(m_model.headerText(), 11, QFont::Normal, Tint::secondary, header);
    m_headerText->setWordWrap(true);
    header->body()->addWidget(m_headerText);
    column->addWidget(header);

    auto* actions = new CardStyle(content);
    actions->body()->setSpacing(12);
    actions->body()->addWidget(
        new SectionHeaderView(texts::kActionsTitle, texts::kActionsIcon, texts::kActionsDescription, m_icons, actions));
    {
        auto* list = new QWidget(actions);
        m_list = list;
        auto* entries = new QVBoxLayout(list);
        entries->setContentsMargins(0, 0, 0, 0);
        entries->setSpacing(0);
        for (std::size_t i = 0; i < kShortcutEntries.size(); ++i) {
            const auto& entry = kShortcutEntries[i];
            // Dividers stand between entries, never before the first or after the last, so three
            // entries give two dividers.
            if (i > 0) {
                entries->addSpacing(2);
                entries->addWidget(makeDivider(list));
                entries->addSpacing(2);
                ++m_dividers;
            }
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 4, 0, 4);
            row->setSpacing(10);
            auto* symbol = new SymbolView(m_icons, entry.symbol, 14, QSize(22, 18), list);
            symbol->setTint(Tint::accent);
            row->addWidget(symbol, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto* title = makeLabel(entry.title, 13, QFont::Medium, std::nullopt, list);
            auto* description = makeLabel(entry.description, 11, QFont::Normal, Tint::secondary, list);
            description->setWordWrap(true);
            texts->addWidget(title);
            texts->addWidget(description);
            row->addLayout(texts, 1);
            entries->addLayout(row);
            m_entryTitles.push_back(title);
        }
        actions->body()->addWidget(list);
    }
    m_unsupported = makeLabel(texts::kUnsupported, 11, QFont::Normal, Tint::secondary, actions);
    actions->body()->addWidget(m_unsupported);
    auto* openRow = new QHBoxLayout;
    openRow->setSpacing(10);
    m_open = new PageButton(m_icons, texts::kOpenButton, texts::kOpenButtonIcon, ButtonLook::tinted,
                            ButtonSize::regular, actions);
    m_open->setSymbolSize(11);
    m_open->setTextFont(views::uiFont(12, QFont::Medium));
    m_open->setPadding(12, 6);
    // The model must try to open first: refresh() then reads openFailed() and shows or hides the
    // failure text to match that attempt.
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        m_model.openShortcutsApp();
        refresh();
    });
    openRow->addWidget(m_open);
    openRow->addStretch(1);
    actions->body()->addLayout(openRow);
    column->addWidget(actions);

    m_failure = makeLabel(texts::kOpenFailed, 11, QFont::Normal, Tint::orange, content);
    m_failure->setWordWrap(true);
    column->addWidget(m_failure);
    column->addStretch(1);
    // Until here content has no parent; the scroll area now takes ownership of it and of
    // everything built inside it.
    m_scroll->setWidget(content);
    refresh();
}

// Availability is read once into a local, so the list and the note get opposite answers from the
// same reading and cannot both show.
void ShortcutsSettingsView::refresh() {
    const bool available = m_model.actionsAvailable();
    m_headerText->setText(m_model.headerText());
    m_list->setVisible(available);
    m_unsupported->setVisible(!available);
    m_failure->setVisible(m_model.openFailed());
}

// isHidden() asks only about this widget's own flag. isVisible() would also be false while the
// page or a parent is not on screen, so the answer would depend on the window.
bool ShortcutsSettingsView::listShown() const {
    return !m_list->isHidden();
}
bool ShortcutsSettingsView::unsupportedShown() const {
    return !m_unsupported->isHidden();
}
bool ShortcutsSettingsView::failureShown() const {
    return !m_failure->isHidden();
}

void ShortcutsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace voltaro::window::automation
