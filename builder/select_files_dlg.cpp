// SPDX-License-Identifier: Apache-2.0
#include "builder/select_files_dlg.h"

#include <optional>
#include <vector>

#include "app/download_request.h"
#include "app/download_slots.h"
#include "app/history.h"
#include "app/main_dialog_logic.h"
#include "builder/download_file.h"
#include "builder/font_sample.h"
#include "builder/select_files_logic.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"
#include "res/string_table.h"

namespace glyphon {
namespace {

struct Column {
    const char* heading;
    int width;  // pixels
};
constexpr Column kColumns[] = {
    {"File No", 50}, {"File Name", 150}, {"File Size", 90}, {"File Date", 130}};
constexpr int kFileSizeColumn = 2;

// The preview reads the font file again; a font beyond this size is named but not drawn.
constexpr int64_t kMaxPreviewFontBytes = 64 << 20;

// The bytes of a font file, read without blocking on a FIFO put in its place; empty on failure.
std::vector<uint8_t> ReadFontBytes(const std::string& path) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(path, file, size) || size <= 0 || size > kMaxPreviewFontBytes) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    return ReadExactly(file.fd(), bytes.data(), size) ? bytes : std::vector<uint8_t>();
}

}  // namespace

CSelectFilesDlg::CSelectFilesDlg(const AppSettings& app, Operator& op, std::string workingFolder,
                                 Dialog* owner, ThreadStarter& threads)
    : Dialog(kIddSelectFiles, op, owner),
      app_(app),
      workingFolder_(std::move(workingFolder)),
      threads_(threads) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        MapCommand(SlotButtonId(slot), [this, slot] { ChooseFontForSlot(slot); });
    }
    MapNotification(kIdFileList, Notification::Click, [this] { OnListClick(); });
    MapNotification(kIdFileList, Notification::KeySelect, [this] { OnListKeySelect(); });
    MapCommand(kIdClear, [this] { OnClear(); });
    MapCommand(kIdAllClear, [this] { OnAllClear(); });
    MapCommand(kIdMakeFile, [this] { OnMakeFile(); });
    MapCommand(kIdCancelBuild, [this] { OnCancelBuild(); });
    MapNotification(kIdFileList, Notification::RowSelectionChange, [this] { ShowFontPreview(); });
}

CSelectFilesDlg::~CSelectFilesDlg() {
    if (job) {
        job->cancelRequested = 1;
        job.reset();  // joins the worker
    }
}

bool CSelectFilesDlg::OnInitDialog() {
    for (int column = 0; column < static_cast<int>(std::size(kColumns)); ++column) {
        InsertColumn(kIdFileList, column, kColumns[column].heading, kColumns[column].width);
    }
    ShowControl(kIdBuildProgress, false);
    ShowControl(kIdBuildProgressText, false);
    EnableControl(kIdMakeFile, false);
    EnableControl(kIdAllClear, false);
    EnableControl(kIdClear, false);
    EnableControl(kIdCancelBuild, false);
    ShowControl(kIdCancelBuild, false);
    totalFontBytes = 0;
    slotPaths.fill({});
    slotFonts.fill({});
    blockLimit_ = GetProfileInt(app_.settingsPath, app_.printerModel, "WCB_0", kDefaultBlockLimit);
    SetWarningText(kIdBlockWarning, true);
    ShowControl(kIdBlockWarning, false);
    return true;
}

void CSelectFilesDlg::ChooseFontForSlot(int slot) {
    if (slot < 1 || slot > kSlotCount || !IsControlEnabled(kIdFileList)) {
        return;  // a build runs
    }
    FileDialogRequest request;
    request.filter = kFontFileFilter;
    request.defaultExtension = kFontFileExtension;
    request.initialFolder = StartFolder();
    request.mustExist = true;
    const std::optional<std::string> path = Op().OpenFile(this, request);
    if (!path) {
        return;
    }
    const std::string slotText = SlotText(slot);
    // A file that vanished since it was chosen, an empty one, or one that would make the list
    // too large for a download file is refused before anything changes.
    // Only a TrueType font may take a slot: the printer keeps anything else in flash that only
    // an allocation (which erases everything) frees again. The details say why a file is not one.
    const std::optional<FileInfo> info = QueryFileInfo(*path);
    FontFacts font = ReadFontFile(*path);
    if (const std::string cause =
            FontFileCause(*path, info ? std::optional<int64_t>(info->size) : std::nullopt, font);
        !cause.empty()) {
        Message(kFontFileErrorText, MessageIcon::Error, MessageButtons::Ok, cause);
        return;
    }
    std::string& slotPath = slotPaths[static_cast<std::size_t>(slot - 1)];
    int row = -1;
    int64_t replacedBytes = 0;
    if (!slotPath.empty()) {
        row = FindRow(kIdFileList, slotText);
        const std::optional<int64_t> oldSize =
            row < 0 ? std::nullopt : ParseSizeText(CellText(kIdFileList, row, kFileSizeColumn));
        if (!oldSize) {
            Message(kInternalListErrorText, MessageIcon::Error);
            return;
        }
        replacedBytes = *oldSize;
    }
    if (const std::string cause =
            FontListCause(info->size, replacedBytes, totalFontBytes, app_.unitKB);
        !cause.empty()) {
        Message(kFontFileErrorText, MessageIcon::Error, MessageButtons::Ok, cause);
        return;
    }
    if (row < 0) {
        row = InsertRow(kIdFileList, slotText);  // the list sorts it into place
    }
    totalFontBytes += info->size - replacedBytes;
    SetCellText(kIdFileList, row, 1, FileNameOf(*path));
    SetCellText(kIdFileList, row, kFileSizeColumn, std::to_string(info->size));
    SetCellText(kIdFileList, row, 3, FileDateText(info->modifiedSeconds));
    ShowTotals();
    EnableControl(kIdMakeFile, true);
    EnableControl(kIdAllClear, true);
    EnableControl(kIdClear, false);
    slotPath = *path;
    slotFonts[static_cast<std::size_t>(slot - 1)] = std::move(font);
    ShowFontPreview();  // the row shown may be the one whose font was replaced
}

