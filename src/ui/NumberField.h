#pragma once

#include <QAbstractSpinBox>

namespace kt {

// An integer field with arrows that keeps whatever the operator types until it loses the focus:
// only the program's own SetValue and a focus change clamp into the range, and Value() reads the
// text as it stands (the minimum when it is not a number). Keys other than digits, signs and the
// decimal separator are refused with a beep.
class NumberField : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit NumberField(QWidget* parent = nullptr);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  void SetRange(int minValue, int maxValue);

  int Value() const;
  void SetValue(int value);

  void stepBy(int steps) override;

 signals:
  // Emitted with the beep, so that a refused key can be observed where no speaker is.
  void keyRefused();

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int Clamp(int value) const;
  bool IsValidChar(QChar c) const;

  int min_ = 0;
  int max_ = 100;
};

}  // namespace kt
