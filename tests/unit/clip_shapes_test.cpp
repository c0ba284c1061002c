#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "video/ClipShapes.h"

namespace kt {
namespace {

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads the header as a clip's width: its size in bytes.
struct Reader {
  std::mutex mutex;
  std::map<QString, int> reads;
  std::vector<QString> learned;
  ClipShape Read(const QString& path) {
    std::lock_guard lock(mutex);
    ++reads[path];
    return {static_cast<int>(QFileInfo(path).size()), 1080, 25, false};
  }
};

TEST(ClipShapes, ReadOnceOffTheCallersThreadAndAgainWhenTheFileChanges) {
  QTemporaryDir dir;
  const QString clip = dir.filePath("1.mp4");
  ASSERT_TRUE(Write(clip, "abcd"));
  Reader reader;
  ClipShapes shapes([&](const QString& p) { return reader.Read(p); },
                    [&](const QString& p) {
                      std::lock_guard lock(reader.mutex);
                      reader.learned.push_back(p);
                    });

  // Unknown at first: the caller goes on without it.
  EXPECT_FALSE(shapes.Find(clip));
  shapes.Learn(clip);
  shapes.Wait();
  const auto known = shapes.Find(clip);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->width, 4);
  EXPECT_EQ(reader.reads[clip], 1) << "read again while known or on its way";
  EXPECT_EQ(reader.learned, std::vector<QString>{clip});

  // Replaced by another file: read again, the old shape no longer given.
  ASSERT_TRUE(Write(clip, "abcdefgh"));
  QFile(clip).setFileTime(QDateTime::currentDateTime().addSecs(5),
                          QFileDevice::FileModificationTime);
  EXPECT_FALSE(shapes.Find(clip));
  shapes.Wait();
  ASSERT_TRUE(shapes.Find(clip));
  EXPECT_EQ(shapes.Find(clip)->width, 8);
  EXPECT_EQ(reader.reads[clip], 2);

  // What is not a file is never read.
  EXPECT_FALSE(shapes.Find(dir.filePath("missing.mp4")));
  EXPECT_FALSE(shapes.Find(dir.path()));
  shapes.Wait();
  EXPECT_EQ(reader.reads.size(), 1u);
}

TEST(ClipShapes, ClosingWaitsOnlyForTheReadInProgress) {
  QTemporaryDir dir;
  std::atomic<int> reads{0};
  std::atomic<bool> release{false};
  std::thread releaser;
  {
    ClipShapes shapes(
        [&](const QString&) {
          ++reads;
          while (!release) QThread::msleep(1);
          return ClipShape{};
        },
        nullptr);
    for (int i = 0; i < 5; ++i) {
      const QString clip = dir.filePath(QString::number(i) + ".mp4");
      ASSERT_TRUE(Write(clip, "x"));
      shapes.Learn(clip);
    }
    while (reads == 0) QThread::msleep(1);
    // The read in progress ends while the closing waits for it.
    releaser = std::thread([&] {
      QThread::msleep(500);
      release = true;
    });
  }
  releaser.join();
  EXPECT_EQ(reads, 1) << "queued reads ran after closing began";
}

}  // namespace
}  // namespace kt
