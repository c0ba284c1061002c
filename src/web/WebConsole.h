#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "input/SourceFilter.h"
#include "web/ConsoleStatus.h"
#include "web/SettingsForm.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kt::web {

class MediaLibrary;
class Sessions;

struct ConsoleConfig {
  QString host = QStringLiteral("0.0.0.0");
  int port = 8080;
  std::string passwordHash;  // empty: the first visitor sets one
  QString certFile;          // both set: HTTPS
  QString keyFile;
  std::int64_t maxUploadBytes = 4LL << 30;
  QString mediaDir;
  QString settingsPath;
};

// Counters for the metrics endpoint, published by the program.
struct ConsoleMetrics {
  std::uint64_t framesShown = 0;
  std::uint64_t framesDropped = 0;
  std::uint64_t cues = 0;
  double cueSecondsSum = 0;
  double lastCueSeconds = 0;
  std::uint64_t artNetFrames = 0;
  std::uint64_t sacnFrames = 0;
  std::uint64_t artNetRefused = 0;
  std::uint64_t sacnRefused = 0;
  bool receiving = false;
};

// The picture on screen as the program has it: shared, never copied on the program's thread.
// The holder keeps the memory the pixels live in; the console lets go of it once it has made the
// thumbnail.
struct ScreenPicture {
  QImage image;
  std::shared_ptr<const void> holder;
  bool dark = false;  // black on screen whatever the picture holds (the strobe's dark phase)
};

// The web console: status, media and settings over HTTP on a port of its own. It serves on
// threads of its own at a lower priority than playback; the program publishes snapshots to it
// and gets changes back through callbacks that it must carry out on its own thread.
class WebConsole {
 public:
  struct Callbacks {
    // Applies settings as CONFIG's OK does; returns the error text, or empty.
    std::function<QString(const ConsoleSettings&)> applySettings;
    // Stores a new password hash in the settings file; returns the error text, or empty.
    std::function<QString(const std::string&)> storePasswordHash;
    // Shows a number while no desk data arrives; returns the refusal, or empty.
    std::function<QString(int)> preview;
    // The machine's addresses for the status; called on a server thread now and then.
    std::function<QStringList()> localAddresses;
  };

  WebConsole(ConsoleConfig config, Callbacks callbacks);
  ~WebConsole();

  // Binds and starts serving; false with the reason when the port cannot be had.
  bool Start(QString& error);
  void Stop();
  int Port() const { return boundPort_; }

  // For the program's thread: they only copy and never wait for a server thread. False when a
  // server thread held the snapshots just then; the next one will do.
  bool PublishStatus(const ConsoleStatus& status);
  bool PublishMetrics(const ConsoleMetrics& metrics);
  bool PublishPicture(ScreenPicture picture);
  void PublishSettings(const ConsoleSettings& settings, const SettingsChoices& choices);
  void SetAllowList(const SourceFilter& filter);
  // Browsers watching the live status now: thumbnails are made only while there are some.
  int Watchers() const { return watchers_.load(); }

  // The page's files, from the program's resources.
  static QByteArray PageFile(const QString& name, QByteArray& contentType);

 private:
  void Route();
  bool Allowed(const httplib::Request& req, httplib::Response& res);
  // The session, when the request has one and, for a change, the right CSRF token.
  bool Authorized(const httplib::Request& req, httplib::Response& res, bool change);
  void Login(const httplib::Request& req, httplib::Response& res);
  void SetPassword(const httplib::Request& req, httplib::Response& res);
  void Events(const httplib::Request& req, httplib::Response& res);
  void Upload(const httplib::Request& req, httplib::Response& res,
              const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read);
  QString UploadRefusal(const httplib::Request& req, int& status);
  QByteArray MetricsText();
  void SessionsClosed();
  QByteArray Thumbnail();
  // Scales and encodes each picture published while someone watches, at the idle priority.
  void EncodePictures();
  // The status as JSON, made once per snapshot, and again when the rates are due.
  QByteArray StatusText();

  ConsoleConfig config_;
  Callbacks callbacks_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<MediaLibrary> media_;
  std::thread thread_;
  std::thread encoder_;
  int boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> watchers_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t serial_ = 0;
  // Moves on when a session ends, so that its event streams stop at once.
  std::uint64_t closedSessions_ = 0;
  ConsoleStatus status_;
  std::uint64_t statusSerial_ = 0;
  QByteArray statusJson_;
  std::uint64_t jsonSerial_ = ~std::uint64_t{0};
  // The counters when the rates were last worked out.
  struct Sample {
    std::int64_t ms = 0;
    std::uint64_t frames = 0;
    std::uint64_t dropped = 0;
    double cpu = 0;
  } sample_;
  ConsoleRates rates_;
  QStringList addresses_;
  std::int64_t addressesMs_ = 0;
  // The picture as the program gave it, and as JPEG, made on a thread of its own once per picture.
  ScreenPicture picture_;
  std::uint64_t thumbSerial_ = 0;
  std::condition_variable pictureWanted_;
  QByteArray thumbnail_;
  std::uint64_t jpegSerial_ = 0;
  ConsoleSettings settings_;
  SettingsChoices choices_;
  ConsoleMetrics metrics_;
  SourceFilter allow_;
  std::string passwordHash_;
};

}  // namespace kt::web
