/*
 * Stores 4:2:0 pictures in padded planes, turns them into screen pixels and back, and recycles
 * their memory. For a conversion the controls and the colour matrix are first boiled down to
 * integer tables; then each chroma row becomes R, G and B offsets that two luma rows share.
 * Pictures taken from the bin are shared pointers whose deleter hands the memory back, so a
 * recycled picture carries old pixels until it is written again.
 */
#include "video/VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace kt {
namespace {

constexpr int kPitchAlign = 64;
constexpr int kLineAlign = 16;

// For positive a and v of 0 or more: AlignUp(1000, 64) is 1063 / 64 * 64 = 1024.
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
  bool identity = true;
};

AdjustTables MakeAdjust(const PictureAdjust& a) {
  AdjustTables t;
  // Filled even with the controls off, because MakeMatrix reads luma through this table in either
  // case.
  for (int i = 0; i < 256; ++i) t.luma[i] = static_cast<std::uint8_t>(i);
  if (!a.enabled) return t;
  t.identity = false;
  constexpr float kRange = 256.0f;
  constexpr float kMax = 255.0f;
  int cont = static_cast<int>(std::lround(a.contrast * kMax));
  int lum = static_cast<int>(std::lround((a.brightness - 1.0f) * kMax));
  // Contrast turns about mid-grey. At contrast and brightness 1, cont is 255 and lum is 0 + 128 -
  // 127 = 1, so level 128 gives 1 + 127 = 128 again.
  lum += 128 - cont / 2;
  std::uint8_t gamma[256];
  for (int i = 0; i < 256; ++i) {
    gamma[i] = static_cast<std::uint8_t>(std::clamp(std::pow(i / kMax, 1.0f) * kMax, 0.0f, kMax));
  }
  // Clip8 also keeps the index inside gamma when strong settings push the sum out of range.
  for (int i = 0; i < 256; ++i) t.luma[i] = gamma[Clip8(lum + cont * i / 256)];
  // Any angle: the filter itself stops at +-180.
  float hue = std::fmod(a.hueDegrees, 360.0f);
  // fmod leaves an angle between -360 and 360 with its sign, so one turn is enough: 270 becomes
  // -90.
  if (hue > 180.0f) hue -= 360.0f;
  if (hue < -180.0f) hue += 360.0f;
  const float rad = hue * std::numbers::pi_v<float> / 180.0f;
  const float s = std::sin(rad);
  const float c = std::cos(rad);
  t.sat = static_cast<int>(a.saturation * kRange);
  t.sin = static_cast<int>(s * kMax);
  t.cos = static_cast<int>(c * kMax);
  // 32768 is 128 * 256, the chroma centre in 8.8 fixed point. Taking it off after the rotation
  // makes the colours turn about grey, not about zero.
  t.x = static_cast<int>((c + s) * 32768.0f);
  t.y = static_cast<int>((c - s) * 32768.0f);
  return t;
}

// The matrix in 16.16 fixed point: Y through the adjusted luma table, offset and scaled; the
// chroma factors per step away from 128.
struct MatrixTables {
  int y[256];
  int rv;
  int gu;
  int gv;
  int bu;
};

// The luma table is folded in here, so brightness and contrast cost nothing per pixel. With
// limited range, 16 maps to 0 and 235 to 219 * 255 / 219 = 255; values outside go below 0 or above
// 255 and are left for Pack to clamp.
MatrixTables MakeMatrix(YuvMatrix m, bool fullRange, const std::uint8_t* luma) {
  const double kr = m == YuvMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = m == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  // The weights sum to 1, and the green factors below follow from that.
  const double kg = 1.0 - kr - kb;
  const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
  const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
  const double yOffset = fullRange ? 0.0 : 16.0;
  constexpr double kOne = 65536.0;
  MatrixTables t;
  for (int i = 0; i < 256; ++i) {
    // Half a step in, so that the shift rounds.
    t.y[i] = static_cast<int>(std::lround(((luma[i] - yOffset) * yScale + 0.5) * kOne));
  }
  t.rv = static_cast<int>(std::lround(2.0 * (1.0 - kr) * cScale * kOne));
  t.bu = static_cast<int>(std::lround(2.0 * (1.0 - kb) * cScale * kOne));
  t.gu = static_cast<int>(std::lround(-2.0 * (1.0 - kb) * kb / kg * cScale * kOne));
  t.gv = static_cast<int>(std::lround(-2.0 * (1.0 - kr) * kr / kg * cScale * kOne));
  return t;
}

// Clamping waits until luma and chroma are added, since either part alone may lie out of range.
// The shift drops the 16 fraction bits; a negative sum stays negative and ends at 0.
inline std::uint32_t Pack(int r, int g, int b) {
  auto clip = [](int v) { return static_cast<std::uint32_t>(std::clamp(v >> 16, 0, 255)); };
  return 0xff000000u | clip(r) << 16 | clip(g) << 8 | clip(b);
}

