#pragma once

#include <QString>
#include <exception>

namespace kt {

// Runs one event handler's body. Nothing may escape into the toolkit's event loop: an error is
// handed to report as text instead.
template <class Body, class Report>
void RunGuarded(Body&& body, Report&& report) {
  try {
    body();
  } catch (const std::exception& e) {
    report(QString::fromUtf8(e.what()));
  } catch (...) {
    report(QStringLiteral("Unknown error"));
  }
}

}  // namespace kt
