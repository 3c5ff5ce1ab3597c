// The half-sample kernels that no table installs, compiled once per instruction set: the row kernels of
// the half-sample planes and the pieces of the block kernels.
#include "h264_encoder/dsp/simd_extra_rows.h"
#include "h264_encoder/dsp/simd_hpel_pieces.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// The row kernels of the half-sample planes, each over whole steps of 16 columns (32 with AVX2; 8 for
// the ...8 forms) from column 0: the vertical one also leaves its first-pass sums in a scratch row (entry
// x for column x), which the centre one filters again; the horizontal one reads its own row.
void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store256(scratch + x, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
    v::Store256(scratch + x + 16, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
    v::Store256(dv + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store128(scratch + x, lo);
    v::Store128(scratch + x + 8, hi);
    v::Store128(dv + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowC(uint8_t* dc, const int16_t* scratch, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    const v::V256 c = v::PackU8(v::CentreFrom16<v::V256>(scratch + x - 2), v::CentreFrom16<v::V256>(scratch + x + 14));
    v::Store256(dc + x, {_mm256_permute4x64_epi64(c.v, 0xD8)});
    x += 32;
#else
    v::Store128(dc + x,
                v::PackU8(v::CentreFrom16<v::V128>(scratch + x - 2), v::CentreFrom16<v::V128>(scratch + x + 6)));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowH(uint8_t* dh, const uint8_t* src, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store256(dh + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store128(dh + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}

void HpelRowV8(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  int x = 0;
  do {
    const v::V128 t = v::SixTapU8x8(src + x, stride);
    v::Store128(scratch + x, t);
    v::Store64(dv + x, v::RoundPass1x8(t));
    x += 8;
  } while (x < width);
}
void HpelRowC8(uint8_t* dc, const int16_t* scratch, int width) {
  int x = 0;
  do {
    const v::V128 c = v::CentreFrom16<v::V128>(scratch + x - 2);
    v::Store64(dc + x, v::PackU8(c, c));
    x += 8;
  } while (x < width);
}
void HpelRowH8(uint8_t* dh, const uint8_t* src, int width) {
  int x = 0;
  do {
    v::Store64(dh + x, v::RoundPass1x8(v::SixTapU8x8(src + x, 1)));
    x += 8;
  } while (x < width);
}

// The pieces of the block kernels. One-pass filters: 17 (or 9) and 5 columns horizontally, strips of 8
// and 4 columns vertically.
using namespace hpel_pieces;
void HpelH17(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelH<8>(src, ss, dst, ds, width == 9 ? 9 : 17, height);
}
void HpelH5(const uint8_t* src, int ss, uint8_t* dst, int ds, int, int height) {
  HpelH<4>(src, ss, dst, ds, 5, height);
}
void HpelV8Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelV<8>(src, ss, dst, ds, width, height);
}
void HpelV4Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelV<4>(src, ss, dst, ds, width, height);
}

// The centre in two passes. Row sums: the raw horizontal sums of `rows` rows from two above src, 17 (or
// 9) columns, or always 9, into a buffer of 16-bit sums (stride in entries).
template <int kColumns>
void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows) {
  const int columns = kColumns == 9 ? 9 : (width == 9 ? 9 : 17);
  for (int r = 0; r < rows; ++r)
    Pieces<8>(columns, [&](int x) { v::Store128(buf + r * bs + x, Taps<8>(src + (r - 2) * ss + x, 1)); });
}
template void HpelRowSums<9>(const uint8_t*, int, int16_t*, int, int, int);
template void HpelRowSums<17>(const uint8_t*, int, int16_t*, int, int, int);

// Column pass: width / N strips of N columns, the six buffer rows of an output row kept in vectors (one
// new row loaded per output row) and the six-tap sum formed in 32-bit lanes, exact for every sum. With
// kAligned the buffer rows are read by aligned loads (N = 8).
template <int N, bool kAligned>
void HpelCentreStrips(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height) {
  const v::V128 taps{_mm_set1_epi32(static_cast<int>((20u << 16) | 0xFFFBu))};  // (-5, 20) pairs
  const v::V128 round{_mm_set1_epi32(512)};
  const auto load = [](const int16_t* p) {
    if constexpr (N == 4) return v::Load64(p);
    if constexpr (kAligned) return v::V128{_mm_load_si128(reinterpret_cast<const __m128i*>(p))};
    return v::Load128(p);
  };
  for (int x = 0; x + N <= width; x += N) {
    const int16_t* s = buf + x;
    v::V128 t0 = load(s), t1 = load(s + bs), t2 = load(s + 2 * bs), t3 = load(s + 3 * bs), t4 = load(s + 4 * bs);
    s += 5 * bs;
    uint8_t* d = dst + x;
    for (int y = 0; y < height; ++y, s += bs, d += ds) {
      const v::V128 t5 = load(s);
      const v::V128 a = v::Add16(t0, t5), b = v::Add16(t1, t4), c = v::Add16(t2, t3);
      const v::V128 lo = v::Add32(v::Add32(v::Madd16(v::UnpackLo16(b, c), taps), v::WidenLoS16(a)), round);
      const v::V128 hi = v::Add32(v::Add32(v::Madd16(v::UnpackHi16(b, c), taps), v::WidenHiS16(a)), round);
      StoreBytes<N>(d, v::PackS16(v::Sra32(lo, 10), v::Sra32(hi, 10)));
      t0 = t1;
      t1 = t2;
      t2 = t3;
      t3 = t4;
      t4 = t5;
    }
  }
}
template void HpelCentreStrips<8, true>(const int16_t*, int, uint8_t*, int, int, int);
template void HpelCentreStrips<8, false>(const int16_t*, int, uint8_t*, int, int, int);
template void HpelCentreStrips<4, true>(const int16_t*, int, uint8_t*, int, int, int);
template void HpelCentreStrips<4, false>(const int16_t*, int, uint8_t*, int, int, int);

}  // namespace ovx_h264e::OVX_SIMD_NS
