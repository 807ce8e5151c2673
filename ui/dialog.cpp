// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "res/menu_resource.h"
#include "ui/ip_address_edit.h"
#include "ui/list_view.h"
#include "ui/menu_bar.h"

namespace glyphon {
namespace {

const DialogTemplate& TemplateOrThrow(int id) {
    const DialogTemplate* found = FindDialogTemplate(id);
    if (found == nullptr) {
        throw std::logic_error("no dialog template " + std::to_string(id));
    }
    return *found;
}

Qt::Alignment LabelAlignment(uint32_t styles) {
    if ((styles & ControlStyle::kAlignRight) != 0) {
        return Qt::AlignRight | Qt::AlignTop;
    }
    if ((styles & ControlStyle::kAlignCenter) != 0) {
        return Qt::AlignHCenter | Qt::AlignTop;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

bool TakesFocus(const ControlTemplate& control) {
    return control.kind != ControlKind::Label && control.kind != ControlKind::EtchedFrame &&
           control.kind != ControlKind::ProgressBar;
}

}  // namespace

Qt::WindowFlags DialogWindowFlags(uint32_t styles) {
    // Customised, so that the window system adds no box the template does not ask for: a
    // dialog has no maximise box, and a minimise box only with its style.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((styles & DialogStyle::kSystemMenu) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((styles & DialogStyle::kMinimizeBox) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

Dialog::Dialog(int templateId, Operator& op, QWidget* owner)
    : QDialog(owner), template_(&TemplateOrThrow(templateId)), operator_(op) {
    Build();
}

Dialog::~Dialog() {
    // Handlers belong to the derived dialog, which is gone by now.
    commands_.clear();
    notifications_.clear();
    for (const auto& [id, qtTimer] : timers_) {
        killTimer(qtTimer);
    }
    timers_.clear();
}

void Dialog::Build() {
    const QFont font = DialogFont(template_->fontName, template_->fontPointSize);
    setFont(font);
    baseUnits_ = BaseUnitsOf(font);
    setWindowTitle(QString::fromUtf8(template_->caption));

    setWindowFlags(DialogWindowFlags(template_->styles));

    const QSize clientSize =
        DialogUnitsToPixels(QRect(0, 0, template_->width, template_->height), baseUnits_).size();
    int menuHeight = 0;
    if (template_->menuId != 0) {
        if (const MenuTemplate* menu = FindMenuTemplate(template_->menuId); menu != nullptr) {
            menuBar_ = new MenuBar(
                *menu, [this](int command) { SendCommand(command); }, this);
            menuBar_->setFont(font);
            menuHeight = menuBar_->sizeHint().height();
            menuBar_->setGeometry(0, 0, clientSize.width(), menuHeight);
        }
    }
    client_ = new QWidget(this);
    client_->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
    setFixedSize(clientSize.width(), clientSize.height() + menuHeight);

    std::vector<std::pair<QLabel*, std::size_t>> mnemonicLabels;
    const auto& controls = template_->controls;
    namesDefault_ = std::any_of(controls.begin(), controls.end(), [](const ControlTemplate& c) {
        return (c.styles & ControlStyle::kDefaultButton) != 0;
    });
    std::vector<QWidget*> widgets;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& control = controls[i];
        QWidget* widget = MakeControl(control, client_);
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
        if (control.id != kIdStatic) {
            controls_[control.id] = widget;
        }
        if (auto* label = qobject_cast<QLabel*>(widget);
            label != nullptr && QString::fromUtf8(control.text).contains(QLatin1Char('&'))) {
            mnemonicLabels.emplace_back(label, i);
        }
    }
    // A label's mnemonic moves the focus to the next control that can take it.
    for (const auto& [label, index] : mnemonicLabels) {
        for (std::size_t next = index + 1; next < controls.size(); ++next) {
            if (TakesFocus(controls[next])) {
                label->setBuddy(widgets[next]);
                break;
            }
        }
    }
}

QWidget* Dialog::MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    const int id = control.id;
    switch (control.kind) {
        case ControlKind::EtchedFrame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            return frame;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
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
            connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id); });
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
    return new QWidget(parent);
}

