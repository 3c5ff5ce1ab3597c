// Byte-layout moves. The forms named after MMX work on 64-bit vectors in the low half of SSE2 registers,
// so that no caller inherits MMX state; the others work on 128-bit or 256-bit vectors.
#include <immintrin.h>

#include "h265_encoder/spare/layout_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2)

namespace {

// Loads exactly 8 bytes at any alignment and zeroes the upper half of the register, so a caller
// never reads past the 8 bytes it asked for.
inline __m128i Ld64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void St64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// A streaming store of the low 64 bits, as two 32-bit non-temporal stores from general registers.
inline void Stream64(uint8_t* p, __m128i v) {
  // The 32-bit streaming store has no alignment requirement, so callers may pass any destination.
  // The stores are weakly ordered, which is why the functions that use this helper end with a
  // fence.
  _mm_stream_si32(reinterpret_cast<int*>(p), _mm_cvtsi128_si32(v));
  // The 64-bit shift brings bytes 4 to 7 down to where the 32-bit extract reads them.
  _mm_stream_si32(reinterpret_cast<int*>(p + 4), _mm_cvtsi128_si32(_mm_srli_epi64(v, 32)));
}
// The 64-bit forms of the byte interleaves and of the saturating pack: low halves in, low half out.
inline __m128i UnpackLo8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
// Interleaving the low halves already gives all 16 bytes, a0 b0 to a7 b7; the shift moves the last
// eight, a4 b4 to a7 b7, into the low half that the 64-bit stores write.
inline __m128i UnpackHi8(__m128i a, __m128i b) { return _mm_srli_si128(_mm_unpacklo_epi8(a, b), 8); }
// The two low halves are joined into eight words first, so the low 8 result bytes are a's four
// words, then b's. The upper half is a filler. Callers pass words already masked or shifted to 0
// to 255, so the saturation never alters a value.
inline __m128i PackUs4(__m128i a, __m128i b) { return _mm_packus_epi16(_mm_unpacklo_epi64(a, b), a); }
inline void PrefetchNta(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA); }
// Words 0x00FF, built without a constant in memory.
inline __m128i WordMask() {
  const __m128i z = _mm_setzero_si128();
  // Comparing a register with itself sets every bit; the logical shift then clears the high byte
  // of each word.
  return _mm_srli_epi16(_mm_cmpeq_epi8(z, z), 8);
}

}  // namespace

// Copies whole 16-byte groups, so the width is in effect rounded down to a multiple of 16 and the
// bytes after it are not written. Source and destination may have any alignment.
void PlaneCopyStream_Mmx2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch, int32_t width,
                          int32_t height) {
  // Width 176 gives 2 steps of 64 bytes and 48 / 16 = 3 tails.
  const int steps = width / 64, tails = (width % 64) / 16;
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + y * dst_pitch;
    const uint8_t* s = src + y * src_pitch;
    for (int i = 0; i < steps; ++i, d += 64, s += 64) {
      // Fetches the line four steps ahead of the one being read. Near the end of a row this
      // address lies past the data, which is harmless because a prefetch never faults.
      PrefetchNta(s + 256);
      for (int j = 0; j < 64; j += 16) {
        const __m128i a = Ld64(s + j), b = Ld64(s + j + 8);
        Stream64(d + j, a);
        Stream64(d + j + 8, b);
      }
    }
    PrefetchNta(s + 256);
    for (int i = 0; i < tails; ++i, d += 16, s += 16) {
      const __m128i a = Ld64(s), b = Ld64(s + 8);
      Stream64(d, a);
      Stream64(d + 8, b);
    }
  }
  // Streaming stores may become visible out of order. One fence after the last row orders them all
  // before any later store, such as a flag telling another thread that the plane is ready.
  _mm_sfence();
}

namespace {

inline void PrefetchRows(const uint8_t* u, const uint8_t* v, int width) {
  for (int x = 0; x < width; x += 64) {
    PrefetchNta(u + x);
    PrefetchNta(v + x);
  }
}

}  // namespace

