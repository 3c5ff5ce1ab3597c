#pragma once
// Kernel variants of the H.264 decoder that no kernel table installs. They live in a kernels-only library that
// only the kernel tests and benchmarks link; spare_rows.h lists them beside the C form each must match.
#include <cstdint>

#include "h264_decoder/kernels/spare_rows.h"

namespace ovx_h264d {

// Chroma prediction averaged into the block already in dst; source and destination share one stride.
// Arguments: dst, src, stride, h, x and y fractions in eighths.
using ChromaAvgFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y);

// The bias of the bilinear sum before its shift by 6: the standard 32, the low 28, or one chosen by the
// fractions from AvcDecChromaRndTab2D.
enum ChromaRounding { kChromaRoundStd, kChromaRoundLow, kChromaRoundTab };

// Biases by fraction: entry 4 * (y >> 1) + (x >> 1), four equal 16-bit lanes. The one-dimensional table holds
// the two-dimensional bias divided by 8, for sums that carry weights of 8 in place of 64.
extern const uint16_t AvcDecChromaRndTab2D[16][4];
extern const uint16_t AvcDecChromaRndTab1D[16][4];

// The bilinear chroma prediction of a w x h block, averaged into dst rounding up; exact for every fraction.
template <int W, ChromaRounding R>
void AvcDecMcChromaAvg_C(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y);

// The three ways a 16x16 DC fill of a 32-byte-stride block finds its value.
enum DcFillOp { kDcCore, kDcTop, kDcFill };
inline constexpr int kDcFillStride = 32;

// Core: (T + low 16 bits of sum, saturated at 65535) >> 5, limited to 255, T the sum of the 16 samples above.
void AvcDecIntraDcCore16x16_C(uint8_t* dst, int32_t sum);
// Top: (T + 8) >> 4.
void AvcDecIntraDcTop16x16_C(uint8_t* dst);
// Fill: the low 16 bits of value as a signed number, limited to 0..255.
void AvcDecIntraDcFill16x16_C(uint8_t* dst, int32_t value);

#define H264D_DECLARE_SPARE_CHROMA_AVG(name, c, w, isa)                         \
  namespace isa {                                                               \
  void name(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y); \
  }
H264D_SPARE_CHROMA_AVG_ROWS(H264D_DECLARE_SPARE_CHROMA_AVG)
#undef H264D_DECLARE_SPARE_CHROMA_AVG

namespace sse2 {
void AvcDecIntraDcCore16x16_Mmx2(uint8_t* dst, int32_t sum);
void AvcDecIntraDcTop16x16_Mmx2(uint8_t* dst);
void AvcDecIntraDcFill16x16_Mmx2(uint8_t* dst, int32_t value);
void AvcDecIntraDcCore16x16_Sse2(uint8_t* dst, int32_t sum);
void AvcDecIntraDcTop16x16_Sse2(uint8_t* dst);
void AvcDecIntraDcFill16x16_Sse2(uint8_t* dst, int32_t value);
}  // namespace sse2

}  // namespace ovx_h264d
