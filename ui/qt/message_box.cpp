// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/message_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace glyphon {
namespace {

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Keeps a message box at least as wide as its caption needs in a title bar. Qt sizes the box to
// its layout whenever it shows it or lays it out again (a new text, details shown), so the
// width is asked of the button row, which spans the box: every such sizing then keeps it.
void KeepCaptionWidth(QMessageBox& box) {
    auto* buttons = box.findChild<QDialogButtonBox*>();
    if (buttons == nullptr || box.layout() == nullptr) {
        return;
    }
    const QMargins margins = box.layout()->contentsMargins();
    buttons->setMinimumWidth(MessageBoxMinimumWidth(box.windowTitle()) - margins.left() -
                             margins.right());
}

}  // namespace

Qt::WindowFlags MessageBoxWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

int MessageBoxMinimumWidth(const QString& caption) {
    // Title bars write the caption in a bold face of their own, often larger than the dialog
    // font, beside the window icon and up to three buttons, each with padding; the window
    // manager's font is unknown here, so the caption is measured with room to spare and the
    // width never falls below a floor that shows a short caption whole on common title bars.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const int square = metrics.height() + 12;
    const int measured = metrics.horizontalAdvance(caption) * 3 / 2 + 4 * square + 32;
    return std::max(measured, kMessageBoxFloorWidth);
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text,
                                            MessageIcon icon, MessageButtons buttons,
                                            const std::string& details) {
    auto box =
        std::make_unique<QMessageBox>(QtIcon(icon), QString::fromUtf8(kMessageCaption),
                                      QString::fromStdString(text), QMessageBox::NoButton, owner);
    box->setWindowFlags(MessageBoxWindowFlags());
    box->setTextFormat(Qt::PlainText);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    if (buttons == MessageButtons::OkCancel) {
        box->addButton(QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
    } else {
        box->setEscapeButton(ok);
    }
    box->setDefaultButton(ok);
    if (!details.empty()) {
        box->setDetailedText(QString::fromStdString(details));
    }
    KeepCaptionWidth(*box);
    return box;
}

}  // namespace glyphon
