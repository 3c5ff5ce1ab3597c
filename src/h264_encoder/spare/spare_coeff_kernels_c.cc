// Plain forms and tables of the encoder's spare coefficient kernels.
#include <cstdlib>

#include "h264_encoder/spare/spare_coeff_kernels.h"

namespace ovx_h264e {
namespace {

// Builds the mask-indexed tables at compile time and gives scalar forms of denoising, decimation
// scoring and level extraction. Three constexpr structs compute 256 entries each, which the
// H264E_ENTRY includes copy into the exported aligned arrays. The decimation functions share one
// scan, Score, and differ in first index, length and run-score function.
constexpr int kRunScore16[6] = {3, 2, 2, 1, 1, 1};

constexpr int RunScore64(int run) { return run < 4 ? 3 : run < 12 ? 2 : run < 24 ? 1 : 0; }

// Zeros above the highest set bit score nothing. For m = 0x12 (bits 1 and 4) the runs are 1 and 2,
// so the entry is 2 + 2 = 4; the largest entry, 8 * 3 = 24 for m = 0xFF, fits a byte.
struct MaskScores {
  uint8_t v[256];
  constexpr MaskScores() : v() {
    for (int m = 0; m < 256; ++m) {
      int score = 0, run = 0;
      for (int b = 0; b < 8; ++b) {
        if (m >> b & 1) {
          // A run can reach 7 (m = 0x80), past the six entries, hence the bound.
          score += run < 6 ? kRunScore16[run] : 0;
          run = 0;
        } else {
          ++run;
        }
      }
      v[m] = static_cast<uint8_t>(score);
    }
  }
};

// The entries are byte offsets of 16-bit words: m = 0x12 gives 8, 2 and then 2 repeated.
struct ShuffleEntries {
  uint8_t v[256][8];
  constexpr ShuffleEntries() : v() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int j = 7; j >= 0; --j)
        if (m >> j & 1) v[m][k++] = static_cast<uint8_t>(2 * j);
      for (; k < 8; ++k) v[m][k] = k == 0 ? 0 : v[m][k - 1];
    }
  }
};

struct BitCounts {
  uint8_t v[256];
  constexpr BitCounts() : v() {
    for (int m = 0; m < 256; ++m)
      for (int b = 0; b < 8; ++b) v[m] = static_cast<uint8_t>(v[m] + (m >> b & 1));
  }
};

constexpr MaskScores kMaskScores;
constexpr ShuffleEntries kShuffleEntries;
constexpr BitCounts kBitCounts;

// The score of `n` levels from `first`, each nonzero one scoring the entry of the zeros before it.
template <class RunScore>
int Score(const int16_t* dct, int first, int n, const RunScore& run_score) {
  int score = 0, run = 0;
  for (int i = first; i < n; ++i) {
    // One level outside -1..1 discards the score gathered so far.
    if (dct[i] < -1 || dct[i] > 1) return 9;
    if (dct[i] == 0) {
      ++run;
    } else {
      score += run_score(run);
      run = 0;
    }
  }
  return score;
}

int Run16(int run) { return run < 6 ? kRunScore16[run] : 0; }

}  // namespace

// Entries 6-15 are the zeros that Run16 returns for longer runs.
const uint8_t AvcRunScoreTable16[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t AvcRunScoreTable64[64] = {3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(64) const uint8_t AvcMaskScoreTable[256] = {
#define H264E_ENTRY(i) kMaskScores.v[i]
#include "h264_encoder/spare/spare_table_256.inc"
#undef H264E_ENTRY
};
alignas(64) const uint8_t AvcBitCountTable[256] = {
#define H264E_ENTRY(i) kBitCounts.v[i]
#include "h264_encoder/spare/spare_table_256.inc"
#undef H264E_ENTRY
};
alignas(64) const uint8_t AvcLevelShuffleTable[256][8] = {
#define H264E_ENTRY(i)                                                                                     \
  {                                                                                                        \
    kShuffleEntries.v[i][0], kShuffleEntries.v[i][1], kShuffleEntries.v[i][2], kShuffleEntries.v[i][3],    \
        kShuffleEntries.v[i][4], kShuffleEntries.v[i][5], kShuffleEntries.v[i][6], kShuffleEntries.v[i][7] \
  }
#include "h264_encoder/spare/spare_table_256.inc"
#undef H264E_ENTRY
};

void AvcDenoiseDct_C(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  for (int i = 0; i < size; ++i) {
    // Widening before abs keeps -32768 representable as 32768. With offset 3, a coefficient of -7
    // becomes -4 and adds 7 to its sum.
    const int m = std::abs(static_cast<int>(dct[i]));
    const int r = m > offset[i] ? m - offset[i] : 0;
    dct[i] = static_cast<int16_t>(dct[i] < 0 ? -r : r);
    sum[i] += static_cast<uint32_t>(m);
  }
}

// The scan starts at index 1 with a run of 0, so coefficient 0 neither scores nor lengthens a run.
int AvcDecimateScore15_C(const int16_t* dct) { return Score(dct, 1, 16, Run16); }
int AvcDecimateScore16_C(const int16_t* dct) { return Score(dct, 0, 16, Run16); }
int AvcDecimateScore64_C(const int16_t* dct) {
  const int score = Score(dct, 0, 64, RunScore64);
  return score < 6 ? score : 9;
}

template <int N>
int AvcCoeffLevelRun_C(const int16_t* dct, AvcLevelRunRecord* out) {
  uint32_t mask = 0;
  for (int i = 0; i < N; ++i) mask |= static_cast<uint32_t>(dct[i] != 0) << i;
  out->mask = mask;
  // -1 marks that no nonzero level has been met; the downward scan then sets `last` once. For {5,
  // 0, -1, 0} the mask is 5, last is 2, the levels are -1, 5 and the count is 2.
  out->last = -1;
  int count = 0;
  for (int i = N - 1; i >= 0; --i) {
    if (dct[i] == 0) continue;
    if (out->last < 0) out->last = i;
    out->level[count++] = dct[i];
  }
  return count;
}
template int AvcCoeffLevelRun_C<4>(const int16_t*, AvcLevelRunRecord*);
template int AvcCoeffLevelRun_C<8>(const int16_t*, AvcLevelRunRecord*);
template int AvcCoeffLevelRun_C<15>(const int16_t*, AvcLevelRunRecord*);
template int AvcCoeffLevelRun_C<16>(const int16_t*, AvcLevelRunRecord*);

}  // namespace ovx_h264e
