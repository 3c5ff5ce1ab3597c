/*
 * Estimates the bits of 4x4 coefficient groups by table lookup instead of running the arithmetic
 * coder. ScanPosLast_C splits a block into per-group sign, significance and count words.
 * CostCoeffNxN4x4_C prices the significance flags and collects magnitudes; CostC1C2Flag4x4_C
 * prices the greater1 and greater2 flags and returns the index of the first magnitude above 1,
 * which CostCoeffRemain4x4_C can take as its start. Context states change in place, so calls must
 * follow coding order.
 */
#include "h265_encoder/bitstream/coeff_cost.h"

#include <array>
#include <bit>
#include <cstdlib>

#include "h265_encoder/records/rd_cabac_state.h"

namespace ovx_h265e {
namespace {

// The state after coding bin: the packed next state plus the current valMps, except for the improbable
// bin at pStateIdx 0, which takes valMps to the bin.
uint8_t NextFromPacked(uint8_t state, uint32_t bin) {
  const uint32_t index = state ^ bin;
  // At pStateIdx 0 the improbable bin swaps valMps, which the packed entry cannot express: state 0
  // with bin 1 gives 1, state 1 with bin 0 gives 0.
  if (index == 1) return static_cast<uint8_t>(bin);
  return static_cast<uint8_t>((g_CabacStateCost[index] >> 24) + (state & 1u));
}

constexpr std::array<uint32_t, 128> MakePacked() {
  std::array<uint32_t, 128> packed{};
  for (uint32_t index = 0; index < 128; ++index) {
    // index = s ^ bin: the state with valMps 0 coding `index & 1` has the same transition without valMps.
    const uint32_t next = kNextState[2 * (index & ~1u) + (index & 1)];
    packed[index] = ((next & ~1u) << 24) | (kEntropyBits[index] & 0xFFFFFF);
  }
  return packed;
}

int16_t At(const int16_t* coeffs, ptrdiff_t stride, uint16_t pos) { return coeffs[(pos >> 2) * stride + (pos & 3)]; }

}  // namespace

const std::array<uint32_t, 128> g_CabacStateCost = MakePacked();

int32_t ScanPosLast_C(const uint16_t* scan, const int16_t* coeffs, uint16_t* sign_masks, uint16_t* sig_masks,
                      uint8_t* counts, int32_t num_nonzero) {
  for (int g = 0; g < 64; ++g) {
    sign_masks[g] = 0;
    sig_masks[g] = 0;
    counts[g] = 0;
  }
  int32_t pos = 0;
  // Reaching num_nonzero is the loop's one exit, so it must be at least 1 and no more than the
  // block holds. Levels 5, 0, -3 with num_nonzero 2 give significance 101b, signs 10b, count 2 and
  // position 2.
  for (;; ++pos) {
    const int c = coeffs[scan[pos]];
    const int g = pos >> 4;
    if (c < 0) sign_masks[g] = static_cast<uint16_t>(sign_masks[g] + (1u << counts[g]));
    sig_masks[g] = static_cast<uint16_t>(sig_masks[g] * 2 + (c != 0 ? 1 : 0));
    if (c != 0) {
      ++counts[g];
      if (--num_nonzero == 0) break;
    }
  }
  return pos;
}

uint32_t FindPosFirstLast_C(const int16_t* coeffs, ptrdiff_t stride, const uint16_t* scan) {
  int last = 15;
  while (last >= 0 && At(coeffs, stride, scan[last]) == 0) --last;
  int first = 0;
  while (first < 16 && At(coeffs, stride, scan[first]) == 0) ++first;
  // An all-zero group gives 0xFFFFFF10. Its bit 31 comes from the -1 and is no parity, so test the
  // low byte for 16 first.
  const uint32_t packed = (static_cast<uint32_t>(last) << 8) | static_cast<uint32_t>(first);
  if (first > last) return packed;
  int sum = 0;
  for (int p = first; p <= last; ++p) sum += At(coeffs, stride, scan[p]);
  return (static_cast<uint32_t>(sum & 1) << 31) | packed;
}

uint32_t CostCoeffNxN4x4_C(const uint16_t* scan, const int16_t* coeffs, ptrdiff_t stride, uint16_t* magnitudes,
                           const uint8_t* sig_table_row, uint32_t sig_mask, uint8_t* sig_contexts, uint32_t ctx_offset,
                           uint32_t last_pos, uint32_t group_pos) {
  // Starting below 15 means a significant coefficient above last_pos is already known, which rules
  // out the inference at position 0.
  int count = last_pos < 15 ? 1 : 0;
  int stored = 0;
  uint32_t cost = 0;
  for (int p = static_cast<int>(last_pos); p >= 0; --p) {
    const uint32_t bin = sig_mask & 1;
    sig_mask >>= 1;
    // Past the first group, arriving at position 0 with nothing found implies a non-zero level
    // there: the flag costs nothing and its context stays unchanged.
    const bool inferred = p == 0 && group_pos != 0 && count == 0;
    if (!inferred) {
      const uint32_t ctx = p + group_pos == 0 ? 0 : sig_table_row[scan[p]] + ctx_offset;
      uint8_t& state = sig_contexts[ctx];
      cost += g_CabacStateCost[state ^ bin] & 0xFFFFFF;
      state = NextFromPacked(state, bin);
    }
    if (inferred || bin) {
      magnitudes[stored++] = static_cast<uint16_t>(std::abs(At(coeffs, stride, scan[p])));
      ++count;
    }
  }
  return cost & 0xFFFFFF;
}

int32_t CostCoeffRemain4x4_C(const uint16_t* magnitudes, int32_t count, int32_t first) {
  int32_t bits = 0;
  int k = 0;
  for (int32_t i = first; i < count; ++i) {
    const int v = magnitudes[i];
    // Only the first eight magnitudes carry greater1 flags, so from index 8 on the base is 1, also when no
    // greater2 flag was coded (first == 8).
    const int base = i < 8 ? (i == first ? 3 : 2) : 1;
    const int n = v - base;
    if (n < 0) continue;
    const int q = n >> k;
    // Below 3 the code is q ones, a zero and k bits; from 3 on the suffix grows with the prefix.
    // With k = 0, q = 4 costs 2 * 1 + 4 = 6 bits.
    bits += q < 3 ? q + 1 + k : 2 * (std::bit_width(static_cast<unsigned>(q - 2)) - 1) + 4 + k;
    if (v > 3 * (1 << k)) k = k + 1 < 4 ? k + 1 : 4;
  }
  return bits;
}

uint32_t CostC1C2Flag4x4_C(const uint16_t* magnitudes, int32_t count, uint8_t* contexts, int32_t greater2_distance) {
  uint32_t cost = 0;
  int c1 = 1;
  int first = 8;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t bin = magnitudes[i] > 1 ? 1 : 0;
    uint8_t& state = contexts[c1];
    cost += kEntropyBits[state ^ bin];
    state = kNextState[2u * state + bin];
    if (bin) {
      if (first == 8) first = i;
      c1 = 0;
    } else if (c1 > 0 && c1 < 3) {
      ++c1;
    }
  }
  // c1 ends at 0 exactly when some greater1 flag was 1, so first is a valid index here.
  if (c1 == 0) {
    const uint32_t bin = magnitudes[first] > 2 ? 1 : 0;
    uint8_t& state = contexts[greater2_distance];
    cost += kEntropyBits[state ^ bin];
    state = kNextState[2u * state + bin];
  }
  return (static_cast<uint32_t>(c1 + 4 * first) << 26) + (cost & 0xFFFFFF);
}

}  // namespace ovx_h265e
