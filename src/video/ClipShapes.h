#pragma once

#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "video/DecodeThreads.h"

namespace kt {

// What each clip's header says about its video, read on a worker thread of its own and kept while
// the file stays the same (path, size and change time): reading one takes a few milliseconds, up
// to a few hundred, which neither a cue nor the UI thread may wait for.
class ClipShapes {
 public:
  // Reads one clip's header; called on the worker.
  using Reader = std::function<ClipShape(const QString& path)>;
  // Called on the worker when a clip's shape has been read.
  using Learned = std::function<void(const QString& path)>;
  ClipShapes(Reader read, Learned learned);
  // Waits for the read in progress; the ones still queued are dropped.
  ~ClipShapes();

  ClipShapes(const ClipShapes&) = delete;
  ClipShapes& operator=(const ClipShapes&) = delete;

  // The shape of the file as it is now when it has been read; otherwise none, and it is read.
  // Never waits for a read.
  std::optional<ClipShape> Find(const QString& path);
  // Has the file read unless its shape is known or on its way.
  void Learn(const QString& path) { Find(path); }
  // Waits until nothing is queued or being read.
  void Wait();

 private:
  struct Known {
    qint64 size = -1;
    qint64 modified = 0;
    bool read = false;  // false: on its way
    ClipShape shape;
  };
  void Read(const QString& path, qint64 size, qint64 modified);

  Reader read_;
  Learned learned_;
  std::mutex mutex_;
  std::map<QString, Known> known_;
  std::atomic<bool> closing_{false};
  QThreadPool worker_;
};

}  // namespace kt
