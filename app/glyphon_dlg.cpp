// SPDX-License-Identifier: Apache-2.0
#include "app/glyphon_dlg.h"

#include <algorithm>

#include "app/about_dlg.h"
#include "app/config_lan_dlg.h"
#include "app/main_dialog_logic.h"
#include "app/settings_cause.h"
#include "builder/select_files_dlg.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocol/change_blocks_dlg.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon {
namespace {

// Runs the main window: menu, button and selection events are mapped to handlers, which copy the
// Printer and Device choices into the shared settings before they act on them. An opened or newly
// built file goes through ShowFileInfo, which fills the file fields and makes the download button
// available. OnDownload confirms, plans and starts a session, after which a timer polls it and
// shows its progress until a result appears; the session is then ended and the window goes back to
// idle. SetUiState switches the controls between those two states, and fileSize feeds both the
// block count and the progress text.
constexpr int kPopupCount = 3;  // "&File", "&Tool", "&Help"

FileDialogRequest DownloadFileRequest(const std::string& folder, bool open) {
    FileDialogRequest request;
    request.filter = kDownloadFileFilter;
    request.defaultExtension = kDownloadFileExtension;
    // Without the working folder the dialogs start in the home folder: a missing folder given
    // to them would stand in their file-name box instead.
    request.initialFolder = FolderExists(folder) ? folder : HomeFolderPath();
    request.mustExist = open;
    request.confirmOverwrite = !open;
    return request;
}

}  // namespace

// The settings are held by reference, so they must outlive the window; the dialogs opened from
// here are given the same object.
CGlyphonDlg::CGlyphonDlg(AppSettings& app, Operator& op, SessionEnvironment environment,
                         std::string workingFolder, Dialog* owner)
    : Dialog(kIddMainDialog, op, owner),
      app_(app),
      environment_(environment),
      workingFolder_(workingFolder.empty() ? WorkingFolderPath() : std::move(workingFolder)) {
    MapCommand(kCmdFileOpen, [this] { OnOpen(); });
    MapCommand(kCmdSelectFiles, [this] { OnSelectFiles(); });
    MapCommand(kCmdChangeBlocks, [this] { OnChangeBlocks(); });
    MapCommand(kCmdAbout, [this] { OnAbout(); });
    MapCommand(kIdConfiguration, [this] { OnConfiguration(); });
    MapCommand(kIdDownload, [this] { OnDownload(); });
    MapNotification(kIdPrinter, Notification::SelectionChange, [this] { OnPrinterChange(); });
    MapNotification(kIdDevice, Notification::SelectionChange, [this] { OnDeviceChange(); });
}

// The session's own destructor cancels a running download and waits for its end.
CGlyphonDlg::~CGlyphonDlg() = default;

bool CGlyphonDlg::OnInitDialog() {
    for (const std::string& model : ReadPrinterList(app_.settingsPath)) {
        AddItem(kIdPrinter, model);
    }
    // With no model there is nothing to choose, so the window reports the cause and closes before
    // it sets up any selection.
    if (ItemCount(kIdPrinter) == 0) {
        Message(kSettingsErrorText, MessageIcon::Error, MessageButtons::Ok,
                NoPrinterCause(app_.settingsPath));
        EndDialog(kIdCancel);
        return true;
    }
    SelectItem(kIdPrinter, 0);
    SelectItem(kIdDevice, 0);
    // Configuration waits for a device that has it, and the download waits for ShowFileInfo to
    // accept a file.
    EnableControl(kIdConfiguration, false);
    EnableControl(kIdDownload, false);
    ShowControl(kIdProgressText, false);
    ShowControl(kIdProgress, false);
    fileSize = 0;
    return true;
}

bool CGlyphonDlg::TakePrinterChoice() {
    if (SelectedItem(kIdPrinter) < 0) {
        return false;
    }
    app_.printerModel = ControlText(kIdPrinter);
    // The unit is looked up again under the chosen model's name, with 0 when there is no entry.
    // Callers treat 0 as a printer that cannot take a file.
    app_.unitKB = GetProfileInt(app_.settingsPath, app_.printerModel, "Unit", 0);
    return true;
}

void CGlyphonDlg::OnOpen() {
    // Without a positive unit the block count for the file fields cannot be worked out, so no
    // dialog is opened at all.
    if (!TakePrinterChoice() || app_.unitKB <= 0) {
        return;
    }
    const std::optional<std::string> path =
        Op().OpenFile(this, DownloadFileRequest(workingFolder_, true));
    if (path) {
        ShowFileInfo(*path);
    }
}

