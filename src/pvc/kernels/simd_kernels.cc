// The PVC SIMD kernels, compiled once per instruction set: SAD against one, three or four candidates and the
// block copies over the shared families, the three-mode intra SADs, the 4:1 downscale and the block
// statistics.
#include "pvc/kernels/simd_kernels.h"

#include "pvc/kernels/simd_rows.h"
#include "simd/copy.h"
#include "simd/downscale.h"
#include "simd/sad.h"
#include "simd/vec.h"

namespace ovx_pvc::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Sad<W, H>(a, stride_a, b, stride_b);
}

// The 256-bit forms store four words, the last a copy of the third.
template <int W, int H>
void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t scores[4]) {
  const uint8_t* const refs[3] = {r0, r1, r2};
  v::SadN<W, H, 3>(enc, kPvcBlockStride, refs, stride, scores);
  if constexpr (v::kHasV256 && W % 16 == 0) scores[3] = scores[2];
}

template <int W, int H>
void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
           int32_t scores[4]) {
  const uint8_t* const refs[4] = {r0, r1, r2, r3};
  v::SadN<W, H, 4>(enc, kPvcBlockStride, refs, stride, scores);
}

template <int W>
void Copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  v::CopyRows<W>(dst, dst_stride, src, src_stride, height);
}

// The spare kernels compile this source again (PVC_SPARE_KERNELS_ONLY) for the rows no table installs: the
// aligned copy and the SSE2 three-mode 16x16 SAD are theirs alone, the rest of what is named here by hand is
// this source's alone.
#if defined(PVC_SPARE_KERNELS_ONLY)
// Source and destination rows on 16-byte boundaries; four rows a step, the four loads before the stores.
void CopyAligned16(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  const auto load = [&](int y) { return _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * src_stride)); };
  const auto store = [&](int y, __m128i row) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * dst_stride), row);
  };
  for (; height >= 4; height -= 4, dst += 4 * dst_stride, src += 4 * src_stride) {
    const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    store(0, r0);
    store(1, r1);
    store(2, r2);
    store(3, r3);
  }
  for (; height > 0; --height, dst += dst_stride, src += src_stride) store(0, load(0));
}
#endif

namespace {

// Byte x of the result is the x-th of the eight bytes at p, p + stride, ... (the left neighbours of a block).
inline __m128i GatherColumn8(const uint8_t* p, int stride) {
  __m128i c = _mm_setzero_si128();
  c = _mm_insert_epi16(c, p[0] | (p[stride] << 8), 0);
  c = _mm_insert_epi16(c, p[2 * stride] | (p[3 * stride] << 8), 1);
  c = _mm_insert_epi16(c, p[4 * stride] | (p[5 * stride] << 8), 2);
  c = _mm_insert_epi16(c, p[6 * stride] | (p[7 * stride] << 8), 3);
  return c;
}

// Bytes 0..7 of `col` repeated: lane i of the result holds col[first + i / n] for blocks n wide.
template <int kWidth>
inline __m128i RepeatRowBytes(__m128i col, int first) {
#if defined(__SSSE3__)
  alignas(16) uint8_t index[16];
  for (int i = 0; i < 16; ++i) index[i] = static_cast<uint8_t>(first + i / kWidth);
  return _mm_shuffle_epi8(col, _mm_load_si128(reinterpret_cast<const __m128i*>(index)));
#else
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), col);
  alignas(16) uint8_t out[16];
  for (int i = 0; i < 16; ++i) out[i] = bytes[first + i / kWidth];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
#endif
}

inline int32_t SadSum(__m128i s) { return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s))); }

}  // namespace

