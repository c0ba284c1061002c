#pragma once

// Decoded pictures and how they become screen pixels. Qt-free, so that the conversion is tested
// and measured on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kt {

// Which YUV-to-RGB matrix a picture was encoded with.
enum class YuvMatrix { Bt601, Bt709 };

// One 8-bit 4:2:0 picture in three planes, of the size it is to be shown at.
class VideoFrame {
 public:
  // width and height are rounded up to even; pitches are padded for the engine's converters.
  VideoFrame(int width, int height, YuvMatrix matrix, bool fullRange);
  // The width or height a picture asked for that size gets: even, at least 2.
  static int Extent(int size);

  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  YuvMatrix Matrix() const { return matrix_; }
  bool FullRange() const { return fullRange_; }
  // Room for the picture's screen pixels (Width() per row), made on first use and kept with it.
  std::uint32_t* Rgb();
  const std::uint32_t* Rgb() const { return rgb_.get(); }
  void SetColour(YuvMatrix matrix, bool fullRange) {
    matrix_ = matrix;
    fullRange_ = fullRange;
  }
  std::uint8_t* Plane(int i) { return planes_[i]; }
  const std::uint8_t* Plane(int i) const { return planes_[i]; }
  int Pitch(int i) const { return pitches_[i]; }
  int Lines(int i) const { return lines_[i]; }
  bool SameLayout(const VideoFrame& other) const;
  // Whether the visible pixels of both pictures are equal.
  bool SamePixels(const VideoFrame& other) const;
  // A hash of the visible pixels and the layout: equal for two decodings of one frame at one size.
  std::uint64_t Mark() const;

 private:
  int width_;
  int height_;
  YuvMatrix matrix_;
  bool fullRange_;
  int pitches_[3];
  int lines_[3];
  std::unique_ptr<std::uint8_t[]> data_;
  std::unique_ptr<std::uint32_t[]> rgb_;
  std::uint8_t* planes_[3];
};

// Pictures given back for the next clip of the same size. Fresh memory costs a page fault per
// page when first written, a few milliseconds per HD picture here, and a cue's first picture must
// not wait for that. Safe from any thread; pictures taken may outlive the bin.
class FrameBin : public std::enable_shared_from_this<FrameBin> {
 public:
  static std::shared_ptr<FrameBin> Make(std::size_t keep) {
    return std::shared_ptr<FrameBin>(new FrameBin(keep));
  }
  // A picture of that size, recycled when there is one; its pixels are then the old ones.
  std::shared_ptr<VideoFrame> Take(int width, int height, YuvMatrix matrix, bool fullRange);

 private:
  explicit FrameBin(std::size_t keep) : keep_(keep) {}
  void Give(VideoFrame* frame);

  const std::size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<VideoFrame>> frames_;
};

// The picture controls, with the meaning and the arithmetic of libvlc's adjust filter (so that a
// level looks as it always did), except that hue takes any angle.
struct PictureAdjust {
  bool enabled = false;
  float contrast = 1.0f;    // 0..2
  float brightness = 1.0f;  // 0..2
  float saturation = 1.0f;  // 0..3
  float hueDegrees = 0.0f;

  // Everything becomes black: what the strobe's dark phase and dimmer 0 give.
  bool Black() const {
    return enabled && contrast <= 0.0f && brightness <= 0.0f && saturation <= 0.0f;
  }
  bool operator==(const PictureAdjust&) const = default;
};

// Writes the adjusted picture as 0xffRRGGBB pixels, out holding Height() rows of stride pixels.
void ConvertToRgb(const VideoFrame& frame, const PictureAdjust& adjust, std::uint32_t* out,
                  std::ptrdiff_t stride);

// A picture from 0xAARRGGBB pixels (a decoded still), full range BT.601 as JPEG uses.
std::shared_ptr<VideoFrame> FrameFromRgb(const std::uint32_t* pixels, std::ptrdiff_t stride,
                                         int width, int height);

}  // namespace kt
