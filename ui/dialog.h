// SPDX-License-Identifier: Apache-2.0
// The dialog base class: a window built from a dialog template, its controls reached by
// numeric identifier, commands and notifications dispatched to On... handlers, timers by
// identifier, and a modal end with a result code. It holds no window-system type: the window
// itself is a DialogWindow that the backend compiled into the program makes (Qt on Linux,
// Win32 on Windows), and every call on a control is passed on to it.
//
// Every way to reach a dialog's cancel command (button 2, Escape, the close box) sends command
// 2 (kIdCancel). Enter presses the focused push button, else the template's default push
// button, else sends command 1 (kIdOk). Commands 1 and 2 go to OnOK and OnCancel unless a
// handler is mapped to them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "res/dialog_templates.h"
#include "types/gray_bitmap.h"
#include "ui/notification.h"
#include "ui/operator.h"

namespace glyphon {

class DialogWindow;

class Dialog {
  public:
    // `owner` is the dialog this one stands over, nullptr for a window of its own.
    Dialog(int templateId, Operator& op, Dialog* owner = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs OnInitDialog once; the window is not shown yet (a modal run shows it).
    void Create();
    // Ends the dialog with `result` (kIdOk, kIdCancel or another code).
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    int Result() const { return endResult_; }
    // Whether the window is on the screen.
    bool IsVisible() const;

    // Controls by identifier; a call for an identifier the template does not hold does nothing
    // and reads as empty, disabled, hidden, 0 or -1.
    bool HasControl(int id) const;
    std::string ControlText(int id) const;
    void SetControlText(int id, const std::string& text);
    // Edits: replaces `count` characters from character `start` with `text`, as typing over a
    // selection does (the change is notified); nothing when `start` lies beyond the text.
    void ReplaceControlText(int id, int start, int count, const std::string& text);
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    void ShowControl(int id, bool show);
    bool IsControlShown(int id) const;
    // The keyboard focus: the control that has it, kIdStatic when none of the dialog's has it.
    int FocusedControl() const;
    void SetFocus(int id);

    // Edits: the most characters the operator can type.
    void SetTextLimit(int id, int characters);
    // Labels: the text in the colour that warns (dark red) or in the normal one.
    void SetWarningText(int id, bool warning);
    // Labels: a picture in place of the text (gray levels, 0 paper to 255 ink); an empty
    // picture shows nothing.
    void SetPicture(int id, const GrayBitmap& picture);
    // The size in pixels that a control has on the screen (a picture is drawn to fit it).
    PixelSize ControlSize(int id) const;
    // The wait cursor over the program while `wait` (a send that may take seconds); taken down
    // at the latest with the dialog.
    void SetWaitCursor(bool wait);

    // Progress bars: 0 to 100.
    void SetProgress(int id, int percent);
    int Progress(int id) const;

    // IPv4 address controls: the first field in the highest byte.
    void SetAddress(int id, uint32_t address);
    uint32_t Address(int id) const;  // a blank field counts as 0
    int FilledFields(int id) const;  // how many of the four fields hold a value

    // Drop-down lists.
    void AddItem(int id, const std::string& text);
    void ClearItems(int id);  // empties the list; nothing is selected
    int ItemCount(int id) const;
    int SelectedItem(int id) const;  // -1 for no selection
    void SelectItem(int id, int index);

    // List views: rows by position from the top, columns from 0.
    void InsertColumn(int id, int column, const std::string& heading, int widthPixels);
    int InsertRow(int id, const std::string& firstColumn);  // its position, or -1
    int RowCount(int id) const;
    std::string CellText(int id, int row, int column) const;
    void SetCellText(int id, int row, int column, const std::string& text);
    int FindRow(int id, const std::string& firstColumn) const;  // -1 for none
    void DeleteRow(int id, int row);
    void DeleteAllRows(int id);
    int SelectedRow(int id) const;  // -1 for none
    void SelectRow(int id, int row);
    // The row that the click being notified hit, -1 for none.
    int ClickedRow() const { return clickedRow_; }

    // The menu bar of a dialog whose template names a menu (others ignore these calls): items
    // greyed by command, popups by their position on the bar.
    void EnableMenuCommand(int command, bool enable);
    bool IsMenuCommandEnabled(int command) const;
    void EnableMenuPopup(int position, bool enable);
    bool IsMenuPopupEnabled(int position) const;
    int MenuPopupCount() const;
    // Chooses the item of `command` as the operator would; nothing when it is greyed.
    void ChooseMenuCommand(int command);
    // Draws the bar again after its states changed.
    void RedrawMenu();

    // Timers by identifier; setting a timer that is set restarts it.
    void SetTimer(int id, int intervalMs);
    void KillTimer(int id);
    bool IsTimerSet(int id) const;

    const DialogTemplate& Template() const { return *template_; }
    Operator& Op() const { return operator_; }
    Dialog* Owner() const { return owner_; }
    // The backend's window; only the backend and its tests look inside.
    DialogWindow& Window() const { return *window_; }

    // Sends a command as a button click or a menu choice does.
    void SendCommand(int id);
    void SendNotification(int id, Notification code);

    // What the window reports: a timer that elapsed, the row a list-view click hit (before its
    // Click notification).
    void TimerElapsed(int id);
    void SetClickedRow(int row) { clickedRow_ = row; }

  protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }
    virtual void OnTimer(int /*id*/) {}

    // The message map: the handler of a command or of a control's notification.
    void MapCommand(int id, std::function<void()> handler);
    void MapNotification(int id, Notification code, std::function<void()> handler);

    // A message box owned by this dialog; `details` for the box's details (see Operator).
    MessageAnswer Message(const std::string& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok,
                          const std::string& details = {});

  private:
    const DialogTemplate* template_;
    Operator& operator_;
    Dialog* owner_;
    std::unique_ptr<DialogWindow> window_;
    std::map<int, std::function<void()>> commands_;
    std::map<std::pair<int, Notification>, std::function<void()>> notifications_;
    int clickedRow_ = -1;
    bool created_ = false;
    bool ended_ = false;
    int endResult_ = 0;
};

}  // namespace glyphon
