#pragma once

#include <QStringList>

#include "show/ShowView.h"

namespace kt::test {

// Keeps what the show last asked to display, and the errors it reported.
class FakeView : public ShowView {
 public:
  bool videoVisible = true;
  bool noSignalVisible = false;
  bool firstRunVisible = false;
  QStringList errors;

  void SetVideoVisible(bool visible) override { videoVisible = visible; }
  void SetNoSignalVisible(bool visible) override { noSignalVisible = visible; }
  void SetFirstRunVisible(bool visible) override { firstRunVisible = visible; }
  void ReportError(const QString& message) override { errors << message; }
};

// Counts holds, so that tests see the input held while media is switched.
class CountingGate : public InputGate {
 public:
  int holds = 0;
  int releases = 0;
  void Hold() override { ++holds; }
  void Release() override { ++releases; }
};

}  // namespace kt::test
