// The trace is written by a thread of its own: every line from every thread reaches the file, each
// thread's in its order, soon while the program runs and all of them when it ends.
#include "app/Trace.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace kt {
namespace {

QStringList Lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(TraceTest, EveryThreadsLinesArriveInTheirOrderSoonAndAtTheEnd) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trace");
  auto trace = Trace::Open(path);
  ASSERT_TRUE(trace);

  trace->Line("first");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines(path).isEmpty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(Lines(path).size(), 1) << "a line waits for the end of the run";

  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&trace, t] {
      for (int i = 0; i < kEach; ++i) trace->Line(QString("t%1 %2").arg(t).arg(i));
    });
  }
  for (auto& t : threads) t.join();
  trace.reset();

  const QStringList lines = Lines(path);
  ASSERT_EQ(lines.size(), 1 + kThreads * kEach);
  std::map<QString, int> next;
  long long lastNs = 0;
  for (const QString& line : lines.mid(1)) {
    const QStringList parts = line.split(' ');
    ASSERT_EQ(parts.size(), 3) << line.toStdString();
    EXPECT_EQ(parts[2].toInt(), next[parts[1]]++) << line.toStdString();
    // Stamps are taken before the line is queued: each thread's rise.
    if (parts[1] == "t0") {
      EXPECT_GE(parts[0].toLongLong(), lastNs);
      lastNs = parts[0].toLongLong();
    }
  }
}

}  // namespace
}  // namespace kt
