// The colour-statistics kernels with the neighbour tests on whole rows and the two orderings as odd-even
// transposition networks over byte lanes: 64 lanes in four registers, one compare-exchange of neighbouring
// lanes per step, exchanging only on a strict inversion so that equal counts keep their order of appearance.
// The histogram and the list of first appearances stay scalar: they depend on every sample before.
#include <cstring>

#include "h265_encoder/content/colour_stats_simd.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {
namespace {

struct Lanes {
  __m128i r[4];
};

Lanes LoadLanes(const uint8_t* p) {
  Lanes l;
  for (int i = 0; i < 4; ++i) l.r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  return l;
}

void StoreLanes(uint8_t* p, const Lanes& l) {
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), l.r[i]);
}

// Lane i + 1 at lane i, and lane i - 1 at lane i, over the first k registers (lanes past them are 0).
Lanes Next(const Lanes& a, int k) {
  Lanes n;
  for (int i = 0; i < k; ++i) {
    const __m128i hi = i + 1 < k ? _mm_slli_si128(a.r[i + 1], 15) : _mm_setzero_si128();
    n.r[i] = _mm_or_si128(_mm_srli_si128(a.r[i], 1), hi);
  }
  return n;
}
Lanes Prev(const Lanes& a, int k) {
  Lanes p;
  for (int i = 0; i < k; ++i) {
    const __m128i lo = i > 0 ? _mm_srli_si128(a.r[i - 1], 15) : _mm_setzero_si128();
    p.r[i] = _mm_or_si128(_mm_slli_si128(a.r[i], 1), lo);
  }
  return p;
}

__m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Counts descending, their values carried along; equal counts keep their order.
// Which lanes take part in a pass, and which of them are the first of their pair: on even passes the pairs
// are (0, 1), (2, 3), ...; on odd passes (1, 2), (3, 4), ..., and lane 0 stays out.
struct PassMasks {
  __m128i first;
  __m128i second[4];
};
PassMasks Masks(int32_t pass) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  const __m128i odd = _mm_xor_si128(even, _mm_set1_epi8(-1));
  PassMasks m;
  m.first = (pass & 1) == 0 ? even : odd;
  for (int i = 0; i < 4; ++i) m.second[i] = (pass & 1) == 0 ? odd : even;
  if (pass & 1) m.second[0] = _mm_and_si128(m.second[0], _mm_slli_si128(_mm_set1_epi8(-1), 1));
  return m;
}

// Only the registers that hold the n entries take part: the padding after them never moves.
void SortCountsDesc(uint8_t* pucCounts, uint8_t* pucValues, int32_t n) {
  const int k = (n + 15) / 16;
  Lanes c = LoadLanes(pucCounts);
  Lanes v = LoadLanes(pucValues);
  int32_t iQuiet = 0;  // passes in a row without an exchange: two mean the lanes are in order
  for (int32_t pass = 0; pass < n && iQuiet < 2; ++pass) {
    const PassMasks m = Masks(pass);
    const Lanes cn = Next(c, k), cp = Prev(c, k), vn = Next(v, k), vp = Prev(v, k);
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < k; ++i) {
      // Counts are at most 64, so the signed compare serves.
      const __m128i up = _mm_and_si128(m.first, _mm_cmpgt_epi8(cn.r[i], c.r[i]));
      const __m128i down = _mm_and_si128(m.second[i], _mm_cmpgt_epi8(c.r[i], cp.r[i]));
      any = _mm_or_si128(any, up);
      c.r[i] = Select(up, cn.r[i], Select(down, cp.r[i], c.r[i]));
      v.r[i] = Select(up, vn.r[i], Select(down, vp.r[i], v.r[i]));
    }
    iQuiet = _mm_movemask_epi8(any) == 0 ? iQuiet + 1 : 0;
  }
  StoreLanes(pucCounts, c);
  StoreLanes(pucValues, v);
}

// Distinct values descending.
void SortBytesDesc(uint8_t* pucValues, int32_t n) {
  const int k = (n + 15) / 16;
  Lanes v = LoadLanes(pucValues);
  int32_t iQuiet = 0;
  for (int32_t pass = 0; pass < n && iQuiet < 2; ++pass) {
    const PassMasks m = Masks(pass);
    const Lanes vn = Next(v, k), vp = Prev(v, k);
    __m128i changed = _mm_setzero_si128();
    for (int i = 0; i < k; ++i) {
      const __m128i hi = _mm_max_epu8(v.r[i], vn.r[i]);
      const __m128i lo = _mm_min_epu8(v.r[i], vp.r[i]);
      const __m128i next = Select(m.first, hi, Select(m.second[i], lo, v.r[i]));
      changed = _mm_or_si128(changed, _mm_xor_si128(next, v.r[i]));
      v.r[i] = next;
    }
    iQuiet = _mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) == 0xFFFF ? iQuiet + 1 : 0;
  }
  StoreLanes(pucValues, v);
}

int32_t Popcount16(int m) { return __builtin_popcount(static_cast<unsigned>(m)); }

__m128i Rows(const uint8_t* p, ptrdiff_t s, int r) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + r * s)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (r + 1) * s)));
}

