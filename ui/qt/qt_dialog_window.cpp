// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/qt_dialog_window.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>
#include <vector>

#include "res/menu_resource.h"
#include "ui/dialog.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/ip_address_edit.h"
#include "ui/qt/list_view.h"
#include "ui/qt/menu_bar.h"
#include "ui/qt/qt_window.h"

namespace glyphon {
namespace {

// The window builds Qt widgets from a dialog template and stands between them and the Dialog
// object. Operator input travels one way: widget signals, key presses and timers become
// SendCommand, SendNotification or TimerElapsed calls. The Dialog answers by changing or reading
// controls by id; setters do nothing and getters give a neutral value when no control is found.
// OK, Cancel and the close box only send commands, so the window closes when the Dialog calls End.
// The destructor cuts the widgets off first, because Qt destroys them after this class's own
// members.
Qt::Alignment LabelAlignment(uint32_t styles) {
    if ((styles & ControlStyle::kAlignRight) != 0) {
        return Qt::AlignRight | Qt::AlignTop;
    }
    if ((styles & ControlStyle::kAlignCenter) != 0) {
        return Qt::AlignHCenter | Qt::AlignTop;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

// Judged by kind alone, whether or not the control is disabled or hidden at the moment.
bool TakesFocus(const ControlTemplate& control) {
    return control.kind != ControlKind::Label && control.kind != ControlKind::EtchedFrame &&
           control.kind != ControlKind::ProgressBar;
}

}  // namespace

Qt::WindowFlags DialogWindowFlags(uint32_t styles) {
    // Customised, so that the window system adds no box the template does not ask for: a
    // dialog has no maximise box, and a minimise box only with its style.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // The close box comes with the system menu; a template without that style gets neither.
    if ((styles & DialogStyle::kSystemMenu) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((styles & DialogStyle::kMinimizeBox) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

std::unique_ptr<DialogWindow> MakeDialogWindow(Dialog& dialog, Dialog* owner) {
    return std::make_unique<QtDialogWindow>(dialog,
                                            owner == nullptr ? nullptr : QtWindowOf(*owner));
}

QtDialogWindow::QtDialogWindow(Dialog& dialog, QWidget* owner)
    : QDialog(owner), dialog_(dialog), template_(dialog.Template()) {
    Build();
    // A window of its own carries the program's icon in its title bar and the task bar.
    if (owner == nullptr) {
        setWindowIcon(AppIcon());
    }
}

QtDialogWindow::~QtDialogWindow() {
    StopAllTimers();
    // The override cursor belongs to the whole application and would outlive this window if left
    // set.
    SetWaitCursor(false);
    // The controls are destroyed after this part of the window: what they report on the way
    // (a focus leaving, a selection emptied) reaches nothing.
    for (const auto& [id, widget] : controls_) {
        widget->removeEventFilter(this);
        QObject::disconnect(widget, nullptr, this, nullptr);
    }
}

void QtDialogWindow::Build() {
    // The font comes first: the base units are measured from it, and the controls made below
    // inherit it and size themselves by it.
    const QFont font = DialogFont(template_.fontName, template_.fontPointSize);
    setFont(font);
    baseUnits_ = BaseUnitsOf(font);
    setWindowTitle(QString::fromUtf8(template_.caption));

    setWindowFlags(DialogWindowFlags(template_.styles));

    const QSize clientSize =
        DialogUnitsToPixels(QRect(0, 0, template_.width, template_.height), baseUnits_).size();
    int menuHeight = 0;
    // Id 0 means no menu. An id without a template also leaves menuBar_ null, which the menu
    // methods check for.
    if (template_.menuId != 0) {
        if (const MenuTemplate* menu = FindMenuTemplate(template_.menuId); menu != nullptr) {
            menuBar_ = new MenuBar(
                *menu, [this](int command) { dialog_.SendCommand(command); }, this);
            menuBar_->setFont(font);
            menuHeight = menuBar_->sizeHint().height();
            menuBar_->setGeometry(0, 0, clientSize.width(), menuHeight);
        }
    }
    client_ = new QWidget(this);
    client_->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
    // The menu adds to the height instead of covering the client area: a client of 300 by 200 with
    // a bar of 22 gives a window of 300 by 222, and template positions still count from the
    // client's top.
    setFixedSize(clientSize.width(), clientSize.height() + menuHeight);

    std::vector<std::pair<QLabel*, std::size_t>> mnemonicLabels;
    const auto& controls = template_.controls;
    // Needed before the loop, since MakeControl reads it for each push button.
    namesDefault_ = std::any_of(controls.begin(), controls.end(), [](const ControlTemplate& c) {
        return (c.styles & ControlStyle::kDefaultButton) != 0;
    });
    std::vector<QWidget*> widgets;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& control = controls[i];
        QWidget* widget = MakeControl(control, client_);
        // Every control gets an entry here, static ones too, so that an index into the template is
        // also an index into this list.
        widgets.push_back(widget);
        QRect pixels = DialogUnitsToPixels(
            QRect(control.x, control.y, control.width, control.height), baseUnits_);
        if (control.kind == ControlKind::DropDownList) {
            // The template's height includes the dropped-down list; closed it is one line.
            pixels.setHeight(std::min(pixels.height(), widget->sizeHint().height()));
        }
        widget->setGeometry(pixels);
        widget->setEnabled((control.styles & ControlStyle::kDisabled) == 0);
        widget->setHidden((control.styles & ControlStyle::kHidden) != 0);
        // Controls with kIdStatic cannot be reached by id, and FocusedControl can use that value
        // for "none".
        if (control.id != kIdStatic) {
            controls_[control.id] = widget;
        }
        if (auto* label = qobject_cast<QLabel*>(widget);
            label != nullptr && QString::fromUtf8(control.text).contains(QLatin1Char('&'))) {
            // Only noted here, because the control that the label points to comes later in the
            // template and does not exist yet.
            mnemonicLabels.emplace_back(label, i);
        }
    }
    // A label's mnemonic moves the focus to the next control that can take it.
    for (const auto& [label, index] : mnemonicLabels) {
        for (std::size_t next = index + 1; next < controls.size(); ++next) {
            // With a label at 2, an etched frame at 3 and an edit at 4, the frame is passed over
            // and the label's buddy is widget 4.
            if (TakesFocus(controls[next])) {
                label->setBuddy(widgets[next]);
                break;
            }
        }
    }
}

QWidget* QtDialogWindow::MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    const int id = control.id;
    switch (control.kind) {
        case ControlKind::EtchedFrame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
            // A frame may lie over the controls it surrounds, and must let clicks through to them.
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            return frame;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            // A label shows its text as it is (a file's or a font's name is never markup).
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(LabelAlignment(control.styles));
            return label;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            button->setDefault((control.styles & ControlStyle::kDefaultButton) != 0);
            // Without a default button in the template Qt would make the first button that
            // takes the focus the dialog's default for good, and it would then look focused
            // while another control has the focus. Enter on a focused button still presses it
            // (keyPressEvent).
            button->setAutoDefault(namesDefault_);
            // The id is captured by value, so the handler does not depend on the template entry.
            connect(button, &QPushButton::clicked, this, [this, id] { dialog_.SendCommand(id); });
            return button;
        }
        case ControlKind::Edit:
            return MakeEdit(control, parent);
        case ControlKind::DropDownList:
            return MakeDropDownList(control, parent);
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::IpAddress:
            return new IpAddressEdit(parent);
        case ControlKind::ListView:
            return MakeListView(control, parent);
    }
    // A kind that no case handles still gets an empty widget, so Build never meets a null pointer.
    return new QWidget(parent);
}

QWidget* QtDialogWindow::MakeEdit(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    auto* edit = new QLineEdit(QString::fromUtf8(control.text), parent);
    if ((control.styles & ControlStyle::kReadOnly) != 0) {
        edit->setReadOnly(true);
        // A read-only field wears the window's colour, so it does not look typeable.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    // textChanged also fires when the program sets the text, so SetText and ReplaceText bring an
    // EditChange to the dialog as typing does. The template's text is already in place and brings
    // none.
    connect(edit, &QLineEdit::textChanged, this,
            [this, id] { dialog_.SendNotification(id, Notification::EditChange); });
    // Edits alone have this filter, so KillFocus notifications come from them and from no other
    // kind of control.
    edit->installEventFilter(this);
    return edit;
}

QWidget* QtDialogWindow::MakeDropDownList(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    const QString text = QString::fromUtf8(control.text);
    auto* combo = new QComboBox(parent);
    combo->setProperty("sorted", (control.styles & ControlStyle::kSorted) != 0);
    if (!text.isEmpty()) {
        // The template gives the entries as lines of one text: "A\nB\nC" makes three items.
        combo->addItems(text.split(QLatin1Char('\n')));
    }
    // Qt selects the first item added to an empty list; this takes the choice back.
    combo->setCurrentIndex(-1);
    // activated fires only for a choice by the operator, so SelectItem does not send a
    // notification back to the dialog.
    connect(combo, &QComboBox::activated, this,
            [this, id] { dialog_.SendNotification(id, Notification::SelectionChange); });
    return combo;
}

QWidget* QtDialogWindow::MakeListView(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    auto* list = new ListView((control.styles & ControlStyle::kSorted) != 0,
                              (control.styles & ControlStyle::kSingleSelection) != 0, parent);
    connect(list, &ListView::Clicked, this, [this, id](int row) {
        // The row is stored before the notification goes out, because the notification carries
        // only the control's id and the handler has to read the row from the dialog.
        dialog_.SetClickedRow(row);
        dialog_.SendNotification(id, Notification::Click);
    });
    connect(list, &ListView::KeySelected, this,
            [this, id] { dialog_.SendNotification(id, Notification::KeySelect); });
    // Unlike the two signals above, this one also fires when the program changes the selection,
    // for example through SelectRow. On a click that changes the selection it arrives before
    // Click.
    connect(list, &ListView::itemSelectionChanged, this,
            [this, id] { dialog_.SendNotification(id, Notification::RowSelectionChange); });
    return list;
}

// The timers stop first, so no TimerElapsed reaches the dialog after it has ended. The base class
// is called by name because accept and reject here only send commands.
void QtDialogWindow::End(int result) {
    StopAllTimers();
    QDialog::done(result);
}

bool QtDialogWindow::IsVisible() const {
    return isVisible();
}

QWidget* QtDialogWindow::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

bool QtDialogWindow::HasControl(int id) const {
    return Control(id) != nullptr;
}

std::string QtDialogWindow::Text(int id) const {
    QWidget* widget = Control(id);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Without a selection the result is empty.
        return combo->currentIndex() < 0 ? std::string() : combo->currentText().toStdString();
    }
    // Blank fields stay blank between the dots: 192 and 168 with nothing after them read
    // "192.168..", and an untouched control reads "...".
    if (auto* address = qobject_cast<IpAddressEdit*>(widget)) {
        QStringList fields;
        for (int i = 0; i < 4; ++i) {
            fields << address->Field(i)->text();
        }
        return fields.join(QLatin1Char('.')).toStdString();
    }
    return {};
}

// Labels, buttons and edits take the text; for other kinds the call has no effect.
void QtDialogWindow::SetText(int id, const std::string& text) {
    QWidget* widget = Control(id);
    const QString value = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // SetWarningText leaves this property on the label, so the tooltip follows the text
        // whichever of the two is called first.
        label->setText(value);
        // A warning may not fit its line (a long model name): the whole text stays at hand.
        if (label->property("warning").toBool()) {
            label->setToolTip(value);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
        if (edit->isReadOnly()) {
            // A field the program fills shows its text from the start, as a number is read;
            // Qt would scroll a text wider than the field to its end.
            edit->setCursorPosition(0);
        }
    }
}

void QtDialogWindow::ReplaceText(int id, int start, int count, const std::string& text) {
    auto* edit = ControlAs<QLineEdit>(id);
    // A start equal to the text's length is allowed and puts the new text at the end.
    if (edit == nullptr || start < 0 || count < 0 || start > edit->text().size()) {
        return;
    }
    edit->setSelection(start, count);
    if (text.empty()) {
        edit->del();
    } else {
        // The insertion takes the place of the selection: "abcdef" with start 2, count 3 and "X"
        // becomes "abXf".
        edit->insert(QString::fromStdString(text));
    }
}

void QtDialogWindow::Enable(int id, bool enable) {
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enable);
    }
}

bool QtDialogWindow::IsEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

void QtDialogWindow::Show(int id, bool show) {
    if (QWidget* widget = Control(id)) {
        widget->setHidden(!show);
    }
}

bool QtDialogWindow::IsShown(int id) const {
    const QWidget* widget = Control(id);
    // isHidden reads the control's own setting, so the answer is right even before the window is
    // shown, when isVisible would be false for every control.
    return widget != nullptr && !widget->isHidden();
}

// Climbs from the focused widget through its parents until one is a known control, so a field
// inside an address control gives the address control's id. With no match the result is kIdStatic.
int QtDialogWindow::FocusedControl() const {
    // The focus may be inside a control (a field of the address control).
    for (const QWidget* widget = focusWidget(); widget != nullptr && widget != this;
         widget = widget->parentWidget()) {
        for (const auto& [id, control] : controls_) {
            if (control == widget) {
                return id;
            }
        }
    }
    return kIdStatic;
}

// isVisible requires the window itself to be on screen, so a call before that does nothing. An
// address control passes the focus on to its first field.
void QtDialogWindow::SetFocus(int id) {
    if (QWidget* widget = Control(id);
        widget != nullptr && widget->isEnabled() && widget->isVisible()) {
        widget->setFocus(Qt::OtherFocusReason);
    }
}

// Text already longer than the limit is cut to it.
void QtDialogWindow::SetTextLimit(int id, int characters) {
    if (auto* edit = ControlAs<QLineEdit>(id)) {
        edit->setMaxLength(characters);
    }
}

void QtDialogWindow::SetWarningText(int id, bool warning) {
    auto* label = ControlAs<QLabel>(id);
    if (label == nullptr) {
        return;
    }
    // Kept on the label for later SetText calls, which have no other way to know that it shows a
    // warning.
    label->setProperty("warning", warning);
    if (warning) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::darkRed);
        label->setPalette(palette);
    } else {
        label->setPalette(QPalette());  // the window's colours again
    }
    label->setToolTip(warning ? label->text() : QString());
}