// One row of chroma samples to R, G and B offsets, through the adjust filter's rotation and gain
// unless the controls are off. Kept free of branches and lookups so that it vectorizes.
template <bool kAdjust>
void ChromaRow(const std::uint8_t* u, const std::uint8_t* v, int n, const AdjustTables& a,
               const MatrixTables& m, int* rr, int* gg, int* bb) {
  for (int k = 0; k < n; ++k) {
    int cu = u[k];
    int cv = v[k];
    if constexpr (kAdjust) {
      // At hue 0 and saturation 1, cu 228 gives (228 * 255 - 32768) >> 8 = 99, then 99 + 128 =
      // 227. The 128 goes back on so that the clamp works on byte values.
      const int au = ((((cu * a.cos + cv * a.sin - a.x) >> 8) * a.sat) >> 8) + 128;
      const int av = ((((cv * a.cos - cu * a.sin - a.y) >> 8) * a.sat) >> 8) + 128;
      cu = std::clamp(au, 0, 255);
      cv = std::clamp(av, 0, 255);
    }
    cu -= 128;
    cv -= 128;
    rr[k] = cv * m.rv;
    gg[k] = cu * m.gu + cv * m.gv;
    bb[k] = cu * m.bu;
  }
}

void LumaRow(const std::uint8_t* y, int n, const MatrixTables& m, const int* rr, const int* gg,
             const int* bb, int* ys, std::uint32_t* out) {
  // Table lookups get a pass of their own, which leaves the loop below plain arithmetic. ys is the
  // caller's scratch space for n values.
  for (int x = 0; x < n; ++x) ys[x] = m.y[y[x]];
  for (int x = 0; x < n; ++x) {
    // Two neighbouring pixels share a chroma sample: x 6 and 7 both use sample 3.
    const int c = x >> 1;
    out[x] = Pack(ys[x] + rr[c], ys[x] + gg[c], ys[x] + bb[c]);
  }
}

}  // namespace

// Size 1920x1080 gives pitches of 1920, 960 and 960 and 1088, 544 and 544 lines. The three planes
// lie one after another in a single block, and the padding is not part of the picture.
VideoFrame::VideoFrame(int width, int height, YuvMatrix matrix, bool fullRange)
    : width_(Extent(width)), height_(Extent(height)), matrix_(matrix), fullRange_(fullRange) {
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
  // Neutral chroma is 128; with 0 here an unwritten picture would show green.
  std::memset(data_.get() + offsets[1], 128, offsets[3] - offsets[1]);
  for (int i = 0; i < 3; ++i) planes_[i] = data_.get() + offsets[i];
}

// 719 becomes 720, and 0 or a negative size becomes 2, so halving for the chroma planes leaves no
// remainder.
int VideoFrame::Extent(int size) {
  return AlignUp(std::max(size, 2), 2);
}

std::uint32_t* VideoFrame::Rgb() {
  // The pixels start out uninitialised, so they must be written before they are read. Until this
  // call the const overload returns null.
  if (!rgb_) rgb_.reset(new std::uint32_t[static_cast<std::size_t>(width_) * height_]);
  return rgb_.get();
}

bool VideoFrame::SameLayout(const VideoFrame& other) const {
  // Pitches and line counts follow from the size alone, so equal sizes mean equal plane layouts.
  return width_ == other.width_ && height_ == other.height_;
}

bool VideoFrame::SamePixels(const VideoFrame& other) const {
  if (!SameLayout(other) || matrix_ != other.matrix_ || fullRange_ != other.fullRange_) {
    return false;
  }
  // Compared row by row over the visible width, because the padding may hold different bytes in
  // equal pictures.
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

std::uint64_t VideoFrame::Mark() const {
  // FNV-1a over 8-byte words: a 1080p picture's planes in a fraction of a millisecond.
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * kPrime; };
  // The size goes in first, so that the same bytes in another shape start from a different state.
  // Matrix and range are left out, though SamePixels compares them.
  mix(static_cast<std::uint64_t>(width_) << 32 | static_cast<std::uint32_t>(height_));
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height_ : height_ / 2;
    const int bytes = p == 0 ? width_ : width_ / 2;
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* row = planes_[p] + static_cast<std::ptrdiff_t>(r) * pitches_[p];
      int i = 0;
      for (; i + 8 <= bytes; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, row + i, 8);
        mix(v);
      }
      // Bytes left after the whole words are mixed singly: a 1282-pixel row gives 160 words and 2
      // bytes.
      for (; i < bytes; ++i) mix(row[i]);
    }
  }
  // 0 is not a possible result.
  return h == 0 ? 1 : h;
}

