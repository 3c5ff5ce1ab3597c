// Vector motion compensation of the decoder (H.264 8.4.2.2). The luma slot kernels are compositions of a
// few primitives (half-sample filters, their averaging forms, pixel averages, copies) over a partition in
// bands of rows; the chroma kernels fill their slots directly. Compiled for SSE2, which holds the MMX,
// extended-MMX and SSE2 forms (the MMX ones on the low half of a register), and for SSSE3, whose six-tap
// filters become three byte multiply-adds and whose chroma filter weights sample pairs with one. Every
// kernel gives exactly the samples of its C form.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include <cstring>

#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// a + f - 5 (b + e) + 20 (c + d) on 16-bit lanes: the shared six-tap core.
[[maybe_unused]] inline __m128i Tap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  using ovx::simd::OVX_SIMD_NS::V128;
  // The weights add up to 32 and the negative ones to -10, so 8-bit samples give sums from -2550
  // to 10710. That fits a signed 16-bit lane, which is why the filter needs no 32-bit step. The
  // operands must already be widened to 16-bit lanes.
  return ovx::simd::OVX_SIMD_NS::SixTap16(V128{a}, V128{b}, V128{c}, V128{d}, V128{e}, V128{f}).v;
}
// Loads of 4 or 8 samples: the four-lane forms work on the low half of the register only.
template <int Lanes>
inline __m128i LoadN(const uint8_t* p) {
  // Both widths fill the register from its low end, so the filters after it are the same code. A
  // four-lane caller must use just the low four results.
  if constexpr (Lanes == 4) {
    return Load4(p);
  } else {
    return Load8(p);
  }
}

