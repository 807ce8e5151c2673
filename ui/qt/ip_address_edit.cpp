// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/ip_address_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace glyphon {
namespace {

// The control joins four line edits and three dot labels into one widget that reads and writes a
// 32-bit address. Keys pass through eventFilter to OnFieldKey before a field sees them; text the
// operator changes then reaches OnFieldEdited, which limits the value and moves the focus on. The
// two share advancedTo_, the mark of an automatic move, which the next key other than a modifier,
// a mouse press or a focus change clears. LayOut places the children by hand on each resize, and
// TabNeighbour steers Tab past the inner fields.
constexpr int kFieldCount = 4;

// One field of the address. Focus that comes from the keyboard or the program selects the
// text, so that what is typed next replaces it; a click places the cursor as usual.
class AddressField final : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        // A context menu that closes hands the focus back with PopupFocusReason; selecting
        // everything then would undo the cursor or selection the operator had.
        if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason) {
            selectAll();
        }
    }
};

bool IsModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr;
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    // The pattern accepts an empty field and also 256 to 999, which OnFieldEdited then cuts down.
    // One validator, owned by the control, serves all four fields.
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < kFieldCount; ++i) {
        auto* field = new AddressField(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        // Tab enters the control at its first field only; the others are reached from inside.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::textChanged, this, &IpAddressEdit::AddressChanged);
        fields_[static_cast<std::size_t>(i)] = field;
        if (i < kFieldCount - 1) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dots_[static_cast<std::size_t>(i)] = dot;
        }
    }
    // Focus given to the control as a whole lands in its first field.
    setFocusProxy(fields_[0]);
}

// The shifts are 24, 16, 8 and 0, so 0xC0A80001 fills the fields with 192, 168, 0 and 1. Each
// field whose text changes sends its own AddressChanged, so a listener can read a mix of old and
// new fields until the last one is set. setText does not raise textEdited, so the focus stays
// where it is.
void IpAddressEdit::SetAddress(uint32_t address) {
    for (int i = 0; i < kFieldCount; ++i) {
        const uint32_t value = (address >> (24 - 8 * i)) & 0xFFu;
        Field(i)->setText(QString::number(value));
    }
}

uint32_t IpAddressEdit::Address() const {
    uint32_t address = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        const uint32_t value = Field(i)->text().isEmpty() ? 0u : Field(i)->text().toUInt();
        // The mask keeps a field that holds more than 255 for a moment from spilling into its
        // neighbour's byte.
        address = (address << 8) | (value & 0xFFu);
    }
    return address;
}

// A typed 0 counts as filled, which tells it from a blank field; Address gives 0 for both.
int IpAddressEdit::FilledFields() const {
    int filled = 0;
    for (QLineEdit* field : fields_) {
        filled += field->text().isEmpty() ? 0 : 1;
    }
    return filled;
}

void IpAddressEdit::Clear() {
    for (QLineEdit* field : fields_) {
        field->clear();
    }
}

void IpAddressEdit::OnFieldEdited(int index) {
    QLineEdit* field = Field(index);
    const int value = field->text().toInt();
    if (value > kFieldMax) {
        // Corrected to the largest value; the typing goes on as after any third digit, so the
        // rest of what was typed lands in the next fields.
        const bool atEnd = field->cursorPosition() == field->text().size();
        field->setText(QString::number(kFieldMax));
        if (!atEnd) {
            return;
        }
        emit EntryCorrected(value);
    }
    // The cursor must stand behind the third digit: putting a 1 before "23" also makes three
    // digits, but leaves the cursor at 1 and the focus here.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && index < kFieldCount - 1) {
        FocusField(index + 1, true);
        // Set after FocusField, because the FocusIn that the move causes resets the mark in
        // eventFilter.
        advancedTo_ = index + 1;
    }
}

void IpAddressEdit::FocusField(int index, bool selectAll) {
    QLineEdit* field = Field(index);
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll) {
        field->selectAll();
    }
}

