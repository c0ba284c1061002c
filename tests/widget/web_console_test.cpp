// The web console inside the whole program (offscreen, fake engine, manual clock): its changes
// reach the player on the UI thread as CONFIG's OK would make them, and a preview waits for the
// desk to fall silent. Real sockets on loopback; the client is cpp-httplib's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <future>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "input/ArtDmx.h"
#include "input/Sacn.h"
#include "settings/IniFile.h"

namespace kt::test {
namespace {

// Sends real HTTP requests to the console of a complete player, then checks the player, its
// settings file and the status JSON. Start must come before the other requests: it writes the
// settings, creates the player and logs in, which fills the token and cookie that Call sends from
// then on. Call puts the blocking client on a second thread while the test thread keeps processing
// events, because that thread has to carry out what the request asks for. The ports come from
// probes bound to port 0 and released again, so the number is free but not reserved.
int FreeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class WebConsoleFlow : public PlayerFixture {
 protected:
  // The text in more lands right after the [web] keys, so it has to open a section of its own. The
  // login goes out with an empty token; the one in its reply serves later calls. A failed
  // assertion here returns from Start and does not by itself end the test that called it.
  void Start(const QString& more = {}) {
    webPort = FreeTcpPort();
    dmxPort = FreeUdpPort();
    WriteSettings(QString("[an]\nbind=127.0.0.1\nport=%1\n[web]\nenabled=1\nport=%2\n"
                          "password=rehearsal-only\n")
                      .arg(dmxPort)
                      .arg(webPort) +
                  more);
    Create();
    player->ConnectTimer().stop();
    player->RestartInput();
    auto [status, body] = Call("POST", "/api/login", R"({"password":"rehearsal-only"})");
    ASSERT_EQ(status, 200) << body.toStdString();
    csrf = QJsonDocument::fromJson(body).object().value("csrf").toString().toStdString();
  }

  // One request on a client thread while this (the UI) thread keeps processing events.
  std::pair<int, QByteArray> Call(const std::string& method, const std::string& path,
                                  const std::string& body = {}) {
    // Capturing by reference holds because result.get() below keeps this frame alive until the
    // client thread is done, and the UI thread leaves csrf and cookie alone meanwhile.
    auto result = std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", webPort);
      client.set_read_timeout(30);
      httplib::Headers headers{{"X-CSRF-Token", csrf}};
      if (!cookie.empty()) headers.emplace("Cookie", cookie);
      httplib::Result r = method == "GET"
                              ? client.Get(path.c_str(), headers)
                              : client.Post(path.c_str(), headers, body, "application/json");
      // No reply at all becomes status 0, so a test's status check fails with a message instead of
      // reading an empty result.
      if (!r) return std::make_pair(0, QByteArray());
      const std::string set = r->get_header_value("Set-Cookie");
      // Keeps the name=value pair and cuts the attributes after the first semicolon; without a
      // semicolon, find gives npos and the whole text stays.
      if (!set.empty()) cookie = set.substr(0, set.find(';'));
      return std::make_pair(r->status, QByteArray::fromStdString(r->body));
    });
    // Going straight to get() would block the thread that has to serve the request, and both sides
    // would wait for each other. The zero wait just asks whether the client has finished.
    EXPECT_TRUE(WaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    return result.get();
  }

  int webPort = 0;
  quint16 dmxPort = 0;
  std::string csrf;
  std::string cookie;
};

TEST_F(WebConsoleFlow, ASettingsChangeDoesWhatConfigsOkDoes) {
  Start();
  ASSERT_TRUE(Input().Active());
  const quint16 newPort = FreeUdpPort();
  const auto [status, body] =
      Call("POST", "/api/settings",
           QString(R"({"channel":9,"universe":3,"port":%1,"protocol":"both","sacnUniverse":7,)"
                   R"("allow":"127.0.0.1","preroll":0})")
               .arg(newPort)
               .toStdString());
  ASSERT_EQ(status, 200) << body.toStdString();
  EXPECT_EQ(S().StartChannel(), 9);
  EXPECT_EQ(S().Universe(), 3);
  EXPECT_EQ(P().Port(), newPort);
  EXPECT_TRUE(Input().Active());
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadInteger("an", "channel", 0), 9);
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), newPort);
  EXPECT_EQ(ini.ReadString("input", "protocol", ""), "both");
  EXPECT_EQ(ini.ReadInteger("sacn", "universe", 0), 7);
  EXPECT_EQ(ini.ReadString("input", "allow", ""), "127.0.0.1");
  // The fallback of -1 tells a missing key from a stored 0. The fallback "x" below does the same
  // for the password, whose key must be present but empty once the hash has replaced it.
  EXPECT_EQ(ini.ReadInteger("video", "preroll", -1), 0);
  EXPECT_EQ(ini.ReadString("web", "password", "x"), "");
  EXPECT_TRUE(ini.ReadString("web", "passwordhash", "").startsWith("$y$"));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

  // A refused change leaves the player and the file as they were.
  const auto [refused, why] = Call("POST", "/api/settings", R"({"channel":9,"universe":300})");
  // Channel 9 was accepted above, so the universe of 300 is what gets the request refused.
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(S().Universe(), 3);
  EXPECT_EQ(IniFile(settingsPath).ReadInteger("an", "universe", 0), 3);
}

