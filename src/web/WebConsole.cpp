/*
 * Serves the player's web console: pages, a JSON interface, live events, uploads and metrics. The
 * program publishes status, settings, metrics and pictures into members guarded by mutex_; server
 * threads read them from there and reach back through the callbacks. One thread accepts
 * connections, a pool of lowered workers answers them, and another encodes preview pictures.
 * Serial numbers tell readers what is new, and changed_ wakes the browsers' event streams. Start
 * routes before it binds, and Stop wakes every waiter before it joins.
 */
#include "web/WebConsole.h"

#include <httplib.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <deque>
#include <utility>

#include "web/LowPriority.h"
#include "web/MediaLibrary.h"
#include "web/Password.h"
#include "web/Requests.h"
#include "web/Sessions.h"

namespace kt::web {
namespace {

const char kCookie[] = "kt_session";
const char kCsrfHeader[] = "X-CSRF-Token";
// A JSON change is small; only an upload may be large, and it is streamed to disk.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr int kMaxWatchers = 4;
constexpr int kThumbnailWidth = 320;
// At least two pictures a second while someone watches.
constexpr auto kPushInterval = std::chrono::milliseconds(400);
constexpr int kThreads = 8;

// The page may load only from its own origin. Images may also be data: URLs, because the thumbnail
// event carries its picture inside the URL.
const char kCsp[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Monotonic, so setting the system's clock neither ends sessions nor shortens a login wait, and
// the rates never see time run backwards.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uint32_t RemoteIpv4(const httplib::Request& req) {
  std::string addr = req.remote_addr;
  if (addr.rfind("::ffff:", 0) == 0) addr = addr.substr(7);
  return ParseIpv4(addr).value_or(0);
}

// The declared body size; -1 when missing or not a plain number.
std::int64_t ContentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return -1;
  return ParseDecimal(req.get_header_value("Content-Length"), std::int64_t{1} << 50).value_or(-1);
}

void Json(httplib::Response& res, const QJsonObject& o, int status = 200) {
  res.status = status;
  res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
                  "application/json");
}

void Refuse(httplib::Response& res, int status, const QString& message) {
  Json(res, QJsonObject{{"error", message}}, status);
}

// Falls back to PNG when Qt cannot write JPEG, so callers that send these bytes look at the first
// two to pick the content type. The buffer is cleared and rewound first, or the PNG would follow
// whatever the failed attempt had written.
QByteArray Jpeg(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", 70)) {
    bytes.clear();
    buffer.seek(0);
    image.save(&buffer, "PNG");
  }
  return bytes;
}

// The server's workers, lowered below playback. A worker that took on heavy work (an upload)
// runs at the lowest priority for good: it retires once its connection ends, and the next
// connection brings a fresh one. Workers are started from the thread that queues connections,
// never from a lowered worker, whose priority a new thread would inherit.
class ConsolePool : public httplib::TaskQueue {
 public:
  // Workers hold the state by shared pointer because they are detached: one may still be leaving
  // its function when the pool object is already gone.
  explicit ConsolePool(int n) : size_(n), state_(std::make_shared<State>()) {
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < n; ++i) Spawn(state_);
  }
  void enqueue(std::function<void()> fn) override {
    {
      // Retired workers are made up for here, on the thread that queues the connection, before its
      // job goes in.
      std::lock_guard lock(state_->mutex);
      while (!state_->stopping && state_->live < size_) Spawn(state_);
      state_->jobs.push_back(std::move(fn));
    }
    state_->wanted.notify_one();
  }
  // As the library's own pool: the jobs queued are done, then the workers end.
  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wanted.notify_all();
    // Detached threads cannot be joined, so the count of live workers stands in for that.
    state_->ended.wait(lock, [&] { return state_->live == 0; });
  }

 private:
  // What the pool and its workers share. All of it is read and written under the mutex; `wanted`
  // announces jobs or the end, `ended` a worker that left.
  struct State {
    std::mutex mutex;
    std::condition_variable wanted;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    int live = 0;
  };

  // Under the state's mutex.
  static void Spawn(const std::shared_ptr<State>& state) {
    // Counted before the thread runs: enqueue's loop would otherwise start too many, and shutdown
    // could miss one that is still starting.
    ++state->live;
    std::thread([state] { Work(state); }).detach();
  }

  static void Work(std::shared_ptr<State> state) {
    LowerThisThread("kt-web");
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wanted.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      // Awake with no job means the pool is stopping. While jobs remain, a stopping worker goes on
      // and drains them.
      if (state->jobs.empty()) break;
      std::function<void()> fn = std::move(state->jobs.front());
      state->jobs.pop_front();
      // The job runs without the lock: it serves a whole connection and may last for minutes,
      // while other workers take theirs.
      lock.unlock();
      fn();
      lock.lock();
      // True once a job has lowered this thread to the idle priority, which it cannot leave; the
      // next enqueue starts a replacement.
      if (IdleForGood()) break;
    }
    --state->live;
    // Sent with the lock still held. The lock is released on return, before this thread's own
    // reference to the state goes, so the mutex outlives its last use.
    state->ended.notify_all();
  }

  const int size_;
  std::shared_ptr<State> state_;
};

}  // namespace

