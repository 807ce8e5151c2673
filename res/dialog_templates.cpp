// SPDX-License-Identifier: Apache-2.0
#include "res/dialog_templates.h"

#include <array>

namespace glyphon {
namespace {

using K = ControlKind;
namespace S = ControlStyle;

// Holds the layouts of the program's dialogs as constant tables, with a row per control: kind, id,
// text, left, top, width, height and style. kTemplates joins each control table to its dialog's
// title, font, size, menu and style, and FindDialogTemplate looks an entry up by dialog id.
// Everything is built at compile time, so nothing has to be set up before the first lookup.
// kIdStatic repeats within a dialog and cannot single out a control; a label that code must reach
// needs an id of its own.
constexpr ControlTemplate kAboutControls[] = {
    {K::Label, kIdStatic, "Glyphon", 7, 15, 148, 8, S::kAlignCenter},
    {K::Label, kIdAboutVersion, "Version 3.0", 7, 34, 148, 8, S::kAlignCenter},
    {K::PushButton, kIdOk, "OK", 56, 99, 50, 14, S::kDefaultButton},
};

// The device list carries its entries in its text, separated by line breaks, while the printer
// list starts empty. The Exit button has the id kIdCancel, as in the other dialogs with an Exit
// button.
constexpr ControlTemplate kMainControls[] = {
    {K::EtchedFrame, kIdStatic, "", 6, 6, 321, 175, S::kNone},
    {K::Label, kIdStatic, "&Printer:", 17, 17, 51, 9, S::kNone},
    {K::DropDownList, kIdPrinter, "", 70, 15, 140, 30, S::kNone},
    {K::Label, kIdStatic, "&Device:", 17, 39, 50, 9, S::kNone},
    {K::DropDownList, kIdDevice, "USB\nLAN\nCOM1\nCOM2\nLPT1\nFILE", 70, 36, 70, 30, S::kNone},
    {K::PushButton, kIdConfiguration, "&Configuration...", 147, 36, 63, 15, S::kNone},
    {K::Label, kIdStatic, "File Name:", 17, 60, 49, 9, S::kNone},
    {K::Edit, kIdFileName, "", 70, 58, 245, 15, S::kReadOnly | S::kAutoHScroll},
    // The size, block and progress fields hold the texts of the largest download file whole.
    {K::Label, kIdStatic, "File Size:", 17, 82, 50, 9, S::kNone},
    {K::Edit, kIdFileSize, "", 70, 80, 100, 15, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "Date:", 17, 104, 47, 9, S::kNone},
    {K::Edit, kIdFileDate, "", 70, 102, 100, 15, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "Send Block:", 17, 126, 51, 9, S::kNone},
    {K::Edit, kIdSendBlock, "", 70, 124, 100, 15, S::kReadOnly | S::kAutoHScroll},
    {K::ProgressBar, kIdProgress, "", 29, 156, 140, 11, S::kBorder},
    {K::Label, kIdProgressText, "0/0 KB", 29, 145, 140, 9, S::kAlignRight},
    {K::PushButton, kIdDownload, "&Download...", 188, 148, 59, 22, S::kNone},
    {K::PushButton, kIdCancel, "&Exit", 258, 148, 59, 22, S::kNone},
};

// The port number is the one Edit in these tables without kReadOnly; the others just display text.
constexpr ControlTemplate kConfigLanControls[] = {
    {K::Label, kIdStatic, "&IP Address:", 15, 15, 67, 8, S::kNone},
    {K::IpAddress, kIdIpAddress, "", 85, 12, 100, 15, S::kNone},
    {K::Label, kIdStatic, "&Port Number:", 15, 35, 68, 8, S::kNone},
    {K::Edit, kIdPortNumber, "", 85, 32, 40, 14, S::kAutoHScroll},
    {K::PushButton, kIdOk, "OK", 70, 58, 50, 14, S::kDefaultButton},
    {K::PushButton, kIdCancel, "Cancel", 135, 58, 50, 14, S::kNone},
};

// The list and the read-only field for the external characters share the place 115, 80 and the
// width 50, so move or widen both together. List heights of 70 to 90 exceed the 22 units between
// rows, so they cannot stand for the closed box. The hidden send state line fits between the PC
// save field, which ends at 138, and the buttons at 152.
constexpr ControlTemplate kChangeBlocksControls[] = {
    {K::Label, kIdKanjiEjectLabel, "&Kanji Eject:", 15, 15, 95, 8, S::kNone},
    {K::DropDownList, kIdKanjiEject, "", 115, 13, 70, 60, S::kNone},
    {K::Edit, kIdModelName, "", 15, 33, 170, 14, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "&True Type Fonts Block:", 15, 60, 95, 8, S::kNone},
    {K::DropDownList, kIdTrueTypeBlocks, "", 115, 58, 50, 90, S::kNone},
    {K::Label, kIdStatic, "External &Characters Block:", 15, 82, 95, 8, S::kNone},
    {K::DropDownList, kIdExternalBlocks, "", 115, 80, 50, 90, S::kNone},
    {K::Edit, kIdExternalBlocksField, "", 115, 80, 50, 14, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdBasicFileLabel, "&Basic File Block:", 15, 104, 95, 8, S::kNone},
    {K::DropDownList, kIdBasicFileBlocks, "", 115, 102, 50, 70, S::kNone},
    {K::Label, kIdPcSaveLabel, "PC Save Block:", 15, 126, 95, 8, S::kNone},
    {K::Edit, kIdPcSaveBlocks, "", 115, 124, 50, 14, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdSendState, "", 15, 141, 170, 8, S::kHidden},
    {K::PushButton, kIdAllocate, "&Allocate...", 35, 152, 55, 18, S::kNone},
    {K::PushButton, kIdCancel, "&Exit", 110, 152, 55, 18, S::kNone},
};

// The slot buttons "01" to "25" in three rows of ten at most.
constexpr ControlTemplate SlotButton(int slot) {
    // Pointers to string literals, so the text handed out outlives this call. The slot must be 1
    // to 25; in a constexpr table, another number stops the build.
    constexpr const char* kTexts[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09",
                                      "10", "11", "12", "13", "14", "15", "16", "17", "18",
                                      "19", "20", "21", "22", "23", "24", "25"};
    // Slot 13 falls in row 1, column 2 and so lands at 50 + 64 = 114, 12 + 16 = 28. The third row
    // ends at 44 + 14 = 58, above the file list at 65; a fourth would run into it.
    const int row = (slot - 1) / 10;
    const int column = (slot - 1) % 10;
    return {K::PushButton,
            SlotButtonId(slot),
            kTexts[slot - 1],
            50 + 32 * column,
            12 + 16 * row,
            25,
            14,
            S::kNone};
}

// Two buttons are easy to confuse: "Cancel" has kIdCancelBuild, while kIdCancel belongs to "Exit".
// The access keys M, C, A, L and E of the bottom row are all different, so a new button needs
// another letter.
constexpr ControlTemplate kSelectFilesControls[] = {
    {K::EtchedFrame, kIdStatic, "", 5, 5, 370, 225, S::kNone},
    {K::Label, kIdStatic, "File No:", 15, 15, 25, 8, S::kNone},
    SlotButton(1),
    SlotButton(2),
    SlotButton(3),
    SlotButton(4),
    SlotButton(5),
    SlotButton(6),
    SlotButton(7),
    SlotButton(8),
    SlotButton(9),
    SlotButton(10),
    SlotButton(11),
    SlotButton(12),
    SlotButton(13),
    SlotButton(14),
    SlotButton(15),
    SlotButton(16),
    SlotButton(17),
    SlotButton(18),
    SlotButton(19),
    SlotButton(20),
    SlotButton(21),
    SlotButton(22),
    SlotButton(23),
    SlotButton(24),
    SlotButton(25),
    {K::ListView, kIdFileList, "", 50, 65, 300, 76, S::kSorted | S::kSingleSelection | S::kBorder},
    // The selected row's font, below the list: its names, then sample text drawn in it.
    {K::Label, kIdFontName, "", 50, 144, 300, 8, S::kNone},
    {K::Label, kIdFontPreview, "", 50, 154, 300, 16, S::kNone},
    // The progress text and Total Size hold the texts of the largest list whole.
    {K::ProgressBar, kIdBuildProgress, "", 30, 173, 120, 10, S::kBorder},
    {K::Label, kIdBuildProgressText, "0/0 KB", 30, 185, 120, 8, S::kAlignRight},
    {K::Label, kIdStatic, "Total Size:", 160, 175, 34, 8, S::kNone},
    {K::Edit, kIdTotalSize, "", 198, 172, 64, 14, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "Total Block:", 280, 175, 38, 8, S::kNone},
    {K::Edit, kIdTotalBlock, "", 325, 172, 40, 14, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdBlockWarning, "", 160, 188, 205, 9, S::kHidden},
    {K::PushButton, kIdMakeFile, "&Make File", 30, 200, 50, 20, S::kNone},
    {K::PushButton, kIdCancelBuild, "&Cancel", 100, 200, 50, 20, S::kNone},
    {K::PushButton, kIdAllClear, "&All Clear", 170, 200, 50, 20, S::kNone},
    {K::PushButton, kIdClear, "C&lear", 230, 200, 50, 20, S::kNone},
    {K::PushButton, kIdCancel, "&Exit", 300, 200, 50, 20, S::kNone},
};

// The array takes its length from the entries, so a new dialog needs just one more here, below its
// control table. A dialog's size has to leave room for its controls: the main frame ends at 6 +
// 321 = 327 and 6 + 175 = 181, inside 333 by 185. The main dialog alone names a menu; the others
// have 0 in that place.
constexpr std::array kTemplates{
    DialogTemplate{kIddAboutBox, "About Glyphon", "Tahoma", 8, 162, 129, 0,
                   DialogStyle::kSystemMenu, kAboutControls},
    DialogTemplate{kIddMainDialog, "Glyphon", "Tahoma", 8, 333, 185, kIdrMainMenu,
                   DialogStyle::kSystemMenu | DialogStyle::kMinimizeBox, kMainControls},
    DialogTemplate{kIddChangeBlocks, "Change Blocks", "Tahoma", 8, 200, 180, 0,
                   DialogStyle::kSystemMenu, kChangeBlocksControls},
    DialogTemplate{kIddSelectFiles, "Select Files", "Tahoma", 8, 380, 235, 0,
                   DialogStyle::kSystemMenu, kSelectFilesControls},
    DialogTemplate{kIddConfigLan, "LAN Configuration", "Tahoma", 8, 200, 84, 0,
                   DialogStyle::kSystemMenu, kConfigLanControls},
};

}  // namespace

// Null for an unknown id, so the caller must check. The result points into the constant table: it
// is never freed and stays valid for the whole run.
const DialogTemplate* FindDialogTemplate(int id) {
    // The loop variable must stay a reference; with a copy, the address returned below would be
    // that of a local that is gone.
    for (const DialogTemplate& dialog : kTemplates) {
        if (dialog.id == id) {
            return &dialog;
        }
    }
    return nullptr;
}

}  // namespace glyphon
