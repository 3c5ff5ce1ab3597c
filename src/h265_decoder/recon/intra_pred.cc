#include "h265_decoder/recon/intra_pred.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "h265_common/intra_tables.h"

namespace ovx_h265d {
namespace {

using ovx_h265::kIntraPredAngle;

uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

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
constexpr std::array<uint8_t, 35> kFilterFlags = MakeFilterFlags();
static_assert(kFilterFlags[0] == 14 && kFilterFlags[1] == 0 && kFilterFlags[2] == 14 && kFilterFlags[3] == 12 &&
              kFilterFlags[9] == 8 && kFilterFlags[10] == 0 && kFilterFlags[18] == 14 && kFilterFlags[26] == 0);

// 8.4.4.2.6. `main` is the side the mode points at (top for modes 18 to 34), `side` the other one; the
// vertical modes write rows, the horizontal ones write columns (transposed through the strides).
template <int kLog2, bool kLuma>
void Angular(const H265D_KERNEL_TABLE& dsp, IntraRefs& r, int mode, const IntraOptions& o, uint8_t* dst, int stride) {
  constexpr int n = 1 << kLog2;
  const bool vertical = mode >= 18;
  const int angle = kIntraPredAngle[mode];             // NOLINT(bugprone-signed-char-misuse): signed angles
  uint8_t* const ref = vertical ? r.top() : r.left();  // ref[k] for k from -n to 2n
  const uint8_t* const main = ref;
  const uint8_t* const side = vertical ? r.left() : r.top();
  if (angle < 0) {
    const int last = (n * angle) >> 5;
    if (last < -1) {
      const int inv = ovx_h265::InvAngle(mode);
      for (int k = last; k <= -1; ++k) ref[k] = side[(k * inv + 128) >> 8];
    }
  }
  // The horizontal modes are the vertical ones with x and y swapped, written transposed.
  (vertical ? dsp.pfnIntraAngular : dsp.intra_angular_transposed)[kLog2 - 2](ref, kLog2, angle, dst, stride);
  const int step_major = vertical ? stride : 1;
  if (kLuma && n < 32 && angle == 0 && !o.boundary_filter_disabled) {
    // Modes 26 and 10: the first column (row) follows the gradient of the other side.
    for (int j = 0; j < n; ++j) dst[j * step_major] = Clip8(main[1] + ((side[1 + j] - side[0]) >> 1));
  }
}

}  // namespace

template <int kLog2, bool kLuma>
void PredictIntraTbOf(const H265D_KERNEL_TABLE& dsp, IntraRefs& refs, int mode, const IntraOptions& options,
                      uint8_t* dst, int stride) {
  constexpr int kN = 1 << kLog2;
  // Neither 4x4 nor chroma blocks have their references filtered.
  if constexpr (kLuma && kLog2 > 2) {
    if (!options.smoothing_disabled && ((kFilterFlags[static_cast<size_t>(mode)] >> (kLog2 - 2)) & 1))
      dsp.pfnIntraFilterRef[kLog2 - 2](refs.left(), refs.top(), options.strong_smoothing);
  }
  if (mode == 0) {
    dsp.pfnIntraPlanar[kLog2 - 2](refs.left(), refs.top(), kLog2, dst, stride);
  } else if (mode == 1) {
    dsp.pfnIntraDc[kLog2 - 2](refs.left(), refs.top(), kLog2, kLuma && kN < 32 && !options.boundary_filter_disabled,
                              dst, stride);
  } else {
    Angular<kLog2, kLuma>(dsp, refs, mode, options, dst, stride);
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
