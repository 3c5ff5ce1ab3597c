#include "h265_decoder/recon/intra_pred.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "h265_common/intra_tables.h"

namespace ovx_h265d {
namespace {

using ovx_h265::kIntraPredAngle;

// Bit log2(n) - 2 of entry `mode`: whether a luma block of size n in that mode has its references
// filtered (8.4.4.2.3: never DC or 4x4, otherwise when the mode lies far enough from horizontal and
// vertical for the size).
constexpr std::array<uint8_t, 35> MakeFilterFlags() {
  std::array<uint8_t, 35> flags{};
  for (int mode = 0; mode < 35; ++mode) {
    if (mode == 1) continue;
    const int to_ver = mode > 26 ? mode - 26 : 26 - mode;
    const int to_hor = mode > 10 ? mode - 10 : 10 - mode;
    const int min_dist = to_ver < to_hor ? to_ver : to_hor;
    for (int log2 = 3; log2 <= 5; ++log2)
      if (min_dist > ovx_h265::kIntraHorVerDistThres[log2 - 3]) flags[static_cast<size_t>(mode)] |= 1 << (log2 - 2);
  }
  return flags;
}
constexpr std::array<uint8_t, 35> IntraFilterFlagTable = MakeFilterFlags();
static_assert(IntraFilterFlagTable[0] == 14 && IntraFilterFlagTable[1] == 0 && IntraFilterFlagTable[2] == 14 &&
              IntraFilterFlagTable[3] == 12 && IntraFilterFlagTable[9] == 8 && IntraFilterFlagTable[10] == 0 &&
              IntraFilterFlagTable[18] == 14 && IntraFilterFlagTable[26] == 0);

// 8.4.4.2.6 for the modes between the horizontal, vertical and diagonal ones, which need no boundary
// filter. `ref` is the side the mode points at (top for modes 18 to 34), `side` the other one; the
// vertical modes write rows, the horizontal ones write columns (transposed through the strides).
template <int kLog2>
void Angular(const H265D_KERNEL_TABLE& dsp, IntraRefs& r, int mode, uint8_t* dst, int stride) {
  constexpr int n = 1 << kLog2;
  const bool vertical = mode >= 18;
  const int angle = kIntraPredAngle[mode];             // NOLINT(bugprone-signed-char-misuse): signed angles
  uint8_t* const ref = vertical ? r.top() : r.left();  // ref[k] for k from -n to 2n
  const uint8_t* const side = vertical ? r.left() : r.top();
  if (angle < 0) {
    const int last = (n * angle) >> 5;
    if (last < -1) {
      const int inv = ovx_h265::InvAngle(mode);
      for (int k = last; k <= -1; ++k) ref[k] = side[(k * inv + 128) >> 8];
    }
  }
  // The kernel writes the horizontal modes transposed.
  dsp.pfnIntraAngular[kLog2 - 2](ref, kLog2, mode, dst, stride);
}

}  // namespace

template <int kLog2, bool kLuma>
void PredictIntraTbOf(const H265D_KERNEL_TABLE& dsp, IntraRefs& refs, int mode, const IntraOptions& options,
                      uint8_t* dst, int stride) {
  constexpr int kN = 1 << kLog2;
  // Neither 4x4 nor chroma blocks have their references filtered.
  if constexpr (kLuma && kLog2 > 2) {
    if (!options.smoothing_disabled && ((IntraFilterFlagTable[static_cast<size_t>(mode)] >> (kLog2 - 2)) & 1))
      dsp.pfnIntraFilterRef[kLog2 - 2](refs.left(), refs.top(), options.strong_smoothing);
  }
  if (mode == 0) {
    dsp.pfnIntraPlanar[kLog2 - 2](refs.left(), refs.top(), kLog2, dst, stride);
  } else if (mode == 1) {
    dsp.pfnIntraDc[kLog2 - 2](refs.left(), refs.top(), kLog2, kLuma && kN < 32 && !options.boundary_filter_disabled,
                              dst, stride);
  } else if (mode == 26 || mode == 10) {
    (mode == 26 ? dsp.pfnIntraVer : dsp.pfnIntraHor)[kLog2 - 2](
        refs.left(), refs.top(), kLuma && kN < 32 && !options.boundary_filter_disabled, dst, stride);
  } else if (mode == 2 || mode == 18 || mode == 34) {
    (mode == 2    ? dsp.pfnIntraDiagBelowLeft
     : mode == 18 ? dsp.pfnIntraDiagAboveLeft
                  : dsp.pfnIntraDiagAboveRight)[kLog2 - 2](refs.left(), refs.top(), dst, stride);
  } else {
    Angular<kLog2>(dsp, refs, mode, dst, stride);
  }
}

template void PredictIntraTbOf<2, true>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*, int);
template void PredictIntraTbOf<3, true>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*, int);
template void PredictIntraTbOf<4, true>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*, int);
template void PredictIntraTbOf<5, true>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*, int);
template void PredictIntraTbOf<2, false>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*,
                                         int);
template void PredictIntraTbOf<3, false>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*,
                                         int);
template void PredictIntraTbOf<4, false>(const H265D_KERNEL_TABLE&, IntraRefs&, int, const IntraOptions&, uint8_t*,
                                         int);

void PredictIntraTb(const H265D_KERNEL_TABLE& dsp, IntraRefs& refs, int log2_size, int mode,
                    const IntraOptions& options, uint8_t* dst, int stride) {
  const bool luma = options.luma;
  switch (log2_size) {
    case 2:
      return luma ? PredictIntraTbOf<2, true>(dsp, refs, mode, options, dst, stride)
                  : PredictIntraTbOf<2, false>(dsp, refs, mode, options, dst, stride);
    case 3:
      return luma ? PredictIntraTbOf<3, true>(dsp, refs, mode, options, dst, stride)
                  : PredictIntraTbOf<3, false>(dsp, refs, mode, options, dst, stride);
    case 4:
      return luma ? PredictIntraTbOf<4, true>(dsp, refs, mode, options, dst, stride)
                  : PredictIntraTbOf<4, false>(dsp, refs, mode, options, dst, stride);
    default:
      // Chroma blocks are at most 16x16.
      return PredictIntraTbOf<5, true>(dsp, refs, mode, options, dst, stride);
  }
}

}  // namespace ovx_h265d
