/*
 * Builds the JSON text that describes the player from three inputs: a copied status, the measured
 * rates and a list of addresses. StatusJson reads nothing else and keeps no state, so equal inputs
 * give equal output. Values that mean nothing yet become null or an empty string, or their key is
 * left out.
 */
#include "web/ConsoleStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace kt::web {
namespace {

// The top byte comes first: 0xC0A80105 gives 192.168.1.5.
QString Ipv4Text(std::uint32_t ip) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(ip >> 24)
      .arg((ip >> 16) & 255)
      .arg((ip >> 8) & 255)
      .arg(ip & 255);
}

// 29.97 becomes 30 and 12.34 becomes 12.3.
double Tenths(double v) {
  return std::round(v * 10) / 10;
}

}  // namespace

QByteArray StatusJson(const ConsoleStatus& s, const ConsoleRates& rates,
                      const QStringList& addresses) {
  // Null means no frame was heard at all; once one was, a slot it lacked goes out as -1.
  QJsonArray footprint;
  for (int v : s.footprint) footprint.append(s.heard ? QJsonValue(v) : QJsonValue());
  // heard is tested first because artNet starts out true and would name a protocol before any
  // frame came.
  QJsonObject input{{"protocol", !s.heard   ? QString()
                                 : s.artNet ? "Art-Net"
                                            : "sACN"},
                    {"source", s.source ? Ipv4Text(s.source) : QString()},
                    {"receiving", s.receiving}};
  // Of the sACN source in control; Art-Net has none.
  if (s.heard && s.sacnPriority >= 0) input["priority"] = s.sacnPriority;
  // With video at 0 or below the state is idle even if paused is set. Only the last part of the
  // file's path goes out.
  const QJsonObject status{
      {"video", std::max(s.video, 0)},
      {"file", s.video > 0 ? s.file.section('/', -1) : QString()},
      {"state", s.video <= 0 ? "idle"
                : s.paused   ? "paused"
                             : "playing"},
      {"loop", s.loop},
      {"paused", s.paused},
      {"positionMs", s.positionMs},
      {"lengthMs", s.lengthMs},
      {"slots", footprint},
      {"input", input},
      {"banner", s.receiving ? QString() : s.banner},
      {"node", QJsonObject{{"shortName", s.shortName},
                           {"longName", s.longName},
                           {"bind", s.bind},
                           {"addresses", QJsonArray::fromStringList(addresses)},
                           {"port", s.port},
                           {"protocol", s.protocol},
                           {"universe", s.universe},
                           {"sacnUniverse", s.sacnUniverse},
                           {"channel", s.channel}}},
      {"framesPerSecond", Tenths(rates.framesPerSecond)},
      {"droppedPerSecond", Tenths(rates.droppedPerSecond)},
      {"cpuPercent", Tenths(rates.cpuPercent)},
      {"memoryBytes", rates.memoryBytes},
      {"cues", static_cast<double>(s.cues)},
      {"lastCueMs", s.lastCueMs},
  };
  return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

}  // namespace kt::web
