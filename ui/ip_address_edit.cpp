/*
 * Builds an IPv4 input from four line edits and three dot labels, all children of one frame. A key
 * press passes through eventFilter first, which handles separators and moves across field borders;
 * what it lets through is typed into the field, and OnFieldEdited then caps the value and may
 * advance the focus. The address is read from the field texts on each call, so no second copy has
 * to be kept in step. LayOut places the children by hand whenever the frame is resized.
 */
#include "ui/ip_address_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace glyphon {
namespace {
constexpr int kFieldMax = 255;
}

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    // Admits at most three digits, and also an empty field. The range is not checked here: 999
    // passes and is capped in OnFieldEdited.
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        field->installEventFilter(this);
        // textEdited comes only from the operator's edits, while textChanged also follows setText.
        // SetAddress therefore emits AddressChanged for each field whose text changes, but never
        // moves the focus.
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::textChanged, this, &IpAddressEdit::AddressChanged);
        fields_[static_cast<std::size_t>(i)] = field;
        if (i < 3) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dots_[static_cast<std::size_t>(i)] = dot;
        }
    }
    setFocusProxy(fields_[0]);
}

void IpAddressEdit::SetAddress(uint32_t address) {
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0, so 0xC0A80001 fills the fields with 192, 168, 0 and 1.
        const uint32_t value = (address >> (24 - 8 * i)) & 0xFFu;
        Field(i)->setText(QString::number(value));
    }
}

uint32_t IpAddressEdit::Address() const {
    uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t value = Field(i)->text().isEmpty() ? 0u : Field(i)->text().toUInt();
        address = (address << 8) | (value & 0xFFu);
    }
    return address;
}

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
    // setText does not emit textEdited, so this does not recurse. It leaves the cursor at the end:
    // 300 becomes 255 and still advances below.
    if (field->text().toInt() > kFieldMax) {
        field->setText(QString::number(kFieldMax));
    }
    // A third digit inserted before the end leaves the cursor inside the field, and the focus
    // stays.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && index < 3) {
        FocusField(index + 1, true);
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
    for (int i = 0; i < 4; ++i) {
        if (Field(i) == field) {
            return i;
        }
    }
    return -1;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress) {
        return QFrame::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = Field(index);
    switch (key->key()) {
        case Qt::Key_Period:
        case Qt::Key_Space:
            // An empty field keeps the focus, so a second dot typed in a row skips nothing. The
            // key is consumed either way and never reaches the validator.
            if (index < 3 && !field->text().isEmpty()) {
                FocusField(index + 1, true);
            }
            return true;
        case Qt::Key_Backspace:
            // Only the cursor moves here; no digit of the previous field is deleted. With a
            // selection the key goes on to the line edit, which deletes the selected text.
            if (index > 0 && field->cursorPosition() == 0 && !field->hasSelectedText()) {
                FocusField(index - 1, false);
                Field(index - 1)->end(false);
                return true;
            }
            break;
        case Qt::Key_Left:
            if (index > 0 && field->cursorPosition() == 0) {
                FocusField(index - 1, false);
                Field(index - 1)->end(false);
                return true;
            }
            break;
        case Qt::Key_Right:
            if (index < 3 && field->cursorPosition() == field->text().size()) {
                FocusField(index + 1, false);
                Field(index + 1)->home(false);
                return true;
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

void IpAddressEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayOut();
}

void IpAddressEdit::LayOut() {
    const QRect inner = contentsRect();
    const int dotWidth = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
    // Integer division can leave up to three pixels unused at the right: 200 wide with 6-pixel
    // dots gives fields of 45, which take 198 in all.
    const int fieldWidth = (inner.width() - 3 * dotWidth) / 4;
    int x = inner.x();
    for (int i = 0; i < 4; ++i) {
        Field(i)->setGeometry(x, inner.y(), fieldWidth, inner.height());
        x += fieldWidth;
        if (i < 3) {
            dots_[static_cast<std::size_t>(i)]->setGeometry(x, inner.y(), dotWidth, inner.height());
            x += dotWidth;
        }
    }
}

}  // namespace glyphon