// Only puts the parts together: no thread runs and no port is open until Start. The password hash
// is copied out of the configuration because SetPassword replaces it later.
WebConsole::WebConsole(ConsoleConfig config, Callbacks callbacks)
    : config_(std::move(config)),
      callbacks_(std::move(callbacks)),
      sessions_(std::make_unique<Sessions>(SteadyMs)),
      media_(std::make_unique<MediaLibrary>(config_.mediaDir, config_.settingsPath,
                                            config_.maxUploadBytes)),
      passwordHash_(config_.passwordHash) {}

// The threads use this object through `this`, and destroying a std::thread that is still joinable
// would terminate the program.
WebConsole::~WebConsole() {
  Stop();
}

// Only the three listed names lead to a resource; any other returns empty and leaves contentType
// as it was. The name is compared whole, so no path can be built from a request.
QByteArray WebConsole::PageFile(const QString& name, QByteArray& contentType) {
  static const std::pair<const char*, const char*> kFiles[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
  };
  for (const auto& [file, type] : kFiles) {
    if (name == QLatin1String(file)) {
      QFile f(QStringLiteral(":/web/") + name);
      if (!f.open(QIODevice::ReadOnly)) return {};
      contentType = type;
      return f.readAll();
    }
  }
  return {};
}

// Leftover uploads are removed before the port opens, while no new upload can be under way.
// Binding happens on the caller's thread, so a port in use is reported here and not lost in the
// listener.
bool WebConsole::Start(QString& error) {
  media_->RemoveStaleUploads();
  // TLS needs both files; with either name empty the console speaks plain HTTP, and the session
  // cookie is then sent without Secure.
  if (!config_.certFile.isEmpty() && !config_.keyFile.isEmpty()) {
    auto tls = std::make_unique<httplib::SSLServer>(QFile::encodeName(config_.certFile).constData(),
                                                    QFile::encodeName(config_.keyFile).constData());
    if (!tls->is_valid()) {
      error = QStringLiteral("The web console's certificate or key cannot be read.");
      return false;
    }
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // The server calls this when it starts to listen and owns the pool it gets.
  server_->new_task_queue = [] { return new ConsolePool(kThreads); };
  // The library's default adds SO_REUSEPORT, with which a second program may listen on the
  // same port and be handed some of the connections: address reuse only.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The library's limit has to admit an upload; the much smaller one for other requests is kept by
  // the pre-routing handler.
  server_->set_payload_max_length(static_cast<std::size_t>(config_.maxUploadBytes));
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  server_->set_keep_alive_max_count(100);
  // All handlers are in place before the first connection can be accepted.
  Route();
  const std::string host = config_.host.toStdString();
  if (config_.host.isEmpty() || !server_->bind_to_port(host, config_.port)) {
    error = QStringLiteral("The web console cannot listen on %1 port %2.")
                .arg(config_.host)
                .arg(config_.port);
    // Without a server, Stop returns at once and has no thread to join.
    server_.reset();
    return false;
  }
  boundPort_ = config_.port;
  thread_ = std::thread([this] {
    LowerThisThread("kt-web-listen");
    // Blocks until Stop calls server_->stop(); the port has been bound already.
    server_->listen_after_bind();
  });
  encoder_ = std::thread([this] { EncodePictures(); });
  return true;
}

// The order keeps the joins from hanging: first the flag, then the wake-ups for event streams and
// encoder, then the server's stop, and the joins last. The server is destroyed only when no thread
// uses it any more. A second call finds no server and returns.
void WebConsole::Stop() {
  if (!server_) return;
  {
    // Set under the lock, or a thread that has just tested the flag and is about to sleep would
    // miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  pictureWanted_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  if (encoder_.joinable()) encoder_.join();
  server_.reset();
}

// Returns false when the lock was busy and nothing was taken over, so the caller can offer the
// status again. An unchanged status counts as published but wakes nobody.
bool WebConsole::PublishStatus(const ConsoleStatus& status) {
  {
    // A server thread runs at the lowest priority and may be held up while it holds the lock:
    // the program never waits for it.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    if (status == status_) return true;
    status_ = status;
    // statusSerial_ tells StatusText that its cached JSON is out of date; serial_ counts anything
    // new for the watchers, pictures included.
    ++statusSerial_;
    ++serial_;
  }
  changed_.notify_all();
  return true;
}

// Waits for the lock, unlike the publishers that only try it: on return the new values are in
// place.
void WebConsole::PublishSettings(const ConsoleSettings& settings, const SettingsChoices& choices) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  choices_ = choices;
}

// Wakes nobody: the figures are read when /metrics is asked for.
bool WebConsole::PublishMetrics(const ConsoleMetrics& metrics) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return false;
  metrics_ = metrics;
  return true;
}

