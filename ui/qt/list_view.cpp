// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace glyphon {
namespace {

// The list is a table whose rows are filled with read-only cells as they are inserted, and whose
// sorting happens only at insertion. Mouse and key events go to the base class first, so the
// selection is settled before Clicked or KeySelected is sent. SelectedRow reads the selection
// through the cell items, which is why InsertRow and InsertColumn leave no cell without one. The
// focus frame is painted over the finished table, and each focus change repaints the rows area for
// it.
QTableWidgetItem* NewCell(const QString& text) {
    auto* cell = new QTableWidgetItem(text);
    // Read-only cells: the operator selects rows, never edits them.
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return cell;
}

}  // namespace

ListView::ListView(bool sorted, bool singleSelection, QWidget* parent)
    : QTableWidget(parent), sorted_(sorted) {
    setColumnCount(0);
    setRowCount(0);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setShowGrid(true);
    setWordWrap(false);
    // Tab leaves the list for the next control instead of walking through its cells.
    setTabKeyNavigation(false);
    setSortingEnabled(false);  // the order is kept on insertion; a header click changes nothing
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(singleSelection ? QAbstractItemView::SingleSelection
                                     : QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lowered so that the row height follows the font rather than a style's larger minimum; a font
    // 16 pixels high gives rows of 19. The font is read here once, so it must be in place on the
    // parent before the list is made.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 3);
    QHeaderView* header = horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
}

void ListView::InsertColumn(int column, const QString& heading, int width) {
    // An out-of-range position is moved to the nearest end: 9 in a list of three columns becomes 3
    // and appends.
    column = std::clamp(column, 0, columnCount());
    insertColumn(column);
    auto* headingItem = new QTableWidgetItem(heading);
    headingItem->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, headingItem);
    setColumnWidth(column, width);
    for (int row = 0; row < rowCount(); ++row) {
        setItem(row, column, NewCell(QString()));
    }
}

QString ListView::ColumnHeading(int column) const {
    const QTableWidgetItem* heading = horizontalHeaderItem(column);
    return heading == nullptr ? QString() : heading->text();
}

// Without a column there is no cell to hold the text, so the result is -1. A sorted list is
// scanned from the top: with "alpha", "Beta" and "delta", a new "beta" passes the first two and
// lands at 2, so equal texts keep their order of arrival. The scan relies on the rows being in
// order already, and SetText does not move a row whose first column it changes.
int ListView::InsertRow(const QString& firstColumn) {
    if (columnCount() == 0) {
        return -1;
    }
    int position = rowCount();
    if (sorted_) {
        position = 0;
        while (position < rowCount() &&
               QString::compare(Text(position, 0), firstColumn, Qt::CaseInsensitive) <= 0) {
            ++position;
        }
    }
    insertRow(position);
    setItem(position, 0, NewCell(firstColumn));
    for (int column = 1; column < columnCount(); ++column) {
        setItem(position, column, NewCell(QString()));
    }
    return position;
}

QString ListView::Text(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell == nullptr ? QString() : cell->text();
}

void ListView::SetText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return;
    }
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
    } else {
        setItem(row, column, NewCell(text));
    }
}

// The match is exact and minds letter case, unlike the comparison that sorts the rows.
int ListView::FindRow(const QString& firstColumn) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (Text(row, 0) == firstColumn) {
            return row;
        }
    }
    return -1;
}

void ListView::DeleteRow(int row) {
    if (row >= 0 && row < rowCount()) {
        removeRow(row);
    }
}

// The columns and their headings stay.
void ListView::DeleteAllRows() {
    setRowCount(0);
}

// When several rows are selected, the row of the first item Qt lists stands for them all.
int ListView::SelectedRow() const {
    const QList<QTableWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->row();
}

void ListView::SelectRow(int row) {
    if (row < 0 || row >= rowCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class must finish first: it may still change the selection, and a listener of
    // Clicked should find the final one.
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    const int row = hit.isValid() ? hit.row() : -1;
    if (row < 0) {
        clearSelection();  // a click beside the rows leaves none chosen
    }
    emit Clicked(row);
}

void ListView::keyPressEvent(QKeyEvent* event) {
    // Comparing before and after makes only real moves count; Down on the last row sends nothing.
    const int before = SelectedRow();
    QTableWidget::keyPressEvent(event);
    const int after = SelectedRow();
    if (after != before) {
        emit KeySelected(after);
    }
}

void ListView::paintEvent(QPaintEvent* event) {
    QTableWidget::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // A line in the highlight colour along the rows area's edge, whether the focus came by
    // keyboard or by mouse (styles that hide focus cues until a key is pressed would otherwise
    // leave the list without one).
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so the right
    // and bottom edges are pulled in to stay visible.
    painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}

void ListView::focusInEvent(QFocusEvent* event) {
    QTableWidget::focusInEvent(event);
    // The frame runs around the whole area, so all of it is repainted, not just the current cell.
    viewport()->update();
}

void ListView::focusOutEvent(QFocusEvent* event) {
    QTableWidget::focusOutEvent(event);
    viewport()->update();
}

}  // namespace glyphon
