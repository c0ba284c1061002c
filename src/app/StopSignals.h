#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kt {

// SIGTERM, SIGINT and SIGHUP (systemd's stop, Ctrl-C, a closing terminal) as a request to close,
// carried out on the event loop. The handler only writes the signal's number to a socket pair,
// which is all a signal handler may safely do. One instance at a time.
class StopSignals : public QObject {
  Q_OBJECT
 public:
  // `onStop` runs on the event loop with the signal's number, once; a second signal then acts as
  // if the program handled none (a stuck close can still be interrupted).
  explicit StopSignals(std::function<void(int)> onStop, QObject* parent = nullptr);
  ~StopSignals() override;

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the socket pair or the handlers could not be set up.
  bool Installed() const { return notifier_ != nullptr; }

 private:
  void Receive();

  std::function<void(int)> onStop_;
  QSocketNotifier* notifier_ = nullptr;
  bool stopped_ = false;
};

}  // namespace kt