// Writes U, V byte pairs for the width rounded up to 16, then fills the rest of each destination
// row up to the pitch. Both source planes must be readable up to the rounded width.
void PlaneInterleaveUv_Mmx2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                            ptrdiff_t v_pitch, int32_t width, int32_t height) {
  // Width 100 becomes 112, so 112 samples are read from each plane and 224 bytes are written
  // before the padding starts.
  const int r = (width + 15) & ~15;
  for (int y = 0; y < height; ++y, dst += dst_pitch, u += u_pitch, v += v_pitch) {
    PrefetchRows(u, v, width);
    // The zero value reaches the destination only when the width is 0; otherwise the loop replaces
    // it and leaves the last step's group for the padding.
    __m128i group = _mm_setzero_si128();
    for (int x = 0; x < r; x += 16) {
      uint8_t* d = dst + 2 * x;
      const __m128i u0 = Ld64(u + x), v0 = Ld64(v + x), u1 = Ld64(u + x + 8), v1 = Ld64(v + x + 8);
      group = UnpackLo8(u1, v1);
      Stream64(d, UnpackLo8(u0, v0));
      Stream64(d + 8, UnpackHi8(u0, v0));
      Stream64(d + 16, group);
      Stream64(d + 24, UnpackHi8(u1, v1));
    }
    // Pads with the 4 pairs of columns r - 8 to r - 5, repeated. With r = 112 and a pitch of 256,
    // one pass fills bytes 224 to 255 with columns 104 to 107 four times. As 2 * r is a multiple
    // of 32, the fill ends exactly at the pitch only if the pitch is a multiple of 32 too.
    for (ptrdiff_t i = 2 * r; i < dst_pitch; i += 32) {
      Stream64(dst + i, group);
      Stream64(dst + i + 8, group);
      Stream64(dst + i + 16, group);
      Stream64(dst + i + 24, group);
    }
  }
  _mm_sfence();
}

// Same layout as the 64-bit form, but the 128-bit streaming store faults on an unaligned address,
// so dst and dst_pitch must be multiples of 16.
void PlaneInterleaveUv_Sse2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                            ptrdiff_t v_pitch, int32_t width, int32_t height) {
  const int r = (width + 15) & ~15;
  const auto load = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  const auto stream = [](uint8_t* p, __m128i x) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), x); };
  for (int y = 0; y < height; ++y, dst += dst_pitch, u += u_pitch, v += v_pitch) {
    PrefetchRows(u, v, width);
    __m128i group = _mm_setzero_si128();
    for (int x = 0; x < r; x += 16) {
      stream(dst + 2 * x, _mm_unpacklo_epi8(load(u + x), load(v + x)));
      group = _mm_unpacklo_epi8(load(u + x + 8), load(v + x + 8));
      stream(dst + 2 * x + 16, group);
    }
    // The group here holds 8 pairs, columns r - 8 to r - 1, so the padding bytes differ from those
    // of the 64-bit form, which repeats only the first 4 of them.
    for (ptrdiff_t i = 2 * r; i < dst_pitch; i += 32) {
      stream(dst + i, group);
      stream(dst + i + 16, group);
    }
  }
  _mm_sfence();
}

