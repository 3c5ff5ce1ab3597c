// Vector forms of 4x4 and 8x8 intra prediction (H.264 8.3.1.2, 8.3.2.2). Each mode is a set of byte
// windows over one or two vectors of (filtered) reference samples, so a row is a shift and a store.
// Three-tap smoothing (a + 2b + c + 2) >> 2 is avg(b, avg(a, c) - ((a ^ c) & 1)) on unsigned bytes,
// which is exact for all byte values. Compiled for SSE2 (the extended-MMX rows: 4x4 on the low half of a
// register, and 8x8) and SSSE3 (8x8, with byte alignment and shuffles). Each kernel gives exactly the
// samples of its C form.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include <cstring>
#include <utility>

#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// These values index the intra4x4 and intra8x8 entries in the kernel tables and also serve as the
// Slot argument of Intra8x8, so renumbering them moves both the table entry and the code chosen
// for it. The 8x8 DC variants use separate kIntra8x8 constants.
enum Mode { kVer = 0, kHor, kDcMode, kDdl, kDdr, kVr, kHd, kVl, kHu };

// Reads exactly eight bytes and clears the upper half, which FilterEdge relies on when it shifts
// or joins vectors.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Writes only the low eight bytes, so callers may leave anything in the upper half of v.
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The memcpy allows any alignment and reads no more than four bytes; bytes 4 to 15 of the result
// are zero.
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
// The mask keeps a wider or negative int out of bytes 1 to 3, since the result is normally ORed
// into a vector whose other bytes are in use.
inline __m128i Byte(int v) { return _mm_cvtsi32_si128(v & 0xFF); }

// The subtraction undoes the upward rounding of the inner average. With a = 0, b = 0, c = 1 the
// inner average is 1 and would give 1, but odd = 1 brings it to 0 and the result is 0, as (0 + 0 +
// 1 + 2) >> 2 is. It can't wrap below zero: odd is set only where a and c differ, and there the
// average is at least 1.
inline __m128i Avg3(__m128i a, __m128i b, __m128i c) {
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
  return _mm_avg_epu8(b, _mm_sub_epi8(_mm_avg_epu8(a, c), odd));
}

// Bytes N .. N + 15 of the 32-byte pair (lo, hi).
template <int N>
inline __m128i Window(__m128i lo, __m128i hi) {
  if constexpr (N == 0) {
    return lo;
  } else {
#if defined(OVX_SIMD_ISA_ssse3)
    // For N = 6, bytes 6 to 15 of lo land in 0 to 9 and bytes 0 to 5 of hi in 10 to 15. N has to
    // be a compile-time constant because the byte shifts take immediates.
    return _mm_alignr_epi8(hi, lo, N);
#else
    return _mm_or_si128(_mm_srli_si128(lo, N), _mm_slli_si128(hi, 16 - N));
#endif
  }
}

// Prepends byte 0 of `from` to the low eight bytes of `row`.
inline __m128i Prepend(__m128i row, __m128i from) {
  // Byte 7 of the row drops out of the low half. The mask on `from` is needed because callers pass
  // a shifted register whose higher bytes are still populated.
  return _mm_or_si128(_mm_slli_epi64(row, 8), _mm_and_si128(from, _mm_cvtsi32_si128(0xFF)));
}

#if !defined(OVX_SIMD_ISA_ssse3)
// ---------------------------------------------------------------------------------------------------
// 4x4 (SSE2 only: SSSE3 adds nothing these kernels use). Edge vector E: bytes 0-3 the left column bottom up (p[-1, 3]
// .. p[-1, 0]), byte 4 the corner, bytes 5-11 p[0..6, -1]. Only the modes that need all of them build it.

__m128i Edge4(const uint8_t* dst, int stride) {
  // Bottom-up order makes the left column, corner and top row one continuous run, so a diagonal
  // mode can step between rows by moving one window along it.
  const int left = dst[3 * stride - 1] | dst[2 * stride - 1] << 8 | dst[stride - 1] << 16 | dst[-1] << 24;
  // The eight-byte load starts at the corner and moves up by four to sit after the left column. It
  // brings in p[4..6, -1] as well, but the cores that use this vector store nothing that depends
  // on bytes past 8, which is p[3, -1].
  return _mm_or_si128(_mm_cvtsi32_si128(left), _mm_slli_si128(Load8(dst - stride - 1), 4));
}