#if defined(OVX_SIMD_ISA_ssse3)
// The taps in pairs of neighbouring samples: (1, -5), (20, 20), (-5, 1). No pair sum leaves 16 bits.
inline __m128i TapPairs(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
  // Each 16-bit constant is a byte pair: the low byte weights the first sample of an interleaved
  // pair and the high byte the second. Here the low byte is 1 and the high byte 0xFB, which is -5
  // as a signed byte.
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(1 | (-5 << 8)));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(20 | (20 << 8)));
  // This pair mirrors w0, with -5 in the low byte and 1 in the high byte, because the fifth sample
  // comes before the sixth in the interleaved pair.
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(0xfb | (1 << 8)));
  // The multiply-add reads its first operand as unsigned bytes and its second as signed bytes, so
  // the samples must come first and the weights second. Swapped, samples above 127 would turn
  // negative and the -5 weights would read as 251.
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(e, f), w0);
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(g, h), w1);
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(i, j), w2);
  // The three partial sums lie in -1275 to 255, 0 to 10200 and -1275 to 255, so plain wrapping
  // adds are exact. For six samples of 100 they are -400, 4000 and -400, which add up to 3200, or
  // 32 times the sample.
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}
// Eight columns: the 16 bytes from x - 2 loaded once, the shifted operands by byte alignment.
template <int Lanes>
inline __m128i HTap(const uint8_t* p) {
  // Eight outputs need the samples x - 2 to x + 10, which is 13 bytes, but the load takes 16 and
  // so reads up to x + 13. Those three extra bytes don't reach the result, yet they must be
  // readable; the border around the reference picture provides them.
  const __m128i v = Load16(p - 2);
  // A byte shift of k moves sample x - 2 + k into lane 0, so the six operands line up as the taps
  // at -2 to +3. After the largest shift the low eight bytes are x + 3 to x + 10, still inside the
  // loaded 16.
  return TapPairs(v, _mm_srli_si128(v, 1), _mm_srli_si128(v, 2), _mm_srli_si128(v, 3), _mm_srli_si128(v, 4),
                  _mm_srli_si128(v, 5));
}
template <int Lanes>
inline __m128i VTap(const uint8_t* p, int s) {
  return TapPairs(Load8(p - 2 * s), Load8(p - s), Load8(p), Load8(p + s), Load8(p + 2 * s), Load8(p + 3 * s));
}
#else
// This form makes one load for each tap and widens it, so it reads the samples from x - 2 to x +
// Lanes + 2 and nothing to the right of them. With Lanes = 4 the last sample read is x + 6.
template <int Lanes>
inline __m128i HTap(const uint8_t* p) {
  auto at = [&](int k) { return Widen(LoadN<Lanes>(p + k)); };
  return Tap(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
// The rows read run from two above `p` to three below it. Each call loads its six rows afresh,
// which suits the small 4x4 blocks; taller blocks go through VerticalSums, which reuses the loaded
// rows.
template <int Lanes>
inline __m128i VTap(const uint8_t* p, int s) {
  auto at = [&](int k) { return Widen(LoadN<Lanes>(p + k * s)); };
  return Tap(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
#endif

// (v + 16) >> 5, clipped, as 8 bytes in the low half: the shared first-pass rounding.
inline __m128i Half(__m128i v) {
  using ovx::simd::OVX_SIMD_NS::V128;
  // The same vector goes in twice because the narrowing step takes two inputs, and callers store
  // just the low half. In a flat area of samples 100 the sum is 3200, and (3200 + 16) >> 5 gives
  // 100 back.
  return ovx::simd::OVX_SIMD_NS::RoundPass1(V128{v}, V128{v}).v;
}

// j from six sums V0 .. V5 of the centre intermediates in 16-bit lanes: floor((P0 - 5 P1 + 20 P2) / 1024) as
// a chain of floor shifts, P0 = V0 + V5, P1 = V1 + V4, P2 = V2 + V3, the bias 512 carried by the intermediates.
// Only the third step can leave 16 bits; it saturates just where j clips anyway.
inline __m128i CentreChain(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
  // The intermediates lie in -2534 to 10726 with their bias, so a pair sum lies in -5068 to 21452
  // and p0 - p1 within 26520 of zero. These steps therefore fit 16 bits with wrapping arithmetic.
  const __m128i p0 = _mm_add_epi16(v0, v5), p1 = _mm_add_epi16(v1, v4), p2 = _mm_add_epi16(v2, v3);
  // Dividing in stages keeps the values small: ((P0 - P1) / 4 - P1 + P2) / 4 + P2 equals (P0 - 5
  // P1 + 20 P2) / 16, and the last shift by 6 supplies the remaining 64. Forming 20 P2 directly
  // would overflow a 16-bit lane.
  __m128i u = _mm_srai_epi16(_mm_sub_epi16(p0, p1), 2);
  u = _mm_sub_epi16(u, p1);
  // Before this add u lies in -28082 to 11698, so the sum can reach 33150 in either direction and
  // a wrapping add would flip its sign. Saturation takes effect just with p2 near one of its
  // extremes, where the final value is far outside 0 to 255 with either sum.
  u = _mm_adds_epi16(u, p2);
  u = _mm_srai_epi16(u, 2);
  u = _mm_adds_epi16(u, p2);
  // For a flat area of samples 100 each intermediate is 3216 and each pair sum 6432. The chain
  // then runs 0, -6432, 0, 0, 6432, and 6432 >> 6 is 100. The bias needs no extra term here, since
  // 16 times the tap sum of 32 is the 512 wanted.
  u = _mm_srai_epi16(u, 6);
  return _mm_packus_epi16(u, u);
}

// ---- Primitives, over the rows of a band; the named primitives below are their instances. ----

// Rows of W bytes moved in chunks of 4, 8 or 16.
template <int W, int Chunk>
void Copy(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  // W must be a multiple of Chunk, because a row has no tail step: the inner loop would otherwise
  // write past column W - 1.
  for (int y = 0; y < rows; ++y, dst += ds, src += ss) {
    for (int x = 0; x < W; x += Chunk) {
      if constexpr (Chunk == 16) {
        Store16(dst + x, Load16(src + x));
      } else if constexpr (Chunk == 8) {
        Store8(dst + x, Load8(src + x));
      } else {
        Store4(dst + x, Load4(src + x));
      }
    }
  }
}
// b of 8 columns.
template <int R>
void HalfH8(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < R; ++y) Store8(dst + y * ds, Half(HTap<8>(src + y * ss)));
}
template <int R>
void HalfHAvg8(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  // The byte average rounds up, as (a + b + 1) >> 1, so 100 and 101 give 101. The half sample has
  // to be rounded and clipped to a byte before the average; averaging the raw sums would round
  // differently.
  for (int y = 0; y < R; ++y) Store8(dst + y * ds, _mm_avg_epu8(Half(HTap<8>(src + y * ss)), Load8(other + y * os)));
}
// Vertical filters keep the six most recent rows in registers and read one new row per output row: as
// bytes for the pair multiply-adds, widened to 16-bit lanes otherwise.
template <int Lanes>
inline __m128i LoadRow(const uint8_t* p) {
#if defined(OVX_SIMD_ISA_ssse3)
  // The rows stay as bytes here because TapPairs interleaves two rows into byte pairs itself.
  // LoadRow and TapRows must agree on this format, so a change to one build branch needs the same
  // change in the other function.
  return Load8(p);
#else
  return Widen(LoadN<Lanes>(p));
#endif
}
inline __m128i TapRows(const __m128i* r) {
#if defined(OVX_SIMD_ISA_ssse3)
  return TapPairs(r[0], r[1], r[2], r[3], r[4], r[5]);
#else
  return Tap(r[0], r[1], r[2], r[3], r[4], r[5]);
#endif
}
// The unrounded vertical sums of `Lanes` columns for R rows, handed to `out` row by row.
template <int Lanes, int R, class Out>
inline void VerticalSums(const uint8_t* src, int ss, Out out) {
  // The window r[0] to r[5] holds the rows y - 2 to y + 3 when `out` is called. R output rows cost
  // R + 5 row loads, for example 13 loads for 8 rows instead of the 48 that six loads per output
  // row would take.
  __m128i r[6];
  // The first five rows go one place too high, into r[1] to r[5], because the loop below shifts
  // the window before it uses it. This is also why r[0] may stay unset here: the first shift
  // writes it before the first filter reads it.
  for (int k = 0; k < 5; ++k) r[k + 1] = LoadRow<Lanes>(src + (k - 2) * ss);
  for (int y = 0; y < R; ++y) {
    // The shift must run upwards from k = 0, so that each register is copied on before it is
    // overwritten.
    for (int k = 0; k < 5; ++k) r[k] = r[k + 1];
    r[5] = LoadRow<Lanes>(src + (y + 3) * ss);
    out(y, TapRows(r));
  }
}
// h of 8 columns.
template <int R>
void HalfV8(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // The sums arrive unrounded because Pass1 needs them at full precision; this caller does its own
  // rounding and clipping in the callback.
  VerticalSums<8, R>(src, ss, [&](int y, __m128i v) { Store8(dst + y * ds, Half(v)); });
}
// The centre intermediates of R rows and Cols columns from x - 2, in strips of Lanes columns.
template <int Lanes, int Cols, int R>
void Pass1(int16_t* mid, const uint8_t* src, int ss) {
  // The bias of 16 is half of the 32 that one filter pass scales by. It serves two readers:
  // MidAvg8 can shift an intermediate by 5 and has it rounded already, and CentreChain gets its
  // 512 from it.
  const __m128i bias = _mm_set1_epi16(16);
  for (int c = 0; c < Cols; c += Lanes) {
    // Column 0 of `mid` is picture column x - 2, the leftmost tap of the horizontal pass. That
    // pass needs W + 5 columns, which whole strips of eight round up to W + 8: 24 for a 16-wide
    // block and 16 for an 8-wide one. The pitch has to hold that many columns, or a row would
    // overwrite the start of the next.
    VerticalSums<Lanes, R>(src - 2 + c, ss, [&](int y, __m128i v) {
      v = _mm_add_epi16(v, bias);
      if constexpr (Lanes == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mid + y * kMidPitch + c), v);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mid + y * kMidPitch + c), v);
      }
    });
  }
}
// j of W columns from the intermediates, eight outputs per step.
template <int W, int R>
void Pass2(uint8_t* dst, const int16_t* mid, int ds) {
  // The output column c needs the intermediate columns c to c + 5, which are the picture columns c
  // - 2 to c + 3 from the block's left edge. Pass1 must already have filled all R rows with the
  // same pitch.
  for (int y = 0; y < R; ++y) {
    for (int c = 0; c < W; c += 8) {
      const int16_t* m = mid + y * kMidPitch + c;
#if defined(OVX_SIMD_ISA_ssse3)
      // Two whole vectors, the five shifted operands by byte alignment.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
      // The second load ends at column c + 15. For a 16-wide block the last step has c = 8 and
      // reads up to column 23, the last one that Pass1 writes, so Cols can't be cut to the 21
      // columns that the filter itself uses.
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8));
      const __m128i out = CentreChain(a, _mm_alignr_epi8(b, a, 2), _mm_alignr_epi8(b, a, 4), _mm_alignr_epi8(b, a, 6),
                                      _mm_alignr_epi8(b, a, 8), _mm_alignr_epi8(b, a, 10));
#else
      // Six overlapping loads, each one 16-bit lane further on, replace the byte alignment that
      // this instruction set lacks. They have to be unaligned loads, since at most one in eight
      // such positions falls on a 16-byte boundary.
      auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k)); };
      const __m128i out = CentreChain(at(0), at(1), at(2), at(3), at(4), at(5));