// Splits U, V pairs into two planes, the even bytes by masking and the odd bytes by shifting. Each
// step writes 16 samples to both planes, so width 20 writes 32 samples a row and reads 64 source
// bytes; the buffers need that room.
void PlaneDeinterleaveUv_Mmx(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                             ptrdiff_t src_pitch, int32_t width, int32_t height) {
  const __m128i mask = WordMask();
  for (int y = 0; y < height; ++y, u += u_pitch, v += v_pitch, src += src_pitch) {
    for (int x = 0; x < width; x += 16) {
      for (int h = 0; h < 16; h += 8) {
        const __m128i a = Ld64(src + 2 * (x + h)), b = Ld64(src + 2 * (x + h) + 8);
        St64(u + x + h, PackUs4(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
        St64(v + x + h, PackUs4(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
      }
    }
  }
}

// Unlike the 64-bit form, this needs src and src_pitch to be multiples of 16 because of the
// aligned load. The output planes may have any alignment.
void PlaneDeinterleaveUv_Sse2(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                              ptrdiff_t src_pitch, int32_t width, int32_t height) {
  const __m128i mask = _mm_srli_epi16(_mm_cmpeq_epi8(_mm_setzero_si128(), _mm_setzero_si128()), 8);
  for (int y = 0; y < height; ++y, u += u_pitch, v += v_pitch, src += src_pitch) {
    for (int x = 0; x < width; x += 16) {
      for (int h = 0; h < 16; h += 8) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * (x + h)));
        // One pack serves both planes: U lands in the low 8 bytes and V in the high 8, which the
        // unpack below moves down for its store.
        const __m128i s = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_srli_epi16(a, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x + h), s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x + h), _mm_unpackhi_epi64(s, s));
      }
    }
  }
}

// Two rows a step.
void ChromaBlockInterleave_Mmx(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height) {
  // Both chroma blocks have rows 32 bytes apart, so two rows advance them by 64. Rows are handled
  // in pairs: an odd height of 3 processes 4 rows.
  for (int r = 0; r < height; r += 2, dst += 2 * dst_pitch, u += 64, v += 64)
    for (int k = 0; k < 2; ++k) {
      const __m128i a = Ld64(u + 32 * k), b = Ld64(v + 32 * k);
      St64(dst + k * dst_pitch, UnpackLo8(a, b));
      St64(dst + k * dst_pitch + 8, UnpackHi8(a, b));
    }
}

void ChromaBlockInterleave_Sse2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height) {
  for (int r = 0; r < height; r += 2, dst += 2 * dst_pitch, u += 64, v += 64)
    for (int k = 0; k < 2; ++k) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 32 * k));
      // Only the low 8 bytes of this vector are used, but the aligned load reads 16, so v must be
      // 16-byte aligned with 16 readable bytes a row. The load of u has neither requirement.
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 32 * k));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + k * dst_pitch), _mm_unpacklo_epi8(a, b));
    }
}

namespace {

// Each destination row holds 8 U samples at offset 0 and 8 V samples at kVOffset; the bytes
// between and after them are left untouched. As in the interleave, rows go in pairs and an odd
// height is rounded up.
template <int kRowPitch, int kVOffset>
inline void BlockSplitMmx(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  const __m128i mask = WordMask();
  for (int r = 0; r < height; r += 2, dst += 2 * kRowPitch, src += 2 * src_pitch)
    for (int k = 0; k < 2; ++k) {
      const __m128i a = Ld64(src + k * src_pitch), b = Ld64(src + k * src_pitch + 8);
      St64(dst + k * kRowPitch, PackUs4(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
      St64(dst + k * kRowPitch + kVOffset, PackUs4(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
}

}  // namespace

void ChromaBlockDeinterleavePitch32_Mmx(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  BlockSplitMmx<32, 16>(dst, src, src_pitch, height);
}
void ChromaBlockDeinterleavePitch64_Mmx(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  // V starts at byte 32 of each 64-byte row here, whereas the adjacent form with the same pitch
  // puts it at byte 8.
  BlockSplitMmx<64, 32>(dst, src, src_pitch, height);
}

#endif

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

// One aligned row in, U in bytes 0 to 7 and V in bytes 8 to 15 out: word mask and pack, or one shuffle.
inline __m128i SplitRow(const uint8_t* p) {
  // The source address must be 16-byte aligned, which for the block loops below means both src and
  // src_pitch.
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
#if defined(OVX_SIMD_ISA_ssse3)
  return _mm_shuffle_epi8(a, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
#else
  // Comparing a with itself gives all ones whatever a holds, so the mask needs no other register.
  const __m128i mask = _mm_srli_epi16(_mm_cmpeq_epi8(a, a), 8);
  return _mm_packus_epi16(_mm_and_si128(a, mask), _mm_srli_epi16(a, 8));
#endif
}

inline void BlockSplitPitch32(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  for (int r = 0; r < height; r += 2, dst += 64, src += 2 * src_pitch)
    for (int k = 0; k < 2; ++k) {
      const __m128i s = SplitRow(src + k * src_pitch);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 32 * k), s);
      // V goes to byte 16 of the 32-byte row, the same layout as BlockSplitMmx<32, 16>.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 32 * k + 16), _mm_unpackhi_epi64(s, s));
    }
}

// U and V stay side by side in bytes 0 to 15 of each 64-byte row, so the split vector is stored
// whole. That store is aligned, so dst must be a multiple of 16.
inline void BlockSplitAdjacent64(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  for (int r = 0; r < height; r += 2, dst += 128, src += 2 * src_pitch)
    for (int k = 0; k < 2; ++k)
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + 64 * k), SplitRow(src + k * src_pitch));
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_sse2)

void ChromaBlockDeinterleavePitch32_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  BlockSplitPitch32(dst, src, src_pitch, height);
}
void ChromaBlockDeinterleaveAdjacentPitch64_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch,
                                                 int32_t height) {
  BlockSplitAdjacent64(dst, src, src_pitch, height);
}

