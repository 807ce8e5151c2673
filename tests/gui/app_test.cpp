// SPDX-License-Identifier: Apache-2.0
// Start-up: the folder question, the start values, and the main dialog's run that ends it.
#include <gtest/gtest.h>

#include "app/glyphon_app_gui.h"
#include "app/glyphon_dlg.h"
#include "gui/gui_test_support.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

class AppTest : public ::testing::Test {
  protected:
    CGlyphonApp::Options Options() {
        CGlyphonApp::Options options;
        options.workingFolder = dir.File("ZEFTTFONT");
        options.settingsPath = dir.Write("Glyphon.ini", "[Code]\n1=379\n[Printer]\n1=LX-200\n");
        return options;
    }

    TempDir dir;
    ScriptedOperator op;
};

TEST_F(AppTest, AsksForTheWorkingFolderWithoutOwnerAndCreatesItOnOk) {
    for (MessageAnswer answer : {MessageAnswer::Cancel, MessageAnswer::Ok}) {
        op.messages.clear();
        op.Answer({answer});
        CGlyphonApp app(op, Options());
        EXPECT_FALSE(app.InitInstance());
        ASSERT_EQ(op.messages.size(), 1u);
        const std::string folder = dir.File("ZEFTTFONT");
        EXPECT_EQ(op.messages[0].text, "Create \"" + folder + "\" folder ?");
        EXPECT_EQ(op.messages[0].owner, nullptr);
        EXPECT_EQ(op.messages[0].icon, MessageIcon::Question);
        EXPECT_EQ(op.messages[0].buttons, MessageButtons::OkCancel);
        EXPECT_EQ(FolderExists(folder), answer == MessageAnswer::Ok);
    }
    // Once it exists, nothing is asked.
    op.messages.clear();
    CGlyphonApp again(op, Options());
    again.InitInstance();
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(AppTest, RunsTheMainDialogWithTheStartValues) {
    CGlyphonApp app(op, Options());
    bool ran = false;
    op.InModal([&](Dialog& dialog) {
        ran = true;
        EXPECT_NE(dynamic_cast<CGlyphonDlg*>(&dialog), nullptr);
        EXPECT_TRUE(dialog.IsVisible());
        EXPECT_EQ(app.settings.settingsPath, dir.File("Glyphon.ini"));
        EXPECT_EQ(app.settings.frameCodes.start, 123);  // 379: only the low 8 bits count
        EXPECT_EQ(app.settings.frameCodes.endCommand, 124);
        EXPECT_EQ(app.settings.deviceName, "COM1");
        EXPECT_EQ(app.settings.serialSettings, "9600,N,8,1,0");
        EXPECT_EQ(app.settings.printerModel, "");
        EXPECT_EQ(app.settings.unitKB, 0);
        EXPECT_EQ(app.settings.networkEndpoint, DefaultNetworkEndpoint());
        dialog.SendCommand(kIdCancel);  // Exit
    });
    op.Answer({MessageAnswer::Cancel});  // no working folder
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ran);
    EXPECT_EQ(op.modalCaptions, std::vector<std::string>{"Glyphon"});
}

TEST_F(AppTest, EndsAfterTheSettingsErrorWhenNoPrinterIsListed) {
    CGlyphonApp::Options options = Options();
    options.settingsPath = dir.File("elsewhere/Glyphon.ini");
    CGlyphonApp app(op, options);
    op.InModal([](Dialog&) { ADD_FAILURE() << "the main dialog ran"; });
    op.Answer({MessageAnswer::Cancel});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(op.MessageTexts().back(), "\"Glyphon.ini\" Error, Please reinstall.");
    // Centred on the screen, like the folder question before it: no owner window.
    EXPECT_EQ(op.messages.back().owner, nullptr);
}

}  // namespace
}  // namespace glyphon::test
