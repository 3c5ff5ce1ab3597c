// Plain forms of the encoder's spare kernels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "h264_encoder/spare/spare_kernels.h"

namespace ovx_h264e {

// Gives the scalar results for Q8 packing, weighted and offset prediction, pair averaging and cost
// propagation, beside constant tables for chroma and half-sample filters that the scalar code does
// not read. The functions keep no state between calls and write only to the caller's buffers.
// Where the arithmetic wraps, saturates or rounds at a particular step, that step is part of the
// result and cannot be moved. AvcEncPropagateAmount_C produces signed 16-bit amounts, and
// AvcEncPropagateSplit_C divides such amounts among four neighbouring blocks.
const uint8_t AvcEncMcChromaUvAdjTab[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2}, {4, 4, 4, 4, 4, 4, 4, 4}, {6, 6, 6, 6, 6, 6, 6, 6}};

// Shuffles and tap pairs of the byte multiply-add half-sample filters. Byte k of a shuffled load stands for
// sample k - 2 of a group of 8 outputs.
alignas(16) const uint8_t HpelShufInner[16] = {3, 2, 4, 3, 5, 4, 6, 5, 7, 6, 8, 7, 9, 8, 10, 9};
// Used with HpelTapsOuter, entry for entry. Word 0 pairs samples -2 and -1 with taps 1 and -5, the
// left end of output 0; word 2 pairs samples 4 and 5 with taps -5 and 1, the right end of output
// 2.
alignas(16) const uint8_t HpelShufOuter[16] = {0, 1, 1, 2, 6, 7, 7, 8, 4, 5, 5, 6, 10, 11, 11, 12};
alignas(16) const int8_t HpelTapsOuter[16] = {1, -5, 1, -5, -5, 1, -5, 1, 1, -5, 1, -5, -5, 1, -5, 1};
// Both inner taps are 20, so the swapped order of each pair in HpelShufInner does not change the
// sum.
alignas(16) const int8_t HpelTapsInner[16] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
// Each row repeats one pair of neighbouring taps from 1, -5, 20, 20, -5, 1. The remaining pair,
// (20, 20), is HpelTapsInner.
alignas(16) const int8_t HpelTapsVertical[4][16] = {{1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5},
                                                    {-5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1},
                                                    {-5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20},
                                                    {20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5, 20, -5}};
// The six taps multiplied by -2, with two zero bytes closing each half.
alignas(16) const int8_t HpelTapsExtraCol[16] = {-2, 10, -40, -40, 10, -2, 0, 0, -2, 10, -40, -40, 10, -2, 0, 0};

namespace {

// a * b + c rounded once, as the fused instruction does, without the C library's fmaf (some runtimes
// compute it as a double sum rounded twice). The product of two floats is exact in a double; the sum is
// rounded to odd (its last bit set when the double sum is inexact), which makes the final rounding to
// float the correctly rounded one, since a double carries more than twice a float's precision.
float FusedMultiplyAdd(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b), z = static_cast<double>(c);
  const double s = p + z;
  // Recovers exactly what the addition rounded away, whichever operand is larger. It relies on
  // strict double evaluation: algebraic simplification by the compiler would reduce err to zero.
  const double zv = s - p;
  const double err = (p - (s - zv)) + (z - zv);
  if (err == 0.0) return static_cast<float>(s);
  uint64_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  // Adding 1 to the bit pattern raises the magnitude for either sign, so the step is up when the
  // error has the sign of s and down otherwise. An odd pattern already records the inexactness and
  // stays.
  if ((bits & 1) == 0) bits = (err > 0.0) == (s > 0.0) ? bits + 1 : bits - 1;  // towards the exact sum
  double odd;
  std::memcpy(&odd, &bits, sizeof odd);
  return static_cast<float>(odd);
}

}  // namespace

void AvcEncPackQ8Be_C(uint8_t* dst, const float* src, int count) {
  for (int i = 0; i < count; ++i) {
    const float t = src[i] * 256.0f;
    // Out of the 32-bit range, or not a number: the conversion's indefinite value, which saturates low.
    const int64_t q = t >= -2147483648.0f && t < 2147483648.0f ? static_cast<int64_t>(t) : INT32_MIN;
    // The range test comes before the integer cast, which is undefined for values that do not fit.
    // 1.5 becomes 384 and is stored as 0x01, 0x80; 200.0 becomes 51200 and saturates to 32767.
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(q, -32768, 32767)));
    dst[2 * i] = static_cast<uint8_t>(s >> 8);
    dst[2 * i + 1] = static_cast<uint8_t>(s);
  }
}

void AvcEncUnpackQ8Be_C(float* dst, const uint8_t* src, int count) {
  for (int i = 0; i < count; ++i) {
    // The cast through 16 bits restores the sign: 0xFE, 0x80 reads as -384 and gives -1.5. The
    // factor is exactly 1/256.
    const auto q = static_cast<int16_t>(static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]));
    dst[i] = static_cast<float>(q) * 0.00390625f;
  }
}

