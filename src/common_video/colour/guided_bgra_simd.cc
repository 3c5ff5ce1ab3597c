// The vector form of the luma-guided I420 to BGRA converter: the block flags with byte compares, and every
// conversion eight pixels at a time in 32-bit lanes (the colour formula's sums reach 33815, past 16 bits).
// The chroma fit itself stays scalar: it runs once per textured block and plane. The bytes equal those of
// the plain form with the SSE4.1 rules.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common_video/colour/guided_bgra.h"
#include "simd/scalar.h"

namespace ovx_engine::guided::OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {
#include "common_video/colour/guided_bgra_inl.h"

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// Lanes where a >= limit (bytes).
inline __m128i AtLeast(__m128i a, int limit) {
  return _mm_cmpeq_epi8(_mm_max_epu8(a, _mm_set1_epi8(static_cast<char>(limit))), a);
}
// Lanes where a < limit.
inline __m128i Below(__m128i a, int limit) {
  return _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(static_cast<char>(limit - 1))), a);
}
int BlockFlags8(const uint8_t* y, int stride) {
  __m128i row[8];
  for (int r = 0; r < 8; ++r) row[r] = Load8(y + static_cast<ptrdiff_t>(r) * stride);
  const __m128i top = AtLeast(AbsDiff(row[0], row[1]), kStrong);
  const __m128i low = AtLeast(AbsDiff(row[6], row[7]), kStrong);
  // Strong pairs counted as one a lane: the four vertical row pairs, and the pairs (c, c + 1) of even c in
  // every row. The lanes above the eight loaded bytes compare zeros and never count.
  const __m128i one = _mm_set1_epi8(1), even = _mm_set1_epi16(0x0001);
  __m128i count = _mm_add_epi8(_mm_and_si128(top, one), _mm_and_si128(low, one));
  count = _mm_add_epi8(count, _mm_and_si128(AtLeast(AbsDiff(row[2], row[3]), kStrong), one));
  count = _mm_add_epi8(count, _mm_and_si128(AtLeast(AbsDiff(row[4], row[5]), kStrong), one));
  for (int r = 0; r < 8; ++r) {
    count = _mm_add_epi8(count, _mm_and_si128(AtLeast(AbsDiff(row[r], _mm_srli_epi64(row[r], 8)), kStrong), even));
  }
  const int strong = _mm_cvtsi128_si32(_mm_sad_epu8(count, _mm_setzero_si128()));
  int flags = 0;
  if (_mm_movemask_epi8(top) != 0) flags |= kTopEdge;
  if (_mm_movemask_epi8(low) != 0) flags |= kLowEdge;
  if (strong >= 3) flags |= kTextured;
  return flags;
}

// Each of four chroma bytes for its two pixels.
inline __m128i Widen4(const uint8_t* c) {
  int32_t bytes;
  std::memcpy(&bytes, c, 4);
  const __m128i four = _mm_cvtsi32_si128(bytes);
  return _mm_unpacklo_epi8(four, four);
}

// One colour channel of four pixels, before the shift: luma term plus chroma terms.
inline __m128i Shifted(__m128i sum) { return _mm_srai_epi32(sum, 6); }

// Lanes 4 * kHalf .. 4 * kHalf + 3 of eight bytes, widened to 32 bits.
template <int kHalf>
__m128i Quarter(__m128i bytes) {
  return _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4 * kHalf));
}

