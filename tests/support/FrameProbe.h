#pragma once

// Clips that carry their own frame number, and a fast reader of it on the X screen. Shared by the
// end-to-end tests and bench_probe; X11 and ffmpeg only, no Qt, so the probe stays light.
//
// A marker clip is one background colour with a row of eight blocks across the middle of the
// picture, the frame number's bits from the left (white = 1, black = 0), counting from 0 and
// wrapping after 255. Frame 0 has all blocks black, so it differs from frames 1 and 2, and a black
// picture is told from it by the background beside the blocks. The picture is read from one row
// of the screen through its middle, which assumes the clip fills the screen (a 16:9 clip on the
// 1280x720 virtual display).

#include <cstdint>
#include <string>
#include <vector>

namespace kt::probe {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

bool Near(Rgb a, Rgb b, int tolerance);
bool IsBlack(Rgb c);
// The largest difference of one channel.
int Distance(Rgb a, Rgb b);
// "R,G,B", the form bench_probe takes on its command line.
std::string Describe(Rgb c);
Rgb ParseRgb(const std::string& text);

inline constexpr int kMarkerBits = 8;
inline constexpr int kMarkerFps = 25;

// The ffmpeg arguments (without "ffmpeg") for a marker clip: H.264, yuv420p, 25 frames a second.
std::vector<std::string> MarkerClipArgs(const std::string& path, Rgb background, double seconds,
                                        int width = 1280, int height = 720);
// Runs ffmpeg with those arguments; true when it made the file.
bool MakeMarkerClip(const std::string& path, Rgb background, double seconds, int width = 1280,
                    int height = 720);

// One look at the screen.
struct Look {
  Rgb background;      // the mean of the two samples beside the blocks
  bool even = false;   // the two background samples agree: one picture, not two halves
  int frame = -1;      // the marker's number; -1 when a block is neither white nor black
  bool black = false;  // background and blocks black: nothing, or the strobe's dark phase
};

// Reads the middle row of the X screen with one XGetImage per look.
class Screen {
 public:
  Screen();  // throws std::runtime_error without a display
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Look Read();
  Rgb Centre();  // the pixel at the centre of the screen
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  struct Impl;
  Impl* impl_;
  int width_ = 0, height_ = 0;
};

// The marker read from a row of pixels as wide as the picture (exposed for bench_probe's self
// check and for tests of a single row).
Look ReadRow(const std::vector<Rgb>& row);

// What a look shows, given the clips that may be on screen: the index of the clip whose
// background it is, kBlack, or kForeign for anything else (another colour, a torn picture).
inline constexpr int kBlack = -1;
inline constexpr int kForeign = -2;
int Classify(const Look& look, const std::vector<Rgb>& clips, int tolerance = 60);

}  // namespace kt::probe