template <int W, WeightKind K>
void AvcEncMcWeight_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                      const AvcEncWeightRecord* weight, int height) {
  // Lane 0 stands for the whole record, since all lanes hold the same value.
  const int f = weight->asFactor[0], a = weight->asAddend[0];
  // The unsigned cast turns a negative count into a large one, and every count above 15 acts as
  // 15, which leaves only the sign of a 16-bit value.
  const int shift = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(weight->iLog2Denom), 15));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < W; ++c) {
      const int x = src[r * src_stride + c];
      int v;
      // Both kinds can express one weight. For w = 40, d = 5, o = 3 and x = 100, the multiply kind
      // holds 40 and 112 and gives (4000 + 112) >> 5 = 128; the rounding kind holds 320 and 3 and
      // gives 125 + 3 = 128.
      if constexpr (K == kWeightMul) {
        // The product's low 16 bits, a saturating add, a sign-extending shift.
        const int product = static_cast<int16_t>(static_cast<uint16_t>(x * f));
        v = std::clamp(product + a, -32768, 32767) >> shift;
      } else {
        // Rounded x * f / 256, then a wrapping add.
        v = static_cast<int16_t>(static_cast<uint16_t>((((x << 7) * f + 16384) >> 15) + a));
      }
      dst[r * dst_stride + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

template <int W, bool kAdd>
void AvcEncMcOffset_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                      const AvcEncWeightRecord* weight, int height) {
  // One byte of the lane is the whole magnitude: an offset of 5 is stored as 0x0505, so the full
  // lane must not be used.
  const int m = static_cast<uint8_t>(weight->asFactor[0]);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < W; ++c) {
      const int x = src[r * src_stride + c];
      dst[r * dst_stride + c] = static_cast<uint8_t>(kAdd ? std::min(x + m, 255) : std::max(x - m, 0));
    }
}

// The template bodies are local to this file, so other files can link only the instances listed.
// The rounding kind has none for 12 columns.
template void AvcEncMcWeight_C<4, kWeightMul>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<8, kWeightMul>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<12, kWeightMul>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<16, kWeightMul>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<20, kWeightMul>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<4, kWeightRound>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<8, kWeightRound>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<16, kWeightRound>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcWeight_C<20, kWeightRound>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<4, true>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<8, true>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<12, true>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<16, true>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<20, true>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<4, false>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<8, false>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<12, false>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<16, false>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);
template void AvcEncMcOffset_C<20, false>(uint8_t*, int, const uint8_t*, int, const AvcEncWeightRecord*, int);

void AvcEncPropagateAmount_C(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                             const uint16_t* scale, const float* factor, int len) {
  const float f = *factor;
  for (int i = 0; i < len; ++i) {
    const int c = intra[i];
    // The mask drops the top two bits, which AvcEncPropagateSplit_C tests as flags in its cost
    // words. Capping at the intra cost keeps num from going negative.
    const int num = c - std::min(inter[i] & 0x3FFF, c);
    if (c == 0) {
      dst[i] = 0;  // nothing to share out
      continue;
    }
    // Dividing first and fusing scale * f into the quotient fixes where rounding happens; another
    // order can change the last bit. With incoming 100, intra 200, inter 50 and scale * f = 1, the
    // result is (1 + 0.5) * 150 = 225.
    const float q = static_cast<float>(incoming[i]) / static_cast<float>(c);
    const float a = FusedMultiplyAdd(static_cast<float>(scale[i]), f, q) * static_cast<float>(num);
    const float r = std::nearbyint(a);
    // The limits are compared as floats, so the integer cast only sees values that fit.
    dst[i] = static_cast<int16_t>(r >= 32767.0f ? 32767 : r <= -32768.0f ? -32768 : static_cast<int>(r));
  }
}

void AvcEncPropagateSplit_C(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                            AvcEncPropagateSplitGroup* out, int w, int row, int len) {
  const auto wrap = [](int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
  for (int i = 0; i < len; ++i) {
    AvcEncPropagateSplitGroup& g = out[i / 8];
    const int k = i % 8;
    int a = amounts[i];
    // Only blocks with both flag bits set are scaled: an amount of 100 with w = 32 becomes (3200 +
    // 32) >> 6 = 50.
    if ((costs[i] & 0xC000) == 0xC000) a = (a * (w & 0xFFFF) + 32) >> 6;
    const int mx = mvs[2 * i], my = mvs[2 * i + 1];
    // The shift rounds down, which agrees with the non-negative fraction taken by & 31. A vector
    // of -5 gives block i - 1 and fraction 27, so most of the weight falls on that block's right
    // neighbour.
    g.position[k][0] = wrap(i + (mx >> 5));
    g.position[k][1] = wrap(row + (my >> 5));
    const int fx = mx & 31, fy = my & 31;
    const auto share = [a](int weight) { return static_cast<int16_t>((a * weight + 512) >> 10); };
    // The four weights add up to 32 * 32 = 1024, hence the shift by 10. With an amount of 100, fx
    // = 8 and fy = 0 the shares are 75, 25, 0 and 0. Each share is rounded separately, so their
    // sum can differ from the amount: 2 split into four equal parts gives 1 each.
    g.upper[k][0] = share((32 - fx) * (32 - fy));
    g.upper[k][1] = share(fx * (32 - fy));
    g.lower[k][0] = share((32 - fx) * fy);
    g.lower[k][1] = share(fx * fy);
  }
}

// The sum is formed in int, so two samples of 255 do not overflow, and halves round up: 10 and 11
// give 11.
template <int W>
void AvcEncPairAvg_C(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                     int height) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < W; ++c)
      dst[r * dst_stride + c] = static_cast<uint8_t>((src1[r * src_stride + c] + src2[r * src_stride + c] + 1) >> 1);
}
template void AvcEncPairAvg_C<4>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
template void AvcEncPairAvg_C<8>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
template void AvcEncPairAvg_C<12>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
template void AvcEncPairAvg_C<16>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
template void AvcEncPairAvg_C<20>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
template void AvcEncPairAvg_C<32>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);

}  // namespace ovx_h264e