void CGlyphonDlg::OnSelectFiles() {
    if (!TakePrinterChoice() || app_.unitKB <= 0) {
        return;
    }
    CSelectFilesDlg selectFiles(app_, Op(), workingFolder_, this);
    // A file built by the dialog is shown just as if it had been opened; any other answer leaves
    // the present file in place.
    if (Op().RunModal(selectFiles) == kIdOk) {
        ShowFileInfo(selectFiles.outputPath);
    }
}

void CGlyphonDlg::OnChangeBlocks() {
    if (SelectedItem(kIdPrinter) < 0 || SelectedItem(kIdDevice) < 0) {
        return;
    }
    app_.printerModel = ControlText(kIdPrinter);
    app_.deviceName = ControlText(kIdDevice);
    CChangeBlocksDlg changeBlocks(app_, Op(), environment_, this);
    Op().RunModal(changeBlocks);
}

void CGlyphonDlg::OnAbout() {
    CAboutDlg about(Op(), this);
    Op().RunModal(about);
}

void CGlyphonDlg::OnPrinterChange() {
    app_.printerModel = ControlText(kIdPrinter);
    app_.unitKB = GetProfileInt(app_.settingsPath, app_.printerModel, "Unit", 0);
    // Another printer can have another block size, so the count is worked out again for the file
    // already shown.
    SetControlText(kIdSendBlock, SendBlockTextForPrinter(fileSize, app_.unitKB));
}

void CGlyphonDlg::OnDeviceChange() {
    app_.deviceName = ControlText(kIdDevice);
    const DeviceControls controls = ControlsForDevice(app_.deviceName);
    EnableControl(kIdConfiguration, controls.configurationEnabled);
    EnableMenuCommand(kCmdChangeBlocks, controls.changeBlocksEnabled);
}

void CGlyphonDlg::OnConfiguration() {
    CConfigLANDlg configuration(app_, Op(), this);
    Op().RunModal(configuration);
}

bool CGlyphonDlg::ShowFileInfo(const std::string& path) {
    // All the texts are obtained before any control is touched, so the fields and fileSize go on
    // describing the same earlier file if the query fails.
    const std::optional<FileInfoTexts> texts = FileInfoTextsFor(path, app_.unitKB);
    if (!texts) {
        return false;
    }
    fileSize = texts->size;
    SetControlText(kIdFileName, texts->name);
    SetControlText(kIdFileSize, texts->sizeText);
    SetControlText(kIdFileDate, texts->dateText);
    SetControlText(kIdSendBlock, texts->sendBlockText);
    EnableControl(kIdDownload, true);
    return true;
}

void CGlyphonDlg::OnDownload() {
    // The file name field is also the store for the path: no member keeps it, so its text has to
    // remain usable as a path.
    const std::string path = ControlText(kIdFileName);
    if (SelectedItem(kIdPrinter) < 0 || SelectedItem(kIdDevice) < 0 || path.empty()) {
        return;
    }
    // A printer without a block size cannot take a download (the session would only fail
    // with a hard error); like Open..., the command then does nothing. A copy needs no unit.
    if (ControlText(kIdDevice) != kDeviceFile && app_.unitKB < 1) {
        return;
    }
    if (Message(kConfirmDownloadText, MessageIcon::Question, MessageButtons::OkCancel) !=
        MessageAnswer::Ok) {
        return;
    }
    app_.printerModel = ControlText(kIdPrinter);
    app_.deviceName = ControlText(kIdDevice);
    // The file device copies through a save dialog and needs no plan, session or timer.
    if (app_.deviceName == kDeviceFile) {
        CopyToFile(path);
        return;
    }
    // The file may have changed since it was chosen, so its size is taken again; if that fails,
    // the earlier size is used for the plan.
    if (const std::optional<FileInfo> info = QueryFileInfo(path)) {
        fileSize = info->size;
    }
    SessionPlan plan;
    const DownloadRefusal refusal = PrepareDownload(app_, fileSize, plan);
    if (refusal == DownloadRefusal::NoUnit) {
        return;  // as above: nothing to count blocks with
    }
    if (refusal == DownloadRefusal::FileError || refusal == DownloadRefusal::SettingsError) {
        Message(refusal == DownloadRefusal::FileError ? kFileErrorText : kSettingsErrorText,
                MessageIcon::Error, MessageButtons::Ok,
                DownloadRefusalCause(refusal, app_, fileSize));
        return;
    }
    // This must come before SetUiState, which disables controls and so can move the focus.
    focusBeforeDownload_ = FocusedControl();
    SetUiState(UiState::Downloading);
    // The work is filled in first because the session starts from it, and OnTimer needs it again
    // to explain a failure. The timer comes last, so the first poll finds activeDownload set.
    activeWork_ = {kProgramWindow, app_, plan, path, {}};
    activeDownload = BeginDownload(activeWork_, environment_);
    SetPollTimer();
}