#if !defined(PVC_SPARE_KERNELS_ONLY)
void IntraSadX3Chroma8x8(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  const uint8_t* top = edge - kPvcEdgeStride;
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
  const __m128i l = GatherColumn8(edge - 1, kPvcEdgeStride);
  // Sums of the four top-left, top-right, upper-left and lower-left neighbours.
  const __m128i ts = _mm_sad_epu8(_mm_unpacklo_epi32(t, zero), zero);  // s0 | s1
  const __m128i ls = _mm_sad_epu8(_mm_unpacklo_epi32(l, zero), zero);  // s2 | s3
  const int s0 = _mm_cvtsi128_si32(ts), s1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(ts, ts));
  const int s2 = _mm_cvtsi128_si32(ls), s3 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(ls, ls));
  const uint32_t dc0 = static_cast<uint32_t>((s0 + s2 + 4) >> 3) * 0x01010101u;
  const uint32_t dc1 = static_cast<uint32_t>((s1 + 2) >> 2) * 0x01010101u;
  const uint32_t dc2 = static_cast<uint32_t>((s3 + 2) >> 2) * 0x01010101u;
  const uint32_t dc3 = static_cast<uint32_t>((s1 + s3 + 4) >> 3) * 0x01010101u;
  const __m128i dc_upper =
      _mm_set_epi32(static_cast<int>(dc1), static_cast<int>(dc0), static_cast<int>(dc1), static_cast<int>(dc0));
  const __m128i dc_lower =
      _mm_set_epi32(static_cast<int>(dc3), static_cast<int>(dc2), static_cast<int>(dc3), static_cast<int>(dc2));
  const __m128i vert = _mm_unpacklo_epi64(t, t);
#if defined(__AVX2__)
  // Four rows a register.
  const __m256i vert2 = _mm256_broadcastsi128_si256(vert);
  __m256i sd = _mm256_setzero_si256(), sh = sd, sv = sd;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 4) {
    const __m256i rows =
        _mm256_set_m128i(v::Load64x2(enc + (y + 2) * kPvcBlockStride, enc + (y + 3) * kPvcBlockStride).v,
                         v::Load64x2(enc + y * kPvcBlockStride, enc + (y + 1) * kPvcBlockStride).v);
    const __m256i hor = _mm256_set_m128i(RepeatRowBytes<8>(l, y + 2), RepeatRowBytes<8>(l, y));
    sd = _mm256_add_epi32(sd, _mm256_sad_epu8(rows, y < 4 ? _mm256_broadcastsi128_si256(dc_upper)
                                                          : _mm256_broadcastsi128_si256(dc_lower)));
    sh = _mm256_add_epi32(sh, _mm256_sad_epu8(rows, hor));
    sv = _mm256_add_epi32(sv, _mm256_sad_epu8(rows, vert2));
  }
  scores[0] = v::HSumSad(v::V256{sd});
  scores[1] = v::HSumSad(v::V256{sh});
  scores[2] = v::HSumSad(v::V256{sv});
#else
  __m128i sd = zero, sh = zero, sv = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2) {
    const __m128i rows = v::Load64x2(enc + y * kPvcBlockStride, enc + (y + 1) * kPvcBlockStride).v;
    sd = _mm_add_epi32(sd, _mm_sad_epu8(rows, y < 4 ? dc_upper : dc_lower));
    sh = _mm_add_epi32(sh, _mm_sad_epu8(rows, RepeatRowBytes<8>(l, y)));
    sv = _mm_add_epi32(sv, _mm_sad_epu8(rows, vert));
  }
  scores[0] = SadSum(sd);
  scores[1] = SadSum(sh);
  scores[2] = SadSum(sv);
#endif
}
#endif