// Each 4x4 entry takes (dst, stride, avail) and calls a core with (dst, top_right, stride), `top_right`
// addressing the four samples p[4..7, -1]. Diagonal down left and vertical left read p[0..7, -1]; without a
// top-right neighbour the entry points at p[3, -1] repeated in a word of its own. The sample after p[7, -1]
// repeats it.
__m128i Top8(const uint8_t* dst, const uint8_t* top_right, int stride) {
  // Two four-byte loads rather than one of eight, because top_right may point at the substitute
  // word in WithTopRight and not at the picture row.
  const __m128i t = _mm_unpacklo_epi32(Load4(dst - stride), Load4(top_right));
  const int t7 = top_right[3];
  return _mm_unpacklo_epi64(t, _mm_set1_epi8(static_cast<char>(t7)));
}
// Bit 2 of avail says whether the top-right samples may be read. Both branches give the core a
// pointer to four readable bytes, so the core itself needs no case for the missing neighbour.
template <void (*Core)(uint8_t*, const uint8_t*, int)>
void WithTopRight(uint8_t* dst, int stride, int avail) {
  if (avail & 4) {
    Core(dst, dst - stride + 4, stride);
    return;
  }
  // The multiplication copies one byte into all four: 0x50 becomes 0x50505050. The local word only
  // has to live until Core returns.
  const uint32_t repeated = dst[3 - stride] * 0x01010101u;
  uint8_t word[4];
  std::memcpy(word, &repeated, 4);
  Core(dst, word, stride);
}
// The other cores do not read p[4..7, -1]; their entries pass the pointer regardless.
template <void (*Core)(uint8_t*, const uint8_t*, int)>
void IgnoringTopRight(uint8_t* dst, int stride, int) {
  Core(dst, dst - stride + 4, stride);
}

// Sample (x, y) is d[x + y], so each row starts one byte later. The last one, d[6], takes t[6],
// t[7] and the repeated t[8], giving (p6 + 3 * p7 + 2) >> 2.
void AvcdIntra4x4DiagDownLeftCore_Mmx2(uint8_t* dst, const uint8_t* top_right, int stride) {
  const __m128i t = Top8(dst, top_right, stride);
  const __m128i d = Avg3(t, _mm_srli_si128(t, 1), _mm_srli_si128(t, 2));
  Store4(dst, d);
  Store4(dst + stride, _mm_srli_si128(d, 1));
  Store4(dst + 2 * stride, _mm_srli_si128(d, 2));
  Store4(dst + 3 * stride, _mm_srli_si128(d, 3));
}

// Even rows take the two-tap averages and odd rows the three-tap ones; each pair of rows starts
// one sample further right than the pair before.
void AvcdIntra4x4VerLeftCore_Mmx2(uint8_t* dst, const uint8_t* top_right, int stride) {
  const __m128i t = Top8(dst, top_right, stride);
  const __m128i t1 = _mm_srli_si128(t, 1);
  const __m128i a = _mm_avg_epu8(t, t1);
  const __m128i d = Avg3(t, t1, _mm_srli_si128(t, 2));
  Store4(dst, a);
  Store4(dst + stride, d);
  Store4(dst + 2 * stride, _mm_srli_si128(a, 1));
  Store4(dst + 3 * stride, _mm_srli_si128(d, 1));
}

// d[i] is centred on e[i + 1], so d[3] is centred on the corner and fills the main diagonal. Going
// down a row moves the window one byte towards the left column.
void AvcdIntra4x4DiagDownRightCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  const __m128i e = Edge4(dst, stride);
  const __m128i d = Avg3(e, _mm_srli_si128(e, 1), _mm_srli_si128(e, 2));
  Store4(dst, _mm_srli_si128(d, 3));
  Store4(dst + stride, _mm_srli_si128(d, 2));
  Store4(dst + 2 * stride, _mm_srli_si128(d, 1));
  Store4(dst + 3 * stride, d);
}

