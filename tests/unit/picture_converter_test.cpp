// Conversions off the UI thread: the result is the picture the controls make, and a request made
// while another waits replaces it, so a run of control changes costs one conversion, not a queue.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "video/PictureConverter.h"

namespace kt {
namespace {

// HD, so that a conversion takes far longer than a run of requests.
std::shared_ptr<VideoFrame> Grey(int y) {
  auto f = std::make_shared<VideoFrame>(1280, 720, YuvMatrix::Bt709, false);
  for (int p = 0; p < 3; ++p) {
    std::fill_n(f->Plane(p), f->Pitch(p) * f->Lines(p), static_cast<std::uint8_t>(p ? 128 : y));
  }
  return f;
}

struct Results {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PictureConverter::Result> got;

  bool WaitFor(std::uint64_t serial) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return !got.empty() && got.back().serial == serial; });
  }
};

TEST(PictureConverter, MakesWhatTheControlsMakeAndOnlyTheNewestOfARun) {
  Results results;
  PictureConverter converter([&](PictureConverter::Result r) {
    std::lock_guard lock(results.mutex);
    results.got.push_back(std::move(r));
    results.changed.notify_all();
  });
  const auto frame = Grey(180);
  PictureAdjust dim;
  dim.enabled = true;
  dim.brightness = 0.5f;
  for (std::uint64_t serial = 1; serial <= 50; ++serial) converter.Request(frame, serial, dim);
  ASSERT_TRUE(results.WaitFor(50));

  std::vector<std::uint32_t> expected(1280 * 720);
  ConvertToRgb(*frame, dim, expected.data(), 1280);
  std::lock_guard lock(results.mutex);
  const QImage& image = results.got.back().image;
  ASSERT_EQ(image.size(), QSize(1280, 720));
  EXPECT_EQ(image.pixel(10, 10) & 0xffffffu, expected[10 * 1280 + 10] & 0xffffffu);
  EXPECT_EQ(results.got.back().adjust, dim);
  EXPECT_LT(results.got.size(), 50u) << "every request of the run was converted";
}

TEST(PictureConverter, GoesWithARequestStillWaiting) {
  PictureConverter converter([](PictureConverter::Result) {});
  for (std::uint64_t serial = 1; serial <= 5; ++serial) converter.Request(Grey(90), serial, {});
}

}  // namespace
}  // namespace kt
