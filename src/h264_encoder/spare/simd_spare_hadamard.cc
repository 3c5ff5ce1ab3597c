// The encoder's spare Hadamard kernels on the shared butterfly of the Hadamard family: the last stage is
// taken as max(|a|, |b|), and every transform's partial sums are widened to 32 bits before the next, so no
// block size caps or wraps a sum (the 16x16 SA8D and AC included).
#include <cstdint>

#include "h264_encoder/dsp/simd_block_costs.h"
#include "h264_encoder/spare/spare_hadamard_kernels.h"
#include "simd/hadamard.h"
#include "simd/this_set.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// Each row's variant, built only in the source of its own set.
#define H264E_DEFINE_SATD(name, w, h, isa)                                            \
  OVX_IN_THIS_SET(                                                                    \
      isa, int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
        return v::Satd<w, h>(a, a_stride, b, b_stride);                               \
      })
#define H264E_DEFINE_SA8D(name, w, h, isa)                                            \
  OVX_IN_THIS_SET(                                                                    \
      isa, int name(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) { \
        return (v::Sa8dHalf<w, h>(a, a_stride, b, b_stride) + 1) >> 1;                \
      })
#define H264E_DEFINE_HADAMARD_AC(name, w, h, isa) \
  OVX_IN_THIS_SET(                                \
      isa, uint64_t name(const uint8_t* pix, int stride) { return HadamardAc<w, h>(pix, stride); })
H264E_SPARE_SATD_ROWS(H264E_DEFINE_SATD)
H264E_SPARE_SA8D_ROWS(H264E_DEFINE_SA8D)
H264E_SPARE_HADAMARD_AC_ROWS(H264E_DEFINE_HADAMARD_AC)
#undef H264E_DEFINE_HADAMARD_AC
#undef H264E_DEFINE_SA8D
#undef H264E_DEFINE_SATD

}  // namespace ovx_h264e::OVX_SIMD_NS