// Row 0 starts at a[4], the average of the corner and p[0, -1], and row 1 at d[3], centred on the
// corner. Rows 2 and 3 are those rows moved right by one, with the gap filled from the left
// column: d[2] is centred on p[-1, 0] and d[1] on p[-1, 1].
void AvcdIntra4x4VerRightCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  const __m128i e = Edge4(dst, stride);
  const __m128i e1 = _mm_srli_si128(e, 1);
  const __m128i a = _mm_avg_epu8(e, e1);
  const __m128i d = Avg3(e, e1, _mm_srli_si128(e, 2));
  const __m128i row0 = _mm_srli_si128(a, 4);
  const __m128i row1 = _mm_srli_si128(d, 3);
  Store4(dst, row0);
  Store4(dst + stride, row1);
  Store4(dst + 2 * stride, Prepend(row0, _mm_srli_si128(d, 2)));
  Store4(dst + 3 * stride, Prepend(row1, _mm_srli_si128(d, 1)));
}

void AvcdIntra4x4HorDownCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  const __m128i e = Edge4(dst, stride);
  const __m128i e1 = _mm_srli_si128(e, 1);
  const __m128i a = _mm_avg_epu8(e, e1);
  const __m128i d = Avg3(e, e1, _mm_srli_si128(e, 2));
  // Interleaving gives a0 d0 a1 d1 and so on from the bottom of the left column, so row 3 is the
  // start of i and each row above begins two bytes later.
  const __m128i i = _mm_unpacklo_epi8(a, d);
  // Row 0 runs past the left edge: a3 d3 come from the interleaved vector, then d4 d5, centred on
  // p[0, -1] and p[1, -1], come from the three-tap values alone.
  Store4(dst, _mm_unpacklo_epi16(_mm_srli_si128(i, 6), _mm_srli_si128(d, 4)));
  Store4(dst + stride, _mm_srli_si128(i, 4));
  Store4(dst + 2 * stride, _mm_srli_si128(i, 2));
  Store4(dst + 3 * stride, i);
}

void AvcdIntra4x4HorUpCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  const int l3 = dst[3 * stride - 1];
  // Here the left column runs top down, followed by four copies of its lowest sample. Positions
  // past the column therefore average to l3. The stored rows depend on bytes 0 to 6 of f only.
  const __m128i f =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(dst[-1] | dst[stride - 1] << 8 | dst[2 * stride - 1] << 16 | l3 << 24),
                         _mm_set1_epi8(static_cast<char>(l3)));
  const __m128i f1 = _mm_srli_si128(f, 1);
  // The pairs are a0 d0 a1 d1 and so on, two bytes further per row. Row 3 starts at a3 and is l3
  // throughout; the last mixed value, d2, is (l2 + 3 * l3 + 2) >> 2.
  const __m128i i = _mm_unpacklo_epi8(_mm_avg_epu8(f, f1), Avg3(f, f1, _mm_srli_si128(f, 2)));
  Store4(dst, i);
  Store4(dst + stride, _mm_srli_si128(i, 2));
  Store4(dst + 2 * stride, _mm_srli_si128(i, 4));
  Store4(dst + 3 * stride, _mm_srli_si128(i, 6));
}

// DC by the neighbours present: sums of the four samples above through a sum of absolute differences.
inline int SumTop4(const uint8_t* dst, int stride) {
  // Load4 zeroes the other bytes, so the low sum covers just the four samples and is at most 1020.
  return _mm_cvtsi128_si32(_mm_sad_epu8(Load4(dst - stride), _mm_setzero_si128()));
}
inline int SumLeft4(const uint8_t* dst, int stride) {
  return dst[-1] + dst[stride - 1] + dst[2 * stride - 1] + dst[3 * stride - 1];
}
inline void Fill4(uint8_t* dst, int stride, int v) {
  const __m128i fill = _mm_set1_epi8(static_cast<char>(v));
  for (int y = 0; y < 4; ++y) Store4(dst + y * stride, fill);
}
// Eight samples, so half of eight is added before the shift. Four samples of 10 above and four of
// 13 at the left sum to 92, and (92 + 4) >> 3 = 12.
void AvcdIntra4x4DcCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  Fill4(dst, stride, (SumTop4(dst, stride) + SumLeft4(dst, stride) + 4) >> 3);
}
void AvcdIntra4x4DcTopCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  Fill4(dst, stride, (SumTop4(dst, stride) + 2) >> 2);
}
void AvcdIntra4x4DcLeftCore_Mmx2(uint8_t* dst, const uint8_t*, int stride) {
  Fill4(dst, stride, (SumLeft4(dst, stride) + 2) >> 2);
}
// With neither neighbour present, no reference sample is read and the block gets the mid value of
// the 8-bit range.
void AvcdIntra4x4Dc128Core_Mmx2(uint8_t* dst, const uint8_t*, int stride) { Fill4(dst, stride, 128); }

