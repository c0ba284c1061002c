#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace kt::test {

class NetNamespace;

// tests/peers in the source tree, and what is missing there (empty when the peers are installed).
QString PeersDir();
QString PeersMissing();

// A program written by others, run as a child process (inside a namespace when given one) and
// read one JSON object per line, as the tools in tests/peers print them. Ended when the object
// goes: SIGTERM first, so that a source sends its stream-terminated packets, then SIGKILL.
class PeerProcess {
 public:
  // A tool of tests/peers ("artnet-poll.js"), run with node.
  static QStringList Node(const QString& tool, const QStringList& args);

  PeerProcess(const NetNamespace* ns, const QStringList& command);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return started_; }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // Every JSON line printed so far (lines that are not JSON are kept in Text()).
  const std::vector<QJsonObject>& Lines();
  // Waits until a line from index `from` on satisfies the predicate; returns it.
  std::optional<QJsonObject> WaitForLine(const std::function<bool(const QJsonObject&)>& predicate,
                                         int timeoutMs, std::size_t from = 0);
  std::optional<QJsonObject> WaitForEvent(const QString& event, int timeoutMs,
                                          std::size_t from = 0);
  // All the program printed, for failure messages.
  QString Text();

  void Write(const QByteArray& line);
  // SIGTERM: the tools end cleanly (sources terminate their streams).
  void Terminate();
  // SIGKILL: gone without a word, as a desk that loses power.
  void Kill();
  // Waits for the program to end; its exit code, or -1 on time-out or crash.
  int WaitForExit(int timeoutMs);

 private:
  void Read();

  QProcess process_;
  bool started_ = false;
  QByteArray partial_;
  QString text_;
  std::vector<QJsonObject> lines_;
};

}  // namespace kt::test
