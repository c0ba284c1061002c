#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "input/ArtTimeCode.h"

namespace kt {

class ArtNetSource;
class IniFile;
class Show;
class SyncLink;

// Time code between the player and the network: it sends the running clip's position as
// ArtTimeCode at the clip's rate, so that a desk can run its cues from the video, or it makes
// the running clip follow the ArtTimeCode that arrives (the sync link keeps it on the code). Chosen
// by [timecode] mode (off, send, chase); off does nothing at all.
class TimecodeLink : public QObject {
  Q_OBJECT
 public:
  enum class Mode { Off, Send, Chase };

  TimecodeLink(ArtNetSource& artNet, Show& show, SyncLink& chase);
  ~TimecodeLink() override;

  // Reads [timecode]: mode, to (where codes go; the limited broadcast by default), stream (the
  // stream ID sent and followed, 0 by default).
  void Load(const IniFile& settings);
  Mode CurrentMode() const { return mode_; }
  // A few words for the node report: "tc 00:01:02:03", "chasing tc 00:01:02:03 +0.4 ms", "tc
  // lost, freewheel 00:01:02:03"; empty when off.
  QString Report() const;

 private:
  void SendCode();
  void Received(const artnet::TimeCode& code);

  ArtNetSource& artNet_;
  Show& show_;
  SyncLink& chase_;
  Mode mode_ = Mode::Off;
  QHostAddress to_{QHostAddress::Broadcast};
  std::uint8_t stream_ = 0;
  QTimer sender_;
  std::optional<artnet::TimeCode> last_;
  QElapsedTimer sent_;
};

}  // namespace kt
