// Plain forms of the decoder's spare kernels, and the rounding tables of the chroma averages.
#include <algorithm>
#include <cstdlib>

#include "h264_common/deblock_filters.h"
#include "h264_decoder/spare/spare_kernels.h"

namespace ovx_h264d {

// Rows by y >> 1, columns by x >> 1.
alignas(8) const uint16_t AvcDecChromaRndTab2D[16][4] = {
    {0, 0, 0, 0},     {16, 16, 16, 16}, {32, 32, 32, 32}, {16, 16, 16, 16}, {32, 32, 32, 32}, {28, 28, 28, 28},
    {32, 32, 32, 32}, {28, 28, 28, 28}, {0, 0, 0, 0},     {32, 32, 32, 32}, {16, 16, 16, 16}, {32, 32, 32, 32},
    {32, 32, 32, 32}, {28, 28, 28, 28}, {32, 32, 32, 32}, {28, 28, 28, 28}};
// Each entry is the two-dimensional bias divided by 8 with the fraction dropped, so 28 becomes 3,
// not 3.5. Nothing is lost: a sum with weights of 8 is a whole number, so adding 3 or 3.5 before a
// shift by 3 gives the same result.
alignas(8) const uint16_t AvcDecChromaRndTab1D[16][4] = {
    {0, 0, 0, 0}, {2, 2, 2, 2}, {4, 4, 4, 4}, {2, 2, 2, 2}, {4, 4, 4, 4}, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3},
    {0, 0, 0, 0}, {4, 4, 4, 4}, {2, 2, 2, 2}, {4, 4, 4, 4}, {4, 4, 4, 4}, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}};

template <int W, ChromaRounding R>
void AvcDecMcChromaAvg_C(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  // The four weights add up to 64 for every pair of fractions in 0..7. With x = 3 and y = 2 they
  // are 30, 18, 10 and 6. As no bias exceeds 32, the sum shifted by 6 stays within 0..255 and
  // needs no clamp.
  const int a = (8 - x) * (8 - y), b = x * (8 - y), c = (8 - x) * y, d = x * y;
  // Fractions 0..7 give table entries 0..15. For x = 3 and y = 2 the entry is 4 * 1 + 1 = 5, a
  // bias of 28. The four lanes of an entry are equal, so lane 0 is enough.
  const int bias = R == kChromaRoundStd   ? 32
                   : R == kChromaRoundLow ? 28
                                          : AvcDecChromaRndTab2D[4 * (y >> 1) + (x >> 1)][0];
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * stride;
    uint8_t* o = dst + r * stride;
    for (int i = 0; i < W; ++i) {
      // Taps of weight 0 are not read: a zero fraction leaves out the column or row past the block.
      int sum = a * s[i] + bias;
      if (b != 0) sum += b * s[i + 1];
      if (c != 0) sum += c * s[i + stride];
      if (d != 0) sum += d * s[i + stride + 1];
      const int p = sum >> 6;
      // The added 1 makes a tie round up: 10 already in dst and a prediction of 13 give 24 >> 1 =
      // 12.
      o[i] = static_cast<uint8_t>((o[i] + p + 1) >> 1);
    }
  }
}

// The template bodies live only in this source file, so other files can link just the widths and
// roundings instantiated here. A new row in spare_rows.h with another combination needs its own
// line.
template void AvcDecMcChromaAvg_C<8, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<8, kChromaRoundLow>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<8, kChromaRoundTab>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<4, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<4, kChromaRoundTab>(uint8_t*, const uint8_t*, int, int, int, int);
template void AvcDecMcChromaAvg_C<2, kChromaRoundStd>(uint8_t*, const uint8_t*, int, int, int, int);

namespace {

// Reads the row directly above the block, which must exist. The total is at most 16 * 255 = 4080.
// Fill writes rows 0 to 15 only, so it leaves these samples as they were.
int SumAbove(const uint8_t* dst) {
  int t = 0;
  for (int c = 0; c < 16; ++c) t += dst[c - kDcFillStride];
  return t;
}

// The clamp comes before the narrowing to 8 bits; otherwise 300 would turn into 44.
void Fill(uint8_t* dst, int value) {
  const auto v = static_cast<uint8_t>(std::clamp(value, 0, 255));
  for (int r = 0; r < 16; ++r) std::fill_n(dst + r * kDcFillStride, 16, v);
}

}  // namespace

