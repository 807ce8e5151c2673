// SPDX-License-Identifier: Apache-2.0
// The list-view control in report view: a header of left-aligned columns over rows of texts,
// whole rows selected one at a time, grid lines and a border. Rows can be kept sorted by their
// first column's text; a mouse click tells which row it hit, and a key that moves the selection
// tells the row it chose.
#pragma once

#include <QString>
#include <QTableWidget>

namespace glyphon {

class ListView : public QTableWidget {
    Q_OBJECT
  public:
    ListView(bool sorted, bool singleSelection, QWidget* parent = nullptr);

    // Adds a column at `column` (at most the current count) `width` pixels wide.
    void InsertColumn(int column, const QString& heading, int width);
    QString ColumnHeading(int column) const;

    // A new row whose first column reads `firstColumn`, the other columns empty. A sorted list
    // puts it after the rows whose first column is not greater (letter case ignored), any other
    // list at the end. Returns its position.
    int InsertRow(const QString& firstColumn);
    QString Text(int row, int column) const;
    void SetText(int row, int column, const QString& text);
    // The first row whose first column equals `firstColumn`, or -1.
    int FindRow(const QString& firstColumn) const;
    void DeleteRow(int row);
    void DeleteAllRows();
    int SelectedRow() const;  // -1 for none
    void SelectRow(int row);  // -1 clears the selection

  signals:
    // A mouse click in the rows' area: the row it hit, or -1 for none.
    void Clicked(int row);
    // A key (an arrow, Home, End, a page key) moved the selection: the row now chosen, or -1.
    void KeySelected(int row);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // With the focus the rows area wears the focus frame (also in an empty list, or with no row
    // chosen), so the list shows that keys go to it.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool sorted_;
};

}  // namespace glyphon
