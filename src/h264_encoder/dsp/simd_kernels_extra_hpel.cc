// The row kernels of the half-sample planes that no table installs, compiled once per instruction set.
#include "h264_encoder/dsp/simd_extra_rows.h"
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

}  // namespace ovx_h264e::OVX_SIMD_NS