void ConvertToRgb(const VideoFrame& frame, const PictureAdjust& adjust, std::uint32_t* out,
                  std::ptrdiff_t stride) {
  const int w = frame.Width();
  const int h = frame.Height();
  // Black needs no tables and does not read the planes.
  if (adjust.Black()) {
    for (int r = 0; r < h; ++r) std::fill_n(out + r * stride, w, 0xff000000u);
    return;
  }
  const AdjustTables a = MakeAdjust(adjust);
  const MatrixTables m = MakeMatrix(frame.Matrix(), frame.FullRange(), a.luma);
  const int half = w / 2;
  // One allocation cut into four rows: three of half width for the chroma offsets, one of full
  // width for luma. A width of 1920 takes 3 * 960 + 1920 = 4800 ints.
  std::vector<int> rows(static_cast<std::size_t>(half) * 3 + static_cast<std::size_t>(w));
  int* rr = rows.data();
  int* gg = rr + half;
  int* bb = gg + half;
  int* ys = bb + half;
  for (int r = 0; r < h; r += 2) {
    const std::uint8_t* u = frame.Plane(1) + static_cast<std::ptrdiff_t>(r / 2) * frame.Pitch(1);
    const std::uint8_t* v = frame.Plane(2) + static_cast<std::ptrdiff_t>(r / 2) * frame.Pitch(2);
    if (a.identity) {
      ChromaRow<false>(u, v, half, a, m, rr, gg, bb);
    } else {
      ChromaRow<true>(u, v, half, a, m, rr, gg, bb);
    }
    // Height is even, so the second line of the pair exists.
    for (int line = r; line < r + 2; ++line) {
      LumaRow(frame.Plane(0) + static_cast<std::ptrdiff_t>(line) * frame.Pitch(0), w, m, rr, gg, bb,
              ys, out + line * stride);
    }
  }
}

// stride counts pixels, not bytes, and width and height must be at least 1.
std::shared_ptr<VideoFrame> FrameFromRgb(const std::uint32_t* pixels, std::ptrdiff_t stride,
                                         int width, int height) {
  auto frame = std::make_shared<VideoFrame>(width, height, YuvMatrix::Bt601, true);
  constexpr double kr = 0.299;
  constexpr double kb = 0.114;
  constexpr double kg = 1.0 - kr - kb;
  auto at = [&](int x, int y) {
    // An odd size is rounded up by the frame, so the last column or row is repeated: at width 5,
    // column 5 reads column 4.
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
      // Chroma is taken from the mean of each 2x2 block, which steadies single-pixel colour edges.
      for (const std::uint32_t p : {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)}) {
        r += (p >> 16 & 0xff) / 4.0;
        g += (p >> 8 & 0xff) / 4.0;
        b += (p & 0xff) / 4.0;
      }
      const double luma = kr * r + kg * g + kb * b;
      // The divisor scales the difference to about +-127.5. Pure blue gives 128 + 127.5, which may
      // round to 256; Clip8 holds it at 255.
      ur[x / 2] = Clip8(static_cast<int>(std::lround(128 + (b - luma) / (2.0 * (1.0 - kb)))));
      vr[x / 2] = Clip8(static_cast<int>(std::lround(128 + (r - luma) / (2.0 * (1.0 - kr)))));
    }
  }
  return frame;
}

std::shared_ptr<VideoFrame> FrameBin::Take(int width, int height, YuvMatrix matrix,
                                           bool fullRange) {
  std::unique_ptr<VideoFrame> frame;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(frames_.begin(), frames_.end(), [&](const auto& f) {
      // Compares rounded sizes, so a request for 719 lines finds a picture of 720.
      return f->Width() == VideoFrame::Extent(width) && f->Height() == VideoFrame::Extent(height);
    });
    if (found != frames_.end()) {
      frame = std::move(*found);
      frames_.erase(found);
    }
  }
  if (frame) {
    // A recycled picture still has the colour settings of its last use.
    frame->SetColour(matrix, fullRange);
  } else {
    frame = std::make_unique<VideoFrame>(width, height, matrix, fullRange);
  }
  // A weak pointer, so that pictures do not keep the bin alive; one that outlives it is simply
  // deleted. weak_from_this needs the bin to be owned by a shared_ptr, as Make ensures.
  std::weak_ptr<FrameBin> bin = weak_from_this();
  return std::shared_ptr<VideoFrame>(frame.release(), [bin](VideoFrame* f) {
    if (auto b = bin.lock()) {
      b->Give(f);
    } else {
      delete f;
    }
  });
}

void FrameBin::Give(VideoFrame* frame) {
  // Declared before the lock, so a picture beyond keep_ is freed after the mutex is released.
  std::unique_ptr<VideoFrame> owned(frame);
  std::lock_guard lock(mutex_);
  if (frames_.size() < keep_) frames_.push_back(std::move(owned));
}

}  // namespace kt
