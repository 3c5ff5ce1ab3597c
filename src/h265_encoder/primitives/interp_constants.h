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

// The rounding of every filter to pixels: (sum + 32) >> 6 by an add and a shift in the baseline set, and
// by a rounding multiply-high with 512 from SSSE3 on: ((s * 512 >> 14) + 1) >> 1 is (s + 32) >> 6 for
// every 16-bit s.
alignas(32) inline constexpr int16_t g_InterpRound[16] = {32, 32, 32, 32, 32, 32, 32, 32,
                                                          32, 32, 32, 32, 32, 32, 32, 32};
alignas(32) inline constexpr int16_t g_RoundMul512Words[16] = {512, 512, 512, 512, 512, 512, 512, 512,
                                                               512, 512, 512, 512, 512, 512, 512, 512};

// Added to the 32-bit sums of intermediates before the shift by 12: 64 * 8192 takes the offset out of the
// 64-weighted intermediates, 2048 rounds.
inline constexpr int32_t kIntermediateToPixelRound = 64 * kIntermediateOffset + 2048;
alignas(32) inline constexpr int32_t g_SpRoundDwords[8] = {
    kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound,
    kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound, kIntermediateToPixelRound};

// The taps by filter index in the layouts the vector filters load: luma offsets -3 to +4 (quarter
// samples), chroma -1 to +2 (eighth samples), from the standard's tables (8.5.3.3.3).
template <int kTaps>
struct InterpTapLayouts {
  static constexpr int kPhases = kTaps == 8 ? 4 : 8;
  static constexpr int kPairs = kTaps / 2;
  // The taps of one index in order, as signed bytes (the horizontal filters broadcast a pair of them) and
  // as 16-bit words (the baseline filters broadcast one of them).
  alignas(32) int8_t bytes[kPhases][kTaps];
  alignas(32) int16_t words[kPhases][kTaps];
  // Each pair repeated across 16 or 32 bytes as signed bytes, pairs in order: the multiplier of
  // interleaved pixel bytes in 128-bit and 256-bit registers.
  alignas(32) int8_t byte_pairs[kPhases][kPairs][16];
  alignas(32) int8_t byte_pairs256[kPhases][kPairs][32];
  // Each pair repeated across 16 or 32 bytes as 16-bit words: the multiplier of interleaved intermediates.
  alignas(32) int16_t word_pairs[kPhases][kPairs][8];
  alignas(32) int16_t word_pairs256[kPhases][kPairs][16];

  constexpr InterpTapLayouts() : bytes{}, words{}, byte_pairs{}, byte_pairs256{}, word_pairs{}, word_pairs256{} {
    for (int f = 0; f < kPhases; ++f) {
      const int8_t* c = kTaps == 8 ? g_LumaInterpCoeff[f] : g_ChromaInterpCoeff[f];
      for (int k = 0; k < kTaps; ++k) {
        bytes[f][k] = c[k];
        words[f][k] = c[k];
      }
      for (int j = 0; j < kPairs; ++j) {
        for (int i = 0; i < 32; ++i) {
          const int8_t tap = c[2 * j + (i & 1)];
          if (i < 16) {
            byte_pairs[f][j][i] = tap;
            word_pairs256[f][j][i] = tap;
          }
          if (i < 8) word_pairs[f][j][i] = tap;
          byte_pairs256[f][j][i] = tap;
        }
      }
    }
  }
};

inline constexpr InterpTapLayouts<8> kLumaTapLayouts;
inline constexpr InterpTapLayouts<4> kChromaTapLayouts;

inline constexpr const auto& g_LumaFilterBytes = kLumaTapLayouts.bytes;
inline constexpr const auto& g_LumaFilterWords = kLumaTapLayouts.words;
inline constexpr const auto& g_LumaFilterBytePairs = kLumaTapLayouts.byte_pairs;
inline constexpr const auto& g_LumaFilterBytePairs256 = kLumaTapLayouts.byte_pairs256;
inline constexpr const auto& g_LumaFilterWordPairs = kLumaTapLayouts.word_pairs;
inline constexpr const auto& g_LumaFilterWordPairs256 = kLumaTapLayouts.word_pairs256;
inline constexpr const auto& g_ChromaFilterBytes = kChromaTapLayouts.bytes;
inline constexpr const auto& g_ChromaFilterWords = kChromaTapLayouts.words;
inline constexpr const auto& g_ChromaFilterBytePairs = kChromaTapLayouts.byte_pairs;
inline constexpr const auto& g_ChromaFilterBytePairs256 = kChromaTapLayouts.byte_pairs256;
inline constexpr const auto& g_ChromaFilterWordPairs = kChromaTapLayouts.word_pairs;
inline constexpr const auto& g_ChromaFilterWordPairs256 = kChromaTapLayouts.word_pairs256;

// The luma or the chroma form of a table, by the filter's number of taps.
template <int kTaps, class Luma, class Chroma>
[[gnu::always_inline]] constexpr const auto& ByTaps(const Luma& luma, const Chroma& chroma) {
  if constexpr (kTaps == 8) {
    return luma;
  } else {
    return chroma;
  }
}

}  // namespace ovx_h265e