__m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
__m128i Above(__m128i d, __m128i t) {
  return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()), _mm_set1_epi8(-1));
}
__m128i InRange(__m128i v, uint8_t lo, uint8_t hi) {
  const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(lo))), v);
  const __m128i le = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(hi))), v);
  return _mm_and_si128(ge, le);
}

// Mid-grey samples, and with bNeighbours the edge, equal-neighbour and bright counts.
void RowCounts(const H265E_BLOCK_DESC& d, H265E_COLOUR_STATS* s, bool bNeighbours) {
  // Column 0 has no left neighbour: byte 0 of each 8-byte row is cleared in the left mask.
  const __m128i has_left = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0);
  int32_t iMid = 0, iEdge = 0, iSame = 0, iBright = 0;
  for (int r = 0; r < 8; r += 2) {
    const __m128i v = Rows(d.pucPixel, d.iStride, r);
    iMid += Popcount16(_mm_movemask_epi8(InRange(v, 50, 70)));
    if (!bNeighbours) continue;
    const __m128i left = _mm_slli_epi64(v, 8);
    // The rows above: row r - 1 and row r; the first row has none.
    const __m128i up = r == 0 ? _mm_slli_si128(Rows(d.pucPixel, d.iStride, 0), 8) : Rows(d.pucPixel, d.iStride, r - 1);
    const __m128i has_up = r == 0 ? _mm_slli_si128(_mm_set1_epi8(-1), 8) : _mm_set1_epi8(-1);
    const __m128i t = _mm_set1_epi8(60);
    const __m128i edge = _mm_or_si128(_mm_and_si128(has_left, Above(AbsDiff(v, left), t)),
                                      _mm_and_si128(has_up, Above(AbsDiff(v, up), t)));
    const __m128i same = _mm_andnot_si128(edge, _mm_or_si128(_mm_and_si128(has_left, _mm_cmpeq_epi8(v, left)),
                                                             _mm_and_si128(has_up, _mm_cmpeq_epi8(v, up))));
    iEdge += Popcount16(_mm_movemask_epi8(edge));
    iSame += Popcount16(_mm_movemask_epi8(same));
    iBright += Popcount16(_mm_movemask_epi8(InRange(v, 230, 255)));
  }
  s->bMidGrey = iMid >= 50 ? 1 : 0;
  if (bNeighbours) {
    s->iEdgeCount = iEdge;
    s->iSameCount = iSame;
    s->iBrightCount = iBright;
  }
}

void Histogram(const H265E_BLOCK_DESC& d, H265E_COLOUR_STATS* s) {
  // Screen pictures are mostly blocks of one colour: four compares tell them, and skip the sample walk.
  const uint8_t first = d.pucPixel[0];
  const __m128i all = _mm_set1_epi8(static_cast<char>(first));
  __m128i same = _mm_cmpeq_epi8(Rows(d.pucPixel, d.iStride, 0), all);
  for (int r = 2; r < 8; r += 2) same = _mm_and_si128(same, _mm_cmpeq_epi8(Rows(d.pucPixel, d.iStride, r), all));
  if (_mm_movemask_epi8(same) == 0xFFFF && s->aucHist[first] == 0) {
    s->aucHist[first] = 64;
    s->aucColour[0] = first;
    s->iNumColours = 1;
    return;
  }
  int32_t n = 0;
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* row = d.pucPixel + y * d.iStride;
    for (int32_t x = 0; x < 8; ++x) {
      const uint8_t v = row[x];
      if (s->aucHist[v]++ == 0) s->aucColour[n++] = v;
    }
  }
  s->iNumColours = n;
}

void Order(H265E_COLOUR_STATS* s, bool bFreq5) {
  const int32_t n = s->iNumColours;
  alignas(16) uint8_t aucCounts[64] = {};
  alignas(16) uint8_t aucValues[64] = {};
  for (int32_t i = 0; i < n; ++i) {
    aucValues[i] = s->aucColour[i];
    aucCounts[i] = s->aucHist[s->aucColour[i]];
  }
  SortCountsDesc(aucCounts, aucValues, n);
  std::memcpy(s->aucCount, aucCounts, static_cast<size_t>(n));
  std::memcpy(s->aucColourByCount, aucValues, static_cast<size_t>(n));
  alignas(16) uint8_t aucDistinct[64] = {};
  std::memcpy(aucDistinct, s->aucColour, static_cast<size_t>(n));
  SortBytesDesc(aucDistinct, n);
  std::memcpy(s->aucColour, aucDistinct, static_cast<size_t>(n));
  FinishMajors(s, bFreq5);
}

}  // namespace

void BlockColourStats8x8(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats) {
  Histogram(*pstDesc, pstStats);
  RowCounts(*pstDesc, pstStats, true);
  pstStats->bFewColours = pstStats->iNumColours <= 50 ? 1 : 0;
  if (pstStats->bFewColours) Order(pstStats, true);
  MajorRangeOf(pstStats);
}

void BlockColourCount8x8(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats) {
  Histogram(*pstDesc, pstStats);
  RowCounts(*pstDesc, pstStats, false);
  pstStats->bFewColours = pstStats->iNumColours <= 40 && pstStats->iNumColours > 0 && pstDesc->usActivity >= 25 ? 1 : 0;
  if (pstStats->iNumColours <= 40) Order(pstStats, false);
  MajorRangeOf(pstStats);
}

}  // namespace ovx_h265e::OVX_SIMD_NS