#endif
      // Each step writes eight finished bytes and then moves on by eight columns, so W must be a
      // multiple of 8.
      Store8(dst + y * ds + c, out);
    }
  }
}
// clip(I >> 5) of 8 columns averaged with another block.
inline void MidAvg8(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  for (int y = 0; y < rows; ++y) {
    // A shift alone is enough, as the bias of 16 is already in the intermediate: 3216 >> 5 is 100,
    // the same value Half gives for the raw sum 3200. The pack then clips to 0 to 255. `mid` must
    // point at the wanted column, not at the start of the row.
    const __m128i v = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + y * kMidPitch)), 5);
    Store8(dst + y * ds, _mm_avg_epu8(_mm_packus_epi16(v, v), Load8(other + y * os)));
  }
}
inline void Avg8(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os, int rows) {
  // The source pitches are separate because `other` is usually a tightly packed temporary while
  // `src` lies in the picture.
  for (int y = 0; y < rows; ++y) Store8(dst + y * ds, _mm_avg_epu8(Load8(src + y * ss), Load8(other + y * os)));
}

// A tier's choices: the strip width of the first centre pass and the chunk of the 16-wide copy. The
// extended-MMX pass takes strips of eight columns too: its loads stay within the same columns, and strips of
// four lose to the eight-column body.
template <int Pass1Lanes, int CopyChunk>
struct Tier {
  // The two tiers below share this strip width and differ just in the copy chunk, so they lead to
  // different work in the 16-wide whole-sample copy and nowhere else.
  static constexpr int kPass1Lanes = Pass1Lanes;
  static constexpr int kCopyChunk = CopyChunk;
};
using Mmx2Tier = Tier<8, 8>;
using Sse2Tier = Tier<8, 16>;

// One band of W x R samples (R = W, or the partition's height when it is smaller) at a quarter-sample
// position, composed of the primitives with temporaries on the stack. 16-wide operations run the 8-wide
// primitives on the left half, then the right; the horizontal filters in 8x8 quarters in raster order.
template <int W, int R, int Frac, class T>
void Band(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  // The slot number splits into its two offsets at compile time: Frac = 9 gives xf = 1 and yf = 2,
  // one quarter to the right and one half down. The `if constexpr` chain then leaves one case in
  // each instantiation.
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  // The bands have 4, 8 or 16 rows. The horizontal filters work in tiles of 8 rows, or 4 for the
  // shortest band, so the tile height divides R and the tile loops end exactly on the band's last
  // row.
  constexpr int kTile = R < 8 ? R : 8;
  // This temporary has pitch W, not the picture's stride, so every call that reads it as `other`
  // has to pass W as that pitch.
  alignas(16) uint8_t t[W * R];
  // The buffer starts out unset and is filled by `centre` alone. A case that reads it must call
  // `centre` first.
  alignas(16) int16_t mid[R * kMidPitch];
  const auto h = [](uint8_t* d, const uint8_t* s, int dd, int sd) {
    for (int y = 0; y < R; y += kTile)
      for (int x = 0; x < W; x += 8) HalfH8<kTile>(d + y * dd + x, s + y * sd + x, dd, sd);
  };
  const auto h_avg = [&](const uint8_t* s, const uint8_t* other, int os) {
    for (int y = 0; y < R; y += kTile)
      for (int x = 0; x < W; x += 8) HalfHAvg8<kTile>(dst + y * ds + x, s + y * ss + x, other + y * os + x, ds, ss, os);
  };
  const auto v = [](uint8_t* d, const uint8_t* s, int dd, int sd) {
    // The vertical filter runs down the full band in one go, instead of in tiles, because each new
    // tile would have to load its first five rows again.
    for (int x = 0; x < W; x += 8) HalfV8<R>(d + x, s + x, dd, sd);
  };
  const auto centre = [&](uint8_t* d, int dd) {
    // The first pass must come first and cover the same W and R as the second. It leaves its
    // result in `mid`, where the cases i and k read it once more.
    Pass1<T::kPass1Lanes, W + 8, R>(mid, src, ss);
    Pass2<W, R>(d, mid, dd);
  };
  // One row further down serves the positions with yf = 3, whose nearer neighbours belong to the
  // next sample row.
  const uint8_t* below = src + ss;
  if constexpr (Frac == 0) {
    Copy<W, (W == 16 ? T::kCopyChunk : 8)>(dst, src, ds, ss, R);
  } else if constexpr (yf == 0 && xf == 2) {
    h(dst, src, ds, ss);
  } else if constexpr (yf == 0) {  // a, c
    // A quarter position is the average of its two nearest neighbours on the line: the half sample
    // between x and x + 1, and the whole sample on its nearer side. For xf = 1 that is column x,
    // for xf = 3 column x + 1.
    h_avg(src, src + (xf == 3 ? 1 : 0), ss);
  } else if constexpr (xf == 0 && yf == 2) {
    v(dst, src, ds, ss);
  } else if constexpr (xf == 0) {  // d, n
    v(t, src, W, ss);
    // The vertical counterpart of a and c: h is averaged with the whole sample above it for yf = 1
    // and with the one below it for yf = 3. The half samples sit in `t`, so W is the pitch of the
    // second operand.
    for (int x = 0; x < W; x += 8) Avg8(dst + x, (yf == 3 ? below : src) + x, t + x, ds, ss, W, R);
  } else if constexpr (xf == 2 && yf == 2) {
    centre(dst, ds);
  } else if constexpr (yf == 2) {  // i, k: j with h or m from the same intermediates
    centre(t, W);
    // `mid` starts at column x - 2, so offset 2 is column x, which gives h, and offset 3 is column
    // x + 1, which gives m. Using the stored vertical sums saves a second run of the vertical
    // filter.
    for (int x = 0; x < W; x += 8) MidAvg8(dst + x, mid + (xf == 1 ? 2 : 3) + x, t + x, ds, W, R);
  } else if constexpr (xf == 2) {  // f, q
    centre(t, W);
    // The centre sample is averaged with the horizontal half sample of the nearer row: the current
    // row for f and the next one for q.
    h_avg(yf == 3 ? below : src, t, W);
  } else {  // e, g, p, r
    // The diagonal quarters average one vertical and one horizontal half sample, without the
    // centre. xf = 3 moves the vertical filter one column right, and yf = 3 moves the horizontal
    // one a row down. Frac = 15 does both, while Frac = 5 does neither.
    v(t, src + (xf == 3 ? 1 : 0), W, ss);
    h_avg(yf == 3 ? below : src, t, W);
  }
}

// A W-wide partition of h rows in bands: square ones, or one band of the partition's height.
template <int W, int Frac, class T>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  // Heights must be whole multiples of the band, since the last band is written in full. An 8x16
  // partition takes two 8x8 bands here and a 16x16 one a single band. With W = 8 and h = 12, 16
  // rows would be written.
  if (h >= W) {
    for (int y = 0; y < h; y += W) Band<W, W, Frac, T>(dst + y * ds, ds, src + y * ss, ss);
  } else if (W > 8 && h == 8) {
    // A 16x8 partition runs as one band, so the vertical filter loads its starting rows once
    // instead of once for each of two 4-row bands.
    Band<W, 8, Frac, T>(dst, ds, src, ss);
  } else {
    // Partitions less than W high that aren't 16x8, such as 8x4, end up here in bands of four
    // rows.
    for (int y = 0; y < h; y += 4) Band<W, 4, Frac, T>(dst + y * ds, ds, src + y * ss, ss);
  }
}