void CGlyphonDlg::CopyToFile(const std::string& path) {
    const std::optional<std::string> target =
        Op().SaveFile(this, DownloadFileRequest(workingFolder_, false));
    std::string why;
    // No target means that the save dialog was dismissed, which ends the command without a
    // message.
    if (target && !CopyFileReplacing(path, *target, &why)) {
        Message(kCopyErrorText, MessageIcon::Error, MessageButtons::Ok, why);
    }
}

void CGlyphonDlg::SetPollTimer() {
    SetTimer(kPollTimerId, kPollIntervalMs);
    pollTimer = kPollTimerId;
}

void CGlyphonDlg::OnTimer(int /*id*/) {
    // One-shot in effect: no tick queues up while this one runs or a message box is open.
    KillTimer(pollTimer);
    pollTimer = 0;
    if (!activeDownload) {
        return;
    }
    const DownloadSession& session = *activeDownload->session;
    // The bar and the text both get the clamped value, so a session value of 103 would be shown as
    // 100.
    const int32_t percent = std::clamp<int32_t>(session.percent, 0, 100);
    const int32_t result = session.reportedResult;
    SetProgress(kIdProgress, percent);
    SetControlText(kIdProgressText, ProgressText(fileSize, percent));
    if (result == kResultRunning) {
        SetPollTimer();
        return;
    }
    // A history that cannot be written is no concern of the operator's here.
    const DownloadOutcome outcome = EndDownload(*activeDownload).outcome;
    if (outcome.cancelled) {
        SetUiState(UiState::Idle);
        activeDownload.reset();
        // A cancel says nothing, unless it came too late to keep the file from the printer, or
        // left a printer waiting for the rest of it.
        if (const std::string text = CancelMessage(outcome); !text.empty()) {
            Message(text, MessageIcon::Information);
        }
        return;
    }
    // Unlike after a cancel, the message comes first, while the controls are still locked, and the
    // session is released once it has been answered.
    Message(LoadResourceString(MessageIdForResult(result, false)),
            MessageIconForResult(result, false), MessageButtons::Ok,
            DownloadFailureCause(outcome, activeWork_));
    SetUiState(UiState::Idle);
    activeDownload.reset();
}

void CGlyphonDlg::OnExitOrCancel() {
    // The button's caption decides between leaving and cancelling. SetUiState writes it, so a
    // caption changed elsewhere would also change what this command does.
    if (ControlText(kIdCancel) != kCancelButtonText) {
        EndDialog(kIdCancel);
        return;
    }
    // Polling stops while the question is open, so OnTimer cannot end and release the session in
    // the meantime.
    KillTimer(pollTimer);
    pollTimer = 0;
    if (Message(kConfirmCancelText, MessageIcon::Question, MessageButtons::OkCancel) ==
        MessageAnswer::Ok) {
        if (activeDownload) {
            // This is only a request: the session is still polled until it reports a result.
            // Disabling the button keeps the operator from asking twice, and the return to idle
            // enables it again.
            activeDownload->session->cancelRequested = 1;
        }
        EnableControl(kIdCancel, false);
    }
    // Polling resumes after either answer, since a refused cancel lets the download run on and an
    // accepted one still has to be seen to end.
    SetPollTimer();
}

void CGlyphonDlg::SetUiState(UiState state) {
    const bool idle = state == UiState::Idle;
    for (int popup = 0; popup < kPopupCount; ++popup) {
        EnableMenuPopup(popup, idle);
    }
    EnableControl(kIdPrinter, idle);
    EnableControl(kIdDevice, idle);
    if (idle) {
        // No else branch is needed, because the downloading state has already disabled the button.
        if (ControlsForDevice(ControlText(kIdDevice)).configurationEnabled) {
            EnableControl(kIdConfiguration, true);
        }
    } else {
        EnableControl(kIdConfiguration, false);
    }
    EnableControl(kIdDownload, idle);
    if (idle) {
        ShowControl(kIdProgressText, false);
        ShowControl(kIdProgress, false);
        SetControlText(kIdCancel, kExitButtonText);
        EnableControl(kIdCancel, true);
        // Disabling Download... sent the focus on, maybe to a read-only field: it goes back to
        // the control that had it when the download started.
        if (IsControlEnabled(focusBeforeDownload_) && IsControlShown(focusBeforeDownload_)) {
            SetFocus(focusBeforeDownload_);
        }
        focusBeforeDownload_ = kIdStatic;
    } else {
        // Text and bar are each reset before they are shown, so the last values of an earlier
        // download do not appear.
        SetControlText(kIdProgressText, ProgressText(fileSize, 0));
        ShowControl(kIdProgressText, true);
        SetProgress(kIdProgress, 0);
        ShowControl(kIdProgress, true);
        SetControlText(kIdCancel, kCancelButtonText);
    }
    RedrawMenu();
}

}  // namespace glyphon
