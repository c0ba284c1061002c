/*
 * Turns the console's settings into JSON and reads a partial change back over them. The
 * whole-number fields go through one table of ranges, the text fields through a check each. All of
 * it works on a copy, so the caller's settings change only when every field given is accepted.
 */
#include "web/SettingsForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "input/SourceFilter.h"

namespace kt::web {

QJsonObject ConsoleSettings::ToJson() const {
  return QJsonObject{{"bind", bind},       {"port", port},         {"universe", universe},
                     {"channel", channel}, {"protocol", protocol}, {"sacnUniverse", sacnUniverse},
                     {"allow", allow},     {"screen", screen},     {"preroll", preroll}};
}

namespace {

// One whole-number field: its JSON key, the member it is written to, its inclusive bounds and the
// caption that opens its error message.
struct Range {
  const char* key;
  int ConsoleSettings::*member;
  int min;
  int max;
  const char* label;
};

// CONFIG's fields and their ranges, with the dialog's own captions.
const Range kRanges[] = {
    {"port", &ConsoleSettings::port, 1025, 65355, "Art-Net port (default 6454)"},
    {"universe", &ConsoleSettings::universe, 0, 255, "Universe"},
    {"channel", &ConsoleSettings::channel, 1, 505, "Channel"},
    {"sacnUniverse", &ConsoleSettings::sacnUniverse, 1, 63999, "sACN universe (1 to 63999)"},
    {"preroll", &ConsoleSettings::preroll, 0, 8, "Clips kept ready"},
};

}  // namespace

bool ReadSettingsChange(const QByteArray& body, const SettingsChoices& choices,
                        ConsoleSettings& settings, QString& field, QString& error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
    field.clear();
    error = QStringLiteral("The change is not a JSON object.");
    return false;
  }
  const QJsonObject o = doc.object();
  ConsoleSettings next = settings;
  for (const Range& r : kRanges) {
    if (!o.contains(r.key)) continue;
    const QJsonValue v = o.value(r.key);
    // JSON numbers are doubles. Any other type yields NaN here instead of a 0 that could pass as a
    // real value.
    const double d = v.toDouble(std::nan(""));
    // The order matters: only a whole number inside the range reaches the cast below, which is
    // then exact. For the channel, 505 passes, while 505.5, 506 and the string "12" are refused.
    if (!v.isDouble() || std::isnan(d) || d != std::floor(d) || d < r.min || d > r.max) {
      field = r.key;
      error = QStringLiteral("%1: enter a whole number from %2 to %3.")
                  .arg(QLatin1String(r.label))
                  .arg(r.min)
                  .arg(r.max);
      return false;
    }
    next.*r.member = static_cast<int>(d);
  }
  if (o.contains("bind")) {
    const QString bind = o.value("bind").toString();
    // toString gives an empty string for a value of another type, so the type is tested as well as
    // the list.
    if (!o.value("bind").isString() || !choices.addresses.contains(bind)) {
      field = QStringLiteral("bind");
      error = QStringLiteral("Bind IP: choose 0.0.0.0 or an address of this machine.");
      return false;
    }
    next.bind = bind;
  }
  if (o.contains("protocol")) {
    const QString p = o.value("protocol").toString();
    if (p != "artnet" && p != "sacn" && p != "both") {
      field = QStringLiteral("protocol");
      error = QStringLiteral("Protocol: choose artnet, sacn or both.");
      return false;
    }
    next.protocol = p;
  }
  if (o.contains("allow")) {
    const QJsonValue v = o.value("allow");
    const auto filter =
        v.isString() ? SourceFilter::Parse(v.toString().toStdString()) : std::nullopt;
    // Empty for a value that is not a string as well as for text that Parse refuses.
    if (!filter) {
      field = QStringLiteral("allow");
      error = QStringLiteral(
          "Allowed sources: addresses or networks separated by commas, e.g. 10.0.0.0/8, "
          "192.168.1.20 (empty for everyone).");
      return false;
    }
    // Keeps the filter's own spelling of the list, not the text as it was typed.
    next.allow = QString::fromStdString(filter->ToString());
  }
  if (o.contains("screen")) {
    const QJsonValue v = o.value("screen");
    const QString screen = v.toString().trimmed();
    // The length is measured after trimming, so spaces around a name do not count.
    if (!v.isString() || screen.size() > 200) {
      field = QStringLiteral("screen");
      error = QStringLiteral("Screen: choose Primary or a screen's name.");
      return false;
    }
    next.screen = screen;
  }
  // Reached only when no field was refused; the early returns above leave the caller's settings as
  // they were.
  settings = next;
  return true;
}

}  // namespace kt::web