TEST_F(WebConsoleFlow, APreviewWaitsForTheDeskToFallSilent) {
  Touch("5.mp4");
  Start();
  // The slots are video, play, loop, dimmer, strobe, hue and audio: the desk asks for video 1, so
  // any mention of 5.mp4 has to come from the preview.
  const std::uint8_t cue[] = {1, 0, 0, 255, 0, 0, 0};
  const auto packet = artnet::BuildArtDmx(0, cue);
  Send(QByteArray(reinterpret_cast<const char*>(packet.data()), qsizetype(packet.size())));
  Take();
  auto [status, body] = Call("POST", "/api/preview", R"({"video":5})");
  EXPECT_EQ(status, 409);
  EXPECT_TRUE(body.contains("desk is sending")) << body.toStdString();
  EXPECT_FALSE(Take().join(' ').contains("5.mp4"));

  // The manual clock jumps four seconds without a packet, which is silence enough for the same
  // request to pass.
  clock->AdvanceMs(4000);
  std::tie(status, body) = Call("POST", "/api/preview", R"({"video":5})");
  EXPECT_EQ(status, 200) << body.toStdString();
  EXPECT_TRUE(Take().join(' ').contains("5.mp4"));
  // The status that the page shows comes from the same player.
  ASSERT_TRUE(WaitFor([&] {
    const auto [code, json] = Call("GET", "/api/status");
    return code == 200 && QJsonDocument::fromJson(json).object().value("video").toInt() == 5;
  }));
}

// The slots the status shows are the ones the player reads: another universe's frames are
// counted, and change nothing of them.
TEST_F(WebConsoleFlow, TheSlotsShownAreThoseOfThePlayersUniverse) {
  Start();
  const auto SendDmx = [&](std::uint16_t universe, std::vector<std::uint8_t> values) {
    const auto packet = artnet::BuildArtDmx(universe, values);
    Send(QByteArray(reinterpret_cast<const char*>(packet.data()), qsizetype(packet.size())));
  };
  SendDmx(0, {0, 0, 0, 200, 0, 0, 90});
  SendDmx(9, {7, 7, 7, 7, 7, 7, 7, 7});
  const InputSeen& seen = PlayerProbe(*player).Seen();
  EXPECT_EQ(seen.artNetFrames, 2u);
  // Seven slots were sent, so the eighth reads -1, not received. The other universe sent eight
  // sevens, which would show in every position if they leaked in.
  const std::array<int, 8> ours{0, 0, 0, 200, 0, 0, 90, -1};
  EXPECT_EQ(seen.footprint, ours);
}

// The input the status names: protocol, sender and, for sACN, the priority of the source in
// control; Art-Net has no priority to give.
TEST_F(WebConsoleFlow, TheStatusGivesTheSacnPriorityOfTheSourceInControl) {
  Start("[input]\nprotocol=both\n[sacn]\nuniverse=1\n");
  const auto Input = [&] {
    const auto [code, json] = Call("GET", "/api/status");
    EXPECT_EQ(code, 200);
    return QJsonDocument::fromJson(json).object().value("input").toObject();
  };
  // The id goes into the CID alone: 1 and 2 are two sources although they share a name and an
  // address. The datagram goes straight to the receiver, without a socket.
  const auto Sacn = [&](std::uint8_t id, std::uint8_t priority, std::uint8_t sequence) {
    const std::uint8_t values[] = {0, 0, 0, 200, 0, 0, 90};
    sacn::SacnPacket packet;
    packet.cid[0] = id;
    packet.sourceName = "desk";
    packet.priority = priority;
    packet.sequence = sequence;
    packet.values = values;
    const auto bytes = sacn::BuildSacn(packet);
    player->Sacn().HandleDatagram(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
        DatagramSender{0x0a000005, 5568});
  };
  Sacn(1, 120, 1);
  ASSERT_TRUE(WaitFor([&] { return Input().value("priority").toInt() == 120; }));
  EXPECT_EQ(Input().value("protocol").toString(), "sACN");
  EXPECT_EQ(Input().value("source").toString(), "10.0.0.5");
  // A second desk at a higher priority takes control.
  Sacn(2, 180, 1);
  ASSERT_TRUE(WaitFor([&] { return Input().value("priority").toInt() == 180; }));

  const auto packet = artnet::BuildArtDmx(0, std::vector<std::uint8_t>{0, 0, 0, 200, 0, 0, 90});
  Send(QByteArray(reinterpret_cast<const char*>(packet.data()), qsizetype(packet.size())));
  ASSERT_TRUE(WaitFor([&] { return Input().value("protocol").toString() == "Art-Net"; }));
  // The key has to be absent; a priority of 0 would be a valid sACN value.
  EXPECT_FALSE(Input().contains("priority"));
}

TEST_F(WebConsoleFlow, ASecondProgramCannotShareItsPort) {
  Start();
  httplib::Server other;
  // Were the port shared by both sockets, the system could hand requests to either program.
  EXPECT_FALSE(other.bind_to_port("127.0.0.1", webPort));
}

TEST_F(WebConsoleFlow, NothingListensWhenItIsOff) {
  // Start is not used, since it switches the console on and logs in. Here the section has a port
  // but no enabled key, so the default decides.
  WriteSettings("[web]\nport=1\n");
  Create();
  EXPECT_FALSE(P().ConsoleOn());
}

}  // namespace
}  // namespace kt::test
