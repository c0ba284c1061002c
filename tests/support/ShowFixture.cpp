#include "ShowFixture.h"

#include <QDir>
#include <QFile>
#include <span>

#include "input/ArtDmx.h"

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

void Deliver(Show& show, const QByteArray& datagram) {
  const auto packet =
      artnet::ParseArtDmx(std::span(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                    static_cast<std::size_t>(datagram.size())));
  if (packet) show.HandleFrame(packet->Frame());
}

void ShowFixture::SetUp() {
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("videos");
  mediaDir = dir.path() + "/videos/";
  show = std::make_unique<Show>(engine, view, &gate, clock, mediaDir);
  engine.events = show.get();
  show->Start();
  Take();
}

void ShowFixture::Touch(const QString& fileName) {
  QFile f(mediaDir + fileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QStringList ShowFixture::Take() {
  QStringList calls;
  for (const QString& call : std::as_const(engine.calls)) {
    if (call.startsWith("Preroll")) {
      prerolls << call.mid(8);
    } else {
      calls << call;
    }
  }
  engine.calls.clear();
  return calls;
}

QStringList ShowFixture::TakePrerolls() {
  Take();
  QStringList lists = prerolls;
  prerolls.clear();
  return lists;
}

}  // namespace kt::test
