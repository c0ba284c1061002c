// Screen pixels from decoded pictures: the clip's matrix and range, the picture controls with
// libvlc's arithmetic and a hue that goes all the way round.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "video/VideoFrame.h"

namespace kt {
namespace {

struct Rgb {
  int r, g, b;
};

std::shared_ptr<VideoFrame> Solid(int y, int u, int v, YuvMatrix m, bool full, int w = 8,
                                  int h = 6) {
  auto f = std::make_shared<VideoFrame>(w, h, m, full);
  for (int p = 0; p < 3; ++p) {
    const int value = p == 0 ? y : p == 1 ? u : v;
    for (int row = 0; row < f->Lines(p); ++row) {
      std::fill_n(f->Plane(p) + row * f->Pitch(p), f->Pitch(p), static_cast<std::uint8_t>(value));
    }
  }
  return f;
}

std::vector<std::uint32_t> Convert(const VideoFrame& f, const PictureAdjust& a = {}) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(f.Width() * f.Height()), 0);
  ConvertToRgb(f, a, out.data(), f.Width());
  return out;
}

Rgb At(const std::vector<std::uint32_t>& px, std::size_t i = 0) {
  return {int(px[i] >> 16 & 0xff), int(px[i] >> 8 & 0xff), int(px[i] & 0xff)};
}

void ExpectNear(Rgb got, Rgb want, int tolerance) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

