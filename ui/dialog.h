// SPDX-License-Identifier: Apache-2.0
// The dialog base class: a window built from a dialog template, its controls reached by
// numeric identifier, commands and notifications dispatched to On... handlers, timers by
// identifier, and a modal end with a result code.
//
// Every way to reach a dialog's cancel command (button 2, Escape, the close box) sends command
// 2 (kIdCancel). Enter presses the focused push button, else the template's default push
// button, else sends command 1 (kIdOk). Commands 1 and 2 go to OnOK and OnCancel unless a
// handler is mapped to them.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "res/dialog_templates.h"
#include "ui/dialog_font.h"
#include "ui/operator.h"

namespace glyphon {

class MenuBar;

// The window flags of a dialog with the template's `styles`: a caption, a close box with the
// system menu, a minimise box only when the template asks for one, never a maximise box.
Qt::WindowFlags DialogWindowFlags(uint32_t styles);

enum class Notification {
    SelectionChange,  // drop-down list: the operator chose an item
    EditChange,       // edit: its text changed, by typing or by the program
    KillFocus,        // edit: it lost the keyboard focus
    Click,            // list view: a mouse click on it (ClickedRow tells the row it hit)
    KeySelect,        // list view: a key moved the selection (SelectedRow tells the row)
};

class Dialog : public QDialog {
    Q_OBJECT
  public:
    Dialog(int templateId, Operator& op, QWidget* owner = nullptr);
    ~Dialog() override;

    // Runs OnInitDialog once; the window is not shown yet (a modal run shows it).
    void Create();
    // Ends the dialog with `result` (kIdOk, kIdCancel or another code).
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    int Result() const { return endResult_; }

    // Controls by identifier; nullptr for an identifier the template does not hold.
    QWidget* Control(int id) const;
    template <class Widget>
    Widget* ControlAs(int id) const {
        return qobject_cast<Widget*>(Control(id));
    }
    std::string ControlText(int id) const;
    void SetControlText(int id, const std::string& text);
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    void ShowControl(int id, bool show);
    bool IsControlShown(int id) const;

    // Drop-down lists.
    void AddItem(int id, const std::string& text);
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

    // Timers by identifier; setting a timer that is set restarts it.
    void SetTimer(int id, int intervalMs);
    void KillTimer(int id);
    bool IsTimerSet(int id) const;

    // The menu bar of a dialog whose template names a menu, else nullptr.
    MenuBar* Menu() const { return menuBar_; }
    const DialogTemplate& Template() const { return *template_; }
    const DialogBaseUnits& BaseUnits() const { return baseUnits_; }
    Operator& Op() const { return operator_; }

    // Sends a command as a button click or a menu choice does.
    void SendCommand(int id);
    void SendNotification(int id, Notification code);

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

    // Escape and the close box arrive here; Enter through the default button.
    void reject() override;
    void accept() override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Build();
    QWidget* MakeControl(const ControlTemplate& control, QWidget* parent);
    // The controls that report to the dialog's handlers, one maker each.
    QWidget* MakeEdit(const ControlTemplate& control, QWidget* parent);
    QWidget* MakeDropDownList(const ControlTemplate& control, QWidget* parent);
    QWidget* MakeListView(const ControlTemplate& control, QWidget* parent);

    const DialogTemplate* template_;
    Operator& operator_;
    DialogBaseUnits baseUnits_;
    MenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
    std::map<int, QWidget*> controls_;
    std::map<int, std::function<void()>> commands_;
    std::map<std::pair<int, Notification>, std::function<void()>> notifications_;
    std::map<int, int> timers_;  // identifier -> Qt timer id
    int clickedRow_ = -1;
    bool namesDefault_ = false;  // the template has a default push button
    bool created_ = false;
    bool ended_ = false;
    int endResult_ = 0;
};

}  // namespace glyphon
