#include "video/VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kt {
namespace {

constexpr int kPitchAlign = 64;
constexpr int kLineAlign = 16;

int AlignUp(int v, int a) {
  return (v + a - 1) / a * a;
}

std::uint8_t Clip8(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The adjust filter's tables for 8-bit pictures: luma through contrast and brightness (gamma 1),
// chroma through a rotation and a gain in 8.8 fixed point.
struct AdjustTables {
  std::uint8_t luma[256];
  int sin = 0;
  int cos = 256;
  int sat = 256;
  int x = 0;
  int y = 0;
  bool clipChroma = false;
  bool identity = true;
};

AdjustTables MakeAdjust(const PictureAdjust& a) {
  AdjustTables t;
  for (int i = 0; i < 256; ++i) t.luma[i] = static_cast<std::uint8_t>(i);
  if (!a.enabled) return t;
  t.identity = false;
  constexpr float kRange = 256.0f;
  constexpr float kMax = 255.0f;
  int cont = static_cast<int>(std::lround(a.contrast * kMax));
  int lum = static_cast<int>(std::lround((a.brightness - 1.0f) * kMax));
  lum += 128 - cont / 2;
  std::uint8_t gamma[256];
  for (int i = 0; i < 256; ++i) {
    gamma[i] = static_cast<std::uint8_t>(std::clamp(std::pow(i / kMax, 1.0f) * kMax, 0.0f, kMax));
  }
  for (int i = 0; i < 256; ++i) t.luma[i] = gamma[Clip8(lum + cont * i / 256)];
  // Any angle: the filter itself stops at +-180.
  float hue = std::fmod(a.hueDegrees, 360.0f);
  if (hue > 180.0f) hue -= 360.0f;
  if (hue < -180.0f) hue += 360.0f;
  const float rad = hue * std::numbers::pi_v<float> / 180.0f;
  const float s = std::sin(rad);
  const float c = std::cos(rad);
  t.sat = static_cast<int>(a.saturation * kRange);
  t.sin = static_cast<int>(s * kMax);
  t.cos = static_cast<int>(c * kMax);
  t.x = static_cast<int>((c + s) * 32768.0f);
  t.y = static_cast<int>((c - s) * 32768.0f);
  t.clipChroma = t.sat > 256;
  return t;
}

// R, G and B offsets in 16.16 fixed point for each Y, U and V value.
struct MatrixTables {
  int y[256];
  int rv[256];
  int gu[256];
  int gv[256];
  int bu[256];
};

MatrixTables MakeMatrix(YuvMatrix m, bool fullRange, const std::uint8_t* luma) {
  const double kr = m == YuvMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = m == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
  const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
  const double yOffset = fullRange ? 0.0 : 16.0;
  constexpr double kOne = 65536.0;
  MatrixTables t;
  for (int i = 0; i < 256; ++i) {
    const double c = (i - 128) * cScale;
    // Half a step in, so that the shift rounds.
    t.y[i] = static_cast<int>(std::lround(((luma[i] - yOffset) * yScale + 0.5) * kOne));
    t.rv[i] = static_cast<int>(std::lround(2.0 * (1.0 - kr) * c * kOne));
    t.bu[i] = static_cast<int>(std::lround(2.0 * (1.0 - kb) * c * kOne));
    t.gu[i] = static_cast<int>(std::lround(-2.0 * (1.0 - kb) * kb / kg * c * kOne));
    t.gv[i] = static_cast<int>(std::lround(-2.0 * (1.0 - kr) * kr / kg * c * kOne));
  }
  return t;
}

inline std::uint32_t Pack(int y, int r, int g, int b) {
  auto clip = [](int v) { return static_cast<std::uint32_t>(std::clamp(v >> 16, 0, 255)); };
  return 0xff000000u | clip(y + r) << 16 | clip(y + g) << 8 | clip(y + b);
}

}  // namespace

VideoFrame::VideoFrame(int width, int height, YuvMatrix matrix, bool fullRange)
    : width_(AlignUp(std::max(width, 2), 2)),
      height_(AlignUp(std::max(height, 2), 2)),
      matrix_(matrix),
      fullRange_(fullRange) {
  pitches_[0] = AlignUp(width_, kPitchAlign);
  pitches_[1] = pitches_[2] = AlignUp(width_ / 2, kPitchAlign);
  lines_[0] = AlignUp(height_, kLineAlign);
  lines_[1] = lines_[2] = lines_[0] / 2;
  std::size_t offsets[4] = {0};
  for (int i = 0; i < 3; ++i) {
    offsets[i + 1] = offsets[i] + static_cast<std::size_t>(pitches_[i]) * lines_[i];
  }
  // Zeroed: a picture libvlc has not written yet shows black, not old memory.
  data_ = std::make_unique<std::uint8_t[]>(offsets[3]);
  std::memset(data_.get(), 0, offsets[1]);
  std::memset(data_.get() + offsets[1], 128, offsets[3] - offsets[1]);
  for (int i = 0; i < 3; ++i) planes_[i] = data_.get() + offsets[i];
}

bool VideoFrame::SameLayout(const VideoFrame& other) const {
  return width_ == other.width_ && height_ == other.height_;
}

bool VideoFrame::SamePixels(const VideoFrame& other) const {
  if (!SameLayout(other) || matrix_ != other.matrix_ || fullRange_ != other.fullRange_) {
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height_ : height_ / 2;
    const int bytes = p == 0 ? width_ : width_ / 2;
    for (int r = 0; r < rows; ++r) {
      if (std::memcmp(planes_[p] + static_cast<std::ptrdiff_t>(r) * pitches_[p],
                      other.planes_[p] + static_cast<std::ptrdiff_t>(r) * other.pitches_[p],
                      bytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

void ConvertToRgb(const VideoFrame& frame, const PictureAdjust& adjust, std::uint32_t* out,
                  std::ptrdiff_t stride) {
  const int w = frame.Width();
  const int h = frame.Height();
  if (adjust.Black()) {
    for (int r = 0; r < h; ++r) std::fill_n(out + r * stride, w, 0xff000000u);
    return;
  }
  const AdjustTables a = MakeAdjust(adjust);
  const MatrixTables m = MakeMatrix(frame.Matrix(), frame.FullRange(), a.luma);
  auto chroma = [&a](int u, int v, int& uo, int& vo) {
    if (a.identity) {
      uo = u;
      vo = v;
      return;
    }
    const int cu = ((((u * a.cos + v * a.sin - a.x) >> 8) * a.sat) >> 8) + 128;
    const int cv = ((((v * a.cos - u * a.sin - a.y) >> 8) * a.sat) >> 8) + 128;
    uo = Clip8(cu);
    vo = Clip8(cv);
  };
  for (int r = 0; r < h; r += 2) {
    const std::uint8_t* y0 = frame.Plane(0) + static_cast<std::ptrdiff_t>(r) * frame.Pitch(0);
    const std::uint8_t* y1 = y0 + frame.Pitch(0);
    const std::uint8_t* u = frame.Plane(1) + static_cast<std::ptrdiff_t>(r / 2) * frame.Pitch(1);
    const std::uint8_t* v = frame.Plane(2) + static_cast<std::ptrdiff_t>(r / 2) * frame.Pitch(2);
    std::uint32_t* o0 = out + r * stride;
    std::uint32_t* o1 = o0 + stride;
    for (int c = 0; c < w; c += 2) {
      int uo = 0;
      int vo = 0;
      chroma(u[c / 2], v[c / 2], uo, vo);
      const int rr = m.rv[vo];
      const int gg = m.gu[uo] + m.gv[vo];
      const int bb = m.bu[uo];
      o0[c] = Pack(m.y[y0[c]], rr, gg, bb);
      o0[c + 1] = Pack(m.y[y0[c + 1]], rr, gg, bb);
      o1[c] = Pack(m.y[y1[c]], rr, gg, bb);
      o1[c + 1] = Pack(m.y[y1[c + 1]], rr, gg, bb);
    }
  }
}

std::shared_ptr<VideoFrame> FrameFromRgb(const std::uint32_t* pixels, std::ptrdiff_t stride,
                                         int width, int height) {
  auto frame = std::make_shared<VideoFrame>(width, height, YuvMatrix::Bt601, true);
  constexpr double kr = 0.299;
  constexpr double kb = 0.114;
  constexpr double kg = 1.0 - kr - kb;
  auto at = [&](int x, int y) {
    return pixels[std::min(y, height - 1) * stride + std::min(x, width - 1)];
  };
  for (int y = 0; y < frame->Height(); ++y) {
    std::uint8_t* yr = frame->Plane(0) + static_cast<std::ptrdiff_t>(y) * frame->Pitch(0);
    for (int x = 0; x < frame->Width(); ++x) {
      const std::uint32_t p = at(x, y);
      yr[x] = Clip8(static_cast<int>(
          std::lround(kr * (p >> 16 & 0xff) + kg * (p >> 8 & 0xff) + kb * (p & 0xff))));
    }
  }
  for (int y = 0; y < frame->Height(); y += 2) {
    std::uint8_t* ur = frame->Plane(1) + static_cast<std::ptrdiff_t>(y / 2) * frame->Pitch(1);
    std::uint8_t* vr = frame->Plane(2) + static_cast<std::ptrdiff_t>(y / 2) * frame->Pitch(2);
    for (int x = 0; x < frame->Width(); x += 2) {
      double r = 0;
      double g = 0;
      double b = 0;
      for (const std::uint32_t p : {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)}) {
        r += (p >> 16 & 0xff) / 4.0;
        g += (p >> 8 & 0xff) / 4.0;
        b += (p & 0xff) / 4.0;
      }
      const double luma = kr * r + kg * g + kb * b;
      ur[x / 2] = Clip8(static_cast<int>(std::lround(128 + (b - luma) / (2.0 * (1.0 - kb)))));
      vr[x / 2] = Clip8(static_cast<int>(std::lround(128 + (r - luma) / (2.0 * (1.0 - kr)))));
    }
  }
  return frame;
}

}  // namespace kt
