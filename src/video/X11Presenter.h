#pragma once

#include <QRect>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "video/Presenter.h"

struct xcb_connection_t;

namespace kt {

// Puts the surface's pictures into its X window from a thread of its own, over an X connection of
// its own (Qt's belongs to the UI thread): the thread waits for each picture's time on the
// monotonic clock, paints it fitted into one of two shared memory segments (MIT-SHM) and puts it;
// the next picture goes into the other segment, so that it never waits for the display to have
// read the one before. Where the display shares no memory with us the pixels go over the
// connection. It hears the window's exposes and size itself, so that an overlay hiding or the
// window mapping shows the last picture again without the UI thread.
class X11Presenter final : public Presenter {
 public:
  // On the display of $DISPLAY. Null when it cannot be reached, or the window is not there or
  // its pixels are not 32-bit xRGB in this machine's byte order.
  static std::unique_ptr<X11Presenter> Start(std::uint32_t window, Hooks hooks);
  ~X11Presenter() override;

  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  void Show(Shot shot, bool after) override;
  void Restate(Shot shot) override;
  void Hurry() override;
  void Repaint() override;
  void SetVisible(bool visible) override;
  void SetWindow(std::uint32_t window) override;

  // Whether pictures go through shared memory (after the first put; before it, whether the
  // display offers it).
  bool SharedMemory() const { return shm_; }

 private:
  struct Segment {
    std::uint32_t id = 0;  // the display's name for it
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    bool busy = false;  // put, and the display may still be reading it
  };

  X11Presenter(xcb_connection_t* connection, Hooks hooks);
  // On the presenter's thread, or before it starts.
  bool Attach(std::uint32_t window);
  void Run();
  void Wake();
  // Whether there were any.
  bool HandleEvents();
  void Put(const Shot& shot);
  void FillBlack(const QRect& rect);
  std::uint8_t* Buffer(std::size_t bytes);
  bool MakeSegments(std::size_t bytes);
  void FreeSegments();
  void Sync();

  xcb_connection_t* const c_;
  const Hooks hooks_;
  int wakeFd_ = -1;
  int timerFd_ = -1;

  // Between the threads.
  std::mutex mutex_;
  std::deque<Shot> queue_;  // waiting for their time, in order
  Shot current_;            // the newest that came due: on screen unless hidden
  bool repaint_ = true;
  bool visible_ = true;
  bool quit_ = false;
  bool windowChanged_ = false;
  std::uint32_t newWindow_ = 0;

  // The presenter thread's own.
  std::uint32_t window_ = 0;
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool blackUp_ = false;  // the window is all black
  bool shm_ = false;
  std::uint8_t shmEvent_ = 0;  // the completion event's type
  std::size_t maxRequestBytes_ = 0;
  std::vector<Segment> segments_;
  std::size_t nextSegment_ = 0;
  std::vector<std::uint8_t> heap_;  // the pixels, where the display shares no memory
  std::thread thread_;
};

// Makes X11Presenters (PresenterFactory).
std::unique_ptr<Presenter> MakeX11Presenter(std::uint32_t window, Presenter::Hooks hooks);

}  // namespace kt