int IpAddressEdit::IndexOf(QObject* field) const {
    for (int i = 0; i < kFieldCount; ++i) {
        if (Field(i) == field) {
            return i;
        }
    }
    return -1;
}

// Walks Qt's focus chain, a ring, until it finds a widget Tab may enter; back at this control it
// gives null. Its own fields are skipped, so Tab leaves from any of them in one step. A widget
// with a focus proxy is judged by the proxy's policy and enabled state.
QWidget* IpAddressEdit::TabNeighbour(bool forward) const {
    QWidget* self = const_cast<IpAddressEdit*>(this);
    QWidget* widget = self;
    for (;;) {
        widget = forward ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (widget == nullptr || widget == self) {
            return nullptr;
        }
        if (isAncestorOf(widget) || widget->window() != window()) {
            continue;
        }
        QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
        if ((target->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && target->isEnabled() &&
            widget->isVisibleTo(window())) {
            return widget;
        }
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index >= 0) {
        switch (event->type()) {
            case QEvent::FocusIn:
            // A press in the field that already has the focus brings no FocusIn, so it must clear
            // the mark itself.
            case QEvent::MouseButtonPress:
                advancedTo_ = -1;
                break;
            case QEvent::KeyPress:
                if (OnFieldKey(index, *static_cast<QKeyEvent*>(event))) {
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

bool IpAddressEdit::OnFieldKey(int index, const QKeyEvent& key) {
    // Shift or AltGr may be needed to type the dot itself, so pressing one must not use up the
    // mark.
    if (IsModifierKey(key.key())) {
        return false;
    }
    const bool afterAdvance = advancedTo_ == index;
    advancedTo_ = -1;
    QLineEdit* field = Field(index);
    const bool plain = (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0;
    switch (key.key()) {
        case Qt::Key_Period:
        case Qt::Key_Space:
            // Right after a third digit moved the focus here, the dot has been done already.
            if (!afterAdvance && index < kFieldCount - 1 && !field->text().isEmpty()) {
                FocusField(index + 1, true);
            }
            // Swallowed even when nothing moves, as in a blank field or the last one.
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            if (!plain) {
                return false;
            }
            const bool forward =
                key.key() == Qt::Key_Tab && (key.modifiers() & Qt::ShiftModifier) == 0;
            if (QWidget* next = TabNeighbour(forward)) {
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            }
            return true;
        }
        // At the start of a field both step back to the end of the field before.
        case Qt::Key_Backspace:
        case Qt::Key_Left:
            if (index > 0 && field->cursorPosition() == 0 && !field->hasSelectedText()) {
                FocusField(index - 1, false);
                // Taking the focus selected the whole field; end(false) drops that selection, so
                // the next Backspace removes one digit only.
                Field(index - 1)->end(false);
                return true;
            }
            return false;
        case Qt::Key_Right:
            if (index < kFieldCount - 1 && field->cursorPosition() == field->text().size() &&
                !field->hasSelectedText()) {
                FocusField(index + 1, false);
                Field(index + 1)->home(false);
                return true;
            }
            return false;
        default:
            return false;
    }
}

void IpAddressEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayOut();
}

// Integer division can leave up to three pixels unused at the right: 200 pixels with dots of 6
// give fields of (200 - 18) / 4 = 45 and 2 pixels over.
void IpAddressEdit::LayOut() {
    const QRect inner = contentsRect();
    const int dotWidth = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
    const int fieldWidth = (inner.width() - 3 * dotWidth) / kFieldCount;
    int x = inner.x();
    for (int i = 0; i < kFieldCount; ++i) {
        Field(i)->setGeometry(x, inner.y(), fieldWidth, inner.height());
        x += fieldWidth;
        if (i < kFieldCount - 1) {
            dots_[static_cast<std::size_t>(i)]->setGeometry(x, inner.y(), dotWidth, inner.height());
            x += dotWidth;
        }
    }
}

}  // namespace glyphon
