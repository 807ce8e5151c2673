#include "res/dialog_templates.h"

#include <array>

namespace glyphon {
namespace {

using K = ControlKind;
namespace S = ControlStyle;

constexpr ControlTemplate kAboutControls[] = {
    {K::Label, kIdStatic, "Glyphon", 7, 15, 148, 8, S::kAlignCenter},
    {K::Label, kIdStatic, "Version 3.0", 7, 34, 148, 8, S::kAlignCenter},
    {K::PushButton, kIdOk, "OK", 56, 99, 50, 14, S::kDefaultButton},
};

constexpr ControlTemplate kMainControls[] = {
    {K::EtchedFrame, kIdStatic, "", 6, 6, 321, 175, S::kNone},
    {K::Label, kIdStatic, "&Printer:", 17, 17, 51, 9, S::kNone},
    {K::DropDownList, kIdPrinter, "", 70, 15, 140, 30, S::kNone},
    {K::Label, kIdStatic, "&Device:", 17, 39, 50, 9, S::kNone},
    {K::DropDownList, kIdDevice, "USB\nLAN\nCOM1\nCOM2\nLPT1\nFILE", 70, 36, 70, 30, S::kNone},
    {K::PushButton, kIdConfiguration, "&Configuration...", 147, 36, 63, 15, S::kNone},
    {K::Label, kIdStatic, "File Name:", 17, 60, 49, 9, S::kNone},
    {K::Edit, kIdFileName, "", 70, 58, 245, 15, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "File Size:", 17, 82, 50, 9, S::kNone},
    {K::Edit, kIdFileSize, "", 70, 80, 70, 15, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "Date:", 17, 104, 47, 9, S::kNone},
    {K::Edit, kIdFileDate, "", 70, 102, 70, 15, S::kReadOnly | S::kAutoHScroll},
    {K::Label, kIdStatic, "Send Block:", 17, 126, 51, 9, S::kNone},
    {K::Edit, kIdSendBlock, "", 70, 124, 70, 15, S::kReadOnly | S::kAutoHScroll},
    {K::ProgressBar, kIdProgress, "", 29, 156, 140, 11, S::kBorder},
    {K::Label, kIdProgressText, "0/0 KB", 76, 145, 93, 9, S::kAlignRight},
    {K::PushButton, kIdDownload, "&Download...", 188, 148, 59, 22, S::kNone},
    {K::PushButton, kIdCancel, "&Exit", 258, 148, 59, 22, S::kNone},
};

constexpr ControlTemplate kConfigLanControls[] = {
    {K::Label, kIdStatic, "&IP Address:", 15, 15, 67, 8, S::kNone},
    {K::IpAddress, kIdIpAddress, "", 85, 12, 100, 15, S::kNone},
    {K::Label, kIdStatic, "&Port Number:", 15, 35, 68, 8, S::kNone},
    {K::Edit, kIdPortNumber, "", 85, 32, 40, 14, S::kAutoHScroll},
    {K::PushButton, kIdOk, "OK", 70, 58, 50, 14, S::kDefaultButton},
    {K::PushButton, kIdCancel, "Cancel", 135, 58, 50, 14, S::kNone},
};

constexpr std::array kTemplates{
    DialogTemplate{kIddAboutBox, "About Glyphon", "Tahoma", 8, 162, 129, 0,
                   DialogStyle::kSystemMenu, kAboutControls},
    DialogTemplate{kIddMainDialog, "Glyphon", "Tahoma", 8, 333, 185, kIdrMainMenu,
                   DialogStyle::kSystemMenu | DialogStyle::kMinimizeBox, kMainControls},
    DialogTemplate{kIddConfigLan, "LAN Configuration", "Tahoma", 8, 200, 84, 0,
                   DialogStyle::kSystemMenu, kConfigLanControls},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& dialog : kTemplates) {
        if (dialog.id == id) {
            return &dialog;
        }
    }
    return nullptr;
}

}  // namespace glyphon
