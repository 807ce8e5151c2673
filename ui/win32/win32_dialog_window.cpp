// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/win32_dialog_window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32_text.h"
#include "res/menu_resource.h"
#include "ui/win32/app_icon_image.h"
#include "ui/win32/bitmaps.h"
#include "ui/win32/dialog_template_ex.h"
#include "ui/win32/menu_from_template.h"

namespace glyphon {
namespace {

// Posted by a list view's key press; handled once the list has moved its selection.
constexpr UINT kKeySelectCheck = WM_APP + 1;
// Posted by a list view's selection change; handled once the list has settled (a click
// deselects the old row before it selects the new one).
constexpr UINT kRowSelectionCheck = WM_APP + 2;

// The dark red of a warning.
constexpr COLORREF kWarningColour = RGB(0x80, 0x00, 0x00);

// The reported length can be larger than the text, so the string is cut to the count really
// copied. The extra unit makes room for the terminating NUL.
std::string WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return Narrow(text);
}

// LVM_GETITEMTEXTW returns the number of characters it copied, so a result that fills the buffer
// may have been cut short. The buffer therefore doubles until there is room to spare: with 256
// units, 254 characters are accepted at once, while 255 cause another round with 512.
std::string ListCellText(HWND list, int row, int column) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto length = static_cast<std::size_t>(SendMessageW(
            list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        if (length + 1 < buffer.size()) {
            buffer.resize(length);
            return Narrow(buffer);
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

}  // namespace

// The template has no WS_VISIBLE, so the window stays hidden until ShowModal. The create call
// sends WM_INITDIALOG with `this`, and from then on messages can reach OnMessage, also while the
// set-up steps below still run. An owner must already have its window, since its handle is asked
// for here.
Win32DialogWindow::Win32DialogWindow(Dialog& dialog, Dialog* owner) : dialog_(dialog) {
    const std::vector<uint16_t> words = BuildDialogTemplateEx(dialog.Template());
    HWND ownerWindow = owner != nullptr ? Of(*owner).Handle() : nullptr;
    hwnd_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                       reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), ownerWindow,
                                       &Procedure, reinterpret_cast<LPARAM>(this));
    // A constructor that throws runs no destructor; at this point there is no window or icon to
    // release.
    if (hwnd_ == nullptr) {
        throw std::runtime_error(
            "the window of dialog \"" + std::string(dialog.Template().caption) +
            "\" could not be created (error " + std::to_string(GetLastError()) + ")");
    }
    SetUpControls();
    SetUpMenu();
    SetUpIcons();
}

// The order matters: timers stop and the owner is enabled again while the window still exists,
// then the Dialog is cut off, and then the labels give up their pictures and the window goes.
// Bitmaps and icons are deleted last, when no window uses them.
Win32DialogWindow::~Win32DialogWindow() {
    StopAllTimers();
    HideModal();
    if (waitCursor_) {
        SetWaitCursor(false);
    }
    // Nothing that destroying the window sends (a lost focus, say) reaches the Dialog any more.
    SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
    for (const auto& [id, bitmap] : pictures_) {
        if (const Control* control = Find(id)) {
            SendMessageW(control->hwnd, STM_SETIMAGE, IMAGE_BITMAP, 0);
        }
    }
    DestroyWindow(hwnd_);  // its menu goes with it
    for (const auto& [id, bitmap] : pictures_) {
        DeleteObject(bitmap);
    }
    if (bigIcon_ != nullptr) {
        DestroyIcon(bigIcon_);
    }
    if (smallIcon_ != nullptr) {
        DestroyIcon(smallIcon_);
    }
}

// Relies on the dialog's window being a Win32DialogWindow, as MakeDialogWindow makes them;
// static_cast does not check it.
Win32DialogWindow& Win32DialogWindow::Of(Dialog& dialog) {
    return static_cast<Win32DialogWindow&>(dialog.Window());
}

// Fills controls_, the table in which the other methods look up a control: one that is skipped
// here does not exist for them. Leaving out kIdStatic lets FocusedControl use that identifier to
// mean "none".
void Win32DialogWindow::SetUpControls() {
    for (const ControlTemplate& control : dialog_.Template().controls) {
        if (control.id == kIdStatic) {
            continue;
        }
        HWND hwnd = GetDlgItem(hwnd_, control.id);
        if (hwnd == nullptr) {
            continue;
        }
        // Has to come before the switch, because AddItem finds the drop-down list through this
        // table.
        controls_[control.id] = Control{hwnd, control.kind, control.styles};
        switch (control.kind) {
            case ControlKind::DropDownList: {
                // One item per line: "A\nB\n" adds A and B with no empty item for the final line
                // break, while "A\n\nB" adds an empty one in the middle.
                const std::string items = control.text;
                std::size_t start = 0;
                while (start < items.size()) {
                    std::size_t end = items.find('\n', start);
                    if (end == std::string::npos) {
                        end = items.size();
                    }
                    AddItem(control.id, items.substr(start, end - start));
                    start = end + 1;
                }
                break;
            }
            case ControlKind::ProgressBar:
                // Makes the bar's position a percentage, matching the range SetProgress clamps to.
                SendMessageW(hwnd, PBM_SETRANGE32, 0, 100);
                break;
            case ControlKind::ListView:
                // The first argument is the mask of styles to change and the second their new
                // values, so other extended styles stay as they are.
                SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE,
                             LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                             LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
                break;
            default:
                break;
        }
    }
}

// A dialog without a menu leaves menu_ null, which the menu methods test for. The client size is
// measured before SetMenu, because the bar takes its height out of the client area and the earlier
// size is the one to get back.
void Win32DialogWindow::SetUpMenu() {
    const MenuTemplate* menu = FindMenuTemplate(dialog_.Template().menuId);
    if (menu == nullptr) {
        return;
    }
    RECT client{};
    GetClientRect(hwnd_, &client);
    menu_ = BuildMenuBar(*menu);
    SetMenu(hwnd_, menu_);
    // The template's size is the client area's: the window grows by the bar.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    RECT outer = client;
    // TRUE counts in a menu bar of one row. The rectangle grows by the frame, caption and bar, so
    // its width and height become the window's outer size.
    AdjustWindowRectEx(&outer, style, TRUE, exStyle);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// WM_SETICON does not pass ownership to the window, so both handles are kept for the destructor to
// destroy.
void Win32DialogWindow::SetUpIcons() {
    bigIcon_ = MakeIcon(AppIconImage(32));
    smallIcon_ = MakeIcon(AppIconImage(16));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

// DWLP_USER links the window to its object. It is empty before WM_INITDIALOG and again once the
// destructor has cleared it; messages at those times, such as the WM_SETFONT that comes ahead of
// WM_INITDIALOG, get the default handling.
INT_PTR CALLBACK Win32DialogWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // TRUE leaves the choice of the first focused control to the dialog manager.
        return TRUE;
    }
    auto* window = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (window == nullptr) {
        return FALSE;
    }
    return window->OnMessage(message, wParam, lParam);
}

// Turns window messages into calls on the Dialog. TRUE means handled and FALSE asks for the
// default handling; WM_CTLCOLORSTATIC is the exception, as its result is a brush.
INT_PTR Win32DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_NOTIFY:
            OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
            return FALSE;
        case WM_CLOSE:  // the close box and Alt+F4
            // Closing counts as Cancel. The window is not destroyed here: what follows is up to
            // the Dialog.
            dialog_.SendCommand(kIdCancel);
            return TRUE;
        case WM_TIMER:
            // A WM_TIMER that is already queued survives KillTimer, so the tick of a timer stopped
            // in the meantime is dropped here.
            if (timers_.count(static_cast<int>(wParam)) != 0) {
                dialog_.TimerElapsed(static_cast<int>(wParam));
            }
            return TRUE;
        case WM_SETCURSOR:
            if (waitCursor_) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                // A dialog procedure passes the message's real result through DWLP_MSGRESULT; TRUE
                // there keeps the default handling from setting another cursor.
                SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_CTLCOLORSTATIC:
            return OnStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        case kRowSelectionCheck:
            // Taken out before the check, so that a selection change made by the Dialog while it
            // is being told can post a new one.
            rowCheckPosted_.erase(static_cast<int>(wParam));
            CheckRowSelection(static_cast<int>(wParam));
            return TRUE;
        case kKeySelectCheck: {
            const int id = static_cast<int>(wParam);
            const auto before = rowBeforeKey_.find(id);
            // Several keys pressed before the first check share one entry: that check uses it up
            // and the later ones end here.
            if (before == rowBeforeKey_.end()) {
                return TRUE;
            }
            const int rowBefore = before->second;
            rowBeforeKey_.erase(before);
            // Moving down from row 2 gives 2 before and 3 now, which is told; a key that leaves
            // the selection alone, such as Shift, is not.
            if (SelectedRow(id) != rowBefore) {
                dialog_.SendNotification(id, Notification::KeySelect);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// Sorts commands by their source. `from` is null for menus and the keyboard; for a control it must
// also be the window in the table, so that an equal identifier alone does not make it the listed
// control.
void Win32DialogWindow::OnCommand(int id, int code, HWND from) {
    // Identifiers arrive as 16 bits: the commands of the templates all fit.
    const Control* control = from != nullptr ? Find(id) : nullptr;
    if (control == nullptr || control->hwnd != from) {
        // A menu item, Enter or Escape through the dialog manager, or a button that the
        // template does not address (IDOK/IDCANCEL without a control of its own).
        if (code == BN_CLICKED || code == 1) {
            // BN_CLICKED is 0, the code a menu item sends too; 1 is the code of an accelerator.
            dialog_.SendCommand(id);
        }
        return;
    }
    switch (control->kind) {
        case ControlKind::PushButton:
            if (code == BN_CLICKED) {
                dialog_.SendCommand(id);
            }
            return;
        case ControlKind::Edit:
        case ControlKind::IpAddress:
            // The address control sends its parent the same two codes as an edit.
            if (code == EN_CHANGE) {
                dialog_.SendNotification(id, Notification::EditChange);
            } else if (code == EN_KILLFOCUS) {
                dialog_.SendNotification(id, Notification::KillFocus);
            }
            return;
        case ControlKind::DropDownList:
            if (code == CBN_SELCHANGE) {
                dialog_.SendNotification(id, Notification::SelectionChange);
            }
            return;
        default:
            return;
    }
}

// Serves list views alone. A click is told to the Dialog at once, whereas selection changes and
// keys just post a message to this window, because the list is still in the middle of its own work
// and its final selection is not known yet.
void Win32DialogWindow::OnNotify(const NMHDR& header) {
    const int id = static_cast<int>(header.idFrom);
    const Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ListView ||
        control->hwnd != header.hwndFrom) {
        return;
    }
    if (header.code == NM_CLICK) {
        const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
        LVHITTESTINFO hit{};
        hit.pt = click.ptAction;
        // The whole row counts, whichever column the click hit.
        SendMessageW(control->hwnd, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        const int row = (hit.flags & LVHT_ONITEM) != 0 ? hit.iItem : -1;
        // Stored first, so that the Dialog finds the row when the Click arrives. A click on the
        // empty area is told as well, with -1.
        dialog_.SetClickedRow(row);
        dialog_.SendNotification(id, Notification::Click);
    } else if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // The XOR leaves the bits that changed, so a mere move of the focus is ignored. The insert
        // comes last and succeeds just for the first change since the previous check: a click that
        // deselects row 1 and selects row 4 brings two notifications but one posted check.
        if ((change.uChanged & LVIF_STATE) != 0 &&
            ((change.uOldState ^ change.uNewState) & LVIS_SELECTED) != 0 &&
            rowCheckPosted_.insert(id).second) {
            PostMessageW(hwnd_, kRowSelectionCheck, static_cast<WPARAM>(id), 0);
        }
    } else if (header.code == LVN_KEYDOWN) {
        // The list moves its selection after this notification: compare once it has.
        rowBeforeKey_[id] = SelectedRow(id);
        PostMessageW(hwnd_, kKeySelectCheck, static_cast<WPARAM>(id), 0);
    }
}

// FALSE leaves labels without a warning to the default colours. The brush paints the area around
// the text and matches the text's own background; it is a system brush, which must not be deleted.
INT_PTR Win32DialogWindow::OnStaticColour(HDC dc, HWND from) {
    const int id = GetDlgCtrlID(from);
    const Control* control = Find(id);
    if (control == nullptr || control->hwnd != from || warnings_.count(id) == 0) {
        return FALSE;
    }
    SetTextColor(dc, kWarningColour);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

// The pointer leads into the table and stays valid after set-up, as entries are neither added nor
// removed later. Null means that the identifier is unknown.
const Win32DialogWindow::Control* Win32DialogWindow::Find(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

// Gives null for an unknown identifier and also for a control of another kind, so that a list view
// message, for example, never goes to an edit. Callers then do nothing or return their fallback
// value.
HWND Win32DialogWindow::ControlOf(int id, ControlKind kind) const {
    const Control* control = Find(id);
    return control != nullptr && control->kind == kind ? control->hwnd : nullptr;
}

// The window is hidden but not destroyed, so its texts, rows and selections can still be read
// until the object goes. The result is not used here.
void Win32DialogWindow::End(int /*result*/) {
    StopAllTimers();
    HideModal();
}

// Modality is just the disabled owner: no message loop runs here and the call returns at once.
// ownerDisabled_ is set when this method did the disabling, so that HideModal does not enable an
// owner that was disabled for another reason.
void Win32DialogWindow::ShowModal() {
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    if (!ownerDisabled_ && owner != nullptr && IsWindowEnabled(owner) != FALSE) {
        EnableWindow(owner, FALSE);
        ownerDisabled_ = true;
    }
    ShowWindow(hwnd_, SW_SHOW);
    // Paints the window now rather than when the message queue runs empty.
    UpdateWindow(hwnd_);
}

// Can be called repeatedly, as End and then the destructor do: the second call finds nothing left
// to undo.
void Win32DialogWindow::HideModal() {
    // The owner comes back first, so that it is the window activated when this one goes.
    if (ownerDisabled_) {
        EnableWindow(GetWindow(hwnd_, GW_OWNER), TRUE);
        ownerDisabled_ = false;
    }
    if (IsWindowVisible(hwnd_) != FALSE) {
        ShowWindow(hwnd_, SW_HIDE);
    }
}

bool Win32DialogWindow::IsVisible() const {
    return IsWindowVisible(hwnd_) != FALSE;
}

bool Win32DialogWindow::HasControl(int id) const {
    return Find(id) != nullptr;
}

// An unknown control reads as an empty text, the same as one that is empty.
std::string Win32DialogWindow::Text(int id) const {
    const Control* control = Find(id);
    return control != nullptr ? WindowText(control->hwnd) : std::string();
}

void Win32DialogWindow::SetText(int id, const std::string& text) {
    if (const Control* control = Find(id)) {
        SetWindowTextW(control->hwnd, Widen(text).c_str());
    }
}

void Win32DialogWindow::Enable(int id, bool enable) {
    if (const Control* control = Find(id)) {
        EnableWindow(control->hwnd, enable ? TRUE : FALSE);
    }
}

// Tells the control's own state; a dialog that is itself disabled does not make its controls count
// as disabled.
bool Win32DialogWindow::IsEnabled(int id) const {
    const Control* control = Find(id);
    return control != nullptr && IsWindowEnabled(control->hwnd) != FALSE;
}

void Win32DialogWindow::Show(int id, bool show) {
    if (const Control* control = Find(id)) {
        // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
        ShowWindow(control->hwnd, show ? SW_SHOWNA : SW_HIDE);
    }
}

bool Win32DialogWindow::IsShown(int id) const {
    // The control's own state: a dialog that is not on the screen yet still tells it.
    const Control* control = Find(id);
    return control != nullptr && (GetWindowLongPtrW(control->hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Climbs from the focused window to the direct child of this dialog that contains it. When the
// parents run out, as with a focus in an unrelated window, the answer is kIdStatic.
int Win32DialogWindow::FocusedControl() const {
    HWND focus = GetFocus();
    // Parts of a control (a drop-down's edit, an address field) count as the control.
    while (focus != nullptr && GetParent(focus) != hwnd_) {
        focus = GetParent(focus);
    }
    if (focus == nullptr) {
        return kIdStatic;
    }
    const int id = GetDlgCtrlID(focus);
    return Find(id) != nullptr ? id : kIdStatic;
}

void Win32DialogWindow::SetFocus(int id) {
    // A disabled or hidden control cannot take the focus from the operator either.
    if (const Control* control = Find(id); control != nullptr && IsEnabled(id) && IsShown(id)) {
        // Going through the dialog manager also updates the default button and selects an edit's
        // text, which a plain Win32 SetFocus would not do.
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->hwnd), TRUE);
    }
}

// An edit takes a limit of 0 as its largest possible one, so 0 and negative values do not block
// typing. Text that is already there is not shortened.
void Win32DialogWindow::SetTextLimit(int id, int characters) {
    if (HWND edit = ControlOf(id, ControlKind::Edit)) {
        SendMessageW(edit, EM_LIMITTEXT, static_cast<WPARAM>(std::max(characters, 0)), 0);
    }
}

// Stores just the mark; the colour is applied in OnStaticColour, when the label repaints because
// of the invalidation below.
void Win32DialogWindow::SetWarningText(int id, bool warning) {
    const Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::Label) {
        return;
    }
    if (warning) {
        warnings_.insert(id);
    } else {
        warnings_.erase(id);
    }
    InvalidateRect(control->hwnd, nullptr, TRUE);
}

// The new bitmap is made and handed over before the old one is deleted, so the label is not left
// with a dead handle. pictures_ owns the bitmap a label shows now; a null bitmap leaves the label
// without an entry.
void Win32DialogWindow::SetPicture(int id, const GrayBitmap& picture) {
    HWND label = ControlOf(id, ControlKind::Label);
    if (label == nullptr) {
        return;
    }
    HBITMAP bitmap = MakePictureBitmap(picture, ControlSize(id), GetSysColor(COLOR_BTNFACE),
                                       GetSysColor(COLOR_WINDOWTEXT));
    // A label shows a bitmap only with the bitmap style; an empty picture turns it back into
    // (empty) text.
    auto style = static_cast<DWORD>(GetWindowLongPtrW(label, GWL_STYLE));
    const Control* control = Find(id);
    // The type bits form one number rather than separate flags, so they are cleared together
    // before the new type goes in. SS_NOPREFIX lies outside the mask and stays.
    style &= ~static_cast<DWORD>(SS_TYPEMASK);
    if (bitmap != nullptr) {
        style |= SS_BITMAP;
    } else {
        // The alignment comes from the template's flags in controls_, because the window style no
        // longer holds it once a picture has been shown.
        style |= (control->styles & ControlStyle::kAlignCenter) != 0  ? SS_CENTER
                 : (control->styles & ControlStyle::kAlignRight) != 0 ? SS_RIGHT
                                                                      : SS_LEFT;
    }
    // The bitmap style keeps the control's size: the picture was made to fit it.
    RECT bounds{};
    GetWindowRect(label, &bounds);
    SetWindowLongPtrW(label, GWL_STYLE, static_cast<LONG_PTR>(style));
    auto previous = reinterpret_cast<HBITMAP>(
        SendMessageW(label, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // Restores the size measured before the style changed, whatever setting the image did to it.
    SetWindowPos(label, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const auto owned = pictures_.find(id);
    // The control may hand back a copy it made of ours: that is ours to delete too.
    if (previous != nullptr && (owned == pictures_.end() || previous != owned->second)) {
        DeleteObject(previous);
    }
    // If the label handed back this very handle, the test above left it alone, so it is deleted
    // once, here.
    if (owned != pictures_.end()) {
        DeleteObject(owned->second);
        pictures_.erase(owned);
    }
    if (bitmap != nullptr) {
        pictures_[id] = bitmap;
    }
    InvalidateRect(label, nullptr, TRUE);
}

// In pixels, unlike the template's dialog units, and without the control's border.
PixelSize Win32DialogWindow::ControlSize(int id) const {
    const Control* control = Find(id);
    if (control == nullptr) {
        return {};
    }
    RECT client{};
    GetClientRect(control->hwnd, &client);
    return {client.right - client.left, client.bottom - client.top};
}

// Positions count UTF-16 units, as the edit does. `start` may equal the length: in a text of 5
// units, start 5 and count 0 append.
void Win32DialogWindow::ReplaceText(int id, int start, int count, const std::string& text) {
    HWND edit = ControlOf(id, ControlKind::Edit);
    if (edit == nullptr || start < 0 || count < 0 || start > GetWindowTextLengthW(edit)) {
        return;
    }
    // As typing over a selection: the edit's limit holds and the change is notified.
    const int end = start + count;
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    // TRUE lets the operator undo the replacement.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

// The flag alone would show nothing until the mouse moves, since that is when WM_SETCURSOR
// normally comes.
void Win32DialogWindow::SetWaitCursor(bool wait) {
    waitCursor_ = wait;
    // The window answers WM_SETCURSOR while waiting; the cursor changes at once if it is over
    // the window.
    POINT at{};
    GetCursorPos(&at);
    HWND under = WindowFromPoint(at);
    if (under == hwnd_ || IsChild(hwnd_, under) != FALSE) {
        // After the wait the arrow shows first; at the next mouse move the control under it can
        // set its own cursor.
        SetCursor(LoadCursorW(nullptr, wait ? IDC_WAIT : IDC_ARROW));
    }
}

// Values outside the range are cut: 130 becomes 100 and -5 becomes 0.
void Win32DialogWindow::SetProgress(int id, int percent) {
    if (HWND bar = ControlOf(id, ControlKind::ProgressBar)) {
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
    }
}

int Win32DialogWindow::Progress(int id) const {
    HWND bar = ControlOf(id, ControlKind::ProgressBar);
    return bar != nullptr ? static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)) : 0;
}

// The top byte is the leftmost field: 0x01020304 fills the fields with 1, 2, 3 and 4.
void Win32DialogWindow::SetAddress(int id, uint32_t address) {
    if (HWND fields = ControlOf(id, ControlKind::IpAddress)) {
        SendMessageW(fields, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
    }
}

// Blank fields read as 0, so this value cannot tell an empty control from one filled with zeros;
// FilledFields can.
uint32_t Win32DialogWindow::Address(int id) const {
    HWND fields = ControlOf(id, ControlKind::IpAddress);
    if (fields == nullptr) {
        return 0;
    }
    DWORD address = 0;
    SendMessageW(fields, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

// The message returns how many fields are not blank, 0 to 4. The address is received just because
// the message writes one.
int Win32DialogWindow::FilledFields(int id) const {
    HWND fields = ControlOf(id, ControlKind::IpAddress);
    if (fields == nullptr) {
        return 0;
    }
    DWORD address = 0;
    return static_cast<int>(
        SendMessageW(fields, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)));
}

// A list with kSorted puts the item in its sorted place, so the new item need not be the last.
void Win32DialogWindow::AddItem(int id, const std::string& text) {
    if (HWND combo = ControlOf(id, ControlKind::DropDownList)) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
    }
}

void Win32DialogWindow::ClearItems(int id) {
    if (HWND combo = ControlOf(id, ControlKind::DropDownList)) {
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    }
}

int Win32DialogWindow::ItemCount(int id) const {
    HWND combo = ControlOf(id, ControlKind::DropDownList);
    return combo != nullptr ? static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)) : 0;
}

// -1 stands for no selection as well as for an unknown control.
int Win32DialogWindow::SelectedItem(int id) const {
    HWND combo = ControlOf(id, ControlKind::DropDownList);
    if (combo == nullptr) {
        return -1;
    }
    const auto selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    return selected == CB_ERR ? -1 : selected;
}

// CB_SETCURSEL raises no CBN_SELCHANGE, so the Dialog is not notified of a selection made here.
void Win32DialogWindow::SelectItem(int id, int index) {
    if (HWND combo = ControlOf(id, ControlKind::DropDownList)) {
        // An index out of range leaves no item selected (said outright: systems differ).
        const bool inRange = index >= 0 && index < ItemCount(id);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(inRange ? index : -1), 0);
    }
}

// The columns are counted through the list's header control, which has one item per column.
int Win32DialogWindow::ColumnCount(HWND list) const {
    auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    return header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// A list needs its columns before its rows, as InsertRow refuses one that has none. `column` is
// both the place to insert at and the subitem shown there.
void Win32DialogWindow::InsertColumn(int id, int column, const std::string& heading, int width) {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr || column < 0) {
        return;
    }
    // The structure takes a pointer to writable text, hence the local string.
    std::wstring text = Widen(heading);
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    entry.pszText = text.data();
    entry.cx = width;
    entry.iSubItem = column;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&entry));
}

// Fills just the first cell; SetCellText fills the others, using the index returned. That index
// holds until a row above it is added or removed. -1 also means that the list has no columns yet.
int Win32DialogWindow::InsertRow(int id, const std::string& firstColumn) {
    const Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ListView ||
        ColumnCount(control->hwnd) == 0) {
        return -1;
    }
    std::wstring text = Widen(firstColumn);
    int position = RowCount(id);
    if ((control->styles & ControlStyle::kSorted) != 0) {
        // After every row that sorts before it or equal to it, ignoring case.
        position = 0;
        const int rows = RowCount(id);
        while (position < rows) {
            const std::wstring row = Widen(ListCellText(control->hwnd, position, 0));
            // Counts on the existing rows being in order. With the rows Alpha and beta, "Azure"
            // stops at beta and gets position 1, while "Beta" passes its equal and gets 2.
            if (CompareStringOrdinal(row.c_str(), static_cast<int>(row.size()), text.c_str(),
                                     static_cast<int>(text.size()), TRUE) == CSTR_GREATER_THAN) {
                break;
            }
            ++position;
        }
    }
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = position;
    item.pszText = text.data();
    return static_cast<int>(
        SendMessageW(control->hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int Win32DialogWindow::RowCount(int id) const {
    HWND list = ControlOf(id, ControlKind::ListView);
    return list != nullptr ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

// An index outside the list gives an empty text, the same as an empty cell.
std::string Win32DialogWindow::CellText(int id, int row, int column) const {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr || row < 0 || row >= RowCount(id) || column < 0 ||
        column >= ColumnCount(list)) {
        return {};
    }
    return ListCellText(list, row, column);
}

// The row keeps its place even if column 0 changes, because rows are ordered when they are
// inserted.
void Win32DialogWindow::SetCellText(int id, int row, int column, const std::string& text) {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr || row < 0 || row >= RowCount(id) || column < 0 ||
        column >= ColumnCount(list)) {
        return;
    }
    std::wstring wide = Widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Compares exactly, case included, unlike the ordering in InsertRow. Among duplicates the topmost
// row is found.
int Win32DialogWindow::FindRow(int id, const std::string& firstColumn) const {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr) {
        return -1;
    }
    const int rows = RowCount(id);
    for (int row = 0; row < rows; ++row) {
        if (ListCellText(list, row, 0) == firstColumn) {
            return row;
        }
    }
    return -1;
}

// Checks the selection directly, so the Dialog knows of a change by the time this returns. The
// comparison goes by row number: deleting row 0 while row 2 is selected moves the selection to 1,
// which is told as a change.
void Win32DialogWindow::DeleteRow(int id, int row) {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list != nullptr && row >= 0 && row < RowCount(id)) {
        SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        CheckRowSelection(id);
    }
}

// Nothing is selected afterwards, so the Dialog is told if it last knew of a selected row.
void Win32DialogWindow::DeleteAllRows(int id) {
    if (HWND list = ControlOf(id, ControlKind::ListView)) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        CheckRowSelection(id);
    }
}

// Searching from -1 includes row 0, so the topmost selected row is found; without a selection the
// result is -1.
int Win32DialogWindow::SelectedRow(int id) const {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr) {
        return -1;
    }
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Deselects first, as a list without kSingleSelection would otherwise keep its old rows selected
// too. A row outside the list, such as -1, just clears the selection.
void Win32DialogWindow::SelectRow(int id, int row) {
    HWND list = ControlOf(id, ControlKind::ListView);
    if (list == nullptr) {
        return;
    }
    // A mask with the state left at 0 turns the selection off, and row -1 applies it to the whole
    // list.
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    if (row < 0 || row >= RowCount(id)) {
        CheckRowSelection(id);
        return;
    }
    // The focus goes along with the selection, so that the arrow keys move on from this row.
    LVITEMW chosen{};
    chosen.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    chosen.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&chosen));
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    // The state changes above may also have posted a check; it will find this row already told and
    // stay silent.
    CheckRowSelection(id);
}