void QtDialogWindow::SetPicture(int id, const GrayBitmap& picture) {
    auto* label = ControlAs<QLabel>(id);
    if (label == nullptr) {
        return;
    }
    // The ink must hold exactly one value per pixel, 12 for a picture of 4 by 3; otherwise the
    // loops below could read past its end, so the label is emptied instead.
    if (picture.Empty() || picture.ink.size() != static_cast<std::size_t>(picture.width) *
                                                     static_cast<std::size_t>(picture.height)) {
        label->clear();
        return;
    }
    // Ink is dark on white paper.
    QImage image(picture.width, picture.height, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height; ++y) {
        // Each row's start is asked for anew because QImage pads rows to four bytes: 10 pixels
        // take 12 bytes.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < picture.width; ++x) {
            // Ink 0 becomes white at 255, ink 255 becomes black at 0, and ink 40 gives 215.
            line[x] = static_cast<uchar>(255 - picture.At(x, y));
        }
    }
    label->setPixmap(QPixmap::fromImage(image));
}

PixelSize QtDialogWindow::ControlSize(int id) const {
    const QWidget* widget = Control(id);
    return widget == nullptr ? PixelSize{} : PixelSize{widget->width(), widget->height()};
}

// Qt stacks override cursors, so each one set must be restored exactly once. The flag sees to
// that: two calls with true push one cursor, and a single false removes it.
void QtDialogWindow::SetWaitCursor(bool wait) {
    if (wait && !waitCursor_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
    } else if (!wait && waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
}

void QtDialogWindow::SetProgress(int id, int percent) {
    if (auto* bar = ControlAs<QProgressBar>(id)) {
        // QProgressBar ignores a value outside its range, so 120 would leave the bar where it was;
        // clamped, it shows 100.
        bar->setValue(std::clamp(percent, 0, 100));
    }
}

int QtDialogWindow::Progress(int id) const {
    const auto* bar = ControlAs<QProgressBar>(id);
    // A bar that has been reset reports -1, one below its minimum; callers see 0 for that.
    return bar == nullptr ? 0 : std::max(bar->value(), 0);
}

void QtDialogWindow::SetAddress(int id, uint32_t address) {
    if (auto* edit = ControlAs<IpAddressEdit>(id)) {
        edit->SetAddress(address);
    }
}

uint32_t QtDialogWindow::Address(int id) const {
    const auto* edit = ControlAs<IpAddressEdit>(id);
    return edit == nullptr ? 0 : edit->Address();
}

int QtDialogWindow::FilledFields(int id) const {
    const auto* edit = ControlAs<IpAddressEdit>(id);
    return edit == nullptr ? 0 : edit->FilledFields();
}

void QtDialogWindow::AddItem(int id, const std::string& text) {
    auto* combo = ControlAs<QComboBox>(id);
    if (combo == nullptr) {
        return;
    }
    const QString item = QString::fromStdString(text);
    int position = combo->count();
    // A sorted list places the item after all that are not greater, letter case ignored: "Courier"
    // joining "Arial" and "Times" lands at 1. Equal texts keep the order in which they were added.
    if (combo->property("sorted").toBool()) {
        position = 0;
        while (position < combo->count() &&
               QString::compare(combo->itemText(position), item, Qt::CaseInsensitive) <= 0) {
            ++position;
        }
    }
    // Taken before the insertion, which may select the first item of an empty list. An existing
    // selection needs no repair, since Qt moves it along with its item.
    const int selected = combo->currentIndex();
    combo->insertItem(position, item);
    // A list starts without a selection, and adding items does not choose one.
    if (selected < 0) {
        combo->setCurrentIndex(-1);
    }
}

void QtDialogWindow::ClearItems(int id) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        combo->clear();
    }
}

