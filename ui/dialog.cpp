// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog.h"

#include <stdexcept>

#include "ui/dialog_window.h"

namespace glyphon {
namespace {

// Backs a dialog with a window object: a template id is checked, the window is made from it, and
// nearly all the control, list, menu and timer calls pass straight to that window, which holds
// their state. Events come back through SendCommand, SendNotification and TimerElapsed, which run
// mapped handlers or the dialog's own virtual methods. Construction makes the window, and Create
// then runs OnInitDialog once. EndDialog sets a flag shared by the three event entries, so that a
// dialog that has ended reacts to nothing more.
const DialogTemplate& TemplateOrThrow(int id) {
    const DialogTemplate* found = FindDialogTemplate(id);
    if (found == nullptr) {
        throw std::logic_error("no dialog template " + std::to_string(id));
    }
    return *found;
}

}  // namespace

// The template is looked up before the window is made, so an unknown id throws with no window to
// undo. The window receives this object while only its Dialog part exists: a virtual call made at
// that moment would not reach the derived dialog.
Dialog::Dialog(int templateId, Operator& op, Dialog* owner)
    : template_(&TemplateOrThrow(templateId)), operator_(op), owner_(owner) {
    window_ = MakeDialogWindow(*this, owner);
}

Dialog::~Dialog() {
    // Handlers belong to the derived dialog, which is gone by now; the window reports nothing
    // more.
    commands_.clear();
    notifications_.clear();
    // Clearing the maps is not enough: with no handler mapped, kIdOk and kIdCancel would still
    // fall through to OnOK and OnCancel. The flag stops those, and timer ticks, while the window
    // is torn down.
    ended_ = true;
    window_.reset();
}

void Dialog::Create() {
    if (created_) {
        return;
    }
    // Set before OnInitDialog, so that a nested Create returns at once instead of initialising
    // twice. If OnInitDialog throws, the flag stays set and a later Create does nothing.
    created_ = true;
    OnInitDialog();
}

void Dialog::EndDialog(int result) {
    // Set before the window closes, so that events raised by the closing itself are already
    // ignored. A second call still replaces the result and reaches the window again.
    ended_ = true;
    endResult_ = result;
    window_->End(result);
}

bool Dialog::IsVisible() const {
    return window_->IsVisible();
}

bool Dialog::HasControl(int id) const {
    return window_->HasControl(id);
}
std::string Dialog::ControlText(int id) const {
    return window_->Text(id);
}
void Dialog::SetControlText(int id, const std::string& text) {
    window_->SetText(id, text);
}
void Dialog::ReplaceControlText(int id, int start, int count, const std::string& text) {
    window_->ReplaceText(id, start, count, text);
}
void Dialog::EnableControl(int id, bool enable) {
    window_->Enable(id, enable);
}
bool Dialog::IsControlEnabled(int id) const {
    return window_->IsEnabled(id);
}
void Dialog::ShowControl(int id, bool show) {
    window_->Show(id, show);
}
bool Dialog::IsControlShown(int id) const {
    return window_->IsShown(id);
}
int Dialog::FocusedControl() const {
    return window_->FocusedControl();
}
void Dialog::SetFocus(int id) {
    window_->SetFocus(id);
}
void Dialog::SetTextLimit(int id, int characters) {
    window_->SetTextLimit(id, characters);
}
void Dialog::SetWarningText(int id, bool warning) {
    window_->SetWarningText(id, warning);
}
void Dialog::SetPicture(int id, const GrayBitmap& picture) {
    window_->SetPicture(id, picture);
}
PixelSize Dialog::ControlSize(int id) const {
    return window_->ControlSize(id);
}
void Dialog::SetWaitCursor(bool wait) {
    window_->SetWaitCursor(wait);
}

void Dialog::SetProgress(int id, int percent) {
    window_->SetProgress(id, percent);
}
int Dialog::Progress(int id) const {
    return window_->Progress(id);
}

void Dialog::SetAddress(int id, uint32_t address) {
    window_->SetAddress(id, address);
}
uint32_t Dialog::Address(int id) const {
    return window_->Address(id);
}
int Dialog::FilledFields(int id) const {
    return window_->FilledFields(id);
}

void Dialog::AddItem(int id, const std::string& text) {
    window_->AddItem(id, text);
}
void Dialog::ClearItems(int id) {
    window_->ClearItems(id);
}
int Dialog::ItemCount(int id) const {
    return window_->ItemCount(id);
}
int Dialog::SelectedItem(int id) const {
    return window_->SelectedItem(id);
}
// No notification is sent from here; render_dialogs follows it with SendNotification to run the
// SelectionChange handler.
void Dialog::SelectItem(int id, int index) {
    window_->SelectItem(id, index);
}

void Dialog::InsertColumn(int id, int column, const std::string& heading, int widthPixels) {
    window_->InsertColumn(id, column, heading, widthPixels);
}
int Dialog::InsertRow(int id, const std::string& firstColumn) {
    return window_->InsertRow(id, firstColumn);
}
int Dialog::RowCount(int id) const {
    return window_->RowCount(id);
}
std::string Dialog::CellText(int id, int row, int column) const {
    return window_->CellText(id, row, column);
}
void Dialog::SetCellText(int id, int row, int column, const std::string& text) {
    window_->SetCellText(id, row, column, text);
}
int Dialog::FindRow(int id, const std::string& firstColumn) const {
    return window_->FindRow(id, firstColumn);
}
void Dialog::DeleteRow(int id, int row) {
    window_->DeleteRow(id, row);
}
void Dialog::DeleteAllRows(int id) {
    window_->DeleteAllRows(id);
}
int Dialog::SelectedRow(int id) const {
    return window_->SelectedRow(id);
}
void Dialog::SelectRow(int id, int row) {
    window_->SelectRow(id, row);
}

void Dialog::EnableMenuCommand(int command, bool enable) {
    window_->EnableMenuCommand(command, enable);
}
bool Dialog::IsMenuCommandEnabled(int command) const {
    return window_->IsMenuCommandEnabled(command);
}
void Dialog::EnableMenuPopup(int position, bool enable) {
    window_->EnableMenuPopup(position, enable);
}
bool Dialog::IsMenuPopupEnabled(int position) const {
    return window_->IsMenuPopupEnabled(position);
}
int Dialog::MenuPopupCount() const {
    return window_->MenuPopupCount();
}
void Dialog::ChooseMenuCommand(int command) {
    window_->ChooseMenuCommand(command);
}
void Dialog::RedrawMenu() {
    window_->RedrawMenu();
}

void Dialog::SetTimer(int id, int intervalMs) {
    window_->StartTimer(id, intervalMs);
}
void Dialog::KillTimer(int id) {
    window_->StopTimer(id);
}
bool Dialog::IsTimerSet(int id) const {
    return window_->IsTimerRunning(id);
}

// EndDialog stops no timer itself, so a tick may still arrive afterwards; it is dropped here.
void Dialog::TimerElapsed(int id) {
    if (!ended_) {
        OnTimer(id);
    }
}

// A mapped handler wins over the defaults: mapping kIdOk replaces OnOK altogether. Other ids
// without a handler are ignored.
void Dialog::SendCommand(int id) {
    if (ended_) {
        return;
    }
    if (const auto it = commands_.find(id); it != commands_.end()) {
        // Runs a copy, because the handler may remap its own id or destroy the dialog, which would
        // destroy the stored function while it runs.
        const std::function<void()> handler = it->second;
        handler();
    } else if (id == kIdOk) {
        OnOK();
    } else if (id == kIdCancel) {
        OnCancel();
    }
}

// The key is the control and the code together, and there is no default: an unmapped pair does
// nothing.
void Dialog::SendNotification(int id, Notification code) {
    if (ended_) {
        return;
    }
    if (const auto it = notifications_.find({id, code}); it != notifications_.end()) {
        const std::function<void()> handler = it->second;
        handler();
    }
}

// A later mapping for the same id replaces the earlier one. An empty function still counts as
// mapped, so calling it throws std::bad_function_call rather than falling back to OnOK or
// OnCancel.
void Dialog::MapCommand(int id, std::function<void()> handler) {
    commands_[id] = std::move(handler);
}

void Dialog::MapNotification(int id, Notification code, std::function<void()> handler) {
    notifications_[{id, code}] = std::move(handler);
}

// The operator supplies the answer, and it need not show a box: PictureOperator returns Cancel
// whichever buttons were asked for, so callers must cope with that.
MessageAnswer Dialog::Message(const std::string& text, MessageIcon icon, MessageButtons buttons,
                              const std::string& details) {
    // A dialog that is not on the screen yet (a message from OnInitDialog) cannot stand under
    // its box: the box then stands alone, centred on the screen.
    return operator_.ShowMessage(IsVisible() ? this : nullptr, text, icon, buttons, details);
}

}  // namespace glyphon
