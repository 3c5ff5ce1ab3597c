// Quantisers, dequantisers, decimation scores, chroma DC trimming, zigzag scans and the last non-zero
// finders. Levels and coefficients share the transposed layout of the transforms.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

// The bias is added to the magnitude and the sign is put back afterwards, so c and -c give
// opposite levels. The product is taken in unsigned 32 bits before the shift by 16. With mf 13107
// and bias 10, c = 100 gives (110 * 13107) >> 16 = 21 and c = -100 gives -21.
inline int16_t QuantOne(int c, int mf, int bias) {
  if (c > 0) return static_cast<int16_t>((static_cast<uint32_t>(bias + c) * static_cast<uint32_t>(mf)) >> 16);
  return static_cast<int16_t>(-static_cast<int>((static_cast<uint32_t>(bias - c) * static_cast<uint32_t>(mf)) >> 16));
}

}  // namespace

int AvcQuant8x8_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias) {
  int nz = 0;
  for (int i = 0; i < 64; ++i) nz |= (dct[i] = QuantOne(dct[i], mf[i], bias[i]));
  return nz != 0;
}

int AvcQuant4x4x4_C(int16_t dct[4][16], const uint16_t mf[16], const uint16_t bias[16]) {
  int mask = 0;
  // AvcQuant4x4_C returns exactly 0 or 1, which lets the shift place it as the bit of block b:
  // levels left in blocks 0 and 3 alone give 9.
  for (int b = 0; b < 4; ++b) mask |= AvcQuant4x4_C(dct[b], mf, bias) << b;
  return mask;
}

int AvcQuant4x4Dc_C(int16_t* dct, int mf, int bias) {
  int nz = 0;
  for (int i = 0; i < 16; ++i) nz |= (dct[i] = QuantOne(dct[i], mf, bias));
  return nz != 0;
}

int AvcQuant2x2Dc_C(int16_t* dct, int mf, int bias) {
  int nz = 0;
  for (int i = 0; i < 4; ++i) nz |= (dct[i] = QuantOne(dct[i], mf, bias));
  return nz != 0;
}

namespace {

inline int16_t DequantOne(int c, int m, int shift) {
  // Shift 0 has to take this branch, because the rounding term below would then shift by -1. For
  // negative shifts half a step is added first: c = 3, m = 160 and shift = -4 give (480 + 8) >> 4
  // = 30.
  if (shift >= 0) return static_cast<int16_t>((c * m) << shift);
  return static_cast<int16_t>((c * m + (1 << (-shift - 1))) >> -shift);
}
}  // namespace

void AvcDequant8x8_C(int16_t* dct, const int32_t table[6][64], int qp) {
  const int shift = qp / 6 - 6;
  for (int i = 0; i < 64; ++i) dct[i] = DequantOne(dct[i], table[qp % 6][i], shift);
}

void AvcDequant4x4Dc_C(int16_t* dct, const int32_t table[6][16], int qp) {
  const int shift = qp / 6 - 6, m = table[qp % 6][0];
  for (int i = 0; i < 16; ++i) dct[i] = DequantOne(dct[i], m, shift);
}

void AvcDequant2x2Dc_C(int16_t* dct, const int32_t table[6][16], int qp) {
  const int shift = qp / 6 - 5, m = table[qp % 6][0];
  for (int i = 0; i < 4; ++i) {
    if (shift >= 0) {
      dct[i] = static_cast<int16_t>(dct[i] * static_cast<int16_t>(m << shift));
    } else {
      // Unlike DequantOne, this right shift adds no rounding term, so a product of 15 at shift -1
      // gives 7 and not 8.
      dct[i] = static_cast<int16_t>((dct[i] * m) >> -shift);
    }
  }
}