bool WebConsole::PublishPicture(ScreenPicture picture) {
  ScreenPicture old;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    // The previous picture is moved out and freed when `old` goes out of scope, after the lock is
    // released, so that freeing a large image holds up no reader.
    old = std::exchange(picture_, std::move(picture));
    ++thumbSerial_;
  }
  pictureWanted_.notify_one();
  return true;
}

QByteArray WebConsole::Thumbnail() {
  std::lock_guard lock(mutex_);
  return thumbnail_;
}

// The encoder's thread: waits for a picture newer than the last one encoded, shrinks and
// compresses it without the lock, then stores the result and wakes the watchers. Pictures that
// arrive faster than it works are skipped, not queued.
void WebConsole::EncodePictures() {
  LowerThisThread("kt-web-jpeg");
  IdleFromNowOn();
  std::unique_lock lock(mutex_);
  for (;;) {
    pictureWanted_.wait(lock, [&] { return stopping_ || jpegSerial_ != thumbSerial_; });
    if (stopping_) return;
    // Copying a QImage shares its pixels, so little is done under the lock. The serial is noted
    // with it, to tell afterwards whether a newer picture has come.
    ScreenPicture picture = picture_;
    const std::uint64_t serial = thumbSerial_;
    lock.unlock();
    QImage small;
    if (!picture.image.isNull()) {
      const int width = std::min(kThumbnailWidth, picture.image.width());
      // Keeps the proportions: 1920x1080 becomes 320 wide and 1080 * 320 / 1920 = 180 high. A
      // picture narrower than 320 keeps its size, and a very flat one still gets a height of 1.
      const int height = std::max(1, picture.image.height() * width / picture.image.width());
      // A dark screen is shown as black whatever the image holds; only its size is used.
      if (picture.dark) {
        small = QImage(width, height, QImage::Format_RGB32);
        small.fill(Qt::black);
      } else {
        // Nearest-pixel: a fraction of the processor time of smooth scaling, plenty for a preview.
        small = picture.image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      }
    }
    // Lets go of the full-size pixels before the slower compression.
    picture = {};
    const QByteArray jpeg = small.isNull() ? QByteArray() : Jpeg(small);
    lock.lock();
    // The picture's memory goes back to the player as soon as it is no longer needed.
    if (serial == thumbSerial_) picture_ = {};
    // The serial that was encoded, not the latest: if 6 and 7 arrived while 5 was in work, the two
    // differ, the wait ends at once and 7 is next.
    jpegSerial_ = serial;
    // Without a new JPEG the last thumbnail stays.
    if (!jpeg.isEmpty()) {
      thumbnail_ = jpeg;
      ++serial_;
      changed_.notify_all();
    }
  }
}

// The status as JSON, shared by all who ask. The cached text is returned while the status is
// unchanged and the rates are less than a second old. Otherwise the inputs are copied under the
// lock, the slow calls made without it, and the text rebuilt under it again.
QByteArray WebConsole::StatusText() {
  const std::int64_t now = SteadyMs();
  ConsoleStatus status;
  std::uint64_t serial;
  bool addressesDue;
  {
    std::lock_guard lock(mutex_);
    const bool ratesDue = now - sample_.ms >= 1000;
    if (jsonSerial_ == statusSerial_ && !ratesDue) return statusJson_;
    status = status_;
    serial = statusSerial_;
    // 0 means the addresses were never looked up; after that they are asked for again at most
    // every 5 seconds.
    addressesDue = addressesMs_ == 0 || now - addressesMs_ >= 5000;
  }
  // System calls, made here rather than on the program's thread.
  const double cpu = ProcessCpuSeconds();
  const double memory = static_cast<double>(ProcessResidentBytes());
  QStringList addresses;
  if (addressesDue && callbacks_.localAddresses) addresses = callbacks_.localAddresses();
  std::lock_guard lock(mutex_);
  if (addressesDue) {
    addresses_ = addresses;
    addressesMs_ = now;
  }
  // Tested again because another thread may have taken a sample while the lock was free; two
  // samples close together would give wild rates.
  if (now - sample_.ms >= 1000) {
    // The first sample has nothing to be compared with, so the rates wait for the second.
    if (sample_.ms != 0) {
      const double seconds = static_cast<double>(now - sample_.ms) / 1000.0;
      rates_.framesPerSecond = static_cast<double>(status.framesShown - sample_.frames) / seconds;
      rates_.droppedPerSecond =
          static_cast<double>(status.framesDropped - sample_.dropped) / seconds;
      // Seconds of processor time per second of real time: 0.5 s used in 2 s is 25 percent.
      // Several busy cores can take it above 100.
      rates_.cpuPercent = 100.0 * (cpu - sample_.cpu) / seconds;
    }
    sample_ = {now, status.framesShown, status.framesDropped, cpu};
  }
  rates_.memoryBytes = memory;
  statusJson_ = StatusJson(status, rates_, addresses_);
  // The serial read together with the status: one published in the meantime leaves the two serials
  // apart, and the next call builds the text again.
  jsonSerial_ = serial;
  return statusJson_;
}

