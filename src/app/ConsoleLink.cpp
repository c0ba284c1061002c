/*
 * Carries data between the player, which lives on the UI thread, and the web console, whose calls
 * come from other threads. Outward, a 200 ms timer copies the player's state into plain structs
 * and hands them to the console. Inward, the callbacks that touch the player are posted to inbox_
 * as queued calls, while the calling thread waits for a text that is empty on success. Create
 * publishes settings, allow list and status before it starts the console; the destructor drops
 * inbox_ before it stops it.
 */
#include "app/ConsoleLink.h"

#include <QLabel>
#include <QTextStream>
#include <chrono>
#include <future>

#include "app/Player.h"
#include "input/ArtDmx.h"
#include "settings/IniFile.h"
#include "show/Show.h"
#include "ui/LocalAddresses.h"
#include "ui/MainWindow.h"
#include "ui/ScreenPlacement.h"
#include "video/VideoArea.h"
#include "video/VideoSurface.h"
#include "web/Password.h"
#include "web/WebConsole.h"

namespace kt {
namespace {

constexpr int kTickMs = 200;
constexpr int kDefaultPort = 8080;

}  // namespace

std::unique_ptr<ConsoleLink> ConsoleLink::Create(Player& player, IniFile& settings,
                                                 std::optional<int> portOverride) {
  const bool enabled = settings.ReadInteger("web", "enabled", 0) != 0;
  // A port override turns the console on by itself: with enabled=0 and an override of 9000 it
  // starts on 9000, and the file keeps its own port.
  if (!enabled && !portOverride) return nullptr;
  web::ConsoleConfig config;
  config.host = settings.ReadString("an", "bind", "0.0.0.0");
  config.port = portOverride.value_or(settings.ReadInteger("web", "port", kDefaultPort));
  config.certFile = settings.ReadString("web", "cert", "");
  config.keyFile = settings.ReadString("web", "key", "");
  // Widened to 64 bits before the shift: the default 4096 becomes 4096 * 1048576 = 4294967296
  // bytes, more than a 32-bit int holds. Zero or a negative setting counts as 1 MB.
  config.maxUploadBytes =
      static_cast<std::int64_t>(std::max(1, settings.ReadInteger("web", "maxuploadmb", 4096)))
      << 20;
  config.mediaDir = player.options_.mediaDir;
  config.settingsPath = player.options_.settingsPath;
  config.passwordHash = settings.ReadString("web", "passwordhash", "").toStdString();
  // A password typed into the file is replaced by its hash at once.
  const QString typed = settings.ReadString("web", "password", "");
  try {
    if (!typed.isEmpty()) {
      const std::string hash = web::HashPassword(typed.toStdString());
      if (!hash.empty()) {
        // The hash is written before the typed text is blanked. If this write throws, the password
        // has not been blanked and is hashed at the next start.
        settings.WriteString("web", "passwordhash", QString::fromStdString(hash));
        settings.WriteString("web", "password", "");
        config.passwordHash = hash;
      }
    }
  } catch (const std::exception& e) {
    QTextStream(stderr) << e.what() << "\n";
  }

  std::unique_ptr<ConsoleLink> link(new ConsoleLink(player));
  ConsoleLink* self = link.get();
  web::WebConsole::Callbacks callbacks;
  callbacks.applySettings = [self](const web::ConsoleSettings& s) {
    // Captured by value because the wait can time out: the queued call may still run after the
    // console's thread has returned and its own s is gone.
    return self->OnUiThread([self, s] {
      const QString error = self->player_.ApplyConsoleSettings(s);
      self->PublishSettings();
      return error;
    });
  };
  callbacks.storePasswordHash = [self](const std::string& hash) {
    return self->OnUiThread([self, hash]() -> QString {
      try {
        self->player_.settings_->WriteString("web", "passwordhash", QString::fromStdString(hash));
      } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
      }
      return {};
    });
  };
  callbacks.localAddresses = [] {
    QStringList addresses;
    ListLocalAddresses(addresses, false);
    return addresses;
  };
  callbacks.preview = [self](int video) {
    return self->OnUiThread([self, video] { return self->player_.Preview(video); });
  };
  link->console_ = std::make_unique<web::WebConsole>(config, std::move(callbacks));
  link->PublishSettings();
  auto filter = SourceFilter::Parse(player.input_.allowedSources.toStdString());
  link->SetAllowList(filter ? *filter : SourceFilter::Nobody());
  link->Publish();
  QString error;
  if (!link->console_->Start(error)) {
    QTextStream(stderr) << error << "\n";
    return nullptr;
  }
  QTextStream(stderr) << "Web console on " << (config.certFile.isEmpty() ? "http" : "https")
                      << "://" << config.host << ":" << config.port << "/\n";
  link->timer_.start();
  return link;
}

ConsoleLink::ConsoleLink(Player& player) : player_(player), inbox_(std::make_unique<QObject>()) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &ConsoleLink::Publish);
}

ConsoleLink::~ConsoleLink() {
  // Dropping inbox_ breaks the promises of calls still queued, which frees the threads blocked in
  // OnUiThread. With Stop first, it could wait for such a thread while that thread waits for this
  // one. The lock keeps a call from being posted to an inbox that is being deleted.
  timer_.stop();
  {
    std::lock_guard lock(inboxMutex_);
    inbox_.reset();
  }
  if (console_) console_->Stop();
}

