#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "video/CallWatch.h"
#include "video/LibVlc.h"
#include "video/VideoFrame.h"
#include "video/VideoSurface.h"

namespace kt {

// One libvlc player and the pictures it decodes, which it keeps for the video surface. The engine
// plays one deck at a time and keeps others parked on their first frame, ready to go.
//
// libvlc calls the picture and event callbacks on its own threads; they never call libvlc (that
// can deadlock) and only hand over through Notify. Open and the destructor may take a while (the
// destructor stops the player): run them off the UI thread, which may call the rest once Open
// has returned. What the deck plays (Path, Threads, DropsLate) is fixed when it is made and may be
// read from any thread.
class VlcDeck {
 public:
  enum class Event { Playing, Paused, EndReached, TimeChanged, Error, Frame };
  // Called on libvlc's threads.
  using Notify = std::function<void(std::uint64_t deck, Event event)>;
  // The clip and how it is decoded. threads: decoding threads for this clip. dropLate: for a clip
  // they cannot keep up with, the decoder passes over the frames no other frame refers to;
  // otherwise every frame is decoded and a late start or a busy moment is caught up frame by
  // frame.
  struct Clip {
    QString path;
    int threads = 1;
    bool dropLate = false;
  };
  // Pictures are made at the surface's size and converted for its controls as they come, on
  // libvlc's thread, so that the UI thread only paints them.
  VlcDeck(LibVlc& vlc, libvlc_instance_t* instance, std::uint64_t id, const VideoSurface& surface,
          Notify notify, std::shared_ptr<FrameBin> bin, Clip clip,
          const CallWatch* watch = nullptr);
  ~VlcDeck();

  VlcDeck(const VlcDeck&) = delete;
  VlcDeck& operator=(const VlcDeck&) = delete;

  // Opens the media and starts it, in a player made beforehand when there is one (making one
  // opens the sound output, which takes milliseconds a cue should not wait for); the deck owns
  // the player from then on. A parked deck starts silent, to be paused once its first picture is
  // there (Park). False when libvlc refused.
  bool Open(bool parked, int volume, libvlc_media_player_t* ready = nullptr,
            std::int64_t fromMs = 0);
  // Pauses a parked deck that has shown its first pictures; called with each of them. libvlc's own
  // ways to stop on frame 0 (start paused, then step a frame) leave its clock behind: on resuming
  // it drops every frame up to the time spent waiting. A plain pause, asked for once frame 1 has
  // come, lands a frame or so later; the first picture and those after it are kept (First,
  // TakeHeld) to be shown when the deck is played.
  void Park();
  // libvlc passes over a first picture that comes later than the second is due, which a deck
  // opened while another plays may do on a busy machine; a parked deck then holds frame 1 or 2.
  // Its first picture is suspect when it took a frame's time longer than an opening usually
  // takes: open it again.
  bool FirstMayBeLater() const;
  // Marks of its first two pictures (`VideoFrame::Mark`; 0: not yet), when it was opened at the
  // clip's start: which frame it began on (`FirstFrames`).
  std::pair<std::uint64_t, std::uint64_t> OpeningMarks() const;
  // Opened into a clip, libvlc may first show a picture it decoded before it went there: the
  // clip's start, shown at once. A first picture with one of these marks is passed over (once).
  // Before Open.
  void PassOver(std::array<std::uint64_t, 4> marks);
  // How many were.
  int PassedOver() const;
  // How many times this deck's clip was opened again for that.
  int reopened = 0;
  // The engine's own marks, on the UI thread: Open has not returned yet (the deck is not to be
  // touched), and a picture came meanwhile.
  bool opening = false;
  bool pictureWaiting = false;
  // A pre-rolled cue. A parked deck keeps the pictures that follow its first until its pause
  // holds; at the cue they are shown one frame time apart, and the player resumes (where it
  // paused) when its next picture is due after them. A deck cued before its pause held is paused
  // now. The frame time, for the pictures that follow.
  std::chrono::milliseconds Cue();
  // The next picture kept while parked, in order; null when there is none left.
  Picture TakeHeld();
  // Once the pause has held: how long after the cue the player's next picture is due.
  std::optional<std::chrono::milliseconds> ResumeAfter() const;
  // Kept pictures not taken yet, and kept in all.
  std::size_t HeldLeft() const;
  std::size_t Kept() const;
  void Play();
  void Pause();
  // Pauses for good: the deck will not be seen again, and pictures still on their way are not
  // converted, which would take CPU from the deck that replaces it.
  void Dismiss();
  // As Dismiss, for a deck whose Open has not returned yet: it converts no more pictures, and its
  // stop will end it.
  void Forget() { dismissed_ = true; }
  void SetVolume(int volume);
  libvlc_state_t State() const;
  // libvlc's time moves in steps of a few hundred ms; between them it is carried on by the clock.
  std::int64_t TimeMs() const;
  std::int64_t LengthMs() const;
  double FrameRate() const;
  void SeekMs(std::int64_t ms);

