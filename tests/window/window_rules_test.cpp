// The application's rules for its windows and controls, offscreen, as the application installs
// them: every window opened from another takes its opener's look and follows it, the one
// confirmation (question in the body, sized to its message, Return and Escape cancel), and the
// wheel over a slider or picker in a scroll area changes it only while it has focus.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <functional>
#include <optional>

#include "app/views/confirmation.h"
#include "app/views/wheel_rule.h"
#include "app/views/window_look.h"
#include "app/window/widgets/window_palette.h"
#include "tests/support/gui_application.h"

namespace voltaro::window {
namespace {

// Differs from the blue and red used elsewhere in these tests, so finding it in a dialog, menu or
// box shows that it came from the opener.
const QColor kAccent(175, 82, 222);

// The constructor runs before each test body, so both rules are installed before a test creates
// its first window.
class WindowRules : public ::testing::Test {
protected:
    WindowRules() {
        views::installWindowLook(voltaro::testing::guiApplication());
        views::installWheelRule(voltaro::testing::guiApplication());
    }
};

// A page in the window's palette, as the main window gives it to its pages.
struct Page {
    QWidget window;
    // Owned by `window` as its child. It is declared after `window` because its initializer needs
    // the parent already constructed.
    QWidget* page = new QWidget(&window);
    explicit Page(bool dark) {
        // Set on the window alone; `page` gets it by Qt's inheritance from parent to child.
        // Dialogs opened from `page` therefore have to find a look that was not set on their
        // parent directly.
        window.setPalette(windowPalette(dark, kAccent));
        window.resize(600, 400);
        window.show();
    }
};

// Plain Qt does not pass a palette set on a parent across a window boundary, so a dialog with the
// opener's colours shows the installed rule at work. Its parent is the inner page, not the
// top-level window.
TEST_F(WindowRules, ADialogTakesItsOpenersLookAndFollowsItWhileOpen) {
    Page opener(true);
    auto* dialog = new QDialog(opener.page);
    dialog->show();
    EXPECT_TRUE(isDarkPalette(dialog->palette())) << "a dark page opens a dark dialog";
    EXPECT_EQ(dialog->palette().color(QPalette::Highlight), kAccent) << "and its accent, not Qt's blue";
    // Samples a rendered pixel near the corner, as a palette can be right while the background is
    // painted otherwise.
    EXPECT_LT(dialog->grab().toImage().pixelColor(2, 2).lightnessF(), 0.3) << "painted dark";

    // No events are processed between this change and the checks, so the open dialog has to follow
    // within the call itself.
    opener.window.setPalette(windowPalette(false, Qt::blue));
    EXPECT_FALSE(isDarkPalette(dialog->palette())) << "the open dialog follows the switch to light";
    EXPECT_EQ(dialog->palette().color(QPalette::Highlight), QColor(Qt::blue));
    delete dialog;
}

TEST_F(WindowRules, MenusAndWindowsOpenedFromADialogTakeTheLookToo) {
    Page opener(true);
    // Lives on the stack although it has a parent: declared after `opener`, it is destroyed first
    // and leaves its parent's list of children, so it is not deleted twice. The menu below stands
    // in the same relation to the dialog.
    QDialog dialog(opener.page);
    dialog.show();
    QMenu menu(&dialog);
    menu.addAction(QStringLiteral("5 m"));
    menu.popup(QPoint(10, 10));
    // The look has come two steps here, from page to dialog and from dialog to menu; the menu's
    // own opener was given no palette by the test.
    EXPECT_TRUE(isDarkPalette(menu.palette()));
    EXPECT_EQ(menu.palette().color(QPalette::Highlight), kAccent);
    menu.close();
}

// The dark page is open at the same time but is no parent of `own`, so its colours must not reach
// it. The light palette with a red accent differs from the page in both roles compared.
TEST_F(WindowRules, AWindowWithoutAnOpenerKeepsWhatItsOwnerGivesIt) {
    Page opener(true);
    QWidget own;
    const QPalette given = windowPalette(false, Qt::red);
    own.setPalette(given);
    own.show();
    EXPECT_EQ(own.palette().color(QPalette::Window), given.color(QPalette::Window));
    EXPECT_EQ(own.palette().color(QPalette::Highlight), QColor(Qt::red));
}

// The confirmation of a long Chinese message, in a dark page.
struct Asked {
    // Comes first so that the page exists when the constructor opens the confirmation on it, and
    // outlives the box.
    Page opener{true};
    std::vector<bool> answers;
    views::OpenConfirmation open;
    Asked() {
        // The callback captures `this`, so the object has to stay where it was built for as long
        // as the box can answer. Each answer is appended, which lets a test count them as well as
        // read them.
        open = views::openConfirmation(
            *opener.page,
            {QStringLiteral("恢复默认设置？"),
             QStringLiteral("所有偏好设置（外观、菜单栏显示项、自动化选项等）将回到出厂默认值，"
                            "定时任务与历史记录不受影响。"),
             QStringLiteral("恢复默认"), QStringLiteral("取消")},
            views::ConfirmationAction::destructive, [this](bool confirmed) { answers.push_back(confirmed); });
        QApplication::processEvents();
    }
    // Runs before the members are destroyed, so the box goes while `answers` and the page still
    // exist.
    ~Asked() { delete open.box; }
};

TEST_F(WindowRules, AConfirmationAsksInItsBodyAndIsSizedToItsMessage) {
    Asked asked;
    QMessageBox& box = *asked.open.box;
    ASSERT_TRUE(box.isVisible());
    EXPECT_EQ(box.text(), QStringLiteral("恢复默认设置？")) << "the question in the body";
    EXPECT_EQ(box.windowTitle(), QStringLiteral("恢复默认设置？"));
    EXPECT_TRUE(box.informativeText().startsWith(QStringLiteral("所有偏好设置")));
    // This is the object name QMessageBox itself gives to the label of its informative text.
    auto* message = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(message);
    EXPECT_GE(message->width(), views::kConfirmationMinimumMessageWidth);
    EXPECT_LE(message->width(), views::kConfirmationMaximumMessageWidth + 40);
    // Whole lines: the message in two or three lines at that width, all of it shown.
    const int lineHeight = QFontMetrics(message->font()).lineSpacing();
    // Two lines at the least show that the message wrapped; four at the most leave room for
    // spacing around the expected two or three.
    EXPECT_GE(message->height(), 2 * lineHeight);
    EXPECT_LE(message->height(), 4 * lineHeight);
    // The label's geometry is in the box's coordinates, so this shows that the box reaches down to
    // the label's last row and does not cut it off.
    EXPECT_GE(box.height(), message->geometry().bottom());
    EXPECT_TRUE(isDarkPalette(box.palette()));
    EXPECT_EQ(box.palette().color(QPalette::Highlight), kAccent);
}

struct Answer {
    const char* name;
    std::function<void(views::OpenConfirmation&)> give;
    bool confirmed;
};

TEST_F(WindowRules, OnlyTheConfirmButtonConfirmsAndEveryAnswerComesOnce) {
    const std::vector<Answer> answers = {
        {"Return", [](auto& open) { QTest::keyClick(open.box, Qt::Key_Return); }, false},
        {"Enter", [](auto& open) { QTest::keyClick(open.box, Qt::Key_Enter); }, false},
        {"Escape", [](auto& open) { QTest::keyClick(open.box, Qt::Key_Escape); }, false},
        {"the window's close", [](auto& open) { open.box->close(); }, false},
        {"cancel", [](auto& open) { open.cancel->click(); }, false},
        {"confirm", [](auto& open) { open.confirm->click(); }, true},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        // A new confirmation for each way of answering, so an answer left over from one row cannot
        // count for the next.
        Asked asked;
        // Return and Enter press the default button of a message box, which is why both are
        // expected to answer false.
        EXPECT_EQ(asked.open.box->defaultButton(), asked.open.cancel) << "the safe button is the default";
        answer.give(asked.open);
        QApplication::processEvents();
        // Comparing the whole list checks value and number together: a cancel reported twice would
        // give {false, false} and fail against {false}.
        EXPECT_EQ(asked.answers, std::vector<bool>{answer.confirmed});
        EXPECT_FALSE(asked.open.box->isVisible());
    }
}

TEST_F(WindowRules, AConfirmationItsOwnerTakesAwayAnswersNothing) {
    Asked asked;
    // Hiding is not closing: close() in the table above counts as a refusal and answers false,
    // while hide() must leave the list empty.
    asked.open.box->hide();
    QApplication::processEvents();
    EXPECT_TRUE(asked.answers.empty());
}

// A scroll area taller than its view, with a control in the middle of its content and the focus
// on a button above it.
struct ScrolledControl {
    // Owns everything below: setWidget hands it `content`, and the layout makes the button and the
    // control children of `content`. The raw pointers are good for as long as this object lives.
    QScrollArea area;
    QWidget* content = new QWidget;
    QPushButton* elsewhere = new QPushButton(QStringLiteral("elsewhere"));
    QWidget* control;
    explicit ScrolledControl(QWidget* made) : control(made) {
        auto* column = new QVBoxLayout(content);
        column->addWidget(elsewhere);
        // The 150 above keeps the control apart from the button, and the 600 below makes the
        // content taller than the 300 high view, so there is something to scroll.
        column->addSpacing(150);
        column->addWidget(control);
        column->addSpacing(600);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(300, 300);
        area.show();
        QApplication::processEvents();
        // Done after the area is shown and its events are processed, so that the control starts
        // without focus whatever got it on showing.
        elsewhere->setFocus(Qt::OtherFocusReason);
    }
};

// True when the control took the event; one it leaves ignored, Qt hands on to its parents up
// to the scroll area when the window system delivers it.
bool wheelOver(QWidget& widget, int steps) {
    const QPointF at = QPointF(widget.rect().center());
    // A notch is 120, and a negative y turns the wheel down: steps = 1 gives -120, which lowers a
    // slider and moves a picker to its next entry.
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

// `make` returns a new control without an owner, which ScrolledControl takes over. `value` casts
// without a check, so both functions of a row must mean the same type.
struct Governed {
    const char* name;
    std::function<QWidget*()> make;
    std::function<QString(QWidget&)> value;
};

// Each control starts away from its ends, such as 50 in 0 to 100 or the second of three entries,
// so a notch that got through would show as a change instead of stopping at a limit.
std::vector<Governed> governedControls() {
    return {
        {"slider",
         [] {
             auto* slider = new QSlider(Qt::Horizontal);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         [](QWidget& w) { return QString::number(static_cast<QSlider&>(w).value()); }},
        {"picker",
         [] {
             auto* picker = new QComboBox;
             picker->addItems({"5 m", "15 m", "30 m"});
             picker->setCurrentIndex(1);
             return picker;
         },
         [](QWidget& w) { return static_cast<QComboBox&>(w).currentText(); }},
        {"spin box",
         [] {
             auto* spin = new QSpinBox;
             spin->setRange(0, 100);
             spin->setValue(50);
             return spin;
         },
         [](QWidget& w) { return QString::number(static_cast<QSpinBox&>(w).value()); }},
        {"time field", [] { return new QTimeEdit(QTime(8, 0)); },
         [](QWidget& w) { return static_cast<QTimeEdit&>(w).time().toString(); }},
    };
}

TEST_F(WindowRules, TheWheelOverAnUnfocusedControlScrollsThePageAndChangesNothing) {
    for (const Governed& governed : governedControls()) {
        SCOPED_TRACE(governed.name);
        ScrolledControl scrolled(governed.make());
        QWidget& control = *scrolled.control;
        EXPECT_TRUE(views::wheelRuleGoverns(control));
        // With Qt::WheelFocus a wheel would first focus the control and so give it the right to
        // change.
        EXPECT_NE(control.focusPolicy(), Qt::WheelFocus) << "the wheel gives no focus";
        const QString before = governed.value(control);
        EXPECT_FALSE(wheelOver(control, 1)) << "not left for the page";
        EXPECT_EQ(governed.value(control), before) << "the wheel changed an unfocused control";
        EXPECT_FALSE(control.hasFocus());

        // With focus, the wheel is the control's.
        scrolled.area.window()->activateWindow();
        control.setFocus(Qt::TabFocusReason);
        // Fatal, because the two checks after it mean nothing if the control did not get the
        // focus.
        ASSERT_TRUE(control.hasFocus());
        // The same notch in the same direction as before, so focus is the one thing that differs.
        EXPECT_TRUE(wheelOver(control, 1));
        EXPECT_NE(governed.value(control), before) << "a focused control takes the wheel";
    }
}

TEST_F(WindowRules, ScrollBarsAndControlsOutsideAScrollAreaKeepTheWheel) {
    QScrollBar bar(Qt::Vertical);
    // A scroll bar is a QAbstractSlider like the slider below, so the rule cannot go by that base
    // class alone; governing it would stop the wheel over the bar from scrolling.
    EXPECT_FALSE(views::wheelRuleGoverns(bar));
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.show();
    // This slider has no scroll area around it that could use the wheel, so it takes the notch
    // without the test giving it focus.
    EXPECT_TRUE(wheelOver(slider, 1));
    EXPECT_NE(slider.value(), 50);
}

}  // namespace
}  // namespace voltaro::window
