// SPDX-License-Identifier: Apache-2.0
#include "protocol/change_blocks_dlg.h"

#include <algorithm>

#include "app/download_request.h"
#include "protocol/frames.h"
#include "res/string_table.h"

namespace glyphon {

std::string ConnectingText(const std::string& deviceName) {
    return "Connecting to the printer on " + deviceName + "...";
}

CChangeBlocksDlg::CChangeBlocksDlg(const AppSettings& app, Operator& op,
                                   SessionEnvironment environment, Dialog* owner)
    : Dialog(kIddChangeBlocks, op, owner), app_(app), environment_(environment) {
    MapCommand(kIdAllocate, [this] { OnAllocate(); });
    MapNotification(kIdKanjiEject, Notification::SelectionChange, [this] { OnKanjiEjectChange(); });
    MapNotification(kIdTrueTypeBlocks, Notification::SelectionChange,
                    [this] { OnTrueTypeBlocksChange(); });
    MapNotification(kIdExternalBlocks, Notification::SelectionChange,
                    [this] { OnOtherBlocksChange(); });
    MapNotification(kIdBasicFileBlocks, Notification::SelectionChange,
                    [this] { OnOtherBlocksChange(); });
}

CChangeBlocksDlg::~CChangeBlocksDlg() {
    if (send_) {
        // Stops an open that waits for the printer rather than freezing the window until the
        // open gives up; then waits for the send's end.
        send_->send->cancelRequested = 1;
        send_.reset();
    }
    SetWaitCursor(false);
}

bool CChangeBlocksDlg::OnInitDialog() {
    SetControlText(kIdModelName, app_.printerModel);
    ClearItems(kIdKanjiEject);
    const std::vector<std::string> choices =
        KanjiEjectChoices(app_.settingsPath, app_.printerModel);
    for (const std::string& choice : choices) {
        AddItem(kIdKanjiEject, choice);
    }
    SelectItem(kIdKanjiEject, choices.empty() ? -1 : 0);
    // "None" alone is no choice: the label and list show only when the model offers more.
    const bool offersKanjiEject = choices.size() > 1;
    ShowControl(kIdKanjiEjectLabel, offersKanjiEject);
    ShowControl(kIdKanjiEject, offersKanjiEject);
    OnKanjiEjectChange();
    return true;
}

int CChangeBlocksDlg::KanjiEjectIndex() const {
    // A list left empty by a negative "KE" reads as the first choice, never as index -1.
    return std::max(SelectedItem(kIdKanjiEject), 0);
}

void CChangeBlocksDlg::FillList(int id, int32_t max) {
    ClearItems(id);
    const int32_t shown = ListedBlockMax(max);
    for (int32_t n = 0; n <= shown; ++n) {
        AddItem(id, std::to_string(n));
    }
    SelectItem(id, shown < 0 ? -1 : 0);
}

void CChangeBlocksDlg::OnKanjiEjectChange() {
    limits_ = ReadAllocationLimits(app_.settingsPath, app_.printerModel, KanjiEjectIndex());
    FillList(kIdTrueTypeBlocks, limits_.trueTypeMax);
    fourAreas = limits_.fourAreas ? 1 : 0;
    totalBlocks = limits_.totalBlocks;
    const bool four = limits_.fourAreas;
    ShowControl(kIdExternalBlocks, four);
    ShowControl(kIdExternalBlocksField, !four);
    ShowControl(kIdBasicFileLabel, four);
    ShowControl(kIdBasicFileBlocks, four);
    ShowControl(kIdPcSaveLabel, four);
    ShowControl(kIdPcSaveBlocks, four);
    if (four) {
        FillList(kIdExternalBlocks, limits_.externalMax);
        FillList(kIdBasicFileBlocks, limits_.basicMax);
    }
    ShowRemainder();
}

void CChangeBlocksDlg::ShowRemainder() {
    // An empty list counts as 0 blocks chosen.
    const auto chosen = [this](int id) { return std::max(SelectedItem(id), 0); };
    const int64_t remaining = RemainingBlocks(
        limits_, chosen(kIdTrueTypeBlocks), chosen(kIdExternalBlocks), chosen(kIdBasicFileBlocks));
    SetControlText(limits_.fourAreas ? kIdPcSaveBlocks : kIdExternalBlocksField,
                   std::to_string(remaining));
}

void CChangeBlocksDlg::OnTrueTypeBlocksChange() {
    ShowRemainder();
}

void CChangeBlocksDlg::OnOtherBlocksChange() {
    ShowRemainder();
}

void CChangeBlocksDlg::OnAllocate() {
    if (send_) {
        return;  // one allocation at a time
    }
    const int kanjiEject = KanjiEjectIndex();
    const auto chosen = [this](int id) { return std::max(SelectedItem(id), 0); };
    const int32_t trueType = chosen(kIdTrueTypeBlocks);
    const int32_t external = chosen(kIdExternalBlocks);
    const int32_t basic = chosen(kIdBasicFileBlocks);
    if (Message(kConfirmAllocateText, MessageIcon::Question, MessageButtons::OkCancel) !=
        MessageAnswer::Ok) {
        return;
    }
    const std::string text = AllocationText(limits_, kanjiEject, trueType, external, basic);
    Bytes frame = BuildAllocationFrame(app_.frameCodes, text);
    send_ = BeginAllocation(kProgramWindow, app_, text, std::move(frame), environment_);
    SetSending(true);
    SetTimer(kSendPollTimerId, kSendPollIntervalMs);
}

void CChangeBlocksDlg::OnTimer(int /*id*/) {
    KillTimer(kSendPollTimerId);
    if (!send_) {
        return;
    }
    if (send_->send->result.load() == kResultRunning) {
        SetTimer(kSendPollTimerId, kSendPollIntervalMs);
        return;
    }
    // A history that cannot be written is no concern of the operator's here.
    const EndedAllocation ended = EndAllocation(*send_);
    const int32_t result = ended.result;
    send_.reset();
    SetSending(false);
    if (endAfterSend_) {
        EndDialog(kIdCancel);  // the operator left while it ran: no message
        return;
    }
    // "OPEN ERROR" (why, in the details) or "HARD ERROR"; nothing for a command that went out.
    if (result != kResultCompleted) {
        Message(LoadResourceString(MessageIdForResult(result, false)), MessageIcon::Error,
                MessageButtons::Ok,
                result == kResultOpenFailed ? ended.openFailure : ended.failureCause);
    }
}

void CChangeBlocksDlg::SetSending(bool sending) {
    // Disabling the focused control sends the focus on to the next one; it comes back after.
    // Taken before the controls are disabled, or it would be where the focus was sent.
    if (sending) {
        focusBeforeSend_ = FocusedControl();
    }
    // The choices stay as they were sent until the port is closed again, so the window never
    // shows numbers other than those on their way to the printer.
    for (int id :
         {kIdKanjiEject, kIdTrueTypeBlocks, kIdExternalBlocks, kIdBasicFileBlocks, kIdAllocate}) {
        EnableControl(id, !sending);
    }
    // The open of a network printer can take seconds: the dialog says what it waits for.
    SetControlText(kIdSendState, sending ? ConnectingText(app_.deviceName) : std::string());
    ShowControl(kIdSendState, sending);
    if (!sending && IsControlEnabled(focusBeforeSend_) && IsControlShown(focusBeforeSend_)) {
        SetFocus(focusBeforeSend_);
        focusBeforeSend_ = kIdStatic;
    }
    SetWaitCursor(sending);
}

void CChangeBlocksDlg::OnCancel() {
    if (send_) {
        // The port is in use: stop an open that waits, and end when the port is closed.
        send_->send->cancelRequested = 1;
        endAfterSend_ = true;
        return;
    }
    EndDialog(kIdCancel);
}

}  // namespace glyphon
