// The edge-filter pieces that no table installs, compiled once per instruction set: 8-column luma edges,
// 4- and 16-row chroma edges, the chroma filter cores on rows in memory and the edge strengths of a
// macroblock.
#include "h264_encoder/dsp/simd_deblock_edges.h"
#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/deblock.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;
using namespace deblock_edges;

namespace {
inline v::V128 Splat(int x) { return {_mm_set1_epi16(static_cast<int16_t>(x))}; }
// Bounds of the 8 lanes of four rows of chroma pairs: lanes 2r and 2r + 1 take row r's bound.
inline v::V128 RowPairs(int a, int b, int c, int d) { return {_mm_setr_epi16(a, a, b, b, c, c, d, d)}; }
}  // namespace

// 8 columns of a luma edge: the normal filter with tc[0] and tc[1] (the upper lanes are left out by a
// negative bound), the strong one on zeros there; only 8 bytes a row are read and written.
void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  const v::V128 lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])}, hi = Splat(-1);
  HorEdge<3, 8, 2>(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta) {
  HorEdge<4, 8, 3>(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}

// Vertical chroma edges of 4 rows (row r bounded by tc[r]) and of 16 rows (rows 4g..4g + 3 by tc[g]),
// the latter in two steps of 8 rows.
void DeblockChromaVer4(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  const v::V128 lo = RowPairs(tc[0], tc[1], tc[2], tc[3]), hi = v::Zero128();
  ChromaVerEdge<4>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaVerIntra4(uint8_t* pix, int stride, int alpha, int beta) {
  ChromaVerEdge<4>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}
void DeblockChromaVer16(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int s = 0; s < 2; ++s) {
    const v::V128 lo = Splat(tc[2 * s]), hi = Splat(tc[2 * s + 1]);
    ChromaVerEdge(pix + 8 * s * stride, stride,
                  [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
  }
}
void DeblockChromaVerIntra16(uint8_t* pix, int stride, int alpha, int beta) {
  for (int s = 0; s < 2; ++s)
    ChromaVerEdge(pix + 8 * s * stride, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}

// The chroma filter cores on kLanes (8 or 16) positions: rows p1, p0, q0, q1 in, the new p0 and q0 out;
// position i is bounded by tc[i / 4].
namespace {
template <int kLanes>
v::EdgeRows CoreRows(const uint8_t rows[4][16]) {
  const auto load = [](const uint8_t* p) { return kLanes == 16 ? v::Load128(p) : v::Load64(p); };
  v::EdgeRows r;
  r.p[3] = r.p[2] = r.q[2] = r.q[3] = v::Zero128();
  r.p[1] = load(rows[0]);
  r.p[0] = load(rows[1]);
  r.q[0] = load(rows[2]);
  r.q[1] = load(rows[3]);
  return r;
}
template <int kLanes>
void StoreCoreRows(uint8_t out[2][16], const v::EdgeRows& r) {
  if constexpr (kLanes == 16) {
    v::Store128(out[0], r.p[0]);
    v::Store128(out[1], r.q[0]);
  } else {
    v::Store64(out[0], r.p[0]);
    v::Store64(out[1], r.q[0]);
  }
}
}  // namespace
template <int kLanes>
void DeblockChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]) {
  v::EdgeRows r = CoreRows<kLanes>(rows);
  const v::V128 lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])},
                hi = kLanes == 16 ? v::V128{_mm_setr_epi16(tc[2], tc[2], tc[2], tc[2], tc[3], tc[3], tc[3], tc[3])}
                                  : v::Zero128();
  v::ChromaNormal(r, alpha, beta, lo, hi);
  StoreCoreRows<kLanes>(out, r);
}
template <int kLanes>
void DeblockChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta) {
  v::EdgeRows r = CoreRows<kLanes>(rows);
  v::ChromaStrong(r, alpha, beta);
  StoreCoreRows<kLanes>(out, r);
}

