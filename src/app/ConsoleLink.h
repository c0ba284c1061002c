#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "input/SourceFilter.h"

namespace kt {

class IniFile;
class Player;
namespace web {
class WebConsole;
}

// Joins the web console to the player: publishes the status, settings, metrics and, while a
// browser watches, the picture on screen; carries the console's changes out on the UI thread.
class ConsoleLink : public QObject {
  Q_OBJECT
 public:
  // The console as the settings ([web]) or --web-port ask; null when it is off or cannot start.
  static std::unique_ptr<ConsoleLink> Create(Player& player, IniFile& settings,
                                             std::optional<int> portOverride);
  ~ConsoleLink() override;

  void SetAllowList(const SourceFilter& filter);
  int Port() const;

 private:
  explicit ConsoleLink(Player& player);
  void Publish();
  void PublishSettings();
  // Runs on the UI thread and waits for the result; for the console's threads.
  QString OnUiThread(std::function<QString()> body);

  Player& player_;
  std::unique_ptr<web::WebConsole> console_;
  // Receives the console's calls; goes first, so that calls still waiting are dropped.
  std::unique_ptr<QObject> inbox_;
  std::mutex inboxMutex_;  // the console's threads read inbox_ while the UI thread drops it
  QTimer timer_;
  int tick_ = 0;
};

}  // namespace kt