// The colour formula's sums in 32-bit lanes from 16-bit pairs: (Y - 16, U - 128) times (74, 127) is one
// multiply-add, exact however far the sum passes 16 bits.
struct Sums {
  __m128i b[2], g[2], r[2];
};
Sums ColourSums(__m128i y, __m128i u, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yy = _mm_sub_epi16(_mm_unpacklo_epi8(y, zero), _mm_set1_epi16(16));
  const __m128i uu = _mm_sub_epi16(_mm_unpacklo_epi8(u, zero), _mm_set1_epi16(128));
  const __m128i vv = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_set1_epi16(128));
  const __m128i to_b = _mm_set1_epi32(74 | (127 << 16)), to_r = _mm_set1_epi32(74 | (102 << 16));
  const __m128i to_g = _mm_set1_epi32(74 | (-25 * 65536)), v_to_g = _mm_set1_epi32(52);
  const __m128i yu[2] = {_mm_unpacklo_epi16(yy, uu), _mm_unpackhi_epi16(yy, uu)};
  const __m128i yv[2] = {_mm_unpacklo_epi16(yy, vv), _mm_unpackhi_epi16(yy, vv)};
  const __m128i v0[2] = {_mm_unpacklo_epi16(vv, zero), _mm_unpackhi_epi16(vv, zero)};
  Sums s;
  for (int h = 0; h < 2; ++h) {
    s.b[h] = _mm_madd_epi16(yu[h], to_b);
    s.r[h] = _mm_madd_epi16(yv[h], to_r);
    s.g[h] = _mm_sub_epi32(_mm_madd_epi16(yu[h], to_g), _mm_madd_epi16(v0[h], v_to_g));
  }
  return s;
}

// Eight pixels from their luma, U and V bytes (low eight lanes each) to B, G, R, 255.
void Pixels8(const __m128i y, const __m128i u, const __m128i v, uint8_t* out) {
  const Sums sums = ColourSums(y, u, v);
  const __m128i channel[3][2] = {{Shifted(sums.b[0]), Shifted(sums.b[1])},
                                 {Shifted(sums.g[0]), Shifted(sums.g[1])},
                                 {Shifted(sums.r[0]), Shifted(sums.r[1])}};
  // The shifted sums lie within -273 .. 528: a signed pack to 16 bits keeps them, the unsigned pack to
  // bytes is the clamp.
  __m128i bytes[3];
  for (int k = 0; k < 3; ++k) {
    const __m128i words = _mm_packs_epi32(channel[k][0], channel[k][1]);
    bytes[k] = _mm_packus_epi16(words, words);
  }
  const __m128i bg = _mm_unpacklo_epi8(bytes[0], bytes[1]);
  const __m128i ra = _mm_unpacklo_epi8(bytes[2], _mm_set1_epi8(-1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, ra));
}

// clamp((Y x slope + offset) >> 8) for eight pixels. The fits that reach here keep the sums inside 32 bits
// (see Fits32); the packs are the clamp.
__m128i Predict8(__m128i y, const Fit& fit) {
  const __m128i slope = _mm_set1_epi32(static_cast<int32_t>(fit.slope));
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(fit.offset));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(Quarter<0>(y), slope), offset), 8);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(Quarter<1>(y), slope), offset), 8);
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}
// Slopes and offsets whose products with a byte stay inside 32 bits.
// Slopes and offsets whose products with a byte stay inside 32 bits.
bool Fits32(const Fit& fit) { return std::llabs(fit.slope) < (1 << 20) && std::llabs(fit.offset) < (1 << 28); }

// Lanes of the 2 x 2 groups of rows `a` and `b` (eight pixels) whose four pairs all differ by less than 5.
__m128i FlatGroups(__m128i a, __m128i b) {
  const __m128i vertical = Below(AbsDiff(a, b), 5);
  const __m128i across_a = Below(AbsDiff(a, _mm_srli_epi64(a, 8)), 5);
  const __m128i across_b = Below(AbsDiff(b, _mm_srli_epi64(b, 8)), 5);
  // The group's verdict sits in its even lane; both of its columns take it.
  const __m128i even =
      _mm_and_si128(_mm_and_si128(vertical, _mm_srli_epi64(vertical, 8)), _mm_and_si128(across_a, across_b));
  const __m128i lanes = _mm_and_si128(even, _mm_set1_epi16(0x00FF));
  return _mm_or_si128(lanes, _mm_slli_epi16(lanes, 8));
}

