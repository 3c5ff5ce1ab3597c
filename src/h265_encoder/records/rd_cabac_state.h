#pragma once
// The RD coding state: a simulated CABAC coder that prices bins from the probability states of their
// contexts with a fixed table of fractional bit costs and advances the states exactly as the coder does. The
// mode decisions compare candidates by distortion + lambda * bits with the bits taken from here.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kRdContexts = 208;
inline constexpr uint64_t kFracBitsPerBit = 32768;  // the counter is in 1/32768 bit

// The layout mirrors the CABAC coder record of the bitstream writer, so that a slice's initial contexts load
// into it by a plain copy.
struct RdCabacState {
  std::array<uint32_t, 2> header = {};       // the first is cleared together with the counter
  std::array<uint32_t, 4> coder_words = {};  // neither copied nor used by the estimator
  uint64_t frac_bits = 0;
  std::array<uint8_t, kRdContexts> ctx = {};  // (pStateIdx << 1) | valMps per context
};

// Context positions of the shared context layout.
namespace rd_ctx {
inline constexpr int kSaoMerge = 0;
inline constexpr int kSplitCu = 1;  // 1..3
inline constexpr int kSaoType = 4;
inline constexpr int kCuSkip = 5;  // 5..7
inline constexpr int kMergeFlag = 8;
inline constexpr int kMergeIdx = 9;
inline constexpr int kPartMode = 12;  // 12, 13
inline constexpr int kPredMode = 16;
inline constexpr int kPrevIntraLuma = 17;
inline constexpr int kIntraChroma = 18;
inline constexpr int kMvdGreater0 = 20;
inline constexpr int kMvdGreater1 = 21;
inline constexpr int kQpDelta = 24;    // 24, 25
inline constexpr int kCbfLuma = 28;    // 28, 29
inline constexpr int kCbfChroma = 33;  // 33..37
inline constexpr int kRqtRootCbf = 38;
inline constexpr int kCsbfLuma = 40;    // 40, 41
inline constexpr int kCsbfChroma = 42;  // 42, 43
inline constexpr int kSigLuma = 44;     // 27
inline constexpr int kSigChroma = 71;   // 15
inline constexpr int kLastX = 88;
inline constexpr int kMvpFlag = 118;
inline constexpr int kLastY = 120;
inline constexpr int kRefIdx = 150;  // 150, 151
inline constexpr int kGreater1Luma = 152;
inline constexpr int kGreater1Chroma = 168;
inline constexpr int kGreater2Luma = 176;
inline constexpr int kGreater2Chroma = 180;
inline constexpr int kSplitTransform = 184;  // 184..186
inline constexpr int kTransformSkipLuma = 187;
inline constexpr int kTransformSkipChroma = 188;
inline constexpr int kInterPredIdc = 189;     // 189..192 by CU depth, 193 the second bin
inline constexpr int kPaletteFinalRun = 194;  // copy_above_indices_for_final_run_flag
inline constexpr int kPaletteMode = 195;
inline constexpr int kPaletteRunType = 196;
inline constexpr int kPaletteRunAfterCopy = 197;   // 197..199
inline constexpr int kPaletteRunAfterIndex = 200;  // 200..204
inline constexpr int kPaletteTranspose = 205;
inline constexpr int kCopied = 192;  // CopyRdCabacState carries contexts 0..191
}  // namespace rd_ctx

