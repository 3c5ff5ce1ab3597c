// SAO statistics in vector form: 16 samples a step are classified (edge index or band) with byte compares,
// then counted and summed with scalar code. The sign rows are carried exactly as the plain kernels carry them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "h265_encoder/filter/filter_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE4_1__)

namespace {

constexpr int kEdgeCategory[5] = {1, 2, 0, 3, 4};

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// sign(a - b) per byte, as -1, 0 or 1.
__m128i Sign(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i sa = _mm_xor_si128(a, bias), sb = _mm_xor_si128(b, bias);
  return _mm_sub_epi8(_mm_cmpgt_epi8(sb, sa), _mm_cmpgt_epi8(sa, sb));
}

// Counts and sums by edge index, accumulated in vector registers: for each index a lane mask of the samples
// that have it, whose population is the count and whose masked differences are summed in 32-bit lanes.
struct EdgeAccumulator {
  __m128i n[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                  _mm_setzero_si128()};
  __m128i s[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                  _mm_setzero_si128()};
  // `count` (1..16) samples from `diff`, their edge indices in `idx`.
  void Add(__m128i idx, const int16_t* diff, int count) {
    __m128i d0, d1;
    if (count == 16) {
      d0 = Load(diff), d1 = Load(diff + 8);
    } else {
      alignas(16) int16_t tail[16] = {};
      std::memcpy(tail, diff, static_cast<size_t>(count) * sizeof(int16_t));
      d0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      d1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tail + 8));
      // Lanes past the count take an index that matches no class.
      alignas(16) static constexpr uint8_t kLane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      const __m128i outside = _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kLane)),
                                             _mm_set1_epi8(static_cast<char>(count - 1)));
      idx = _mm_or_si128(idx, outside);
    }
    const __m128i ones = _mm_set1_epi16(1);
    for (int e = 0; e < 5; ++e) {
      const __m128i m = _mm_cmpeq_epi8(idx, _mm_set1_epi8(static_cast<char>(e)));
      n[e] = _mm_add_epi64(n[e], _mm_sad_epu8(_mm_and_si128(m, _mm_set1_epi8(1)), _mm_setzero_si128()));
      const __m128i lo = _mm_and_si128(d0, _mm_cvtepi8_epi16(m));
      const __m128i hi = _mm_and_si128(d1, _mm_cvtepi8_epi16(_mm_srli_si128(m, 8)));
      s[e] = _mm_add_epi32(s[e], _mm_add_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones)));
    }
  }
  void Flush(int32_t* sums, int32_t* counts) const {
    for (int e = 0; e < 5; ++e) {
      alignas(16) int32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s[e]);
      alignas(16) int64_t count[2];
      _mm_store_si128(reinterpret_cast<__m128i*>(count), n[e]);
      counts[kEdgeCategory[e]] += static_cast<int32_t>(count[0] + count[1]);
      sums[kEdgeCategory[e]] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
  }
};

__m128i EdgeIndex(__m128i a, __m128i b) { return _mm_add_epi8(_mm_add_epi8(a, b), _mm_set1_epi8(2)); }

}  // namespace

// One 64-bit entry a band holds its count in the upper and its sum in the lower 32 bits (the sum of a
// block of at most 64 x 64 16-bit differences fits a signed 32-bit word), so a sample costs one update; four
// interleaved histograms, merged at the end, keep runs of samples in one band (flat content) from waiting on each
// other's updates.
void SaoStatsBo(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  constexpr int kBands = 33;  // entries 1..32
  constexpr int64_t kOne = int64_t{1} << 32;
  int64_t h[4][kBands] = {};
  alignas(16) uint8_t idx[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i band =
          _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(Load(rec + x), 3), _mm_set1_epi8(31)), _mm_set1_epi8(1));
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), band);
      const int count = width - x < 16 ? width - x : 16;
      const int16_t* d = diff + x;
      int i = 0;
      for (; i + 4 <= count; i += 4) {
        h[0][idx[i]] += kOne + d[i];
        h[1][idx[i + 1]] += kOne + d[i + 1];
        h[2][idx[i + 2]] += kOne + d[i + 2];
        h[3][idx[i + 3]] += kOne + d[i + 3];
      }
      for (; i < count; ++i) h[0][idx[i]] += kOne + d[i];
    }
  }
  for (int b = 1; b < kBands; ++b) {
    const int64_t total = h[0][b] + h[1][b] + h[2][b] + h[3][b];
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(total));
    sums[b] += sum;
    counts[b] += static_cast<int32_t>((total - sum) >> 32);
  }
}

void SaoStatsE0(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i c = Load(rec + x);
      acc.Add(EdgeIndex(Sign(c, Load(rec + x - 1)), Sign(c, Load(rec + x + 1))), diff + x,
              width - x < 16 ? width - x : 16);
    }
  }
  acc.Flush(sums, counts);
}

void SaoStatsE1(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride));
      const __m128i idx = EdgeIndex(Load(up + x), down);
      // Whole blocks of the sign row are rewritten, up to 15 entries past the width.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(up + x), _mm_sub_epi8(_mm_setzero_si128(), down));
      acc.Add(idx, diff + x, width - x < 16 ? width - x : 16);
    }
  }
  acc.Flush(sums, counts);
}

void SaoStatsE2(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t* spare, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  alignas(16) int8_t next[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    spare[0] = static_cast<int8_t>((rec[stride] > rec[-1]) - (rec[stride] < rec[-1]));
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride + 1));
      const __m128i idx = EdgeIndex(Load(up + x), down);
      _mm_store_si128(reinterpret_cast<__m128i*>(next), _mm_sub_epi8(_mm_setzero_si128(), down));
      const int n = width - x < 16 ? width - x : 16;
      std::memcpy(spare + x + 1, next, static_cast<size_t>(n));
      acc.Add(idx, diff + x, n);
    }
    int8_t* t = up;
    up = spare;
    spare = t;
  }
  acc.Flush(sums, counts);
}

void SaoStatsE3(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  alignas(16) int8_t next[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    if (width <= 0) break;
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride - 1));
      // The row's old signs are read before this block writes up[x - 1] onwards.
      const __m128i idx = EdgeIndex(Load(up + x), down);
      _mm_store_si128(reinterpret_cast<__m128i*>(next), _mm_sub_epi8(_mm_setzero_si128(), down));
      const int n = width - x < 16 ? width - x : 16;
      std::memcpy(up + x - 1, next, static_cast<size_t>(n));
      acc.Add(idx, diff + x, n);
    }
    const int a = rec[width - 1 + stride], b = rec[width];
    up[width - 1] = static_cast<int8_t>((a > b) - (a < b));
  }
  acc.Flush(sums, counts);
}

#endif  // __SSE4_1__

}  // namespace ovx_h265e::OVX_SIMD_NS
