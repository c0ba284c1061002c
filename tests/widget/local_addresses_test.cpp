// The bind-address list: the filtering and order over a given interface list, and the real
// system query inside a network namespace of the test's own where the machine allows one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>

#include "ui/LocalAddresses.h"

namespace kt {
namespace {

QList<QHostAddress> Addresses(const QStringList& texts) {
  QList<QHostAddress> result;
  for (const QString& text : texts) result.append(QHostAddress(text));
  return result;
}

TEST(LocalAddressesTest, FiltersAndKeepsTheSystemOrder) {
  struct Case {
    const char* name;
    QStringList system;
    bool includeAny;
    QStringList expected;
  };
  const Case cases[] = {
      {"loopback only", {"127.0.0.1", "::1"}, true, {"0.0.0.0"}},
      {"loopback only, no any", {"127.0.0.1", "::1"}, false, {}},
      {"nothing at all", {}, true, {"0.0.0.0"}},
      {"two adapters",
       {"127.0.0.1", "192.168.1.10", "fe80::1", "10.0.0.5", "::1"},
       true,
       {"0.0.0.0", "192.168.1.10", "10.0.0.5"}},
      {"order is the system's, not sorted",
       {"10.0.0.5", "127.0.0.1", "192.168.1.10"},
       true,
       {"0.0.0.0", "10.0.0.5", "192.168.1.10"}},
      {"duplicates kept",
       {"192.168.1.10", "10.0.0.5", "192.168.1.10"},
       false,
       {"192.168.1.10", "10.0.0.5", "192.168.1.10"}},
      // Only the one loopback address is left out; a mapped IPv4 address is an IPv6 one.
      {"other loopback and mapped",
       {"127.0.0.2", "::ffff:192.168.1.20"},
       true,
       {"0.0.0.0", "127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList items{"stale", "entries"};
    ListLocalAddresses(items, c.includeAny, Addresses(c.system));
    EXPECT_EQ(items, c.expected);
  }
}

TEST(LocalAddressesTest, ThisMachineListsIPv4WithoutLoopback) {
  QStringList withAny{"stale"};
  ListLocalAddresses(withAny, true);
  ASSERT_FALSE(withAny.isEmpty());
  EXPECT_EQ(withAny.first(), "0.0.0.0");
  EXPECT_FALSE(withAny.contains("127.0.0.1"));
  for (const QString& item : withAny) {
    SCOPED_TRACE(item.toStdString());
    EXPECT_EQ(QHostAddress(item).protocol(), QAbstractSocket::IPv4Protocol);
  }
  QStringList withoutAny;
  ListLocalAddresses(withoutAny, false);
  EXPECT_EQ(withoutAny, withAny.mid(1));
}

// Runs inside the namespace set up below; disabled so that it runs only there.
TEST(LocalAddressesTest, DISABLED_InsideNetworkNamespace) {
  QStringList items;
  ListLocalAddresses(items, true);
  // lo holds 127.0.0.1, then the two added to it in this order; the veth end holds a duplicate.
  EXPECT_EQ(items, (QStringList{"0.0.0.0", "192.168.1.10", "10.0.0.5", "192.168.1.10"}));
}

TEST(LocalAddressesTest, SystemQueryInNetworkNamespace) {
  const QString script = QStringLiteral(
      "ip link set lo up && ip addr add 192.168.1.10/24 dev lo && ip addr add 10.0.0.5/8 dev lo "
      "&& ip link add ktv0 type veth peer name ktv1 && ip addr add 192.168.1.10/24 dev ktv0 "
      "&& ip addr add fd00::5/64 dev ktv0 && echo KT-NETNS-READY "
      "&& exec \"$0\" --gtest_also_run_disabled_tests "
      "--gtest_filter=LocalAddressesTest.DISABLED_InsideNetworkNamespace");
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("unshare"),
              {QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"), script,
               QCoreApplication::applicationFilePath()});
  if (!child.waitForStarted(60000)) GTEST_SKIP() << "unshare is not available";
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  if (!output.contains(QStringLiteral("KT-NETNS-READY")))
    GTEST_SKIP() << "no network namespace here: " << output.toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace kt
