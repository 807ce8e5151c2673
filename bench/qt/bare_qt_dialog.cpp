// SPDX-License-Identifier: Apache-2.0
// The yardstick of bench/bench_gui_start.sh: a plain Qt dialog with a few widgets, shown the
// same way as the program's main window and ended as soon as it is exposed.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Dialog"));
    dialog.resize(500, 300);
    auto* label = new QLabel(QStringLiteral("Printer:"), &dialog);
    label->setGeometry(20, 20, 60, 16);
    auto* combo = new QComboBox(&dialog);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    combo->setGeometry(100, 18, 200, 22);
    auto* edit = new QLineEdit(&dialog);
    edit->setGeometry(100, 50, 300, 22);
    auto* button = new QPushButton(QStringLiteral("Exit"), &dialog);
    button->setGeometry(380, 240, 90, 32);
    dialog.show();
    while (dialog.windowHandle() == nullptr || !dialog.windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    QApplication::processEvents();
    dialog.done(0);
    return 0;
}