void CSelectFilesDlg::OnListClick() {
    EnableControl(kIdClear, ClickedRow() >= 0);
}

void CSelectFilesDlg::OnListKeySelect() {
    // A row chosen with the keys can be cleared as one chosen with the mouse.
    EnableControl(kIdClear, SelectedRow(kIdFileList) >= 0);
}

void CSelectFilesDlg::KeepFocusInList() {
    // The button just pressed is disabled now; the focus would move on to Exit, where a stray
    // Enter would end the dialog and lose the composed list.
    if (IsControlEnabled(kIdFileList)) {
        SetFocus(kIdFileList);
    }
}

void CSelectFilesDlg::OnClear() {
    const int row = SelectedRow(kIdFileList);
    if (row < 0) {
        EnableControl(kIdClear, false);
        KeepFocusInList();
        return;  // nothing chosen, nothing removed
    }
    const std::string slotText = CellText(kIdFileList, row, 0);
    const int64_t size = ParseSizeText(CellText(kIdFileList, row, kFileSizeColumn)).value_or(0);
    DeleteRow(kIdFileList, row);
    const bool empty = RowCount(kIdFileList) == 0;
    if (empty) {
        totalFontBytes = 0;
        ClearTotals();
    } else {
        totalFontBytes -= size;
        ShowTotals();
    }
    EnableControl(kIdMakeFile, !empty);
    EnableControl(kIdAllClear, !empty);
    // The list highlights the row that took the deleted one's place: Clear removes that one
    // next, as the highlight shows.
    EnableControl(kIdClear, SelectedRow(kIdFileList) >= 0);
    KeepFocusInList();
    const std::optional<int64_t> slot = ParseSizeText(slotText);
    if (slot && *slot >= 1 && *slot <= kSlotCount) {
        slotPaths[static_cast<std::size_t>(*slot - 1)].clear();
        slotFonts[static_cast<std::size_t>(*slot - 1)] = {};
    }
    ShowFontPreview();
}

void CSelectFilesDlg::OnAllClear() {
    DeleteAllRows(kIdFileList);
    totalFontBytes = 0;
    ClearTotals();
    EnableControl(kIdMakeFile, false);
    EnableControl(kIdAllClear, false);
    EnableControl(kIdClear, false);
    KeepFocusInList();
    slotPaths.fill({});
    slotFonts.fill({});
    ShowFontPreview();
}

void CSelectFilesDlg::OnMakeFile() {
    if (job || RowCount(kIdFileList) == 0) {
        return;
    }
    SetControlText(kIdBuildProgressText, BuildProgressText(0, totalFontBytes));
    if (FolderExists(workingFolder_)) {
        // The working folder takes the file under its fixed name, replacing an earlier one.
        outputPath = workingFolder_;
        if (outputPath.back() != '/') {
            outputPath += '/';
        }
        outputPath += kMadeFileName;
    } else {
        FileDialogRequest request;
        request.filter = kDownloadFileFilter;
        request.defaultExtension = kDownloadFileExtension;
        request.initialFolder = StartFolder();
        request.confirmOverwrite = true;
        const std::optional<std::string> chosen = Op().SaveFile(this, request);
        if (!chosen) {
            return;  // no place for the file: nothing is built
        }
        outputPath = *chosen;
    }
    job = std::make_unique<FileBuildJob>(app_.unitKB, threads_);
    SetTimer(kBuildPollTimerId, kBuildPollIntervalMs);
    job->Start(outputPath, std::vector<std::string>(slotPaths.begin(), slotPaths.end()));
    SetUiState(UiState::Building);
}

