#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace ovx_h265d {

// One 8-bit sample plane. Rows are `stride` bytes apart. The plane owns its bytes, taken from its
// allocator, or lies in a picture buffer that its frame was placed in (Frame::Place), which outlives it.
// Around the samples lie `margin_x` columns on either side and `margin_y` rows above and below that
// belong to the plane; once `extended`, they repeat the nearest edge sample, so that reads of a
// reference picture up to the margins need no clipping of their coordinates.
class Plane {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  Plane() = default;
  explicit Plane(const allocator_type& alloc) : owned_(alloc) {}
  Plane(Plane&&) noexcept = default;
  Plane& operator=(Plane&&) noexcept = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  // When the allocation fails the plane stays as it was.
  static size_t Bytes(int w, int h) { return static_cast<size_t>((w + 63) & ~63) * static_cast<size_t>(h); }
  // Rows start at multiples of 64 bytes (the margins are multiples of 64 wide), so that a block's rows
  // touch as few cache lines as the block's position allows.
  void Allocate(int w, int h, int mx = 0, int my = 0) {
    const int s = (w + 2 * mx + 63) & ~63;
    std::pmr::vector<uint8_t> fresh(static_cast<size_t>(s) * static_cast<size_t>(h + 2 * my) + kRowAlignment - 1, 0,
                                    owned_.get_allocator());
    owned_ = std::move(fresh);
    const size_t skip = (kRowAlignment - reinterpret_cast<uintptr_t>(owned_.data()) % kRowAlignment) % kRowAlignment;
    Set(owned_.data() + skip + static_cast<size_t>(my) * static_cast<size_t>(s) + static_cast<size_t>(mx), w, h, s, mx,
        my);
  }
  // Takes memory for a plane of up to w x h samples without laying one out.
  void Reserve(int w, int h) { owned_.reserve(Bytes(w, h)); }
  // Whether a w x h plane fits the memory the plane owns.
  bool fits(int w, int h) const { return owned_.capacity() >= Bytes(w, h); }
  // As Allocate, but in the memory the plane owns already when that is large enough.
  void Fit(int w, int h) {
    if (!fits(w, h)) return Allocate(w, h);
    owned_.resize(Bytes(w, h));
    Set(owned_.data(), w, h, (w + 63) & ~63);
  }
  // The plane's first sample at `origin`, in memory that someone else owns.
  void Place(uint8_t* origin, int w, int h, int s, int mx, int my) {
    owned_ = {};
    Set(origin, w, h, s, mx, my);
  }
  allocator_type get_allocator() const { return owned_.get_allocator(); }
  uint8_t* Row(int y) { return data_ + static_cast<ptrdiff_t>(y) * stride; }
  const uint8_t* Row(int y) const { return data_ + static_cast<ptrdiff_t>(y) * stride; }
  uint8_t* At(int x, int y) { return Row(y) + x; }
  const uint8_t* At(int x, int y) const { return Row(y) + x; }

  int width = 0;
  int height = 0;
  int stride = 0;
  int margin_x = 0;
  int margin_y = 0;
  bool extended = false;

 private:
  static constexpr size_t kRowAlignment = 64;
  void Set(uint8_t* data, int w, int h, int s, int mx = 0, int my = 0) {
    data_ = data;
    width = w;
    height = h;
    stride = s;
    margin_x = mx;
    margin_y = my;
    extended = false;
  }
  std::pmr::vector<uint8_t> owned_;
  uint8_t* data_ = nullptr;
};

// The layout of a picture buffer that holds any 4:2:0 picture of up to max_width x max_height luma
// samples (multiples of 64) with margins around its planes: 128 samples left and right and 80 rows
// above and below the luma plane, half as many for chroma. The Cb plane follows the luma plane, the Cr
// plane follows Cb.
struct PictureBufferLayout {
  int max_width = 0;
  int max_height = 0;
  static constexpr int kMarginX = 128;
  static constexpr int kMarginY = 80;
  int luma_stride() const { return max_width + 2 * kMarginX; }
  size_t luma_bytes() const {
    return static_cast<size_t>(luma_stride()) * static_cast<size_t>(max_height + 2 * kMarginY);
  }
  size_t bytes() const { return luma_bytes() + luma_bytes() / 2; }
};

// A decoded 4:2:0 picture: luma and the two chroma planes.
struct Frame {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  Frame() = default;
  explicit Frame(const allocator_type& alloc) : planes{Plane(alloc), Plane(alloc), Plane(alloc)} {}

  std::array<Plane, 3> planes;
  // All three planes or none: when an allocation fails the frame stays as it was, so that its size
  // always describes its planes.
  // With `margins`, the planes have those of a picture buffer (PictureBufferLayout).
  void Allocate(int width, int height, bool margins = false);
  void Reserve(int width, int height) {
    planes[0].Reserve(width, height);
    planes[1].Reserve(width / 2, height / 2);
    planes[2].Reserve(width / 2, height / 2);
  }
  // As Allocate, in the memory the planes own already where it is large enough.
  void Fit(int width, int height) {
    const bool fits =
        planes[0].fits(width, height) && planes[1].fits(width / 2, height / 2) && planes[2].fits(width / 2, height / 2);
    if (!fits) return Allocate(width, height);
    planes[0].Fit(width, height);
    planes[1].Fit(width / 2, height / 2);
    planes[2].Fit(width / 2, height / 2);
  }
  // Lays the planes of a width x height picture out in `buffer`, of the form `layout` describes; the
  // picture must not exceed the layout's largest size.
  void Place(uint8_t* buffer, const PictureBufferLayout& layout, int width, int height) {
    buffer_ = buffer;
    const int s = layout.luma_stride();
    const size_t quarter = layout.luma_bytes() / 4;
    using L = PictureBufferLayout;
    planes[0].Place(buffer + static_cast<size_t>(L::kMarginY) * s + L::kMarginX, width, height, s, L::kMarginX,
                    L::kMarginY);
    for (size_t c = 1; c < 3; ++c) {
      uint8_t* plane = buffer + layout.luma_bytes() + (c - 1) * quarter;
      planes[c].Place(plane + static_cast<size_t>(L::kMarginY / 2) * (s / 2) + L::kMarginX / 2, width / 2, height / 2,
                      s / 2, L::kMarginX / 2, L::kMarginY / 2);
    }
  }
  int width() const { return planes[0].width; }
  int height() const { return planes[0].height; }
  // The picture buffer that the planes were last placed in; null when they own their memory. Frames
  // that exchange their planes exchange it too.
  uint8_t* buffer() const { return buffer_; }
  // Whether the margins of all three planes repeat their edges.
  bool extended() const { return planes[0].extended && planes[1].extended && planes[2].extended; }
  // The planes are about to receive a new picture: their margins no longer match it.
  void MarkUnextended() {
    for (Plane& p : planes) p.extended = false;
  }

 private:
  uint8_t* buffer_ = nullptr;
};

inline void Frame::Allocate(int width, int height, bool margins) {
  const allocator_type alloc = planes[0].get_allocator();
  const int mx = margins ? PictureBufferLayout::kMarginX : 0;
  const int my = margins ? PictureBufferLayout::kMarginY : 0;
  std::array<Plane, 3> fresh{Plane(alloc), Plane(alloc), Plane(alloc)};
  fresh[0].Allocate(width, height, mx, my);
  fresh[1].Allocate(width / 2, height / 2, mx / 2, my / 2);
  fresh[2].Allocate(width / 2, height / 2, mx / 2, my / 2);
  planes = std::move(fresh);
  buffer_ = nullptr;
}

}  // namespace ovx_h265d