QWidget* Dialog::MakeEdit(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    auto* edit = new QLineEdit(QString::fromUtf8(control.text), parent);
    if ((control.styles & ControlStyle::kReadOnly) != 0) {
        edit->setReadOnly(true);
        // A read-only field wears the window's colour, so it does not look typeable.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    connect(edit, &QLineEdit::textChanged, this,
            [this, id] { SendNotification(id, Notification::EditChange); });
    edit->installEventFilter(this);
    return edit;
}

QWidget* Dialog::MakeDropDownList(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    const QString text = QString::fromUtf8(control.text);
    auto* combo = new QComboBox(parent);
    combo->setProperty("sorted", (control.styles & ControlStyle::kSorted) != 0);
    if (!text.isEmpty()) {
        combo->addItems(text.split(QLatin1Char('\n')));
    }
    combo->setCurrentIndex(-1);
    connect(combo, &QComboBox::activated, this,
            [this, id] { SendNotification(id, Notification::SelectionChange); });
    return combo;
}

QWidget* Dialog::MakeListView(const ControlTemplate& control, QWidget* parent) {
    const int id = control.id;
    auto* list = new ListView((control.styles & ControlStyle::kSorted) != 0,
                              (control.styles & ControlStyle::kSingleSelection) != 0, parent);
    connect(list, &ListView::Clicked, this, [this, id](int row) {
        clickedRow_ = row;
        SendNotification(id, Notification::Click);
    });
    connect(list, &ListView::KeySelected, this,
            [this, id] { SendNotification(id, Notification::KeySelect); });
    return list;
}

void Dialog::Create() {
    if (created_) {
        return;
    }
    created_ = true;
    OnInitDialog();
}

void Dialog::EndDialog(int result) {
    ended_ = true;
    endResult_ = result;
    for (const auto& [id, qtTimer] : timers_) {
        killTimer(qtTimer);
    }
    timers_.clear();
    QDialog::done(result);
}

QWidget* Dialog::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

std::string Dialog::ControlText(int id) const {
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
        return combo->currentIndex() < 0 ? std::string() : combo->currentText().toStdString();
    }
    if (auto* address = qobject_cast<IpAddressEdit*>(widget)) {
        QStringList fields;
        for (int i = 0; i < 4; ++i) {
            fields << address->Field(i)->text();
        }
        return fields.join(QLatin1Char('.')).toStdString();
    }
    return {};
}

void Dialog::SetControlText(int id, const std::string& text) {
    QWidget* widget = Control(id);
    const QString value = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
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

void Dialog::EnableControl(int id, bool enable) {
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enable);
    }
}

bool Dialog::IsControlEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

void Dialog::ShowControl(int id, bool show) {
    if (QWidget* widget = Control(id)) {
        widget->setHidden(!show);
    }
}

bool Dialog::IsControlShown(int id) const {
    const QWidget* widget = Control(id);
    return widget != nullptr && !widget->isHidden();
}

void Dialog::AddItem(int id, const std::string& text) {
    auto* combo = ControlAs<QComboBox>(id);
    if (combo == nullptr) {
        return;
    }
    const QString item = QString::fromStdString(text);
    int position = combo->count();
    if (combo->property("sorted").toBool()) {
        position = 0;
        while (position < combo->count() &&
               QString::compare(combo->itemText(position), item, Qt::CaseInsensitive) <= 0) {
            ++position;
        }
    }
    const int selected = combo->currentIndex();
    combo->insertItem(position, item);
    // A list starts without a selection, and adding items does not choose one.
    if (selected < 0) {
        combo->setCurrentIndex(-1);
    }
}

int Dialog::ItemCount(int id) const {
    const auto* combo = ControlAs<QComboBox>(id);
    return combo == nullptr ? 0 : combo->count();
}

