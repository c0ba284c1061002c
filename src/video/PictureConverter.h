#pragma once

#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "video/VideoFrame.h"

namespace kt {

// Converts pictures for the controls on a thread of its own, so that a change of the controls
// never holds up the UI thread (which also reads the desk). Only the newest request counts: one
// made while another waits replaces it.
class PictureConverter {
 public:
  struct Result {
    std::uint64_t serial = 0;  // as given with the request
    PictureAdjust adjust;
    QImage image;
  };
  // Called on the converter's thread.
  using Done = std::function<void(Result)>;

  explicit PictureConverter(Done done);
  ~PictureConverter();  // waits for a conversion under way

  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  void Request(std::shared_ptr<const VideoFrame> frame, std::uint64_t serial,
               const PictureAdjust& adjust);

 private:
  struct Job {
    std::shared_ptr<const VideoFrame> frame;
    std::uint64_t serial;
    PictureAdjust adjust;
  };
  void Run();
  QImage& Buffer(int width, int height);

  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool quit_ = false;
  // Pictures already made are written again once nobody else holds them: fresh memory costs a
  // page fault per page.
  std::vector<QImage> buffers_;
  std::thread thread_;
};

}  // namespace kt