// Bit 0 of the availability word is the left neighbour, bit 1 the one above.
void Intra4x4Dc(uint8_t* dst, int stride, int avail) {
  // The order follows the two availability bits: 0 none, 1 left, 2 above, 3 both. Each core reads
  // only the sides its index declares present.
  static constexpr void (*kCores[4])(uint8_t*, const uint8_t*, int) = {
      &AvcdIntra4x4Dc128Core_Mmx2, &AvcdIntra4x4DcLeftCore_Mmx2, &AvcdIntra4x4DcTopCore_Mmx2, &AvcdIntra4x4DcCore_Mmx2};
  // The mask drops the top-right bit, which DC doesn't use: avail = 5 selects entry 1, the
  // left-only core.
  kCores[avail & 3](dst, dst - stride + 4, stride);
}
#endif  // !OVX_SIMD_ISA_ssse3

// ---------------------------------------------------------------------------------------------------
// 8x8, with the reference sample filtering of 8.3.2.2.1.

struct Edge8 {
  __m128i top;   // p'[0..15, -1]
  __m128i left;  // p'[-1, 0..7] in bytes 0-7
  int corner;    // p'[-1, -1]
};

// Bytes 0-7 of v in reverse order.
inline __m128i Reverse8(__m128i v) {
#if defined(OVX_SIMD_ISA_ssse3)
  // Control bytes of -1 have the high bit set and write zero, so the upper half comes out clear.
  return _mm_shuffle_epi8(v, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
#else
  // Reversing the four words turns bytes 0 1 2 3 4 5 6 7 into 6 7 4 5 2 3 0 1; swapping the bytes
  // inside each word then gives 7 6 5 4 3 2 1 0.
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
  return _mm_move_epi64(v);
#endif
}

#if defined(OVX_SIMD_ISA_ssse3)
// Shuffle control: bytes N .. 15, then byte 15 repeated N times.
template <int N>
inline __m128i ShiftDownRepeat() {
  // For N = 2 the control reads 2, 3, .. 15, 15, 15, so a shift towards byte 0 brings in the last
  // sample instead of zeros.
  constexpr auto k = [](int i) { return static_cast<char>(i + N > 15 ? 15 : i + N); };
  return _mm_setr_epi8(k(0), k(1), k(2), k(3), k(4), k(5), k(6), k(7), k(8), k(9), k(10), k(11), k(12), k(13), k(14),
                       k(15));
}
#endif
[[maybe_unused]] inline int ByteAt15(__m128i v) { return _mm_cvtsi128_si32(_mm_srli_si128(v, 15)) & 0xFF; }
inline __m128i AtByte15(int v) { return _mm_slli_si128(Byte(v), 15); }
// Here the mask in Byte matters: without it, bits 8 to 15 of v would land in byte 15.
inline __m128i AtByte14(int v) { return _mm_slli_si128(Byte(v), 14); }

// Inlined into every mode, so that the filtered edge stays in registers.
template <bool NeedTop, bool NeedLeft, bool NeedCorner>
[[gnu::always_inline]] inline Edge8 FilterEdge(const uint8_t* dst, int top_left, int top_right, int stride) {
  // Fields the mode doesn't ask for stay zero. Asking for the corner also fills top and left, as
  // the diagonal modes use all three.
  Edge8 e{};
  // This load doesn't depend on top_left, so the address has to be readable even when the
  // neighbour is unavailable. Its value enters the top and left filters only if top_left is set.
  const int corner = dst[-stride - 1];
  if constexpr (NeedTop || NeedCorner) {
    const int t0 = dst[-stride];
    // Without a corner the first sample stands in for it, so p'[0, -1] becomes (3 * p0 + p1 + 2)
    // >> 2.
    const int before = top_left ? corner : t0;
#if defined(OVX_SIMD_ISA_ssse3)
    // p[7, -1] repeated over the missing eight with one shuffle; `next` is one shuffle too.
    const __m128i t = top_right ? Load16(dst - stride)
                                : _mm_shuffle_epi8(Load8(dst - stride),
                                                   _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7));
    const __m128i next = _mm_shuffle_epi8(t, ShiftDownRepeat<1>());
#else
    // top_right matters even to modes that use only p'[0..7, -1], because filtering p[7, -1] takes
    // in p[8, -1]. When it is zero only eight bytes are read, and p[7, -1] fills the rest.
    __m128i t = top_right ? Load16(dst - stride) : Load8(dst - stride);
    if (!top_right) t = _mm_unpacklo_epi64(t, _mm_set1_epi8(static_cast<char>(dst[-stride + 7])));
    const __m128i next = _mm_or_si128(_mm_srli_si128(t, 1), AtByte15(ByteAt15(t)));
#endif
    // The shift leaves byte 0 zero for the left-hand neighbour of p[0, -1]. With `next` repeating
    // the last sample, p'[15, -1] is (p14 + 3 * p15 + 2) >> 2.
    const __m128i prev = _mm_or_si128(_mm_slli_si128(t, 1), Byte(before));
    e.top = Avg3(prev, t, next);
  }
  if constexpr (NeedLeft || NeedCorner) {
    const int l0 = dst[-1];
    int lo = 0, hi = 0;
    for (int y = 0; y < 4; ++y) lo |= dst[y * stride - 1] << (8 * y);
    for (int y = 0; y < 4; ++y) hi |= dst[(y + 4) * stride - 1] << (8 * y);
    const int l7 = dst[7 * stride - 1];
    const __m128i l = _mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi));
    // The same substitution as along the top: without a corner, p'[-1, 0] is (3 * l0 + l1 + 2) >>
    // 2.
    const __m128i prev = _mm_or_si128(_mm_slli_si128(l, 1), Byte(top_left ? corner : l0));
    // Byte 8 of l is zero, so the shift leaves byte 7 free for the repeated l7, and p'[-1, 7]
    // becomes (l6 + 3 * l7 + 2) >> 2.
    const __m128i next = _mm_or_si128(_mm_srli_si128(l, 1), _mm_slli_si128(Byte(l7), 7));
    // Shifting l up put l7 into byte 8 of `prev`, so the average leaves a stray value there; this
    // clears it.
    e.left = _mm_move_epi64(Avg3(prev, l, next));
  }
  // top_left isn't consulted here: the modes that ask for the corner need the left, upper and
  // corner neighbours all present.
  if constexpr (NeedCorner) e.corner = (dst[-stride] + 2 * corner + dst[-1] + 2) >> 2;
  return e;
}