void WebConsole::SetAllowList(const SourceFilter& filter) {
  std::lock_guard lock(mutex_);
  allow_ = filter;
}

// Writes the 403 itself, so a caller that gets false just returns. The filter is copied to keep
// the test and the answer outside the lock.
bool WebConsole::Allowed(const httplib::Request& req, httplib::Response& res) {
  SourceFilter allow;
  {
    std::lock_guard lock(mutex_);
    allow = allow_;
  }
  if (allow.AllowsEveryone() || allow.Allows(RemoteIpv4(req))) return true;
  Refuse(res, 403, QStringLiteral("This address is not on the player's allow list."));
  return false;
}

// Handlers call this first and return on false, the refusal being written already. Reads need only
// a live session, which the lookup also renews. A change must carry the session's CSRF token in a
// header too: the browser adds the cookie by itself, but only a page that was given the token can
// send the header.
bool WebConsole::Authorized(const httplib::Request& req, httplib::Response& res, bool change) {
  const auto session = sessions_->Find(CookieValue(req.get_header_value("Cookie"), kCookie));
  if (!session) {
    Refuse(res, 401, QStringLiteral("Log in first."));
    return false;
  }
  if (change && !SameSecret(req.get_header_value(kCsrfHeader), session->csrf)) {
    Refuse(res, 403, QStringLiteral("The change was refused: reload the page and try again."));
    return false;
  }
  return true;
}

