// SPDX-License-Identifier: Apache-2.0
// What a window system gives a Dialog: the window built from its template, and the controls in
// it by identifier. Two backends implement it, one per program build: Qt (ui/qt) on Linux and
// Win32 (ui/win32) on Windows; a Dialog makes its window through MakeDialogWindow and passes
// every control call on.
//
// The window calls back into its Dialog, on the thread that made it, for what the operator
// does: SendCommand for a button or menu choice (and Escape, the close box and Enter as the
// Dialog's header describes), SendNotification for a control's change, SetClickedRow before a
// list view's Click, TimerElapsed for a timer. It never calls back while the Dialog is being
// destroyed (the Dialog clears its handlers first and the window stops its timers).
//
// An identifier the template does not hold is ignored by setters and reads as empty, false,
// 0 or -1 in getters, so the Dialog needs no checks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "types/gray_bitmap.h"

namespace glyphon {

class Dialog;

class DialogWindow {
  public:
    virtual ~DialogWindow() = default;

    // Ends the window's modal run with `result` and stops its timers.
    virtual void End(int result) = 0;
    virtual bool IsVisible() const = 0;

    virtual bool HasControl(int id) const = 0;
    virtual std::string Text(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual void ReplaceText(int id, int start, int count, const std::string& text) = 0;
    virtual void Enable(int id, bool enable) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual void Show(int id, bool show) = 0;
    virtual bool IsShown(int id) const = 0;
    virtual int FocusedControl() const = 0;
    virtual void SetFocus(int id) = 0;
    virtual void SetTextLimit(int id, int characters) = 0;
    virtual void SetWarningText(int id, bool warning) = 0;
    virtual void SetPicture(int id, const GrayBitmap& picture) = 0;
    virtual PixelSize ControlSize(int id) const = 0;
    // The wait cursor while `wait`; the window takes it down at the latest when it is destroyed.
    virtual void SetWaitCursor(bool wait) = 0;

    virtual void SetProgress(int id, int percent) = 0;
    virtual int Progress(int id) const = 0;

    virtual void SetAddress(int id, uint32_t address) = 0;
    virtual uint32_t Address(int id) const = 0;
    virtual int FilledFields(int id) const = 0;

    virtual void AddItem(int id, const std::string& text) = 0;
    virtual void ClearItems(int id) = 0;
    virtual int ItemCount(int id) const = 0;
    virtual int SelectedItem(int id) const = 0;
    virtual void SelectItem(int id, int index) = 0;

    virtual void InsertColumn(int id, int column, const std::string& heading, int width) = 0;
    virtual int InsertRow(int id, const std::string& firstColumn) = 0;
    virtual int RowCount(int id) const = 0;
    virtual std::string CellText(int id, int row, int column) const = 0;
    virtual void SetCellText(int id, int row, int column, const std::string& text) = 0;
    virtual int FindRow(int id, const std::string& firstColumn) const = 0;
    virtual void DeleteRow(int id, int row) = 0;
    virtual void DeleteAllRows(int id) = 0;
    virtual int SelectedRow(int id) const = 0;
    virtual void SelectRow(int id, int row) = 0;

    virtual void EnableMenuCommand(int command, bool enable) = 0;
    virtual bool IsMenuCommandEnabled(int command) const = 0;
    virtual void EnableMenuPopup(int position, bool enable) = 0;
    virtual bool IsMenuPopupEnabled(int position) const = 0;
    virtual int MenuPopupCount() const = 0;
    virtual void ChooseMenuCommand(int command) = 0;
    virtual void RedrawMenu() = 0;

    // Timers by the Dialog's identifiers; starting one that runs restarts it.
    virtual void StartTimer(int id, int intervalMs) = 0;
    virtual void StopTimer(int id) = 0;
    virtual bool IsTimerRunning(int id) const = 0;
};

// The window of `dialog` from its template, over `owner`'s window when `owner` is not null;
// made by the backend compiled into the program. It is not shown yet.
std::unique_ptr<DialogWindow> MakeDialogWindow(Dialog& dialog, Dialog* owner);

}  // namespace glyphon