// The SSE2 form is a row of the spare kernels alone.
#if defined(OVX_SIMD_ISA_sse2) == defined(PVC_SPARE_KERNELS_ONLY)
void IntraSadX316x16(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  const uint8_t* top = edge - kPvcEdgeStride;
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  const __m128i l_lo = GatherColumn8(edge - 1, kPvcEdgeStride);
  const __m128i l_hi = GatherColumn8(edge - 1 + 8 * kPvcEdgeStride, kPvcEdgeStride);
  const __m128i l = _mm_unpacklo_epi64(l_lo, l_hi);
  const int sum = SadSum(_mm_add_epi32(_mm_sad_epu8(t, zero), _mm_sad_epu8(l, zero)));
  const __m128i dc = _mm_set1_epi8(static_cast<char>((sum + 16) >> 5));
#if defined(__AVX2__)
  const __m256i t2 = _mm256_broadcastsi128_si256(t), dc2 = _mm256_broadcastsi128_si256(dc);
  __m256i sv = _mm256_setzero_si256(), sh = sv, sd = sv;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; y += 2) {
    const __m256i rows = v::Load128x2(enc + y * kPvcBlockStride, enc + (y + 1) * kPvcBlockStride).v;
    const __m256i hor = _mm256_set_m128i(_mm_set1_epi8(static_cast<char>(edge[(y + 1) * kPvcEdgeStride - 1])),
                                         _mm_set1_epi8(static_cast<char>(edge[y * kPvcEdgeStride - 1])));
    sv = _mm256_add_epi32(sv, _mm256_sad_epu8(rows, t2));
    sh = _mm256_add_epi32(sh, _mm256_sad_epu8(rows, hor));
    sd = _mm256_add_epi32(sd, _mm256_sad_epu8(rows, dc2));
  }
  scores[0] = v::HSumSad(v::V256{sv});
  scores[1] = v::HSumSad(v::V256{sh});
  scores[2] = v::HSumSad(v::V256{sd});
#else
  __m128i sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enc + y * kPvcBlockStride));
    sv = _mm_add_epi32(sv, _mm_sad_epu8(row, t));
    sh = _mm_add_epi32(sh, _mm_sad_epu8(row, RepeatRowBytes<16>(y < 8 ? l_lo : l_hi, y & 7)));
    sd = _mm_add_epi32(sd, _mm_sad_epu8(row, dc));
  }
  scores[0] = SadSum(sv);
  scores[1] = SadSum(sh);
  scores[2] = SadSum(sd);
#endif
}

#endif
#if !defined(PVC_SPARE_KERNELS_ONLY)
void Downscale4(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height) {
  for (int y = 0; y < height; ++y) v::QuarterRow(src + 4 * y * src_stride, src_stride, dst + y * dst_stride, width);
}

namespace {

inline int CountBytes(__m128i mask_bytes) {
  // Each set byte is 0xFF: the byte SAD against zero counts 255 per set byte.
  return SadSum(_mm_sad_epu8(mask_bytes, _mm_setzero_si128())) / 255;
}

}  // namespace

