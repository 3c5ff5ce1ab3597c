#pragma once
// The building blocks of luma motion compensation (H.264 8.4.2.2.1): the portable half-sample helpers from
// which the C kernels are tiled, and the vector primitives from which the SIMD slot kernels are composed.
// Sample names follow the standard: G the full sample, b and h the horizontal and vertical half samples, j
// the centre one.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

namespace ovx_h264d {

// Portable helpers. H, V: the half samples b and h of an S x S block (dst, src, dst stride, src stride).
// Hv: j, with `scratch` receiving S + 5 rows of S unrounded horizontal sums (its stride in elements).
void AvcdQpelH8x8_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelH4x4_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelH2x2_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelV8x8_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelV4x4_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelV2x2_C(uint8_t* dst, const uint8_t* src, int ds, int ss);
void AvcdQpelHv8x8_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss);
void AvcdQpelHv4x4_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss);
void AvcdQpelHv2x2_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss);
// The four 8x8 quadrants; the right-hand ones use scratch columns 8 to 15 (ts at least 16).
void AvcdQpelHv16x16_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss);
// dst = (a + b + 1) >> 1 over 8 samples of each row.
void AvcdPixelsAvg8xN_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int as, int bs, int rows);

// Vector primitives. The slot kernels carry separate destination and source strides, so every primitive
// that reads the reference and writes the destination takes both.
// Centre intermediates: per output row the unshifted vertical six-tap sums (bias 16 included) of the
// columns from x - 2, so that the block's own first column has index 2; rows lie kMidPitch values apart
// (kMidPitch4 for the 4x4 primitive).
inline constexpr int kMidPitch = 24;
inline constexpr int kMidPitch4 = 12;

using McCopyFn = void (*)(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows);
using McHalfFn = void (*)(uint8_t* dst, const uint8_t* src, int ds, int ss);  // b or h of a square block
using McHalfAvgFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os);
using McHalfVNFn = void (*)(uint8_t* dst, const uint8_t* src, int ds, int ss, int n);  // 16 rows if n is 16
using McCentreFn = void (*)(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss);
using McPass1Fn = void (*)(int16_t* mid, const uint8_t* src, int ss, int n);
using McPass2Fn = void (*)(uint8_t* dst, const int16_t* mid, int ds, int n);
// clip(mid >> 5) averaged with `other`; `mid` points at index 2 (h) or 3 (m) of the first row.
using McMidAvgFn = void (*)(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows);
// avg(src, other); `other` is packed (pitch = width) unless the row says otherwise.
using McAvgFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int rows);

enum class McOp : uint8_t { kCopy, kHalfH, kHalfHAvg, kHalfV, kHalfVN, kCentre, kPass1, kPass2, kMidAvg, kAvg };

// One named primitive: its CPU flag (the tier whose slot kernels first use it), operation, block width and
// rows (0: the caller's count), the pitch of its `other` block, and the pointer of its operation's type.
struct McPrimitiveRow {
  const char* name;
  uint32_t flag;
  McOp op;
  int width;
  int rows;
  int other_pitch;
  McCopyFn copy = nullptr;
  McHalfFn half = nullptr;
  McHalfAvgFn half_avg = nullptr;
  McHalfVNFn half_vn = nullptr;
  McCentreFn centre = nullptr;
  McPass1Fn pass1 = nullptr;
  McPass2Fn pass2 = nullptr;
  McMidAvgFn mid_avg = nullptr;
  McAvgFn avg = nullptr;
};
inline void PrintTo(const McPrimitiveRow& row, std::ostream* os) { *os << row.name; }

// Every primitive of every source, in list order.
std::span<const McPrimitiveRow> McPrimitiveRows();
namespace sse2 {
// The first centre pass of the SSE2 tier, which the SSSE3 centre filters share.
void AvcdLumaHalfHvPass1NxN_Sse2(int16_t* mid, const uint8_t* src, int ss, int n);
const McPrimitiveRow* CopyAvgPrimitives(size_t* count);
const McPrimitiveRow* HalfSamplePrimitives(size_t* count);
}  // namespace sse2
namespace ssse3 {
const McPrimitiveRow* HalfSamplePrimitives(size_t* count);
}

}  // namespace ovx_h264d
