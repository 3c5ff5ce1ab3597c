// The residual coding cost rows of the kernel list: the last position with the group summaries, the
// significance flags of a group, its greater-than-1 and greater-than-2 flags and its remainder bits. Each
// gives the portable form's cost, summaries and context states bit for bit; the vector work is only in
// gathering a group's magnitudes and contexts, since every bin depends on the state the previous one left.
#include <immintrin.h>

#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/records/rd_cabac_state.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {
// The bin costs by (state ^ bin) and the next states by 2 * state + bin, as plain pointers.
[[maybe_unused]] constexpr const uint32_t* kBits = kEntropyBits.data();
[[maybe_unused]] constexpr const uint8_t* kNext = kNextState.data();
}  // namespace

#if defined(OVX_SIMD_ISA_sse2)

// Whole groups of 16 positions without a branch inside: the sign of the k-th non-zero level goes to bit k
// by a shift of the running count, the significance bitmap grows by doubling, and the last group's bitmap
// loses its trailing zeros (the positions after the last level) in one bit scan.
int32_t ScanPosLast(const uint16_t* scan, const int16_t* coeffs, uint16_t* sign_masks, uint16_t* sig_masks,
                    uint8_t* counts, int32_t num_nonzero) {
  const __m128i zero = _mm_setzero_si128();
  for (int g = 0; g < 64; g += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sign_masks + g), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sig_masks + g), zero);
  }
  for (int g = 0; g < 64; g += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + g), zero);
  int g = 0;
  uint32_t sig = 0;
  for (;; ++g) {
    const uint16_t* s = scan + 16 * g;
    uint32_t count = 0, signs = 0;
    sig = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      const int32_t v = coeffs[s[i]];
      const uint32_t nonzero = v != 0 ? 1u : 0u;
      signs |= (v < 0 ? 1u : 0u) << count;
      sig = 2 * sig + nonzero;
      count += nonzero;
    }
    counts[g] = static_cast<uint8_t>(count);
    sign_masks[g] = static_cast<uint16_t>(signs);
    num_nonzero -= static_cast<int32_t>(count);
    if (num_nonzero <= 0) break;
    sig_masks[g] = static_cast<uint16_t>(sig);
  }
  // The last group holds the last level, so its bitmap is not zero.
  const int trailing = __builtin_ctz(sig);
  sig_masks[g] = static_cast<uint16_t>(sig >> trailing);
  return 16 * g + 15 - trailing;
}

// The eight flags' tests are two packed comparisons after unsigned saturating subtractions, which stay
// right for every 16-bit magnitude (a level of -32768 gives 32768); the first level above 1 is one bit scan
// with a sentinel at bit 8. The flags are then coded with the increments 1, 2, 3, 3, ... up to and
// including that level and 0 after it. The greater-than-2 context lies outside the set's four.
uint32_t CostC1C2Flag(const uint16_t* magnitudes, int32_t count, uint8_t* contexts, int32_t greater2_distance) {
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(magnitudes));
  const __m128i zero = _mm_setzero_si128();
  const __m128i at_most1 = _mm_cmpeq_epi16(_mm_subs_epu16(m, _mm_set1_epi16(1)), zero);
  const __m128i at_most2 = _mm_cmpeq_epi16(_mm_subs_epu16(m, _mm_set1_epi16(2)), zero);
  // Bits 0-7: greater than 1; bits 8-15: greater than 2.
  const uint32_t above = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(at_most1, at_most2))) & 0xFFFFu;
  const uint32_t flagged = above & ((1u << count) - 1);
  const int first = __builtin_ctz((flagged & 0xFFu) | 0x100u);
  // The four greater-than-1 states stay in registers: increment 1 codes the first flag, 2 the second and
  // 3 the rest up to the first level above 1; increment 0 the flags after it.
  uint32_t cost = 0;
  uint32_t s0 = contexts[0], s1 = contexts[1], s2 = contexts[2], s3 = contexts[3];
  const auto code = [&](uint32_t& state, uint32_t bin) {
    cost += kBits[state ^ bin];
    state = kNext[2u * state + bin];
  };
  const int rising_end = first < count ? first : count - 1;
  code(s1, above & 1);
  if (rising_end >= 1) code(s2, (above >> 1) & 1);
  for (int i = 2; i <= rising_end; ++i) code(s3, (above >> i) & 1);
  for (int i = rising_end + 1; i < count; ++i) code(s0, (above >> i) & 1);
  contexts[0] = static_cast<uint8_t>(s0);
  contexts[1] = static_cast<uint8_t>(s1);
  contexts[2] = static_cast<uint8_t>(s2);
  contexts[3] = static_cast<uint8_t>(s3);
  int c1 = count < 2 ? count + 1 : 3;
  if (first < count) {
    c1 = 0;
    const uint32_t bin = (above >> (8 + first)) & 1;
    uint8_t& state = contexts[greater2_distance];
    cost += kBits[state ^ bin];
    state = kNext[2u * state + bin];
  }
  return (static_cast<uint32_t>(c1 + 4 * first) << 26) + (cost & 0xFFFFFFu);
}