namespace {

constexpr uint8_t DecimateTable4[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t DecimateTable8[64] = {3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

template <int kFirst, int kLast>
int DecimateScore(const int16_t* l, const uint8_t* table) {
  // Zeros after the last non-zero level cost nothing. From there down, each level of size 1 adds
  // the table entry for the run of zeros before it. With kFirst 0 the levels 1, 0, 0, -1 score
  // table[2] = 2 for the -1 and table[0] = 3 for the 1, together 5.
  int i = kLast;
  while (i >= kFirst && l[i] == 0) --i;
  int score = 0;
  while (i >= kFirst) {
    if (l[i] != 1 && l[i] != -1) return 9;
    int run = 0;
    --i;
    while (i >= kFirst && l[i] == 0) --i, ++run;
    score += table[run];
  }
  return score;
}
int DecimateScore15(const int16_t* l) { return DecimateScore<1, 15>(l, DecimateTable4); }
int DecimateScore16(const int16_t* l) { return DecimateScore<0, 15>(l, DecimateTable4); }
int DecimateScore64(const int16_t* l) { return DecimateScore<0, 63>(l, DecimateTable8); }

}  // namespace

int AvcOptimizeChromaDc_C(int16_t dct[4], int dmf) {
  auto recon = [&](int out[4]) {
    const int a = dct[0], b = dct[1], c = dct[2], d = dct[3];
    out[0] = (((a + b) + (c + d)) * dmf >> 5) + 32;
    out[1] = (((a + b) - (c + d)) * dmf >> 5) + 32;
    out[2] = (((a - b) + (c - d)) * dmf >> 5) + 32;
    out[3] = (((a - b) - (c - d)) * dmf >> 5) + 32;
  };
  int base[4];
  recon(base);
  bool all_small = true;
  for (int v : base) all_small = all_small && static_cast<uint16_t>(v) < 64;
  // The four values lie in 0..63, so nothing is left above their low six bits. The levels stay in
  // dct as they were, and the 0 returned is what tells the caller about it.
  if (all_small) return 0;
  int result = 0;
  // Levels go towards zero one step at a time, position 3 first, and a step is kept while no
  // reconstructed value changes above its low six bits. Comparing with base instead of the
  // previous step keeps small drifts from adding up. The result turns 1 as soon as one level has
  // to stay.
  for (int k = 3; k >= 0; --k) {
    while (dct[k] != 0) {
      const int16_t old = dct[k];
      dct[k] = static_cast<int16_t>(old > 0 ? old - 1 : old + 1);
      int now[4];
      recon(now);
      bool changed = false;
      for (int i = 0; i < 4; ++i)
        changed = changed || ((static_cast<uint16_t>(now[i]) ^ static_cast<uint16_t>(base[i])) & 0xFFC0);
      if (changed) {
        dct[k] = old;
        result = 1;
        break;
      }
    }
  }
  return result;
}

namespace {

// The frame zigzag scans of H.264 8.5.6 in the transposed layout.
}  // namespace

void AvcZigzag4x4_C(int16_t* out, const int16_t* in) {
  for (int k = 0; k < 16; ++k) out[k] = in[kZigzag4x4[k]];
}

void AvcZigzag8x8_C(int16_t* out, const int16_t* in) {
  for (int k = 0; k < 64; ++k) out[k] = in[kZigzag8x8[k]];
}

void AvcZigzag4x4Ac_C(int16_t* out, const int16_t* in) {
  for (int k = 0; k < 15; ++k) out[k] = in[kZigzag4x4[k + 1]];
}

void AvcScanChromaDc2x2_C(int16_t* out, const int16_t* in) {
  out[0] = in[0];
  out[1] = in[2];
  out[2] = in[1];
  out[3] = in[3];
}

namespace {

template <int N>
int LastCoeff(const int16_t* l) {
  for (int i = N - 1; i >= 0; --i)
    if (l[i] != 0) return i;
  return -1;
}

void BuildMvCostTable(int16_t* centre, int lambda, float bias) {
  // L(x) = 2 floor(log2 x) + 2 log2(1 + m / 128), m the seven bits after the leading one of x.
  float fraction[128];
  for (int m = 0; m < 128; ++m) fraction[m] = 2.0f * std::log2(1.0f + static_cast<float>(m) / 128.0f);
  for (int i = 1; i <= kMvCostTableRange; ++i) {
    const uint32_t x = static_cast<uint32_t>(i) + 1;
    const int lead = static_cast<int>(std::bit_width(x)) - 1;
    // The leading one is masked off and the next seven bits index the fractions. For i = 4, x is 5
    // and lead is 2, so m = (5 << 5) & 127 = 32 and L is 4 + 2 log2(1.25), about 4.64.
    const uint32_t m = lead >= 7 ? (x >> (lead - 7)) & 127 : (x << (7 - lead)) & 127;
    const float l = 2.0f * static_cast<float>(lead) + fraction[m];
    const int16_t v = static_cast<int16_t>(static_cast<int32_t>(l * static_cast<float>(lambda) + bias));
    centre[i] = centre[-i] = v;
  }
}

}  // namespace

int AvcQuant4x4_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias) {
  int nz = 0;
  for (int i = 0; i < 16; ++i) nz |= (dct[i] = QuantOne(dct[i], mf[i], bias[i]));
  return nz != 0;
}

void AvcDequant4x4_C(int16_t* dct, const int32_t table[6][16], int qp) {
  const int shift = qp / 6 - 4;
  for (int i = 0; i < 16; ++i) dct[i] = DequantOne(dct[i], table[qp % 6][i], shift);
}

int LastCoeff4(const int16_t* levels) { return LastCoeff<4>(levels); }
int LastCoeff15(const int16_t* levels) { return LastCoeff<15>(levels); }
int LastCoeff16(const int16_t* levels) { return LastCoeff<16>(levels); }
int LastCoeff64(const int16_t* levels) { return LastCoeff<64>(levels); }

void ScanFuncInit(DspFunctionTable& t) {
  t.Zigzag4x4 = AvcZigzag4x4_C;
  t.Zigzag8x8 = AvcZigzag8x8_C;
  t.Zigzag4x4Ac = AvcZigzag4x4Ac_C;
  t.ScanChromaDc2x2 = AvcScanChromaDc2x2_C;
}

void QuantFuncInit(DspFunctionTable& t) {
  t.Quant4x4 = AvcQuant4x4_C;
  t.Quant8x8 = AvcQuant8x8_C;
  t.Quant4x4x4 = AvcQuant4x4x4_C;
  t.Quant4x4Dc = AvcQuant4x4Dc_C;
  t.Quant2x2Dc = AvcQuant2x2Dc_C;
  t.Dequant4x4 = AvcDequant4x4_C;
  t.Dequant8x8 = AvcDequant8x8_C;
  t.Dequant4x4Dc = AvcDequant4x4Dc_C;
  t.Dequant2x2Dc = AvcDequant2x2Dc_C;
  t.DecimateScore15 = DecimateScore15;
  t.DecimateScore16 = DecimateScore16;
  t.DecimateScore64 = DecimateScore64;
  t.OptimizeChromaDc = AvcOptimizeChromaDc_C;
  t.BuildMvCostTable = BuildMvCostTable;
  // The list lengths fit the H.264 block categories 0 to 5: 16 levels for luma DC and 4x4 blocks,
  // 15 where the DC is coded apart, 4 for chroma DC and 64 for 8x8 blocks.
  t.LastCoeffByCat[0] = t.LastCoeffByCat[2] = LastCoeff16;
  t.LastCoeffByCat[1] = t.LastCoeffByCat[4] = LastCoeff15;
  t.LastCoeffByCat[3] = LastCoeff4;
  t.LastCoeffByCat[5] = LastCoeff64;
}

}  // namespace ovx_h264e
