#pragma once
// The device-independent bitmap a window is drawn from with GDI, rows bottom-up as GDI counts them: 24-bit
// for I420 pictures, 32-bit for 32-bit pictures. Rows are padded to whole 4-byte words as GDI reads them, so any width
// draws straight. The bitmap is keyed on size and kind together and changes only when a new one could be
// made, so its size, kind and bytes always agree.
#include <cstdint>
#include <span>
#include <vector>

namespace ovx_engine {

enum class BitmapKind { kNone, kBgr24BottomUp, kBgra32BottomUp };

class RenderBitmap {
 public:
  static constexpr uint32_t kMaxSide = 8192;

  // Makes the bitmap fit a picture; false (and the bitmap as it was) for a zero or too large size or when
  // memory runs out. A new bitmap starts black.
  bool Prepare(uint32_t width, uint32_t height, BitmapKind kind);
  // Lets go of the bytes; the next Prepare makes a bitmap anew.
  void Release();
  // Fills the bitmap from a tightly packed I420 picture of its size (kBgr24BottomUp).
  void ConvertI420(const uint8_t* i420);
  // Fills the bitmap from B, G, R, X rows of width x 4 bytes, top row first (kBgra32BottomUp).
  void CopyBgra(const uint8_t* bgra);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  BitmapKind kind() const { return kind_; }
  bool empty() const { return kind_ == BitmapKind::kNone; }
  uint32_t stride() const { return stride_; }
  int32_t bit_count() const { return kind_ == BitmapKind::kBgra32BottomUp ? 32 : 24; }
  std::span<uint8_t> bytes() { return bits_; }
  std::span<const uint8_t> bytes() const { return bits_; }

 private:
  std::vector<uint8_t> bits_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t stride_ = 0;
  BitmapKind kind_ = BitmapKind::kNone;
};

// Copies rows of row_bytes from a packed source into a destination whose rows lie `pitch` bytes apart, as a
// locked texture or surface gives them.
void CopyRows(const uint8_t* source, uint32_t row_bytes, uint32_t rows, uint8_t* destination, uint32_t pitch);

// Moves rows of row_bytes, written packed from the start of `bytes`, in place so that they lie `pitch` bytes
// apart (pitch >= row_bytes), and zeroes the gaps between them. The converters write packed rows only; this
// lets them write straight into a padded bitmap or a locked texture, with no second buffer beside it. It
// touches no byte past (rows - 1) x pitch + row_bytes.
void SpreadRows(uint8_t* bytes, uint32_t row_bytes, uint32_t rows, uint32_t pitch);

}  // namespace ovx_engine
