#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace kt::test {

// Why network namespaces cannot be used here (not root, `ip netns` refused), or empty when they
// can. Tests that need them skip with this text.
QString NamespacesUnavailable();

// Runs a command to its end; true when it exited with status 0. Its output goes to `output`.
bool RunCommand(const QString& program, const QStringList& args, QString* output = nullptr,
                int timeoutMs = 30000);

// The command line that runs PROGRAM ARGS inside the named namespace (ip netns exec).
QStringList InNamespace(const QString& name, const QString& program, const QStringList& args);

// Namespaces named PREFIX<pid>... whose test process no longer runs: left by a run that was
// killed (a time-out) before it could clean up.
QStringList StaleNamespaces(const QString& prefix);

// A host of its own: a network namespace with lo up, deleted again when the object goes. Names
// carry the test process's id, so that runs side by side do not meet.
class NetNamespace {
 public:
  explicit NetNamespace(const QString& role);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool Ok() const { return ok_; }
  const QString& Name() const { return name_; }
  // `ip ARGS` run inside the namespace (ip -n NAME ARGS).
  bool Ip(const QStringList& args, QString* output = nullptr) const;
  // The command line that runs PROGRAM ARGS inside the namespace.
  QStringList Wrap(const QString& program, const QStringList& args) const;
  // A UDP socket created inside the namespace (-1 on failure); the caller closes it.
  int UdpSocket() const;
  // The sockets bound in the namespace, as `ss -Huan` lists them.
  QString UdpSockets() const;

 private:
  QString name_;
  bool ok_ = false;
};

// A veth pair between two namespaces: 10.231.NET.1/24 on `a`'s end (named IF-a) and
// 10.231.NET.2/24 on `b`'s (IF-b), both up. `addressA` false leaves `a`'s end without its address,
// as a cable plugged in before the network is configured.
class VethLink {
 public:
  VethLink(const NetNamespace& a, const NetNamespace& b, int net, bool addressA = true);
  bool Ok() const { return ok_; }
  QString AddressA() const { return prefix_ + ".1"; }
  QString AddressB() const { return prefix_ + ".2"; }
  QString Broadcast() const { return prefix_ + ".255"; }
  QString InterfaceA() const { return ifA_; }
  QString InterfaceB() const { return ifB_; }
  // `a`'s end as ip(8) prints it, e.g. "aa:bb:cc:dd:ee:ff".
  QString MacA() const { return macA_; }
  bool AddAddressA() const;
  bool DeleteAddressA() const;

 private:
  const NetNamespace& a_;
  QString prefix_;
  QString ifA_;
  QString ifB_;
  QString macA_;
  bool ok_ = false;
};

// Sends UDP datagrams from a chosen address inside a namespace, as another host on the network.
class NetSender {
 public:
  NetSender(const NetNamespace& ns, const QString& fromAddress);
  ~NetSender();
  NetSender(const NetSender&) = delete;
  NetSender& operator=(const NetSender&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Send(const std::vector<std::uint8_t>& datagram, const QString& to, quint16 port) const;
  // Seven slots from channel 1 of an Art-Net universe.
  bool SendArtDmx(const std::vector<std::uint8_t>& channels, const QString& to, quint16 port,
                  std::uint16_t universe = 0) const;

 private:
  int fd_ = -1;
};

}  // namespace kt::test