int QtDialogWindow::ItemCount(int id) const {
    const auto* combo = ControlAs<QComboBox>(id);
    return combo == nullptr ? 0 : combo->count();
}

int QtDialogWindow::SelectedItem(int id) const {
    const auto* combo = ControlAs<QComboBox>(id);
    return combo == nullptr ? -1 : combo->currentIndex();
}

void QtDialogWindow::SelectItem(int id, int index) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        combo->setCurrentIndex(index);
    }
}

void QtDialogWindow::InsertColumn(int id, int column, const std::string& heading, int width) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->InsertColumn(column, QString::fromStdString(heading), width);
    }
}

int QtDialogWindow::InsertRow(int id, const std::string& firstColumn) {
    auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->InsertRow(QString::fromStdString(firstColumn));
}

int QtDialogWindow::RowCount(int id) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? 0 : list->rowCount();
}

std::string QtDialogWindow::CellText(int id, int row, int column) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? std::string() : list->Text(row, column).toStdString();
}

void QtDialogWindow::SetCellText(int id, int row, int column, const std::string& text) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->SetText(row, column, QString::fromStdString(text));
    }
}

int QtDialogWindow::FindRow(int id, const std::string& firstColumn) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->FindRow(QString::fromStdString(firstColumn));
}

void QtDialogWindow::DeleteRow(int id, int row) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->DeleteRow(row);
    }
}