// No rounding term is added here, so any rounding has to arrive inside sum. With 16 samples of 100
// above and sum = 1616, the value is 3216 >> 5 = 100. Totals from 8160 upward all end at 255.
void AvcDecIntraDcCore16x16_C(uint8_t* dst, int32_t sum) {
  Fill(dst, std::min(SumAbove(dst) + static_cast<int>(sum & 0xFFFF), 65535) >> 5);
}

void AvcDecIntraDcTop16x16_C(uint8_t* dst) { Fill(dst, (SumAbove(dst) + 8) >> 4); }

// Bits above the low 16 are dropped before the sign is read: 65535 counts as -1 and fills with 0,
// while 70000 counts as 4464 and fills with 255.
void AvcDecIntraDcFill16x16_C(uint8_t* dst, int32_t value) {
  Fill(dst, static_cast<int16_t>(static_cast<uint16_t>(value)));
}

// The positions form a grid eight entries wide: one block right adds 1, one block down adds 8, and
// the next plane adds 40. Luma block 6, at x = 2 and y = 1, is at 12 + 2 + 8 = 22.
const uint8_t AvcDecNnzPos[48] = {
    12, 13, 20,  21,  14, 15, 22,  23,  28,  29,  36,  37,  30,  31,  38,  39,    // luma
    52, 53, 60,  61,  54, 55, 62,  63,  68,  69,  76,  77,  70,  71,  78,  79,    // second plane
    92, 93, 100, 101, 94, 95, 102, 103, 108, 109, 116, 117, 110, 111, 118, 119};  // third plane

