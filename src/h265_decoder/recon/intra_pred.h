#pragma once
#include <cstdint>
#include <cstring>

#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {

// Reference samples of one intra block of size n: left()[0] = top()[0] = p[-1][-1], left()[1 + y] =
// p[-1][y] and top()[1 + x] = p[x][-1] for 0 <= x, y < 2n, after substitution (H.265 8.4.4.2.2).
// Before the corner each line has room for the projection of the other one, which angular prediction
// with a negative angle makes in place, and which the vector kernels read from. The bytes that no block
// writes start at zero, so that no kernel reads memory that was never written; one set serves every
// block of a reconstructor.
class IntraRefs {
 public:
  static constexpr size_t kFront = 48;  // the projection reaches index -32, the 4x4 kernels read from -4
  static constexpr size_t kLine = 129;  // the kernels read up to 16 bytes beyond index 2n
  uint8_t* left() { return bytes_ + kFront; }
  uint8_t* top() { return bytes_ + 2 * kFront + kLine; }
  const uint8_t* left() const { return bytes_ + kFront; }
  const uint8_t* top() const { return bytes_ + 2 * kFront + kLine; }

 private:
  alignas(16) uint8_t bytes_[2 * (kFront + kLine)] = {};
};

struct IntraOptions {
  bool luma = true;                 // cIdx 0: reference filtering and the DC / angular edge filters apply
  bool strong_smoothing = false;    // strong_intra_smoothing_enabled_flag
  bool smoothing_disabled = false;  // intra_smoothing_disabled_flag
  bool boundary_filter_disabled = false;
};

// Reference lines are 4 to 64 samples long (plus the corner): copies and fills of (1 << log2_bytes) +
// kExtra bytes with each size known to the compiler, a few vector moves in place of a call.
template <int kExtra>
inline void CopyLine(uint8_t* dst, const uint8_t* src, int log2_bytes) {
  switch (log2_bytes) {
    case 2:
      std::memcpy(dst, src, 4 + kExtra);
      break;
    case 3:
      std::memcpy(dst, src, 8 + kExtra);
      break;
    case 4:
      std::memcpy(dst, src, 16 + kExtra);
      break;
    case 5:
      std::memcpy(dst, src, 32 + kExtra);
      break;
    default:
      std::memcpy(dst, src, 64 + kExtra);
      break;
  }
}
inline void FillLine(uint8_t* dst, uint8_t value, int log2_bytes) {
  switch (log2_bytes) {
    case 2:
      std::memset(dst, value, 4);
      break;
    case 3:
      std::memset(dst, value, 8);
      break;
    case 4:
      std::memset(dst, value, 16);
      break;
    case 5:
      std::memset(dst, value, 32);
      break;
    default:
      std::memset(dst, value, 64);
      break;
  }
}

// Filters the references when the mode and size call for it (8.4.4.2.3) and writes the prediction of
// mode `mode` (0 planar, 1 DC, 2 to 34 angular) into dst.
// The planar and angular samples come from the kernels of `dsp`.
void PredictIntraTb(const H265D_KERNEL_TABLE& dsp, IntraRefs& refs, int log2_size, int mode,
                    const IntraOptions& options, uint8_t* dst, int stride);
// The same for blocks of 1 << kLog2 samples of luma (kLuma) or chroma, whatever options.luma says; made for
// luma sizes 4 to 32 and chroma sizes 4 to 16.
template <int kLog2, bool kLuma>
void PredictIntraTbOf(const H265D_KERNEL_TABLE& dsp, IntraRefs& refs, int mode, const IntraOptions& options,
                      uint8_t* dst, int stride);

}  // namespace ovx_h265d
