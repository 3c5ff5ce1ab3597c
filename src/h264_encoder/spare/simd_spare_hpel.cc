// The encoder's spare six-tap half-sample filters, horizontal and vertical. Every form computes
// F = p[-2] - 5 p[-1] + 20 p[0] + 20 p[1] - 5 p[2] + p[3] exactly in 16-bit lanes and stores
// clip((F + 16) >> 5), the value of the portable filter.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "h264_encoder/spare/spare_kernels.h"
#include "simd/sixtap.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace {

// Centre samples of 8 columns from six intermediate rows, in 32-bit sums (a 16-bit staged sum wraps for the
// largest intermediate values): the shared centre filter.
[[maybe_unused]] inline __m128i CentreWord8(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
  using ovx::simd::OVX_SIMD_NS::V128;
  return ovx::simd::OVX_SIMD_NS::Centre16(V128{v0}, V128{v1}, V128{v2}, V128{v3}, V128{v4}, V128{v5}).v;
}

[[maybe_unused]] inline __m128i LoadRow(const int16_t* inter, int stride, int r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(inter) + r * stride));
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)
namespace {

namespace simd = ovx::simd::OVX_SIMD_NS;

inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Eight outputs of one row from six shifted loads (p points at output 0's p[0]), before rounding: the shared
// six-tap row.
inline __m128i SixTapWide8(const uint8_t* p) { return simd::SixTapU8x8(p, 1).v; }

// The eight rounded outputs, clipped to bytes, in the low half.
inline __m128i Rounded8(__m128i f) { return simd::RoundPass1x8(simd::V128{f}).v; }

inline void Store8(uint8_t* d, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v); }

// Four samples widened to 16-bit lanes in the low half of a register.
inline __m128i Load4Wide(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

}  // namespace

// Four columns, MMX-width: the six taps of each output as 4-byte loads, in the low half of an SSE2 register.
void AvcEncHpelHorzW4_Mmx(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int height) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    const simd::V128 f =
        simd::SixTap16(simd::V128{Load4Wide(src - 2)}, simd::V128{Load4Wide(src - 1)}, simd::V128{Load4Wide(src)},
                       simd::V128{Load4Wide(src + 1)}, simd::V128{Load4Wide(src + 2)}, simd::V128{Load4Wide(src + 3)});
    const int32_t out = _mm_cvtsi128_si32(Rounded8(f.v));
    std::memcpy(dst, &out, 4);
  }
}

void AvcEncHpelHorzW8_Sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int height) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    Store8(dst, Rounded8(SixTapWide8(src)));
  }
}

void AvcEncHpelHorzW16_Sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int height) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    Store8(dst, Rounded8(SixTapWide8(src)));
    Store8(dst + 8, Rounded8(SixTapWide8(src + 8)));
  }
}

void AvcEncHpelVertW8_Sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int height) {
  // r0 ... r4 hold source rows y - 2 ... y + 2; each source row is loaded and widened once.
  __m128i r0 = Load8Wide(src - 2 * src_stride), r1 = Load8Wide(src - src_stride), r2 = Load8Wide(src),
          r3 = Load8Wide(src + src_stride), r4 = Load8Wide(src + 2 * src_stride);
  src += 3 * src_stride;
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    const __m128i r5 = Load8Wide(src);
    const simd::V128 f =
        simd::SixTap16(simd::V128{r0}, simd::V128{r1}, simd::V128{r2}, simd::V128{r3}, simd::V128{r4}, simd::V128{r5});
    Store8(dst, simd::RoundPass1x8(f).v);
    r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
  }
}

void AvcEncHpelCentrePass1W8_Sse2(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int rows) {
  src -= 2 * src_stride;
  for (int r = 0; r < rows; ++r, src += src_stride) {
    _mm_store_si128(reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(inter) + r * inter_stride),
                    SixTapWide8(src + 2));
  }
}

void AvcEncHpelCentrePass2W4_Sse2(const int16_t* inter, uint8_t* dst, int dst_stride, int height) {
  // The vector at row r holds packed rows r and r + 1; those at even rows are aligned.
  const auto v = [inter](int r) {
    const auto* p = reinterpret_cast<const __m128i*>(inter + 4 * r);
    return r & 1 ? _mm_loadu_si128(p) : _mm_load_si128(p);
  };
  for (int y = 0; y < height; y += 2) {
    const __m128i w = CentreWord8(v(y), v(y + 1), v(y + 2), v(y + 3), v(y + 4), v(y + 5));
    const __m128i packed = _mm_packus_epi16(w, w);
    const int32_t r0 = _mm_cvtsi128_si32(packed), r1 = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
    std::memcpy(dst + y * dst_stride, &r0, 4);
    std::memcpy(dst + (y + 1) * dst_stride, &r1, 4);
  }
}

