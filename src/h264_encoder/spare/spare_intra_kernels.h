#pragma once
// The spare nine-mode 8x8 intra kernel of the H.264 encoder. Like the other spare kernels it is linked by the
// kernel tests and benchmarks only; spare_rows.h lists it.
#include <cstdint>

#include "h264_encoder/spare/spare_rows.h"
#include "simd/kernel_rows.h"

namespace ovx_h264e {

// Costs the nine Intra_8x8 luma modes of the source block (rows 16 bytes apart) from a 16-byte aligned edge
// array: e[7 .. 14] the left column bottom to top, e[15] the corner, e[16 .. 31] the row above with its
// right part, e[6] and e[32] the outer samples of the filter at the two ends (copies of e[7] and e[31] for the
// standard's prediction). costs[m] (16-byte aligned) = SAD of mode m + bits[m], modulo 2^16; the cheapest mode
// (the lowest among equals) is copied into the reconstruction block (rows 32 bytes apart). Returns
// (mode << 16) | cost. Every cost must stay below 32768.
using IntraSadX9Fn = uint32_t (*)(const uint8_t* src, uint8_t* rec, const uint8_t* edge, const uint16_t* bits,
                                  uint16_t* costs);
uint32_t AvcIntraSadX98x8_C(const uint8_t* src, uint8_t* rec, const uint8_t* edge, const uint16_t* bits,
                            uint16_t* costs);
// The byte shuffles that make two rows of a prediction from one vector of derived edge values: for modes
// horizontal, diagonal down-left, vertical-left, diagonal down-right, vertical-right, horizontal-down and
// horizontal-up in turn, row pairs (0, 2), (1, 3), (4, 6), (5, 7).
extern const uint8_t AvcIntraSadX9Shuffles[28][16];

#define H264E_DECLARE_SPARE_INTRA_X9(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, IntraSadX9Fn)
H264E_SPARE_INTRA_X9_ROWS(H264E_DECLARE_SPARE_INTRA_X9)
#undef H264E_DECLARE_SPARE_INTRA_X9

}  // namespace ovx_h264e
