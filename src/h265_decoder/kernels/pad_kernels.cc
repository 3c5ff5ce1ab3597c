// The margins of reference planes in vector stores, without calls into the C library: each row's edge
// sample broadcast into its side margins, the first and last rows copied out into the rows above and
// below. Block copies between
// planes on the shared copy loops. Compiled for SSE2 (16-byte vectors) and AVX (32-byte
// vectors); the results equal the C forms.
#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/copy.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

#if defined(__AVX__)
using Vec = __m256i;
inline Vec Broadcast(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
inline void Store(uint8_t* p, Vec x) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), x); }
inline Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
#else
using Vec = __m128i;
inline Vec Broadcast(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
inline void Store(uint8_t* p, Vec x) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), x); }
inline Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
#endif
constexpr int kVec = static_cast<int>(sizeof(Vec));

// Whole vectors of the broadcast edge sample; a margin that is no multiple of them ends with one more
// vector that overlaps the one before, and one narrower than a vector is filled a byte at a time.
struct VectorLines {
  static void FillSides(uint8_t* row, int w, int pad_x) {
    if (pad_x < kVec) {
      for (int i = 0; i < pad_x; ++i) {
        row[i - pad_x] = row[0];
        row[w + i] = row[w - 1];
      }
      return;
    }
    const Vec left = Broadcast(row[0]);
    const Vec right = Broadcast(row[w - 1]);
    int i = 0;
    for (; i + kVec <= pad_x; i += kVec) {
      Store(row - pad_x + i, left);
      Store(row + w + i, right);
    }
    if (i < pad_x) {
      Store(row - kVec, left);
      Store(row + w + pad_x - kVec, right);
    }
  }
};

// The first and last lines (margins included) into the pad_y rows above and below, a piece of four vectors
// of both lines at a time: each piece is loaded once and stored into every row, so the work is the stores
// alone, and each row's cache lines are written whole. The rest of a line is taken in vectors, the last
// one ending at the line's end; a line shorter than a vector is copied a byte at a time.
void CopyOutLines(uint8_t* top, uint8_t* bottom, ptrdiff_t stride, int line, int pad_y) {
  constexpr int kPiece = 4 * kVec;
  if (line < kVec) {
    for (int i = 1; i <= pad_y; ++i) {
      for (int x = 0; x < line; ++x) {
        top[x - i * stride] = top[x];
        bottom[x + i * stride] = bottom[x];
      }
    }
    return;
  }
  int x = 0;
  for (; x + kPiece <= line; x += kPiece) {
    const Vec t0 = Load(top + x), t1 = Load(top + x + kVec), t2 = Load(top + x + 2 * kVec),
              t3 = Load(top + x + 3 * kVec);
    const Vec b0 = Load(bottom + x), b1 = Load(bottom + x + kVec), b2 = Load(bottom + x + 2 * kVec),
              b3 = Load(bottom + x + 3 * kVec);
    uint8_t* up = top + x;
    uint8_t* down = bottom + x;
    for (int i = 1; i <= pad_y; ++i) {
      up -= stride;
      down += stride;
      Store(up, t0);
      Store(up + kVec, t1);
      Store(up + 2 * kVec, t2);
      Store(up + 3 * kVec, t3);
      Store(down, b0);
      Store(down + kVec, b1);
      Store(down + 2 * kVec, b2);
      Store(down + 3 * kVec, b3);
    }
  }
  for (; x < line; x += kVec) {
    const int at = x + kVec <= line ? x : line - kVec;
    const Vec t = Load(top + at);
    const Vec b = Load(bottom + at);
    for (int i = 1; i <= pad_y; ++i) {
      Store(top + at - i * stride, t);
      Store(bottom + at + i * stride, b);
    }
  }
}

void PadPlane(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done) {
  if (!sides_done) {
    for (int r = 0; r < h; ++r) VectorLines::FillSides(origin + r * stride, w, pad_x);
  }
  CopyOutLines(origin - pad_x, origin - pad_x + (h - 1) * stride, stride, w + 2 * pad_x, pad_y);
}

// The table takes the source first.
void CopyBlock(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width, int rows) {
  v::CopyBlock(to, to_stride, from, from_stride, width, rows);
}

}  // namespace

void InstallPad(H265D_KERNEL_TABLE& t) { t.pfnPadPicture = &PadPlane; }
void InstallCopy(H265D_KERNEL_TABLE& t) { t.pfnBlockCopy = &CopyBlock; }
// The copies of any start and width: the same moves, whose unaligned loads and stores serve them.
void InstallCopyAny(H265D_KERNEL_TABLE& t) { t.pfnBlockCopyAny = &CopyBlock; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
