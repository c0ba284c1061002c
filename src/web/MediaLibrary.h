#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "web/Requests.h"

namespace kt::web {

// The media folder as the console sees it: files by number, uploads, renames and deletes, all
// confined to the folder. Safe from any thread; used on the server's threads only.
class MediaLibrary {
 public:
  MediaLibrary(QString mediaDir, QString settingsPath, std::int64_t maxUploadBytes);
  ~MediaLibrary();

  // The folder by number (which file wins), free space and the upload limit. Never waits for
  // ffprobe: facts not known yet are looked up on a thread of its own for a later listing.
  QJsonObject List();

  // Why an upload of this many bytes under this name cannot start; empty when it can.
  QString CheckUpload(const MediaName& name, std::int64_t size) const;

  // One upload: written to a hidden temporary file in the folder, checked, then renamed over
  // the name at once, so that a clip playing from the old file plays on and the next cue opens
  // the new one. Anything but Finish leaves nothing behind.
  class Upload {
   public:
    ~Upload();
    bool Write(const char* data, std::size_t size);
    // Checks the content and the size and renames; returns the refusal, or empty.
    QString Finish(std::int64_t expectedSize);

   private:
    friend class MediaLibrary;
    Upload(MediaLibrary& library, MediaName name, int fd, std::string tempPath);
    // Writes what is gathered; false when the disk refused it.
    bool Flush();
    MediaLibrary& library_;
    MediaName name_;
    int fd_ = -1;
    std::string tempPath_;
    std::string head_;
    std::int64_t written_ = 0;  // received so far
    bool failed_ = false;
    // The network hands the body over in small pieces: it is gathered here and written in large
    // ones, and the disk is kept busy with it as it comes rather than in one burst at the end.
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::int64_t onDisk_ = 0;
    std::int64_t syncedTo_ = 0;
  };
  std::unique_ptr<Upload> BeginUpload(const MediaName& name, QString& error);

  // A small JPEG of one picture of the file (a second in, or the middle of a shorter clip),
  // made by ffmpeg at the server's lowered priority, one at a time, and kept until the file
  // changes. Empty, with the reason, when there is none.
  QByteArray Thumbnail(const MediaName& name, QString& error);

  QString Remove(const MediaName& name);
  QString Rename(const MediaName& from, int toNumber);

  // Leftovers of uploads cut off by a crash.
  void RemoveStaleUploads();

  std::int64_t MaxUploadBytes() const { return maxUpload_; }
  std::uint64_t UploadedBytes() const { return uploaded_; }

 private:
  // Refuses names that are symbolic links or the settings file.
  QString CheckTarget(const MediaName& name) const;
  QJsonObject Probe(const QString& path, std::int64_t size, std::int64_t modified);
  // The cached facts of the file, or nothing yet (the file is then queued for the prober).
  std::optional<QJsonObject> CachedProbe(const QString& path, std::int64_t size,
                                         std::int64_t modified);
  void ProbeLoop();

  QString dir_;  // ends with a separator
  QString settingsPath_;
  std::int64_t maxUpload_;
  std::mutex mutex_;  // the probe cache, and one change at a time
  std::map<QString, std::pair<std::pair<std::int64_t, std::int64_t>, QJsonObject>> probes_;
  // A file is known by its inode, size and change time: a replaced file is a new one.
  struct Stamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::mutex thumbMutex_;  // the cache below, and one ffmpeg at a time
  std::map<QString, std::pair<Stamp, QByteArray>> thumbs_;
  std::atomic<std::uint64_t> uploaded_{0};
  // Files waiting for ffprobe (under mutex_), and the thread that runs it, one at a time.
  std::set<QString> toProbe_;
  std::condition_variable probeWanted_;
  bool stopping_ = false;
  std::thread prober_;
};

}  // namespace kt::web
