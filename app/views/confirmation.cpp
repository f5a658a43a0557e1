/*
 * Builds a two-button question on QMessageBox and reports the answer through a callback.
 * openConfirmation fills in the box, sizes it with fitToMessage, connects the callback and then
 * shows the box without waiting, so the answer arrives after the function has returned. The
 * returned pointers do not own anything.
 */
#include "app/views/confirmation.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace voltaro::views {

namespace {

// Qt's box wraps a Chinese message, breakable at every character, to its narrowest: the
// message's own width, within bounds, keeps it in whole lines.
void fitToMessage(QMessageBox& box) {
    // The labels are looked up by Qt's internal object names, so each may be null and is checked.
    // The texts have to be set first, because they are what is measured.
    auto* question = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* message = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (question) {
        // Bold has to be set before the question is measured below, as it changes the text's
        // width.
        QFont bold = question->font();
        bold.setBold(true);
        question->setFont(bold);
    }
    if (!message) return;
    message->setWordWrap(true);
    const int natural = QFontMetrics(message->font()).horizontalAdvance(message->text());
    const int questionWidth = question ? QFontMetrics(question->font()).horizontalAdvance(question->text()) : 0;
    // The wider text decides: widths of 250 and 320 give 320, while 900 is held to 420 and wraps.
    message->setMinimumWidth(std::clamp(std::max(natural, questionWidth), kConfirmationMinimumMessageWidth,
                                        kConfirmationMaximumMessageWidth));
}

}  // namespace

OpenConfirmation openConfirmation(QWidget& opener, const ConfirmationText& text, ConfirmationAction action,
                                  std::function<void(bool confirmed)> answered) {
    auto* box = new QMessageBox(&opener);
    box->setWindowModality(Qt::WindowModal);
    // Plain text keeps markup characters in a question or message literal.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(action == ConfirmationAction::destructive ? QMessageBox::Warning : QMessageBox::NoIcon);
    box->setWindowTitle(text.question);
    box->setText(text.question);
    box->setInformativeText(text.message);
    QPushButton* confirm =
        box->addButton(text.confirmButton, action == ConfirmationAction::destructive ? QMessageBox::DestructiveRole
                                                                                     : QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(text.cancelButton, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    fitToMessage(*box);
    // The box is also the connection's context, so deleting it drops the callback. Whatever closes
    // the box other than the confirm button compares unequal and answers false.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answered = std::move(answered)] {
        if (answered) answered(box->clickedButton() == confirm);
    });
    box->open();
    return {box, confirm, cancel};
}

}  // namespace voltaro::views