// Registers the handlers. Those that alter something pass true to Authorized, so that the CSRF
// header is required; an upload makes the same tests in UploadRefusal. Handlers run on several
// workers at once and take mutex_ only for short copies.
void WebConsole::Route() {
  httplib::Server& s = *server_;
  s.set_default_headers({{"Content-Security-Policy", kCsp},
                         {"X-Content-Type-Options", "nosniff"},
                         {"X-Frame-Options", "DENY"},
                         {"Referrer-Policy", "no-referrer"},
                         {"Cache-Control", "no-store"}});
  // Runs for every request before its handler and before the body is read, so the allow list
  // covers the pages and /metrics as well.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!Allowed(req, res)) return httplib::Server::HandlerResponse::Handled;
    // Only an upload may carry a large body; anything else is refused before it is read.
    const bool upload = req.method == "PUT" && req.path.rfind("/api/media/", 0) == 0;
    if (!upload && (ContentLength(req) > static_cast<std::int64_t>(kMaxBodyBytes) ||
                    req.has_header("Transfer-Encoding"))) {
      Refuse(res, 413, QStringLiteral("The request is too large."));
      // The body stays unread, and on a kept connection its bytes would be parsed as the next
      // request.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Refuse(res, 500, QStringLiteral("The player could not do that."));
  });
  // A client that sends "Expect: 100-continue" waits for this answer before the body. Returning
  // 100 lets it go on; a refusal here spares it from sending a large file for nothing.
  s.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "PUT") return 100;
    int status = 100;
    const QString why = UploadRefusal(req, status);
    if (why.isEmpty()) return 100;
    Refuse(res, status, why);
    return status;
  });

  for (const char* page : {"/", "/index.html", "/app.js", "/style.css"}) {
    // Served without a session, since the page has to load before anyone can log in.
    s.Get(page, [](const httplib::Request& req, httplib::Response& res) {
      QByteArray type;
      const QString name = req.path == "/" ? QStringLiteral("index.html")
                                           : QString::fromStdString(req.path.substr(1));
      const QByteArray body = PageFile(name, type);
      res.set_content(body.constData(), static_cast<std::size_t>(body.size()), type.toStdString());
    });
  }

  s.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
    // Sessions has a mutex of its own, so the lookup is made before mutex_ is taken and the two
    // are not nested.
    const auto session = sessions_->Find(CookieValue(req.get_header_value("Cookie"), kCookie));
    std::lock_guard lock(mutex_);
    // Answered without a login: the page learns whether to ask for a first password, a login or
    // neither. The CSRF token is added only for a live session, so a reloaded page can get it
    // back.
    QJsonObject o{{"passwordSet", !passwordHash_.empty()}, {"loggedIn", session.has_value()}};
    if (session) o["csrf"] = QString::fromStdString(session->csrf);
    Json(res, o);
  });
  s.Post("/api/login",
         [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
  s.Post("/api/password",
         [this](const httplib::Request& req, httplib::Response& res) { SetPassword(req, res); });
  s.Post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, true)) return;
    sessions_->Close(CookieValue(req.get_header_value("Cookie"), kCookie));
    // Wakes the event streams, so that those of the closed session end now and not at their next
    // timeout.
    SessionsClosed();
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    Json(res, {});
  });

  s.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, false)) return;
    const QByteArray json = StatusText();
    res.set_content(json.constData(), static_cast<std::size_t>(json.size()), "application/json");
  });
  s.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, false)) return;
    Events(req, res);
  });
  s.Get("/api/thumbnail.jpg", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, false)) return;
    const QByteArray jpeg = Thumbnail();
    if (jpeg.isEmpty()) {
      Refuse(res, 404, QStringLiteral("No picture yet: open the live status first."));
      return;
    }
    res.set_content(jpeg.constData(), static_cast<std::size_t>(jpeg.size()),
                    jpeg.startsWith("\xFF\xD8") ? "image/jpeg" : "image/png");
  });

  s.Get("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, false)) return;
    std::lock_guard lock(mutex_);
    QJsonObject o = settings_.ToJson();
    o["addresses"] = QJsonArray::fromStringList(choices_.addresses);
    o["screens"] = QJsonArray::fromStringList(choices_.screens);
    Json(res, o);
  });
  s.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, true)) return;
    ConsoleSettings next;
    SettingsChoices choices;
    {
      std::lock_guard lock(mutex_);
      next = settings_;
      choices = choices_;
    }
    QString field, error;
    if (!ReadSettingsChange(QByteArray::fromStdString(req.body), choices, next, field, error)) {
      Json(res, QJsonObject{{"error", error}, {"field", field}}, 400);
      return;
    }
    // Called with mutex_ free: the callback may take its time, and may publish settings back
    // without locking itself out.
    const QString failed = callbacks_.applySettings ? callbacks_.applySettings(next)
                                                    : QStringLiteral("Settings cannot be changed.");
    if (!failed.isEmpty()) {
      Refuse(res, 500, failed);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // Kept only after the callback accepted the change, so a failed one goes on showing the old
      // values.
      settings_ = next;
    }
    Json(res, next.ToJson());
  });
  s.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, true)) return;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    const double n = o.value("video").toDouble(-1);
    // A missing or non-numeric value became -1 and fails the first test. The range is tested
    // before the cast, which is then defined. 0 is allowed here, unlike in a media name.
    if (n < 0 || n > 255 || n != static_cast<int>(n)) {
      Refuse(res, 400, QStringLiteral("The video number must be from 0 to 255."));
      return;
    }
    const QString refused = callbacks_.preview ? callbacks_.preview(static_cast<int>(n))
                                               : QStringLiteral("Preview is not available.");
    if (!refused.isEmpty()) {
      Refuse(res, 409, refused);
      return;
    }
    Json(res, QJsonObject{{"video", static_cast<int>(n)}});
  });

  s.Get("/api/media", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, false)) return;
    Json(res, media_->List());
  });
  s.Get(R"(/api/media/([^/]*)/thumbnail\.jpg)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!Authorized(req, res, false)) return;
          std::string error;
          const auto name = ParseMediaName(req.matches[1].str(), error);
          if (!name) return Refuse(res, 400, QString::fromStdString(error));
          QString why;
          const QByteArray jpeg = media_->Thumbnail(*name, why);
          if (jpeg.isEmpty()) return Refuse(res, 404, why);
          res.set_content(jpeg.constData(), static_cast<std::size_t>(jpeg.size()), "image/jpeg");
        });
  s.Put(R"(/api/media/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    // Wraps the library's reader in a plain function, so that Upload receives the body piece by
    // piece and it is never held whole in memory.
    Upload(req, res, [&](const std::function<bool(const char*, size_t)>& receive) {
      return reader(receive);
    });
  });
  s.Delete(R"(/api/media/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res, true)) return;
    std::string error;
    const auto name = ParseMediaName(req.matches[1].str(), error);
    if (!name) return Refuse(res, 400, QString::fromStdString(error));
    const QString why = media_->Remove(*name);
    if (!why.isEmpty()) return Refuse(res, 409, why);
    Json(res, {});
  });
  s.Post(
      R"(/api/media/([^/]*)/rename)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!Authorized(req, res, true)) return;
        std::string error;
        const auto name = ParseMediaName(req.matches[1].str(), error);
        if (!name) return Refuse(res, 400, QString::fromStdString(error));
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        const double to = o.value("to").toDouble(-1);
        const QString why =
            media_->Rename(*name, to == static_cast<int>(to) ? static_cast<int>(to) : -1);
        if (!why.isEmpty()) return Refuse(res, 409, why);
        Json(res, {});
      });

  // Asks for no session, as a program collecting metrics has no login cookie; the pre-routing
  // checks still apply.
  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    const QByteArray text = MetricsText();
    res.set_content(text.constData(), static_cast<std::size_t>(text.size()),
                    "text/plain; version=0.0.4; charset=utf-8");
  });
}

