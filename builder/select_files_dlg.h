// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog (template 131): font files bound to the 25 slots, the totals of the
// download file they make, and Make File, which builds it on a worker thread with a progress
// bar and Cancel. It ends with OK only once a complete file has been made; outputPath then
// names it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app_settings.h"
#include "builder/file_build_job.h"
#include "builder/font_reader.h"
#include "ui/dialog.h"

namespace glyphon {

inline constexpr int kBuildPollTimerId = 1;
inline constexpr int kBuildPollIntervalMs = 200;
// Below the totals when the file would have more blocks than the printer model takes.
inline constexpr const char* kBlockWarningPrefix = "Too many blocks: ";

class CSelectFilesDlg : public Dialog {
  public:
    enum class UiState { Idle, Building };

    // `app` gives the unit size; `workingFolder` is where the file dialogs start and where Make
    // File puts its file when the folder exists; `threads` starts the build's worker.
    CSelectFilesDlg(const AppSettings& app, Operator& op, std::string workingFolder,
                    Dialog* owner = nullptr, ThreadStarter& threads = SystemThreads());
    // A build still running is asked to stop and waited for.
    ~CSelectFilesDlg() override;

    // Slot button n (1 to 25).
    void ChooseFontForSlot(int slot);
    void OnListClick();
    void OnListKeySelect();
    void OnClear();
    void OnAllClear();
    void OnMakeFile();
    void OnCancelBuild();
    void SetUiState(UiState state);

    bool IsBuilding() const { return job != nullptr; }

    // Sum of the listed fonts' sizes.
    int64_t totalFontBytes = 0;
    // The download file made, or being made; kept between builds in one run of the dialog.
    std::string outputPath;
    // Entry k: the font for slot k + 1, empty for none.
    std::array<std::string, kSlotCount> slotPaths;
    // Entry k: what the font reader found in slot k + 1's font when it was chosen.
    std::array<FontFacts, kSlotCount> slotFonts;
    // The build in progress, or none.
    std::unique_ptr<FileBuildJob> job;

  protected:
    bool OnInitDialog() override;
    // Escape and the close box: during a build the Cancel question, else the end as Exit.
    void OnCancel() override;
    // Enter ends nothing: only a complete file ends the dialog with OK.
    void OnOK() override {}
    // One poll of the running build.
    void OnTimer(int id) override;

  private:
    // Where the file dialogs start: the working folder, or the home folder without it.
    std::string StartFolder() const;
    void ShowTotals();
    void ClearTotals();
    void KeepFocusInList();
    // The selected row's font below the list: its names and sample text drawn in it; empty
    // when no row is selected.
    void ShowFontPreview();

    const AppSettings& app_;
    // The printer model's block limit ("WCB_0"), which Total Block is held against.
    int32_t blockLimit_ = 0;
    std::string workingFolder_;
    ThreadStarter& threads_;
};

}  // namespace glyphon
