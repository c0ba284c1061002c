#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kt::web {

// The fields of CONFIG and the later keys, as the console shows and changes them.
struct ConsoleSettings {
  QString bind = QStringLiteral("0.0.0.0");
  int port = 6454;
  int universe = 0;
  int channel = 1;
  QString protocol = QStringLiteral("artnet");
  int sacnUniverse = 1;
  QString allow;
  QString screen;
  int preroll = 2;

  QJsonObject ToJson() const;
  bool operator==(const ConsoleSettings&) const = default;
};

// What a change may choose from: the machine's addresses (as CONFIG lists them) and screens.
struct SettingsChoices {
  QStringList addresses;
  QStringList screens;
};

// Reads a change (a JSON object of some of the fields) over the current settings, with CONFIG's
// ranges. On a refusal returns false and names the field and the reason.
bool ReadSettingsChange(const QByteArray& body, const SettingsChoices& choices,
                        ConsoleSettings& settings, QString& field, QString& error);

}  // namespace kt::web
