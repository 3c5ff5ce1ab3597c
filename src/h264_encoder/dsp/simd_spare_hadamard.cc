// The encoder's spare Hadamard kernels on the shared butterfly of the Hadamard family: the last stage is
// taken as max(|a|, |b|), and every transform's partial sums are widened to 32 bits before the next, so no
// block size caps or wraps a sum (the 16x16 SA8D and AC included).
#include <cstdint>

#include "h264_encoder/dsp/spare_hadamard_kernels.h"
#include "simd/hadamard.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

// Per 8x8 sub-block both transforms of the samples: each gives half its absolute coefficient sum, and every
// DC is the (non-negative) sample sum, so twice the half less the 64-sample sum is the AC sum.
template <int W, int H>
[[maybe_unused]] uint64_t HadamardAc(const uint8_t* pix, int stride) {
  uint32_t ac4 = 0, ac8 = 0;
  for (int by = 0; by < H; by += 8) {
    for (int bx = 0; bx < W; bx += 8) {
      v::V128 r[8];
      for (int y = 0; y < 8; ++y) r[y] = v::WidenLoU8(v::Load64(pix + (by + y) * stride + bx));
      v::V128 rows = r[0];
      for (int y = 1; y < 8; ++y) rows = v::Add16(rows, r[y]);
      const int sum = v::HSum16(rows);
      const int half4 = v::HSum16(
          v::Add16(v::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), v::Hadamard4x4HalfAbs(r[4], r[5], r[6], r[7])));
      const int half8 = v::HSum16(v::Hadamard8x8HalfAbs(r));
      ac4 += static_cast<uint32_t>(2 * half4 - sum);
      ac8 += static_cast<uint32_t>(2 * half8 - sum);
    }
  }
  return (ac4 >> 1) | static_cast<uint64_t>(ac8 >> 2) << 32;
}

template <int W, int H>
[[maybe_unused]] int Sa8d(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
  return (v::Sa8dHalf<W, H>(a, a_stride, b, b_stride) + 1) >> 1;
}

}  // namespace

#define H264E_DEFINE_SATD(name, w, h, isa)                                   \
  int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
    return v::Satd<w, h>(a, a_stride, b, b_stride);                          \
  }
#define H264E_DEFINE_SA8D(name, w, h, isa)                                   \
  int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
    return Sa8d<w, h>(a, a_stride, b, b_stride);                             \
  }
#define H264E_DEFINE_HADAMARD_AC(name, w, h, isa) \
  uint64_t name(const uint8_t* pix, int stride) { return HadamardAc<w, h>(pix, stride); }

#if defined(OVX_SIMD_ISA_sse2)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x16_Sse2, 16, 16, sse2)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x8_Sse2, 16, 8, sse2)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x16_Sse2, 8, 16, sse2)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x8_Sse2, 8, 8, sse2)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
H264E_DEFINE_SATD(AvcSatd16x16Unpack_Ssse3, 16, 16, ssse3)
H264E_DEFINE_SATD(AvcSatd16x8Unpack_Ssse3, 16, 8, ssse3)
H264E_DEFINE_SATD(AvcSatd8x16Unpack_Ssse3, 8, 16, ssse3)
H264E_DEFINE_SATD(AvcSatd8x8Unpack_Ssse3, 8, 8, ssse3)
H264E_DEFINE_SATD(AvcSatd8x4Unpack_Ssse3, 8, 4, ssse3)
H264E_DEFINE_SATD(AvcSatd4x8Unpack_Ssse3, 4, 8, ssse3)
H264E_DEFINE_SATD(AvcSatd4x16Unpack_Ssse3, 4, 16, ssse3)
H264E_DEFINE_SA8D(AvcSa8d8x8Unpack_Ssse3, 8, 8, ssse3)
H264E_DEFINE_SA8D(AvcSa8d16x16Unpack_Ssse3, 16, 16, ssse3)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x16Unpack_Ssse3, 16, 16, ssse3)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x8Unpack_Ssse3, 16, 8, ssse3)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x16Unpack_Ssse3, 8, 16, ssse3)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x8Unpack_Ssse3, 8, 8, ssse3)
#endif
#if defined(OVX_SIMD_ISA_avx)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x16_Avx, 16, 16, avx)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc16x8_Avx, 16, 8, avx)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x16_Avx, 8, 16, avx)
H264E_DEFINE_HADAMARD_AC(AvcHadamardAc8x8_Avx, 8, 8, avx)
#endif
#if defined(OVX_SIMD_ISA_avx512)
H264E_DEFINE_SA8D(AvcSa8d8x8_Avx512, 8, 8, avx512)
#endif
#undef H264E_DEFINE_HADAMARD_AC
#undef H264E_DEFINE_SA8D
#undef H264E_DEFINE_SATD

}  // namespace ovx_h264e::OVX_SIMD_NS
