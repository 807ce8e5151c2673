// SPDX-License-Identifier: Apache-2.0
// The Win32 dialog tests' main: the common controls registered once, as the program does.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES |
                     ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    return RUN_ALL_TESTS();
}
