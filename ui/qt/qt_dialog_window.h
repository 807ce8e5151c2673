// SPDX-License-Identifier: Apache-2.0
// The Qt backend's dialog window: a QDialog built from a dialog template in the dialog font's
// units, with the template's controls, its menu bar, and the keys and close box routed to the
// Dialog's commands as the dialog layer's header describes.
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "res/dialog_templates.h"
#include "ui/dialog_window.h"
#include "ui/qt/dialog_font.h"

namespace glyphon {

class MenuBar;

// The window flags of a dialog with the template's `styles`: a caption, a close box with the
// system menu, a minimise box only when the template asks for one, never a maximise box.
Qt::WindowFlags DialogWindowFlags(uint32_t styles);

class QtDialogWindow final : public QDialog, public DialogWindow {
    Q_OBJECT
  public:
    QtDialogWindow(Dialog& dialog, QWidget* owner);
    ~QtDialogWindow() override;

    // The control of `id`, nullptr for an identifier the template does not hold.
    QWidget* Control(int id) const;
    // The menu bar of a template that names a menu, else nullptr.
    MenuBar* Menu() const { return menuBar_; }
    const DialogBaseUnits& BaseUnits() const { return baseUnits_; }

    void End(int result) override;
    bool IsVisible() const override;

    bool HasControl(int id) const override;
    std::string Text(int id) const override;
    void SetText(int id, const std::string& text) override;
    void ReplaceText(int id, int start, int count, const std::string& text) override;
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

  protected:
    // Escape and the close box arrive here; Enter through the default button.
    void reject() override;
    void accept() override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    template <class Widget>
    Widget* ControlAs(int id) const {
        return qobject_cast<Widget*>(Control(id));
    }
    void Build();
    QWidget* MakeControl(const ControlTemplate& control, QWidget* parent);
    // The controls that report to the dialog's handlers, one maker each.
    QWidget* MakeEdit(const ControlTemplate& control, QWidget* parent);
    QWidget* MakeDropDownList(const ControlTemplate& control, QWidget* parent);
    QWidget* MakeListView(const ControlTemplate& control, QWidget* parent);
    void StopAllTimers();

    Dialog& dialog_;
    const DialogTemplate& template_;
    DialogBaseUnits baseUnits_;
    MenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
    std::map<int, QWidget*> controls_;
    std::map<int, int> timers_;  // identifier -> Qt timer id
    bool namesDefault_ = false;  // the template has a default push button
    bool waitCursor_ = false;    // this window has put up the wait cursor
};

}  // namespace glyphon
