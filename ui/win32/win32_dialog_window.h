// SPDX-License-Identifier: Apache-2.0
// The Win32 backend's dialog window: the template turned into an extended dialog template and
// created modeless and hidden at once, so that its controls can be reached by identifier before
// it is shown; the modal run (Win32Operator) shows it and pumps its messages. Messages from the
// controls go to the Dialog as commands and notifications.
#pragma once

#include <windows.h>

#include <map>
#include <set>

#include "ui/dialog.h"
#include "ui/dialog_window.h"

namespace glyphon {

class Win32DialogWindow final : public DialogWindow {
  public:
    Win32DialogWindow(Dialog& dialog, Dialog* owner);
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    // The window of `dialog`, which this backend made.
    static Win32DialogWindow& Of(Dialog& dialog);
    // The modal run: shows the window with its owner disabled; ending gives the owner back
    // (unless it was disabled before) and hides the window again. Each does nothing twice.
    void ShowModal();
    void HideModal();

    void End(int result) override;
    bool IsVisible() const override;

    bool HasControl(int id) const override;
    std::string Text(int id) const override;
    void SetText(int id, const std::string& text) override;
    void Enable(int id, bool enable) override;
    bool IsEnabled(int id) const override;
    void Show(int id, bool show) override;
    bool IsShown(int id) const override;
    int FocusedControl() const override;
    void SetFocus(int id) override;
    void SetTextLimit(int id, int characters) override;
    void SetWarningText(int id, bool warning) override;
    void SetPicture(int id, const GrayBitmap& picture) override;
    PixelSize ControlSize(int id) const override;
    void ReplaceText(int id, int start, int count, const std::string& text) override;
    void SetWaitCursor(bool wait) override;

    void SetProgress(int id, int percent) override;
    int Progress(int id) const override;

    void SetAddress(int id, uint32_t address) override;
    uint32_t Address(int id) const override;
    int FilledFields(int id) const override;

    void AddItem(int id, const std::string& text) override;
    void ClearItems(int id) override;
    int ItemCount(int id) const override;
    int SelectedItem(int id) const override;
    void SelectItem(int id, int index) override;

    void InsertColumn(int id, int column, const std::string& heading, int width) override;
    int InsertRow(int id, const std::string& firstColumn) override;
    int RowCount(int id) const override;
    std::string CellText(int id, int row, int column) const override;
    void SetCellText(int id, int row, int column, const std::string& text) override;
    int FindRow(int id, const std::string& firstColumn) const override;
    void DeleteRow(int id, int row) override;
    void DeleteAllRows(int id) override;
    int SelectedRow(int id) const override;
    void SelectRow(int id, int row) override;

    void EnableMenuCommand(int command, bool enable) override;
    bool IsMenuCommandEnabled(int command) const override;
    void EnableMenuPopup(int position, bool enable) override;
    bool IsMenuPopupEnabled(int position) const override;
    int MenuPopupCount() const override;
    void ChooseMenuCommand(int command) override;
    void RedrawMenu() override;

    void StartTimer(int id, int intervalMs) override;
    void StopTimer(int id) override;
    bool IsTimerRunning(int id) const override;

  private:
    struct Control {
        HWND hwnd;
        ControlKind kind;
        uint32_t styles;
    };

    static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code, HWND from);
    void OnNotify(const NMHDR& header);
    INT_PTR OnStaticColour(HDC dc, HWND from);
    void SetUpControls();
    void SetUpMenu();
    void SetUpIcons();
    void StopAllTimers();
    // List views: tells the Dialog when the selected row is not the one it was last told.
    void CheckRowSelection(int id);

    // The control `id` when it is of `kind`, else nullptr.
    const Control* Find(int id) const;
    HWND ControlOf(int id, ControlKind kind) const;
    int ColumnCount(HWND list) const;

    Dialog& dialog_;
    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::map<int, Control> controls_;
    std::map<int, HBITMAP> pictures_;
    std::set<int> warnings_;
    std::set<int> timers_;
    // List views: the selected row when a key went down.
    std::map<int, int> rowBeforeKey_;
    std::map<int, int> rowToldSelected_;
    std::set<int> rowCheckPosted_;
    bool ownerDisabled_ = false;  // by this window's modal run
    bool waitCursor_ = false;
};

}  // namespace glyphon