#if !defined(OVX_SIMD_ISA_ssse3)
// The 4x4 primitives of the extended-MMX tier, each on the low half of a register.
template <int R>
void HalfH4(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < R; ++y) Store4(dst + y * ds, Half(HTap<4>(src + y * ss)));
}
// The 4x4 centre intermediates: twelve columns in three strips of four, pitch kMidPitch4.
void Centre4x4(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // Four outputs need nine intermediate columns, x - 2 to x + 6, and whole strips of four make
  // that twelve. The bias has the same role as in Pass1, so CentreChain and the averaging step
  // work on these values unchanged.
  const __m128i bias = _mm_set1_epi16(16);
  for (int y = 0; y < 4; ++y)
    for (int strip = 0; strip < 3; ++strip) {
      // `strip` moves four columns at a time from x - 2, and each pass of the loop filters one
      // output row of one strip.
      const __m128i v = _mm_add_epi16(VTap<4>(src + y * ss - 2 + 4 * strip, ss), bias);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(mid + y * kMidPitch4 + 4 * strip), v);
    }
  for (int y = 0; y < 4; ++y) {
    // The load takes four intermediates and clears the upper half. The furthest one, at k = 5,
    // reads columns 5 to 8 and stays within the twelve that were written.
    auto at = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + y * kMidPitch4 + k)); };
    Store4(dst + y * ds, CentreChain(at(0), at(1), at(2), at(3), at(4), at(5)));
  }
}
#endif  // !OVX_SIMD_ISA_ssse3

}  // namespace

