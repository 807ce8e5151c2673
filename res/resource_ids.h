// SPDX-License-Identifier: Apache-2.0
// Numeric identifiers of the resources: dialog templates, menu, icon, controls and commands.
// Dialogs address their controls and menu commands by these numbers.
#pragma once

namespace glyphon {

// Resources.
inline constexpr int kIddAboutBox = 100;
inline constexpr int kIddMainDialog = 102;
inline constexpr int kIdrAppIcon = 128;
inline constexpr int kIdrMainMenu = 129;
inline constexpr int kIddChangeBlocks = 130;
inline constexpr int kIddSelectFiles = 131;
inline constexpr int kIddConfigLan = 133;

// A control that the code never addresses.
inline constexpr int kIdStatic = -1;

// The two standard commands of every dialog.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Main dialog.
inline constexpr int kIdDownload = 1000;
inline constexpr int kIdPrinter = 1002;
inline constexpr int kIdDevice = 1003;
inline constexpr int kIdFileName = 1004;
inline constexpr int kIdFileSize = 1005;
inline constexpr int kIdFileDate = 1006;
inline constexpr int kIdSendBlock = 1007;
inline constexpr int kIdConfiguration = 1009;
inline constexpr int kIdProgress = 1040;
inline constexpr int kIdProgressText = 1041;

// Network configuration dialog.
inline constexpr int kIdIpAddress = 1038;
inline constexpr int kIdPortNumber = 1039;

// About box: the version line, filled in with the program's own version.
inline constexpr int kIdAboutVersion = 1062;

// Change Blocks dialog.
inline constexpr int kIdAllocate = 1012;
inline constexpr int kIdKanjiEject = 1013;
inline constexpr int kIdTrueTypeBlocks = 1014;
inline constexpr int kIdExternalBlocks = 1015;  // a list with four areas
inline constexpr int kIdBasicFileBlocks = 1016;
inline constexpr int kIdModelName = 1017;
inline constexpr int kIdPcSaveBlocks = 1018;         // the remainder with four areas
inline constexpr int kIdExternalBlocksField = 1019;  // the remainder with two areas
inline constexpr int kIdKanjiEjectLabel = 1033;
inline constexpr int kIdBasicFileLabel = 1034;
inline constexpr int kIdPcSaveLabel = 1035;
inline constexpr int kIdSendState = 1036;  // "Connecting to the printer..." while a send runs

// Select Files dialog.
inline constexpr int kIdFileList = 1018;
inline constexpr int kIdMakeFile = 1019;
inline constexpr int kIdCancelBuild = 1020;
inline constexpr int kIdClear = 1021;
inline constexpr int kIdTotalSize = 1032;
inline constexpr int kIdAllClear = 1033;
inline constexpr int kIdBuildProgress = 1036;
inline constexpr int kIdBuildProgressText = 1037;
inline constexpr int kIdTotalBlock = 1057;
inline constexpr int kIdFontName = 1058;      // the selected row's font: family and style
inline constexpr int kIdFontPreview = 1059;   // a line of sample text drawn in that font
inline constexpr int kIdBlockWarning = 1060;  // Total Block over the printer model's limit
// Slot buttons "01" to "25": slots 1 to 10 from 1022, slots 11 to 25 from 1042.
inline constexpr int kIdFirstSlotButton = 1022;
inline constexpr int kIdEleventhSlotButton = 1042;
inline constexpr int SlotButtonId(int slot) {
    return slot <= 10 ? kIdFirstSlotButton + slot - 1 : kIdEleventhSlotButton + slot - 11;
}

// Menu commands of menu 129.
inline constexpr int kCmdFileOpen = 57601;
inline constexpr int kCmdSelectFiles = 32772;
inline constexpr int kCmdChangeBlocks = 32773;
inline constexpr int kCmdAbout = 32774;

}  // namespace glyphon
