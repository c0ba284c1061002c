/*
 * One worker thread sleeps until Request fills the single job slot, moves the job out under the
 * mutex, then converts and calls done_ with the mutex free, so Request does not wait for a
 * conversion. The mutex guards job_ and quit_; buffers_ needs no lock because the worker alone
 * touches it.
 */
#include "video/PictureConverter.h"

#include <atomic>
#include <utility>

namespace kt {

// thread_ is declared last, so everything Run uses exists before it starts.
PictureConverter::PictureConverter(Done done)
    : done_(std::move(done)), thread_([this] { Run(); }) {}

PictureConverter::~PictureConverter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PictureConverter::Request(std::shared_ptr<const VideoFrame> frame, std::uint64_t serial,
                               const PictureAdjust& adjust) {
  {
    std::lock_guard lock(mutex_);
    job_ = Job{std::move(frame), serial, adjust};
  }
  wake_.notify_one();
}

QImage& PictureConverter::Buffer(int width, int height) {
  for (QImage& b : buffers_) {
    if (b.width() == width && b.height() == height && b.isDetached()) {
      // isDetached reads the count relaxed: see the painter's last reads before writing.
      std::atomic_thread_fence(std::memory_order_acquire);
      return b;
    }
  }
  // Enough for the picture on screen, one on its way there and the one being made.
  if (buffers_.size() >= 3) buffers_.erase(buffers_.begin());
  buffers_.emplace_back(width, height, QImage::Format_RGB32);
  return buffers_.back();
}

void PictureConverter::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || job_.has_value(); });
      // Tested before the job: a request still waiting at destruction is dropped.
      if (quit_) return;
      job = std::move(*job_);
      job_.reset();
    }
    if (!job.frame) continue;
    QImage& target = Buffer(job.frame->Width(), job.frame->Height());
    ConvertToRgb(*job.frame, job.adjust, reinterpret_cast<std::uint32_t*>(target.bits()),
                 target.bytesPerLine() / 4);
    // The result shares target's pixels; until the receiver lets go, Buffer passes over that
    // image.
    done_(Result{job.serial, job.adjust, target});
  }
}

}  // namespace kt