// ---- The named primitives. ----
#if !defined(OVX_SIMD_ISA_ssse3)
void AvcdCopy16xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { Copy<16, 8>(dst, src, ds, ss, n); }
void AvcdCopy16xN_Sse2(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { Copy<16, 16>(dst, src, ds, ss, n); }
void AvcdCopy8xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { Copy<8, 8>(dst, src, ds, ss, n); }
void AvcdCopy4xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { Copy<4, 4>(dst, src, ds, ss, n); }
void AvcdLumaHalfH4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) { HalfH4<4>(dst, src, ds, ss); }
void AvcdLumaHalfHAvg4x4_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  // `other` may be a picture row or the 4-byte-pitch temporary, which is why its pitch is an
  // argument here and not fixed as in AvcdAvg4xN_Mmx2.
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, _mm_avg_epu8(Half(HTap<4>(src + y * ss)), Load4(other + y * os)));
}
void AvcdLumaHalfV4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, Half(VTap<4>(src + y * ss, ss)));
}
void AvcdLumaHalfHv4x4_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // Besides the finished samples in `dst`, the caller gets the vertical sums in `mid` and can pass
  // them on to AvcdLumaHvMidAvg4x4_Mmx2.
  Centre4x4(dst, mid, src, ds, ss);
}
void AvcdLumaHvMidAvg4x4_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  for (int y = 0; y < rows; ++y) {
    // The caller has already moved `mid` to the wanted column, 2 for the half samples at x and 3
    // for those at x + 1. The shift needs no rounding term because Centre4x4 stored the sums with
    // their bias.
    const __m128i v = _mm_srai_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + y * kMidPitch4)), 5);
    Store4(dst + y * ds, _mm_avg_epu8(_mm_packus_epi16(v, v), Load4(other + y * os)));
  }
}
void AvcdAvg4xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  // The pitch of `other` is fixed at 4, so it has to be a tightly packed block of four columns. A
  // picture row can't be passed here unless its stride happens to be 4.
  for (int y = 0; y < n; ++y) Store4(dst + y * ds, _mm_avg_epu8(Load4(src + y * ss), Load4(other + 4 * y)));
}
void AvcdLumaHalfH8x8_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) { HalfH8<8>(dst, src, ds, ss); }
void AvcdLumaHalfH16x16_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // The quarter number gives the position: q >> 1 picks the upper or lower half and q & 1 the left
  // or right one. For q = 2 the offset is 8 rows down and 0 columns across.
  for (int q = 0; q < 4; ++q)
    AvcdLumaHalfH8x8_Mmx2(dst + (q >> 1) * 8 * ds + (q & 1) * 8, src + (q >> 1) * 8 * ss + (q & 1) * 8, ds, ss);
}
void AvcdLumaHalfHAvg8x8_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  HalfHAvg8<8>(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfHAvg16x16_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  for (int q = 0; q < 4; ++q) {
    // The same offsets apply to all three blocks, each with its own stride, so `other` has to be a
    // full 16x16 block and not four separate 8x8 ones.
    const int x = (q & 1) * 8, y = (q >> 1) * 8;
    AvcdLumaHalfHAvg8x8_Mmx2(dst + y * ds + x, src + y * ss + x, other + y * os + x, ds, ss, os);
  }
}
void AvcdLumaHalfV8xN_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  // The height is a choice between two fixed instances, not a loop bound: 16 gives 16 rows and any
  // other value gives 8. Callers should pass 8 or 16.
  if (n == 16) {
    HalfV8<16>(dst, src, ds, ss);
  } else {
    HalfV8<8>(dst, src, ds, ss);
  }
}
void AvcdLumaHalfV8x8_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfV8xN_Mmx2(dst, src, ds, ss, 8);
}
void AvcdLumaHalfV16x16_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // Each call covers eight columns at full height, so a 16-wide block is two side-by-side strips
  // with no seam between them: every column is filtered on its own.
  AvcdLumaHalfV8xN_Mmx2(dst, src, ds, ss, 16);
  AvcdLumaHalfV8xN_Mmx2(dst + 8, src + 8, ds, ss, 16);
}
void AvcdLumaHalfHvPass1NxN_Mmx2(int16_t* mid, const uint8_t* src, int ss, int n) {
  // `n` stands for the size of the output block, while the pass writes eight columns more than
  // that: 24 columns by 16 rows for n = 16, otherwise 16 columns by 8 rows. `mid` must have room
  // for them at the common pitch.
  if (n == 16) {
    Pass1<Mmx2Tier::kPass1Lanes, 24, 16>(mid, src, ss);
  } else {
    Pass1<Mmx2Tier::kPass1Lanes, 16, 8>(mid, src, ss);
  }
}
void AvcdLumaHalfHvPass1NxN_Sse2(int16_t* mid, const uint8_t* src, int ss, int n) {
  if (n == 16) {
    Pass1<8, 24, 16>(mid, src, ss);
  } else {
    Pass1<8, 16, 8>(mid, src, ss);
  }
}
void AvcdLumaHalfHvPass2NxN_Mmx2(uint8_t* dst, const int16_t* mid, int ds, int n) {
  // `n` has to match the one given to the first pass. A larger value here would read rows and
  // columns that the first pass never wrote.
  if (n == 16) {
    Pass2<16, 16>(dst, mid, ds);
  } else {
    Pass2<8, 8>(dst, mid, ds);
  }
}
void AvcdLumaHalfHv8x8_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // The first pass has to finish before the second, which reads up to five columns to the right of
  // the one it writes. `mid` belongs to the caller and still holds the biased vertical sums
  // afterwards.
  AvcdLumaHalfHvPass1NxN_Mmx2(mid, src, ss, 8);
  AvcdLumaHalfHvPass2NxN_Mmx2(dst, mid, ds, 8);
}
void AvcdLumaHalfHv16x16_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfHvPass1NxN_Mmx2(mid, src, ss, 16);
  AvcdLumaHalfHvPass2NxN_Mmx2(dst, mid, ds, 16);
}
void AvcdLumaHalfHv8x8_Sse2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // The SSE2 form has its own first pass but shares the second with the extended-MMX form, so a
  // change to AvcdLumaHalfHvPass2NxN_Mmx2 affects both.
  AvcdLumaHalfHvPass1NxN_Sse2(mid, src, ss, 8);
  AvcdLumaHalfHvPass2NxN_Mmx2(dst, mid, ds, 8);
}
void AvcdLumaHalfHv16x16_Sse2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfHvPass1NxN_Sse2(mid, src, ss, 16);
  AvcdLumaHalfHvPass2NxN_Mmx2(dst, mid, ds, 16);
}
void AvcdLumaHvMidAvg8xN_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  MidAvg8(dst, mid, other, ds, os, rows);
}
void AvcdLumaHvMidAvg16xN_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  MidAvg8(dst, mid, other, ds, os, rows);
  // `mid` moves by 8 elements of 16 bits while the sample pointers move by 8 bytes; all three
  // advance the same eight columns.
  MidAvg8(dst + 8, mid + 8, other + 8, ds, os, rows);
}
void AvcdAvg8xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  // `other` must be a packed 8-wide block. For one half of a 16-wide temporary the pitch-16 form
  // below is the right one, as the two differ in nothing else.
  Avg8(dst, src, other, ds, ss, 8, n);
}
void AvcdAvg8xNPitch16_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  Avg8(dst, src, other, ds, ss, 16, n);
}
void AvcdAvg16xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  // Both halves come from one 16-wide block, so the second call starts 8 bytes into it and keeps
  // the pitch of 16.
  AvcdAvg8xNPitch16_Mmx2(dst, src, other, ds, ss, n);
  AvcdAvg8xNPitch16_Mmx2(dst + 8, src + 8, other + 8, ds, ss, n);
}
#else
void AvcdLumaHalfH8x8_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) { HalfH8<8>(dst, src, ds, ss); }
void AvcdLumaHalfH16x16_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // The quarters are visited in raster order with the same offsets as in the extended-MMX form;
  // what differs is the six-tap core behind HTap in this build.
  for (int q = 0; q < 4; ++q)
    AvcdLumaHalfH8x8_Ssse3(dst + (q >> 1) * 8 * ds + (q & 1) * 8, src + (q >> 1) * 8 * ss + (q & 1) * 8, ds, ss);
}
void AvcdLumaHalfHAvg8x8_Ssse3(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  HalfHAvg8<8>(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfHAvg16x16_Ssse3(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  for (int q = 0; q < 4; ++q) {
    const int x = (q & 1) * 8, y = (q >> 1) * 8;
    AvcdLumaHalfHAvg8x8_Ssse3(dst + y * ds + x, src + y * ss + x, other + y * os + x, ds, ss, os);
  }
}
void AvcdLumaHalfV8xN_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  // As in the extended-MMX form, 16 is the one value that selects the tall instance, and any other
  // runs eight rows.
  if (n == 16) {
    HalfV8<16>(dst, src, ds, ss);
  } else {
    HalfV8<8>(dst, src, ds, ss);
  }
}
void AvcdLumaHalfV8x8_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfV8xN_Ssse3(dst, src, ds, ss, 8);
}
void AvcdLumaHalfV16x16_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfV8xN_Ssse3(dst, src, ds, ss, 16);
  AvcdLumaHalfV8xN_Ssse3(dst + 8, src + 8, ds, ss, 16);
}
void AvcdLumaHalfHvPass2NxN_Ssse3(uint8_t* dst, const int16_t* mid, int ds, int n) {
  // The layout of `mid` is common to all builds, so this pass accepts what any first pass of the
  // same block size has written.
  if (n == 16) {
    Pass2<16, 16>(dst, mid, ds);
  } else {
    Pass2<8, 8>(dst, mid, ds);
  }
}
// The first pass is the SSE2 one, re-encoded here.
void AvcdLumaHalfHv8x8_Ssse3(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // Sixteen columns are needed for an 8-wide result here, because the second pass loads two whole
  // vectors from each row, the columns 0 to 7 and 8 to 15.
  Pass1<8, 16, 8>(mid, src, ss);
  AvcdLumaHalfHvPass2NxN_Ssse3(dst, mid, ds, 8);
}
void AvcdLumaHalfHv16x16_Ssse3(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // For the 16-wide result the second pass reads up to column 23, hence 24 columns. The order of
  // the two calls is fixed, since the second works on what the first leaves in `mid`.
  Pass1<8, 24, 16>(mid, src, ss);
  AvcdLumaHalfHvPass2NxN_Ssse3(dst, mid, ds, 16);
}
// The same operation as the extended-MMX half average, in this tier's 16x16 kernels.
void AvcdLumaHvMidAvg16xN_Ssse3(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  MidAvg8(dst, mid, other, ds, os, rows);
  MidAvg8(dst + 8, mid + 8, other + 8, ds, os, rows);
}
#endif

