/*
 * Carries a signal from the handler to the event loop: OnSignal puts a byte in one end of the
 * pair, the notifier on the other end wakes Receive, and that calls onStop_. The pair is global
 * because a signal handler gets no object pointer.
 */
#include "app/StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace kt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int number) {
  // write may change errno under the code that was interrupted.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing to do when it fails: the pipe is full of earlier requests already.
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

void Restore() {
  for (int number : kSignals) std::signal(number, SIG_DFL);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  // Non-blocking, so a full pair can't stall the handler and Receive's read loop ends once
  // drained.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gPipe) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) {
    if (::sigaction(number, &action, nullptr) != 0) {
      Restore();
      return;
    }
  }
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Receive);
}

StopSignals::~StopSignals() {
  // Before the closing, so that no signal writes to a closed or reused descriptor.
  Restore();
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Of several waiting bytes the last wins: 15 then 2 gives 2.
void StopSignals::Receive() {
  unsigned char byte = 0;
  int number = 0;
  while (::read(gPipe[0], &byte, 1) == 1) number = byte;
  if (number == 0 || stopped_) return;
  stopped_ = true;
  Restore();
  if (onStop_) onStop_(number);
}

}  // namespace kt
