#pragma once

#include <QString>
#include <cstdio>
#include <memory>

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

}  // namespace kt