// The row number reaches the callable as a template argument because the byte shifts and shuffles
// inside need immediate counts. The fold writes rows 0 to 7 in order.
template <typename Rows>
inline void StoreRows(uint8_t* dst, int stride, Rows rows) {
  [&]<int... Y>(std::integer_sequence<int, Y...>) { (Store8(dst + Y * stride, rows.template operator()<Y>()), ...); }
  (std::make_integer_sequence<int, 8>{});
}

// The diagonal modes that read left, corner and top: E = p'[-1, 7..0], p'[-1, -1], p'[0..6, -1] (16 bytes)
// and p'[7, -1] beyond. A and D are the two- and three-tap averages at each position of E.
struct Diagonal {
  __m128i a, d;
};
// edge[8] is the corner, so d[7] is centred on it and a[8] averages it with p'[0, -1]. The
// seventeenth sample, e16, completes a[15] and d[14]; the modes don't use d[15], which would need
// one sample more.
Diagonal Diagonals(const Edge8& e) {
  const __m128i ct = _mm_or_si128(_mm_slli_si128(e.top, 1), Byte(e.corner));
  const __m128i edge = _mm_unpacklo_epi64(Reverse8(e.left), ct);
  const int e16 = _mm_cvtsi128_si32(_mm_srli_si128(e.top, 7)) & 0xFF;
  const __m128i n1 = _mm_or_si128(_mm_srli_si128(edge, 1), AtByte15(e16));
  const __m128i n2 = _mm_or_si128(_mm_srli_si128(edge, 2), AtByte14(e16));
  return {_mm_avg_epu8(edge, n1), Avg3(edge, n1, n2)};
}