// The neighbour tests a row at a time in byte lanes, the value scan over the counters sixteen at a time, and
// the pairs ordered by rank: count and value together form a key that no two pairs share, so the position
// of a pair is the number of keys above its own.
void BlockStats8x8(const uint8_t* src, int stride, PvcBlockStats* st) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i step = _mm_set1_epi8(60), bright = _mm_set1_epi8(static_cast<char>(229));
  const __m128i not_first = _mm_set_epi32(0, 0, -1, static_cast<int>(0xFFFFFF00u));
  const __m128i low8 = _mm_set_epi32(0, 0, -1, -1);
  __m128i edges = zero, repeats = zero, brights = zero, up = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) {
    const __m128i cur = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * stride));
    const __m128i left = _mm_slli_si128(cur, 1);
    const __m128i dl = _mm_or_si128(_mm_subs_epu8(cur, left), _mm_subs_epu8(left, cur));
    const __m128i du = _mm_or_si128(_mm_subs_epu8(cur, up), _mm_subs_epu8(up, cur));
    const __m128i big_l = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(dl, step), zero), not_first);
    const __m128i eq_l = _mm_and_si128(_mm_cmpeq_epi8(dl, zero), not_first);
    __m128i edge = big_l, same = eq_l;
    if (y > 0) {
      edge = _mm_or_si128(edge, _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(du, step), zero), low8));
      same = _mm_or_si128(same, _mm_and_si128(_mm_cmpeq_epi8(du, zero), low8));
    }
    edges = _mm_sub_epi8(edges, edge);
    repeats = _mm_sub_epi8(repeats, _mm_andnot_si128(edge, same));
    brights = _mm_sub_epi8(brights, _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(cur, bright), zero), low8));
    up = cur;
    for (int x = 0; x < 8; ++x) ++st->counts[src[y * stride + x]];
  }
  st->edges = SadSum(_mm_sad_epu8(edges, zero));
  st->repeats = SadSum(_mm_sad_epu8(repeats, zero));
  st->bright = SadSum(_mm_sad_epu8(brights, zero));

  // Distinct values from the top counter down.
  int n = 0;
  for (int base = 240; base >= 0; base -= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st->counts + base));
    unsigned present = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, zero))) ^ 0xFFFFu;
    while (present) {
      const int bit = 31 - __builtin_clz(present);
      st->values[n++] = static_cast<uint8_t>(base + bit);
      present &= ~(1u << bit);
    }
  }
  st->distinct = n;
  st->few_colours = n < kPvcFewColours;
  if (!st->few_colours) return;

  alignas(16) int16_t keys[64] = {};
  for (int i = 0; i < n; ++i) keys[i] = static_cast<int16_t>(st->counts[st->values[i]] << 8 | st->values[i]);
  const int vectors = (n + 7) / 8;
  for (int i = 0; i < n; ++i) {
    const __m128i key = _mm_set1_epi16(keys[i]);
    __m128i above = zero;
    for (int k = 0; k < vectors; ++k)
      above =
          _mm_sub_epi16(above, _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(keys + 8 * k)), key));
    above = _mm_add_epi16(above, _mm_srli_si128(above, 8));
    above = _mm_add_epi16(above, _mm_srli_si128(above, 4));
    above = _mm_add_epi16(above, _mm_srli_si128(above, 2));
    const int rank = _mm_cvtsi128_si32(above) & 0xFFFF;
    st->pairs[rank] = {static_cast<uint8_t>(keys[i] & 0xFF), static_cast<uint8_t>(keys[i] >> 8)};
  }

  // F and the frequent extremes: the values seen more than four times lead the pairs.
  const __m128i four = _mm_set1_epi16(4 << 8 | 0xFF);
  int frequent_count = 0;
  for (int k = 0; k < vectors; ++k)
    frequent_count +=
        CountBytes(_mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(keys + 8 * k)), four)) / 2;
  const int last = frequent_count - 1;
  if (st->pairs[0].count >= 6) st->frequent = last == n - 1 ? last : last + 1;
  int hi = -1, lo = 256;
  const int considered = st->frequent + 1 < n ? st->frequent + 1 : n;
  for (int i = 0; i < considered; ++i) {
    if (st->pairs[i].count <= 4) continue;
    const int value = st->pairs[i].value;
    if (value > hi) hi = value;
    if (value < lo) lo = value;
  }
  if (hi < 0 || lo == 255 || hi == 0) hi = lo = 0;
  st->frequent_max = static_cast<uint8_t>(hi);
  st->frequent_min = static_cast<uint8_t>(lo);
}

#endif
}  // namespace ovx_pvc::OVX_SIMD_NS

// Instantiates every kernel that a row of the set being compiled names, so that the table and the tests can
// take their addresses from other sources.
namespace ovx_pvc {
using AnyKernel = void (*)();
}
#define PVC_KEEP_sse2(...)
#define PVC_KEEP_ssse3(...)
#define PVC_KEEP_avx2(...)
#if defined(OVX_SIMD_ISA_sse2)
#undef PVC_KEEP_sse2
#define PVC_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#undef PVC_KEEP_ssse3
#define PVC_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#endif
#if defined(OVX_SIMD_ISA_avx2)
#undef PVC_KEEP_avx2
#define PVC_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#endif
#define PVC_KEEP_ROW(name, entry, need, isa, ...) PVC_KEEP_##isa(__VA_ARGS__)
#if !defined(PVC_SPARE_KERNELS_ONLY)
namespace ovx_pvc::OVX_SIMD_NS {
extern const AnyKernel kPvcRowKernels[];
const AnyKernel kPvcRowKernels[] = {PVC_SIMD_ROWS(PVC_KEEP_ROW) nullptr};
}  // namespace ovx_pvc::OVX_SIMD_NS
#endif
