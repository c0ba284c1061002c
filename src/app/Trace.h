#pragma once

#include <QString>
#include <cstdio>
#include <memory>

#include "show/ShowView.h"
#include "video/MediaEngine.h"

namespace kt {

// Opt-in event trace for measurements: one line per event, "<monotonic ns> <what>". Off unless a
// file is given; when off nothing of it is installed, so it costs nothing.
class Trace {
 public:
  // Returns null when the file cannot be opened.
  static std::shared_ptr<Trace> Open(const QString& path);
  ~Trace();

  void Line(const QString& what);
  static std::int64_t NowNs();

 private:
  explicit Trace(std::FILE* f) : file_(f) {}
  std::FILE* file_;
};

// Wraps an engine factory so that every engine call and event is traced.
MediaEngineFactory TracingEngineFactory(MediaEngineFactory inner, std::shared_ptr<Trace> trace);
// A view that traces what the show asks of it ("view video hidden") before passing it on: the
// area's reveal is not otherwise visible from outside while the screen behind it is black.
std::unique_ptr<ShowView> TracingView(ShowView& inner, std::shared_ptr<Trace> trace);

}  // namespace kt
