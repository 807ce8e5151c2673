// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the window tests on either backend: a scripted operator that answers every
// message box, file dialog and modal dialog and records what was shown, and the operator's
// actions on a dialog by identifier (operator_actions.h), which the backend of the test program
// carries out as the window system would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/operator_actions.h"
#include "ui/dialog.h"
#include "ui/operator.h"

namespace glyphon::test {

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

}  // namespace glyphon::test
