// SPDX-License-Identifier: Apache-2.0
#include "gui/gui_test_support.h"

#include "support/virtual_time.h"

namespace glyphon::test {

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
    const ShownMessage shown{owner, text, icon, buttons, details};
    messages.push_back(shown);
    if (messageScripts_.empty()) {
        return MessageAnswer::Ok;
    }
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
    if (dialog.IsEnded()) {
        return dialog.Result();
    }
    ShowActive(dialog);
    if (!modalScripts_.empty()) {
        ModalScript script = std::move(modalScripts_.front());
        modalScripts_.pop_front();
        script(dialog);
    }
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

void Pump(int ms) {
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
            time.Advance(stepMs);
            return false;
        },
        timeoutMs);
}

}  // namespace glyphon::test