// The wait is tested before the password, so an address that must wait costs no slow hash. A wrong
// password lengthens the wait, a right one clears it and opens a session. The session token goes
// into the cookie and the CSRF token into the body, where the page's script can read it.
void WebConsole::Login(const httplib::Request& req, httplib::Response& res) {
  const std::uint32_t address = RemoteIpv4(req);
  if (const std::int64_t wait = sessions_->LoginWaitMs(address); wait > 0) {
    // Rounded up, so that a client that obeys does not come back too early: 1500 ms is announced
    // as 2 s.
    res.set_header("Retry-After", std::to_string((wait + 999) / 1000));
    Refuse(res, 429,
           QStringLiteral("Too many wrong passwords: try again in %1 s.").arg((wait + 999) / 1000));
    return;
  }
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    // Copied out, because checking a password is slow on purpose and would hold up everyone under
    // the lock.
    hash = passwordHash_;
  }
  if (hash.empty()) {
    Refuse(res, 409, QStringLiteral("No password is set yet: choose one first."));
    return;
  }
  if (!CheckPassword(o.value("password").toString().toStdString(), hash)) {
    sessions_->LoginFailed(address);
    Refuse(res, 401, QStringLiteral("Wrong password."));
    return;
  }
  sessions_->LoginSucceeded(address);
  const Sessions::Session session = sessions_->Open();
  const bool tls = !config_.certFile.isEmpty() && !config_.keyFile.isEmpty();
  // HttpOnly hides the token from scripts. Secure is added only with TLS, because over plain HTTP
  // a browser would not send such a cookie back.
  res.set_header("Set-Cookie", std::string(kCookie) + "=" + session.token +
                                   "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
  Json(res, QJsonObject{{"csrf", QString::fromStdString(session.csrf)}});
}

// Sets the first password or changes the present one, and logs the caller in. The hash is made
// outside the lock, then handed to the callback for storing, then put in force; every earlier
// session ends.
void WebConsole::SetPassword(const httplib::Request& req, httplib::Response& res) {
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
  const std::string password = o.value("password").toString().toStdString();
  bool first;
  std::string current;
  {
    std::lock_guard lock(mutex_);
    first = passwordHash_.empty();
    current = passwordHash_;
  }
  // Changing a password takes a session and the old one; only the very first is free.
  if (!first) {
    if (!Authorized(req, res, true)) return;
    const std::uint32_t address = RemoteIpv4(req);
    if (sessions_->LoginWaitMs(address) > 0 ||
        !CheckPassword(o.value("current").toString().toStdString(), current)) {
      sessions_->LoginFailed(address);
      Refuse(res, 401, QStringLiteral("Wrong password."));
      return;
    }
  }
  if (password.size() < 8 || password.size() > 256) {
    Refuse(res, 400, QStringLiteral("Choose a password of 8 to 256 characters."));
    return;
  }
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    Refuse(res, 500, QStringLiteral("The system cannot hash passwords."));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Two first visitors at once: the first wins.
    if (first && !passwordHash_.empty()) {
      Refuse(res, 409, QStringLiteral("A password was set meanwhile: log in with it."));
      return;
    }
  }
  if (callbacks_.storePasswordHash) {
    // Stored before it takes effect: if storing fails, the old password stays valid and the
    // sessions stay open.
    const QString failed = callbacks_.storePasswordHash(hash);
    if (!failed.isEmpty()) return Refuse(res, 500, failed);
  }
  {
    std::lock_guard lock(mutex_);
    passwordHash_ = hash;
  }
  // Closed before the new session is opened, or the caller's own would be lost with the rest.
  sessions_->CloseAll();
  SessionsClosed();
  const Sessions::Session session = sessions_->Open();
  const bool tls = !config_.certFile.isEmpty() && !config_.keyFile.isEmpty();
  res.set_header("Set-Cookie", std::string(kCookie) + "=" + session.token +
                                   "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
  Json(res, QJsonObject{{"csrf", QString::fromStdString(session.csrf)}});
}

// Counted under the lock, so that a stream about to wait cannot miss it. The count does not say
// whose session ended; each woken stream looks up its own.
void WebConsole::SessionsClosed() {
  {
    std::lock_guard lock(mutex_);
    ++closedSessions_;
  }
  changed_.notify_all();
}

