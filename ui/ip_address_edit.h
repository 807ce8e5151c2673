// An IPv4 address control: four fields of 0 to 255 between dots, in one edit-like frame.
// Typing a dot or a third digit moves on to the next field; a value above 255 becomes 255;
// Backspace at the start of a field and the arrow keys at its ends move between fields.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

namespace glyphon {

class IpAddressEdit : public QFrame {
    Q_OBJECT
  public:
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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnFieldEdited(int index);
    void FocusField(int index, bool selectAll);
    int IndexOf(QObject* field) const;
    void LayOut();

    std::array<QLineEdit*, 4> fields_{};
    std::array<QWidget*, 3> dots_{};
};

}  // namespace glyphon
