// SPDX-License-Identifier: Apache-2.0
// The main window (template 102): printer and device choice, the chosen download file's
// information, and the download control with its progress display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/download_request.h"
#include "app/download_run.h"
#include "builder/select_files_logic.h"  // the download file dialogs' filter
#include "protocol/download_session.h"
#include "ui/dialog.h"

namespace glyphon {

inline constexpr const char* kExitButtonText = "&Exit";
inline constexpr const char* kCancelButtonText = "&Cancel...";

inline constexpr int kPollTimerId = 1;
inline constexpr int kPollIntervalMs = 200;

class CGlyphonDlg : public Dialog {
  public:
    enum class UiState { Idle, Downloading };

    // `environment` is what download sessions use of the system; `workingFolder` is where the
    // file dialogs start.
    CGlyphonDlg(AppSettings& app, Operator& op, SessionEnvironment environment = {},
                std::string workingFolder = {}, Dialog* owner = nullptr);
    // A session still running is cancelled and waited for.
    ~CGlyphonDlg() override;

    // Commands and notifications.
    void OnOpen();
    void OnSelectFiles();
    void OnChangeBlocks();
    void OnAbout();
    void OnPrinterChange();
    void OnDeviceChange();
    void OnConfiguration();
    void OnDownload();
    void OnExitOrCancel();

    // Fills the four file fields from a download file; false (and no change) when the file
    // cannot be queried.
    bool ShowFileInfo(const std::string& path);
    void SetUiState(UiState state);

    // Size in bytes of the chosen download file; 0 until a file is chosen.
    int64_t fileSize = 0;
    // Identifier of the poll timer while it is set, else 0.
    int pollTimer = 0;
    // The running download, from its start to the poll that sees its end (which appends its
    // record to the history).
    std::unique_ptr<RunningDownload> activeDownload;

  protected:
    bool OnInitDialog() override;
    // Every way to the cancel command (Exit/Cancel, Escape, the close box).
    void OnCancel() override { OnExitOrCancel(); }
    // Enter alone never closes the main window.
    void OnOK() override {}
    // One poll of the running download.
    void OnTimer(int id) override;

  private:
    void CopyToFile(const std::string& path);
    // printerModel and unitKB from the Printer box; false when no printer is chosen.
    bool TakePrinterChoice();
    void SetPollTimer();

    AppSettings& app_;
    SessionEnvironment environment_;
    std::string workingFolder_;
    // What the running download sends where, for the cause of its failure.
    DownloadWork activeWork_;
    // The control that had the focus when the download started, kIdStatic for none.
    int focusBeforeDownload_ = kIdStatic;
};

}  // namespace glyphon
