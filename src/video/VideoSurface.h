#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "video/PictureConverter.h"
#include "video/Presenter.h"
#include "video/VideoFrame.h"

namespace kt {

// A decoded picture; when converted already (its Rgb() holds the screen pixels), the controls
// they were made for.
struct Picture {
  std::shared_ptr<const VideoFrame> frame;
  bool converted = false;
  PictureAdjust adjust;
  // Which decoder made it and its place among that decoder's pictures (from 1); 0: not counted.
  std::uint64_t stream = 0;
  std::uint64_t sequence = 0;
};

// Where the pictures appear: shows the frame it was last given, adjusted with the current picture
// controls, centred with its aspect ratio kept and black around it. It keeps that frame until it
// gets the next one, so nothing black or foreign shows between two clips. Pictures not converted
// yet for the controls are converted off the UI thread; meanwhile the last picture stays up.
//
// On X11 the surface is a native window of its own and a presenter (X11Presenter) puts the
// pictures into it on a thread of its own: the UI thread, which takes the desk's packets, only
// hands them over. Elsewhere (Qt's offscreen platform in the widget tests), or where the presenter
// cannot start, or with KORVANE_PRESENTER=qt, it paints them itself as an ordinary widget.
class VideoSurface : public QWidget {
  Q_OBJECT
 public:
  // Presenters from `presenters` (null: painted by Qt); by default the platform's.
  explicit VideoSurface(QWidget* parent = nullptr,
                        PresenterFactory presenters = PlatformPresenters());
  ~VideoSurface() override;
  // X11Presenters on Qt's xcb platform unless KORVANE_PRESENTER=qt; none elsewhere.
  static PresenterFactory PlatformPresenters();
  // Whether the pictures go through a presenter, into a native window of the surface's own (the
  // widgets over it must be native windows too, or it would cover them): from the start, until a
  // presenter fails to start.
  bool Presents() const { return static_cast<bool>(presenters_); }

  // Both show at once rather than at the next turn of the event loop: a cue or a strobe phase
  // is on screen as soon as it is decided (a picture still to be converted, as soon as it is).
  // A picture given a time (CLOCK_MONOTONIC ns: a cue's frame time) shows then and not before; with
  // a presenter it is handed over at once and its thread waits for that time.
  void ShowFrame(std::shared_ptr<const VideoFrame> frame);
  void ShowPicture(const Picture& picture, std::int64_t dueNs = 0);
  void SetAdjust(const PictureAdjust& adjust);

  const std::shared_ptr<const VideoFrame>& Frame() const { return frame_; }
  const PictureAdjust& Adjust() const { return adjust_; }
  // Pictures given to the surface so far. Safe from any thread.
  std::uint64_t FramesShown() const { return framesShown_.load(std::memory_order_relaxed); }
  // Decoded pictures that never reached the screen: passed over for a newer one before they were
  // given to the surface, or given and replaced before they were painted. Safe from any thread.
  std::uint64_t FramesDropped() const { return framesDropped_.load(std::memory_order_relaxed); }
  // Called with each counted picture's decoder and place among its pictures as it is given to
  // the surface: a new decoder's first picture is a clip's first on screen.
  void SetPictureWatch(std::function<void(std::uint64_t stream, std::uint64_t sequence)> watch) {
    pictureWatch_ = std::move(watch);
  }
  // Asked with each counted picture, after the watch: how long (us) it waits after `atNs`, when it
  // would show otherwise (the time it was given, or now), so that it shows on a time of the
  // caller's (a sync group's); 0, or unset, shows it then. A picture of the same decoder that
  // comes meanwhile shows the waiting one first; another decoder's, or a frame, takes its place.
  using PictureDelay =
      std::function<std::int64_t(std::uint64_t stream, std::uint64_t sequence, std::int64_t atNs)>;
  void SetPictureDelay(PictureDelay delay);
  // Called before and after each paint ("paint", "painted"), on the UI thread: the trace's view of
  // how long painting keeps the thread from the desk's packets (with a presenter, how long handing
  // the picture over does); and with a presenter, on its thread, as it puts a picture or the
  // black into the window and when it has ("put", "presented").
  void SetPaintObserver(std::function<void(const char*)> observer);
  // The picture on screen without a copy (with a presenter, the newest handed over): it shares its
  // pixels, which live as long as the frame given with it (null when the picture owns them) is
  // held. Null when there is none.
  struct Shown {
    QImage image;
    std::shared_ptr<const VideoFrame> frame;
    bool dark = false;  // black on screen whatever the picture holds (the strobe's dark phase)
  };
  Shown OnScreen() const { return {image_, imageFrame_, adjust_.Black()}; }
  // The size, in device pixels, frames should be made at. Safe from any thread.
  QSize FrameSize() const;
  // The controls frames should be converted for ahead of painting: the current ones, or during
  // the strobe's dark phase those of its lit phase. Safe from any thread.
  PictureAdjust FrameAdjust() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;
  // None with a presenter: Qt paints nothing into the window.
  QPaintEngine* paintEngine() const override;

 private:
  void Refresh();
  void Present(const Picture& picture, std::int64_t dueNs = 0, bool after = false);
  void PresentWaiting();
  // Once the native window is there; falls back to Qt's painting when it cannot.
  void StartPresenter();
  void Hand();
  // What the frame should be converted for: the controls, or the lit phase's while dark.
  const PictureAdjust& Wanted() const { return adjust_.Black() ? lit_ : adjust_; }
  bool Ready(const PictureAdjust& adjust) const;
  void RequestIfNeeded();
  void Converted(PictureConverter::Result result);

  std::shared_ptr<const VideoFrame> frame_;
  std::function<void(std::uint64_t, std::uint64_t)> pictureWatch_;
  std::function<void(const char*)> paintObserver_;
  PictureDelay pictureDelay_;
  QTimer* delayTimer_ = nullptr;
  Picture waiting_;
  PictureAdjust adjust_;
  // The picture painted, and the frame whose memory it may be (kept alive with it).
  QImage image_;
  std::shared_ptr<const VideoFrame> imageFrame_;
  // Frames are recycled, so a picture is known by when it was given, not by its address.
  std::uint64_t frameSerial_ = 0;
  std::uint64_t imageSerial_ = 0;
  PictureAdjust imageAdjust_;
  // The conversion asked for last, so that it is not asked for twice.
  std::uint64_t requestedSerial_ = 0;
  PictureAdjust requestedAdjust_;
  // The controls before the strobe's dark phase: frames that come meanwhile are made ready for
  // them, so that the lit phase starts as promptly as the dark one.
  PictureAdjust lit_;
  std::atomic<std::uint64_t> frameSize_{0};
  std::atomic<std::uint64_t> framesShown_{0};
  std::atomic<std::uint64_t> framesDropped_{0};
  std::uint64_t lastStream_ = 0;
  std::uint64_t lastSequence_ = 0;
  mutable std::mutex frameAdjustMutex_;
  PictureAdjust frameAdjust_;
  std::unique_ptr<PictureConverter> converter_;
  PresenterFactory presenters_;
  bool presenterTried_ = false;
  // The presenter's observer, which SetPaintObserver may change while it runs.
  std::mutex observerMutex_;
  std::function<void(const char*)> presentObserver_;
  // When the frame is due, and whether it follows a waiting picture of the same clip.
  std::int64_t frameDueNs_ = 0;
  bool frameAfter_ = false;
  std::uint64_t givenStream_ = 0;
  // The picture the presenter was given last.
  std::uint64_t handedSerial_ = 0;
  std::unique_ptr<Presenter> presenter_;
};

}  // namespace kt
