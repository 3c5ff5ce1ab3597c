// SAO statistics in vector form: 16 samples a step are classified (edge index or band) with byte compares.
// The edge classes are counted and summed in vector lanes, the bands in scalar histograms. The sign rows are
// carried exactly as the plain kernels carry them; the last step of a row reads 16 differences and samples
// from its first, so a row's reads may reach 15 values past its width.
#include <immintrin.h>

#include <cstdint>

#include "h265_encoder/filter/filter_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

#if defined(__SSE4_1__)

namespace {

constexpr int kEdgeCategory[5] = {1, 2, 0, 3, 4};

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// sign(a - b) per byte, as -1, 0 or 1.
__m128i Sign(__m128i a, __m128i b) { return vec::SignDiffU8({a}, {b}).v; }

// All ones in the byte lanes from `count` (1..16) on.
inline __m128i LanesFrom(int count) {
  alignas(16) static constexpr uint8_t kLane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return _mm_cmpgt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kLane)),
                        _mm_set1_epi8(static_cast<char>(count - 1)));
}

// Counts and sums by edge index in vector registers. Indices 0, 1, 3 and 4 each keep a byte counter per lane
// (emptied into 64-bit totals before it can reach 256) and 32-bit sums of their masked differences; index 2,
// the flat class that most samples of screen content fall into, is what the totals leave, so a step whose
// samples are all flat costs only the totals.
class EdgeAccumulator {
 public:
  // `count` (1..16) samples from `diff` (16 values are read), their edge indices in `idx`.
  void Add(__m128i idx, const int16_t* diff, int count) {
    __m128i d0 = Load(diff), d1 = Load(diff + 8);
    if (count < 16) {
      // Lanes past the count take an index that matches no class and add nothing to the total.
      const __m128i outside = LanesFrom(count);
      idx = _mm_or_si128(idx, outside);
      d0 = _mm_andnot_si128(_mm_unpacklo_epi8(outside, outside), d0);
      d1 = _mm_andnot_si128(_mm_unpackhi_epi8(outside, outside), d1);
    }
    samples_ += count;
    const __m128i ones = _mm_set1_epi16(1);
    total_ = _mm_add_epi32(total_, _mm_madd_epi16(_mm_add_epi16(d0, d1), ones));
    const int valid = (1 << count) - 1;
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(idx, _mm_set1_epi8(2))) & valid) == valid) return;
    for (int k = 0; k < 4; ++k) {
      const __m128i m = _mm_cmpeq_epi8(idx, _mm_set1_epi8(static_cast<char>(kIndex[k])));
      n8_[k] = _mm_sub_epi8(n8_[k], m);
      // A lane mask of -1 turns each pair of differences into minus their sum.
      s_[k] = _mm_sub_epi32(s_[k], _mm_add_epi32(_mm_madd_epi16(d0, _mm_unpacklo_epi8(m, m)),
                                                 _mm_madd_epi16(d1, _mm_unpackhi_epi8(m, m))));
    }
    if (++steps_ == kStepsPerDrain) Drain();
  }
  void Flush(int32_t* sums, int32_t* counts) {
    Drain();
    int32_t rest_sum = HorizontalSum(total_);
    int32_t rest_count = samples_;
    for (int k = 0; k < 4; ++k) {
      alignas(16) int64_t n[2];
      _mm_store_si128(reinterpret_cast<__m128i*>(n), n64_[k]);
      const auto count = static_cast<int32_t>(n[0] + n[1]);
      const int32_t sum = HorizontalSum(s_[k]);
      counts[kEdgeCategory[kIndex[k]]] += count;
      sums[kEdgeCategory[kIndex[k]]] += sum;
      rest_count -= count;
      rest_sum -= sum;
    }
    counts[kEdgeCategory[2]] += rest_count;
    sums[kEdgeCategory[2]] += rest_sum;
  }

 private:
  static constexpr int kIndex[4] = {0, 1, 3, 4};
  static constexpr int kStepsPerDrain = 255;  // a byte counter gains at most 1 a step
  static int32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 4)));
  }
  void Drain() {
    for (int k = 0; k < 4; ++k) {
      n64_[k] = _mm_add_epi64(n64_[k], _mm_sad_epu8(n8_[k], _mm_setzero_si128()));
      n8_[k] = _mm_setzero_si128();
    }
    steps_ = 0;
  }

  __m128i n8_[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i n64_[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i s_[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i total_ = _mm_setzero_si128();
  int32_t samples_ = 0;
  int steps_ = 0;
};

// The first `n` (0..16) bytes of `v` into `dst`, nothing past them.
inline void StoreFirst(int8_t* dst, __m128i v, int n) { vec::StoreFirst(dst, {v}, n); }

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
      const int count = width - x < 16 ? width - x : 16;
      const int16_t* d = diff + x;
      // Flat content: a whole step in one band is one update.
      const __m128i first = _mm_shuffle_epi8(band, _mm_setzero_si128());
      if (const int valid = (1 << count) - 1; (_mm_movemask_epi8(_mm_cmpeq_epi8(band, first)) & valid) == valid) {
        __m128i d0 = Load(d), d1 = Load(d + 8);
        if (count < 16) {
          const __m128i outside = LanesFrom(count);
          d0 = _mm_andnot_si128(_mm_unpacklo_epi8(outside, outside), d0);
          d1 = _mm_andnot_si128(_mm_unpackhi_epi8(outside, outside), d1);
        }
        __m128i sum = _mm_madd_epi16(_mm_add_epi16(d0, d1), _mm_set1_epi16(1));
        sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
        h[0][_mm_cvtsi128_si32(band) & 0xFF] += count * kOne + _mm_cvtsi128_si32(sum);
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), band);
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
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    spare[0] = static_cast<int8_t>((rec[stride] > rec[-1]) - (rec[stride] < rec[-1]));
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride + 1));
      const __m128i idx = EdgeIndex(Load(up + x), down);
      const int n = width - x < 16 ? width - x : 16;
      StoreFirst(spare + x + 1, _mm_sub_epi8(_mm_setzero_si128(), down), n);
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
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    if (width <= 0) break;
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride - 1));
      // The row's old signs are read before this block writes up[x - 1] onwards.
      const __m128i idx = EdgeIndex(Load(up + x), down);
      const int n = width - x < 16 ? width - x : 16;
      StoreFirst(up + x - 1, _mm_sub_epi8(_mm_setzero_si128(), down), n);
      acc.Add(idx, diff + x, n);
    }
    const int a = rec[width - 1 + stride], b = rec[width];
    up[width - 1] = static_cast<int8_t>((a > b) - (a < b));
  }
  acc.Flush(sums, counts);
}

#endif  // __SSE4_1__

}  // namespace ovx_h265e::OVX_SIMD_NS
