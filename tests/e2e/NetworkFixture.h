// The player on a network of its own, for the tests of its network side: the player in a network
// namespace, and where a second host is needed a desk's namespace joined to it by a veth pair
// (player 10.231.64.1, desk 10.231.64.2). Nothing else on the machine meets these runs, and the
// tools may own the Art-Net and sACN ports on their addresses.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NetNamespace.h"
#include "PeerProcess.h"
#include "PlayerProcess.h"
#include "TraceReader.h"
#include "Wait.h"

namespace kt::test {

inline constexpr int kLongMs = 30000;
inline constexpr quint16 kArtNetPort = 6454;

// The red banner at the top right of the screen, whatever its text: it widens leftwards for
// longer texts, so its left end is not where a fixed sample would find it.
inline bool RedBannerShown(const QImage& screen) {
  int red = 0;
  for (int y = 16; y < 16 + 25; ++y) {
    for (int x = screen.width() - 16 - 185; x < screen.width() - 16; ++x) {
      const QRgb p = screen.pixel(x, y);
      red += qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80 ? 1 : 0;
    }
  }
  return red > 185 * 25 / 2;
}

// Calls `tick` now and then every `ms` while it lives, from the event loop that WaitFor runs: a
// desk that keeps sending.
class Every {
 public:
  Every(int ms, std::function<void()> tick) : tick_(std::move(tick)) {
    timer_.setInterval(ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick_(); });
    tick_();
    timer_.start();
  }

 private:
  std::function<void()> tick_;
  QTimer timer_;
};

inline std::string Json(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// The text of a NodeReport in the "#0001 [count] text" form, or "" when it has another form.
inline QString ReportText(const QJsonObject& reply) {
  static const QRegularExpression form(R"(^#0001 \[(\d{4})\] (.+)$)");
  return form.match(reply["nodeReport"].toString()).captured(2);
}

// The identify picture: white letters on RGB 0,40,140 over the whole window. Sampled at the edges
// clear of the centred lines, and white letters somewhere on it.
inline bool IdentifyShown(const QImage& screen, const QRect& window) {
  const QColor blue(0, 40, 140);
  const int dx = window.width() * 3 / 100;
  const int dy = window.height() * 6 / 100;
  const QPoint c = window.center();
  for (const QPoint& at : {QPoint(c.x(), window.top() + dy), QPoint(c.x(), window.bottom() - dy),
                           QPoint(window.left() + dx, c.y()), QPoint(window.right() - dx, c.y())}) {
    if (!Near(MeanColour(screen, at, 5), blue, 30)) return false;
  }
  int white = 0;
  for (int y = window.top(); y < window.bottom(); y += 2) {
    for (int x = window.left(); x < window.right(); x += 2) {
      const QRgb p = screen.pixel(x, y);
      white += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 ? 1 : 0;
    }
  }
  return white > 200;
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb")
        << "these tests need an X display; run them under scripts/with-x.sh";
    const QString unavailable = NamespacesUnavailable();
    if (!unavailable.isEmpty()) GTEST_SKIP() << unavailable.toStdString();
    const QString missing = PeersMissing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "1.mp4", QColor(0x20, 0xc0, 0x40), 4));
    ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", QColor(0x80, 0x80, 0x80)));
    playerNs_ = std::make_unique<NetNamespace>("p");
    ASSERT_TRUE(playerNs_->Ok()) << "cannot make the player's namespace";
  }

  void TearDown() override {
    if (!HasFailure()) return;
    Keep(GrabScreen(), "at-failure.png");
    shots_.setAutoRemove(false);
    std::printf("screens kept in %s\n", qPrintable(shots_.path()));
    // What the program did, without the datagrams.
    std::printf("the program's trace, last lines:\n");
    const auto trace = Trace();
    int shown = 0;
    for (auto it = trace.rbegin(); it != trace.rend() && shown < 30; ++it) {
      if (it->what.startsWith("recv ")) continue;
      std::printf("  %lld %s\n", static_cast<long long>(it->ns), qPrintable(it->what));
      ++shown;
    }
  }

  // A desk's host joined to the player's; `playerAddress` false leaves the player's end of the
  // veth without its address.
  void JoinDesk(bool playerAddress = true) {
    deskNs_ = std::make_unique<NetNamespace>("d");
    ASSERT_TRUE(deskNs_->Ok()) << "cannot make the desk's namespace";
    link_ = std::make_unique<VethLink>(*playerNs_, *deskNs_, 64, playerAddress);
    ASSERT_TRUE(link_->Ok()) << "cannot join the namespaces by a veth pair";
  }
  QString PlayerAddress() const { return link_->AddressA(); }
  QString DeskAddress() const { return link_->AddressB(); }

  void WriteSettings(const QString& ini) {
    QFile f(player_.SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini.toUtf8());
  }
  QString Setting(const QString& key) const {
    return QSettings(player_.SettingsPath(), QSettings::IniFormat).value(key).toString();
  }

  // The real program in the player's namespace, tracing.
  void StartPlayer() {
    player_.SetNetworkNamespace(playerNs_->Name());
    ASSERT_TRUE(player_.Start({"--trace", player_.TracePath()}));
    ASSERT_NE(player_.WaitForWindow(), 0u) << player_.Output().toStdString();
  }

  std::vector<TraceLine> Trace() const { return ReadTrace(player_.TracePath()); }
  std::size_t TraceSize() const { return Trace().size(); }
  // Waits for a line reading `what` at index `from` or later; its index, or -1.
  int WaitForTrace(const QString& what, std::size_t from = 0, int timeoutMs = kLongMs) const {
    int found = -1;
    WaitFor([&] { return (found = FindTrace(Trace(), what, from)) >= 0; }, timeoutMs);
    return found;
  }
  // Waits until `n` datagrams reached the program from trace index `from` on.
  bool WaitForReceived(int n, std::size_t from, int timeoutMs = kLongMs) const {
    return WaitFor([&] { return CountTrace(Trace(), "recv ", from) >= n; }, timeoutMs);
  }

  void Keep(const QImage& shot, const QString& name) { shot.save(shots_.filePath(name)); }

  std::unique_ptr<NetNamespace> playerNs_;
  std::unique_ptr<NetNamespace> deskNs_;
  std::unique_ptr<VethLink> link_;
  // After the namespaces: the program ends before its namespace goes.
  PlayerProcess player_;
  QTemporaryDir shots_;
};

}  // namespace kt::test