void QtDialogWindow::DeleteAllRows(int id) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->DeleteAllRows();
    }
}

int QtDialogWindow::SelectedRow(int id) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->SelectedRow();
}

void QtDialogWindow::SelectRow(int id, int row) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->SelectRow(row);
    }
}

// In a dialog without a menu the menu calls do nothing, its commands and popups count as disabled,
// and the popup count is 0.
void QtDialogWindow::EnableMenuCommand(int command, bool enable) {
    if (menuBar_ != nullptr) {
        menuBar_->EnableCommand(command, enable);
    }
}

bool QtDialogWindow::IsMenuCommandEnabled(int command) const {
    return menuBar_ != nullptr && menuBar_->IsCommandEnabled(command);
}

void QtDialogWindow::EnableMenuPopup(int position, bool enable) {
    if (menuBar_ != nullptr) {
        menuBar_->EnablePopup(position, enable);
    }
}

bool QtDialogWindow::IsMenuPopupEnabled(int position) const {
    return menuBar_ != nullptr && menuBar_->IsPopupEnabled(position);
}

int QtDialogWindow::MenuPopupCount() const {
    return menuBar_ == nullptr ? 0 : menuBar_->PopupCount();
}

// The command goes through the bar's own checks and reaches the dialog before this returns.
void QtDialogWindow::ChooseMenuCommand(int command) {
    if (menuBar_ != nullptr) {
        menuBar_->Choose(command);
    }
}

