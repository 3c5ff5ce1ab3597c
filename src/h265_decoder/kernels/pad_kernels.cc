// The margins of reference planes in vector stores: each row's edge sample broadcast into its side
// margins, the first and last rows copied out into the rows above and below. Block copies between
// planes on the shared copy loops. Compiled for SSE2 (16-byte vectors) and AVX (32-byte
// vectors); the results equal the C forms.
#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <cstring>

#include "h265_decoder/kernels/pad_plane.h"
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
#else
using Vec = __m128i;
inline Vec Broadcast(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
inline void Store(uint8_t* p, Vec x) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), x); }
#endif
constexpr int kVec = static_cast<int>(sizeof(Vec));

// Whole vectors where the margins are a multiple of them, byte fills otherwise.
struct VectorLines {
  static void FillSides(uint8_t* row, int w, int pad_x) {
    if (pad_x % kVec != 0) {
      std::memset(row - pad_x, row[0], static_cast<size_t>(pad_x));
      std::memset(row + w, row[w - 1], static_cast<size_t>(pad_x));
      return;
    }
    const Vec left = Broadcast(row[0]);
    const Vec right = Broadcast(row[w - 1]);
    for (int i = 0; i < pad_x; i += kVec) {
      Store(row - pad_x + i, left);
      Store(row + w + i, right);
    }
  }
  static void CopyLine(uint8_t* dst, const uint8_t* src, int n) { v::CopyLine(dst, src, n); }
};

void PadPlane(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done) {
  PadPlaneWith<VectorLines>(origin, stride, w, h, pad_x, pad_y, sides_done);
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
