// SPDX-License-Identifier: Apache-2.0
// The main of the tests on the Win32 backend (its own and the window tests): the common
// controls registered once, as the program does.
#include <gtest/gtest.h>

#include "ui/win32/common_controls.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    glyphon::RegisterCommonControls();
    return RUN_ALL_TESTS();
}
