// The vector form of the luma-guided I420 to BGRA converter: the block flags with byte compares, and every
// conversion eight pixels at a time in 32-bit lanes (the colour formula's sums reach 33815, past 16 bits).
// The chroma fit itself stays scalar: it runs once per textured block and plane. The bytes equal those of
// the plain form with the SSE4.1 rules.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common_video/colour/guided_bgra.h"

namespace ovx_engine::guided::OVX_SIMD_NS {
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
inline int Count(__m128i mask, int lanes) { return __builtin_popcount(_mm_movemask_epi8(mask) & lanes); }

int BlockFlags8(const uint8_t* y, int stride) {
  __m128i row[8];
  for (int r = 0; r < 8; ++r) row[r] = Load8(y + static_cast<ptrdiff_t>(r) * stride);
  const __m128i top = AtLeast(AbsDiff(row[0], row[1]), kStrong);
  const __m128i low = AtLeast(AbsDiff(row[6], row[7]), kStrong);
  int strong = Count(top, 0xFF) + Count(low, 0xFF) + Count(AtLeast(AbsDiff(row[2], row[3]), kStrong), 0xFF) +
               Count(AtLeast(AbsDiff(row[4], row[5]), kStrong), 0xFF);
  for (int r = 0; r < 8; ++r) {  // pairs (c, c + 1) for even c
    strong += Count(AtLeast(AbsDiff(row[r], _mm_srli_epi64(row[r], 8)), kStrong), 0x55);
  }
  int flags = 0;
  if (Count(top, 0xFF) != 0) flags |= kTopEdge;
  if (Count(low, 0xFF) != 0) flags |= kLowEdge;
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

// B, G and R of four pixels, not yet shifted.
struct Sums {
  __m128i b, g, r;
};
template <int kHalf>
Sums ColourSums(__m128i y, __m128i u, __m128i v) {
  const __m128i k128 = _mm_set1_epi32(128);
  const __m128i uu = _mm_sub_epi32(Quarter<kHalf>(u), k128), vv = _mm_sub_epi32(Quarter<kHalf>(v), k128);
  const __m128i c = _mm_mullo_epi32(_mm_sub_epi32(Quarter<kHalf>(y), _mm_set1_epi32(16)), _mm_set1_epi32(74));
  return {
      _mm_add_epi32(c, _mm_mullo_epi32(uu, _mm_set1_epi32(127))),
      _mm_sub_epi32(_mm_sub_epi32(c, _mm_mullo_epi32(uu, _mm_set1_epi32(25))), _mm_mullo_epi32(vv, _mm_set1_epi32(52))),
      _mm_add_epi32(c, _mm_mullo_epi32(vv, _mm_set1_epi32(102)))};
}

// Eight pixels from their luma, U and V bytes (low eight lanes each) to B, G, R, 255.
void Pixels8(const __m128i y, const __m128i u, const __m128i v, uint8_t* out) {
  const Sums lo = ColourSums<0>(y, u, v), hi = ColourSums<1>(y, u, v);
  const __m128i channel[3][2] = {
      {Shifted(lo.b), Shifted(hi.b)}, {Shifted(lo.g), Shifted(hi.g)}, {Shifted(lo.r), Shifted(hi.r)}};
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

// clamp((Y x slope + offset) >> 8) for eight pixels. A fit that passed its error check has |slope| below
// 2^17 and |offset| below 2^25, so the sums stay inside 32 bits; the packs are the clamp.
__m128i Predict8(__m128i y, const Fit& fit) {
  const __m128i slope = _mm_set1_epi32(static_cast<int32_t>(fit.slope));
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(fit.offset));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(Quarter<0>(y), slope), offset), 8);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(Quarter<1>(y), slope), offset), 8);
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}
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
  const int vector_end = std::min(end, 2 * p.cw);
  const size_t chroma_row = static_cast<size_t>(std::min(r >> 1, p.ch - 1)) * p.cw;
  const uint8_t* luma = p.y + static_cast<size_t>(r) * p.w;
  uint8_t* out = dst + static_cast<size_t>(r) * p.w * 4;
  for (; x + 8 <= vector_end; x += 8) {
    Pixels8(Load8(luma + x), Widen4(p.u + chroma_row + x / 2), Widen4(p.v + chroma_row + x / 2), out + 4 * x);
  }
  for (; x < end; ++x) Pixel(out + 4 * x, p.Y(x, r), p.U(x, r), p.V(x, r));
}

void Block(const Picture& p, int bx, int by, bool guided, uint8_t* dst) {
  const int flags = BlockFlags8(p.y + static_cast<size_t>(by) * p.w + bx, p.w);
  Fit fu, fv;
  bool has_u = false, has_v = false;
  if ((flags & kTextured) && guided) {
    has_u = FitChroma(p, p.u, bx, by, flags, true, fu);
    has_v = FitChroma(p, p.v, bx, by, flags, true, fv);
  }
  if (!has_u && !has_v) {
    for (int r = by; r < by + 8; ++r) PlainRow(p, r, bx, 8, dst);
    return;
  }
  if ((has_u && !Fits32(fu)) || (has_v && !Fits32(fv))) {  // not reached by a fit that passed its check
    for (int r = by; r < by + 8; ++r) {
      for (int x = bx; x < bx + 8; ++x) {
        const int luma = p.Y(x, r);
        int u = p.U(x, r), v = p.V(x, r);
        if (!FlatGroup(p, x, r)) {
          if (has_u) u = Clamp(static_cast<int>((luma * fu.slope + fu.offset) >> 8));
          if (has_v) v = Clamp(static_cast<int>((luma * fv.slope + fv.offset) >> 8));
        }
        Pixel(dst + (static_cast<size_t>(r) * p.w + x) * 4, luma, u, v);
      }
    }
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

}  // namespace ovx_engine::guided::OVX_SIMD_NS
