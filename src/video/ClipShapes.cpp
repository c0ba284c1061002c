/*
 * Keeps clip shapes in a map and fills it from a one-thread pool. Find compares the file's size
 * and change time with the entry; on a mismatch it resets the entry and queues Read, which stores
 * the shape and then reports it. The mutex guards only the map, so no lookup waits for a header.
 */
#include "video/ClipShapes.h"

#include <QDateTime>
#include <QFileInfo>

namespace kt {

ClipShapes::ClipShapes(Reader read, Learned learned)
    : read_(std::move(read)), learned_(std::move(learned)) {
  worker_.setMaxThreadCount(1);
  // libvlc parses on a thread of its own; this one mostly waits for it.
  worker_.setThreadPriority(QThread::LowPriority);
}

ClipShapes::~ClipShapes() {
  closing_ = true;
  worker_.clear();
  worker_.waitForDone();
}

std::optional<ClipShape> ClipShapes::Find(const QString& path) {
  const QFileInfo file(path);
  if (!file.isFile()) return std::nullopt;
  const qint64 size = file.size();
  const qint64 modified = file.lastModified().toMSecsSinceEpoch();
  {
    std::lock_guard lock(mutex_);
    // A new entry has size -1, which no file has, so a first lookup falls through to the queueing.
    Known& known = known_[path];
    if (known.size == size && known.modified == modified) {
      if (known.read) return known.shape;
      return std::nullopt;
    }
    known = Known{size, modified, false, {}};
  }
  worker_.start([this, path, size, modified] { Read(path, size, modified); });
  return std::nullopt;
}

void ClipShapes::Read(const QString& path, qint64 size, qint64 modified) {
  if (closing_) return;
  const ClipShape shape = read_(path);
  {
    std::lock_guard lock(mutex_);
    Known& known = known_[path];
    // The file changed meanwhile: its newer read is queued.
    if (known.size != size || known.modified != modified) return;
    known.shape = shape;
    known.read = true;
  }
  // Called after the lock is released, so the callback may call Find without deadlock.
  if (!closing_ && learned_) learned_(path);
}

void ClipShapes::Wait() {
  worker_.waitForDone();
}

}  // namespace kt