namespace {

// Keeps the low 16 bits and reads them as signed, as a 16-bit SIMD lane does: 40000 becomes
// -25536. The sums themselves are formed in int, where they cannot overflow.
int16_t Wrap(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// One pass of the 4-point transform on 16-bit values: in[0..3] at frequencies 0..3, out[0..3] at positions.
void Transform4(const int16_t in[4], int16_t out[4]) {
  const int16_t a = Wrap(in[0] + in[2]), b = Wrap(in[0] - in[2]);
  // The halving drops the low bit before the sum, so the order of operations is part of the exact
  // result. An input of 3 at frequency 1 alone gives d = 1 and e = 3, hence outputs 3, 1, -1, -3.
  const int16_t d = Wrap((in[1] >> 1) - in[3]), e = Wrap(in[1] + (in[3] >> 1));
  out[0] = Wrap(a + e);
  out[1] = Wrap(b + d);
  out[2] = Wrap(b - d);
  out[3] = Wrap(a - e);
}

void DcAdd(uint8_t* dst, const int16_t* coef, int stride, int n) {
  // The shift rounds toward minus infinity after the bias: c0 = 100 adds 2 and c0 = -100 adds -2.
  // The sum is an int and does not wrap.
  const int d = (coef[0] + 32) >> 6;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) dst[y * stride + x] = static_cast<uint8_t>(std::clamp(dst[y * stride + x] + d, 0, 255));
}

// What a rule does to one block, or to one pair (block 2k at `dst`, 2k + 1 four samples to its right).
template <IdctRule R>
void Reconstruct(uint8_t* dst, const int16_t* coef, int stride, int n, uint8_t* dst_right, const int16_t* coef_right,
                 int n_right) {
  if constexpr (R == kIdctPairPlain || R == kIdctPairIntra) {
    // One non-zero count sends both blocks through the transform, so a neighbour with count 0
    // still has its coefficient 0 applied. A neighbour of all zeros is unchanged, since 32 >> 6 is
    // 0.
    if (n != 0 || n_right != 0) {
      AvcDecIdctAdd4x4_C(dst, coef, stride);
      AvcDecIdctAdd4x4_C(dst_right, coef_right, stride);
    } else if (R == kIdctPairIntra && (coef[0] != 0 || coef_right[0] != 0)) {
      AvcDecIdctDcAdd4x4_C(dst, coef, stride);
      AvcDecIdctDcAdd4x4_C(dst_right, coef_right, stride);
    }
  } else {
    // Under kIdctPlainDc, a count of 1 with c0 non-zero means that the single coefficient is c0.
    // Under kIdctIntraDc, c0 can be non-zero while the count is 0, so the count does not cover it
    // there.
    const bool dc_only = R == kIdctPlainDc   ? n == 1 && coef[0] != 0
                         : R == kIdctIntraDc ? n == 0 && coef[0] != 0
                                             : false;
    // At most one of the two flags is true for any rule, so a block's residual is added once.
    // Under kIdctPlainDc, n = 1 with c0 = 0 lands here, because the coefficient sits elsewhere.
    const bool transform = R == kIdctIntra ? n != 0 || coef[0] != 0 : n != 0 && !dc_only;
    if (dc_only) AvcDecIdctDcAdd4x4_C(dst, coef, stride);
    if (transform) AvcDecIdctAdd4x4_C(dst, coef, stride);
  }
}

template <IdctRule R>
void Blocks(uint8_t* plane, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz, int first) {
  constexpr bool kPairs = R == kIdctPairPlain || R == kIdctPairIntra;
  // first doubles as the plane selector: 0 walks the 16 luma blocks, any other start walks four
  // chroma blocks. Offsets and counts are indexed by the absolute block number b, coefficients by
  // b - first, so coef must already point at the plane's own part.
  for (int b = first; b < first + (first == 0 ? 16 : 4); b += kPairs ? 2 : 1) {
    const int16_t* c = coef + 16 * (b - first);
    // The right block is placed 4 samples after the left one and offsets[b + 1] is not read, so
    // the pair rules need the two to be neighbours. The other rules ignore the last three
    // arguments.
    Reconstruct<R>(plane + offsets[b], c, stride, nnz[AvcDecNnzPos[b]], plane + offsets[b] + 4, c + 16,
                   kPairs ? nnz[AvcDecNnzPos[b + 1]] : 0);
  }
}

// The 8-point transform on 16-bit values with wrap-around.
void Transform8(const int16_t x[8], int16_t y[8]) {
  const int16_t a0 = Wrap(x[0] + x[4]), a2 = Wrap(x[0] - x[4]);
  const int16_t a4 = Wrap((x[2] >> 1) - x[6]), a6 = Wrap(x[2] + (x[6] >> 1));
  const int16_t b0 = Wrap(a0 + a6), b2 = Wrap(a2 + a4), b4 = Wrap(a2 - a4), b6 = Wrap(a0 - a6);
  // Each sum is wrapped before a later line shifts it, which matches 16-bit lanes; wrapping after
  // the shift could change the result. An input of 4 at x[1] alone gives a1 = 0, a3 = 4, a5 = -4,
  // a7 = 6 and outputs 6, 5, 3, 1, -1, -3, -5, -6.
  const int16_t a1 = Wrap(x[5] - x[3] - x[7] - (x[7] >> 1));
  const int16_t a3 = Wrap(x[1] + x[7] - x[3] - (x[3] >> 1));
  const int16_t a5 = Wrap(x[7] - x[1] + x[5] + (x[5] >> 1));
  const int16_t a7 = Wrap(x[1] + x[3] + x[5] + (x[1] >> 1));
  const int16_t b1 = Wrap(a1 + (a7 >> 2)), b3 = Wrap(a3 + (a5 >> 2));
  const int16_t b5 = Wrap((a3 >> 2) - a5), b7 = Wrap(a7 - (a1 >> 2));
  const int16_t out[8] = {Wrap(b0 + b7), Wrap(b2 + b5), Wrap(b4 + b3), Wrap(b6 + b1),
                          Wrap(b6 - b1), Wrap(b4 - b3), Wrap(b2 - b5), Wrap(b0 - b7)};
  std::copy_n(out, 8, y);
}

}  // namespace

