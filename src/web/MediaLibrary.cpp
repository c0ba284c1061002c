/*
 * Keeps the numbered clips of one media folder: lists them, describes them with ffprobe, makes
 * thumbnails with ffmpeg, and takes uploads, deletions and renames. Listing never waits for
 * ffprobe: it uses cached results and queues the rest for a thread of its own, so details turn up
 * in a later listing. An upload goes CheckUpload, BeginUpload, Write for each piece, then Finish,
 * and stays under a temporary name until Finish moves it into place. One mutex guards the probe
 * cache and queue and also makes Finish, Remove and Rename take turns; thumbnails have another,
 * always taken first when both are needed.
 */
#include "web/MediaLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "show/MediaFiles.h"
#include "web/LowPriority.h"
#include "web/Password.h"

namespace kt::web {
namespace {

// Room left for the system and the other files after an upload.
constexpr std::int64_t kReserveBytes = 64LL << 20;
// The height follows from the clip's shape, kept even by the -2 in the scale filter: 1920x1080
// becomes 160x90.
constexpr int kThumbnailWidth = 160;
// An upload is written in pieces of this size, and sent to the disk every few of them.
constexpr std::size_t kWriteBytes = 1 << 20;
// Eight full write buffers.
constexpr std::int64_t kSyncBytes = 8LL << 20;
// The leading dot hides the file, and List looks only for names that begin with a number, so an
// unfinished upload is never listed or played as a clip by it.
const QString kTempPrefix = QStringLiteral(".upload-");

// System calls take the name as bytes in the file system's encoding.
std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// lstat looks at the name itself, where stat would follow the link. False also when nothing is
// there.
bool IsSymLink(const QString& path) {
  struct stat st {};
  return lstat(Local(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link whose target is gone still counts, since its name is taken.
bool Exists(const QString& path) {
  struct stat st {};
  return lstat(Local(path).c_str(), &st) == 0;
}

// Counts in units of 1,048,576 bytes: 5,000,000 is shown as 5 MB.
QString Megabytes(std::int64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 0) + " MB";
}

}  // namespace

// The settings path is made absolute here so that CheckTarget can compare it as text.
MediaLibrary::MediaLibrary(QString mediaDir, QString settingsPath, std::int64_t maxUploadBytes)
    : dir_(std::move(mediaDir)),
      settingsPath_(QFileInfo(settingsPath).absoluteFilePath()),
      maxUpload_(maxUploadBytes) {
  // The other methods build paths as dir_ + name and rely on this slash.
  if (!dir_.endsWith('/')) dir_ += '/';
  // Started in the body, when the members the thread uses have been constructed.
  prober_ = std::thread([this] { ProbeLoop(); });
}

// A probe under way is finished first, so this can wait as long as ffprobe is given.
MediaLibrary::~MediaLibrary() {
  {
    // Set under the mutex, or the thread could test the flag, miss the change and the
    // notification, and sleep on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  probeWanted_.notify_all();
  prober_.join();
}

// Takes one path at a time from the queue that CachedProbe fills. The result reaches the listing
// only through the cache that Probe writes.
void MediaLibrary::ProbeLoop() {
  LowerThisThread("kt-web-probe");
  std::unique_lock lock(mutex_);
  for (;;) {
    probeWanted_.wait(lock, [this] { return stopping_ || !toProbe_.empty(); });
    // Tested before the queue, so paths still waiting are dropped at shutdown.
    if (stopping_) return;
    const QString path = *toProbe_.begin();
    toProbe_.erase(toProbe_.begin());
    // Probe locks the same mutex itself, and listings and file changes must not wait while ffprobe
    // runs.
    lock.unlock();
    const QFileInfo fi(path);
    if (fi.exists()) Probe(path, fi.size(), fi.lastModified().toMSecsSinceEpoch());
    lock.lock();
  }
}

// Returns at once, with nothing when the file is unknown or has changed since it was probed. The
// caller must not hold mutex_.
std::optional<QJsonObject> MediaLibrary::CachedProbe(const QString& path, std::int64_t size,
                                                     std::int64_t modified) {
  {
    std::lock_guard lock(mutex_);
    auto it = probes_.find(path);
    // A file replaced under the same name differs in size or modification time, so its old entry
    // no longer matches.
    if (it != probes_.end() && it->second.first == std::make_pair(size, modified)) {
      return it->second.second;
    }
    // A path left out of a full queue is asked for again by the next listing.
    if (toProbe_.size() < 1000) toProbe_.insert(path);
  }
  probeWanted_.notify_one();
  return std::nullopt;
}

// Must run while no upload is under way: it cannot tell a leftover from a file still being
// written, and Finish could then not rename it.
void MediaLibrary::RemoveStaleUploads() {
  // Without the Hidden filter the dotted names would not be found.
  const QStringList stale =
      QDir(dir_).entryList({kTempPrefix + "*.part"}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : stale) QFile::remove(dir_ + name);
}

// Blocks while ffprobe runs and must be called without mutex_. The lock is held only to look up
// and to store, so two threads may probe the same file at once; the later result simply replaces
// the other.
QJsonObject MediaLibrary::Probe(const QString& path, std::int64_t size, std::int64_t modified) {
  {
    std::lock_guard lock(mutex_);
    auto it = probes_.find(path);
    if (it != probes_.end() && it->second.first == std::make_pair(size, modified)) {
      return it->second.second;
    }
  }
  QJsonObject info;
  // Looked up once per process: a program installed later is noticed after a restart. Without it
  // the empty result is cached.
  static const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
  if (!ffprobe.isEmpty()) {
    QProcess p;
    p.setChildProcessModifier(IdleIoChild);
    p.start(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,width,height:format=duration", "-of", "json", path});
    // Generous: at its low priority on a busy machine, loading ffmpeg's libraries alone may take
    // seconds.
    if (p.waitForFinished(30000) && p.exitCode() == 0) {
      const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
      // With no video stream, first() on the empty array gives an undefined value, which ends as
      // an empty codec and a size of 0x0.
      const QJsonObject stream = o.value("streams").toArray().first().toObject();
      info["codec"] = stream.value("codec_name").toString();
      info["width"] = stream.value("width").toInt();
      info["height"] = stream.value("height").toInt();
      // ffprobe writes the duration as a string, such as "12.480000"; a missing one becomes 0.
      info["duration"] = o.value("format").toObject().value("duration").toString().toDouble();
    } else {
      // Not kept: a busy machine gets another try at the next listing.
      p.kill();
      p.waitForFinished(1000);
      return info;
    }
  }
  std::lock_guard lock(mutex_);
  // Bounds the memory: the whole cache goes, and files are probed again as they are asked for.
  if (probes_.size() > 2000) probes_.clear();
  probes_[path] = {{size, modified}, info};
  return info;
}

// Returns a JPEG, or an empty array with the reason in error. An empty picture is cached too, so a
// file without one does not start ffmpeg at every request.
QByteArray MediaLibrary::Thumbnail(const MediaName& name, QString& error) {
  const QString file = QString::fromStdString(name.FileName());
  const QString path = dir_ + file;
  struct stat st {};
  // The link test comes first because stat follows links and would report on the target.
  if (IsSymLink(path) || ::stat(Local(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = QStringLiteral("%1 is not in the media folder.").arg(file);
    return {};
  }
  // The inode tells a replaced file even if size and time agree. Times are in nanoseconds: 1.5 s
  // is 1,500,000,000.
  const Stamp stamp{
      static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  // Held to the end, so one ffmpeg runs at a time and a second request for the same clip finds the
  // first one's result. Probe takes mutex_ inside it, so code holding mutex_ must never lock this
  // one.
  std::lock_guard lock(thumbMutex_);
  if (auto it = thumbs_.find(path); it != thumbs_.end() && it->second.first == stamp) {
    if (it->second.second.isEmpty()) error = QStringLiteral("%1 has no picture.").arg(file);
    return it->second.second;
  }
  static const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) {
    error = QStringLiteral("Thumbnails need ffmpeg on the player's machine.");
    return {};
  }
  // Clips often open on black: a second in, or the middle of a shorter clip.
  const double duration =
      Probe(path, stamp.size, QFileInfo(path).lastModified().toMSecsSinceEpoch())
          .value("duration")
          .toDouble(0);
  // A 30 s clip is taken at 1 s, a 1.2 s clip at 0.6 s, and one of unknown length, counted as 0,
  // at its start.
  const double at = std::min(1.0, duration / 2);
  // Started from a request thread, it inherits that thread's lowered priority.
  QProcess p;
  p.setChildProcessModifier(IdleIoChild);
  p.start(ffmpeg, {"-nostdin",
                   "-v",
                   "error",
                   "-threads",
                   "1",
                   "-ss",
                   QString::number(at, 'f', 3),
                   "-i",
                   path,
                   "-frames:v",
                   "1",
                   "-vf",
                   QStringLiteral("scale=%1:-2").arg(kThumbnailWidth),
                   "-f",
                   "image2pipe",
                   "-c:v",
                   "mjpeg",
                   "-q:v",
                   "5",
                   "-"});
  if (!p.waitForFinished(30000)) {
    // Not kept: a busy machine gets another try.
    p.kill();
    p.waitForFinished(1000);
    error = QStringLiteral("%1: the thumbnail took too long.").arg(file);
    return {};
  }
  QByteArray jpeg = p.readAllStandardOutput();
  // A JPEG starts with these two bytes; any other output counts as no picture.
  if (p.exitCode() != 0 || !jpeg.startsWith("\xFF\xD8")) jpeg.clear();
  if (thumbs_.size() > 2000) thumbs_.clear();
  thumbs_[path] = {stamp, jpeg};
  if (jpeg.isEmpty()) error = QStringLiteral("%1 has no picture.").arg(file);
  return jpeg;
}

// Tries each number with each known extension instead of reading the folder, so other files never
// show up.
QJsonObject MediaLibrary::List() {
  QJsonArray numbers;
  const QDir dir(dir_);
  for (int n = 1; n <= kMaxVideoNumber; ++n) {
    QJsonArray files;
    bool winner = true;
    // The order of the extensions decides: the first file of a number that exists wins. A dangling
    // link is listed but cannot win, and leaves the place to the next one.
    for (const char* ext : kMediaExtensions) {
      const QString name = QString::number(n) + QLatin1String(ext);
      const QString path = dir_ + name;
      if (!Exists(path)) continue;
      const QFileInfo fi(path);
      QJsonObject f{{"name", name},
                    {"size", static_cast<double>(fi.size())},
                    {"wins", winner && fi.exists()},
                    {"link", fi.isSymLink()}};
      if (fi.exists() && !fi.isSymLink()) {
        // Until the probe thread has been there, the entry simply lacks codec, width, height and
        // duration.
        const QJsonObject info = CachedProbe(path, fi.size(), fi.lastModified().toMSecsSinceEpoch())
                                     .value_or(QJsonObject());
        for (auto it = info.begin(); it != info.end(); ++it) f[it.key()] = it.value();
      }
      if (fi.exists()) winner = false;
      files.append(f);
    }
    if (!files.isEmpty()) numbers.append(QJsonObject{{"number", n}, {"files", files}});
  }
  const QStorageInfo storage(dir_);
  return QJsonObject{{"media", numbers},
                     {"free", static_cast<double>(storage.bytesAvailable())},
                     {"maxUpload", static_cast<double>(maxUpload_)},
                     {"extensions", [] {
                        QJsonArray a;
                        for (const char* e : kMediaExtensions) a.append(QLatin1String(e));
                        return a;
                      }()}};
}

// Empty when the file may be changed. It takes no lock, since Finish, Remove and Rename call it
// with mutex_ held.
QString MediaLibrary::CheckTarget(const MediaName& name) const {
  const QString file = QString::fromStdString(name.FileName());
  const QString path = dir_ + file;
  if (IsSymLink(path)) {
    return QStringLiteral("%1 is a symbolic link: change it on the player's machine.").arg(file);
  }
  if (QFileInfo(path).absoluteFilePath() == settingsPath_) {
    return QStringLiteral("%1 is the settings file.").arg(file);
  }
  return {};
}

// Refuses early, before any data is taken. Write and Finish still check what really arrives.
QString MediaLibrary::CheckUpload(const MediaName& name, std::int64_t size) const {
  const QString file = QString::fromStdString(name.FileName());
  if (size < 0) return QStringLiteral("Send the file's size (Content-Length) with the upload.");
  if (size > maxUpload_) {
    return QStringLiteral("%1 is %2: the upload limit is %3.")
        .arg(file, Megabytes(size), Megabytes(maxUpload_));
  }
  if (size < static_cast<std::int64_t>(kMediaHeadSize)) {
    return QStringLiteral("%1 is not a video or picture the player can play.").arg(file);
  }
  if (QString why = CheckTarget(name); !why.isEmpty()) return why;
  const QStorageInfo storage(dir_);
  // With the reserve, a 100 MB upload needs 164 MB available.
  if (storage.isValid() && size + kReserveBytes > storage.bytesAvailable()) {
    return QStringLiteral("%1 (%2) does not fit: %3 free on the media disk.")
        .arg(file, Megabytes(size), Megabytes(storage.bytesAvailable()));
  }
  return {};
}

// The temporary file lies in the media folder itself, so the final rename stays on one file system
// and is a single step. The random name keeps uploads running side by side apart.
std::unique_ptr<MediaLibrary::Upload> MediaLibrary::BeginUpload(const MediaName& name,
                                                                QString& error) {
  const std::string temp =
      Local(dir_ + kTempPrefix + QString::fromStdString(RandomToken(12)) + ".part");
  // Never through a link, never over a file already there.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = QStringLiteral("The media folder cannot be written to.");
    return nullptr;
  }
  return std::unique_ptr<Upload>(new Upload(*this, name, fd, temp));
}

// Takes over the descriptor and the temporary file. The library must outlive the upload, which
// keeps a reference to it.
MediaLibrary::Upload::Upload(MediaLibrary& library, MediaName name, int fd, std::string tempPath)
    : library_(library),
      name_(std::move(name)),
      fd_(fd),
      tempPath_(std::move(tempPath)),
      buffer_(new char[kWriteBytes]) {}

// Dropping an upload at any point before Finish succeeds removes its temporary file.
MediaLibrary::Upload::~Upload() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

// Once it has returned false, every later call does too.
bool MediaLibrary::Upload::Write(const char* data, std::size_t size) {
  if (failed_) return false;
  // The first bytes may come spread over several calls; they are gathered here for the content
  // check in Finish.
  if (head_.size() < kMediaHeadSize) {
    head_.append(data, std::min(size, kMediaHeadSize - head_.size()));
  }
  written_ += static_cast<std::int64_t>(size);
  if (written_ > library_.maxUpload_) {
    failed_ = true;
    return false;
  }
  while (size > 0) {
    // With 1,000,000 bytes buffered, a piece of 100,000 is split: 48,576 fill the buffer, which is
    // flushed, and 51,424 start the next.
    const std::size_t n = std::min(size, kWriteBytes - buffered_);
    std::memcpy(buffer_.get() + buffered_, data, n);
    buffered_ += n;
    data += n;
    size -= n;
    if (buffered_ == kWriteBytes && !Flush()) return false;
  }
  return true;
}

// Writes out the whole buffer, going on after a partial write or an interrupting signal. A failure
// is final for the upload.
bool MediaLibrary::Upload::Flush() {
  const char* data = buffer_.get();
  std::size_t size = buffered_;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  onDisk_ += static_cast<std::int64_t>(buffered_);
  buffered_ = 0;
#if defined(__linux__)
  // Starts writing the new part out, and waits for the part before it: what is not on the disk
  // yet stays small, so the system never writes a whole upload out at once at the end.
  if (onDisk_ - syncedTo_ >= kSyncBytes) {
    // At 8 MB on disk there is no earlier part, so only the writing of 0 to 8 is started. At 16 MB
    // this waits for 0 to 8, then 8 to 16 is started.
    if (syncedTo_ >= kSyncBytes) {
      ::sync_file_range(
          fd_, syncedTo_ - kSyncBytes, kSyncBytes,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    ::sync_file_range(fd_, syncedTo_, onDisk_ - syncedTo_, SYNC_FILE_RANGE_WRITE);
    syncedTo_ = onDisk_;
  }
#endif
  return true;
}

// Returns an empty string on success. The order matters: the data is complete, recognized and on
// the disk before the clip's name points to it, so a failure leaves any older file of that name as
// it was.
QString MediaLibrary::Upload::Finish(std::int64_t expectedSize) {
  const QString file = QString::fromStdString(name_.FileName());
  // The last, partly filled buffer is still in memory. If this fails, the next line reports it.
  if (!failed_ && written_ == expectedSize) Flush();
  if (failed_) return QStringLiteral("%1 could not be written: the disk may be full.").arg(file);
  if (written_ != expectedSize) {
    return QStringLiteral("%1 was cut off after %2 of %3 bytes: nothing was kept.")
        .arg(file)
        .arg(written_)
        .arg(expectedSize);
  }
  if (!LooksLikeMedia(head_, name_.extension)) {
    return QStringLiteral("%1 is not a video or picture the player can play: nothing was kept.")
        .arg(file);
  }
  if (::fsync(fd_) != 0) return QStringLiteral("%1 could not be written.").arg(file);
  ::close(fd_);
  // Keeps the destructor from closing a number the system may have given to another file by then.
  fd_ = -1;
  std::lock_guard lock(library_.mutex_);
  // Checked again, since a link may have taken the name during the transfer.
  if (QString why = library_.CheckTarget(name_); !why.isEmpty()) return why;
  const std::string target = Local(library_.dir_ + file);
  // Replaces an older file of that name in one step; a player that has it open keeps reading the
  // old one.
  if (::rename(tempPath_.c_str(), target.c_str()) != 0) {
    return QStringLiteral("%1 could not be put in place.").arg(file);
  }
  // Tells the destructor that there is nothing left to remove.
  tempPath_.clear();
  library_.uploaded_ += static_cast<std::uint64_t>(written_);
  return {};
}

QString MediaLibrary::Remove(const MediaName& name) {
  std::lock_guard lock(mutex_);
  const QString file = QString::fromStdString(name.FileName());
  if (QString why = CheckTarget(name); !why.isEmpty()) return why;
  if (!Exists(dir_ + file)) return QStringLiteral("%1 is not in the media folder.").arg(file);
  // A clip playing from it plays on: the system keeps an open file until it is closed.
  if (::unlink(Local(dir_ + file).c_str()) != 0) {
    return QStringLiteral("%1 could not be deleted.").arg(file);
  }
  return {};
}

// Only the number changes; the extension stays with the content. Giving a file its own number is
// refused as already existing.
QString MediaLibrary::Rename(const MediaName& from, int toNumber) {
  std::lock_guard lock(mutex_);
  const QString file = QString::fromStdString(from.FileName());
  if (toNumber < 1 || toNumber > kMaxVideoNumber) {
    return QStringLiteral("The video number must be from 1 to 255.");
  }
  const MediaName to{toNumber, from.extension};
  const QString target = QString::fromStdString(to.FileName());
  if (QString why = CheckTarget(from); !why.isEmpty()) return why;
  if (QString why = CheckTarget(to); !why.isEmpty()) return why;
  if (!Exists(dir_ + file)) return QStringLiteral("%1 is not in the media folder.").arg(file);
  // Gives the clear message in the usual case; a file that appears after this test makes link fail
  // instead.
  if (Exists(dir_ + target)) {
    return QStringLiteral("%1 already exists: delete it first.").arg(target);
  }
  // A hard link, then the old name goes: the new name never replaces a file that came meanwhile.
  if (::link(Local(dir_ + file).c_str(), Local(dir_ + target).c_str()) != 0) {
    return QStringLiteral("%1 could not be renamed to %2.").arg(file, target);
  }
  ::unlink(Local(dir_ + file).c_str());
  return {};
}

}  // namespace kt::web
