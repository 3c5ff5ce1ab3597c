// The encoder's spare Hadamard kernels on the shared butterfly of the Hadamard family: the last stage is
// taken as max(|a|, |b|), and every transform's partial sums are widened to 32 bits before the next, so no
// block size caps or wraps a sum (the 16x16 SA8D and AC included).
#include <cstdint>

#include "h264_encoder/dsp/simd_block_costs.h"
#include "h264_encoder/dsp/spare_hadamard_kernels.h"
#include "simd/hadamard.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

#define H264E_DEFINE_SATD(name, w, h, isa)                                   \
  int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
    return v::Satd<w, h>(a, a_stride, b, b_stride);                          \
  }
#define H264E_DEFINE_SA8D(name, w, h, isa)                                   \
  int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
    return (v::Sa8dHalf<w, h>(a, a_stride, b, b_stride) + 1) >> 1;           \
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