void AvcEncHpelCentrePass2W5_Sse2(const int16_t* inter, int inter_stride, uint8_t* dst, int dst_stride, int height) {
  __m128i v0 = LoadRow(inter, inter_stride, 0), v1 = LoadRow(inter, inter_stride, 1),
          v2 = LoadRow(inter, inter_stride, 2), v3 = LoadRow(inter, inter_stride, 3),
          v4 = LoadRow(inter, inter_stride, 4);
  for (int y = 0; y < height; ++y, dst += dst_stride) {
    const __m128i v5 = LoadRow(inter, inter_stride, y + 5);
    const __m128i w = CentreWord8(v0, v1, v2, v3, v4, v5);
    const __m128i packed = _mm_packus_epi16(w, w);
    // Samples 1 to 4 at column 1, then 0 to 3 at column 0: 5 bytes.
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 1)), head = _mm_cvtsi128_si32(packed);
    std::memcpy(dst + 1, &tail, 4);
    std::memcpy(dst, &head, 4);
    v0 = v1, v1 = v2, v2 = v3, v3 = v4, v4 = v5;
  }
}
#endif

#if defined(OVX_SIMD_ISA_ssse3)
namespace {

inline __m128i C16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* d, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v); }
inline void Store4(uint8_t* d, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(d, &w, 4);
}
inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// F of 8 outputs from the shuffled inner and outer pairs of one or two rows' loads.
inline __m128i SixTapPairs(__m128i inner, __m128i outer) {
  const __m128i swapped = _mm_shuffle_epi32(inner, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i outer_taps = C16(HpelTapsOuter);
  return _mm_add_epi16(
      _mm_add_epi16(_mm_maddubs_epi16(inner, C16(HpelTapsInner)), _mm_maddubs_epi16(outer, outer_taps)),
      _mm_maddubs_epi16(swapped, outer_taps));
}
// F of the 8 outputs of a 16-byte load that starts 2 samples left of output 0.
inline __m128i SixTap8(__m128i load) {
  return SixTapPairs(_mm_shuffle_epi8(load, C16(HpelShufInner)), _mm_shuffle_epi8(load, C16(HpelShufOuter)));
}
inline __m128i Round5(__m128i f) { return _mm_srai_epi16(_mm_add_epi16(f, _mm_set1_epi16(16)), 5); }

// The extra column of two rows from the upper 8 bytes of their loads: 32-bit lanes 0, 1 hold 2048 (F + 16)
// of the first row, lanes 2, 3 of the second; the upper word of each lane is (F + 16) >> 5.
inline __m128i ExtraColumn(__m128i load0, __m128i load1) {
  const __m128i joined = _mm_unpackhi_epi64(load0, load1);
  const __m128i pairs = _mm_maddubs_epi16(joined, C16(HpelTapsExtraCol));
  const __m128i scaled = _mm_madd_epi16(pairs, _mm_set1_epi16(-1024));
  const __m128i both = _mm_add_epi32(scaled, _mm_shuffle_epi32(scaled, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_epi32(both, _mm_set1_epi32(32768));
}

// Byte-interleaved rows a and b: per column the vertical pair (a, b).
inline __m128i Pair(const uint8_t* a, const uint8_t* b) { return _mm_unpacklo_epi8(Load8(a), Load8(b)); }
inline __m128i Taps(int k) { return C16(HpelTapsVertical[k]); }

}  // namespace

void AvcEncHpelHorz_Ssse3(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height) {
  src -= 2;
  if (width < 8) {
    for (int y = 0; y < height; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i l0 = LoadU(src), l1 = LoadU(src + src_stride);
      const __m128i inner =
          _mm_unpacklo_epi64(_mm_shuffle_epi8(l0, C16(HpelShufInner)), _mm_shuffle_epi8(l1, C16(HpelShufInner)));
      const __m128i outer =
          _mm_unpacklo_epi64(_mm_shuffle_epi8(l0, C16(HpelShufOuter)), _mm_shuffle_epi8(l1, C16(HpelShufOuter)));
      const __m128i r = Round5(SixTapPairs(inner, outer));
      const __m128i packed = _mm_packus_epi16(r, r);
      Store4(dst, packed);
      Store4(dst + dst_stride, _mm_srli_si128(packed, 4));
    }
  } else if (width == 8) {
    for (int y = 0; y < height; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i packed = _mm_packus_epi16(Round5(SixTap8(LoadU(src))), Round5(SixTap8(LoadU(src + src_stride))));
      Store8(dst, packed);
      Store8(dst + dst_stride, _mm_srli_si128(packed, 8));
    }
  } else {
    for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
      const __m128i packed = _mm_packus_epi16(Round5(SixTap8(LoadU(src))), Round5(SixTap8(LoadU(src + 8))));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst), packed);
    }
  }
}