namespace {

#if !defined(OVX_SIMD_ISA_ssse3)
// A 4x4 luma position from the primitives, block by block down the partition.
template <int Frac>
void LumaMc4x4Composed(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  // The case split mirrors Band, with the 4x4 primitives in place of the templates, so a change to
  // how a position is composed must be made in both.
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  // The pointers move down by four rows after each block, so h must be a multiple of 4: a 4x8
  // partition takes two rounds. `below` is set inside the loop because it has to follow `src`.
  for (int y0 = 0; y0 < h; y0 += 4, dst += 4 * ds, src += 4 * ss) {
    alignas(16) uint8_t t[16];
    alignas(16) int16_t mid[4 * kMidPitch4];
    const uint8_t* below = src + ss;
    if constexpr (Frac == 0) {
      AvcdCopy4xN_Mmx(dst, src, ds, ss, 4);
    } else if constexpr (yf == 0 && xf == 2) {
      AvcdLumaHalfH4x4_Mmx2(dst, src, ds, ss);
    } else if constexpr (yf == 0) {  // a, c
      // The whole samples come straight from the picture, so the second operand has the source
      // stride `ss`; the cases further down pass 4 because they read the packed temporary `t`.
      AvcdLumaHalfHAvg4x4_Mmx2(dst, src, src + (xf == 3 ? 1 : 0), ds, ss, ss);
    } else if constexpr (xf == 0 && yf == 2) {
      AvcdLumaHalfV4x4_Mmx2(dst, src, ds, ss);
    } else if constexpr (xf == 0) {  // d, n
      AvcdLumaHalfV4x4_Mmx2(t, src, 4, ss);
      // The temporary has to be the second picture operand here, as AvcdAvg4xN_Mmx2 reads that one
      // with a pitch of 4 and the first with the stride it is given.
      AvcdAvg4xN_Mmx2(dst, yf == 3 ? below : src, t, ds, ss, 4);
    } else if constexpr (xf == 2 && yf == 2) {
      AvcdLumaHalfHv4x4_Mmx2(dst, mid, src, ds, ss);
    } else if constexpr (yf == 2) {  // i, k
      AvcdLumaHalfHv4x4_Mmx2(t, mid, src, 4, ss);
      // The centre call must come first, since it fills both operands: `t` with j and `mid` with
      // the vertical sums. Offset 2 selects column x for i and offset 3 column x + 1 for k.
      AvcdLumaHvMidAvg4x4_Mmx2(dst, mid + (xf == 1 ? 2 : 3), t, ds, 4, 4);
    } else if constexpr (xf == 2) {  // f, q
      AvcdLumaHalfHv4x4_Mmx2(t, mid, src, 4, ss);
      AvcdLumaHalfHAvg4x4_Mmx2(dst, yf == 3 ? below : src, t, ds, ss, 4);
    } else {  // e, g, p, r
      AvcdLumaHalfV4x4_Mmx2(t, src + (xf == 3 ? 1 : 0), 4, ss);
      // `t` holds the vertical half samples at x or x + 1. The horizontal half samples of the
      // current or the next row are computed on the fly and averaged with it.
      AvcdLumaHalfHAvg4x4_Mmx2(dst, yf == 3 ? below : src, t, ds, ss, 4);
    }
  }
}

template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  // The four weights are the areas of a bilinear blend and add up to 64. With dx = 3 and dy = 2
  // they are 30, 18, 10 and 6. The largest possible sum is 64 * 255 = 16320, so 16-bit lanes hold
  // it along with the rounding term.
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  // At a whole-sample position the first weight is 64 and the others are 0, so the filter would
  // return the source unchanged. Copying skips the arithmetic and also avoids reading the extra
  // column and row.
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) {
      if constexpr (W == 8) {
        Store8(dst + y * ds, Load8(src + y * ss));
      } else if constexpr (W == 4) {
        Store4(dst + y * ds, Load4(src + y * ss));
      } else {
        std::memcpy(dst + y * ds, src + y * ss, 2);
      }
    }
    return;
  }
  // Two-wide blocks read four samples: the reference border covers the two beyond.
  auto load = [](const uint8_t* p) { return Widen(W == 8 ? Load8(p) : Load4(p)); };
  auto store = [](uint8_t* p, __m128i sum) {
    // Adding 32 rounds the division by 64 to nearest. The sum can't be negative, so the logical
    // shift gives the same result as an arithmetic one.
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    const __m128i out = _mm_packus_epi16(sum, sum);
    if constexpr (W == 8) {
      Store8(p, out);
    } else if constexpr (W == 4) {
      Store4(p, out);
    } else {
      // The low 16 bits of the register are the two finished samples. Writing exactly two bytes
      // matters, because the samples next to the block belong to other blocks.
      const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(out));
      std::memcpy(p, &two, 2);
    }
  };
  // With one offset zero the filter is a two-tap blend: half the loads and multiplies.
  if (dy == 0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + y * ss;
      // With dy = 0 the weights are 8 * (8 - dx) and 8 * dx and still add up to 64, so the common
      // rounding fits. The row below the block isn't read in this case.
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, load(row)), _mm_mullo_epi16(b, load(row + 1))));
    }
    return;
  }
  if (dx == 0) {
    // Each row is the lower neighbour of one output row and the upper neighbour of the next, so it
    // is loaded once and carried over. The loop reads h + 1 rows in total.
    __m128i top = load(src);
    for (int y = 0; y < h; ++y) {
      const __m128i bot = load(src + (y + 1) * ss);
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(c, bot)));
      top = bot;
    }
    return;
  }
  // The general case carries both the samples at x and those at x + 1 from row to row, so each
  // output row adds two loads instead of four.
  __m128i top0 = load(src), top1 = load(src + 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* next = src + (y + 1) * ss;
    const __m128i bot0 = load(next), bot1 = load(next + 1);
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, top0), _mm_mullo_epi16(b, top1));
    // The order of the adds is free, since the four products together stay at or below 16320 and
    // no partial sum can overflow.
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, bot0), _mm_mullo_epi16(d, bot1)));
    store(dst + y * ds, s);
    top0 = bot0;
    top1 = bot1;
  }
}

// An 8-wide chroma block as two strips of four columns, the extended-MMX width.
void ChromaMc8Strips(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  ChromaMc<4>(dst, ds, src, ss, h, dx, dy);
  // Both strips use the same weights. The last column of the first strip takes its right neighbour
  // from the source, not from the second strip, so the strips are independent and join without a
  // seam.
  ChromaMc<4>(dst + 4, ds, src + 4, ss, h, dx, dy);
}

// The rows in rising flag order. Where an SSE2 row calls only extended-MMX primitives it is the same
// instantiation as the extended-MMX row of its slot.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdLumaMc16x16Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc16][0], (&LumaMc<16, 0, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc8][0], (&LumaMc<8, 0, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdChromaMc4xN_Mmx, AVCD_CPU_MMX, kMc, chroma_mc[kChroma4], &ChromaMc<4>),
    AVCD_ROW(AvcdLumaMc16x16Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdLumaMc4x4Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][1], &LumaMc4x4Composed<1>),
    AVCD_ROW(AvcdLumaMc4x4Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][2], &LumaMc4x4Composed<2>),
    AVCD_ROW(AvcdLumaMc4x4Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][3], &LumaMc4x4Composed<3>),
    AVCD_ROW(AvcdLumaMc4x4Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][4], &LumaMc4x4Composed<4>),
    AVCD_ROW(AvcdLumaMc4x4Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][5], &LumaMc4x4Composed<5>),
    AVCD_ROW(AvcdLumaMc4x4Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][6], &LumaMc4x4Composed<6>),
    AVCD_ROW(AvcdLumaMc4x4Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][7], &LumaMc4x4Composed<7>),
    AVCD_ROW(AvcdLumaMc4x4Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][8], &LumaMc4x4Composed<8>),
    AVCD_ROW(AvcdLumaMc4x4Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][9], &LumaMc4x4Composed<9>),
    AVCD_ROW(AvcdLumaMc4x4Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][10], &LumaMc4x4Composed<10>),
    AVCD_ROW(AvcdLumaMc4x4Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][11], &LumaMc4x4Composed<11>),
    AVCD_ROW(AvcdLumaMc4x4Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][12], &LumaMc4x4Composed<12>),
    AVCD_ROW(AvcdLumaMc4x4Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][13], &LumaMc4x4Composed<13>),
    AVCD_ROW(AvcdLumaMc4x4Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][14], &LumaMc4x4Composed<14>),
    AVCD_ROW(AvcdLumaMc4x4Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][15], &LumaMc4x4Composed<15>),
    AVCD_ROW(AvcdChromaMc8xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma8], &ChromaMc8Strips),
    AVCD_ROW(AvcdChromaMc2xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma2], &ChromaMc<2>),
    AVCD_ROW(AvcdLumaMc16x16Pos00_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][0], (&LumaMc<16, 0, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Mmx2Tier>)),
};