// Copies from the end towards the start. The size must be a multiple of 16: with 40, the last pass
// would begin at n = 8 and reach 24 bytes below both buffers. Size 0 copies nothing.
void BufferCopyAligned_Mmx(uint8_t* dst, const uint8_t* src, int32_t size) {
  int32_t n = size;
  // Takes the odd 16 bytes off the end so that the loop sees a multiple of 32. Size 48 copies
  // bytes 32 to 47 here and 0 to 31 in the loop.
  if (n & 16) {
    const __m128i b = Ld64(src + n - 8), a = Ld64(src + n - 16);
    St64(dst + n - 8, b);
    St64(dst + n - 16, a);
    n -= 16;
  }
  for (; n > 0; n -= 32) {
    // All four loads come before the stores. Together with the downward order, this keeps the copy
    // correct when dst overlaps src at a higher address; storing earlier could overwrite source
    // bytes not yet read.
    const __m128i d = Ld64(src + n - 8), c = Ld64(src + n - 16), b = Ld64(src + n - 24), a = Ld64(src + n - 32);
    St64(dst + n - 8, d);
    St64(dst + n - 16, c);
    St64(dst + n - 24, b);
    St64(dst + n - 32, a);
  }
}

void BufferCopyAligned_Sse(uint8_t* dst, const uint8_t* src, int32_t size) {
  // Single-precision moves: the SSE form needs nothing of SSE2.
  const auto ld = [src](int32_t i) { return _mm_load_ps(reinterpret_cast<const float*>(src + i)); };
  const auto st = [dst](int32_t i, __m128 x) { _mm_store_ps(reinterpret_cast<float*>(dst + i), x); };
  int32_t n = size;
  if (n & 16) {
    st(n - 16, ld(n - 16));
    n -= 16;
  }
  // Size 112 is 64 + 32 + 16: bytes 96 to 111 go first, 64 to 95 here, and 0 to 63 in the loop.
  // The size must be a multiple of 16, as in the 64-bit form.
  if (n & 32) {
    const __m128 b = ld(n - 16), a = ld(n - 32);
    st(n - 16, b);
    st(n - 32, a);
    n -= 32;
  }
  for (; n > 0; n -= 64) {
    const __m128 d = ld(n - 16), c = ld(n - 32), b = ld(n - 48), a = ld(n - 64);
    st(n - 16, d);
    st(n - 32, c);
    st(n - 48, b);
    st(n - 64, a);
  }
}