void AvcEncHpelHorzPlusOne_Ssse3(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
                                 int height) {
  src -= 2;
  if (width < 9) {
    for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
      const __m128i r = Round5(SixTap8(LoadU(src)));
      const __m128i packed = _mm_packus_epi16(r, r);
      Store4(dst, packed);
      Store4(dst + 1, _mm_srli_si128(packed, 1));
    }
  } else if (width == 9) {
    for (int y = 0; y < height; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i l0 = LoadU(src), l1 = LoadU(src + src_stride);
      const __m128i packed = _mm_packus_epi16(Round5(SixTap8(l0)), Round5(SixTap8(l1)));
      const __m128i extra = ExtraColumn(l0, l1);
      const __m128i extra_packed = _mm_packus_epi16(extra, extra);
      // The 4-byte store ends at the extra column; the 8-byte store after it overwrites columns 5 to 7.
      Store4(dst + 5, extra_packed);
      Store8(dst, packed);
      Store4(dst + dst_stride + 5, _mm_srli_si128(extra_packed, 4));
      Store8(dst + dst_stride, _mm_srli_si128(packed, 8));
    }
  } else {
    for (int y = 0; y < height; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i a0 = LoadU(src), b0 = LoadU(src + 8);
      const __m128i a1 = LoadU(src + src_stride), b1 = LoadU(src + src_stride + 8);
      const __m128i extra = ExtraColumn(b0, b1);
      const __m128i extra_packed = _mm_packus_epi16(extra, extra);
      Store4(dst + 13, extra_packed);
      _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(Round5(SixTap8(a0)), Round5(SixTap8(b0))));
      Store4(dst + dst_stride + 13, _mm_srli_si128(extra_packed, 4));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + dst_stride),
                      _mm_packus_epi16(Round5(SixTap8(a1)), Round5(SixTap8(b1))));
    }
  }
}

