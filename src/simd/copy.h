#pragma once
// Block copies of fixed and run-time widths, and the moves between planar and interleaved chroma rows.
#include <cstddef>

#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// One row of W bytes in the widest moves that fit, so that no byte past the row is touched: AVX builds
// move 32 bytes at a time (plain 256-bit moves, which AVX has without AVX2), then 16, 8, 4 and 2 (a 48-byte
// row is 32 + 16 there, 16 + 16 + 16 before AVX; 24 is 16 + 8, 12 is 8 + 4, 6 is 4 + 2). The runs of
// whole vectors load everything before they store.
template <int W>
[[gnu::always_inline]] inline void CopyRow(uint8_t* dst, const uint8_t* src) {
#if defined(__AVX__)
  constexpr int kWidest = 32;
#else
  constexpr int kWidest = 16;
#endif
  if constexpr (W >= 16 && W % kWidest == 0) {
#if defined(__AVX__)
    __m256i v[W / 32];
    OVX_SIMD_UNROLL
    for (int i = 0; i < W / 32; ++i) v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * i));
    OVX_SIMD_UNROLL
    for (int i = 0; i < W / 32; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * i), v[i]);
#else
    V128 v[W / 16];
    OVX_SIMD_UNROLL
    for (int i = 0; i < W / 16; ++i) v[i] = Load128(src + 16 * i);
    OVX_SIMD_UNROLL
    for (int i = 0; i < W / 16; ++i) Store128(dst + 16 * i, v[i]);
#endif
  } else if constexpr (W > kWidest) {
    constexpr int kRun = W / kWidest * kWidest;
    CopyRow<kRun>(dst, src);
    CopyRow<W - kRun>(dst + kRun, src + kRun);
  } else if constexpr (W > 16) {
    CopyRow<16>(dst, src);
    CopyRow<W - 16>(dst + 16, src + 16);
  } else if constexpr (W == 16) {
    Store128(dst, Load128(src));
  } else if constexpr (W == 8) {
    Store64(dst, Load64(src));
  } else if constexpr (W == 4) {
    Store32(dst, Load32(src));
  } else if constexpr (W <= 2) {
    static_assert(W >= 1, "width");
    std::memcpy(dst, src, W);
  } else {
    constexpr int kPiece = W > 8 ? 8 : W > 4 ? 4 : 2;
    CopyRow<kPiece>(dst, src);
    CopyRow<W - kPiece>(dst + kPiece, src + kPiece);
  }
}

// `rows` rows of W bytes, four rows a step so that the pointer updates and the loop test are shared
// (any rest one row at a time).
template <int W>
inline void CopyRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int rows) {
  for (; rows >= 4; rows -= 4, dst += 4 * ds, src += 4 * ss) {
    CopyRow<W>(dst, src);
    CopyRow<W>(dst + ds, src + ss);
    CopyRow<W>(dst + 2 * ds, src + 2 * ss);
    CopyRow<W>(dst + 3 * ds, src + 3 * ss);
  }
  for (; rows > 0; --rows, dst += ds, src += ss) CopyRow<W>(dst, src);
}

// n bytes of any length between buffers that do not overlap: whole vectors, then one last vector that
// ends at the last byte and overlaps the ones before (lines under 16 bytes in two overlapping moves).
inline void CopyLine(uint8_t* dst, const uint8_t* src, int n) {
  if (n < 16) {
    if (n >= 8) {
      CopyRow<8>(dst, src);
      CopyRow<8>(dst + n - 8, src + n - 8);
    } else if (n >= 4) {
      CopyRow<4>(dst, src);
      CopyRow<4>(dst + n - 4, src + n - 4);
    } else {
      for (int i = 0; i < n; ++i) dst[i] = src[i];
    }
    return;
  }
  constexpr int kStep = kHasV256 ? 32 : 16;
  int i = 0;
  for (; i + 4 * kStep <= n; i += 4 * kStep) CopyRow<4 * kStep>(dst + i, src + i);
  for (; i + 16 <= n; i += 16) CopyRow<16>(dst + i, src + i);
  if (i < n) CopyRow<16>(dst + n - 16, src + n - 16);
}

// `rows` rows of `width` bytes: the widths of prediction and coding blocks, and single columns, by the
// fixed-width copy; any other width a line at a time.
[[gnu::always_inline]] inline void CopyBlock(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                             ptrdiff_t src_stride, int width, int rows) {
  switch (width) {
    case 64:
      return CopyRows<64>(dst, dst_stride, src, src_stride, rows);
    case 32:
      return CopyRows<32>(dst, dst_stride, src, src_stride, rows);
    case 16:
      return CopyRows<16>(dst, dst_stride, src, src_stride, rows);
    case 8:
      return CopyRows<8>(dst, dst_stride, src, src_stride, rows);
    case 4:
      return CopyRows<4>(dst, dst_stride, src, src_stride, rows);
    case 2:
      return CopyRows<2>(dst, dst_stride, src, src_stride, rows);
    case 1:
      return CopyRows<1>(dst, dst_stride, src, src_stride, rows);
    default:
      for (; rows > 0; --rows, dst += dst_stride, src += src_stride) CopyLine(dst, src, width);
  }
}

// 8 U and 8 V samples to 16 interleaved bytes, and back.
inline V128 Interleave8(const uint8_t* u, const uint8_t* v) { return UnpackLo8(Load64(u), Load64(v)); }
inline void Deinterleave8(const uint8_t* uv, uint8_t* u, uint8_t* v) {
  const V128 x = Load128(uv);
  const V128 low = Splat16(x, 0xFF);
  Store64(u, PackU8(And(x, low), And(x, low)));
  Store64(v, PackU8(Srl16(x, 8), Srl16(x, 8)));
}

}  // namespace ovx::simd::OVX_SIMD_NS
