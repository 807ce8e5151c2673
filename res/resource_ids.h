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

// Menu commands of menu 129.
inline constexpr int kCmdFileOpen = 57601;
inline constexpr int kCmdSelectFiles = 32772;
inline constexpr int kCmdChangeBlocks = 32773;
inline constexpr int kCmdAbout = 32774;

}  // namespace glyphon