void AvcEncHpelVert_Ssse3(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height) {
  const int s = src_stride;
  if (width <= 4) {
    // Output rows y and y + 1 in one vector: row y in the lower 4 lanes, row y + 1 in the upper. A row
    // written alone takes only the lower half, so no row beyond the last one's reach is read.
    auto pair4 = [](const uint8_t* a, const uint8_t* b) {
      int32_t wa, wb;
      std::memcpy(&wa, a, 4);
      std::memcpy(&wb, b, 4);
      return _mm_unpacklo_epi8(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb));
    };
    auto filter = [](__m128i a, __m128i b, __m128i c) {
      const __m128i f =
          _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(a, Taps(0)), _mm_maddubs_epi16(b, C16(HpelTapsInner))),
                        _mm_maddubs_epi16(c, Taps(1)));
      const __m128i r = Round5(f);
      return _mm_packus_epi16(r, r);
    };
    const int pairs_end = height == 5 ? 4 : height & ~1;
    for (int y = 0; y < pairs_end; y += 2) {
      const uint8_t* p = src + y * s;
      const __m128i packed = filter(_mm_unpacklo_epi64(pair4(p - 2 * s, p - s), pair4(p - s, p)),
                                    _mm_unpacklo_epi64(pair4(p, p + s), pair4(p + s, p + 2 * s)),
                                    _mm_unpacklo_epi64(pair4(p + 2 * s, p + 3 * s), pair4(p + 3 * s, p + 4 * s)));
      Store4(dst + y * dst_stride, packed);
      Store4(dst + (y + 1) * dst_stride, _mm_srli_si128(packed, 4));
    }
    if (height & 1) {
      const uint8_t* p = src + (height - 1) * s;
      Store4(dst + (height - 1) * dst_stride,
             filter(pair4(p - 2 * s, p - s), pair4(p, p + s), pair4(p + 2 * s, p + 3 * s)));
    }
    return;
  }
  for (int x = 0; x < width; x += 8) {
    const uint8_t* p = src + x;
    uint8_t* d = dst + x;
    int y = 0;
    if (height & 1) {
      // Row 0 alone from the pairs (-2, -1), (0, 1) and (2, 3).
      const __m128i f = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(Pair(p - 2 * s, p - s), Taps(0)),
                                                    _mm_maddubs_epi16(Pair(p, p + s), C16(HpelTapsInner))),
                                      _mm_maddubs_epi16(Pair(p + 2 * s, p + 3 * s), Taps(1)));
      const __m128i r = Round5(f);
      Store8(d, _mm_packus_epi16(r, r));
      y = 1;
    }
    for (; y < height; y += 2) {
      const uint8_t* m = p + y * s;
      const __m128i lo = Pair(m - s, m), hi = Pair(m + s, m + 2 * s), next = Pair(m + 3 * s, m + 4 * s);
      const __m128i f0 = _mm_add_epi16(_mm_add_epi16(Load8Wide(m - 2 * s), Load8Wide(m + 3 * s)),
                                       _mm_add_epi16(_mm_maddubs_epi16(lo, Taps(2)), _mm_maddubs_epi16(hi, Taps(3))));
      const __m128i f1 =
          _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(lo, Taps(0)), _mm_maddubs_epi16(hi, C16(HpelTapsInner))),
                        _mm_maddubs_epi16(next, Taps(1)));
      const __m128i packed = _mm_packus_epi16(Round5(f0), Round5(f1));
      Store8(d + y * dst_stride, packed);
      Store8(d + (y + 1) * dst_stride, _mm_srli_si128(packed, 8));
    }
  }
}
namespace {
inline void StoreRow(int16_t* inter, int stride, int r, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(inter) + r * stride), v);
}
// The extra value of two rows from the upper 8 bytes of their loads: 32-bit lanes 0, 1 hold 65536 F of the
// first row, lanes 2, 3 of the second, so as 16-bit values each row reads (0, F, 0, F).
inline __m128i ExtraValue(__m128i load0, __m128i load1) {
  const __m128i pairs = _mm_maddubs_epi16(_mm_unpackhi_epi64(load0, load1), C16(HpelTapsExtraCol));
  const __m128i all = _mm_cmpeq_epi16(pairs, pairs);
  const __m128i scaled = _mm_madd_epi16(pairs, _mm_slli_epi16(all, 15));
  return _mm_add_epi32(scaled, _mm_shuffle_epi32(scaled, _MM_SHUFFLE(2, 3, 0, 1)));
}
inline __m128i LoadValue(const int16_t* inter, int stride, int r, int col) {
  int16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(inter) + r * stride + 2 * col, 2);
  return _mm_cvtsi32_si128(static_cast<uint16_t>(v));
}
}  // namespace

void AvcEncHpelCentrePass1W4_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int rows) {
  src -= 2 * src_stride + 2;
  const int pairs = rows > 2 ? (rows - 1) / 2 : 1;
  for (int k = 0; k < pairs; ++k, src += 2 * src_stride, inter += 8) {
    const __m128i l0 = LoadU(src), l1 = LoadU(src + src_stride);
    const __m128i inner =
        _mm_unpacklo_epi64(_mm_shuffle_epi8(l0, C16(HpelShufInner)), _mm_shuffle_epi8(l1, C16(HpelShufInner)));
    const __m128i outer =
        _mm_unpacklo_epi64(_mm_shuffle_epi8(l0, C16(HpelShufOuter)), _mm_shuffle_epi8(l1, C16(HpelShufOuter)));
    _mm_store_si128(reinterpret_cast<__m128i*>(inter), SixTapPairs(inner, outer));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(inter), SixTap8(LoadU(src)));
}

void AvcEncHpelCentrePass1W8_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int rows) {
  src -= 2 * src_stride + 2;
  int r = 0;
  for (; r + 1 < rows; r += 2, src += 2 * src_stride) {
    StoreRow(inter, inter_stride, r, SixTap8(LoadU(src)));
    StoreRow(inter, inter_stride, r + 1, SixTap8(LoadU(src + src_stride)));
  }
  if (r < rows) StoreRow(inter, inter_stride, r, SixTap8(LoadU(src)));
}