// Keeps a connection open and sends status and thumbnail as server-sent events. The library calls
// the provider again and again; each call waits for news, sends what differs from the last time,
// and returns false to end the stream. Looking up the session on each call also renews it, so a
// watching browser stays logged in.
void WebConsole::Events(const httplib::Request& req, httplib::Response& res) {
  // Takes the place first and gives it back when there was none: with a test before the add, two
  // browsers could both get the last one. fetch_add returns the earlier count, so 0 to 3 pass and
  // 4 is refused.
  if (watchers_.fetch_add(1) >= kMaxWatchers) {
    watchers_.fetch_sub(1);
    Refuse(res, 503, QStringLiteral("Too many browsers are watching this player."));
    return;
  }
  // Shared, because the library keeps the provider in a std::function, which may be copied; all
  // copies must agree on what was sent.
  auto sent = std::make_shared<std::uint64_t>(0);
  auto sentStatus = std::make_shared<QByteArray>();
  auto sentThumb = std::make_shared<QByteArray>();
  const std::string token = CookieValue(req.get_header_value("Cookie"), kCookie);
  std::uint64_t closed;
  {
    std::lock_guard lock(mutex_);
    closed = closedSessions_;
  }
  res.set_header("X-Accel-Buffering", "no");
  // The last argument runs when the response is over, however it ended, and gives the watcher's
  // place back.
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, sent, sentStatus, sentThumb, token, closed](std::size_t,
                                                         httplib::DataSink& sink) mutable {
        // A session that ended (logged out, replaced, expired) watches no more.
        if (!sessions_->Find(token)) return false;
        bool pictureChanged = false;
        {
          std::unique_lock lock(mutex_);
          // Ends early on anything new and otherwise after kPushInterval, so the rates are sent
          // while nothing else changes.
          changed_.wait_for(lock, kPushInterval, [&] {
            return stopping_ || serial_ != *sent || closedSessions_ != closed;
          });
          if (stopping_) return false;
          if (closedSessions_ != closed) {
            closed = closedSessions_;
            lock.unlock();
            // Some session was closed, perhaps not this one. Sessions locks itself, so mutex_ is
            // released around the lookup.
            if (!sessions_->Find(token)) return false;
            lock.lock();
          }
          *sent = serial_;
          // Says only that some picture has been encoded; whether it is new to this browser is
          // decided below by comparing the bytes.
          pictureChanged = jpegSerial_ != 0;
        }
        // The rates move on with time alone: the status is looked at on every wake.
        std::string out;
        // StatusText and Thumbnail lock mutex_ themselves, so the block above has to end first.
        const QByteArray status = StatusText();
        if (status != *sentStatus) {
          *sentStatus = status;
          out = "event: status\ndata: " + status.toStdString() + "\n\n";
        }
        if (pictureChanged) {
          const QByteArray jpeg = Thumbnail();
          if (!jpeg.isEmpty() && jpeg != *sentThumb) {
            *sentThumb = jpeg;
            out += "event: thumbnail\ndata: data:" +
                   std::string(jpeg.startsWith("\xFF\xD8") ? "image/jpeg" : "image/png") +
                   ";base64," + jpeg.toBase64().toStdString() + "\n\n";
          }
        }
        // A line that starts with a colon is a comment to the browser. Sending one regularly also
        // shows when the other side has gone.
        if (out.empty()) out = ": keep-alive\n\n";
        if (!sink.is_writable()) return false;
        return sink.write(out.data(), out.size());
      },
      [this](bool) { watchers_.fetch_sub(1); });
}

// Everything that can be refused before the body is read: session, CSRF token, name, then size and
// room. Both the Expect handler and Upload use it, as not every client asks first. The status is
// written only with a refusal.
QString WebConsole::UploadRefusal(const httplib::Request& req, int& status) {
  const auto session = sessions_->Find(CookieValue(req.get_header_value("Cookie"), kCookie));
  if (!session) {
    status = 401;
    return QStringLiteral("Log in first.");
  }
  if (!SameSecret(req.get_header_value(kCsrfHeader), session->csrf)) {
    status = 403;
    return QStringLiteral("The change was refused: reload the page and try again.");
  }
  std::string error;
  const std::string raw = req.path.substr(std::string("/api/media/").size());
  const auto name = ParseMediaName(raw, error);
  if (!name) {
    status = 400;
    return QString::fromStdString(error);
  }
  const std::int64_t size = ContentLength(req);
  const QString why = media_->CheckUpload(*name, size);
  if (!why.isEmpty()) {
    // 413 for a declared size above the limit, 411 for a missing or unreadable length, which
    // ContentLength gives as -1, and 400 for the rest.
    status = size > media_->MaxUploadBytes() ? 413 : size < 0 ? 411 : 400;
    // Goes by the wording of the library's message: rewording it there changes the status sent
    // here.
    if (why.contains("does not fit")) status = 507;
    return why;
  }
  return {};
}

