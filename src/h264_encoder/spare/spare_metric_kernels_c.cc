// Plain forms and tables of the encoder's spare block-metric kernels.
#include <cstdlib>

#include "h264_encoder/spare/spare_metric_kernels.h"
#include "simd/block_costs_c.h"

namespace ovx_h264e {
namespace {

// Builds the byte shuffles that pack passing 16-bit lanes to the front, copies them at compile
// time into the exported table, and holds the plain kernels the vector variants are measured
// against. The two SSIM functions forward to the shared C forms, while the block difference and
// the candidate scan are computed here. No function keeps state between calls.
struct AdsShuffles {
  uint8_t v[256][16];
  constexpr AdsShuffles() : v() {
    for (int p = 0; p < 256; ++p) {
      int k = 0, last = 7;
      for (int b = 0; b < 8; ++b) {
        if (p >> b & 1) {
          v[p][2 * k] = static_cast<uint8_t>(2 * b);
          v[p][2 * k + 1] = static_cast<uint8_t>(2 * b + 1);
          last = b;
          ++k;
        }
      }
      // k pairs are filled so far, and the tail repeats the last one. For p = 5 the bytes are 0,
      // 1, 4, 5, then 4, 5 six more times.
      for (; k < 8; ++k) {
        v[p][2 * k] = static_cast<uint8_t>(2 * last);
        v[p][2 * k + 1] = static_cast<uint8_t>(2 * last + 1);
      }
    }
  }
};
constexpr AdsShuffles kAdsShuffles;

}  // namespace

// With 64-byte alignment no 16-byte entry straddles a 64-byte cache line.
alignas(64) const uint8_t AvcAdsShuffleTable[256][16] = {
#define H264E_ENTRY(i)                                                                                                \
  {                                                                                                                   \
    kAdsShuffles.v[i][0], kAdsShuffles.v[i][1], kAdsShuffles.v[i][2], kAdsShuffles.v[i][3], kAdsShuffles.v[i][4],     \
        kAdsShuffles.v[i][5], kAdsShuffles.v[i][6], kAdsShuffles.v[i][7], kAdsShuffles.v[i][8], kAdsShuffles.v[i][9], \
        kAdsShuffles.v[i][10], kAdsShuffles.v[i][11], kAdsShuffles.v[i][12], kAdsShuffles.v[i][13],                   \
        kAdsShuffles.v[i][14], kAdsShuffles.v[i][15]                                                                  \
  }
#include "h264_encoder/spare/spare_table_256.inc"
#undef H264E_ENTRY
};

void AvcSsimCore4x4x2_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, SsimRecord sums[2]) {
  ovx::simd::SsimCore4x4x2_C(a, a_stride, b, b_stride, sums);
}

float AvcSsimEnd4_C(const SsimRecord* upper, const SsimRecord* lower, int width) {
  return ovx::simd::SsimEnd4Paired_C(upper, lower, width);
}

// Signed differences cancel before the magnitude is taken, so this is not a sum of absolute
// differences: one pixel at +3 and another at -3 give 0.
int AvcAsd8_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  int32_t d = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 8; ++x) d += a[y * a_stride + x] - b[y * b_stride + x];
  return std::abs(d);
}

template <int kSums>
int AvcAds_C(const int32_t* encoded, const uint16_t* sums, int delta, const uint16_t* costs, uint16_t* list, int width,
             int threshold) {
  const int offsets[4] = {0, 8, delta, delta + 8};
  const int two[2] = {0, delta};
  // Only the low 16 bits count, so a threshold of 65536 becomes 0 and no candidate passes.
  const auto t = static_cast<uint16_t>(threshold);
  int count = 0;
  for (int i = 0; i < width; ++i) {
    uint32_t l = 0;
    for (int k = 0; k < kSums; ++k) {
      const int off = kSums == 4 ? offsets[k] : two[k];
      // The difference wraps to 16 bits before its magnitude is taken: sum 10 against 65530 gives
      // 16, not 65520. Widening to int first keeps the magnitude of -32768 representable.
      const auto d = static_cast<int16_t>(static_cast<uint16_t>(sums[i + off] - encoded[k]));
      l += static_cast<uint32_t>(std::abs(static_cast<int>(d)));
    }
    // The magnitudes wrap but the cost saturates: l = 65540 becomes 4, and adding a cost of 65535
    // gives 65535, which is below no threshold.
    uint32_t total = (l & 0xFFFF) + costs[i];
    if (total > 0xFFFF) total = 0xFFFF;
    if (total < t) list[count++] = static_cast<uint16_t>(i);
  }
  return count;
}
// The template body is visible only in this source, so other sources can link to these three sum
// counts alone.
template int AvcAds_C<1>(const int32_t*, const uint16_t*, int, const uint16_t*, uint16_t*, int, int);
template int AvcAds_C<2>(const int32_t*, const uint16_t*, int, const uint16_t*, uint16_t*, int, int);
template int AvcAds_C<4>(const int32_t*, const uint16_t*, int, const uint16_t*, uint16_t*, int, int);

}  // namespace ovx_h264e