// Each entry describes one named primitive and sets the one function pointer that goes with its
// `op`. A `rows` of 0 means that the height is an argument, and a `width` of 0, on the two passes,
// that the block size is. `other_pitch` is the fixed pitch of the intermediates (24, or 12 for
// 4x4) or of the packed second block of an average; it is 0 where the function has no such fixed
// pitch.
constexpr McPrimitiveRow kPrimitives[] = {
    {.name = "AvcdCopy16xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 16,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy16xN_Mmx},
    {.name = "AvcdCopy8xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy8xN_Mmx},
    {.name = "AvcdCopy4xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 4,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy4xN_Mmx},
    {.name = "AvcdLumaHalfH16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH16x16_Mmx2},
    {.name = "AvcdLumaHalfH8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH8x8_Mmx2},
    {.name = "AvcdLumaHalfH4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH4x4_Mmx2},
    {.name = "AvcdLumaHalfHAvg16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg16x16_Mmx2},
    {.name = "AvcdLumaHalfHAvg8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg8x8_Mmx2},
    {.name = "AvcdLumaHalfHAvg4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg4x4_Mmx2},
    {.name = "AvcdLumaHalfV16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV16x16_Mmx2},
    {.name = "AvcdLumaHalfV8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV8x8_Mmx2},
    {.name = "AvcdLumaHalfV4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV4x4_Mmx2},
    {.name = "AvcdLumaHalfV8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfVN,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .half_vn = &AvcdLumaHalfV8xN_Mmx2},
    {.name = "AvcdLumaHalfHv16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Mmx2},
    {.name = "AvcdLumaHalfHv8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Mmx2},
    {.name = "AvcdLumaHalfHv4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 4,
     .rows = 4,
     .other_pitch = 12,
     .centre = &AvcdLumaHalfHv4x4_Mmx2},
    {.name = "AvcdLumaHalfHvPass1NxN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kPass1,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass1 = &AvcdLumaHalfHvPass1NxN_Mmx2},
    {.name = "AvcdLumaHalfHvPass2NxN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kPass2,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass2 = &AvcdLumaHalfHvPass2NxN_Mmx2},
    {.name = "AvcdLumaHvMidAvg16xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg16xN_Mmx2},
    {.name = "AvcdLumaHvMidAvg8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg8xN_Mmx2},
    {.name = "AvcdLumaHvMidAvg4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 4,
     .rows = 4,
     .other_pitch = 12,
     .mid_avg = &AvcdLumaHvMidAvg4x4_Mmx2},
    {.name = "AvcdAvg16xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 16,
     .avg = &AvcdAvg16xN_Mmx2},
    {.name = "AvcdAvg8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 8,
     .avg = &AvcdAvg8xN_Mmx2},
    {.name = "AvcdAvg8xNPitch16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 16,
     .avg = &AvcdAvg8xNPitch16_Mmx2},
    {.name = "AvcdAvg4xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 4,
     .rows = 0,
     .other_pitch = 4,
     .avg = &AvcdAvg4xN_Mmx2},
    {.name = "AvcdCopy16xN_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCopy,
     .width = 16,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy16xN_Sse2},
    {.name = "AvcdLumaHalfHv16x16_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Sse2},
    {.name = "AvcdLumaHalfHv8x8_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Sse2},
    {.name = "AvcdLumaHalfHvPass1NxN_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kPass1,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass1 = &AvcdLumaHalfHvPass1NxN_Sse2},
};
#else
// Weights w0 for p[x] and w1 for p[x + 1] as byte pairs.
inline __m128i Weights(int w0, int w1) { return _mm_set1_epi16(static_cast<int16_t>(w0 | (w1 << 8))); }

// (p[x], p[x + 1]) byte pairs of eight columns.
inline __m128i Pairs8(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), Load8(p + 1)); }
// (p[x], p[x + 1]) byte pairs of four columns of two rows: row p in the low half, row p + s in the high.
inline __m128i Pairs4x2(const uint8_t* p, int s) {
  // Each row needs five samples for four outputs, x to x + 4, and the second load starts one
  // sample later to supply the right-hand neighbours.
  const __m128i r0 = _mm_unpacklo_epi8(Load4(p), Load4(p + 1));
  const __m128i r1 = _mm_unpacklo_epi8(Load4(p + s), Load4(p + s + 1));
  // Joining two rows in one register lets a single multiply-add produce the eight sums of a 4x2
  // block.
  return _mm_unpacklo_epi64(r0, r1);
}
// (sum + 32) >> 6 as bytes in the low half.
inline __m128i Round(__m128i sum) {
  // Packing the vector with itself leaves the eight results in the low half. For the output of
  // Pairs4x2 these are four samples of the first row followed by four of the second.
  const __m128i r = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
  return _mm_packus_epi16(r, r);
}
// Two rows of sums rounded: the first in the low half, the second in the high.
inline __m128i Round2(__m128i a, __m128i b) {
  // Sixteen sums become sixteen bytes with one pack, so unlike in Round no half of the register is
  // wasted. The order of `a` and `b` decides which row Store8x2 writes first.
  const __m128i r = _mm_set1_epi16(32);
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(a, r), 6), _mm_srli_epi16(_mm_add_epi16(b, r), 6));
}
inline void Store8x2(uint8_t* p, int s, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  // The store of the upper 64 bits is used purely to move bits: the cast changes no value, and the
  // instruction doesn't need an aligned address.
  _mm_storeh_pd(reinterpret_cast<double*>(p + s), _mm_castsi128_pd(v));
}

// Heights are even: every path steps two rows at a time, moving its pointers rather than indexing.
void ChromaMc8(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  // This puts row p in the low half and the row below it in the high half, the layout that
  // Store8x2 expects.
  auto two_rows = [&](const uint8_t* p) { return _mm_unpacklo_epi64(Load8(p), Load8(p + ss)); };
  if ((dx | dy) == 0) {
    // Both rows of a step are always written, so an odd height would write one row below the
    // block.
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) Store8x2(dst, ds, two_rows(src));
    return;
  }
  // Half-sample positions in one direction, which whole-sample luma vectors give: the two weights are
  // equal, so the result is the rounding average.
  if (dy == 0 && dx == 4) {
    // With dx = 4 both weights are 32, and (32 a + 32 b + 32) >> 6 equals (a + b + 1) >> 1, which
    // is what the byte average computes. For 100 and 101 both forms give 101.
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, _mm_avg_epu8(two_rows(src), two_rows(src + 1)));
    return;
  }
  if (dx == 0 && dy == 4) {
    // The second operand is the same pair of rows moved down by one, so the step reads three
    // source rows for its two output rows.
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, _mm_avg_epu8(two_rows(src), two_rows(src + ss)));
    return;
  }
  if (dx == 0) {
    // Vertical only: (row y, row y + 1) byte pairs weighted (8 - dy, dy) * 8.
    const __m128i w = Weights((8 - dy) * 8, dy * 8);
    // The first row is loaded ahead of the loop; after that each step needs two new rows, and the
    // pairs join vertical neighbours instead of horizontal ones.
    __m128i above = Load8(src);
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) {
      const __m128i mid = Load8(src + ss), below = Load8(src + 2 * ss);
      const __m128i s0 = _mm_maddubs_epi16(_mm_unpacklo_epi8(above, mid), w);
      const __m128i s1 = _mm_maddubs_epi16(_mm_unpacklo_epi8(mid, below), w);
      Store8x2(dst, ds, Round2(s0, s1));
      // `src` moves down two rows after this step, so the current `below` is exactly the next
      // step's first row. Leaving out this assignment would filter later rows against the wrong
      // one.
      above = below;
    }
    return;
  }
  // The top row of each output row is weighted (A, B), the bottom row (C, D); A + B + C + D = 64, so no
  // multiply-add saturates. Two rows are rounded and packed together.
  const __m128i top_w = Weights((8 - dx) * (8 - dy), dx * (8 - dy));
  // With dy = 0 the lower weights are 0, so this case handles each row on its own and doesn't read
  // the row after the block.
  if (dy == 0) {
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, Round2(_mm_maddubs_epi16(Pairs8(src), top_w), _mm_maddubs_epi16(Pairs8(src + ss), top_w)));
    return;
  }
  const __m128i bot_w = Weights((8 - dx) * dy, dx * dy);
  // The pairs are kept in interleaved form, so the carried row saves both its loads and its
  // unpacking in the next step.
  __m128i top = Pairs8(src);
  for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) {
    const __m128i mid = Pairs8(src + ss);
    const __m128i bot = Pairs8(src + 2 * ss);
    // `mid` takes part twice: as the lower row of the first output row with the weights (C, D),
    // and as the upper row of the second one with (A, B). For dx = 3 and dy = 2 the weight pairs
    // are (30, 18) and (10, 6).
    const __m128i s0 = _mm_add_epi16(_mm_maddubs_epi16(top, top_w), _mm_maddubs_epi16(mid, bot_w));
    const __m128i s1 = _mm_add_epi16(_mm_maddubs_epi16(mid, top_w), _mm_maddubs_epi16(bot, bot_w));
    Store8x2(dst, ds, Round2(s0, s1));
    top = bot;
  }
}

// Heights are even: two rows per step.
void ChromaMc4(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  if ((dx | dy) == 0) {
    // The copy goes row by row and so puts no condition on the height, unlike the filtering loop
    // below.
    for (int y = 0; y < h; ++y) Store4(dst + y * ds, Load4(src + y * ss));
    return;
  }
  const __m128i top_w = Weights((8 - dx) * (8 - dy), dx * (8 - dy));
  const __m128i bot_w = Weights((8 - dx) * dy, dx * dy);
  for (int y = 0; y < h; y += 2) {
    const uint8_t* p = src + y * ss;
    // The register holds the upper neighbours of both output rows, y and y + 1. The lower
    // neighbours are the same layout taken one row further down.
    __m128i sum = _mm_maddubs_epi16(Pairs4x2(p, ss), top_w);
    // With dy = 0 the second term would add zero. Skipping it also avoids reading row y + 2, which
    // on the last step lies below the block.
    if (dy != 0) sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Pairs4x2(p + ss, ss), bot_w));
    const __m128i out = Round(sum);
    Store4(dst + y * ds, out);
    // The second output row sits in bytes 4 to 7, so it is shifted down to the position from which
    // Store4 writes.
    Store4(dst + (y + 1) * ds, _mm_srli_si128(out, 4));
  }
}

// The templates are the ones used for SSE2, built again in this namespace with the byte-pair
// filters. Rows are installed in rising flag order, so these replace the earlier forms in their
// slots. Slots without a row here, such as the whole-sample copies, the 4-wide luma positions and
// the 2-wide chroma filter, keep what an earlier row or the C kernels put there.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdLumaMc16x16Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Sse2Tier>)),
    AVCD_ROW(AvcdChromaMc8xN_Ssse3, AVCD_CPU_SSSE3, kMc, chroma_mc[kChroma8], &ChromaMc8),
    AVCD_ROW(AvcdChromaMc4xN_Ssse3, AVCD_CPU_SSSE3, kMc, chroma_mc[kChroma4], &ChromaMc4),
};

// The fields read as in the table of the other build. There is no first-pass entry, because the
// centre primitives here call the Pass1 template directly, and no entry for the copies or the
// plain averages.
constexpr McPrimitiveRow kPrimitives[] = {
    {.name = "AvcdLumaHalfH16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfH,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH16x16_Ssse3},
    {.name = "AvcdLumaHalfH8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfH,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH8x8_Ssse3},
    {.name = "AvcdLumaHalfHAvg16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfHAvg,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg16x16_Ssse3},
    {.name = "AvcdLumaHalfHAvg8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfHAvg,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg8x8_Ssse3},
    {.name = "AvcdLumaHalfV16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfV,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV16x16_Ssse3},
    {.name = "AvcdLumaHalfV8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfV,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV8x8_Ssse3},
    {.name = "AvcdLumaHalfV8xN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfVN,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .half_vn = &AvcdLumaHalfV8xN_Ssse3},
    {.name = "AvcdLumaHalfHv16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Ssse3},
    {.name = "AvcdLumaHalfHv8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Ssse3},
    {.name = "AvcdLumaHalfHvPass2NxN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kPass2,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass2 = &AvcdLumaHalfHvPass2NxN_Ssse3},
    {.name = "AvcdLumaHvMidAvg16xN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kMidAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg16xN_Ssse3},
};
#endif  // !OVX_SIMD_ISA_ssse3

}  // namespace

// `count` receives the number of elements, not bytes, and is written without a null check. The
// returned array is a constant of this build with static lifetime, so the caller can keep the
// pointer and must not free it.
const KernelRow* McRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}
// This works like McRows but for the individual primitives, which fill no slot of the kernel table
// themselves. Which array is returned depends on the instruction set this code is compiled for.
const McPrimitiveRow* McPrimitives(size_t* count) {
  *count = sizeof(kPrimitives) / sizeof(kPrimitives[0]);
  return kPrimitives;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