void AvcDecIdctAdd8x8_C(uint8_t* dst, int16_t* coef, int stride) {
  int16_t p[8][8];  // [column][vertical frequency]
  for (int v = 0; v < 8; ++v) {
    int16_t in[8], out[8];
    for (int u = 0; u < 8; ++u) in[u] = coef[8 * u + v];
    Transform8(in, out);
    for (int x = 0; x < 8; ++x) p[x][v] = out[x];
  }
  for (int x = 0; x < 8; ++x) {
    // Input 0 enters all eight outputs with weight 1, so this single addition rounds the whole
    // column for the later shift by 6.
    p[x][0] = Wrap(p[x][0] + 32);
    int16_t r[8];
    Transform8(p[x], r);
    for (int y = 0; y < 8; ++y) {
      uint8_t& s = dst[y * stride + x];
      s = static_cast<uint8_t>(std::clamp(s + (r[y] >> 6), 0, 255));
    }
  }
}

template <IdctRule R>
void AvcDecIdctAdd8x8Mb_C(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz) {
  for (int b = 0; b < 4; ++b) {
    // Index 4b serves both the count and the offset, as an 8x8 block spans four 4x4 numbers. Block
    // 2 takes its count at position 28, its place from offsets[8] and its coefficients from entry
    // 128.
    const int n = nnz[AvcDecNnzPos[4 * b]];
    int16_t* c = coef + 64 * b;
    if (n == 0) continue;
    if (R == kIdctPlainDc && n == 1 && c[0] != 0)
      AvcDecIdctDcAdd8x8_C(dst + offsets[4 * b], c, stride);
    else
      AvcDecIdctAdd8x8_C(dst + offsets[4 * b], c, stride);
  }
}
namespace {

// The first sample past the edge of lane i, and the step that crosses the edge.
template <DeblockEdge E>
uint8_t* LaneQ0(uint8_t* pix, int stride, int i) {
  // With a stride of 32, lane 5 starts at pix + 5 on a horizontal edge and at pix + 160 on a
  // vertical one.
  return E == kHorEdge ? pix + i : pix + i * stride;
}
template <DeblockEdge E>
constexpr int CrossStep(int stride) {
  return E == kHorEdge ? stride : 1;
}

}  // namespace

template <DeblockEdge E, int kLanes>
void AvcDecDeblockLuma_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  // Eight lanes read two tc0 entries and sixteen read four. An entry of 0 still runs the filter;
  // only negative ones skip it.
  for (int i = 0; i < kLanes; ++i)
    if (tc0[i / 4] >= 0)
      ovx_h264::FilterLumaLine(LaneQ0<E>(pix, stride, i), CrossStep<E>(stride), alpha, beta, tc0[i / 4]);
}
template <DeblockEdge E, int kLanes>
void AvcDecDeblockLumaBs4_C(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  for (int i = 0; i < kLanes; ++i)
    ovx_h264::FilterLumaLineStrong(LaneQ0<E>(pix, stride, i), CrossStep<E>(stride), alpha, beta);
}
template void AvcDecDeblockLuma_C<kHorEdge, 8>(uint8_t*, int, int, int, const int8_t*);
template void AvcDecDeblockLuma_C<kHorEdge, 16>(uint8_t*, int, int, int, const int8_t*);
template void AvcDecDeblockLuma_C<kVerEdge, 16>(uint8_t*, int, int, int, const int8_t*);
template void AvcDecDeblockLumaBs4_C<kHorEdge, 8>(uint8_t*, int, int, int);
template void AvcDecDeblockLumaBs4_C<kHorEdge, 16>(uint8_t*, int, int, int);
template void AvcDecDeblockLumaBs4_C<kVerEdge, 16>(uint8_t*, int, int, int);

