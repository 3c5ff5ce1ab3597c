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

struct EdgeAccumulator {
  int n[5] = {};
  int64_t s[5] = {};
  void Add(const uint8_t* idx, const int16_t* diff, int count) {
    for (int i = 0; i < count; ++i) {
      ++n[idx[i]];
      s[idx[i]] += diff[i];
    }
  }
  void Flush(int32_t* sums, int32_t* counts) const {
    for (int e = 0; e < 5; ++e) {
      counts[kEdgeCategory[e]] += n[e];
      sums[kEdgeCategory[e]] += static_cast<int32_t>(s[e]);
    }
  }
};

__m128i EdgeIndex(__m128i a, __m128i b) { return _mm_add_epi8(_mm_add_epi8(a, b), _mm_set1_epi8(2)); }

}  // namespace

void SaoStatsBo(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  alignas(16) uint8_t idx[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i band =
          _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(Load(rec + x), 3), _mm_set1_epi8(31)), _mm_set1_epi8(1));
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), band);
      const int n = width - x < 16 ? width - x : 16;
      for (int i = 0; i < n; ++i) {
        counts[idx[i]] += 1;
        sums[idx[i]] += diff[x + i];
      }
    }
  }
}

void SaoStatsE0(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  alignas(16) uint8_t idx[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i c = Load(rec + x);
      _mm_store_si128(reinterpret_cast<__m128i*>(idx),
                      EdgeIndex(Sign(c, Load(rec + x - 1)), Sign(c, Load(rec + x + 1))));
      acc.Add(idx, diff + x, width - x < 16 ? width - x : 16);
    }
  }
  acc.Flush(sums, counts);
}

void SaoStatsE1(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t*, int32_t width,
                int32_t height, int32_t* sums, int32_t* counts) {
  EdgeAccumulator acc;
  alignas(16) uint8_t idx[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride));
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), EdgeIndex(Load(up + x), down));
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
  alignas(16) uint8_t idx[16];
  alignas(16) int8_t next[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    spare[0] = static_cast<int8_t>((rec[stride] > rec[-1]) - (rec[stride] < rec[-1]));
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride + 1));
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), EdgeIndex(Load(up + x), down));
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
  alignas(16) uint8_t idx[16];
  alignas(16) int8_t next[16];
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    if (width <= 0) break;
    for (int x = 0; x < width; x += 16) {
      const __m128i down = Sign(Load(rec + x), Load(rec + x + stride - 1));
      // The row's old signs are read before this block writes up[x - 1] onwards.
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), EdgeIndex(Load(up + x), down));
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
