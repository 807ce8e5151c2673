// SPDX-License-Identifier: Apache-2.0
// The main dialog on a settings file in a temporary folder, with a scripted operator and
// download sessions on virtual time and fake ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/glyphon_dlg.h"
#include "gui/gui_test_support.h"
#include "support/fake_port.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon::test {

// Printers for every refusal: no "Unit", no "Head", no "Timeout", no "Com".
inline constexpr const char* kPrinterSettings = R"([Printer]
1=LX-200
2=NoUnit
3=NoHead
4=NoTimeout
5=NoCom

[LX-200]
Unit=64
Com=9600,N,8,1,0
Head=65536
Timeout=30000

[NoUnit]
Com=4800,N,8,1,0
Head=65536
Timeout=30000

[NoHead]
Unit=64
Com=2400,E,7,1,0
Timeout=30000

[NoTimeout]
Unit=64
Com=1200,O,7,2,0
Head=65536

[NoCom]
Unit=64
Head=65536
Timeout=30000
)";

// No test may reach a real printer: the endpoint is a loopback address.
inline constexpr const char* kLoopbackEndpoint = "127.0.0.1,9";

class MainDialogTest : public ::testing::Test {
  protected:
    MainDialogTest() { WriteSettings(kPrinterSettings); }
    ~MainDialogTest() override { dialog.reset(); }

    void WriteSettings(const std::string& content) { iniPath = dir.Write("Glyphon.ini", content); }

    // Sessions wait on the test's virtual time, which moves only when the test moves it (a
    // session destroyed while it runs moves it on until the session has ended).
    SessionEnvironment FakeEnvironment() {
        return {&time.Context(), ports.get(), kPortOpenLimitMs, [this] { time.Advance(1); }};
    }

    // Fresh printers behind the fake ports; the dialog that used the old ones goes first.
    void ResetPorts() {
        dialog.reset();
        ports = std::make_unique<FakePorts>(time);
    }

    // Creates and shows the main dialog as the application does.
    CGlyphonDlg& OpenDialog() { return OpenDialog(FakeEnvironment()); }
    CGlyphonDlg& OpenDialog(SessionEnvironment environment) {
        return OpenDialog(environment, dir.path());
    }
    CGlyphonDlg& OpenDialog(SessionEnvironment environment, const std::string& workingFolder) {
        settings = StartSettings(iniPath);
        settings.networkEndpoint = kLoopbackEndpoint;
        dialog = std::make_unique<CGlyphonDlg>(settings, op, environment, workingFolder);
        dialog->Create();
        if (!dialog->IsEnded()) {
            ShowActive(*dialog);
        }
        return *dialog;
    }

    std::string MakeFile(const std::string& name, int64_t size) {
        return dir.Write(name, std::string(static_cast<std::size_t>(size), 'x'));
    }

    // Open... with `path` chosen in the file dialog.
    void OpenFile(std::optional<std::string> path) {
        op.ChooseOpen(std::move(path));
        dialog->SendCommand(kCmdFileOpen);
    }

    std::string Text(int id) const { return dialog->ControlText(id); }

    TempDir dir;
    std::string iniPath;
    VirtualTime time{/*skipIdle=*/true};  // fake ports wait on timers only
    std::unique_ptr<FakePorts> ports = std::make_unique<FakePorts>(time);
    ScriptedOperator op;
    AppSettings settings;
    std::unique_ptr<CGlyphonDlg> dialog;
};

}  // namespace glyphon::test
