// SPDX-License-Identifier: Apache-2.0
// The Select Files dialog for a printer of 32 KB blocks in a temporary working folder, with a
// scripted operator and a build worker that can be held at its start.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "builder/select_files_dlg.h"
#include "gui/gui_test_support.h"
#include "support/temp_dir.h"
#include "support/tiny_fonts.h"

namespace glyphon::test {

// Holds a build's worker at its start until Open(), so that the test can act while it runs.
class GatedThreads final : public ThreadStarter {
  public:
    bool Start(std::thread& thread, std::function<void()> body) override {
        thread = std::thread([this, body = std::move(body)] {
            while (!open_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            body();
        });
        return true;
    }
    void Open() { open_ = true; }

  private:
    std::atomic<bool> open_{false};
};

class NoThreads final : public ThreadStarter {
  public:
    bool Start(std::thread&, std::function<void()>) override { return false; }
};

class SelectFilesTest : public ::testing::Test {
  protected:
    SelectFilesTest() { settings.unitKB = 32; }
    ~SelectFilesTest() override {
        gate.Open();  // a held worker must be able to end before the dialog joins it
        dialog.reset();
    }

    CSelectFilesDlg& OpenDialog(ThreadStarter& threads = SystemThreads(), std::string folder = {}) {
        dialog = std::make_unique<CSelectFilesDlg>(
            settings, op, folder.empty() ? dir.path() : std::move(folder), nullptr, threads);
        dialog->Create();
        ShowActive(*dialog);
        return *dialog;
    }

    // A TrueType font of exactly `size` bytes (an empty file for 0).
    std::string Font(const std::string& name, int64_t size) {
        return dir.Write(name, size == 0 ? std::string()
                                         : TinyTrueTypeOfSize(static_cast<std::size_t>(size),
                                                              static_cast<uint32_t>(name.size())));
    }

    // The operator presses slot button `slot` and picks `path` in the file dialog.
    void Choose(int slot, const std::string& path) {
        op.ChooseOpen(path);
        ClickButton(*dialog, SlotButtonId(slot));
    }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < dialog->RowCount(kIdFileList); ++row) {
            texts.push_back(dialog->CellText(kIdFileList, row, column));
        }
        return texts;
    }

    std::string Text(int id) const { return dialog->ControlText(id); }
    bool Enabled(int id) const { return dialog->IsControlEnabled(id); }
    bool Shown(int id) const { return dialog->IsControlShown(id); }

    bool WaitForBuildEnd() {
        return PumpUntil([this] { return !dialog->job || dialog->IsEnded(); }, 20000);
    }

    void ExpectIdle() {
        EXPECT_FALSE(dialog->job);
        EXPECT_FALSE(dialog->IsTimerSet(kBuildPollTimerId));
        EXPECT_TRUE(Enabled(kIdFileList));
        EXPECT_FALSE(Shown(kIdBuildProgress));
        EXPECT_FALSE(Shown(kIdBuildProgressText));
        EXPECT_TRUE(Enabled(kIdMakeFile));
        EXPECT_FALSE(Enabled(kIdCancelBuild));
        EXPECT_FALSE(Shown(kIdCancelBuild));
        EXPECT_TRUE(Enabled(kIdAllClear));
        EXPECT_TRUE(Enabled(kIdCancel));
        EXPECT_TRUE(Shown(kIdCancel));
    }

    void ExpectBuilding() {
        EXPECT_TRUE(dialog->job);
        EXPECT_FALSE(Enabled(kIdFileList));
        EXPECT_TRUE(Shown(kIdBuildProgress));
        EXPECT_TRUE(Shown(kIdBuildProgressText));
        EXPECT_FALSE(Enabled(kIdMakeFile));
        EXPECT_TRUE(Enabled(kIdCancelBuild));
        EXPECT_TRUE(Shown(kIdCancelBuild));
        EXPECT_FALSE(Enabled(kIdAllClear));
        EXPECT_FALSE(Enabled(kIdClear));
        EXPECT_FALSE(Enabled(kIdCancel));
        EXPECT_FALSE(Shown(kIdCancel));
        for (int slot = 1; slot <= 25; ++slot) {
            EXPECT_TRUE(Enabled(SlotButtonId(slot))) << slot;
        }
    }

    TempDir dir;
    AppSettings settings;
    ScriptedOperator op;
    GatedThreads gate;
    std::unique_ptr<CSelectFilesDlg> dialog;
};

}  // namespace glyphon::test
