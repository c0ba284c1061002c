#include "ui/NumberField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <algorithm>
#include <climits>

namespace kt {

NumberField::NumberField(QWidget* parent) : QAbstractSpinBox(parent) {
  SetValue(0);
}

void NumberField::SetRange(int minValue, int maxValue) {
  min_ = minValue;
  max_ = std::max(minValue, maxValue);
  SetValue(Value());
}

int NumberField::Clamp(int value) const {
  return std::clamp(value, min_, max_);
}

int NumberField::Value() const {
  bool ok = false;
  const int value = text().toInt(&ok);
  return ok ? value : min_;
}

void NumberField::SetValue(int value) {
  lineEdit()->setText(QString::number(Clamp(value)));
}

void NumberField::stepBy(int steps) {
  const long long next = static_cast<long long>(Value()) + steps;
  SetValue(static_cast<int>(std::clamp<long long>(next, INT_MIN, INT_MAX)));
  selectAll();
}

// The arrows always work, as they did on the original control; SetValue keeps them in range.
QAbstractSpinBox::StepEnabled NumberField::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State NumberField::validate(QString&, int&) const {
  return QValidator::Acceptable;
}

void NumberField::fixup(QString&) const {}

bool NumberField::IsValidChar(QChar c) const {
  if (c >= u'0' && c <= u'9') return true;
  if (c == u'+' || c == u'-') return true;
  return locale().decimalPoint().contains(c);
}

void NumberField::keyPressEvent(QKeyEvent* event) {
  // Shortcuts (Ctrl+V, Alt+letter) and control keys are not typed characters.
  const bool chord =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const QString typed = event->text();
  if (!chord && !typed.isEmpty() && typed.at(0).isPrint()) {
    for (const QChar c : typed) {
      if (!IsValidChar(c)) {
        QApplication::beep();
        emit keyRefused();
        event->accept();
        return;
      }
    }
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void NumberField::focusOutEvent(QFocusEvent* event) {
  const int value = Value();
  if (Clamp(value) != value) SetValue(value);
  QAbstractSpinBox::focusOutEvent(event);
}

}  // namespace kt