void AvcEncHpelCentrePass1PlusOne_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int width,
                                        int rows) {
  src -= 2 * src_stride + 2;
  const bool wide = width != 9;
  // Row r from its loads; `extra` holds its (0, F, 0, F) in the lower 8 bytes. The 8-byte store ends at the
  // extra value; the 16-byte store after it overwrites the three values before it.
  const auto store = [&](int r, __m128i a, __m128i b, __m128i extra) {
    uint8_t* row = reinterpret_cast<uint8_t*>(inter) + r * inter_stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * (wide ? 13 : 5)), extra);
    _mm_store_si128(reinterpret_cast<__m128i*>(row), SixTap8(a));
    if (wide) _mm_store_si128(reinterpret_cast<__m128i*>(row + 16), SixTap8(b));
  };
  int r = 0;
  for (; r + 1 < rows; r += 2, src += 2 * src_stride) {
    const __m128i a0 = LoadU(src), a1 = LoadU(src + src_stride);
    const __m128i b0 = wide ? LoadU(src + 8) : a0, b1 = wide ? LoadU(src + src_stride + 8) : a1;
    const __m128i extra = ExtraValue(b0, b1);
    store(r, a0, b0, extra);
    store(r + 1, a1, b1, _mm_unpackhi_epi64(extra, extra));
  }
  if (r < rows) {
    // An odd count ends with one row alone, so exactly `rows` rows are written.
    const __m128i a0 = LoadU(src), b0 = wide ? LoadU(src + 8) : a0;
    store(r, a0, b0, ExtraValue(b0, b0));
  }
}

void AvcEncHpelCentrePass2_Ssse3(const int16_t* inter, int inter_stride, uint8_t* dst, int dst_stride, int width,
                                 int height) {
  const int total = height + 5;
  if (width & 1) {
    // The last column as a column vector, lane i holding intermediate row g + i; each further row slides in.
    const int col = width - 1;
    for (int g = 0; g < height; g += 8) {
      const auto value = [&](int r) {
        return r < total ? LoadValue(inter, inter_stride, r, col) : _mm_setzero_si128();
      };
      const __m128i q01 = _mm_unpacklo_epi16(value(g), value(g + 1)),
                    q23 = _mm_unpacklo_epi16(value(g + 2), value(g + 3));
      const __m128i q45 = _mm_unpacklo_epi16(value(g + 4), value(g + 5)),
                    q67 = _mm_unpacklo_epi16(value(g + 6), value(g + 7));
      const __m128i v0 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q01, q23), _mm_unpacklo_epi32(q45, q67));
      const __m128i v1 = _mm_alignr_epi8(value(g + 8), v0, 2), v2 = _mm_alignr_epi8(value(g + 9), v1, 2);
      const __m128i v3 = _mm_alignr_epi8(value(g + 10), v2, 2), v4 = _mm_alignr_epi8(value(g + 11), v3, 2);
      const __m128i v5 = _mm_alignr_epi8(value(g + 12), v4, 2);
      const __m128i w = CentreWord8(v0, v1, v2, v3, v4, v5);
      alignas(16) uint8_t out[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
      const int n = height - g < 8 ? height - g : 8;
      for (int i = 0; i < n; ++i) dst[(g + i) * dst_stride + col] = out[i];
    }
    width = col;
  }
  for (int x = 0; x < width; x += 8, inter += 8, dst += 8) {
    __m128i v0 = LoadRow(inter, inter_stride, 0), v1 = LoadRow(inter, inter_stride, 1),
            v2 = LoadRow(inter, inter_stride, 2), v3 = LoadRow(inter, inter_stride, 3),
            v4 = LoadRow(inter, inter_stride, 4);
    int y = 0;
    for (; y + 1 < height; y += 2) {
      const __m128i v5 = LoadRow(inter, inter_stride, y + 5), v6 = LoadRow(inter, inter_stride, y + 6);
      const __m128i packed = _mm_packus_epi16(CentreWord8(v0, v1, v2, v3, v4, v5), CentreWord8(v1, v2, v3, v4, v5, v6));
      Store8(dst + y * dst_stride, packed);
      Store8(dst + (y + 1) * dst_stride, _mm_srli_si128(packed, 8));
      v0 = v2, v1 = v3, v2 = v4, v3 = v5, v4 = v6;
    }
    if (y < height) {
      const __m128i w = CentreWord8(v0, v1, v2, v3, v4, LoadRow(inter, inter_stride, y + 5));
      Store8(dst + y * dst_stride, _mm_packus_epi16(w, w));
    }
  }
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