// Deblocking strengths 0, 1 and 2 of the sixteen edge segments in each direction of a macroblock, from
// the 5x8 grids of non-zero flags, references and vectors (row 0 the blocks above, column 3 those to
// the left). Per direction, the sixteen current blocks and their neighbours are compared at once: the
// vector differences as absolute 16-bit values against (4, mvyLimit), so every difference the 16-bit
// vectors hold is judged exactly, then narrowed to one byte a block.
namespace strength {
// Four bytes from each of the grid rows 1 to 4, starting at column `col` of the row `dy` above.
inline __m128i Gather(const uint8_t* grid, int col, int dy) {
  const uint8_t* p = grid + 8 * (1 - dy) + col;
  return v::Load32x4(p, 8).v;
}
// 0xFF bytes where a vector of the sixteen blocks differs from its neighbour's by 4 or more in x, or by
// mvyLimit or more in y.
inline __m128i MotionDiffers(const int16_t* mv, int col, int dy, __m128i limit_minus_1) {
  __m128i rows[4];
  for (int r = 0; r < 4; ++r) {
    const int16_t* cur = mv + 2 * (8 * (r + 1) + 4);
    const int16_t* nb = mv + 2 * (8 * (r + 1 - dy) + col);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nb));
    // |c - n| saturated to 32767: a plain 16-bit difference wraps for vectors far apart.
    const __m128i a = _mm_max_epi16(_mm_subs_epi16(c, n), _mm_subs_epi16(n, c));
    const __m128i big = _mm_cmpgt_epi16(a, limit_minus_1);
    rows[r] = _mm_or_si128(big, _mm_srli_epi32(big, 16));  // x or y, in the low word of each block
  }
  // Signed saturation keeps a marked (non-zero) lane non-zero at each narrowing.
  return _mm_packs_epi16(_mm_packs_epi32(rows[0], rows[1]), _mm_packs_epi32(rows[2], rows[3]));
}
inline __m128i Direction(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, int col, int dy, int lastList,
                         __m128i limit_minus_1) {
  const __m128i zero = _mm_setzero_si128();
  __m128i moved = zero;
  for (int l = 0; l <= lastList; ++l) {
    const auto* r = reinterpret_cast<const uint8_t*>(ref + 40 * l);
    const __m128i same_ref = _mm_cmpeq_epi8(Gather(r, 4, 0), Gather(r, col, dy));
    moved = _mm_or_si128(moved, _mm_andnot_si128(same_ref, _mm_set1_epi8(-1)));
    moved = _mm_or_si128(moved, MotionDiffers(mv + 80 * l, col, dy, limit_minus_1));
  }
  const __m128i coded = _mm_or_si128(Gather(nnz, 4, 0), Gather(nnz, col, dy));
  const __m128i uncoded = _mm_cmpeq_epi8(coded, zero);
  const __m128i two = _mm_andnot_si128(uncoded, _mm_set1_epi8(2));
  return _mm_max_epu8(two, _mm_min_epu8(moved, _mm_set1_epi8(1)));
}
}  // namespace strength

#if defined(__AVX2__)
// The wide forms take both directions at once: the low 128 bits hold the vertical edges' sixteen blocks
// (neighbours to the left), the high 128 bits the horizontal edges' (neighbours above); the current
// blocks are the same in both halves. Blocks come row by row in each half.
namespace strength {
// Grid rows 1-4, columns 4-7 in both halves (cur), and the neighbours of the two directions (nb): the
// dwords at 4, 12, 20 and 28 of 32 bytes loaded from row 1, from one column to its left and from row 0.
inline void GridBytes(const uint8_t* g, __m256i& cur, __m256i& nb) {
  const __m256i pick = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
  const auto at = [&](int offset) {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + offset)), pick);
  };
  cur = at(8);
  nb = _mm256_blend_epi32(at(7), at(0), 0xF0);
}
// Output: the vertical half transposed into edge order, the horizontal one as it stands.
inline void Store(uint8_t* bs, __m256i s) {
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i t = _mm256_shuffle_epi8(s, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), _mm256_castsi256_si128(t));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs + 32), _mm256_extracti128_si256(t, 1));
}
}  // namespace strength
#endif

