#include "PlayerFixture.h"

#include <QCoreApplication>

namespace kt::test {

void PlayerFixture::SetUp() {
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("videos");
  mediaDir = dir.path() + "/videos/";
  settingsPath = dir.path() + "/korvane-tessaly.ini";
}

void PlayerFixture::TearDown() {
  player.reset();
  win = nullptr;
  // Deferred deletes (closed sockets) must not outlive the test's folder.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PlayerFixture::Create() {
  PlayerOptions o;
  o.mediaDir = mediaDir;
  o.settingsPath = settingsPath;
  o.engineFactory = slot.Factory();
  o.clock = clock;
  o.errorBox = [this](QWidget*, const QString& text) { errors << text; };
  player = std::make_unique<Player>(std::move(o));
  win = &player->Window();
}

void PlayerFixture::Touch(const QString& fileName) {
  QFile f(mediaDir + fileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

void PlayerFixture::WriteSettings(const QString& text) {
  QFile f(settingsPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

QStringList PlayerFixture::Take() {
  QStringList calls = slot.engine->calls;
  slot.engine->calls.clear();
  return calls;
}

}  // namespace kt::test
