#include "PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include "NetNamespace.h"
#include "Wait.h"

#ifndef KT_SOURCE_DIR
#define KT_SOURCE_DIR ""
#endif

namespace kt::test {

QString PeersDir() {
  return QDir(QStringLiteral(KT_SOURCE_DIR)).filePath("tests/peers");
}

QString PeersMissing() {
  const QString dir = PeersDir();
  for (const char* module : {"artnet-protocol", "e131"}) {
    if (!QFile::exists(dir + "/node_modules/" + module + "/package.json")) {
      return QString("npm package %1 is not installed in %2: run scripts/install-peers.sh")
          .arg(module, dir);
    }
  }
  QString output;
  if (!RunCommand("node", {"--version"}, &output)) {
    return "node does not run: run scripts/install-peers.sh (" + output.trimmed() + ")";
  }
  return {};
}

QStringList PeerProcess::Node(const QString& tool, const QStringList& args) {
  return QStringList{"node", PeersDir() + "/" + tool} + args;
}

PeerProcess::PeerProcess(const NetNamespace* ns, const QStringList& command) {
  const QStringList full = ns ? ns->Wrap(command.front(), command.mid(1)) : command;
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(full.front(), full.mid(1));
  started_ = process_.waitForStarted(20000);
}

PeerProcess::~PeerProcess() {
  if (!Running()) return;
  Terminate();
  if (!process_.waitForFinished(5000)) {
    Kill();
    process_.waitForFinished(5000);
  }
}

void PeerProcess::Read() {
  partial_ += process_.readAll();
  for (qsizetype end; (end = partial_.indexOf('\n')) >= 0;) {
    const QByteArray line = partial_.left(end);
    partial_.remove(0, end + 1);
    text_ += QString::fromUtf8(line) + '\n';
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (doc.isObject()) lines_.push_back(doc.object());
  }
}

const std::vector<QJsonObject>& PeerProcess::Lines() {
  Read();
  return lines_;
}

std::optional<QJsonObject> PeerProcess::WaitForLine(
    const std::function<bool(const QJsonObject&)>& predicate, int timeoutMs, std::size_t from) {
  std::optional<QJsonObject> found;
  WaitFor(
      [&] {
        const auto& lines = Lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
          if (predicate(lines[i])) {
            found = lines[i];
            return true;
          }
        }
        from = lines.size();
        // A program that ended prints nothing more.
        return !Running() && process_.bytesAvailable() == 0;
      },
      timeoutMs);
  return found;
}

std::optional<QJsonObject> PeerProcess::WaitForEvent(const QString& event, int timeoutMs,
                                                     std::size_t from) {
  return WaitForLine([&](const QJsonObject& o) { return o["event"].toString() == event; },
                     timeoutMs, from);
}

QString PeerProcess::Text() {
  Read();
  return text_ + QString::fromUtf8(partial_);
}

void PeerProcess::Write(const QByteArray& line) {
  process_.write(line);
}

void PeerProcess::Terminate() {
  process_.terminate();
}

void PeerProcess::Kill() {
  process_.kill();
}

int PeerProcess::WaitForExit(int timeoutMs) {
  if (!WaitFor([&] { return !Running(); }, timeoutMs)) return -1;
  Read();
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

}  // namespace kt::test
