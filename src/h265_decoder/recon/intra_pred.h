#pragma once
#include <cstdint>

#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {

// Reference samples of one intra block of size n: left[0] = top[0] = p[-1][-1], left[1 + y] = p[-1][y]
// and top[1 + x] = p[x][-1] for 0 <= x, y < 2n, after substitution (H.265 8.4.4.2.2).
struct IntraRefs {
  uint8_t left[129];
  uint8_t top[129];
};

struct IntraOptions {
  bool luma = true;                 // cIdx 0: reference filtering and the DC / angular edge filters apply
  bool strong_smoothing = false;    // strong_intra_smoothing_enabled_flag
  bool smoothing_disabled = false;  // intra_smoothing_disabled_flag
  bool boundary_filter_disabled = false;
};

// Filters the references when the mode and size call for it (8.4.4.2.3) and writes the prediction of
// mode `mode` (0 planar, 1 DC, 2 to 34 angular) into dst.
// The planar and angular samples come from the kernels of `dsp`.
void PredictIntra(const DspTable& dsp, IntraRefs& refs, int log2_size, int mode, const IntraOptions& options,
                  uint8_t* dst, int stride);

}  // namespace ovx_h265d