  std::uint64_t Id() const { return id_; }
  const QString& Path() const { return path_; }
  int Threads() const { return threads_; }
  bool DropsLate() const { return dropLate_; }
  bool Settled() const { return settled_; }
  // Pictures libvlc has shown so far while playing, one that stands still (black before a fade)
  // included: one a frame, unless frames are passed over.
  std::uint64_t Displayed() const;
  // The newest picture, and the first; null before the first.
  Picture Latest() const;
  Picture First() const;

 private:
  static unsigned Format(void** opaque, char* chroma, unsigned* width, unsigned* height,
                         unsigned* pitches, unsigned* lines);
  static void* Lock(void* opaque, void** planes);
  static void Display(void* opaque, void* picture);
  static void OnEvent(const libvlc_event_t* event, void* deck);
  void AttachEvents(bool attach);
  void NotePaused();
  // The picture's shape on screen: the track's visible size and pixel aspect, as the format
  // callback reports only the decoder's padded size.
  std::pair<int, int> DisplaySize(unsigned codedWidth, unsigned codedHeight) const;
  std::chrono::milliseconds FrameInterval() const;
  std::optional<libvlc_video_track_t> VideoTrack() const;

  LibVlc& vlc_;
  libvlc_instance_t* instance_;
  const std::uint64_t id_;
  const VideoSurface& surface_;
  Notify notify_;
  std::shared_ptr<FrameBin> bin_;
  const CallWatch* watch_;
  const QString path_;
  const int threads_;
  const bool dropLate_;
  bool settled_ = false;
  bool pauseAsked_ = false;
  libvlc_media_t* media_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  bool attached_ = false;
  std::atomic<bool> dismissed_{false};

  mutable std::mutex mutex_;
  struct Slot {
    std::shared_ptr<VideoFrame> frame;
    std::uint64_t lockedAt = 0;  // 0: not with libvlc
  };
  std::vector<Slot> pool_;
  std::uint64_t locks_ = 0;
  int width_ = 0;
  int height_ = 0;
  YuvMatrix matrix_ = YuvMatrix::Bt601;
  bool fullRange_ = false;
  Picture latest_;
  Picture first_;
  std::array<std::uint64_t, 2> marks_{};
  std::array<std::uint64_t, 4> strays_{};
  int passedOver_ = 0;
  std::int64_t fromMs_ = 0;
  std::uint64_t pictures_ = 0;  // made so far, so that the surface can tell which it missed
  std::uint64_t displays_ = 0;  // shown by libvlc, the same picture again included
  std::chrono::steady_clock::time_point opened_;
  std::chrono::steady_clock::duration firstAfter_{};  // from opening to the first picture
  // While parked: the pictures after the first, with when each came, and when the pause held.
  struct Held {
    Picture picture;
    std::chrono::steady_clock::time_point at;
  };
  bool holding_ = false;
  std::vector<Held> held_;
  std::size_t heldTaken_ = 0;
  std::optional<std::chrono::steady_clock::time_point> pausedAt_;
  std::chrono::milliseconds interval_{40};
  // libvlc's last time and when it was first seen.
  mutable std::int64_t vlcTime_ = -1;
  mutable std::chrono::steady_clock::time_point vlcTimeSeen_;
  mutable std::int64_t timeGiven_ = -1;  // the last TimeMs, which never goes back a little
};

}  // namespace kt
