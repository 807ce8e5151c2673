// SPDX-License-Identifier: Apache-2.0
#include "gui/qt/qt_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/qt/list_view.h"

namespace glyphon::test {
namespace {

// A left button pressed and released at `local` of `target`, then what follows it processed.
void SendLeftClick(QWidget* target, const QPointF& local, const QPointF& global) {
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

}  // namespace

void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

void Click(QWidget* widget) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(local);
    // Qt moves the focus only for presses that come from the window system; do it as it would.
    if ((widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
        widget->setFocus(Qt::MouseFocusReason);
    }
    SendLeftClick(widget, local, global);
}

void PressKey(QWidget* widget, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
    QApplication::processEvents();
}

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
                                     : static_cast<int>(c.unicode());
        PressKey(widget, key, QString(c));
    }
}

bool ClickListRow(Dialog& dialog, int id, int row) {
    auto* list = QtControlAs<ListView>(dialog, id);
    if (list == nullptr || row >= list->rowCount()) {
        return false;
    }
    QWidget* viewport = list->viewport();
    QPointF local(4, viewport->height() - 3);  // beside the rows, while few rows are listed
    if (row >= 0) {
        local = list->visualRect(list->model()->index(row, 0)).center();
    } else if (list->rowCount() > 0 &&
               list->visualRect(list->model()->index(list->rowCount() - 1, 0)).bottom() >=
                   viewport->height() - 4) {
        return false;  // the rows fill the list: there is no room beside them
    }
    const QPointF global = viewport->mapToGlobal(local);
    list->setFocus(Qt::MouseFocusReason);
    SendLeftClick(viewport, local, global);
    return true;
}

int TextOverflow(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const int room =
            label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
        return label->fontMetrics().horizontalAdvance(label->text()) - room;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        // The text's room as QLineEdit lays it out: inside the frame and the text margins,
        // less its own 2-pixel margin on each side, and one pixel for the cursor.
        QStyleOptionFrame frame;
        frame.initFrom(edit);
        frame.rect = edit->contentsRect();
        frame.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(
                                                 QStyle::PM_DefaultFrameWidth, &frame, edit)
                                           : 0;
        const QRect contents = edit->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                                   .marginsRemoved(edit->textMargins());
        constexpr int kLineEditMargin = 2;
        const int room = contents.width() - 2 * kLineEditMargin;
        return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 - room;
    }
    return 0;
}

}  // namespace glyphon::test
