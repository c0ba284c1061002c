/*
 * Turns the running clip's position into time codes for the network, or passes arriving codes to
 * the sync link. Load picks one direction: a 10 ms timer drives SendCode, or a handler on the
 * Art-Net source feeds Received. Both directions leave their latest code in last_, from which
 * Report builds its text.
 */
#include "app/TimecodeLink.h"

#include <algorithm>

#include "app/SyncLink.h"
#include "input/ArtDmx.h"
#include "input/ArtNetSource.h"
#include "settings/IniFile.h"
#include "show/Show.h"

namespace kt {
namespace {

// Drop-frame codes have a semicolon before the frames: 01:02:03;04 rather than 01:02:03:04.
QString Text(const artnet::TimeCode& t) {
  return QStringLiteral("%1:%2:%3%4%5")
      .arg(t.hours, 2, 10, QChar('0'))
      .arg(t.minutes, 2, 10, QChar('0'))
      .arg(t.seconds, 2, 10, QChar('0'))
      .arg(t.type == artnet::TimeCodeType::DropFrame ? ';' : ':')
      .arg(t.frames, 2, 10, QChar('0'));
}

}  // namespace

TimecodeLink::TimecodeLink(ArtNetSource& artNet, Show& show, SyncLink& chase)
    : artNet_(artNet), show_(show), chase_(chase) {
  sender_.setTimerType(Qt::PreciseTimer);
  connect(&sender_, &QTimer::timeout, this, &TimecodeLink::SendCode);
}

TimecodeLink::~TimecodeLink() {
  // The handler captures this object, so it must not outlive it.
  artNet_.SetTimeCodeHandler(nullptr);
}

void TimecodeLink::Load(const IniFile& settings) {
  const QString mode = settings.ReadString("timecode", "mode", "off").trimmed().toLower();
  // Any unknown word means Off.
  mode_ = mode == "send" ? Mode::Send : mode == "chase" ? Mode::Chase : Mode::Off;
  const QString to = settings.ReadString("timecode", "to", "").trimmed();
  QHostAddress address;
  // Text that is not an IPv4 address falls back to broadcast.
  to_ =
      !to.isEmpty() && address.setAddress(to) && address.protocol() == QAbstractSocket::IPv4Protocol
          ? address
          : QHostAddress(QHostAddress::Broadcast);
  stream_ =
      static_cast<std::uint8_t>(std::clamp(settings.ReadInteger("timecode", "stream", 0), 0, 255));
  // Both directions are shut down first, so loading again can change the mode.
  last_.reset();
  sender_.stop();
  artNet_.SetTimeCodeHandler(nullptr);
  if (mode_ == Mode::Send) {
    // Often enough that each code goes out within a few ms of its frame.
    sender_.start(10);
  } else if (mode_ == Mode::Chase) {
    artNet_.SetTimeCodeHandler([this](const artnet::TimeCode& code) { Received(code); });
  }
}

void TimecodeLink::SendCode() {
  const std::int64_t position = show_.ClipPositionMs();
  if (position < 0) {
    // Forgetting the last code lets the next clip's first one go out at once, even if it is the
    // same.
    last_.reset();
    return;
  }
  const artnet::TimeCode code =
      artnet::TimeCodeFromMs(position, artnet::TypeForFrameRate(show_.ClipFrameRate()), stream_);
  // Each code once; a code that stands still (a paused clip) again now and then, so that the
  // desk knows it is still there.
  if (last_ && *last_ == code && sent_.isValid() && sent_.elapsed() < 250) return;
  last_ = code;
  sent_.start();
  const auto bytes = artnet::BuildArtTimeCode(code);
  artNet_.Listener().Send(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
      to_, artnet::kDefaultPort);
}

void TimecodeLink::Received(const artnet::TimeCode& code) {
  // Other streams neither steer the clip nor show in the report.
  if (code.streamId != stream_) return;
  last_ = code;
  chase_.FollowCode(artnet::TimeCodeToMs(code));
}

QString TimecodeLink::Report() const {
  switch (mode_) {
    case Mode::Off:
      return {};
    case Mode::Send:
      return last_ ? "tc " + Text(*last_) : QString();
    case Mode::Chase:
      if (!last_) return QStringLiteral("waiting for tc");
      // Codes have stopped arriving, so the last one received is shown.
      if (!chase_.Chasing()) return "tc lost, freewheel " + Text(*last_);
      if (const auto error = chase_.ChaseErrorUs())
        return "chasing tc " + Text(*last_) + " " + SyncLink::ErrorText(*error);
      return "chasing tc " + Text(*last_);
  }
  return {};
}

}  // namespace kt
