#pragma once
// The interpolation taps in the lane layouts the vector filters multiply with, built at compile time from
// the standard's tables, so every instruction set and the portable kernels read one set of values.
// Entries are indexed by filter index; a pair is two consecutive taps (c0, c1), (c2, c3), ...
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

// An intermediate sample is 64 times its value minus this offset.
inline constexpr int kIntermediateOffset = 8192;

// The conversion of pixels to intermediates in byte pairs: the pixel p beside the byte 128, multiplied and
// added with (64, -64), is 64 p - 8192.
alignas(32) inline constexpr uint8_t g_Bias128Bytes[32] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                                           128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                                           128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
alignas(16) inline constexpr int8_t g_PixelToShortMulBytes[16] = {64, -64, 64, -64, 64, -64, 64, -64,
                                                                  64, -64, 64, -64, 64, -64, 64, -64};
alignas(32) inline constexpr int16_t g_IntermediateOffsetWords[16] = {
    kIntermediateOffset, kIntermediateOffset, kIntermediateOffset, kIntermediateOffset,
    kIntermediateOffset, kIntermediateOffset, kIntermediateOffset, kIntermediateOffset,
    kIntermediateOffset, kIntermediateOffset, kIntermediateOffset, kIntermediateOffset,
    kIntermediateOffset, kIntermediateOffset, kIntermediateOffset, kIntermediateOffset};

// The same offset under the name the 128-bit baseline filters use.
inline constexpr const auto& g_InterpOffset = g_IntermediateOffsetWords;

// The rounding of every filter to pixels: (sum + 32) >> 6.
alignas(32) inline constexpr int16_t g_InterpRound[16] = {32, 32, 32, 32, 32, 32, 32, 32,
                                                          32, 32, 32, 32, 32, 32, 32, 32};

// Added to the 32-bit sums of intermediates before the shift by 12: 64 * 8192 takes the offset out of the
// 64-weighted intermediates, 2048 rounds.
inline constexpr int32_t kIntermediateToPixelRound = 64 * kIntermediateOffset + 2048;
alignas(32) inline constexpr int32_t g_SpRoundDwords[8] = {
    kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound,
    kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound};

// The taps by filter index, the standard's tables that the portable filters read too: luma offsets -3 to
// +4 (quarter samples), chroma -1 to +2 (eighth samples).
inline constexpr const auto& g_LumaFilterTaps = g_LumaInterpCoeff;
inline constexpr const auto& g_ChromaFilterTaps = g_ChromaInterpCoeff;

template <int kTaps>
struct InterpTapLayouts {
  static constexpr int kPhases = kTaps == 8 ? 4 : 8;
  static constexpr int kPairs = kTaps / 2;
  // Each pair repeated sixteen times as signed bytes: the multiplier of interleaved pixel bytes.
  alignas(32) int8_t byte_pairs[kPhases][kPairs][32];
  // Each pair repeated eight times as 16-bit words: the multiplier of interleaved intermediates.
  alignas(32) int16_t word_pairs[kPhases][kPairs][16];
  // Each tap repeated sixteen times as a 16-bit word: the multiplier of widened pixels.
  alignas(32) int16_t words[kPhases][kTaps][16];

  constexpr InterpTapLayouts() : byte_pairs{}, word_pairs{}, words{} {
    for (int f = 0; f < kPhases; ++f) {
      const int8_t* c = kTaps == 8 ? g_LumaFilterTaps[f] : g_ChromaFilterTaps[f];
      for (int j = 0; j < kPairs; ++j) {
        for (int i = 0; i < 32; ++i) byte_pairs[f][j][i] = c[2 * j + (i & 1)];
        for (int i = 0; i < 16; ++i) word_pairs[f][j][i] = c[2 * j + (i & 1)];
      }
      for (int k = 0; k < kTaps; ++k)
        for (int i = 0; i < 16; ++i) words[f][k][i] = c[k];
    }
  }
};

inline constexpr InterpTapLayouts<8> kLumaTapLayouts;
inline constexpr InterpTapLayouts<4> kChromaTapLayouts;

// The pair layouts by the operand they fill: per filter index, each tap pair repeated across 32 bytes,
// pairs in order; 128-bit kernels load the first 16 bytes of each.
inline constexpr const auto& g_LumaFilterBytePairs256 = kLumaTapLayouts.byte_pairs;
inline constexpr const auto& g_LumaFilterWordPairs256 = kLumaTapLayouts.word_pairs;
inline constexpr const auto& g_ChromaFilterBytePairs256 = kChromaTapLayouts.byte_pairs;
inline constexpr const auto& g_ChromaFilterWordPairs256 = kChromaTapLayouts.word_pairs;

template <int kTaps>
constexpr const InterpTapLayouts<kTaps>& TapLayouts() {
  if constexpr (kTaps == 8) {
    return kLumaTapLayouts;
  } else {
    return kChromaTapLayouts;
  }
}

}  // namespace ovx_h265e