void BufferClearAligned_Mmx(uint8_t* dst, int32_t size) {
  const __m128i z = _mm_setzero_si128();
  // Clears whole 64-byte blocks, so size 100 clears 128 bytes and the buffer must extend that far.
  for (int32_t i = 0; i < size; i += 64)
    for (int j = 0; j < 64; j += 8) St64(dst + i + j, z);
}

void BufferClearAligned_Sse(uint8_t* dst, int32_t size) {
  const __m128 z = _mm_setzero_ps();
  // The block is 128 bytes here, so size 64 clears 128 bytes where the 64-bit form clears 64. dst
  // must be 16-byte aligned.
  for (int32_t i = 0; i < size; i += 128)
    for (int j = 0; j < 128; j += 16) _mm_store_ps(reinterpret_cast<float*>(dst + i + j), z);
}

namespace {

// The 16 horizontal averages of one step split into the even (first plane) and odd (second plane)
// columns, stored as 8 samples each.
inline void StorePair(__m128i a_lo, __m128i a_hi, __m128i mask, uint8_t* even, uint8_t* odd) {
  // The low byte of each word is an even column and the high byte an odd one, so mask and shift
  // separate the two planes without a shuffle.
  St64(even, PackUs4(_mm_and_si128(a_lo, mask), _mm_and_si128(a_hi, mask)));
  St64(odd, PackUs4(_mm_srli_epi16(a_lo, 8), _mm_srli_epi16(a_hi, 8)));
}

// Rows from the bottom up and every row from right to left, 16 source columns (8 samples of each plane)
// a step. kShift takes the operand one column to the right from 64-bit shifts of the vectors of the step
// and of the 8 columns to its right, carried from step to step; otherwise the rows are loaded again one
// byte further on.
template <bool kShift>
void LowresMmx2(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3, ptrdiff_t ss,
                ptrdiff_t ds, int32_t width, int32_t height) {
  // For output column x, dst0 averages source columns 2x and 2x + 1 of rows 2y and 2y + 1; dst1 is
  // one column further right, dst2 one row lower, and dst3 both. Rows first, then columns, each
  // average rounding up: samples 0, 0 over 0, 1 give column averages 0 and 1, then 1, though the
  // true mean is 0.25. Changing the order or merging the averages changes results.
  const __m128i mask = WordMask();
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* s0 = src + 2 * y * ss;
    const uint8_t* s1 = s0 + ss;
    // The third row feeds dst2 and dst3, so the last output row reads source row 2 * height, one
    // beyond the rows it halves.
    const uint8_t* s2 = s1 + ss;
    const ptrdiff_t drow = y * ds;
    __m128i cu = _mm_setzero_si128(), cl = _mm_setzero_si128();
    if constexpr (kShift) {
      // Seeds the carry with the 8 columns right of the row. Only column 2 * width enters the
      // result, but 8 bytes are read there, whereas the reloading variant reads just that one byte
      // past the row.
      const __m128i m = Ld64(s1 + 2 * width);
      cu = _mm_avg_epu8(Ld64(s0 + 2 * width), m);
      cl = _mm_avg_epu8(m, Ld64(s2 + 2 * width));
    }
    // Starts at the right edge and stops at the last full group, so the width must be a multiple
    // of 8: width 20 would handle columns 12 to 19 and 4 to 11 and leave 0 to 3 unwritten.
    for (int x0 = width - 8; x0 >= 0; x0 -= 8) {
      const int k = 2 * x0;
      const __m128i m_lo = Ld64(s1 + k), m_hi = Ld64(s1 + k + 8);
      const __m128i u_lo = _mm_avg_epu8(Ld64(s0 + k), m_lo), u_hi = _mm_avg_epu8(Ld64(s0 + k + 8), m_hi);
      const __m128i l_lo = _mm_avg_epu8(m_lo, Ld64(s2 + k)), l_hi = _mm_avg_epu8(m_hi, Ld64(s2 + k + 8));
      __m128i u1_lo, u1_hi, l1_lo, l1_hi;
      if constexpr (kShift) {
        // Drops the first byte and brings in the first byte of the vector to the right as the
        // eighth, giving columns k + 9 to k + 16. The averages are bytewise, so shifting them
        // equals averaging the shifted rows, and both variants give the same output.
        u1_hi = _mm_or_si128(_mm_srli_epi64(u_hi, 8), _mm_slli_epi64(cu, 56));
        u1_lo = _mm_or_si128(_mm_srli_epi64(u_lo, 8), _mm_slli_epi64(u_hi, 56));
        l1_hi = _mm_or_si128(_mm_srli_epi64(l_hi, 8), _mm_slli_epi64(cl, 56));
        l1_lo = _mm_or_si128(_mm_srli_epi64(l_lo, 8), _mm_slli_epi64(l_hi, 56));
        // This step's lowest columns are the right neighbours of the next step, which lies 16
        // source columns to the left. Update the carry only after u1_hi and l1_hi have used the
        // old one.
        cu = u_lo;
        cl = l_lo;
      } else {
        const __m128i n_lo = Ld64(s1 + k + 1), n_hi = Ld64(s1 + k + 9);
        u1_lo = _mm_avg_epu8(Ld64(s0 + k + 1), n_lo);
        u1_hi = _mm_avg_epu8(Ld64(s0 + k + 9), n_hi);
        l1_lo = _mm_avg_epu8(n_lo, Ld64(s2 + k + 1));
        l1_hi = _mm_avg_epu8(n_hi, Ld64(s2 + k + 9));
      }
      StorePair(_mm_avg_epu8(u_lo, u1_lo), _mm_avg_epu8(u_hi, u1_hi), mask, dst0 + drow + x0, dst1 + drow + x0);
      StorePair(_mm_avg_epu8(l_lo, l1_lo), _mm_avg_epu8(l_hi, l1_hi), mask, dst2 + drow + x0, dst3 + drow + x0);
    }
  }
}

}  // namespace