// Takes in one file: refuses early where it can, streams the body into a temporary file, and lets
// Finish check it and put it in place. Every answer after the body has begun closes the
// connection.
void WebConsole::Upload(
    const httplib::Request& req, httplib::Response& res,
    const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read) {
  int status = 400;
  const QString refused = UploadRefusal(req, status);
  if (!refused.isEmpty()) {
    // A receiver that takes nothing fails the read, and the library then closes the connection:
    // the unread body is never taken for the next request.
    read([](const char*, std::size_t) { return false; });
    res.set_header("Connection", "close");
    return Refuse(res, status, refused);
  }
  std::string error;
  // UploadRefusal has parsed the same text already, so the name is known to be there.
  const auto name = ParseMediaName(req.path.substr(std::string("/api/media/").size()), error);
  // Taking in and writing out a large file is the heaviest thing the console does.
  IdleFromNowOn();
  QString why;
  auto upload = media_->BeginUpload(*name, why);
  if (!upload) return Refuse(res, 500, why);
  const std::int64_t size = ContentLength(req);
  // Closing the player ends an upload at once rather than wait for it.
  const bool complete = read([&](const char* data, std::size_t length) {
    return !stopping_ && upload->Write(data, length);
  });
  // A read that failed keeps nothing, even when every byte had come: the sender was told
  // otherwise.
  why =
      complete ? upload->Finish(size) : QStringLiteral("The upload was cut off: nothing was kept.");
  if (!why.isEmpty()) {
    // Dropped before the answer goes out, so that the temporary file is gone when the browser
    // hears of the failure.
    upload.reset();
    res.set_header("Connection", "close");
    // Chosen by the words of the refusal from Finish, as with the 507 in UploadRefusal.
    return Refuse(res, why.contains("not a video") ? 415 : 400, why);
  }
  // This worker now runs at the idle priority for good: the connection ends, so that the
  // browser's next requests go to a fresh worker.
  res.set_header("Connection", "close");
  Json(res, QJsonObject{{"name", QString::fromStdString(name->FileName())},
                        {"size", static_cast<double>(size)}});
}

// Builds the answer in the Prometheus text format from one copy of the published metrics, so the
// figures belong together. Memory, processor time, uploaded bytes and watchers are read at the
// time of asking.
QByteArray WebConsole::MetricsText() {
  ConsoleMetrics m;
  {
    std::lock_guard lock(mutex_);
    m = metrics_;
  }
  const double resident = static_cast<double>(ProcessResidentBytes());
  const double cpuSeconds = ProcessCpuSeconds();
  QByteArray out;
  const auto metric = [&](const char* name, const char* type, const char* help) {
    // The two header lines go once before a metric's values, even when it has several series, as
    // with the two protocols below.
    out += QByteArray("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  const auto value = [&](const QByteArray& series, double v) {
    // 17 significant digits carry a double without loss; the default of 6 would hide small steps
    // of a large counter.
    out += series + " " + QByteArray::number(v, 'g', 17) + "\n";
  };
  metric("kt_frames_shown_total", "counter", "Pictures put on screen.");
  value("kt_frames_shown_total", static_cast<double>(m.framesShown));
  metric("kt_frames_dropped_total", "counter", "Decoded pictures that never reached the screen.");
  value("kt_frames_dropped_total", static_cast<double>(m.framesDropped));
  metric("kt_cue_seconds", "summary", "Time from a cue to the engine playing.");
  value("kt_cue_seconds_sum", m.cueSecondsSum);
  value("kt_cue_seconds_count", static_cast<double>(m.cues));
  metric("kt_last_cue_seconds", "gauge", "Time the last cue took.");
  value("kt_last_cue_seconds", m.lastCueSeconds);
  metric("kt_dmx_frames_total", "counter", "DMX frames accepted, by protocol.");
  value("kt_dmx_frames_total{protocol=\"artnet\"}", static_cast<double>(m.artNetFrames));
  value("kt_dmx_frames_total{protocol=\"sacn\"}", static_cast<double>(m.sacnFrames));
  metric("kt_refused_packets_total", "counter", "Packets from senders not on the allow list.");
  value("kt_refused_packets_total{protocol=\"artnet\"}", static_cast<double>(m.artNetRefused));
  value("kt_refused_packets_total{protocol=\"sacn\"}", static_cast<double>(m.sacnRefused));
  metric("kt_receiving", "gauge", "1 while desk data arrives.");
  value("kt_receiving", m.receiving ? 1 : 0);
  metric("kt_resident_memory_bytes", "gauge", "Resident memory of the player.");
  value("kt_resident_memory_bytes", resident);
  metric("kt_cpu_seconds_total", "counter", "Processor time used by the player.");
  value("kt_cpu_seconds_total", cpuSeconds);
  metric("kt_uploaded_bytes_total", "counter", "Bytes of media uploaded and kept.");
  value("kt_uploaded_bytes_total", static_cast<double>(media_->UploadedBytes()));
  metric("kt_console_watchers", "gauge", "Browsers watching the live status.");
  value("kt_console_watchers", watchers_.load());
  return out;
}

}  // namespace kt::web