void CSelectFilesDlg::OnTimer(int /*id*/) {
    KillTimer(kBuildPollTimerId);
    if (!job) {
        return;
    }
    const ResultCode status = job->status.load();
    const int64_t written = job->bytesWritten.load();
    SetControlText(kIdBuildProgressText, BuildProgressText(written, totalFontBytes));
    SetProgress(kIdBuildProgress, BuildProgressPercent(written, totalFontBytes));
    // The worker stores its last count before its final status, so a second look is exact.
    const BuildEnd end = JudgeBuild(status, job->cancelRequested.load() == 1,
                                    job->bytesWritten.load(), totalFontBytes);
    if (end == BuildEnd::Running) {
        SetTimer(kBuildPollTimerId, kBuildPollIntervalMs);
        return;
    }
    job.reset();  // the status is final: the worker is at its end, and the join is short
    switch (end) {
        case BuildEnd::Complete:
            // Which font went into which slot, for the record of a download of this file; a
            // history that cannot be written is no concern of the operator's here.
            RecordBuild(kProgramWindow, app_.printerModel, outputPath,
                        std::vector<std::string>(slotPaths.begin(), slotPaths.end()));
            EndDialog(kIdOk);
            return;
        case BuildEnd::ListError:
            Message(kListErrorText, MessageIcon::Error);
            break;
        case BuildEnd::Failed:
            Message(LoadResourceString(kStrSystemError), MessageIcon::Error);
            break;
        case BuildEnd::Cancelled:
        case BuildEnd::Running:
            break;
    }
    SetUiState(UiState::Idle);
}

void CSelectFilesDlg::OnCancelBuild() {
    if (!job) {
        return;
    }
    KillTimer(kBuildPollTimerId);
    if (Message(kConfirmCancelBuildText, MessageIcon::Question, MessageButtons::OkCancel) ==
        MessageAnswer::Ok) {
        job->cancelRequested = 1;
    }
    SetTimer(kBuildPollTimerId, kBuildPollIntervalMs);
}

void CSelectFilesDlg::OnCancel() {
    if (job) {
        OnCancelBuild();  // a running build is never dropped by a way out
        return;
    }
    EndDialog(kIdCancel);
}

void CSelectFilesDlg::SetUiState(UiState state) {
    const bool building = state == UiState::Building;
    EnableControl(kIdFileList, !building);
    if (building) {
        SetProgress(kIdBuildProgress, 0);
        EnableControl(kIdClear, false);
    }
    ShowControl(kIdBuildProgress, building);
    ShowControl(kIdBuildProgressText, building);
    EnableControl(kIdMakeFile, !building);
    EnableControl(kIdCancelBuild, building);
    ShowControl(kIdCancelBuild, building);
    EnableControl(kIdAllClear, !building);
    EnableControl(kIdCancel, !building);
    ShowControl(kIdCancel, !building);
}

std::string CSelectFilesDlg::StartFolder() const {
    // A missing folder given to a file dialog would stand in its file-name box instead.
    return FolderExists(workingFolder_) ? workingFolder_ : HomeFolderPath();
}

void CSelectFilesDlg::ShowTotals() {
    SetControlText(kIdTotalSize, TotalSizeText(totalFontBytes));
    SetControlText(kIdTotalBlock, TotalBlockText(totalFontBytes, app_.unitKB));
    // The printer refuses a file of more blocks than its limit: say so before Make File.
    const int64_t fileLength = DownloadFileLength(totalFontBytes, BlockSizeBytes(app_.unitKB));
    const bool over = HasTooManyBlocks(fileLength, app_.unitKB, blockLimit_);
    SetControlText(kIdBlockWarning,
                   over ? kBlockWarningPrefix + TooManyBlocksCause(fileLength, app_.unitKB,
                                                                   app_.printerModel, blockLimit_)
                        : std::string());
    ShowControl(kIdBlockWarning, over);
}

void CSelectFilesDlg::ShowFontPreview() {
    const int row = SelectedRow(kIdFileList);
    const std::optional<int64_t> slot =
        row < 0 ? std::nullopt : ParseSizeText(CellText(kIdFileList, row, 0));
    if (!slot || *slot < 1 || *slot > kSlotCount ||
        slotPaths[static_cast<std::size_t>(*slot - 1)].empty()) {
        SetControlText(kIdFontName, "");
        SetPicture(kIdFontPreview, {});
        return;
    }
    const auto index = static_cast<std::size_t>(*slot - 1);
    const FontFacts& font = slotFonts[index];
    SetControlText(kIdFontName, FontNameText(font));
    SetPicture(kIdFontPreview,
               DrawFontSample(ReadFontBytes(slotPaths[index]), PreviewSampleText(font),
                              ControlSize(kIdFontPreview)));
}

void CSelectFilesDlg::ClearTotals() {
    SetControlText(kIdTotalSize, "");
    SetControlText(kIdTotalBlock, "");
    SetControlText(kIdBlockWarning, "");
    ShowControl(kIdBlockWarning, false);
}

}  // namespace glyphon
