// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/dialog_template_ex.h"

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <string_view>

#include "platform/win32_text.h"

namespace glyphon {
namespace {

// The predefined window classes' atoms in a template.
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;
constexpr uint16_t kComboBoxAtom = 0x0085;

// Collects the template as a run of 16-bit words. DWORD alignment is judged by the number of words
// written so far, so everything has to go through Word.
class TemplateWriter {
  public:
    void Word(uint16_t value) { words_.push_back(value); }
    // The low half goes first, as Windows lays out a DWORD: 0x00010002 is stored as the words
    // 0x0002 and 0x0001.
    void Dword(uint32_t value) {
        Word(static_cast<uint16_t>(value & 0xFFFF));
        Word(static_cast<uint16_t>(value >> 16));
    }
    // Goes through int16_t so that a negative coordinate keeps its two's complement pattern: -1
    // becomes 0xFFFF.
    void Short(int value) { Word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
    // An empty text is the single word 0, which the template format reads as an empty string.
    void Text(const std::string& text) {
        for (const wchar_t c : Widen(text)) {
            Word(static_cast<uint16_t>(c));
        }
        Word(0);
    }
    // 0xFFFF tells the reader that a class atom follows in place of a class name.
    void Atom(uint16_t atom) {
        Word(0xFFFF);
        Word(atom);
    }
    // The start of the vector counts as aligned, so an odd number of words is two bytes short of a
    // DWORD boundary: 33 words get a zero word, 34 get none.
    void AlignToDword() {
        if (words_.size() % 2 != 0) {
            Word(0);
        }
    }
    // Moves the words out, so the writer is finished after this call.
    std::vector<uint16_t> Take() { return std::move(words_); }

  private:
    std::vector<uint16_t> words_;
};

// Names the built-in classes by atom and the common controls by class name; the latter must be
// registered by the time the dialog is created.
void WriteClass(TemplateWriter& out, ControlKind kind) {
    switch (kind) {
        case ControlKind::EtchedFrame:
        case ControlKind::Label:
            out.Atom(kStaticAtom);
            return;
        case ControlKind::PushButton:
            out.Atom(kButtonAtom);
            return;
        case ControlKind::Edit:
            out.Atom(kEditAtom);
            return;
        case ControlKind::DropDownList:
            out.Atom(kComboBoxAtom);
            return;
        case ControlKind::ProgressBar:
            out.Text("msctls_progress32");
            return;
        case ControlKind::IpAddress:
            out.Text("SysIPAddress32");
            return;
        case ControlKind::ListView:
            out.Text("SysListView32");
            return;
    }
    // Reached just by a value outside the listed kinds; such an item becomes a static control.
    out.Atom(kStaticAtom);
}

}  // namespace

// Starts from WS_CHILD, adds the flags that count for all kinds, then those of the kind itself. A
// flag that belongs to another kind is ignored: kReadOnly on a list view changes nothing.
uint32_t ControlWindowStyle(const ControlTemplate& control) {
    namespace S = ControlStyle;
    const ControlKind kind = control.kind;
    const uint32_t styles = control.styles;
    uint32_t style = WS_CHILD;
    if ((styles & S::kHidden) == 0) {
        style |= WS_VISIBLE;
    }
    if ((styles & S::kDisabled) != 0) {
        style |= WS_DISABLED;
    }
    if ((styles & S::kBorder) != 0) {
        style |= WS_BORDER;
    }
    switch (kind) {
        case ControlKind::EtchedFrame:
            style |= SS_ETCHEDFRAME;
            break;
        case ControlKind::Label:
            // Centring wins if both alignment flags are set.
            if ((styles & S::kAlignCenter) != 0) {
                style |= SS_CENTER;
            } else if ((styles & S::kAlignRight) != 0) {
                style |= SS_RIGHT;
            } else {
                style |= SS_LEFT;
            }
            // Only a label that marks a mnemonic reads "&" as one: the texts the program puts
            // into the others (a font's name, say) show as they are.
            if (std::string_view(control.text).find('&') == std::string_view::npos) {
                style |= SS_NOPREFIX;
            }
            break;
        case ControlKind::PushButton:
            style |=
                WS_TABSTOP | ((styles & S::kDefaultButton) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            break;
        case ControlKind::Edit:
            style |= WS_TABSTOP | WS_BORDER | ES_LEFT;
            if ((styles & S::kReadOnly) != 0) {
                style |= ES_READONLY;
            }
            if ((styles & S::kAutoHScroll) != 0) {
                style |= ES_AUTOHSCROLL;
            }
            break;
        case ControlKind::DropDownList:
            style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
            if ((styles & S::kSorted) != 0) {
                style |= CBS_SORT;
            }
            break;
        case ControlKind::ProgressBar:
            break;
        case ControlKind::IpAddress:
            style |= WS_TABSTOP;
            break;
        case ControlKind::ListView:
            // The rows are placed in order by the window itself (sorted by the first column
            // ignoring case), not by the control.
            style |= WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
            if ((styles & S::kSingleSelection) != 0) {
                style |= LVS_SINGLESEL;
            }
            break;
    }
    return style;
}

// Writes the header, then one item per control in template order, which also becomes the tab
// order. The extended format fixes the order and width of the fields, so no write can be moved or
// left out.
std::vector<uint16_t> BuildDialogTemplateEx(const DialogTemplate& dialog) {
    TemplateWriter out;
    // DS_SETFONT promises that the font's size, weight, character set and name follow the caption;
    // without it the reader would take those words for the first item.
    uint32_t style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME | DS_CENTER;
    if ((dialog.styles & DialogStyle::kSystemMenu) != 0) {
        style |= WS_SYSMENU;
    }
    if ((dialog.styles & DialogStyle::kMinimizeBox) != 0) {
        style |= WS_MINIMIZEBOX;
    }
    out.Word(1);       // version
    out.Word(0xFFFF);  // the extended form
    out.Dword(0);      // help identifier
    out.Dword(0);      // extended style
    out.Dword(style);
    // Must match the number of items the loop below writes, as the reader goes by this count.
    out.Word(static_cast<uint16_t>(dialog.controls.size()));
    // The position stays at zero because DS_CENTER places the dialog.
    out.Short(0);
    out.Short(0);
    out.Short(dialog.width);
    out.Short(dialog.height);
    out.Word(0);  // no menu here: the window sets its menu from our menu resource
    out.Word(0);  // the standard dialog class
    out.Text(dialog.caption);
    out.Word(static_cast<uint16_t>(dialog.fontPointSize));
    out.Word(FW_NORMAL);
    out.Word(DEFAULT_CHARSET << 8);  // not italic; the character set
    out.Text(dialog.fontName);

    for (const ControlTemplate& control : dialog.controls) {
        // An item has to start on a DWORD boundary, while the texts before it can end on either
        // word.
        out.AlignToDword();
        out.Dword(0);  // help identifier
        out.Dword(0);  // extended style
        out.Dword(ControlWindowStyle(control));
        out.Short(control.x);
        out.Short(control.y);
        out.Short(control.width);
        out.Short(control.height);
        // The extended form holds the identifier in 32 bits.
        out.Dword(static_cast<uint32_t>(control.id));
        WriteClass(out, control.kind);
        // A drop-down list's text holds its items, which the window adds after creation.
        out.Text(control.kind == ControlKind::DropDownList ? "" : control.text);
        out.Word(0);  // no creation data
    }
    return out.Take();
}

}  // namespace glyphon
