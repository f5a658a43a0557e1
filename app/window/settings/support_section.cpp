/*
 * Builds the support section's widgets and ties them to the page's state, which holds the chosen
 * category and the last feedback text. A choice in the picker is shown and then written to the
 * state; a button click gathers fresh diagnostics, runs the action and stores the text it returns.
 * Subscriptions to both values bring later changes back to the widgets, and the slot keeps those
 * subscriptions.
 */
#include "app/window/settings/support_section.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/ui_fonts.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/settings/support_feedback.h"
#include "platform/bundle.h"
#include "platform/pasteboard.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::window::settings {

namespace {

QString qText(std::string_view text) {
    // The length is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string diagnostics() {
    // Gathered anew at each click, so nothing has to be kept up to date between clicks.
    return supportDiagnostics(platform::Bundle::main().info(), platform::sysctl());
}

}  // namespace

void fillSupportSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    auto& state = page.state();
    QWidget* parent = slot.body()->parentWidget();

    std::vector<QString> labels;
    // Segments follow the order of kSupportCategories, which lets onChosen turn an index back into
    // a category.
    for (SupportCategory category : kSupportCategories) labels.push_back(qText(rawValue(category)));
    auto* picker = new SegmentedPicker(labels, parent);
    picker->setObjectName(QStringLiteral("supportCategory"));
    slot.body()->addWidget(picker);
    auto* hint = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, true, parent);
    hint->setObjectName(QStringLiteral("supportHint"));
    slot.body()->addWidget(hint);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* open = new QPushButton(QStringLiteral("打开反馈页面"), parent);
    auto* copy = new QPushButton(QStringLiteral("复制诊断信息"), parent);
    for (auto* button : {open, copy}) {
        button->setFont(views::uiFont(12, QFont::Medium));
        // Inside a dialog Qt makes push buttons auto-default, and Enter could then trigger one of
        // these.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    slot.body()->addLayout(row);
    auto* feedback = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, true, parent);
    feedback->setObjectName(QStringLiteral("supportFeedback"));
    // A hidden widget takes no room in the layout, so no gap shows until there is feedback.
    feedback->setVisible(false);
    slot.body()->addWidget(feedback);

    auto showCategory = [picker, hint](const SupportCategory& category) {
        // Uses the enumerator's value as the segment index. This holds only while the values match
        // the positions in kSupportCategories; reordering one without the other would select the
        // wrong segment.
        picker->setSelected(static_cast<int>(category));
        hint->setText(qText(supportHint(category)));
    };
    showCategory(state.supportCategory.get());
    // The line above has already shown the current value, so the first delivery is dropped.
    slot.keep(state.supportCategory.sink(showCategory, {.dropFirst = true}));
    // The state is captured by reference and has to outlive the picker.
    picker->onChosen = [&state, showCategory](int index) {
        const SupportCategory category = kSupportCategories[static_cast<std::size_t>(index)];
        // The hint changes at once; the publication confirms it.
        showCategory(category);
        state.supportCategory = category;
    };
    auto showFeedback = [feedback](const std::optional<std::string>& text) {
        feedback->setText(text ? QString::fromStdString(*text) : QString());
        feedback->setVisible(text.has_value());
    };
    slot.keep(state.supportFeedback.sink(showFeedback, {.dropFirst = true}));

    // The slot is the context object, so Qt drops the connection when the slot is destroyed.
    QObject::connect(open, &QPushButton::clicked, &slot, [&state, showFeedback] {
        // Clears the previous outcome first, so that an old message isn't taken for the result of
        // this attempt.
        state.supportFeedback = std::nullopt;
        auto text = openSupportIssue(
            state.supportCategory.get(), diagnostics(), supportIssueFormAddress(),
            [](const std::string& url) { return platform::openURL(url); }, platform::generalPasteboard());
        state.supportFeedback = text;
        showFeedback(text);
    });
    QObject::connect(copy, &QPushButton::clicked, &slot, [&state, showFeedback] {
        auto text = copySupportDiagnostics(diagnostics(), platform::generalPasteboard());
        state.supportFeedback = text;
        showFeedback(text);
    });
}

}  // namespace voltaro::window::settings
