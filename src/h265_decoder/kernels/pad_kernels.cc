// The margins of reference planes in vector stores: each row's edge sample broadcast into its side
// margins, the first and last rows copied out into the rows above and below. Block copies between
// planes, rows of the CTB widths in whole vectors. Compiled for SSE2 (16-byte vectors) and AVX2 (32-byte
// vectors); the results equal the C forms.
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstring>

#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

#if defined(__AVX2__)
using Vec = __m256i;
inline Vec Broadcast(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
inline Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
inline void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
#else
using Vec = __m128i;
inline Vec Broadcast(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
inline void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
#endif
constexpr int kVec = static_cast<int>(sizeof(Vec));

void CopyLine(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
  for (; i + 4 * kVec <= n; i += 4 * kVec) {
    const Vec a = Load(src + i);
    const Vec b = Load(src + i + kVec);
    const Vec c = Load(src + i + 2 * kVec);
    const Vec d = Load(src + i + 3 * kVec);
    Store(dst + i, a);
    Store(dst + i + kVec, b);
    Store(dst + i + 2 * kVec, c);
    Store(dst + i + 3 * kVec, d);
  }
  for (; i + kVec <= n; i += kVec) Store(dst + i, Load(src + i));
  for (; i < n; ++i) dst[i] = src[i];
}

void PadPlane(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done) {
  if (!sides_done) {
    for (int r = 0; r < h; ++r) {
      uint8_t* row = origin + r * stride;
      if (pad_x % kVec == 0) {
        const Vec left = Broadcast(row[0]);
        const Vec right = Broadcast(row[w - 1]);
        for (int i = 0; i < pad_x; i += kVec) {
          Store(row - pad_x + i, left);
          Store(row + w + i, right);
        }
      } else {
        std::memset(row - pad_x, row[0], static_cast<size_t>(pad_x));
        std::memset(row + w, row[w - 1], static_cast<size_t>(pad_x));
      }
    }
  }
  const int line = w + 2 * pad_x;
  const uint8_t* top = origin - pad_x;
  const uint8_t* bottom = top + (h - 1) * stride;
  for (int i = 1; i <= pad_y; ++i) {
    CopyLine(origin - pad_x - i * stride, top, line);
    CopyLine(origin - pad_x + (h - 1 + i) * stride, bottom, line);
  }
}

// Rows of kWidth samples (a multiple of 8), four a step so that the pointer updates and the loop test
// are shared. Each row's loads come before its stores: the planes never overlap, but a row is moved as
// a whole either way.
template <int kWidth>
void CopyRowsOf(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int rows) {
  const auto row = [](const uint8_t* src, uint8_t* dst) __attribute__((always_inline)) {
    if constexpr (kWidth >= kVec) {
      Vec v[kWidth / kVec];
      for (int i = 0; i < kWidth / kVec; ++i) v[i] = Load(src + i * kVec);
      for (int i = 0; i < kWidth / kVec; ++i) Store(dst + i * kVec, v[i]);
    } else if constexpr (kWidth == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    } else {
      static_assert(kWidth == 8);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    }
  };
  for (; rows >= 4; rows -= 4, from += 4 * from_stride, to += 4 * to_stride) {
    row(from, to);
    row(from + from_stride, to + to_stride);
    row(from + 2 * from_stride, to + 2 * to_stride);
    row(from + 3 * from_stride, to + 3 * to_stride);
  }
  for (; rows > 0; --rows, from += from_stride, to += to_stride) row(from, to);
}

void CopyBlock(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width, int rows) {
  switch (width) {
    case 64:
      return CopyRowsOf<64>(from, from_stride, to, to_stride, rows);
    case 32:
      return CopyRowsOf<32>(from, from_stride, to, to_stride, rows);
    case 16:
      return CopyRowsOf<16>(from, from_stride, to, to_stride, rows);
    case 8:
      return CopyRowsOf<8>(from, from_stride, to, to_stride, rows);
    default:
      for (int y = 0; y < rows; ++y, from += from_stride, to += to_stride) CopyLine(to, from, width);
  }
}

}  // namespace

void InstallPad(DspTable& t) { t.pad_plane = &PadPlane; }
void InstallCopy(DspTable& t) { t.copy_block = &CopyBlock; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