int Dialog::SelectedItem(int id) const {
    const auto* combo = ControlAs<QComboBox>(id);
    return combo == nullptr ? -1 : combo->currentIndex();
}

void Dialog::SelectItem(int id, int index) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        combo->setCurrentIndex(index);
    }
}

void Dialog::InsertColumn(int id, int column, const std::string& heading, int widthPixels) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->InsertColumn(column, QString::fromStdString(heading), widthPixels);
    }
}

int Dialog::InsertRow(int id, const std::string& firstColumn) {
    auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->InsertRow(QString::fromStdString(firstColumn));
}

int Dialog::RowCount(int id) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? 0 : list->rowCount();
}

std::string Dialog::CellText(int id, int row, int column) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? std::string() : list->Text(row, column).toStdString();
}

void Dialog::SetCellText(int id, int row, int column, const std::string& text) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->SetText(row, column, QString::fromStdString(text));
    }
}

int Dialog::FindRow(int id, const std::string& firstColumn) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->FindRow(QString::fromStdString(firstColumn));
}

void Dialog::DeleteRow(int id, int row) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->DeleteRow(row);
    }
}

void Dialog::DeleteAllRows(int id) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->DeleteAllRows();
    }
}

int Dialog::SelectedRow(int id) const {
    const auto* list = ControlAs<ListView>(id);
    return list == nullptr ? -1 : list->SelectedRow();
}

void Dialog::SelectRow(int id, int row) {
    if (auto* list = ControlAs<ListView>(id)) {
        list->SelectRow(row);
    }
}

void Dialog::SetTimer(int id, int intervalMs) {
    KillTimer(id);
    timers_[id] = startTimer(intervalMs);
}

void Dialog::KillTimer(int id) {
    if (const auto it = timers_.find(id); it != timers_.end()) {
        killTimer(it->second);
        timers_.erase(it);
    }
}

bool Dialog::IsTimerSet(int id) const {
    return timers_.count(id) != 0;
}

void Dialog::SendCommand(int id) {
    if (ended_) {
        return;
    }
    if (const auto it = commands_.find(id); it != commands_.end()) {
        const std::function<void()> handler = it->second;
        handler();
    } else if (id == kIdOk) {
        OnOK();
    } else if (id == kIdCancel) {
        OnCancel();
    }
}

void Dialog::SendNotification(int id, Notification code) {
    if (ended_) {
        return;
    }
    if (const auto it = notifications_.find({id, code}); it != notifications_.end()) {
        const std::function<void()> handler = it->second;
        handler();
    }
}

void Dialog::MapCommand(int id, std::function<void()> handler) {
    commands_[id] = std::move(handler);
}

void Dialog::MapNotification(int id, Notification code, std::function<void()> handler) {
    notifications_[{id, code}] = std::move(handler);
}

MessageAnswer Dialog::Message(const std::string& text, MessageIcon icon, MessageButtons buttons,
                              const std::string& details) {
    // A dialog that is not on the screen yet (a message from OnInitDialog) cannot stand under
    // its box: the box then stands alone, centred on the screen.
    return operator_.MessageBox(isVisible() ? this : nullptr, text, icon, buttons, details);
}

void Dialog::reject() {
    SendCommand(kIdCancel);
}

void Dialog::accept() {
    SendCommand(kIdOk);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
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
    for (const ControlTemplate& control : template_->controls) {
        if ((control.styles & ControlStyle::kDefaultButton) == 0) {
            continue;
        }
        if (auto* button = qobject_cast<QPushButton*>(Control(control.id));
            button != nullptr && button->isVisible()) {
            if (button->isEnabled()) {
                button->click();
            }
            return;
        }
    }
    SendCommand(kIdOk);
}

void Dialog::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtTimer] : timers_) {
        if (qtTimer == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (const auto& [id, widget] : controls_) {
            if (widget == watched) {
                SendNotification(id, Notification::KillFocus);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace glyphon