// Averages along p'[0..15, -1], the last sample repeated.
[[gnu::always_inline]] inline Diagonal TopDiagonals(const Edge8& e) {
#if defined(OVX_SIMD_ISA_ssse3)
  const __m128i n1 = _mm_shuffle_epi8(e.top, ShiftDownRepeat<1>());
  const __m128i n2 = _mm_shuffle_epi8(e.top, ShiftDownRepeat<2>());
#else
  const int t15 = ByteAt15(e.top);
  const __m128i n1 = _mm_or_si128(_mm_srli_si128(e.top, 1), AtByte15(t15));
  // Two positions run off the end at this distance, so both bytes 14 and 15 get the last sample.
  const __m128i n2 = _mm_or_si128(_mm_srli_si128(e.top, 2), _mm_or_si128(AtByte14(t15), AtByte15(t15)));
#endif
  return {_mm_avg_epu8(e.top, n1), Avg3(e.top, n1, n2)};
}

// Slot is fixed at compile time, so each instance filters only the edges its mode reads and keeps
// a single branch of the chain below.
template <int Slot>
void Intra8x8(uint8_t* dst, int top_left, int top_right, int stride) {
  // This relies on numbering: DC slots must lie at or above kIntra8x8Dc128 and directional ones
  // below it. The Dc128 slot itself asks for no edge and keeps v = 128.
  constexpr bool dc = Slot >= kIntra8x8Dc128;
  constexpr bool dc_top = Slot == kIntra8x8Dc || Slot == kIntra8x8DcTop;
  constexpr bool dc_left = Slot == kIntra8x8Dc || Slot == kIntra8x8DcLeft;
  constexpr bool diag = Slot == kDdr || Slot == kVr || Slot == kHd;
  constexpr bool need_top = Slot == kVer || Slot == kDdl || Slot == kVl || dc_top;
  constexpr bool need_left = Slot == kHor || Slot == kHu || dc_left;
  const Edge8 e = FilterEdge<need_top, need_left, diag>(dst, top_left, top_right, stride);
  if constexpr (dc) {
    int v = 128;
    const __m128i zero = _mm_setzero_si128();
    if constexpr (dc_top && dc_left) {
      // DC averages the filtered samples, and only the first eight of the sixteen along the top.
      // Top samples of 100 and left samples of 103 sum to 1624, and (1624 + 8) >> 4 = 102.
      v = (_mm_cvtsi128_si32(_mm_sad_epu8(_mm_move_epi64(e.top), zero)) +
           _mm_cvtsi128_si32(_mm_sad_epu8(e.left, zero)) + 8) >>
          4;
    } else if constexpr (dc_top) {
      v = (_mm_cvtsi128_si32(_mm_sad_epu8(_mm_move_epi64(e.top), zero)) + 4) >> 3;
    } else if constexpr (dc_left) {
      v = (_mm_cvtsi128_si32(_mm_sad_epu8(e.left, zero)) + 4) >> 3;
    }
    const __m128i fill = _mm_set1_epi8(static_cast<char>(v));
    for (int y = 0; y < 8; ++y) Store8(dst + y * stride, fill);
  } else if constexpr (Slot == kVer) {
    for (int y = 0; y < 8; ++y) Store8(dst + y * stride, e.top);
  } else if constexpr (Slot == kHor) {
    // Doubling bytes and then words spreads each left sample over four bytes, rows 0 to 3 in lo
    // and 4 to 7 in hi.
    const __m128i w = _mm_unpacklo_epi8(e.left, e.left);
    const __m128i lo = _mm_unpacklo_epi16(w, w), hi = _mm_unpackhi_epi16(w, w);
    StoreRows(dst, stride, [&]<int Y>() {
      const __m128i q = Y < 4 ? lo : hi;
      // Multiplying by 0x55 repeats the two-bit index in all four fields. Row 6 gives 2 * 0x55 =
      // 0xAA, which copies dword 2 of hi across the register.
      return _mm_shuffle_epi32(q, (Y & 3) * 0x55);
    });
  } else if constexpr (Slot == kDdl) {
    const Diagonal t = TopDiagonals(e);
    // Sample (x, y) is d[x + y]; the largest index, 14, already uses the repeated last sample.
    StoreRows(dst, stride, [&]<int Y>() { return _mm_srli_si128(t.d, Y); });
  } else if constexpr (Slot == kVl) {
    const Diagonal t = TopDiagonals(e);
    // Row 5, for example, is odd and starts at d[2], while row 4 starts at a[2].
    StoreRows(dst, stride, [&]<int Y>() { return _mm_srli_si128(Y & 1 ? t.d : t.a, Y / 2); });
  } else if constexpr (Slot == kDdr) {
    const Diagonal g = Diagonals(e);
    // Row 0 starts at d[7], centred on the corner, and row 7 at d[0], near the bottom of the left
    // column.
    StoreRows(dst, stride, [&]<int Y>() { return _mm_srli_si128(g.d, 7 - Y); });
  } else if constexpr (Slot == kVr) {
    const Diagonal g = Diagonals(e);
    // Rows of the same parity are one row moving right by a sample each time. The even chain takes
    // in d[6], d[4], d[2] and the odd one d[5], d[3], d[1], so each Prepend has to build on the
    // row two above. Row 6 ends up as d2 d4 d6 a8 .. a12.
    __m128i even = _mm_srli_si128(g.a, 8), odd = _mm_srli_si128(g.d, 7);
    Store8(dst, even);
    Store8(dst + stride, odd);
    even = Prepend(even, _mm_srli_si128(g.d, 6));
    odd = Prepend(odd, _mm_srli_si128(g.d, 5));
    Store8(dst + 2 * stride, even);
    Store8(dst + 3 * stride, odd);
    even = Prepend(even, _mm_srli_si128(g.d, 4));
    odd = Prepend(odd, _mm_srli_si128(g.d, 3));
    Store8(dst + 4 * stride, even);
    Store8(dst + 5 * stride, odd);
    Store8(dst + 6 * stride, Prepend(even, _mm_srli_si128(g.d, 2)));
    Store8(dst + 7 * stride, Prepend(odd, _mm_srli_si128(g.d, 1)));
  } else if constexpr (Slot == kHd) {
    const Diagonal g = Diagonals(e);
    // i holds a0 d0 .. a7 d7 from the bottom of the left column up, and each row higher starts two
    // bytes later. From row 2 upwards the sixteen bytes run out and d[8] onwards, centred on the
    // top samples, fills the rest: row 0 is a7 d7 d8 .. d13.
    const __m128i i = _mm_unpacklo_epi8(g.a, g.d);
    Store8(dst, _mm_or_si128(_mm_srli_si128(i, 14), _mm_slli_si128(_mm_srli_si128(g.d, 8), 2)));
    Store8(dst + stride, _mm_or_si128(_mm_srli_si128(i, 12), _mm_slli_si128(_mm_srli_si128(g.d, 8), 4)));
    Store8(dst + 2 * stride, _mm_or_si128(_mm_srli_si128(i, 10), _mm_slli_si128(_mm_srli_si128(g.d, 8), 6)));
    Store8(dst + 3 * stride, _mm_srli_si128(i, 8));
    Store8(dst + 4 * stride, _mm_srli_si128(i, 6));
    Store8(dst + 5 * stride, _mm_srli_si128(i, 4));
    Store8(dst + 6 * stride, _mm_srli_si128(i, 2));
    Store8(dst + 7 * stride, i);
  } else if constexpr (Slot == kHu) {
    const int l7 = _mm_cvtsi128_si32(_mm_srli_si128(e.left, 7)) & 0xFF;
    // Eight copies of the lowest filtered sample follow the column, so values past its end settle
    // at l7; d[6] is (l6 + 3 * l7 + 2) >> 2.
    const __m128i f = _mm_unpacklo_epi64(e.left, _mm_set1_epi8(static_cast<char>(l7)));
    const __m128i f1 = _mm_srli_si128(f, 1);
    const __m128i f2 = _mm_or_si128(_mm_srli_si128(f, 2), AtByte15(l7));
    const __m128i a = _mm_avg_epu8(f, _mm_or_si128(f1, AtByte15(l7))), d = Avg3(f, f1, f2);
    const __m128i lo = _mm_unpacklo_epi8(a, d), hi = _mm_unpackhi_epi8(a, d);
    // Row Y starts at interleaved byte 2 * Y. Row 7 covers bytes 14 to 21, so a and d are used
    // only up to index 10.
    StoreRows(dst, stride, [&]<int Y>() { return Window<2 * Y>(lo, hi); });
  }
}