void LowresDownscale_Mmx2(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                          ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height) {
  LowresMmx2<false>(src, dst0, dst1, dst2, dst3, src_stride, dst_stride, width, height);
}

void LowresDownscaleShift_Mmx2(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                               ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height) {
  LowresMmx2<true>(src, dst0, dst1, dst2, dst3, src_stride, dst_stride, width, height);
}

#endif

#if defined(OVX_SIMD_ISA_ssse3)

void ChromaBlockDeinterleavePitch32_Ssse3(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  BlockSplitPitch32(dst, src, src_pitch, height);
}
void ChromaBlockDeinterleaveAdjacentPitch64_Ssse3(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch,
                                                  int32_t height) {
  BlockSplitAdjacent64(dst, src, src_pitch, height);
}

// Gives the same planes as the SSE2 form under the same rules: src and src_pitch multiples of 16,
// and room for the width rounded up to 16 in both outputs.
void PlaneDeinterleaveUv_Ssse3(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                               ptrdiff_t src_pitch, int32_t width, int32_t height) {
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  for (int y = 0; y < height; ++y, u += u_pitch, v += v_pitch, src += src_pitch) {
    for (int x = 0; x < width; x += 16) {
      for (int h = 0; h < 16; h += 8) {
        const __m128i s = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * (x + h))), split);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x + h), s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x + h), _mm_unpackhi_epi64(s, s));
      }
    }
  }
}

#endif

#if defined(OVX_SIMD_ISA_avx)

void BufferClearAligned_Avx(uint8_t* dst, int32_t size) {
  const __m256 z = _mm256_setzero_ps();
  // Works in 128-byte blocks like the SSE form, so size 130 clears 256 bytes, but the 256-bit
  // aligned store requires dst to be a multiple of 32.
  for (int32_t i = 0; i < size; i += 128)
    for (int j = 0; j < 128; j += 32) _mm256_store_ps(reinterpret_cast<float*>(dst + i + j), z);
  // Clears the upper register halves so that SSE code run afterwards pays no transition penalty.
  _mm256_zeroupper();
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
