#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace kt::web {

// What the player shows and hears now, as the program copies it out a few times a second: plain
// values only, so that taking it costs the program next to nothing; the console makes the JSON.
struct ConsoleStatus {
  int video = 0;  // 0: the idle image
  QString file;   // its path
  bool paused = false;
  bool loop = false;
  double positionMs = -1;  // -1 when no clip runs or the engine cannot tell
  double lengthMs = -1;
  bool heard = false;  // a desk's frame came since the start
  // The footprint as the last frame had it; -1 where it did not carry the slot.
  std::array<int, 8> footprint{};
  bool artNet = true;        // the protocol of the last frame
  std::uint32_t source = 0;  // its sender, 0 when none
  int sacnPriority = -1;     // of the sACN source in control; -1 for none
  bool receiving = false;
  QString banner;
  QString shortName;
  QString longName;
  QString bind;
  int port = 0;
  QString protocol;
  int universe = 0;
  int sacnUniverse = 0;
  int channel = 0;
  std::uint64_t framesShown = 0;
  std::uint64_t framesDropped = 0;
  std::uint64_t cues = 0;
  double lastCueMs = 0;

  bool operator==(const ConsoleStatus&) const = default;
};

// What the console measures itself, from the program's counters over time.
struct ConsoleRates {
  double framesPerSecond = 0;
  double droppedPerSecond = 0;
  double cpuPercent = 0;
  double memoryBytes = 0;
};

// The status as the page and the API read it.
QByteArray StatusJson(const ConsoleStatus& status, const ConsoleRates& rates,
                      const QStringList& addresses);

}  // namespace kt::web
