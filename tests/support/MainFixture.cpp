#include "MainFixture.h"

#include <QCoreApplication>

namespace kt::test {

QByteArray Dmx(std::uint16_t universe, std::vector<std::uint8_t> channels) {
  const auto bytes = artnet::BuildArtDmx(universe, channels);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

QByteArray Slots(std::uint8_t video, std::uint8_t play, std::uint8_t loop, std::uint8_t dimmer,
                 std::uint8_t strobe, std::uint8_t hue, std::uint8_t audio) {
  return Dmx(0, {video, play, loop, dimmer, strobe, hue, audio});
}

void MainFixture::SetUp() {
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("videos");
  mediaDir = dir.path() + "/videos/";
  settingsPath = dir.path() + "/korvane-tessaly.ini";
}

void MainFixture::TearDown() {
  frm.reset();
  // Deferred deletes (closed sockets) must not outlive the test's folder.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MainFixture::Create() {
  MainOptions o;
  o.mediaDir = mediaDir;
  o.settingsPath = settingsPath;
  o.engineFactory = slot.Factory();
  o.clock = clock;
  o.errorBox = [this](QWidget*, const QString& text) { errors << text; };
  frm = std::make_unique<TfrmMain>(std::move(o));
}

void MainFixture::Touch(const QString& fileName) {
  QFile f(mediaDir + fileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

void MainFixture::WriteSettings(const QString& text) {
  QFile f(settingsPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

QStringList MainFixture::Take() {
  QStringList calls = slot.engine->calls;
  slot.engine->calls.clear();
  return calls;
}

}  // namespace kt::test