int ConsoleLink::Port() const {
  return console_ ? console_->Port() : 0;
}

void ConsoleLink::SetAllowList(const SourceFilter& filter) {
  if (console_) console_->SetAllowList(filter);
}

// Must not be called on the UI thread: it would block the event loop that has to run body and give
// the time-out text after 20 seconds. The promise is shared so that it outlives a caller that has
// stopped waiting.
QString ConsoleLink::OnUiThread(std::function<QString()> body) {
  auto promise = std::make_shared<std::promise<QString>>();
  auto result = promise->get_future();
  {
    std::lock_guard lock(inboxMutex_);
    if (!inbox_) return QStringLiteral("The player is closing.");
    // Dropped unrun when the inbox goes first: the promise breaks and the wait ends.
    QMetaObject::invokeMethod(
        inbox_.get(), [promise, body = std::move(body)] { promise->set_value(body()); },
        Qt::QueuedConnection);
  }
  // A call that is merely late is not withdrawn: its body still runs when the UI thread gets to
  // it, and the result is dropped.
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return QStringLiteral("The player did not answer in time.");
  }
  try {
    return result.get();
  } catch (...) {
    return QStringLiteral("The player is closing.");
  }
}

void ConsoleLink::PublishSettings() {
  if (!console_) return;
  Player& p = player_;
  web::ConsoleSettings s;
  s.bind = p.bindAddress_;
  s.port = p.port_;
  s.universe = p.show_->Universe();
  s.channel = p.show_->StartChannel();
  s.protocol = p.input_.protocol;
  s.sacnUniverse = p.input_.sacnUniverse;
  s.allow = p.input_.allowedSources;
  s.screen = p.screens_->Choice();
  // Held to the same 0 to 8 that Player::Create applies, so a hand-edited 20 is shown as the 8 in
  // force.
  s.preroll = p.settings_ ? std::clamp(p.settings_->ReadInteger("video", "preroll", 2), 0, 8) : 2;
  web::SettingsChoices choices;
  ListLocalAddresses(choices.addresses, true);
  for (const ScreenInfo& screen : CurrentScreens()) choices.screens << screen.name;
  console_->PublishSettings(s, choices);
}

void ConsoleLink::Publish() {
  // Plain copies only: the console makes the JSON, the rates and the thumbnail on its own
  // threads, at a lower priority than this one.
  Player& p = player_;
  Show& show = *p.show_;
  VideoSurface* surface = p.window_->Area()->Surface();

  web::ConsoleStatus s;
  s.video = show.CurrentVideo();
  if (s.video > 0) s.file = show.CurrentFile();
  s.paused = show.PauseRequested();
  s.loop = show.Looping();
  s.positionMs = static_cast<double>(show.ClipPositionMs());
  s.lengthMs = static_cast<double>(show.ClipLengthMs());
  // lastUs stays 0 until a frame the show accepts has been noted, which tells a player that has
  // heard nothing from one whose desk has gone quiet.
  s.heard = p.seen_.lastUs != 0;
  s.footprint = p.seen_.footprint;
  s.artNet = p.seen_.protocol == DmxProtocol::ArtNet;
  s.source = p.seen_.source;
  s.sacnPriority = p.seen_.sacnPriority;
  s.receiving = show.ReceivingData();
  if (!s.receiving) s.banner = p.window_->NoSignalBanner()->text();
  s.shortName = p.shortName_;
  s.longName = p.longName_;
  s.bind = p.bindAddress_;
  s.port = p.port_;
  s.protocol = p.input_.protocol;
  s.universe = show.Universe();
  s.sacnUniverse = p.input_.sacnUniverse;
  s.channel = show.StartChannel();
  s.framesShown = surface ? surface->FramesShown() : 0;
  s.framesDropped = surface ? surface->FramesDropped() : 0;
  s.cues = show.Cues();
  s.lastCueMs = show.LastCueUs() / 1000.0;
  console_->PublishStatus(s);

  web::ConsoleMetrics m;
  m.framesShown = s.framesShown;
  m.framesDropped = s.framesDropped;
  m.cues = s.cues;
  m.cueSecondsSum = show.TotalCueUs() / 1e6;
  m.lastCueSeconds = show.LastCueUs() / 1e6;
  // Other universes' frames are mostly dropped as they are read, before the player notes them.
  m.artNetFrames = p.seen_.artNetFrames + p.artNet_.OtherUniverseFrames();
  m.sacnFrames = p.seen_.sacnFrames;
  m.artNetRefused = p.artNet_.Refused();
  m.sacnRefused = p.sacn_.Refused();
  m.receiving = s.receiving;
  console_->PublishMetrics(m);

  // Only while someone watches, at 2.5 pictures a second; the picture is shared, not copied.
  if (tick_++ % 2 == 0 && console_->Watchers() > 0 && surface) {
    // tick_ counts on whether or not anyone watches, so pictures fall on ticks 0, 2, 4 and so on,
    // 400 ms apart.
    VideoSurface::Shown shown = surface->OnScreen();
    if (!shown.image.isNull()) {
      console_->PublishPicture({std::move(shown.image), std::move(shown.frame), shown.dark});
    }
  }
}

}  // namespace kt