// The cost in 1/32768 bit of coding the MPS (even index 2p) or the LPS (odd index 2p + 1) in probability
// state p: indexed by (state byte XOR bin).
inline constexpr std::array<uint32_t, 128> kEntropyBits = {
    31523,  34297,  29856,  36028,  28388,  37716,  26612,  39963,  24752,  42538,  23196,  44891,  21645,
    47445,  20310,  49833,  19079,  52215,  17878,  54723,  16708,  57371,  15752,  59703,  14816,  62157,
    13923,  64670,  13127,  67072,  12368,  69525,  11597,  72194,  10963,  74547,  10350,  76973,  9732,
    79583,  9253,   81736,  8692,   84420,  8254,   86651,  7757,   89344,  7321,   91870,  6936,   94231,
    6565,   96648,  6209,   99111,  5855,   101712, 5593,   103751, 5244,   106627, 5006,   108707, 4689,
    111640, 4454,   113959, 4200,   116603, 3967,   119182, 3802,   121114, 3609,   123476, 3407,   126106,
    3216,   128736, 3073,   130808, 2911,   133297, 2742,   136034, 2581,   138822, 2440,   141405, 2356,
    143016, 2216,   145842, 2077,   148855, 1993,   150758, 1891,   153187, 1808,   155279, 1696,   158246,
    1650,   159523, 1512,   163576, 1466,   165045, 1374,   168023, 1292,   170923, 1217,   173684, 1191,
    174686, 1135,   176943, 1055,   180397, 999,    182925, 954,    185123, 268,    245691};

namespace rd_detail {
// H.265 Table 9-53: transIdxLps; transIdxMps is min(p + 1, 62), with 63 staying 63.
inline constexpr std::array<uint8_t, 64> kTransIdxLps = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
constexpr std::array<uint8_t, 256> NextStates() {
  std::array<uint8_t, 256> out{};
  for (int s = 0; s < 128; ++s) {
    const int p = s >> 1, m = s & 1;
    for (int bin = 0; bin < 2; ++bin) {
      int next;
      if (bin == m) {
        next = 2 * (p >= 62 ? p : p + 1) + m;
      } else {
        next = p == 0 ? 1 - m : 2 * kTransIdxLps[static_cast<size_t>(p)] + m;
      }
      out[static_cast<size_t>(2 * s + bin)] = static_cast<uint8_t>(next);
    }
  }
  return out;
}
}  // namespace rd_detail

// The state byte after coding `bin` in state byte s: kNextState[2 * s + bin].
inline constexpr std::array<uint8_t, 256> kNextState = rd_detail::NextStates();

inline void AddContextBin(RdCabacState& st, int context, int bin) {
  uint8_t& s = st.ctx[static_cast<size_t>(context)];
  st.frac_bits += kEntropyBits[static_cast<size_t>(s ^ bin)];
  s = kNextState[static_cast<size_t>(2 * s + bin)];
}
inline void AddBypassBins(RdCabacState& st, int n) { st.frac_bits += kFracBitsPerBit * static_cast<uint64_t>(n); }
// value + (value < cmax) bypass bins; nothing for cmax 0.
inline void AddTruncatedUnaryBypass(int value, int cmax, RdCabacState& st) {
  if (cmax == 0) return;
  AddBypassBins(st, value + (value < cmax ? 1 : 0));
}
// Truncated binary code of value among n symbols.
void AddTruncatedBinary(int value, int n, RdCabacState& st);

// Integer bits counted so far.
inline uint32_t RdStateBits(const RdCabacState& st) { return static_cast<uint32_t>(st.frac_bits >> 15); }
// Keeps only the fraction of a bit already counted, so fractions carry from one element group to the next.
inline void ResetRdCounter(RdCabacState& st) {
  st.frac_bits &= kFracBitsPerBit - 1;
  st.header[0] = 0;
}
// Copies header words 0 and 1, the counter and contexts 0..191; the palette contexts from 192 on are not
// carried (a choice-only quirk: the stream never depends on the estimator's states).
void CopyRdCabacState(RdCabacState& dst, const RdCabacState& src);

// RD = distortion + ((lambda * bits + 32768) >> 16), lambda in 16.16 fixed point.
inline uint32_t RdCost(uint32_t distortion, uint32_t bits, uint64_t lambda) {
  return static_cast<uint32_t>(distortion + ((lambda * bits + 32768) >> 16));
}

// The RD states of one LCU-row worker: 5 depths x 6 slots (slot 0 the start state of a node, 1 after its best
// alternative, 2 after its split, 4 a saved start state), the current and saved states, and the temporary
// slot and working state of the LCU driver and SAO.
struct RdStateRecord {
  std::array<std::array<RdCabacState, 6>, 5> slots = {};
  RdCabacState current;
  RdCabacState saved;
  RdCabacState temporary;
  RdCabacState working;
};

}  // namespace ovx_h265e