#if !defined(OVX_SIMD_ISA_ssse3)
// The extended-MMX rows: 4x4 blocks on the low half of a register, 8x8 blocks on the shared body.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdIntra8x8Ver_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kVer], &Intra8x8<kVer>),
    AVCD_ROW(AvcdIntra8x8Hor_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kHor], &Intra8x8<kHor>),
    AVCD_ROW(AvcdIntra8x8DiagDownLeft_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kDdl], &Intra8x8<kDdl>),
    AVCD_ROW(AvcdIntra8x8DiagDownRight_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kDdr], &Intra8x8<kDdr>),
    AVCD_ROW(AvcdIntra8x8VerRight_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kVr], &Intra8x8<kVr>),
    AVCD_ROW(AvcdIntra8x8HorDown_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kHd], &Intra8x8<kHd>),
    AVCD_ROW(AvcdIntra8x8HorUp_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kHu], &Intra8x8<kHu>),
    AVCD_ROW(AvcdIntra8x8DcTop_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kIntra8x8DcTop], &Intra8x8<kIntra8x8DcTop>),
    AVCD_ROW(AvcdIntra8x8Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra8x8[kIntra8x8Dc], &Intra8x8<kIntra8x8Dc>),
    AVCD_ROW(AvcdIntra4x4Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kDcMode], &Intra4x4Dc),
    AVCD_ROW(AvcdIntra4x4DiagDownLeft_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kDdl],
             &WithTopRight<&AvcdIntra4x4DiagDownLeftCore_Mmx2>),
    AVCD_ROW(AvcdIntra4x4DiagDownRight_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kDdr],
             &IgnoringTopRight<&AvcdIntra4x4DiagDownRightCore_Mmx2>),
    AVCD_ROW(AvcdIntra4x4VerRight_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kVr],
             &IgnoringTopRight<&AvcdIntra4x4VerRightCore_Mmx2>),
    AVCD_ROW(AvcdIntra4x4HorDown_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kHd],
             &IgnoringTopRight<&AvcdIntra4x4HorDownCore_Mmx2>),
    AVCD_ROW(AvcdIntra4x4VerLeft_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kVl],
             &WithTopRight<&AvcdIntra4x4VerLeftCore_Mmx2>),
    AVCD_ROW(AvcdIntra4x4HorUp_Mmx2, AVCD_CPU_MMX2, kIntra, intra4x4[kHu],
             &IgnoringTopRight<&AvcdIntra4x4HorUpCore_Mmx2>),
};
#else
// In each row the index into intra8x8 and the template argument must name the same slot, or a mode
// would run another mode's kernel. The 4x4 cores aren't compiled for SSSE3, so this table holds
// 8x8 rows only.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdIntra8x8Ver_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kVer], &Intra8x8<kVer>),
    AVCD_ROW(AvcdIntra8x8Hor_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kHor], &Intra8x8<kHor>),
    AVCD_ROW(AvcdIntra8x8DiagDownLeft_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kDdl], &Intra8x8<kDdl>),
    AVCD_ROW(AvcdIntra8x8DiagDownRight_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kDdr], &Intra8x8<kDdr>),
    AVCD_ROW(AvcdIntra8x8VerRight_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kVr], &Intra8x8<kVr>),
    AVCD_ROW(AvcdIntra8x8HorDown_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kHd], &Intra8x8<kHd>),
    AVCD_ROW(AvcdIntra8x8VerLeft_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kVl], &Intra8x8<kVl>),
    AVCD_ROW(AvcdIntra8x8HorUp_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kHu], &Intra8x8<kHu>),
    AVCD_ROW(AvcdIntra8x8DcTop_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kIntra8x8DcTop], &Intra8x8<kIntra8x8DcTop>),
    AVCD_ROW(AvcdIntra8x8Dc_Ssse3, AVCD_CPU_SSSE3, kIntra, intra8x8[kIntra8x8Dc], &Intra8x8<kIntra8x8Dc>),
};
#endif

}  // namespace

// count must not be null. The rows have static storage, so the pointer stays valid and the caller
// frees nothing; the count follows whichever table this instruction set compiled.
const KernelRow* NxNRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