#if defined(__AVX512BW__) && defined(__AVX512VL__)
// Per list, the reference pairs of both directions are compared by one byte multiply-add with the
// weights -52 and +52, non-zero exactly when the two differ; the sixteen vectors of a direction sit in
// one 512-bit register, their differences exact as saturated absolute 16-bit values; the strengths are
// formed under masks, one bit a block.
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,
                     int lastList) {
  const __m512i limit = _mm512_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvyLimit - 1) << 16) | 3u));
  const __m512i weights = _mm512_set1_epi16(static_cast<int16_t>((52 << 8) | 0xCC));  // (-52, +52)
  // Columns 4-7 (bytes 16-31) of two consecutive 32-byte vector rows in each of two 64-byte loads.
  const __m512i pick = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
  const auto rows4 = [&](const int16_t* m, int first) {
    return _mm512_permutex2var_epi64(_mm512_loadu_si512(m + first), pick, _mm512_loadu_si512(m + first + 32));
  };
  const auto far = [&](__m512i c, __m512i n) {
    const __m512i a = _mm512_max_epi16(_mm512_subs_epi16(c, n), _mm512_subs_epi16(n, c));
    const __m512i over = _mm512_subs_epu16(a, limit);  // non-zero where |d| reaches its limit
    return static_cast<uint32_t>(_mm512_test_epi32_mask(over, over));
  };
  uint32_t moved = 0;
  for (int l = 0; l <= lastList; ++l) {
    __m256i cur, nb;
    strength::GridBytes(reinterpret_cast<const uint8_t*>(ref + 40 * l), cur, nb);
    const __m512i pairs = _mm512_or_si512(_mm512_cvtepu8_epi16(cur), _mm512_slli_epi16(_mm512_cvtepu8_epi16(nb), 8));
    const __m512i d = _mm512_maddubs_epi16(pairs, weights);
    moved |= static_cast<uint32_t>(_mm512_test_epi16_mask(d, d));
    // Rows 1-4 from value 16 (16 values a row), their left neighbours from two values before, the blocks
    // above from a row before.
    const int16_t* m = mv + 80 * l;
    const __m512i c = rows4(m, 16);
    moved |= far(c, rows4(m, 14)) | far(c, rows4(m, 0)) << 16;
  }
  __m256i cur, nb;
  strength::GridBytes(nnz, cur, nb);
  const __m256i coded = _mm256_or_si256(cur, nb);
  const __m256i s = _mm256_mask_blend_epi8(_mm256_test_epi8_mask(coded, coded),
                                           _mm256_maskz_mov_epi8(moved, _mm256_set1_epi8(1)), _mm256_set1_epi8(2));
  strength::Store(bs, s);
}
#elif defined(__AVX2__)
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,
                     int lastList) {
  const __m256i limit_minus_1 = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvyLimit - 1) << 16) | 3u));
  __m256i moved = _mm256_setzero_si256();
  for (int l = 0; l <= lastList; ++l) {
    __m256i cur, nb;
    strength::GridBytes(reinterpret_cast<const uint8_t*>(ref + 40 * l), cur, nb);
    moved = _mm256_or_si256(moved, _mm256_xor_si256(cur, nb));
    // Per block row r: the four current vectors in both halves, the left neighbours in the low half and
    // those above in the high one; |c - n| saturated to 32767, against (3, mvyLimit - 1).
    const int16_t* m = mv + 80 * l;
    __m256i far[4];
    for (int r = 0; r < 4; ++r) {
      const auto row = [&](int gr, int gc) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 2 * (8 * gr + gc)));
      };
      const __m256i c = _mm256_broadcastsi128_si256(row(r + 1, 4));
      const __m256i n = _mm256_inserti128_si256(_mm256_castsi128_si256(row(r + 1, 3)), row(r, 4), 1);
      const __m256i a = _mm256_max_epi16(_mm256_subs_epi16(c, n), _mm256_subs_epi16(n, c));
      const __m256i big = _mm256_cmpgt_epi16(a, limit_minus_1);
      far[r] = _mm256_or_si256(big, _mm256_srli_epi32(big, 16));  // x or y, in the low word of each block
    }
    // Signed saturation keeps a marked (non-zero) lane non-zero at each narrowing.
    moved = _mm256_or_si256(moved,
                            _mm256_packs_epi16(_mm256_packs_epi32(far[0], far[1]), _mm256_packs_epi32(far[2], far[3])));
  }
  __m256i cur, nb;
  strength::GridBytes(nnz, cur, nb);
  const __m256i uncoded = _mm256_cmpeq_epi8(_mm256_or_si256(cur, nb), _mm256_setzero_si256());
  const __m256i two = _mm256_andnot_si256(uncoded, _mm256_set1_epi8(2));
  strength::Store(bs, _mm256_max_epu8(two, _mm256_min_epu8(moved, _mm256_set1_epi8(1))));
}
#else
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,
                     int lastList) {
  const __m128i limit_minus_1 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvyLimit - 1) << 16) | 3u));
  // Vertical edges: neighbour to the left; the blocks come row by row, the edges column by column.
  const __m128i ver = strength::Direction(nnz, ref, mv, 3, 0, lastList, limit_minus_1);
#if defined(__SSSE3__)
  const __m128i transposed = _mm_shuffle_epi8(ver, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
#else
  const __m128i t = _mm_unpacklo_epi8(ver, _mm_srli_si128(ver, 8));
  const __m128i transposed = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));
#endif
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), transposed);
  // Horizontal edges: neighbour above.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs + 32),
                   strength::Direction(nnz, ref, mv, 4, 1, lastList, limit_minus_1));
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraDeblockRowKernels, H264E_SIMD_EXTRA_DEBLOCK_ROWS)