#endif

#if defined(OVX_SIMD_ISA_sse41)

// The group's 16 magnitudes and context indices are put into processing order (scan position s0 down to
// 0) by byte shuffles. The control s0 - j reverses the group's own 16-entry scan (it turns negative, and
// so selects zero, past s0), so nothing beyond the scan, the group's four rows and its 16 increments is
// read. The loop then reads memory only for the context byte and the table word.
uint32_t CostCoeffNxN(const uint16_t* scan, const int16_t* coeffs, ptrdiff_t stride, uint16_t* magnitudes,
                      const uint8_t* sig_table_row, uint32_t sig_mask, uint8_t* sig_contexts, uint32_t ctx_offset,
                      uint32_t last_pos, uint32_t group_pos) {
  const auto row = [&](ptrdiff_t y) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + y * stride)); };
  // |-32768| is 32768 as an unsigned word, as in the portable form.
  const __m128i a01 = _mm_abs_epi16(_mm_unpacklo_epi64(row(0), row(1)));
  const __m128i a23 = _mm_abs_epi16(_mm_unpacklo_epi64(row(2), row(3)));
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const __m128i lo = _mm_packus_epi16(_mm_and_si128(a01, low_byte), _mm_and_si128(a23, low_byte));
  const __m128i hi = _mm_packus_epi16(_mm_srli_epi16(a01, 8), _mm_srli_epi16(a23, 8));
  const __m128i raster = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8)));
  const __m128i control = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(last_pos)),
                                       _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m128i order = _mm_shuffle_epi8(raster, control);
  const __m128i mlo = _mm_shuffle_epi8(lo, order), mhi = _mm_shuffle_epi8(hi, order);
  alignas(16) uint16_t mag[16];
  alignas(16) uint8_t ctx[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(mag), _mm_unpacklo_epi8(mlo, mhi));
  _mm_store_si128(reinterpret_cast<__m128i*>(mag + 8), _mm_unpackhi_epi8(mlo, mhi));
  const __m128i increments = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sig_table_row));
  _mm_store_si128(reinterpret_cast<__m128i*>(ctx),
                  _mm_add_epi8(_mm_shuffle_epi8(increments, order), _mm_set1_epi8(static_cast<char>(ctx_offset))));

  const int s0 = static_cast<int>(last_pos);
  uint32_t cost = 0;
  int n = 0;
  const auto code = [&](uint8_t& state, uint32_t bin) {
    cost += kBits[state ^ bin];
    state = kNext[2u * state + bin];
  };
  for (int j = 0; j < s0; ++j) {
    const uint32_t bin = (sig_mask >> j) & 1;
    magnitudes[n] = mag[j];
    code(sig_contexts[ctx[j]], bin);
    n += static_cast<int>(bin);
  }
  // Scan position 0: inferred significant in a coded group before the last whose other flags are all 0,
  // except in the group of the DC coefficient, where it is coded on context 0.
  const uint32_t bin = (sig_mask >> s0) & 1;
  magnitudes[n] = mag[s0];
  if (s0 != 15 || n != 0 || group_pos == 0) code(sig_contexts[group_pos == 0 ? 0 : ctx[s0]], bin);
  return cost & 0xFFFFFFu;
}

// Scalar: the Rice parameter and the length chosen with conditional moves, the escape length from a
// reverse bit scan. The base level is fixed per run of indices (3 for a first index below 8, then 2 up to
// index 7, then 1), so the loops carry only the Rice parameter from one level to the next.
namespace {

[[gnu::always_inline]] inline void RemainBits(int32_t v, int32_t base, int32_t& k, int32_t& bits) {
  const int32_t c = v - base;
  const uint32_t q = static_cast<uint32_t>(c < 0 ? 0 : c) >> k;
  const int32_t escape = 2 * (31 - __builtin_clz((q - 2) | 1u)) + 4 + k;
  const int32_t length = q < 3 ? static_cast<int32_t>(q) + 1 + k : escape;
  bits += c < 0 ? 0 : length;
  // A magnitude below its base is at most 2, never above 3 << k. The parameter rises at most four
  // times a group, so this branch is rarely taken.
  if (__builtin_expect(v > (3 << k) && k < 4, 0)) ++k;
}

}  // namespace

int32_t CostCoeffRemain(const uint16_t* magnitudes, int32_t count, int32_t first) {
  int32_t bits = 0;
  int32_t k = 0;
  int32_t i = first;
  if (i < 8 && i < count) RemainBits(magnitudes[i++], 3, k, bits);
  for (const int32_t flagged = count < 8 ? count : 8; i < flagged; ++i) RemainBits(magnitudes[i], 2, k, bits);
  for (; i < count; ++i) RemainBits(magnitudes[i], 1, k, bits);
  return bits;
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kBlockCostKernels)