void QtDialogWindow::RedrawMenu() {
    if (menuBar_ != nullptr) {
        menuBar_->Redraw();
    }
}

void QtDialogWindow::StartTimer(int id, int intervalMs) {
    // A timer already running under this id is ended first; otherwise its Qt number would be
    // overwritten and nothing could stop it any more.
    StopTimer(id);
    // The map leads from the dialog's id to Qt's timer number. Qt repeats the timer at each
    // interval until StopTimer or StopAllTimers ends it.
    timers_[id] = startTimer(intervalMs);
}

void QtDialogWindow::StopTimer(int id) {
    if (const auto it = timers_.find(id); it != timers_.end()) {
        killTimer(it->second);
        timers_.erase(it);
    }
}

bool QtDialogWindow::IsTimerRunning(int id) const {
    return timers_.count(id) != 0;
}

void QtDialogWindow::StopAllTimers() {
    for (const auto& [id, qtTimer] : timers_) {
        killTimer(qtTimer);
    }
    timers_.clear();
}

// Escape and the close box end up here. The base class is left out on purpose, so the window stays
// open until the dialog handles the command and calls End.
void QtDialogWindow::reject() {
    dialog_.SendCommand(kIdCancel);
}

void QtDialogWindow::accept() {
    dialog_.SendCommand(kIdOk);
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier; without this mask it would not count as
    // a plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A focused push button takes Enter as a click, as it does where buttons are auto-default.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
        focused != nullptr && !focused->autoDefault() && focused->isEnabled() &&
        focused->isVisible()) {
        focused->click();
        return;
    }
    // Qt would press the first push button of a dialog that names no default one (here a slot
    // button, or Allocate...); the window system sends the OK command instead, which a dialog
    // without an OK command ignores.
    for (const ControlTemplate& control : template_.controls) {
        if ((control.styles & ControlStyle::kDefaultButton) == 0) {
            continue;
        }
        if (auto* button = ControlAs<QPushButton>(control.id);
            button != nullptr && button->isVisible()) {
            if (button->isEnabled()) {
                button->click();
            }
            return;
        }
    }
    dialog_.SendCommand(kIdOk);
}

// Qt reports its own timer number, which is looked up to find the dialog's id. A number not in the
// map belongs to Qt and goes to the base class.
void QtDialogWindow::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtTimer] : timers_) {
        if (qtTimer == event->timerId()) {
            const int elapsed = id;  // the handler may change the timers
            dialog_.TimerElapsed(elapsed);
            // Leaves at once: the handler may have stopped or restarted timers, after which the
            // loop's iterator could be invalid.
            return;
        }
    }
    QDialog::timerEvent(event);
}

// Runs before the edit handles the event itself. The event is passed on afterwards, so the edit
// still does its own work on losing the focus, such as hiding the cursor. Qt also sends FocusOut
// when the whole window loses the focus, so KillFocus does not prove that another control of the
// dialog has it.
bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (const auto& [id, widget] : controls_) {
            if (widget == watched) {
                const int left = id;  // the handler may not outlive the loop's iterator
                dialog_.SendNotification(left, Notification::KillFocus);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace glyphon
