// SPDX-License-Identifier: Apache-2.0
// An IPv4 address control: four fields of 0 to 255 between dots, in one edit-like frame that is
// one tab stop. A field that takes the focus from the keyboard has its text selected, so typing
// replaces it. A third digit moves on to the next field, and a dot typed right after that move
// is taken as already done; otherwise a dot or a space moves on. A value above 255 is corrected
// to 255 without a word, and the typing goes on in the next field as after any third digit, so
// nothing else typed is lost. Backspace at the start of a field and the arrow keys at its ends
// move between fields.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>
#include <string>

class QKeyEvent;
class QLineEdit;

namespace glyphon {

class IpAddressEdit : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kFieldMax = 255;

    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The four fields from one 32-bit value, the first field in the highest byte.
    void SetAddress(uint32_t address);
    // The address as one 32-bit value; a blank field counts as 0.
    uint32_t Address() const;
    // How many fields hold a value.
    int FilledFields() const;
    void Clear();

    QLineEdit* Field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

  signals:
    void AddressChanged();
    // A field held `value`, above 255, and now holds 255.
    void EntryCorrected(int value);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool OnFieldKey(int index, const QKeyEvent& key);
    void OnFieldEdited(int index);
    void FocusField(int index, bool selectAll);
    // The next (or previous) control of the window that Tab reaches, outside this one.
    QWidget* TabNeighbour(bool forward) const;
    int IndexOf(QObject* field) const;
    void LayOut();

    std::array<QLineEdit*, 4> fields_{};
    std::array<QWidget*, 3> dots_{};
    // The field that a third digit has just moved the focus to, until the next key or focus
    // change; -1 for none.
    int advancedTo_ = -1;
};

}  // namespace glyphon
