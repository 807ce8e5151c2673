// SPDX-License-Identifier: Apache-2.0
// The operator's actions on the Qt backend: the Qt event loop, mouse clicks and keys on the
// widgets.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>

#include "gui/operator_actions.h"
#include "gui/qt/qt_test_support.h"

namespace glyphon::test {

void ShowActive(Dialog& dialog) {
    ShowActive(*QtWindowOf(dialog));
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void ClickButton(Dialog& dialog, int id) {
    QWidget* button = QtControl(dialog, id);
    if (button != nullptr) {
        Click(button);
    }
}

bool ChooseItem(Dialog& dialog, int id, const std::string& text) {
    auto* combo = QtControlAs<QComboBox>(dialog, id);
    // The operator cannot choose in a list that is disabled.
    const int index = combo == nullptr || !combo->isEnabled()
                          ? -1
                          : combo->findText(QString::fromStdString(text));
    if (index < 0) {
        return false;
    }
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

void PressDialogKey(Dialog& dialog, int id, DialogKey key) {
    PressKey(QtControl(dialog, id), key == DialogKey::Enter ? Qt::Key_Return : Qt::Key_Escape);
}

void CloseWindow(Dialog& dialog) {
    QtWindowOf(dialog)->close();
}

bool HasWindowIcon(const Dialog& dialog) {
    return !QtWindowOf(dialog)->windowIcon().isNull();
}

}  // namespace glyphon::test