template void AvcDecIdctAdd8x8Mb_C<kIdctPlain>(uint8_t*, const int32_t*, int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd8x8Mb_C<kIdctPlainDc>(uint8_t*, const int32_t*, int16_t*, int, const uint8_t*);

void AvcDecIdctAdd4x4_C(uint8_t* dst, const int16_t* coef, int stride) {
  int16_t t[4][4];  // [column][vertical frequency]
  for (int v = 0; v < 4; ++v) {
    const int16_t in[4] = {coef[v], coef[4 + v], coef[8 + v], coef[12 + v]};
    int16_t out[4];
    Transform4(in, out);
    for (int x = 0; x < 4; ++x) t[x][v] = out[x];
  }
  for (int x = 0; x < 4; ++x) {
    // With coefficient 0 = 100 and the rest zero, the first pass leaves 100 here in each column,
    // this makes it 132, and every sample gains 132 >> 6 = 2.
    t[x][0] = Wrap(t[x][0] + 32);
    int16_t r[4];
    Transform4(t[x], r);
    for (int y = 0; y < 4; ++y) {
      uint8_t& s = dst[y * stride + x];
      s = static_cast<uint8_t>(std::clamp(s + (r[y] >> 6), 0, 255));
    }
  }
}

void AvcDecIdctDcAdd4x4_C(uint8_t* dst, const int16_t* coef, int stride) { DcAdd(dst, coef, stride, 4); }
void AvcDecIdctDcAdd8x8_C(uint8_t* dst, const int16_t* coef, int stride) { DcAdd(dst, coef, stride, 8); }

template <IdctRule R>
void AvcDecIdctAdd4x4Mb_C(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz) {
  Blocks<R>(dst, offsets, coef, stride, nnz, 0);
}

template <IdctRule R>
void AvcDecIdctAdd4x4Chroma_C(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                              const uint8_t* nnz) {
  // Each plane uses only the first four of its 16 block numbers: 16 to 19 and 32 to 35. Hence 36
  // offsets, and coefficients that end at 512 + 64 = 576.
  for (int p = 0; p < 2; ++p)
    Blocks<R>(planes[p], offsets, coef + kAvcDecFirstChromaCoeff[p], stride, nnz, kAvcDecFirstChromaBlock[p]);
}

void AvcDecLumaDcDequant_C(int16_t* out, const int16_t* in, int32_t factor) {
  int16_t h[4][4];  // [x][v]
  for (int v = 0; v < 4; ++v) {
    const int16_t p = Wrap(in[v] + in[4 + v]), q = Wrap(in[v] - in[4 + v]);
    const int16_t r = Wrap(in[8 + v] + in[12 + v]), s = Wrap(in[8 + v] - in[12 + v]);
    // The four outputs have the sign patterns ++++, ++--, +--+ and +-+-, in order of rising
    // frequency. There are no shifts, so a lone level of 5 at entry 0 reaches all 16 positions as
    // 5.
    h[0][v] = Wrap(p + r);
    h[1][v] = Wrap(p - r);
    h[2][v] = Wrap(q - s);
    h[3][v] = Wrap(q + s);
  }
  for (int x = 0; x < 4; ++x) {
    const int16_t p = Wrap(h[x][0] + h[x][1]), q = Wrap(h[x][0] - h[x][1]);
    const int16_t r = Wrap(h[x][2] + h[x][3]), s = Wrap(h[x][2] - h[x][3]);
    const int16_t w[4] = {Wrap(p + r), Wrap(p - r), Wrap(q - s), Wrap(q + s)};
    for (int y = 0; y < 4; ++y) {
      // The whole factor for every factor: a 64-bit product keeps its low bits.
      const int64_t v = (static_cast<int64_t>(w[y]) * factor + 128) >> 8;
      // Position x = 2, y = 1 is block 6, so its value goes to out[96]. A level of 3 with factor
      // 1000 gives 3128 >> 8 = 12. All of in has been read before the first write.
      out[16 * kAvcDecLumaBlockAt[y][x]] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
  }
}

template void AvcDecIdctAdd4x4Mb_C<kIdctPlain>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd4x4Mb_C<kIdctPlainDc>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd4x4Mb_C<kIdctIntra>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd4x4Mb_C<kIdctIntraDc>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd4x4Mb_C<kIdctPairPlain>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
template void AvcDecIdctAdd4x4Mb_C<kIdctPairIntra>(uint8_t*, const int32_t*, const int16_t*, int, const uint8_t*);
// Chroma is instantiated for the three intra rules only, the ones its rows in spare_rows.h name;
// luma has all six.
template void AvcDecIdctAdd4x4Chroma_C<kIdctIntra>(uint8_t* const[2], const int32_t*, const int16_t*, int,
                                                   const uint8_t*);
template void AvcDecIdctAdd4x4Chroma_C<kIdctIntraDc>(uint8_t* const[2], const int32_t*, const int16_t*, int,
                                                     const uint8_t*);
template void AvcDecIdctAdd4x4Chroma_C<kIdctPairIntra>(uint8_t* const[2], const int32_t*, const int16_t*, int,
                                                       const uint8_t*);

}  // namespace ovx_h264d