// Pixels x .. x + count - 1 of row r with plain chroma: eight at a time over whole chroma pairs, the rest
// (and an odd last column) one by one.
void PlainRow(const Picture& p, int r, int x, int count, uint8_t* dst) {
  const int end = x + count;
  const int vector_end = v::Min(end, 2 * p.cw);
  const size_t chroma_row = static_cast<size_t>(v::Min(r >> 1, p.ch - 1)) * p.cw;
  const uint8_t* luma = p.y + static_cast<size_t>(r) * p.w;
  uint8_t* out = dst + static_cast<size_t>(r) * p.w * 4;
  for (; x + 8 <= vector_end; x += 8) {
    Pixels8(Load8(luma + x), Widen4(p.u + chroma_row + x / 2), Widen4(p.v + chroma_row + x / 2), out + 4 * x);
  }
  for (; x < end; ++x) Pixel(out + 4 * x, p.Y(x, r), p.U(x, r), p.V(x, r));
}

// The 2 x 2 luma means of the block's chroma rows k = -1 .. 4 (index k + 1), four words each: a rounded
// average of the two rows, then of each column pair.
struct LumaMeans {
  __m128i d[6];
};
LumaMeans Means(const Picture& p, int bx, int by, int first, int last) {
  LumaMeans m{};
  for (int k = first; k <= last; ++k) {
    const uint8_t* row = p.y + static_cast<ptrdiff_t>(by + 2 * k) * p.w + bx;
    const __m128i rows = _mm_avg_epu8(Load8(row), Load8(row + p.w));
    m.d[k + 1] = _mm_avg_epu16(_mm_and_si128(rows, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(rows, 8));
  }
  return m;
}

inline __m128i Chroma4(const uint8_t* plane, const Picture& p, int cx, int row) {
  int32_t bytes;
  std::memcpy(&bytes, plane + static_cast<ptrdiff_t>(row) * p.cw + cx, 4);
  return _mm_cvtsi32_si128(bytes);
}
inline int32_t SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 4)));
}

// The plain form's fit, its sums and its error check in vector lanes. Errors are limited to 4096 before
// they are squared: any error that large already fails the check, so the verdict is the same.
bool FitChroma8(const Picture& p, const uint8_t* plane, int bx, int by, int flags, const LumaMeans& m, Fit& fit) {
  const int cx = bx / 2, cy = by / 2;
  __m128i chroma[6];
  const int first = (flags & kTopEdge) ? -1 : 0, last = (flags & kLowEdge) ? 4 : 3;
  for (int k = first; k <= last; ++k) chroma[k + 1] = Chroma4(plane, p, cx, cy + k);
  const __m128i all =
      _mm_unpacklo_epi64(_mm_unpacklo_epi32(chroma[1], chroma[2]), _mm_unpacklo_epi32(chroma[3], chroma[4]));
  __m128i lo = _mm_min_epu8(all, _mm_srli_si128(all, 8)), hi = _mm_max_epu8(all, _mm_srli_si128(all, 8));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
  if ((_mm_cvtsi128_si32(hi) & 0xFF) - (_mm_cvtsi128_si32(lo) & 0xFF) < 15) return false;

  const __m128i ones = _mm_set1_epi16(1);
  __m128i sx = _mm_setzero_si128(), sy = sx, sxx = sx, sxy = sx;
  for (int k = first; k <= last; ++k) {
    const __m128i d = m.d[k + 1], c = _mm_cvtepu8_epi16(chroma[k + 1]);
    sx = _mm_add_epi32(sx, _mm_madd_epi16(d, ones));
    sy = _mm_add_epi32(sy, _mm_madd_epi16(c, ones));
    sxx = _mm_add_epi32(sxx, _mm_madd_epi16(d, d));
    sxy = _mm_add_epi32(sxy, _mm_madd_epi16(d, c));
  }
  const int64_t n = 4 * (last - first + 1);
  if (!SolveFit(n, SumLanes(sx), SumLanes(sy), SumLanes(sxx), SumLanes(sxy), fit)) return false;
  // A line that passes the check has |slope| below 2^17 and |offset| below 2^25 (two different luma means
  // a level apart, each predicted within 49 of a chroma byte); steeper ones fail here, as in the plain form.
  if (!Fits32(fit)) return false;
  const __m128i slope = _mm_set1_epi32(static_cast<int32_t>(fit.slope));
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(fit.offset));
  const __m128i limit = _mm_set1_epi32(4096), neg_limit = _mm_set1_epi32(-4096);
  __m128i error = _mm_setzero_si128();
  for (int k = first; k <= last; ++k) {
    const __m128i predicted =
        _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepu16_epi32(m.d[k + 1]), slope), offset), 8);
    const __m128i e =
        _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(predicted, _mm_cvtepu8_epi32(chroma[k + 1])), neg_limit), limit);
    error = _mm_add_epi32(error, _mm_mullo_epi32(e, e));
  }
  return SumLanes(error) <= 100 * n;
}

