// SPDX-License-Identifier: Apache-2.0
// The GUI tests' main: one QApplication for all tests, on the offscreen platform when there is
// no display, with a private runtime folder so that Qt does not warn on every start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/qt/dialog_font.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || display[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    std::string runtime = "/tmp/glyphon-gui-tests-XXXXXX";
    if (mkdtemp(runtime.data()) != nullptr) {  // mkdtemp makes it 0700
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Downloads the tests make are recorded there, never in the home folder's history.
        setenv("XDG_STATE_HOME", (runtime + "/state").c_str(), 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        QApplication::setFont(glyphon::DialogFont("Tahoma", 8));
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
