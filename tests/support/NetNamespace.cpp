#include "NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "input/ArtDmx.h"

namespace kt::test {
namespace {

QString IpProgram() {
  const QString found =
      QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  return found.isEmpty() ? QStringLiteral("ip") : found;
}

int counter = 0;

}  // namespace

bool RunCommand(const QString& program, const QStringList& args, QString* output, int timeoutMs) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool finished = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs);
  if (!finished) {
    p.kill();
    p.waitForFinished(5000);
  }
  if (output) *output = QString::fromLocal8Bit(p.readAll());
  return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList InNamespace(const QString& name, const QString& program, const QStringList& args) {
  // ip execs the program: its process id is the program's own.
  return QStringList{IpProgram(), "netns", "exec", name, program} + args;
}

QString NamespacesUnavailable() {
  static const QString reason = [] {
    if (geteuid() != 0) {
      return QStringLiteral("needs root for network namespaces (CI runs the tests as root)");
    }
    const QString probe = QString("kte%1probe").arg(QCoreApplication::applicationPid());
    QString output;
    if (!RunCommand(IpProgram(), {"netns", "add", probe}, &output)) {
      return "`ip netns add` failed: " + output.trimmed();
    }
    RunCommand(IpProgram(), {"netns", "delete", probe});
    return QString();
  }();
  return reason;
}

QStringList StaleNamespaces(const QString& prefix) {
  QStringList stale;
  const QRegularExpression named("^" + QRegularExpression::escape(prefix) + "(\\d+)");
  for (const QString& entry : QDir("/run/netns").entryList(QDir::Files | QDir::System)) {
    const QRegularExpressionMatch m = named.match(entry);
    if (m.hasMatch() && !QFile::exists("/proc/" + m.captured(1))) stale << entry;
  }
  return stale;
}

NetNamespace::NetNamespace(const QString& role)
    : name_(QString("kte%1%2%3").arg(QCoreApplication::applicationPid()).arg(role).arg(++counter)) {
  if (counter == 1) {
    for (const QString& stale : StaleNamespaces("kte")) {
      RunCommand(IpProgram(), {"netns", "delete", stale});
    }
  }
  // A namespace of that name can only be left from a run that died with the same process id.
  if (QFile::exists("/run/netns/" + name_)) RunCommand(IpProgram(), {"netns", "delete", name_});
  ok_ = RunCommand(IpProgram(), {"netns", "add", name_}) && Ip({"link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace() {
  // Deleting the namespace deletes the veth ends in it and their peers.
  RunCommand(IpProgram(), {"netns", "delete", name_});
}

bool NetNamespace::Ip(const QStringList& args, QString* output) const {
  return RunCommand(IpProgram(), QStringList{"-n", name_} + args, output);
}

QStringList NetNamespace::Wrap(const QString& program, const QStringList& args) const {
  return InNamespace(name_, program, args);
}

int NetNamespace::UdpSocket() const {
  const int here = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there =
      open(QFile::encodeName("/run/netns/" + name_).constData(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  // A socket belongs to the namespace it was created in, whichever thread uses it afterwards.
  if (here >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (setns(here, CLONE_NEWNET) != 0) std::abort();  // the test process must not stay there
  }
  if (here >= 0) close(here);
  if (there >= 0) close(there);
  return fd;
}

QString NetNamespace::UdpSockets() const {
  QString output;
  const QStringList ss = Wrap("ss", {"-Huan"});
  RunCommand(ss.front(), ss.mid(1), &output);
  return output;
}

VethLink::VethLink(const NetNamespace& a, const NetNamespace& b, int net, bool addressA)
    : a_(a),
      prefix_(QString("10.231.%1").arg(net)),
      ifA_(QString("kt%1a").arg(net)),
      ifB_(QString("kt%1b").arg(net)) {
  QString shown;
  ok_ = a.Ok() && b.Ok() &&
        a.Ip({"link", "add", ifA_, "type", "veth", "peer", "name", ifB_, "netns", b.Name()}) &&
        b.Ip({"addr", "add", AddressB() + "/24", "broadcast", Broadcast(), "dev", ifB_}) &&
        b.Ip({"link", "set", ifB_, "up"}) && a.Ip({"link", "set", ifA_, "up"}) &&
        (!addressA || AddAddressA()) && a.Ip({"link", "show", ifA_}, &shown);
  macA_ = QRegularExpression("link/ether ([0-9a-f:]{17})").match(shown).captured(1);
  // `b` knows `a`'s hardware address for good: datagrams to `a` leave at once, never waiting for
  // an ARP answer while `a`'s address is missing or just back.
  ok_ = ok_ && !macA_.isEmpty() &&
        b.Ip({"neigh", "replace", AddressA(), "lladdr", macA_, "dev", ifB_, "nud", "permanent"});
}

bool VethLink::AddAddressA() const {
  return a_.Ip({"addr", "add", AddressA() + "/24", "broadcast", Broadcast(), "dev", ifA_});
}

bool VethLink::DeleteAddressA() const {
  return a_.Ip({"addr", "del", AddressA() + "/24", "dev", ifA_});
}

NetSender::NetSender(const NetNamespace& ns, const QString& fromAddress) : fd_(ns.UdpSocket()) {
  if (fd_ < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  const int one = 1;
  if (inet_pton(AF_INET, fromAddress.toLatin1().constData(), &from.sin_addr) != 1 ||
      setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

NetSender::~NetSender() {
  if (fd_ >= 0) close(fd_);
}

bool NetSender::Send(const std::vector<std::uint8_t>& datagram, const QString& to,
                     quint16 port) const {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(port);
  if (fd_ < 0 || inet_pton(AF_INET, to.toLatin1().constData(), &dest.sin_addr) != 1) return false;
  // Non-blocking: a send to an address that is not there yet fails, and the next one is tried.
  return sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                reinterpret_cast<const sockaddr*>(&dest),
                sizeof dest) == static_cast<ssize_t>(datagram.size());
}

bool NetSender::SendArtDmx(const std::vector<std::uint8_t>& channels, const QString& to,
                           quint16 port, std::uint16_t universe) const {
  return Send(artnet::BuildArtDmx(universe, channels), to, port);
}

}  // namespace kt::test
