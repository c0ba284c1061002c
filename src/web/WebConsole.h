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
  std::uint64_t residentBytes = 0;
  double cpuSeconds = 0;
  bool receiving = false;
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
  };

  WebConsole(ConsoleConfig config, Callbacks callbacks);
  ~WebConsole();

  // Binds and starts serving; false with the reason when the port cannot be had.
  bool Start(QString& error);
  void Stop();
  int Port() const { return boundPort_; }

  void PublishStatus(QByteArray json);
  void PublishSettings(const ConsoleSettings& settings, const SettingsChoices& choices);
  void PublishMetrics(const ConsoleMetrics& metrics);
  void PublishThumbnail(const QImage& image);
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

  ConsoleConfig config_;
  Callbacks callbacks_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<MediaLibrary> media_;
  std::thread thread_;
  int boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> watchers_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t serial_ = 0;
  // Moves on when a session ends, so that its event streams stop at once.
  std::uint64_t closedSessions_ = 0;
  QByteArray status_ = "{}";
  // The picture as the program gave it, and as JPEG, made on a server thread once per picture.
  QImage thumbImage_;
  std::uint64_t thumbSerial_ = 0;
  QByteArray thumbnail_;
  std::uint64_t jpegSerial_ = 0;
  ConsoleSettings settings_;
  SettingsChoices choices_;
  ConsoleMetrics metrics_;
  SourceFilter allow_;
  std::string passwordHash_;
};

}  // namespace kt::web
