#pragma once

#include <QString>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "show/ShowView.h"
#include "video/MediaEngine.h"

namespace kt {

// Opt-in event trace for measurements: one line per event, "<monotonic ns> <what>". Off unless a
// file is given; when off nothing of it is installed, so it costs nothing. A thread of its own
// writes the lines out every few milliseconds: a flood's reader traces every datagram, and a
// write per line would cost it more than the datagram does (and hold the file from the UI thread).
class Trace {
 public:
  // Returns null when the file cannot be opened.
  static std::shared_ptr<Trace> Open(const QString& path);
  ~Trace();

  // Safe from any thread; lines of one thread keep their order.
  void Line(const QString& what);
  static std::int64_t NowNs();

 private:
  explicit Trace(std::FILE* f);
  void Write();

  std::FILE* file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

// Wraps an engine factory so that every engine call and event is traced.
MediaEngineFactory TracingEngineFactory(MediaEngineFactory inner, std::shared_ptr<Trace> trace);
// A view that traces what the show asks of it ("view video hidden") before passing it on: the
// area's reveal is not otherwise visible from outside while the screen behind it is black.
std::unique_ptr<ShowView> TracingView(ShowView& inner, std::shared_ptr<Trace> trace);

}  // namespace kt
