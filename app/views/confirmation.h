#pragma once
// The application's one confirmation: a window-modal question over the window that asks it
// (settings pages, the automation page, the care pages). The question is the title and the
// body's first, bold line, the message under it; the box is as wide as its message needs, within
// bounds, and as tall as the wrapped message; Return and Escape answer with the safe button
// (cancel), so no key runs the action by accident. The box takes the opener's look through the
// window look (window_look.h).
#include <QString>
#include <functional>

class QMessageBox;
class QPushButton;
class QWidget;

namespace voltaro::views {

struct ConfirmationText {
    QString question;
    QString message;
    QString confirmButton;
    QString cancelButton;
};

// What the action does: a destructive one gets the warning symbol and the destructive role.
enum class ConfirmationAction { destructive, ordinary };

struct OpenConfirmation {
    QMessageBox* box = nullptr;
    QPushButton* confirm = nullptr;
    QPushButton* cancel = nullptr;
};

inline constexpr int kConfirmationMinimumMessageWidth = 300;
inline constexpr int kConfirmationMaximumMessageWidth = 420;

// Opens the confirmation, a child of `opener`; its owner deletes it (WA_DeleteOnClose or later,
// with the state that asked for it). `answered` runs once per answer,
// with true for the confirm button and false for cancel, Escape or the window's close; it does
// not run when the owner hides or deletes the box.
OpenConfirmation openConfirmation(QWidget& opener, const ConfirmationText& text, ConfirmationAction action,
                                  std::function<void(bool confirmed)> answered);

}  // namespace voltaro::views
