#pragma once

#include <time.h>

#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

namespace kt::test {

// One line of the program's --trace file: CLOCK_MONOTONIC nanoseconds and what happened
// ("recv 530", "call SetVolume 79", "event Playing").
struct TraceLine {
  std::int64_t ns = 0;
  QString what;
};

inline std::vector<TraceLine> ReadTrace(const QString& path) {
  std::vector<TraceLine> lines;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const qsizetype space = raw.indexOf(' ');
    bool ok = false;
    const std::int64_t ns = raw.left(space).toLongLong(&ok);
    // The program may be writing the last line right now.
    if (space > 0 && ok) lines.push_back({ns, QString::fromUtf8(raw.mid(space + 1))});
  }
  return lines;
}

// The index of the first line from `from` on that reads `what` exactly, or -1.
inline int FindTrace(const std::vector<TraceLine>& lines, const QString& what,
                     std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].what == what) return static_cast<int>(i);
  }
  return -1;
}

// How many lines from `from` on start with `prefix`.
inline int CountTrace(const std::vector<TraceLine>& lines, const QString& prefix,
                      std::size_t from = 0) {
  int n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].what.startsWith(prefix) ? 1 : 0;
  return n;
}

// The clock of the trace's time stamps.
inline std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace kt::test