// MF_BYCOMMAND searches the popups too, so the bar's handle is enough for an item inside one.
void Win32DialogWindow::EnableMenuCommand(int command, bool enable) {
    if (menu_ != nullptr) {
        EnableMenuItem(menu_, static_cast<UINT>(command),
                       MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

// Reads the item's own state, not that of its popup; ChooseMenuCommand looks at both. A command
// that the menu does not have gives -1 and counts as not enabled.
bool Win32DialogWindow::IsMenuCommandEnabled(int command) const {
    if (menu_ == nullptr) {
        return false;
    }
    const UINT state = GetMenuState(menu_, static_cast<UINT>(command), MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

void Win32DialogWindow::EnableMenuPopup(int position, bool enable) {
    // Without a menu MenuPopupCount is 0, so the range test also keeps a null menu_ out.
    if (position >= 0 && position < MenuPopupCount()) {
        EnableMenuItem(menu_, static_cast<UINT>(position),
                       MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

bool Win32DialogWindow::IsMenuPopupEnabled(int position) const {
    if (position < 0 || position >= MenuPopupCount()) {
        return false;
    }
    // For a popup the high byte holds its number of items; the two flags tested lie in the low
    // byte and are not disturbed by it.
    const UINT state = GetMenuState(menu_, static_cast<UINT>(position), MF_BYPOSITION);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

int Win32DialogWindow::MenuPopupCount() const {
    return menu_ != nullptr ? GetMenuItemCount(menu_) : 0;
}

// Acts like the operator's choice: a command that is greyed, unknown or inside a greyed popup is
// dropped. The others go to the Dialog directly, with no WM_COMMAND.
void Win32DialogWindow::ChooseMenuCommand(int command) {
    if (!IsMenuCommandEnabled(command)) {
        return;
    }
    // A greyed popup hides all of its items from the operator.
    for (int position = 0; position < MenuPopupCount(); ++position) {
        HMENU popup = GetSubMenu(menu_, position);
        // A state other than -1 means that this popup holds the command.
        if (popup != nullptr &&
            GetMenuState(popup, static_cast<UINT>(command), MF_BYCOMMAND) !=
                static_cast<UINT>(-1) &&
            !IsMenuPopupEnabled(position)) {
            return;
        }
    }
    dialog_.SendCommand(command);
}

// The bar is part of the window's frame, so a changed popup state shows there once the bar is
// drawn again.
void Win32DialogWindow::RedrawMenu() {
    if (menu_ != nullptr) {
        DrawMenuBar(hwnd_);
    }
}

// Starting an identifier that is already running replaces its interval instead of adding a second
// timer. It is recorded just when the system grants it, and OnMessage passes on recorded timers
// alone.
void Win32DialogWindow::StartTimer(int id, int intervalMs) {
    if (::SetTimer(hwnd_, static_cast<UINT_PTR>(id), static_cast<UINT>(std::max(intervalMs, 0)),
                   nullptr) != 0) {
        timers_.insert(id);
    }
}

// The erase tells whether the timer was running; if it was not, nothing happens.
void Win32DialogWindow::StopTimer(int id) {
    if (timers_.erase(id) != 0) {
        ::KillTimer(hwnd_, static_cast<UINT_PTR>(id));
    }
}

bool Win32DialogWindow::IsTimerRunning(int id) const {
    return timers_.count(id) != 0;
}

// Compares the selection with the row the Dialog was last told of, or -1 if there was none, so
// that several checks of one change tell it once. A selection that goes from 2 to 5 and back
// before the check is not told at all.
void Win32DialogWindow::CheckRowSelection(int id) {
    const int selected = SelectedRow(id);
    const auto told = rowToldSelected_.find(id);
    const int before = told != rowToldSelected_.end() ? told->second : -1;
    if (selected != before) {
        // Stored before the Dialog is told: its handler may select or delete rows and so come back
        // here, where the old value would make the same change be told again.
        rowToldSelected_[id] = selected;
        dialog_.SendNotification(id, Notification::RowSelectionChange);
    }
}

// Does not use StopTimer, which erases from the very set this loop walks through.
void Win32DialogWindow::StopAllTimers() {
    for (const int id : timers_) {
        ::KillTimer(hwnd_, static_cast<UINT_PTR>(id));
    }
    timers_.clear();
}

// The window calls back into `dialog` while it lives. If it cannot be created, the constructor's
// exception reaches the caller.
std::unique_ptr<DialogWindow> MakeDialogWindow(Dialog& dialog, Dialog* owner) {
    return std::make_unique<Win32DialogWindow>(dialog, owner);
}

}  // namespace glyphon
