#include "FrameProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kt::probe {
namespace {

// Where the blocks and the background samples are, as fractions of the picture: the blocks span
// the middle half of the picture's width, each 1/16 wide and 1/6 high; the background is sampled
// at 1/8 and 7/8 of the width. Generous sizes: scaling and 4:2:0 chroma only blur the edges.
int BlockLeft(int width, int bit) {
  return width / 4 + bit * width / 16;
}

Rgb Mean(const std::vector<Rgb>& row, int from, int to) {
  from = std::max(from, 0);
  to = std::min<int>(to, static_cast<int>(row.size()));
  long r = 0, g = 0, b = 0;
  const int n = std::max(to - from, 1);
  for (int x = from; x < to; ++x) {
    r += row[static_cast<std::size_t>(x)].r;
    g += row[static_cast<std::size_t>(x)].g;
    b += row[static_cast<std::size_t>(x)].b;
  }
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

bool IsWhite(Rgb c) {
  return std::min({c.r, c.g, c.b}) > 150;
}
bool IsDark(Rgb c) {
  return std::max({c.r, c.g, c.b}) < 90;
}

int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long v = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(v * 255 / max);
}

}  // namespace

bool Near(Rgb a, Rgb b, int tolerance) {
  return Distance(a, b) <= tolerance;
}

bool IsBlack(Rgb c) {
  return std::max({c.r, c.g, c.b}) < 30;
}

int Distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string Describe(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

Rgb ParseRgb(const std::string& text) {
  Rgb c;
  if (std::sscanf(text.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3) {
    throw std::runtime_error("bad colour " + text);
  }
  return c;
}

std::vector<std::string> MarkerClipArgs(const std::string& path, Rgb background, double seconds,
                                        int width, int height) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", background.r & 255, background.g & 255,
                background.b & 255);
  const int top = height / 2 - height / 12;
  const int blockW = width / 16;
  const int blockH = height / 6;
  const auto box = [&](int x, int w, const char* fill) {
    return "drawbox=x=" + std::to_string(x) + ":y=" + std::to_string(top) +
           ":w=" + std::to_string(w) + ":h=" + std::to_string(blockH) + ":color=" + fill +
           ":t=fill";
  };
  // A black strip, then each bit's block lit on the frames whose number has that bit.
  std::string filter = box(BlockLeft(width, 0), kMarkerBits * blockW, "black");
  for (int bit = 0; bit < kMarkerBits; ++bit) {
    const int weight = 1 << (kMarkerBits - 1 - bit);
    filter += "," + box(BlockLeft(width, bit), blockW, "white") + ":enable='mod(floor(n/" +
              std::to_string(weight) + "),2)'";
  }
  // An HD clip as a camera makes it: BT.709, limited range, and tagged so.
  filter += ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
  return {"-nostdin",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "lavfi",
          "-i",
          "color=c=" + std::string(colour) + ":s=" + std::to_string(width) + "x" +
              std::to_string(height) + ":r=" + std::to_string(kMarkerFps) +
              ":d=" + std::to_string(seconds),
          "-vf",
          filter,
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-colorspace",
          "bt709",
          "-color_primaries",
          "bt709",
          "-color_trc",
          "bt709",
          "-color_range",
          "tv",
          path};
}

bool MakeMarkerClip(const std::string& path, Rgb background, double seconds, int width,
                    int height) {
  std::vector<std::string> args = MarkerClipArgs(path, background, seconds, width, height);
  args.insert(args.begin(), "ffmpeg");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  struct stat st {};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(path.c_str(), &st) == 0 &&
         st.st_size > 0;
}

Look ReadRow(const std::vector<Rgb>& row) {
  const int width = static_cast<int>(row.size());
  const int half = std::max(width / 160, 1);  // 8 px of each sample at 1280
  Look look;
  const Rgb left = Mean(row, width / 8 - half, width / 8 + half);
  const Rgb right = Mean(row, width * 7 / 8 - half, width * 7 / 8 + half);
  look.background = {(left.r + right.r) / 2, (left.g + right.g) / 2, (left.b + right.b) / 2};
  look.even = Near(left, right, 24);
  int frame = 0;
  bool allDark = true;
  for (int bit = 0; bit < kMarkerBits && frame >= 0; ++bit) {
    const int middle = BlockLeft(width, bit) + width / 32;
    const Rgb c = Mean(row, middle - half * 2, middle + half * 2);
    if (IsWhite(c)) {
      frame = frame * 2 + 1;
      allDark = false;
    } else if (IsDark(c)) {
      frame = frame * 2;
      allDark = allDark && IsBlack(c);
    } else {
      frame = -1;
      allDark = false;
    }
  }
  look.frame = frame;
  look.black = allDark && look.even && IsBlack(look.background);
  return look;
}

int Classify(const Look& look, const std::vector<Rgb>& clips, int tolerance) {
  if (look.black) return kBlack;
  if (!look.even || look.frame < 0) return kForeign;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (Near(look.background, clips[i], tolerance)) return static_cast<int>(i);
  }
  return kForeign;
}

struct Screen::Impl {
  Display* display = nullptr;
  Window root = 0;
};

Screen::Screen() : impl_(new Impl) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    delete impl_;
    throw std::runtime_error("cannot open the X display");
  }
  const int screen = DefaultScreen(impl_->display);
  impl_->root = RootWindow(impl_->display, screen);
  width_ = DisplayWidth(impl_->display, screen);
  height_ = DisplayHeight(impl_->display, screen);
}

Screen::~Screen() {
  XCloseDisplay(impl_->display);
  delete impl_;
}

Look Screen::Read() {
  std::vector<Rgb> row(static_cast<std::size_t>(width_));
  XImage* image = XGetImage(impl_->display, impl_->root, 0, height_ / 2,
                            static_cast<unsigned>(width_), 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ReadRow(row);
  for (int x = 0; x < width_; ++x) {
    const unsigned long p = XGetPixel(image, x, 0);
    row[static_cast<std::size_t>(x)] = {Channel(p, image->red_mask), Channel(p, image->green_mask),
                                        Channel(p, image->blue_mask)};
  }
  XDestroyImage(image);
  return ReadRow(row);
}

Rgb Screen::Centre() {
  XImage* image =
      XGetImage(impl_->display, impl_->root, width_ / 2, height_ / 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  const unsigned long p = XGetPixel(image, 0, 0);
  const Rgb c{Channel(p, image->red_mask), Channel(p, image->green_mask),
              Channel(p, image->blue_mask)};
  XDestroyImage(image);
  return c;
}

}  // namespace kt::probe