TEST(VideoFrameConversion, HonoursTheClipsMatrixAndRange) {
  struct Case {
    const char* what;
    int y, u, v;
    YuvMatrix matrix;
    bool full;
    Rgb want;
  };
  const Case cases[] = {
      // Pure red as an HD clip carries it: read with BT.601 it would come out orange-pink.
      {"709 red", 63, 102, 240, YuvMatrix::Bt709, false, {255, 0, 0}},
      {"709 green", 173, 42, 26, YuvMatrix::Bt709, false, {0, 255, 0}},
      {"601 red", 81, 90, 240, YuvMatrix::Bt601, false, {255, 0, 0}},
      {"601 blue", 41, 240, 110, YuvMatrix::Bt601, false, {0, 0, 255}},
      // Studio range: 16 is black and 235 white.
      {"studio black", 16, 128, 128, YuvMatrix::Bt709, false, {0, 0, 0}},
      {"studio white", 235, 128, 128, YuvMatrix::Bt709, false, {255, 255, 255}},
      // Full range (JPEG): the levels as they are.
      {"full grey", 128, 128, 128, YuvMatrix::Bt601, true, {128, 128, 128}},
      {"full red", 76, 85, 255, YuvMatrix::Bt601, true, {254, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNear(At(Convert(*Solid(c.y, c.u, c.v, c.matrix, c.full))), c.want, 2);
  }
  // The case the program got wrong before: red as 601 is far from red.
  const Rgb wrong = At(Convert(*Solid(63, 102, 240, YuvMatrix::Bt601, false)));
  EXPECT_LT(wrong.r, 240);
}

TEST(VideoFrameConversion, ControlsDarkenAndTurnTheHue) {
  const auto green = Solid(145, 54, 34, YuvMatrix::Bt601, false);  // (0, 255, 0)
  PictureAdjust a;
  a.enabled = true;
  // Full light is libvlc's level 0.665 x 255 / 170: very nearly the picture itself.
  a.contrast = a.brightness = a.saturation = 0.9975f;
  ExpectNear(At(Convert(*green, a)), {0, 255, 0}, 6);
  // Level 0 is black, whatever the picture.
  a.contrast = a.brightness = a.saturation = 0.0f;
  EXPECT_TRUE(a.Black());
  ExpectNear(At(Convert(*Solid(235, 128, 128, YuvMatrix::Bt709, false), a)), {0, 0, 0}, 0);
  // Half light is darker and greyer.
  a.contrast = a.brightness = a.saturation = 0.5f;
  const Rgb half = At(Convert(*green, a));
  EXPECT_LT(half.g, 128);
  EXPECT_GT(half.g, half.r);

  // Hue: beyond 180 degrees keeps turning (200 is -160), and each angle gives its own colour.
  a.contrast = a.brightness = a.saturation = 1.0f;
  auto hue = [&](float degrees) {
    a.hueDegrees = degrees;
    return At(Convert(*green, a));
  };
  const Rgb h128 = hue(180.0f);
  const Rgb h200 = hue(282.0f);
  const Rgb hMinus = hue(-78.0f);
  EXPECT_EQ(h200.r, hMinus.r);
  EXPECT_EQ(h200.g, hMinus.g);
  EXPECT_EQ(h200.b, hMinus.b);
  EXPECT_GT(std::abs(h200.r - h128.r) + std::abs(h200.g - h128.g) + std::abs(h200.b - h128.b), 60);
  const Rgb full = hue(360.0f);
  const Rgb none = hue(0.0f);
  EXPECT_EQ(full.g, none.g);
}

TEST(VideoFrameConversion, StillsKeepTheirColours) {
  const std::array<std::uint32_t, 5> colours = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xff808080,
                                                0xff202428};
  for (const std::uint32_t c : colours) {
    SCOPED_TRACE(c);
    // An odd size: the last column and row are repeated into the even frame.
    std::vector<std::uint32_t> pixels(5 * 3, c);
    const auto f = FrameFromRgb(pixels.data(), 5, 5, 3);
    EXPECT_EQ(f->Width(), 6);
    EXPECT_EQ(f->Height(), 4);
    const auto out = Convert(*f);
    ExpectNear(At(out, out.size() - 1), {int(c >> 16 & 0xff), int(c >> 8 & 0xff), int(c & 0xff)},
               2);
  }
}

TEST(VideoFrameConversion, SamePixelsLooksAtTheVisiblePictureOnly) {
  const auto a = Solid(100, 120, 130, YuvMatrix::Bt601, false);
  const auto b = Solid(100, 120, 130, YuvMatrix::Bt601, false);
  EXPECT_TRUE(a->SamePixels(*b));
  // Padding is not the picture.
  b->Plane(0)[b->Pitch(0) - 1] = 7;
  EXPECT_TRUE(a->SamePixels(*b));
  b->Plane(2)[b->Pitch(2) * 2 + 3] = 7;
  EXPECT_FALSE(a->SamePixels(*b));
  EXPECT_FALSE(a->SamePixels(*Solid(100, 120, 130, YuvMatrix::Bt709, false)));
}

// A cue's pictures come from memory a clip before used: same size, its screen pixels kept, new
// colours; the bin keeps no more than it was told and may go before the pictures it gave. (A
// fresh picture has no screen pixels yet, which tells the two apart.)
bool Recycled(const VideoFrame& frame) {
  return frame.Rgb() != nullptr;
}

TEST(FrameBin, RecyclesPicturesOfTheSameSizeOnly) {
  auto bin = FrameBin::Make(2);
  bin->Take(64, 36, YuvMatrix::Bt601, false)->Rgb()[0] = 0x123456;
  auto again = bin->Take(64, 36, YuvMatrix::Bt709, true);
  ASSERT_TRUE(Recycled(*again));
  EXPECT_EQ(again->Rgb()[0], 0x123456u);
  EXPECT_EQ(again->Matrix(), YuvMatrix::Bt709);
  EXPECT_TRUE(again->FullRange());
  again.reset();
  EXPECT_FALSE(Recycled(*bin->Take(32, 18, YuvMatrix::Bt601, false)));
  // Odd sizes round up as a new picture does, so they match too.
  EXPECT_TRUE(Recycled(*bin->Take(63, 35, YuvMatrix::Bt601, false)));

  auto small = FrameBin::Make(2);
  std::vector<std::shared_ptr<VideoFrame>> many;
  for (int i = 0; i < 4; ++i) {
    many.push_back(small->Take(16, 16, YuvMatrix::Bt601, false));
    many.back()->Rgb();
  }
  many.clear();
  int recycled = 0;
  for (int i = 0; i < 4; ++i) {
    many.push_back(small->Take(16, 16, YuvMatrix::Bt601, false));
    recycled += Recycled(*many.back()) ? 1 : 0;
  }
  EXPECT_EQ(recycled, 2);

  small.reset();
  many.clear();  // given back to no bin: freed, not crashed
}

}  // namespace
}  // namespace kt
