// SPDX-License-Identifier: Apache-2.0
#include "gui/gui_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>

#include "support/virtual_time.h"
#include "ui/qt/list_view.h"

namespace glyphon::test {

// Plays the person at the screen for GUI tests. A test first queues answers and scripts on
// ScriptedOperator; when the dialogs then ask for a message box, a file or a modal dialog, the
// request is recorded and the front of the matching queue is used up, or a default stands in when
// that queue is empty. The free functions supply the rest of the input: they send made-up mouse
// and key events straight to widgets, or pump the event loop until a condition holds.
void ScriptedOperator::Answer(std::initializer_list<MessageAnswer> answers) {
    for (MessageAnswer answer : answers) {
        messageScripts_.push_back([answer](const ShownMessage&) { return answer; });
    }
}

void ScriptedOperator::Answer(MessageScript script) {
    messageScripts_.push_back(std::move(script));
}

MessageAnswer ScriptedOperator::ShowMessage(Dialog* owner, const std::string& text,
                                            MessageIcon icon, MessageButtons buttons,
                                            const std::string& details) {
    // The script gets this local copy, not the element in `messages`: a script that brings up
    // another box makes that vector grow, which could leave a reference into it dangling.
    const ShownMessage shown{owner, text, icon, buttons, details};
    messages.push_back(shown);
    if (messageScripts_.empty()) {
        return MessageAnswer::Ok;
    }
    // Taken off the queue before it runs, so a box shown from within the script gets the next
    // answer and not this one again.
    MessageScript script = std::move(messageScripts_.front());
    messageScripts_.pop_front();
    return script(shown);
}

std::optional<std::string> ScriptedOperator::OpenFile(Dialog*, const FileDialogRequest& request) {
    openRequests.push_back(request);
    if (openAnswers_.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(openAnswers_.front());
    openAnswers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedOperator::SaveFile(Dialog*, const FileDialogRequest& request) {
    saveRequests.push_back(request);
    if (saveAnswers_.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(saveAnswers_.front());
    saveAnswers_.pop_front();
    return answer;
}

int ScriptedOperator::RunModal(Dialog& dialog) {
    modalCaptions.push_back(dialog.Template().caption);
    dialog.Create();
    // A dialog can end itself while it is created. It is then never shown, and the queued script
    // stays for the next modal dialog.
    if (dialog.IsEnded()) {
        return dialog.Result();
    }
    ShowActive(dialog);
    if (!modalScripts_.empty()) {
        ModalScript script = std::move(modalScripts_.front());
        modalScripts_.pop_front();
        script(dialog);
    }
    // No event loop waits here for a user, so a dialog still open after its script must be ended
    // before its result is read.
    if (!dialog.IsEnded()) {
        dialog.EndDialog(kIdCancel);
    }
    return dialog.Result();
}

std::vector<std::string> ScriptedOperator::MessageTexts() const {
    std::vector<std::string> texts;
    for (const ShownMessage& message : messages) {
        texts.push_back(message.text);
    }
    return texts;
}

void ShowActive(Dialog& dialog) {
    ShowActive(*QtWindowOf(dialog));
}

void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock: one that already holds returns true without
    // processing any event, and one met during the last turn still counts as success.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void Pump(int ms) {
    // The condition never holds, so the deadline is the way out and the false result means
    // nothing.
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(VirtualTime& time, const std::function<bool()>& done, int timeoutMs,
               int64_t stepMs) {
    // The real-time pump, with virtual time moved on between its turns.
    return PumpUntil(
        [&] {
            if (done()) {
                return true;
            }
            // Time moves only after `done` has failed, so it stands still once the condition
            // holds. Every turn sleeps 2 ms of real time, so the default 20000 ms allows about
            // 10000 turns at most, or 1000000 ms of virtual time in steps of 100.
            time.Advance(stepMs);
            return false;
        },
        timeoutMs);
}

void Click(QWidget* widget) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(local);
    // Qt moves the focus only for presses that come from the window system; do it as it would.
    if ((widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
        widget->setFocus(Qt::MouseFocusReason);
    }
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    QApplication::processEvents();
}

void PressKey(QWidget* widget, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
    QApplication::processEvents();
}

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Qt's letter keys run on from Key_A, so 'c' and 'C' both give Key_A + 2. Other characters
        // use their own code, as '5' does for Key_5. The case survives in the text alone, as no
        // Shift is sent.
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
                                     : static_cast<int>(c.unicode());
        PressKey(widget, key, QString(c));
    }
}

bool ClickListRow(Dialog& dialog, int id, int row) {
    auto* list = QtControlAs<ListView>(dialog, id);
    if (list == nullptr || row >= list->rowCount()) {
        return false;
    }
    QWidget* viewport = list->viewport();
    QPointF local(4, viewport->height() - 3);  // beside the rows, while few rows are listed
    if (row >= 0) {
        local = list->visualRect(list->model()->index(row, 0)).center();
    } else if (list->rowCount() > 0 &&
               list->visualRect(list->model()->index(list->rowCount() - 1, 0)).bottom() >=
                   viewport->height() - 4) {
        // In a viewport 100 high the click would land at y = 97, so a last row whose bottom is at
        // 96 or lower down is refused. An empty list skips this test.
        return false;  // the rows fill the list: there is no room beside them
    }
    const QPointF global = viewport->mapToGlobal(local);
    // The list takes the focus, but the mouse events go to its viewport, which is the widget that
    // receives them in a Qt item view.
    list->setFocus(Qt::MouseFocusReason);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    QApplication::processEvents();
    return true;
}

int TextOverflow(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A negative indent is Qt's mark for an automatic one and takes no room here. Text 50 wide
        // in a room of 48 returns 2.
        const int room =
            label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
        return label->fontMetrics().horizontalAdvance(label->text()) - room;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        // The text's room as QLineEdit lays it out: inside the frame and the text margins,
        // less its own 2-pixel margin on each side, and one pixel for the cursor.
        QStyleOptionFrame frame;
        frame.initFrom(edit);
        frame.rect = edit->contentsRect();
        frame.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(
                                                 QStyle::PM_DefaultFrameWidth, &frame, edit)
                                           : 0;
        const QRect contents = edit->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                                   .marginsRemoved(edit->textMargins());
        constexpr int kLineEditMargin = 2;
        const int room = contents.width() - 2 * kLineEditMargin;
        return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 - room;
    }
    // Other kinds of widget are not measured, so 0 for them does not show that their text fits.
    return 0;
}

bool ChooseItem(Dialog& dialog, int id, const std::string& text) {
    auto* combo = QtControlAs<QComboBox>(dialog, id);
    // The operator cannot choose in a list that is disabled.
    const int index = combo == nullptr || !combo->isEnabled()
                          ? -1
                          : combo->findText(QString::fromStdString(text));
    if (index < 0) {
        return false;
    }
    // Qt emits `activated` for a user's choice but not for setCurrentIndex, hence the emit by
    // hand. It comes second so that handlers read the new item, and it also fires when that item
    // was current already.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

}  // namespace glyphon::test