void Block(const Picture& p, int bx, int by, bool guided, uint8_t* dst) {
  const int flags = BlockFlags8(p.y + static_cast<size_t>(by) * p.w + bx, p.w);
  Fit fu, fv;
  bool has_u = false, has_v = false;
  if ((flags & kTextured) && guided) {
    const LumaMeans m = Means(p, bx, by, (flags & kTopEdge) ? -1 : 0, (flags & kLowEdge) ? 4 : 3);
    has_u = FitChroma8(p, p.u, bx, by, flags, m, fu);
    has_v = FitChroma8(p, p.v, bx, by, flags, m, fv);
  }
  if (!has_u && !has_v) {
    for (int r = by; r < by + 8; ++r) PlainRow(p, r, bx, 8, dst);
    return;
  }
  for (int r = by; r < by + 8; r += 2) {
    const __m128i y0 = Load8(p.y + static_cast<size_t>(r) * p.w + bx);
    const __m128i y1 = Load8(p.y + static_cast<size_t>(r + 1) * p.w + bx);
    const __m128i flat = FlatGroups(y0, y1);
    const size_t chroma_row = static_cast<size_t>(r >> 1) * p.cw + static_cast<size_t>(bx >> 1);
    const __m128i plain_u = Widen4(p.u + chroma_row), plain_v = Widen4(p.v + chroma_row);
    for (int k = 0; k < 2; ++k) {
      const __m128i y = k == 0 ? y0 : y1;
      const __m128i u = has_u ? _mm_blendv_epi8(Predict8(y, fu), plain_u, flat) : plain_u;
      const __m128i v = has_v ? _mm_blendv_epi8(Predict8(y, fv), plain_v, flat) : plain_v;
      Pixels8(y, u, v, dst + (static_cast<size_t>(r + k) * p.w + bx) * 4);
    }
  }
}

}  // namespace

void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width) {
  if (src == nullptr || dst == nullptr || width < 2 || height < 2) return;
  const size_t area = static_cast<size_t>(width) * height;
  const Picture p{src, src + area, src + area * 5 / 4, width, height, width / 2, height / 2};
  const int block_rows = BlockRows(height);
  const int block_cols = width >> 3;
  for (int b = 0; b < block_rows; ++b) {
    for (int bc = 0; bc < block_cols; ++bc) Block(p, 8 * bc, 8 * b, b >= 1, dst);
    for (int r = 8 * b; r < 8 * b + 8; ++r) PlainRow(p, r, 8 * block_cols, width - 8 * block_cols, dst);
  }
  for (int r = 8 * block_rows; r < height; ++r) PlainRow(p, r, 0, width, dst);
}

int LumaBlockFlags(const uint8_t* luma_block, int width) { return BlockFlags8(luma_block, width); }

bool FitChromaToLuma(const uint8_t* chroma_block, const uint8_t* luma_block, int width, int32_t* offset, int32_t* slope,
                     int flags) {
  const Picture p{luma_block, nullptr, nullptr, width, 0, width / 2, 0};
  const int first = (flags & kTopEdge) ? -1 : 0, last = (flags & kLowEdge) ? 4 : 3;
  Fit fit;
  if (!FitChroma8(p, chroma_block, 0, 0, flags, Means(p, 0, 0, first, last), fit)) return false;
  *offset = static_cast<int32_t>(fit.offset);
  *slope = static_cast<int32_t>(fit.slope);
  return true;
}

}  // namespace ovx_engine::guided::OVX_SIMD_NS
