// Plain forms of the decoder's spare kernels, and the rounding tables of the chroma averages.
#include <algorithm>

#include "h264_decoder/kernels/spare_kernels.h"

namespace ovx_h264d {

// Rows by y >> 1, columns by x >> 1.
alignas(8) const uint16_t AvcDecChromaRndTab2D[16][4] = {
    {0, 0, 0, 0},     {16, 16, 16, 16}, {32, 32, 32, 32}, {16, 16, 16, 16}, {32, 32, 32, 32}, {28, 28, 28, 28},
    {32, 32, 32, 32}, {28, 28, 28, 28}, {0, 0, 0, 0},     {32, 32, 32, 32}, {16, 16, 16, 16}, {32, 32, 32, 32},
    {32, 32, 32, 32}, {28, 28, 28, 28}, {32, 32, 32, 32}, {28, 28, 28, 28}};
// 28 / 8 is cut to 3, which loses nothing: for a whole sum s, (s + 3) >> 3 equals (8 * s + 28) >>
// 6.
alignas(8) const uint16_t AvcDecChromaRndTab1D[16][4] = {
    {0, 0, 0, 0}, {2, 2, 2, 2}, {4, 4, 4, 4}, {2, 2, 2, 2}, {4, 4, 4, 4}, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3},
    {0, 0, 0, 0}, {4, 4, 4, 4}, {2, 2, 2, 2}, {4, 4, 4, 4}, {4, 4, 4, 4}, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}};

// Reads W + 1 columns and h + 1 rows of src even where a zero fraction gives the extra samples no
// weight.
template <int W, ChromaRounding R>
void AvcDecMcChromaAvg_C(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  // The weights sum to 64: x = 2, y = 4 gives 24, 8, 24, 8, and the table form then takes entry 9,
  // a bias of 32.
  const int a = (8 - x) * (8 - y), b = x * (8 - y), c = (8 - x) * y, d = x * y;
  const int bias = R == kChromaRoundStd   ? 32
                   : R == kChromaRoundLow ? 28
                                          : AvcDecChromaRndTab2D[4 * (y >> 1) + (x >> 1)][0];
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * stride;
    uint8_t* o = dst + r * stride;
    for (int i = 0; i < W; ++i) {
      // No clamp is needed: at most (64 * 255 + 32) >> 6 = 255.
      const int p = (a * s[i] + b * s[i + 1] + c * s[i + stride] + d * s[i + stride + 1] + bias) >> 6;
      o[i] = static_cast<uint8_t>((o[i] + p + 1) >> 1);
    }
  }
}

// The template body is visible only here, so other sources can link just the width and rounding
// pairs instantiated below.
template void AvcDecMcChromaAvg_C<8, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<8, kChromaRoundLow>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<8, kChromaRoundTab>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<4, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<4, kChromaRoundTab>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<2, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);

namespace {

int SumAbove(const uint8_t* dst) {
  int t = 0;
  for (int c = 0; c < 16; ++c) t += dst[c - kDcFillStride];
  return t;
}

void Fill(uint8_t* dst, int value) {
  const auto v = static_cast<uint8_t>(std::clamp(value, 0, 255));
  for (int r = 0; r < 16; ++r) std::fill_n(dst + r * kDcFillStride, 16, v);
}

}  // namespace

// No rounding is added here, so sum must carry it: 1600 above with sum 1616 fills 100. A sum of -1
// counts as 65535 and fills 255.
void AvcDecIntraDcCore16x16_C(uint8_t* dst, int32_t sum) {
  Fill(dst, std::min(SumAbove(dst) + static_cast<int>(sum & 0xFFFF), 65535) >> 5);
}

void AvcDecIntraDcTop16x16_C(uint8_t* dst) { Fill(dst, (SumAbove(dst) + 8) >> 4); }

// The casts drop the upper bits before the clamp, so 65535 becomes -1 and fills 0, not 255.
void AvcDecIntraDcFill16x16_C(uint8_t* dst, int32_t value) {
  Fill(dst, static_cast<int16_t>(static_cast<uint16_t>(value)));
}

}  // namespace ovx_h264d
