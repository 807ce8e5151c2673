// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the GUI tests: a scripted operator that answers every message box, file
// dialog and modal dialog and records what was shown, operator-like input (clicks, keys,
// choices), and an event pump with a deadline, on its own or moving virtual time on as it goes.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog.h"
#include "ui/operator.h"
#include "ui/qt/qt_window.h"

class QWidget;

namespace glyphon::test {

class VirtualTime;

struct ShownMessage {
    Dialog* owner = nullptr;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    std::string details;
};

class ScriptedOperator final : public Operator {
  public:
    using MessageScript = std::function<MessageAnswer(const ShownMessage&)>;
    using ModalScript = std::function<void(Dialog&)>;

    // The answers to the next message boxes, in order; with none left a box is answered OK.
    void Answer(std::initializer_list<MessageAnswer> answers);
    void Answer(MessageScript script);
    // The answers of the next file dialogs; with none left a file dialog is cancelled.
    void ChooseOpen(std::optional<std::string> path) { openAnswers_.push_back(std::move(path)); }
    void ChooseSave(std::optional<std::string> path) { saveAnswers_.push_back(std::move(path)); }
    // What the operator does in the next modal dialog (which is shown and created by then); a
    // dialog the script leaves open is cancelled.
    void InModal(ModalScript script) { modalScripts_.push_back(std::move(script)); }

    MessageAnswer ShowMessage(Dialog* owner, const std::string& text, MessageIcon icon,
                              MessageButtons buttons, const std::string& details) override;
    std::optional<std::string> OpenFile(Dialog* owner, const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(Dialog* owner, const FileDialogRequest& request) override;
    int RunModal(Dialog& dialog) override;

    std::vector<ShownMessage> messages;
    std::vector<std::string> MessageTexts() const;
    std::vector<FileDialogRequest> openRequests;
    std::vector<FileDialogRequest> saveRequests;
    std::vector<std::string> modalCaptions;

  private:
    std::deque<MessageScript> messageScripts_;
    std::deque<std::optional<std::string>> openAnswers_;
    std::deque<std::optional<std::string>> saveAnswers_;
    std::deque<ModalScript> modalScripts_;
};

// Shows a created dialog and makes it the active window, so that focus moves as it would.
void ShowActive(Dialog& dialog);
void ShowActive(QWidget& window);
// Processes events until `done` holds or `timeoutMs` of real time have passed; returns `done`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void Pump(int ms);
// The same for work on virtual time watched by a window's poll in real time: processes events,
// then moves `time` on by `stepMs`, over and over, until `done` holds or `timeoutMs` of real
// time have passed; returns `done`.
bool PumpUntil(VirtualTime& time, const std::function<bool()>& done, int timeoutMs = 20000,
               int64_t stepMs = 100);

// A mouse click in the middle of a widget (the press moves the focus as a real one does).
void Click(QWidget* widget);
void PressKey(QWidget* widget, int key, const QString& text = {});
void TypeText(QWidget* widget, const QString& text);
// A mouse click on row `row` of a list view, or below its rows for -1; false when the list or
// the row is not there.
bool ClickListRow(Dialog& dialog, int id, int row);
// Pixels by which the text of a label or a one-line edit runs past the room its widget has for
// it, in the widget's own font: 0 or less when the whole text shows.
int TextOverflow(const QWidget* widget);

// Chooses the item with `text` in a drop-down list as the operator does; false when absent or
// when the list is disabled.
bool ChooseItem(Dialog& dialog, int id, const std::string& text);

}  // namespace glyphon::test
