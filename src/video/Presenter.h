#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>

#include "video/VideoFrame.h"

namespace kt {

// One picture as the video surface hands it over: its screen pixels and how it is to be shown.
struct Shot {
  QImage image;  // Format_RGB32; null: black
  // The frame whose memory the pixels may be, held as long as the picture is.
  std::shared_ptr<const VideoFrame> frame;
  // The surface's count of the pictures it was given: the same picture with other controls keeps
  // its number.
  std::uint64_t serial = 0;
  bool black = false;  // black whatever the picture holds (dimmer 0, the strobe's dark phase)
  // When it is due, CLOCK_MONOTONIC ns; 0, or a time gone, is at once.
  std::int64_t dueNs = 0;
};

// Puts the surface's pictures into its native window off the UI thread, which only hands them
// over (the UI thread also takes the desk's packets, and a put waits for the display). Each
// picture is fitted into the window with its aspect ratio kept, centred, black around it, as the
// surface's own painting does; the last one stays up, and is put again when the window is exposed.
class Presenter {
 public:
  // Calls from the presenter's thread: "put" as a picture's put begins and "presented" once it is
  // done (the trace's marks), and a picture handed over but replaced before it was put.
  struct Hooks {
    std::function<void(const char*)> observer;
    std::function<void()> dropped;
  };

  virtual ~Presenter() = default;

  // A new picture, put when it is due. A picture still waiting for its time is put at once first
  // when `after` (the next picture of the same clip: it never passes over the waiting one), else
  // replaced; of several due at once, only the newest is put.
  virtual void Show(Shot shot, bool after) = 0;
  // The same picture, or the black, with other controls: at once. What is on screen takes its
  // darkness, and its pixels when it is the same picture; a waiting picture of the same number
  // takes both and keeps its time.
  virtual void Restate(Shot shot) = 0;
  // A waiting picture is put at once (the surface's delays are off).
  virtual void Hurry() = 0;
  // Puts what is up again (the window was exposed).
  virtual void Repaint() = 0;
  // While hidden nothing is put; shown again, the newest picture is.
  virtual void SetVisible(bool visible) = 0;
  // The native window was made again (Qt's winId changed).
  virtual void SetWindow(std::uint32_t window) = 0;
};

// Makes a presenter for a native window; null when it cannot present into it, and the surface
// paints as an ordinary widget instead.
using PresenterFactory =
    std::function<std::unique_ptr<Presenter>(std::uint32_t window, Presenter::Hooks hooks)>;

}  // namespace kt
