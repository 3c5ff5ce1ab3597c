// The chroma motion compensation of the MMX and extended-MMX tiers: the shared MMX-width body, storing.
#include "h264_decoder/kernels/chroma_mc_simd.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// The put kernels, in the standard's rounding.
constexpr int kChromaBias = 32;
template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  ChromaMcBody<W, ChromaPut>(dst, ds, src, ss, h, dx, dy, kChromaBias);
}
void ChromaMc8(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  ChromaMc8Strips<ChromaPut>(dst, ds, src, ss, h, dx, dy, kChromaBias);
}

// The rows in rising flag order.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdChromaMc4xN_Mmx, AVCD_CPU_MMX, kMc, chroma_mc[kChroma4], &ChromaMc<4>),
    AVCD_ROW(AvcdChromaMc8xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma8], &ChromaMc8),
    AVCD_ROW(AvcdChromaMc2xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma2], &ChromaMc<2>),
};

}  // namespace

const KernelRow* ChromaMcRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
