#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace kt::test {

// Processes events until the condition holds or the time-out passes; returns the condition.
// Time-outs are generous on purpose: the machines running tests are shared and noisy.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace kt::test
