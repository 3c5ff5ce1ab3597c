/*
 * Gives each extra SIMD variant a plain C function to be compared with and lists the pairings as
 * macro rows. The scalar bodies in extra_c are built on a few shared helpers, such as the six-tap
 * filter, the rounding shift and the one-line edge filters, so that different block shapes agree
 * on the arithmetic. One macro then declares the same kernel names in the namespace of each
 * instruction set, and the two row lists hand a caller's ROW macro the variant, its reference, the
 * CPU flags, the namespace and the kernel. A change to a rounding, a wrap or a written range in a
 * C form has to be made in the kernels of its rows as well.
 */
#pragma once
// The SIMD variants that no table installs: block sizes without an entry, forms kept for other callers
// and the AVX-512 forms (the encoder clears that bit before it fills its tables). They live in a library
// of their own, which only the kernel test and the benchmark link. A row names the variant, the C form
// it must match, the flags it needs, the instruction set its source is compiled for and the kernel in
// that set's namespace.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h264_common/quant_tables.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_kernels.h"

namespace ovx_h264e {

using VsadFn = int32_t (*)(const uint8_t* pix, int stride, int height);
// Difference of a 4x4 source block (stride 16) and its prediction (stride 32) in a scan order, the
// source copied over the prediction; 1 when a level is non-zero. The Ac forms hand the first difference
// out apart, leave level 0 zero and look at levels 1 to 15 only.
using SubScanFn = int (*)(int16_t level[16], const uint8_t* enc, uint8_t* rec);
using SubScanAcFn = int (*)(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);
// 64 scanned coefficients of an 8x8 block into the four 4x4 lists of CAVLC; a non-zero flag for each
// list at nnz[0], nnz[1], nnz[8] and nnz[9].
using CavlcSplitFn = void (*)(int16_t out[64], const int16_t in[64], uint8_t* nnz);
// Integral image steps over sum rows of 16-bit entries, stride entries apart (see the kernels).
using IntegralRowFn = void (*)(uint16_t* sum, const uint8_t* pix, int stride);
using IntegralBlocks8Fn = void (*)(uint16_t* sum8, int stride);
using IntegralBlocks4Fn = void (*)(uint16_t* sum8, uint16_t* sum4, int stride);
// Deblocking strengths of a macroblock's edges from its 5x8 grids (row 0 the blocks above, column 3 those
// to the left): non-zero flags, references (list 1 at +40) and vectors (list 1 at +80 entries); the
// vertical edges at bs[4 e + i], the horizontal ones at bs[32 + 4 e + i].
using DeblockStrengthFn = void (*)(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,
                                   int last_list);
// The chroma edge-filter cores on rows in memory: p1, p0, q0 and q1 in, the new p0 and q0 out (8 or 16
// positions, position i bounded by tc[i / 4]).
using ChromaCoreFn = void (*)(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]);
using ChromaIntraCoreFn = void (*)(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta);
// The chroma plane cores: clip((start + b x + c y) >> 5) into an 8-wide block of the reconstruction
// buffer, from the low 16 bits of start, b and c as signed values.
using ChromaPlaneCoreFn = void (*)(uint8_t* p, int start, int b, int c);
// SAD of 2 * pairs 16-wide rows (enc aligned) against the reference rows that start K bytes past the
// aligned `ref`, added to acc.
using SadShiftFn = int32_t (*)(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,
                               int32_t acc);
// The two passes of the half-sample centre block: raw horizontal sums of source rows from two above src
// into a 16-bit buffer (stride in entries), and the column pass over those sums.
using HpelRowSumsFn = void (*)(const uint8_t* src, int src_stride, int16_t* buf, int buf_stride, int width, int rows);
using HpelCentreFn = void (*)(const int16_t* buf, int buf_stride, uint8_t* dst, int dst_stride, int width, int height);
// The centre passes on buffers of fixed layout: 8, 16 or 32 entries a row for 5, 9 or 17 columns.
using HpelRowSumsFixedFn = void (*)(const uint8_t* src, int src_stride, int16_t* buf, int rows);
using HpelCentreFixedFn = void (*)(const int16_t* buf, uint8_t* dst, int dst_stride, int height);
// Flat-matrix dequantisation from built-in tables, and the 4:2:2 chroma DC transform with its
// dequantisation (eight levels to position 0 of eight 4x4 blocks, or back over the levels).
using DequantFlatFn = void (*)(int16_t* dct, int qp);
using IdctDequant2x4DcFn = void (*)(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp);
// Row kernels of the half-sample planes: vertical (with the first-pass sums left in a scratch row),
// centre (from that row) and horizontal.
using HpelRowVFn = void (*)(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);
using HpelRowCFn = void (*)(uint8_t* dc, const int16_t* scratch, int width);
using HpelRowHFn = void (*)(uint8_t* dh, const uint8_t* src, int width);
// The 2x4 Hadamard of the DC values of a 4:2:2 chroma area: from residual sums, or from the DCs of eight
// coefficient blocks (cleared there).
using Sub8x16DctDcFn = void (*)(int16_t dc[8], const uint8_t* enc, const uint8_t* rec);
using DcHadamard2x4Fn = void (*)(int16_t out[8], int16_t* blocks);
// Plane copies: width in bytes (in byte pairs for the pair-swapping form).
using PlaneCopyFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width, int height);
using PlaneDeinterleavePackedFn = void (*)(uint8_t* dst_a, int stride_a, uint8_t* dst_b, int stride_b, uint8_t* dst_c,
                                           int stride_c, const uint8_t* src, int src_stride, int bytes_per_pixel,
                                           int width, int height);
using SsdNv12Fn = void (*)(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height,
                           uint64_t* ssd_u, uint64_t* ssd_v);

// The C forms the variants are checked against.
namespace extra_c {
// The two strides are independent, so a block of the encode buffer can be held against one in a
// plane with another pitch. Samples are promoted to int before the subtraction, which keeps
// negative differences intact for std::abs. A 4x16 block adds up to at most 64 * 255 = 16320.
template <int W, int H>
int32_t Sad(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  int32_t s = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s += std::abs(a[y * sa + x] - b[y * sb + x]);
  return s;
}
// A shift of 0 belongs to the first branch, since the rounding term of the other would shift by
// -1. The scale up is a multiplication by 1 << shift, so a negative product is not shifted left.
// With c = -3 and m = 160, shift 1 gives -960 and shift -4 gives (-480 + 8) >> 4 = -30. The cast
// keeps the low 16 bits and does not saturate.
inline int16_t DequantOne(int c, int m, int shift) {
  return static_cast<int16_t>(shift >= 0 ? (c * m) * (1 << shift) : (c * m + (1 << (-shift - 1))) >> -shift);
}
// Works in place on N coefficients with one multiplier per position. The caller has already picked
// the row for qp % 6 and turned qp / 6 into the shift, so the 4x4, 8x8 and flat forms share this
// loop and differ in the row and the shift alone.
template <int N>
void Dequant(int16_t* dct, const int32_t* row, int shift) {
  for (int i = 0; i < N; ++i) dct[i] = DequantOne(dct[i], row[i], shift);
}
// Six steps of qp double the scale, so the remainder picks the row and the quotient the shift. qp
// 26 takes row 2 with shift 0, while qp 20 takes the same row with shift -1 and is therefore
// rounded to half of that.
inline void Dequant4x4(int16_t* dct, const int32_t table[6][16], int qp) {
  Dequant<16>(dct, table[qp % 6], qp / 6 - 4);
}
// The offset is 6 here against 4 in the 4x4 form, so the change from a rounded right shift to a
// plain multiplication comes at qp 36 instead of 24. qp 30 still has shift -1.
inline void Dequant8x8(int16_t* dct, const int32_t table[6][64], int qp) {
  Dequant<64>(dct, table[qp % 6], qp / 6 - 6);
}
// The flat matrix: normAdjust times 16.
template <int N>
void DequantFlat(int16_t* dct, int qp) {
  // The row is built for the call instead of being read from a table argument. The factor 16
  // stands for a scaling matrix whose entries are all 16, and the shift takes it out again: with a
  // normAdjust value of 10 the multiplier is 160, and at qp 0 a level of 3 in a 4x4 block becomes
  // (480 + 8) >> 4 = 30, which is 3 * 10.
  int32_t row[N];
  for (int i = 0; i < N; ++i)
    row[i] = N == 16 ? 16 * ovx_h264::kNormAdjust4x4[qp % 6][ovx_h264::NormAdjust4x4Class(i & 3, i >> 2)]
                     : 16 * ovx_h264::kNormAdjust8x8[qp % 6][ovx_h264::NormAdjust8x8Class(i & 7, i >> 3)];
  Dequant<N>(dct, row, qp / 6 - (N == 16 ? 4 : 6));
}
// Transforms two rows of four DC levels into eight values and scales them. The values come out in
// left and right pairs going down the chroma area, which is the order in which both callers store
// them. A lone level of 4 at c[0] makes s[0] and t[0] equal to 4, so all eight sums are 4. The
// results stay in 32 bits because the callers narrow them differently.
inline void Dc2x4(const int16_t* c, const int32_t table[6][16], int qp, int32_t v[8]) {
  int s[4], t[4];
  // s holds the sums and t the differences of the two level rows. The eight outputs below are then
  // four-point butterflies on s or on t, so the order of their signs and their position in h have
  // to be changed together.
  for (int i = 0; i < 4; ++i) s[i] = c[i] + c[i + 4], t[i] = c[i] - c[i + 4];
  const int h[8] = {s[0] + s[1] + s[2] + s[3], s[0] - s[1] + s[2] - s[3], t[0] + t[1] + t[2] + t[3],
                    t[0] - t[1] + t[2] - t[3], t[0] + t[1] - t[2] - t[3], t[0] - t[1] - t[2] + t[3],
                    s[0] + s[1] - s[2] - s[3], s[0] - s[1] - s[2] + s[3]};
  // The one multiplier is that of position 0, whatever the position of the level. qp is used as it
  // is given and no offset for chroma DC is added here. With a multiplier of 160 and qp 24 the
  // shift is -2, so a sum of 4 becomes (640 + 2) >> 2 = 160.
  const int m = table[qp % 6][0], shift = qp / 6 - 6;
  for (int k = 0; k < 8; ++k) v[k] = shift >= 0 ? h[k] * m * (1 << shift) : (h[k] * m + (1 << (-shift - 1))) >> -shift;
}
// The eight values go to entry 0 of eight consecutive blocks of 16 coefficients, so out has to
// reach at least entry 112. The other 15 entries of each block are left alone. Narrowing wraps
// here, unlike in the in-place form.
inline void IdctDequant2x4Dc(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp) {
  int32_t v[8];
  Dc2x4(levels, table, qp, v);
  for (int k = 0; k < 8; ++k) out[16 * k] = static_cast<int16_t>(v[k]);
}
// Overwrites the levels with the values, which works because Dc2x4 finishes reading before the
// first store. Results are saturated to 16 bits: 40000 becomes 32767 here, while the form above
// would wrap it to -25536. Kernels for the two forms are therefore not interchangeable at the
// extremes.
inline void IdctDequant2x4DcInPlace(int16_t* levels, const int32_t table[6][16], int qp) {
  int32_t v[8];
  Dc2x4(levels, table, qp, v);
  for (int k = 0; k < 8; ++k) levels[k] = static_cast<int16_t>(std::clamp(v[k], -32768, 32767));
}
// Chroma difference variance of 8-wide U and V blocks of kRows rows: the sum over both planes of the
// SSD less the squared difference sum over the sample count; the two SSDs stored.
template <int kRows>
int32_t ChromaDiffVar(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  int32_t total = 0;
  for (int plane = 0; plane < 2; ++plane) {
    // Both totals start again for the second plane, so the mean is removed from U and V
    // separately. With 16 rows the sum reaches at most 128 * 255 = 32640, whose square still fits
    // in an int.
    int sum = 0, sqr = 0;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < 8; ++x) {
        // In the source the two planes share a row of 16 bytes, V eight bytes after U. In the
        // reconstruction the rows are 32 bytes apart and V starts 16 bytes after U. The two plane
        // offsets differ for that reason.
        const int d = enc[y * 16 + 8 * plane + x] - rec[y * 32 + 16 * plane + x];
        sum += d;
        sqr += d * d;
      }
    ssd[plane] = sqr;
    // The shift divides by the sample count of one plane, 64 or 128. A constant difference of 2
    // over 8x8 samples gives a sum of 128 and a square sum of 256, and 128 * 128 >> 6 is 256 as
    // well, so a pure brightness offset adds nothing to the total while its SSD is still reported.
    total += sqr - ((sum * sum) >> (kRows == 8 ? 6 : 7));
  }
  return total;
}
// Blends two predictions, with weight out of 64 going to a and the rest to b. Weight 32 gives (32
// p + 32 q + 32) >> 6, which equals (p + q + 1) >> 1, so the shortcut changes no result. The clamp
// matters for weights outside 0..64: weight 80 with p = 255 and q = 0 gives 20432 >> 6 = 319,
// stored as 255.
template <int W, int H>
void Avg(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int p = a[y * sa + x], q = b[y * sb + x];
      dst[y * ds + x] = static_cast<uint8_t>(
          weight == 32 ? (p + q + 1) >> 1 : std::clamp((p * weight + q * (64 - weight) + 32) >> 6, 0, 255));
    }
}
// The half-sample filter 1, -5, 20, 20, -5, 1, centred between p[0] and p[step]. It reads from two
// steps before p to three steps after it, and those samples have to exist on both sides of a
// block. The taps add up to 32, so flat samples of 100 give 3200. The raw sum lies between -2550
// and 10710 and fits in 16 bits.
inline int SixTap(const uint8_t* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}
// The negative taps make the filter overshoot, so rounded results can leave the sample range. Two
// samples of 255 between zeros give a sum of 10200, and (10200 + 16) >> 5 = 319 is stored as 255.
inline uint8_t ClipU8(int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); }
// Produces the vertical half samples and keeps the unrounded column sums in scratch, which is the
// input of HpelRowC. The centre filter needs those raw sums, since rounding to 8 bits between the
// two passes would change its result. Here stride is the distance between source rows, because the
// taps run down the column.
inline void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  for (int x = 0; x < width; ++x) {
    scratch[x] = static_cast<int16_t>(SixTap(src + x, stride));
    dv[x] = ClipU8((scratch[x] + 16) >> 5);
  }
}
// Filters the vertical sums of HpelRowV horizontally. For width outputs it reads s[-2] up to
// s[width + 2], so the scratch row has to hold sums beyond both ends of the part being filtered.
// Two passes scale by 32 * 32 = 1024, which is why the rounding is 512 and the shift 10: flat
// samples of 100 give 102400 and come back as 100.
inline void HpelRowC(uint8_t* dc, const int16_t* s, int width) {
  for (int x = 0; x < width; ++x)
    dc[x] = ClipU8((s[x - 2] - 5 * s[x - 1] + 20 * s[x] + 20 * s[x + 1] - 5 * s[x + 2] + s[x + 3] + 512) >> 10);
}
// A single pass scales by 32, so 16 is added before the shift by 5. The row is read from src[-2]
// to src[width + 2], five samples more than are written.
inline void HpelRowH(uint8_t* dh, const uint8_t* src, int width) {
  for (int x = 0; x < width; ++x) dh[x] = ClipU8((SixTap(src + x, 1) + 16) >> 5);
}
// l and r are the DC values of the left and right block columns from top to bottom. Output pairs
// hold the sum and the difference of the two columns under one vertical pattern, with the patterns
// ordered by their number of sign changes. For l = {1, 2, 3, 4} and r all zero the result is 10,
// 10, -4, -4, 0, 0, -2, -2.
inline void Hadamard2x4(const int l[4], const int r[4], int16_t out[8]) {
  constexpr int kPattern[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  for (int k = 0; k < 4; ++k) {
    int s = 0, d = 0;
    for (int row = 0; row < 4; ++row) {
      s += kPattern[k][row] * (l[row] + r[row]);
      d += kPattern[k][row] * (l[row] - r[row]);
    }
    out[2 * k] = static_cast<int16_t>(s);
    out[2 * k + 1] = static_cast<int16_t>(d);
  }
}
// The DC of a 4x4 core transform is the plain sum of its residual samples, so no full transform is
// needed. Each of the eight 4x4 blocks adds into l or r by column half and into entry y / 4 by
// row. One block sum is at most 16 * 255 = 4080 in size, and eight of them reach 32640, which
// still fits the 16-bit output.
inline void Sub8x16DctDc(int16_t dc[8], const uint8_t* enc, const uint8_t* rec) {
  int l[4] = {}, r[4] = {};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) (x < 4 ? l : r)[y / 4] += enc[y * 16 + x] - rec[y * 32 + x];
  Hadamard2x4(l, r, dc);
}
// Takes the DCs from blocks of 16 coefficients stored left, right, left, right down the area, so
// one row of blocks spans 32 entries. They are set to zero in the blocks once read, because from
// here on they live in out. Running it twice on the same blocks would give zeros.
inline void DcHadamard2x4(int16_t out[8], int16_t* blocks) {
  int l[4], r[4];
  for (int row = 0; row < 4; ++row) {
    l[row] = blocks[32 * row];
    r[row] = blocks[32 * row + 16];
    blocks[32 * row] = blocks[32 * row + 16] = 0;
  }
  Hadamard2x4(l, r, out);
}
// The field scans: out[i] = in[P[i]].
template <int N>
void Scan(int16_t* out, const int16_t* in) {
  // The order table follows from N, where 16 selects the 4x4 field scan and another value the 8x8
  // one. The loop reads in after it has begun to write out, so the two must not overlap.
  const uint8_t* order = N == 16 ? kField4x4.data() : kField8x8.data();
  for (int i = 0; i < N; ++i) out[i] = in[order[i]];
}
template <int W, int H>
int32_t Ssd(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  // Squares are at most 65025, so a 4x16 block reaches 4161600 at most and stays far inside 32
  // bits.
  int32_t s = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s += (a[y * sa + x] - b[y * sb + x]) * (a[y * sa + x] - b[y * sb + x]);
  return s;
}
// The score is the sum of four 4x4 scores going down the block. No transform crosses a 4x4 border,
// so a kernel that handles several blocks at once still has to keep their coefficients apart.
inline int32_t Satd4x16(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  int32_t s = 0;
  for (int y = 0; y < 16; y += 4) s += AvcSatd4x4_C(a + y * sa, sa, b + y * sb, sb);
  return s;
}
// Compares each row with the one below it, so height rows give height - 1 differences: 15 for a
// height of 16. The loop stops before reading past the last row, and a height of 1 or less returns
// 0.
inline int32_t Vsad(const uint8_t* pix, int stride, int height) {
  int32_t s = 0;
  for (int y = 0; y + 1 < height; ++y)
    for (int x = 0; x < 16; ++x) s += std::abs(pix[y * stride + x] - pix[(y + 1) * stride + x]);
  return s;
}
// Copies exactly 16 bytes a row and leaves the rest of the destination stride alone. The C form
// does not care about alignment, but the kernels paired with it store to aligned addresses and one
// of them loads from such addresses too, so their callers have to meet that.
inline void Copy16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * ds, src + y * ss, 16);
}
template <int W, int H>
uint64_t Var(const uint8_t* p, int stride) {
  // The sum goes into the low 32 bits of the result and the sum of squares into the high 32 bits.
  // For 8x16 samples they reach at most 32640 and 8323200, so adding the low part cannot carry
  // into the high one. A block full of 2s gives 256 and 512, from which a caller gets 512 - 256 *
  // 256 / 128 = 0 as variance.
  uint32_t sum = 0, sqr = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) sum += p[y * stride + x], sqr += p[y * stride + x] * p[y * stride + x];
  return sum + (static_cast<uint64_t>(sqr) << 32);
}
// AC energy of a block: over its 8x8 sub-blocks, the absolute 4x4 Hadamard coefficients less each
// 4x4 DC (low word, halved) and the absolute 8x8 Hadamard coefficients less the 8x8 DC (high word,
// quartered).
template <int N>
int HadamardAbsAc(const uint8_t* p, int stride) {
  // An entry of the Hadamard matrix is -1 when the bits common to u and x are odd in number. For u
  // = 3 the positions x = 0 to 3 give +1, -1, -1, +1.
  const auto sign = [](int u, int x) { return (__builtin_popcount(u & x) & 1) ? -1 : 1; };
  // Each coefficient is summed directly from its definition, without butterflies. The order in
  // which a fast transform delivers its coefficients makes no difference, since their absolute
  // values are simply added up.
  int sum = 0, dc = 0;
  for (int u = 0; u < N; ++u)
    for (int v = 0; v < N; ++v) {
      int c = 0;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) c += sign(u, y) * sign(v, x) * p[y * stride + x];
      // Coefficient (0, 0) is the plain sample sum. It is held back from the total, so a flat
      // block scores 0 whatever its brightness.
      if (u == 0 && v == 0)
        dc = c;
      else
        sum += std::abs(c);
    }
  (void)dc;
  return sum;
}
template <int W, int H>
uint64_t HadamardAc(const uint8_t* p, int stride) {
  // W and H have to be multiples of 8. The same samples are measured twice, by four 4x4 transforms
  // and by one 8x8 transform per sub-block, and the two totals share one 64-bit result.
  uint32_t ac4 = 0, ac8 = 0;
  for (int y = 0; y < H; y += 8)
    for (int x = 0; x < W; x += 8) {
      const uint8_t* b = p + y * stride + x;
      // k walks the four quarters in raster order: k = 3 starts four rows down and four samples to
      // the right.
      for (int k = 0; k < 4; ++k) ac4 += HadamardAbsAc<4>(b + (k >> 1) * 4 * stride + (k & 1) * 4, stride);
      ac8 += HadamardAbsAc<8>(b, stride);
    }
  // Halving and quartering come after the sums over the whole block, so there is one rounding step
  // per total and not one per sub-block. Totals of 300 and 400 return 150 in the low word and 100
  // in the high word. A kernel that shifts earlier can differ in the last bit.
  return (ac4 >> 1) + (static_cast<uint64_t>(ac8 >> 2) << 32);
}
// SSD of two interleaved U/V regions of width pairs, per channel, modulo 2^32.
inline void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* u,
                    uint64_t* v) {
  // The totals wrap in 32 bits and are widened when they are stored, so the upper halves of both
  // 64-bit results are zero. The outputs are overwritten and nothing is added to what they held.
  uint32_t su = 0, sv = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Width counts U/V pairs, so a row reads 2 * width bytes from each region. Even bytes feed
      // the U total and odd ones the V total.
      const int du = a[y * sa + 2 * x] - b[y * sb + 2 * x], dv = a[y * sa + 2 * x + 1] - b[y * sb + 2 * x + 1];
      su += static_cast<uint32_t>(du * du);
      sv += static_cast<uint32_t>(dv * dv);
    }
  *u = su;
  *v = sv;
}
// Sample orders over the raster position 4y + x: the zig-zag and field scans of H.264 applied to samples.
inline constexpr uint8_t kZigzagSamples[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// This order runs mostly down the columns: after position 0 comes 4, which is row 1 of column 0,
// then 1, which is row 0 of column 1. Both orders are namespace-scope arrays because their
// addresses serve as template arguments of the scan functions below.
inline constexpr uint8_t kFieldSamples[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
// Forms the residual of a 4x4 block directly in scan order and leaves the source samples in the
// prediction's place. Both scans share the body and differ in the order array given at compile
// time. OR-ing the levels together finds a non-zero one of either sign without a branch.
template <const uint8_t* kOrder>
int SubScan(int16_t level[16], const uint8_t* enc, uint8_t* rec) {
  int nz = 0;
  for (int i = 0; i < 16; ++i) {
    const int p = kOrder[i];
    // The raster position splits into row p >> 2 and column p & 3, and the two buffers have
    // different pitches. Position 9 is row 2, column 1, so it is enc[33] less rec[65].
    level[i] = static_cast<int16_t>(enc[(p >> 2) * 16 + (p & 3)] - rec[(p >> 2) * 32 + (p & 3)]);
    nz |= level[i];
  }
  // The copy has to wait until all 16 differences are taken, as it destroys the prediction they
  // are taken from.
  for (int y = 0; y < 4; ++y) std::memcpy(rec + 32 * y, enc + 16 * y, 4);
  return nz != 0;
}
template <const uint8_t* kOrder>
int SubScanAc(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc) {
  // The flag returned here is ignored because it also counts level 0. The AC flag is worked out
  // again below over levels 1 to 15, so a block whose one non-zero difference is the first returns
  // 0.
  SubScan<kOrder>(level, enc, rec);
  *dc = level[0];
  // The first difference has to reach dc before it is cleared. Level 0 of the list then stays
  // zero, so the AC list keeps its 16 entries and its positions.
  level[0] = 0;
  int nz = 0;
  for (int i = 1; i < 16; ++i) nz |= level[i];
  return nz != 0;
}
inline void CavlcSplit(int16_t out[64], const int16_t in[64], uint8_t* nnz) {
  // The flags form a 2x2 square in a grid that is eight entries wide: two neighbours in one row
  // and the two below them, eight entries on.
  constexpr int kFlag[4] = {0, 1, 8, 9};
  for (int j = 0; j < 4; ++j) {
    int nz = 0;
    // List j takes every fourth coefficient starting at j, so the four lists interleave over the
    // whole scan. in[5] has i = 1 and j = 1 and goes to out[17]. The assignment is made inside the
    // OR, which gathers the flag of the list in the same pass.
    for (int i = 0; i < 16; ++i) nz |= out[16 * j + i] = in[4 * i + j];
    nnz[kFlag[j]] = nz != 0;
  }
}
// The integral image steps over the first stride columns.
template <int kWindow>
void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride) {
  // Adds the sum of kWindow neighbouring samples to the entry one row up, so each entry is a
  // running total of such windows down the image. The row above sum has to be there already, and
  // pix is read kWindow - 1 samples past the last column.
  for (int x = 0; x < stride; ++x) {
    int window = 0;
    for (int k = 0; k < kWindow; ++k) window += pix[x + k];
    // Totals wrap at 65536, which does no harm to their later use: the steps below take
    // differences modulo 65536, and an 8x8 block sum is at most 64 * 255 = 16320.
    sum[x] = static_cast<uint16_t>(sum[x - stride] + window);
  }
}
// Turns running totals of 8-sample windows into 8x8 block sums by subtracting entries eight rows
// apart. The row eight below has to hold running totals still, so rows are converted from the top
// down. A wrapped pair works as well: 65000 above and 3000 below give 3536.
inline void IntegralBlocks8(uint16_t* sum8, int stride) {
  for (int x = 0; x < stride; ++x) sum8[x] = static_cast<uint16_t>(sum8[x + 8 * stride] - sum8[x]);
}
// Starts from totals of 4-sample windows and gives two results: the 4x4 sums from rows four apart,
// and the 8x8 sums from rows eight apart, where the windows at x and x + 4 are joined to reach a
// width of eight.
inline void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride) {
  for (int x = 0; x < stride; ++x) {
    const uint16_t* r0 = sum8;
    const uint16_t* r4 = sum8 + 4 * stride;
    const uint16_t* r8 = sum8 + 8 * stride;
    sum4[x] = static_cast<uint16_t>(r4[x] - r0[x]);
    // This overwrites the entry that sum4 has just read, so the 4x4 sum has to be taken first.
    // Column x also needs the raw total at x + 4, which is why the columns run from left to right.
    // A vector step has to load those neighbours before it stores over them.
    sum8[x] = static_cast<uint16_t>(r8[x] + r8[x + 4] - r0[x] - r0[x + 4]);
  }
}
// Compares the two 4x4 blocks at each edge segment and gives strength 2, 1 or 0. The stronger
// strengths of intra blocks are not produced here. The grids are eight entries wide, so the
// current macroblock's blocks begin at index 12, in row 1 and column 4.
inline void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,
                            int last_list) {
  const auto strength = [&](int c, int n) {
    // Coefficients in either block settle the strength before references or vectors are looked at,
    // so for such an edge the motion data has no influence.
    if (nnz[c] || nnz[n]) return 2;
    for (int l = 0; l <= last_list; ++l) {
      const int16_t* m = mv + 80 * l;
      // A difference of 4 in quarter-sample units is one whole sample horizontally. The vertical
      // limit is passed in, so that the caller can choose another one. Vectors are stored as x, y
      // pairs, which is why their indices and their list offset are twice those of the references.
      // With last_list 0 the second list is not read.
      if (ref[40 * l + c] != ref[40 * l + n] || std::abs(m[2 * c] - m[2 * n]) >= 4 ||
          std::abs(m[2 * c + 1] - m[2 * n + 1]) >= mvy_limit)
        return 1;
    }
    return 0;
  };
  for (int e = 0; e < 4; ++e)
    for (int i = 0; i < 4; ++i) {
      // For a vertical edge the neighbour is one entry to the left, for a horizontal edge one row
      // of eight up. For e = 0 and i = 0 the current block is 12, the left neighbour 11 and the
      // one above 4. In the first line i runs down the edge, in the second it runs along it.
      bs[4 * e + i] = static_cast<uint8_t>(strength(8 * (i + 1) + 4 + e, 8 * (i + 1) + 3 + e));
      bs[32 + 4 * e + i] = static_cast<uint8_t>(strength(8 * (e + 1) + 4 + i, 8 * e + 4 + i));
    }
}
// Splits eight rows of interleaved chroma into the encode buffer, where a 16-byte row holds eight
// U samples followed by eight V samples. ChromaDiffVar reads its source in this same layout, so
// the two have to change together.
inline void LoadDeinterleaveEnc(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      dst[16 * r + k] = suv[r * ss + 2 * k];
      dst[16 * r + 8 + k] = suv[r * ss + 2 * k + 1];
    }
}
// Only width bytes of a row are written, and the bytes from there to the destination stride keep
// their contents. Source and destination must not overlap, as memcpy requires.
inline void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * ds, src + y * ss, static_cast<size_t>(width));
}
// Exchanges the two bytes of each pair, so that UV order becomes VU order or the other way round.
// It is not meant to run in place: the first store of a pair would destroy the byte that the
// second one reads. Width counts pairs, so 2 * width bytes are written per row.
inline void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      dst[y * ds + 2 * x] = src[y * ss + 2 * x + 1];
      dst[y * ds + 2 * x + 1] = src[y * ss + 2 * x];
    }
}
// Interleaves each row, then repeats its last pair up to the destination stride.
inline void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,
                            int height) {
  for (int y = 0; y < height; ++y, duv += ds, u += su, v += sv) {
    for (int x = 0; x < width; ++x) {
      duv[2 * x] = u[x];
      duv[2 * x + 1] = v[x];
    }
    // Reading two bytes back carries U into U places and V into V places. With width 3 and a
    // stride of 10, bytes 6 to 9 become u[2], v[2], u[2], v[2]. Width has to be at least 1,
    // because the fill starts from the last pair written. Kernels have to write up to the full
    // stride too in order to match.
    for (int x = 2 * width; x < ds; ++x) duv[x] = duv[x - 2];
  }
}
// The inverse of the interleave, with width counted in samples per output plane, so 2 * width
// source bytes are read per row. Unlike the interleave it writes no padding: bytes past width in
// either plane stay as they are.
inline void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width,
                              int height) {
  for (int y = 0; y < height; ++y, du += su, dv += sv, suv += ss)
    for (int x = 0; x < width; ++x) {
      du[x] = suv[2 * x];
      dv[x] = suv[2 * x + 1];
    }
}
inline void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src,
                                    int ss, int bytes_per_pixel, int width, int height) {
  // A bytes_per_pixel of 4 is taken as it is, and other values count as 3. In the 4-byte case the
  // last byte of a pixel is skipped, so pixel 5 starts at byte 20 there and at byte 15 in the
  // packed 3-byte case. The three planes receive the bytes in memory order, whatever colours they
  // stand for.
  const int bpp = bytes_per_pixel == 4 ? 4 : 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = src + y * ss + bpp * x;
      da[y * sa + x] = p[0];
      db[y * sb + x] = p[1];
      dc[y * sc + x] = p[2];
    }
}
// Returns the index of the last non-zero level and not a count, so the number of levels to code is
// the result plus one. Levels 7, 0, 3, 0 give 2, and a list of zeros gives -1. At most N entries
// are read, which matters for the 15-level lists.
template <int N>
int LastCoeff(const int16_t* l) {
  for (int i = N - 1; i >= 0; --i)
    if (l[i] != 0) return i;
  return -1;
}
// Edge filters on other shapes than the table's: p the q0 sample, `across` the step over the edge.
inline bool EdgePasses(const uint8_t* p, int across, int alpha, int beta) {
  // The comparisons are strict, so an alpha or beta of 0 switches the filter off even for equal
  // samples. The step in `across` makes one test serve several directions: the stride for a
  // horizontal edge, 2 for a vertical edge in interleaved chroma, and 1 for samples copied side by
  // side.
  return std::abs(p[-across] - p[0]) < alpha && std::abs(p[-2 * across] - p[-across]) < beta &&
         std::abs(p[across] - p[0]) < beta;
}
// Filters one line of samples across a luma edge and changes up to two samples on each side. A
// negative tc0 means no filtering, while 0 still allows a change, since each smooth side widens
// the bound for the samples next to the edge by one.
inline void LumaNormalLine(uint8_t* p, int across, int alpha, int beta, int tc0) {
  if (tc0 < 0 || !EdgePasses(p, across, alpha, beta)) return;
  // The six samples are copied before the first store, so that the corrections below work from
  // unfiltered values although p1 and q1 are written first.
  const int p0 = p[-across], p1 = p[-2 * across], p2 = p[-3 * across], q0 = p[0], q1 = p[across], q2 = p[2 * across];
  int tc = tc0;
  if (std::abs(p2 - p0) < beta) {
    // The correction of p1 is bounded by tc0 and not by the widened tc. With p samples of 100, q
    // samples of 110 and tc0 = 2, p1 moves to 102, while q1 wants to move by -3 and stops at 108.
    p[-2 * across] = static_cast<uint8_t>(p1 + std::clamp(((p2 + ((p0 + q0 + 1) >> 1)) >> 1) - p1, -tc0, tc0));
    ++tc;
  }
  if (std::abs(q2 - q0) < beta) {
    p[across] = static_cast<uint8_t>(q1 + std::clamp(((q2 + ((p0 + q0 + 1) >> 1)) >> 1) - q1, -tc0, tc0));
    ++tc;
  }
  // In the same example both sides are smooth, so tc has grown from 2 to 4. delta is (40 - 10 + 4)
  // >> 3 = 4, which gives p0 = 104 and q0 = 106. Moving the two samples by equal and opposite
  // amounts keeps their sum, unless the clip to 8 bits steps in.
  const int delta = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
  p[-across] = ClipU8(p0 + delta);
  p[0] = ClipU8(q0 - delta);
}
// The filter for intra edges, without a tc bound. It changes up to three samples on each side and
// reads a fourth, so four samples have to be present on both sides of the edge. The fourth, p3 or
// q3, is not written.
inline void LumaStrongLine(uint8_t* p, int across, int alpha, int beta) {
  if (!EdgePasses(p, across, alpha, beta)) return;
  const int p0 = p[-across], p1 = p[-2 * across], p2 = p[-3 * across], p3 = p[-4 * across];
  const int q0 = p[0], q1 = p[across], q2 = p[2 * across], q3 = p[3 * across];
  // The longer filter needs a small step at the edge itself, as a large one is more likely to be
  // picture content. For a step of 10, alpha 36 gives a limit of 11 and passes, while alpha 32
  // gives a limit of 10 and does not.
  const bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
  // Each side decides for itself whether it is smooth enough, so one may get the long filter and
  // the other the short one. With 100 on the p side and 110 on the q side, the long form gives p0
  // = 834 >> 3 = 104, p1 = 412 >> 2 = 103 and p2 = 814 >> 3 = 101, a ramp towards the edge.
  if (strong && std::abs(p2 - p0) < beta) {
    p[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    p[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    p[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    p[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  // This side also uses the copies taken before the p side was stored. Reading p0 or p1 from
  // memory here would mix filtered samples into q0 and q1.
  if (strong && std::abs(q2 - q0) < beta) {
    p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    p[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    p[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}
// Changes the one sample on either side of a chroma edge. tc is used as the final bound without
// the widening done for luma, so a value of 0 or less leaves the line alone. For 100 against 110
// and tc = 1 the delta of 4 is cut to 1, which gives 101 and 109.
inline void ChromaNormalAt(uint8_t* p, int across, int alpha, int beta, int tc) {
  if (tc <= 0 || !EdgePasses(p, across, alpha, beta)) return;
  const int p0 = p[-across], p1 = p[-2 * across], q0 = p[0], q1 = p[across];
  const int delta = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
  p[-across] = ClipU8(p0 + delta);
  p[0] = ClipU8(q0 - delta);
}
// The weights 2, 1, 1 add up to 4, so the results cannot leave the sample range and need no clip.
// Samples of 100 and 110 on the two sides give 412 >> 2 = 103 and 432 >> 2 = 108. There is no tc
// argument, and the alpha and beta test is the one thing that can stop it.
inline void ChromaIntraAt(uint8_t* p, int across, int alpha, int beta) {
  if (!EdgePasses(p, across, alpha, beta)) return;
  const int p0 = p[-across], p1 = p[-2 * across], q0 = p[0], q1 = p[across];
  p[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
}
// An 8-column edge covers two segments of four columns, so only tc[0] and tc[1] are used even
// though the argument has four entries. pix points at the first row below the edge, which makes
// the stride the step across it.
inline void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 8; ++i) LumaNormalLine(pix + i, stride, alpha, beta, tc[i >> 2]);
}
// Columns are filtered one by one and each takes its own decision, so a vector kernel has to mask
// results by column and not for the whole edge.
inline void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 8; ++i) LumaStrongLine(pix + i, stride, alpha, beta);
}
// kRows rows of a vertical chroma edge; row r takes tc[r * 4 / kRows] (tc[r] for 4 rows, tc[r / 4] for 16).
template <int kRows>
void DeblockChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  // The inner loop covers the interleaved U and V bytes. With a step of 2 across the edge each
  // byte is filtered against samples of its own plane, and both bytes of a row share one bound.
  // Row 5 of 16 takes tc[5 * 4 / 16] = tc[1].
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 2; ++c) ChromaNormalAt(pix + r * stride + c, 2, alpha, beta, tc[r * 4 / kRows]);
}
template <int kRows>
void DeblockChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  // The same walk over rows and U/V bytes without bounds, so U may be filtered in a row where V
  // fails its test.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 2; ++c) ChromaIntraAt(pix + r * stride + c, 2, alpha, beta);
}
// The cores, on a copy of the rows laid out across an edge.
template <int kLanes>
void ChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]) {
  // Position i is one column of the four input rows, gathered into a small line so that the
  // one-line filter can run on it. Where the filter does not apply, the outputs are p0 and q0
  // unchanged. With 8 lanes, entries 8 to 15 of both output rows are not written.
  for (int i = 0; i < kLanes; ++i) {
    uint8_t line[4] = {rows[0][i], rows[1][i], rows[2][i], rows[3][i]};
    // line holds p1, p0, q0, q1, so line + 2 is the q0 sample the filter expects and the step
    // across the edge is 1. The results then stand at line[1] and line[2].
    ChromaNormalAt(line + 2, 1, alpha, beta, tc[i / 4]);
    out[0][i] = line[1];
    out[1][i] = line[2];
  }
}
template <int kLanes>
void ChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta) {
  // Works like ChromaCore but without bounds, so here a position stays unchanged only when its
  // alpha and beta test fails. The input rows are const and the filter writes to the local line
  // instead.
  for (int i = 0; i < kLanes; ++i) {
    uint8_t line[4] = {rows[0][i], rows[1][i], rows[2][i], rows[3][i]};
    ChromaIntraAt(line + 2, 1, alpha, beta);
    out[0][i] = line[1];
    out[1][i] = line[2];
  }
}
// The chroma plane cores and the 8x16 chroma predictors in the reconstruction buffer.
template <int kRows>
void ChromaPlaneCore(uint8_t* p, int start, int b, int c) {
  // The casts keep the low 16 bits as signed values, the way 16-bit vector lanes hold them. No
  // rounding term is added here, so start has to contain it already. With start = 3216, b = 32 and
  // c = 0 the first two samples are 3216 >> 5 = 100 and 3248 >> 5 = 101.
  const int s = static_cast<int16_t>(start), bb = static_cast<int16_t>(b), cc = static_cast<int16_t>(c);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < 8; ++x) p[y * kRecStride + x] = ClipU8((s + bb * x + cc * y) >> 5);
}
// The same plane formula over 16 rows with a selectable width. start is the value for the top left
// sample, before the shift, so a caller that derives its plane from the block centre has to move
// it there first.
template <int kWidth>
void PlaneCore16(uint8_t* p, int start, int b, int c) {
  const int s = static_cast<int16_t>(start), bb = static_cast<int16_t>(b), cc = static_cast<int16_t>(c);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < kWidth; ++x) p[y * kRecStride + x] = ClipU8((s + bb * x + cc * y) >> 5);
}
// Repeats the eight samples above the block in all 16 rows. The row above lies outside the block,
// so the source of the copy is not changed as rows are written.
inline void IntraChromaVer8x16(uint8_t* rec) {
  for (int y = 0; y < 16; ++y) std::memcpy(rec + y * kRecStride, rec - kRecStride, 8);
}
// Each row is filled from the sample just left of it, so the left column of all 16 rows has to be
// in the reconstruction buffer beforehand.
inline void IntraChromaHor8x16(uint8_t* rec) {
  for (int y = 0; y < 16; ++y) std::memset(rec + y * kRecStride, rec[y * kRecStride - 1], 8);
}
// Sums four samples of the row above, starting at column `first`. The DC predictors call it with 0
// and 4 for the left and right half of the block.
inline int TopSum4(const uint8_t* rec, int first) {
  int s = 0;
  for (int i = 0; i < 4; ++i) s += rec[first + i - kRecStride];
  return s;
}
// Sums four samples of the column to the left, starting at row `first`. The column lies outside
// the 8-wide block, so filling an earlier band does not alter what a later one reads.
inline int LeftSum4(const uint8_t* rec, int first) {
  int s = 0;
  for (int i = 0; i < 4; ++i) s += rec[(first + i) * kRecStride - 1];
  return s;
}
// Fills four rows beginning at `row`, the left four samples with a and the right four with b. Both
// values have to be final sample values, as memset keeps only their low byte.
inline void FillHalves(uint8_t* rec, int row, int a, int b) {
  for (int y = row; y < row + 4; ++y) {
    std::memset(rec + y * kRecStride, a, 4);
    std::memset(rec + y * kRecStride + 4, b, 4);
  }
}
// Predicts the block in four bands of four rows, each with its own left sum. In the top band the
// left half averages top and left while the right half uses the top alone. Further down the left
// half uses the left alone and the right half averages both. Averages of eight samples use + 4 and
// >> 3, those of four + 2 and >> 2: sums of 400 and 480 give 884 >> 3 = 110.
inline void IntraChromaDc8x16(uint8_t* rec) {
  const int s0 = TopSum4(rec, 0), s1 = TopSum4(rec, 4);
  for (int k = 0; k < 4; ++k) {
    const int l = LeftSum4(rec, 4 * k);
    if (k == 0)
      FillHalves(rec, 0, (s0 + l + 4) >> 3, (s1 + 2) >> 2);
    else
      FillHalves(rec, 4 * k, (l + 2) >> 2, (s1 + l + 4) >> 3);
  }
}
// The form that depends on the row above alone. Both half averages are the same for the four
// bands, and the left column is not read.
inline void IntraChromaDcTop8x16(uint8_t* rec) {
  const int s0 = TopSum4(rec, 0), s1 = TopSum4(rec, 4);
  for (int k = 0; k < 4; ++k) FillHalves(rec, 4 * k, (s0 + 2) >> 2, (s1 + 2) >> 2);
}
// Rows are counted in pairs, so pairs = 8 covers 16 rows, and pairs = 0 returns acc unchanged. The
// total goes in and comes out, which lets a caller chain several runs. ref is the aligned address
// and K is added here, so passing an address that is already shifted would count the offset twice.
template <int K>
int32_t SadRowPairsShift(const uint8_t* enc, int es, const uint8_t* ref, int rs, int pairs, int32_t acc) {
  for (int y = 0; y < 2 * pairs; ++y)
    for (int x = 0; x < 16; ++x) acc += std::abs(enc[y * es + x] - ref[y * rs + K + x]);
  return acc;
}
// The half-resolution plane: the rounded mean of the rounded vertical means of each 2x2 group.
inline void DownscaleHalf(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  // w and h are the size of the result, so 2 * w by 2 * h source samples are read. The kernels
  // compared with this have to average in the same order, vertical pairs first, because each step
  // rounds up. A group with a single 1 and three 0s gives 1 and 0 for its columns and 1 in the
  // end, where one mean of four with rounding would give 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src + 2 * y * ss + 2 * x;
      dst[y * ds + x] = static_cast<uint8_t>((((s[0] + s[ss] + 1) >> 1) + ((s[1] + s[ss + 1] + 1) >> 1) + 1) >> 1);
    }
}
// The pieces of the half-sample block kernels: one-pass filters on their own column counts, the row
// sums and the column pass of the centre.
// Horizontal: 17 (or 9, for width 9) or always 5 columns; vertical: width / kStrip strips of kStrip.
template <int kColumns>
void HpelH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  // With kColumns 17 the width selects 9 or 17 columns, and a width other than 9 counts as 17.
  // With kColumns 5 the width argument has no effect. The filter reads two samples before and
  // three after the columns written.
  const int columns = kColumns == 17 ? (width == 9 ? 9 : 17) : kColumns;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < columns; ++x) dst[y * ds + x] = ClipU8((SixTap(src + y * ss + x, 1) + 16) >> 5);
}
template <int kStrip>
void HpelV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  // The division drops columns that do not fill a strip: width 17 in strips of 8 writes 16
  // columns, and width 5 in strips of 4 writes 4. The remaining column is left untouched in dst,
  // so a caller needs another pass for it.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / kStrip * kStrip; ++x)
      dst[y * ds + x] = ClipU8((SixTap(src + y * ss + x, ss) + 16) >> 5);
}
template <int kColumns>
void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows) {
  // The 9-column form ignores width, and the 17-column form drops to 9 columns when width is 9. bs
  // counts 16-bit entries and not bytes.
  const int columns = kColumns == 9 ? 9 : (width == 9 ? 9 : 17);
  // Row 0 of the buffer belongs to the source row two above src, because the column pass needs two
  // rows before and three after the block. A block of height h therefore needs h + 5 rows of sums:
  // 21 for a height of 16.
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < columns; ++x) buf[r * bs + x] = static_cast<int16_t>(SixTap(src + (r - 2) * ss + x, 1));
}
template <int N>
void HpelCentre(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / N * N; ++x) {
      // t points two source rows above the output row, so the two middle taps t[2 * bs] and t[3 *
      // bs] lie on either side of the half-sample position. Columns are cut to whole strips of N,
      // and N = 1 keeps them all.
      const int16_t* t = buf + y * bs + x;
      // The sums still carry the factor 32 of the row pass, so the rounding is 512 and the shift
      // 10. The promotion to int matters, as sums of up to 10710 times 20 do not fit in 16 bits.
      dst[y * ds + x] =
          ClipU8((t[0] - 5 * t[bs] + 20 * t[2 * bs] + 20 * t[3 * bs] - 5 * t[4 * bs] + t[5 * bs] + 512) >> 10);
    }
}
// kColumns 5, 9 or 17: 8, 16 or 17 sums a row, 8, 16 or 32 entries apart.
template <int kColumns>
void HpelRowSumsFixed(const uint8_t* src, int ss, int16_t* buf, int rows) {
  // The 5 and 9 column forms store full rows of 8 and 16 sums, more than the block needs, while
  // the 17 column form stores 17 of its 32 entries. The extra sums count as output here, so the
  // source has to be readable for them: 8 sums read from src[-2] to src[10].
  constexpr int kStride = kColumns == 5   ? 8
                          : kColumns == 9 ? 16
                                          : 32,
                kSums = kColumns == 5   ? 8
                        : kColumns == 9 ? 16
                                        : 17;
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < kSums; ++x) buf[r * kStride + x] = static_cast<int16_t>(SixTap(src + (r - 2) * ss + x, 1));
}
template <int kColumns>
void HpelCentreFixed(const int16_t* buf, uint8_t* dst, int ds, int height) {
  // This pitch has to agree with kStride of HpelRowSumsFixed, which fills the buffer. It covers 5
  // and 9 columns. The 17-column kernel is paired with HpelCentre<1> in the rows below, where the
  // pitch is an argument.
  constexpr int kStride = kColumns == 5 ? 8 : 16;
  // Strips of one column let the odd widths 5 and 9 come out complete. The 5-column form knows two
  // heights, 5 and 9: a height up to 5 writes 5 rows and a larger one writes 9. The 9-column form
  // follows the height it is given.
  HpelCentre<1>(buf, kStride, dst, ds, kColumns, kColumns == 5 ? (height <= 5 ? 5 : 9) : height);
}
}  // namespace extra_c

// Declares the kernels in the namespace of one instruction set, under the same names in each. A
// declaration needs no definition as long as nothing uses it, so a set may lack kernels that its
// rows do not name. A template kernel has to be instantiated explicitly in the source built for
// the set, since its body is not visible here. A kernel with a new signature has to be added here
// before a row can refer to it.
#define H264E_DECLARE_EXTRA_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                      \
  template <int W, int H>                                                                                              \
  int32_t SadBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                    \
  template <int W, int H>                                                                                              \
  int32_t SatdBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                   \
  template <int W, int H>                                                                                              \
  int32_t SsdBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                    \
  template <int W, int H>                                                                                              \
  void AvgBlock(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight);                 \
  int32_t Vsad(const uint8_t* pix, int stride, int height);                                                            \
  void CopyAlignedStore16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows);                                 \
  void CopyAligned16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows);                                      \
  template <int W, int H>                                                                                              \
  uint64_t VarBlock(const uint8_t* p, int stride);                                                                     \
  template <int W, int H>                                                                                              \
  uint64_t HadamardAc(const uint8_t* pix, int stride);                                                                 \
  void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* u, uint64_t* v);   \
  template <int N>                                                                                                     \
  int LastCoeff(const int16_t* levels);                                                                                \
  template <int N>                                                                                                     \
  int LastCoeffLzcnt(const int16_t* levels);                                                                           \
  void LoadDeinterleaveChromaEnc(uint8_t* dst, const uint8_t* src_uv, int src_stride);                                 \
  void Sub8x16DctDc(int16_t dc[8], const uint8_t* enc, const uint8_t* rec);                                            \
  void DcHadamard2x4(int16_t out[8], int16_t* blocks);                                                                 \
  int IntraSadX9_8x8(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],            \
                     uint16_t totals[9]);                                                                              \
  void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,           \
                       int last_list);                                                                                 \
  template <int kWindow>                                                                                               \
  void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride);                                                     \
  template <int kStep>                                                                                                 \
  void IntegralBlocks8(uint16_t* sum8, int stride);                                                                    \
  template <int kStep>                                                                                                 \
  void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride);                                                    \
  template <bool kField, bool kAc>                                                                                     \
  int SubScan(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);                                       \
  template <bool kField>                                                                                               \
  int SubScan4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec);                                                 \
  template <bool kField>                                                                                               \
  int SubScanAc4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);                                  \
  void CavlcSplit8x8(int16_t out[64], const int16_t in[64], uint8_t* nnz);                                             \
  void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height);                             \
  void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height);                         \
  void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,            \
                       int height);                                                                                    \
  void PlaneInterleave8(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,           \
                        int height);                                                                                   \
  void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width, int height); \
  void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src,      \
                               int ss, int bytes_per_pixel, int width, int height);                                    \
  void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);                             \
  void HpelRowC(uint8_t* dc, const int16_t* scratch, int width);                                                       \
  void HpelRowH(uint8_t* dh, const uint8_t* src, int width);                                                           \
  void HpelRowV8(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);                            \
  void HpelRowC8(uint8_t* dc, const int16_t* scratch, int width);                                                      \
  void HpelRowH8(uint8_t* dh, const uint8_t* src, int width);                                                          \
  template <int kRows, int kRowsPerStep>                                                                               \
  void ChromaPlaneCore(uint8_t* p, int start, int b, int c);                                                           \
  void IntraChromaVer8x16(uint8_t* rec);                                                                               \
  void IntraChromaHor8x16(uint8_t* rec);                                                                               \
  void IntraChromaDc8x16(uint8_t* rec);                                                                                \
  void IntraChromaDcTop8x16(uint8_t* rec);                                                                             \
  template <int K>                                                                                                     \
  int32_t SadRowPairsShift(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,          \
                           int32_t acc);                                                                               \
  void DownscaleHalfShift(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int height);    \
  void HpelH17(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                               \
  void HpelH5(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                                \
  void HpelV8Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  void HpelV4Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  template <int kColumns>                                                                                              \
  void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows);                             \
  template <int N, bool kAligned>                                                                                      \
  void HpelCentreStrips(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height);                      \
  template <int kColumns>                                                                                              \
  void HpelRowSumsAvx2(const uint8_t* src, int ss, int16_t* buf, int rows);                                            \
  void HpelCentre5Avx2(const int16_t* buf, uint8_t* dst, int ds, int height);                                          \
  void HpelCentre9Avx2(const int16_t* buf, uint8_t* dst, int ds, int height);                                          \
  void HpelCentre17Avx2(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height);                      \
  template <int kForm>                                                                                                 \
  void IntraPlaneCore16(uint8_t* p, int start, int b, int c);                                                          \
  void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                             \
  void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta);                                            \
  void DeblockChromaVer4(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                           \
  void DeblockChromaVerIntra4(uint8_t* pix, int stride, int alpha, int beta);                                          \
  void DeblockChromaVer16(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                          \
  void DeblockChromaVerIntra16(uint8_t* pix, int stride, int alpha, int beta);                                         \
  template <int kLanes>                                                                                                \
  void DeblockChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]);      \
  template <int kLanes>                                                                                                \
  void DeblockChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta);                     \
  }

// The expansions stand inside ovx_h264e, so they reopen namespaces such as ovx_h264e::sse2 and
// argument types like IntraEdge8x8 are found by plain name. Several variants may share one kernel:
// the Mmx2 and Sse2 rows of the 4x16 SATD both name sse2::SatdBlock<4, 16> and differ in the flags
// they ask for. A row for a further instruction set needs an expansion here first.
H264E_DECLARE_EXTRA_KERNELS(sse2)
H264E_DECLARE_EXTRA_KERNELS(ssse3)
H264E_DECLARE_EXTRA_KERNELS(sse41)
H264E_DECLARE_EXTRA_KERNELS(avx)
H264E_DECLARE_EXTRA_KERNELS(xop)
H264E_DECLARE_EXTRA_KERNELS(avx2)
H264E_DECLARE_EXTRA_KERNELS(avx512)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_ROWS(ROW) \
  /* 4x16 SAD and SATD, and the row-to-row SAD. */ \
  ROW(H264eSad4x16_Mmx2, (extra_c::Sad<4, 16>), CPU_MMXEXT | CPU_SSE2, sse2, SadBlock<4, 16>) \
  ROW(H264eSad4x16_Avx512, (extra_c::Sad<4, 16>), CPU_AVX512, avx512, SadBlock<4, 16>) \
  ROW(H264eVsad_Mmx2, extra_c::Vsad, CPU_MMXEXT | CPU_SSE2, sse2, Vsad) \
  ROW(H264eVsad_Sse2, extra_c::Vsad, CPU_SSE2, sse2, Vsad) \
  ROW(AvcEncSatd4x16_Mmx2, extra_c::Satd4x16, CPU_MMXEXT | CPU_SSE2, sse2, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Sse2, extra_c::Satd4x16, CPU_SSE2, sse2, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Ssse3, extra_c::Satd4x16, CPU_SSSE3, ssse3, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Sse4, extra_c::Satd4x16, CPU_SSE41, sse41, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Avx, extra_c::Satd4x16, CPU_AVX, avx, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Xop, extra_c::Satd4x16, CPU_XOP, xop, SatdBlock<4, 16>) \
  ROW(AvcEncSatd4x16_Avx512, extra_c::Satd4x16, CPU_AVX512, avx512, SatdBlock<4, 16>) \
  /* 4x16 SSD. */ \
  ROW(H264eSsd4x16_Mmx, (extra_c::Ssd<4, 16>), CPU_MMX | CPU_SSE2, sse2, SsdBlock<4, 16>) \
  ROW(H264eSsd4x16_Ssse3, (extra_c::Ssd<4, 16>), CPU_SSSE3, ssse3, SsdBlock<4, 16>) \
  /* Dequantisation: the XOP forms, the flat-matrix forms and the 4:2:2 chroma DC transform. */ \
  ROW(AvcEncDequant4x4_Xop, extra_c::Dequant4x4, CPU_XOP, xop, Dequant4x4) \
  ROW(AvcEncDequant8x8_Xop, extra_c::Dequant8x8, CPU_XOP, xop, Dequant8x8) \
  ROW(AvcEncDequant4x4Flat_Mmx, extra_c::DequantFlat<16>, CPU_MMX | CPU_SSE2, sse2, DequantFlat4x4) \
  ROW(AvcEncDequant4x4Flat_Sse2, extra_c::DequantFlat<16>, CPU_SSE2, sse2, DequantFlat4x4) \
  ROW(AvcEncDequant4x4Flat_Avx2, extra_c::DequantFlat<16>, CPU_AVX2, avx2, DequantFlat4x4) \
  ROW(AvcEncDequant8x8Flat_Mmx, extra_c::DequantFlat<64>, CPU_MMX | CPU_SSE2, sse2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Sse2, extra_c::DequantFlat<64>, CPU_SSE2, sse2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Avx2, extra_c::DequantFlat<64>, CPU_AVX2, avx2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Avx512, extra_c::DequantFlat<64>, CPU_AVX512, avx512, DequantFlat8x8) \
  ROW(AvcEncIdctDequant2x4Dc_Sse2, extra_c::IdctDequant2x4Dc, CPU_SSE2, sse2, IdctDequant2x4Dc) \
  ROW(AvcEncIdctDequant2x4Dc_Avx, extra_c::IdctDequant2x4Dc, CPU_AVX, avx, IdctDequant2x4Dc) \
  ROW(AvcEncIdctDequant2x4DcInPlace_Sse2, extra_c::IdctDequant2x4DcInPlace, CPU_SSE2, sse2, IdctDequant2x4DcInPlace) \
  ROW(AvcEncIdctDequant2x4DcInPlace_Avx, extra_c::IdctDequant2x4DcInPlace, CPU_AVX, avx, IdctDequant2x4DcInPlace) \
  /* Row kernels of the half-sample planes. */ \
  ROW(AvcEncHpelFilterV_Mmx2, extra_c::HpelRowV, CPU_MMXEXT | CPU_SSE2, sse2, HpelRowV8) \
  ROW(AvcEncHpelFilterC_Mmx2, extra_c::HpelRowC, CPU_MMXEXT | CPU_SSE2, sse2, HpelRowC8) \
  ROW(AvcEncHpelFilterH_Mmx2, extra_c::HpelRowH, CPU_MMXEXT | CPU_SSE2, sse2, HpelRowH8) \
  ROW(AvcEncHpelFilterV_Sse2, extra_c::HpelRowV, CPU_SSE2, sse2, HpelRowV) \
  ROW(AvcEncHpelFilterC_Sse2, extra_c::HpelRowC, CPU_SSE2, sse2, HpelRowC) \
  ROW(AvcEncHpelFilterH_Sse2, extra_c::HpelRowH, CPU_SSE2, sse2, HpelRowH) \
  ROW(AvcEncHpelFilterV_Ssse3, extra_c::HpelRowV, CPU_SSSE3, ssse3, HpelRowV) \
  ROW(AvcEncHpelFilterC_Ssse3, extra_c::HpelRowC, CPU_SSSE3, ssse3, HpelRowC) \
  ROW(AvcEncHpelFilterH_Ssse3, extra_c::HpelRowH, CPU_SSSE3, ssse3, HpelRowH) \
  ROW(AvcEncHpelFilterV_Avx, extra_c::HpelRowV, CPU_AVX, avx, HpelRowV) \
  ROW(AvcEncHpelFilterC_Avx, extra_c::HpelRowC, CPU_AVX, avx, HpelRowC) \
  ROW(AvcEncHpelFilterH_Avx, extra_c::HpelRowH, CPU_AVX, avx, HpelRowH) \
  ROW(AvcEncHpelFilterV_Avx2, extra_c::HpelRowV, CPU_AVX2, avx2, HpelRowV) \
  ROW(AvcEncHpelFilterC_Avx2, extra_c::HpelRowC, CPU_AVX2, avx2, HpelRowC) \
  ROW(AvcEncHpelFilterH_Avx2, extra_c::HpelRowH, CPU_AVX2, avx2, HpelRowH) \
  /* DC transforms of 4:2:2 chroma areas (the table has no entry for them). */ \
  ROW(H264eSubDc8x16_Sse2, extra_c::Sub8x16DctDc, CPU_SSE2, sse2, Sub8x16DctDc) \
  ROW(H264eSubDc8x16_Ssse3, extra_c::Sub8x16DctDc, CPU_SSSE3, ssse3, Sub8x16DctDc) \
  ROW(H264eSubDc8x16_Avx512, extra_c::Sub8x16DctDc, CPU_AVX512, avx512, Sub8x16DctDc) \
  ROW(H264eDcHadamard2x4_Mmx2, extra_c::DcHadamard2x4, CPU_MMXEXT | CPU_SSE2, sse2, DcHadamard2x4) \
  /* Field scans. */ \
  ROW(H264eFieldScan4x4_Mmx2, extra_c::Scan<16>, CPU_MMXEXT | CPU_SSE | CPU_SSE2, sse2, FieldScan4x4) \
  ROW(H264eFieldScan4x4_Avx, extra_c::Scan<16>, CPU_AVX, avx, FieldScan4x4) \
  ROW(H264eFieldScan8x8_Mmx2, extra_c::Scan<64>, CPU_MMXEXT | CPU_SSE2, sse2, FieldScan8x8) \
  ROW(H264eFieldScan8x8_Xop, extra_c::Scan<64>, CPU_XOP, xop, FieldScan8x8) \
  ROW(H264eFieldScan8x8_Avx512, extra_c::Scan<64>, CPU_AVX512, avx512, FieldScan8x8) \
  /* Chroma horizontal prediction before SSSE3: not installed, as the C form's byte fills are as fast. */ \
  ROW(AvcEncIntraChromaHor8x8_Mmx2, PredIntra8x8Hor, CPU_MMX | CPU_MMXEXT | CPU_SSE2, sse2, IntraChromaHor8x8) \
  /* 16-wide copies with aligned stores, and with aligned loads and stores. */ \
  ROW(AvcEncMcCopyW16_Sse, extra_c::Copy16, CPU_SSE, sse2, CopyAlignedStore16) \
  ROW(AvcEncMcCopyW16Aligned_Sse, extra_c::Copy16, CPU_SSE, sse2, CopyAligned16) \
  /* 4x16 averages, and the chroma difference variance of 4:2:2 blocks. */ \
  ROW(AvcEncPixelAvg4x16_Mmx2, (extra_c::Avg<4, 16>), CPU_MMXEXT | CPU_SSE2, sse2, AvgBlock<4, 16>) \
  ROW(AvcEncPixelAvg4x16_Ssse3, (extra_c::Avg<4, 16>), CPU_SSSE3, ssse3, AvgBlock<4, 16>) \
  ROW(H264eChromaDiffVar8x16_Sse2, extra_c::ChromaDiffVar<16>, CPU_SSE2, sse2, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Ssse3, extra_c::ChromaDiffVar<16>, CPU_SSSE3, ssse3, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Avx2, extra_c::ChromaDiffVar<16>, CPU_AVX2, avx2, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Avx512, extra_c::ChromaDiffVar<16>, CPU_AVX512, avx512, SsdChromaVar8x16) \
  ROW(H264eVar8x16_Avx, (extra_c::Var<8, 16>), CPU_AVX, avx, VarBlock<8, 16>) \
  /* Block sums. */ \
  ROW(H264eVar8x16_Sse2, (extra_c::Var<8, 16>), CPU_SSE2, sse2, VarBlock<8, 16>) \
  ROW(H264eVar8x16_Avx512, (extra_c::Var<8, 16>), CPU_AVX512, avx512, VarBlock<8, 16>) \
  /* AC energy of a block from its 4x4 and 8x8 Hadamard transforms. */ \
  ROW(AvcEncHadamardAc16x16_Mmx2, (extra_c::HadamardAc<16, 16>), CPU_MMXEXT | CPU_SSE2, sse2, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Mmx2, (extra_c::HadamardAc<16, 8>), CPU_MMXEXT | CPU_SSE2, sse2, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Mmx2, (extra_c::HadamardAc<8, 16>), CPU_MMXEXT | CPU_SSE2, sse2, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Mmx2, (extra_c::HadamardAc<8, 8>), CPU_MMXEXT | CPU_SSE2, sse2, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Ssse3, (extra_c::HadamardAc<16, 16>), CPU_SSSE3, ssse3, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Ssse3, (extra_c::HadamardAc<16, 8>), CPU_SSSE3, ssse3, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Ssse3, (extra_c::HadamardAc<8, 16>), CPU_SSSE3, ssse3, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Ssse3, (extra_c::HadamardAc<8, 8>), CPU_SSSE3, ssse3, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Sse4, (extra_c::HadamardAc<16, 16>), CPU_SSE41, sse41, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Sse4, (extra_c::HadamardAc<16, 8>), CPU_SSE41, sse41, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Sse4, (extra_c::HadamardAc<8, 16>), CPU_SSE41, sse41, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Sse4, (extra_c::HadamardAc<8, 8>), CPU_SSE41, sse41, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Xop, (extra_c::HadamardAc<16, 16>), CPU_XOP, xop, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Xop, (extra_c::HadamardAc<16, 8>), CPU_XOP, xop, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Xop, (extra_c::HadamardAc<8, 16>), CPU_XOP, xop, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Xop, (extra_c::HadamardAc<8, 8>), CPU_XOP, xop, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Avx2, (extra_c::HadamardAc<16, 16>), CPU_AVX2, avx2, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Avx2, (extra_c::HadamardAc<16, 8>), CPU_AVX2, avx2, HadamardAc<16, 8>) \
  /* Interleaved-chroma SSD, U and V apart. */ \
  ROW(H264eSsdNv12_Sse2, extra_c::SsdNv12, CPU_SSE2, sse2, SsdNv12) \
  ROW(H264eSsdNv12_Avx, extra_c::SsdNv12, CPU_AVX, avx, SsdNv12) \
  ROW(H264eSsdNv12_Xop, extra_c::SsdNv12, CPU_XOP, xop, SsdNv12) \
  ROW(H264eSsdNv12_Avx2, extra_c::SsdNv12, CPU_AVX2, avx2, SsdNv12) \
  /* Last non-zero level finders; the 15-level forms read only the 15 levels. */ \
  ROW(AvcEncCoeffLast4_Mmx2, extra_c::LastCoeff<4>, CPU_MMXEXT | CPU_SSE2, sse2, LastCoeff<4>) \
  ROW(AvcEncCoeffLast8_Mmx2, extra_c::LastCoeff<8>, CPU_MMXEXT | CPU_SSE2, sse2, LastCoeff<8>) \
  ROW(AvcEncCoeffLast15_Mmx2, extra_c::LastCoeff<15>, CPU_MMXEXT | CPU_SSE2, sse2, LastCoeff<15>) \
  ROW(AvcEncCoeffLast16_Mmx2, extra_c::LastCoeff<16>, CPU_MMXEXT | CPU_SSE2, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast64_Mmx2, extra_c::LastCoeff<64>, CPU_MMXEXT | CPU_SSE2, sse2, LastCoeff<64>) \
  ROW(AvcEncCoeffLast15_Sse2, extra_c::LastCoeff<15>, CPU_SSE2, sse2, LastCoeff<15>) \
  ROW(AvcEncCoeffLast16_Sse2, extra_c::LastCoeff<16>, CPU_SSE2, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast64_Sse2, extra_c::LastCoeff<64>, CPU_SSE2, sse2, LastCoeff<64>) \
  ROW(AvcEncCoeffLast4_Mmx2Lzcnt, extra_c::LastCoeff<4>, CPU_MMXEXT | CPU_SSE2 | CPU_LZCNT, avx2, LastCoeffLzcnt<4>) \
  ROW(AvcEncCoeffLast8_Mmx2Lzcnt, extra_c::LastCoeff<8>, CPU_MMXEXT | CPU_SSE2 | CPU_LZCNT, avx2, LastCoeffLzcnt<8>) \
  ROW(AvcEncCoeffLast15_Sse2Lzcnt, extra_c::LastCoeff<15>, CPU_SSE2 | CPU_LZCNT, avx2, LastCoeffLzcnt<15>) \
  ROW(AvcEncCoeffLast16_Sse2Lzcnt, extra_c::LastCoeff<16>, CPU_SSE2 | CPU_LZCNT, avx2, LastCoeffLzcnt<16>) \
  ROW(AvcEncCoeffLast64_Sse2Lzcnt, extra_c::LastCoeff<64>, CPU_SSE2 | CPU_LZCNT, avx2, LastCoeffLzcnt<64>) \
  ROW(AvcEncCoeffLast64_Avx2, extra_c::LastCoeff<64>, CPU_AVX2 | CPU_LZCNT, avx2, LastCoeffLzcnt<64>) \
  ROW(AvcEncCoeffLast8_Avx512, extra_c::LastCoeff<8>, CPU_AVX512, avx512, LastCoeffLzcnt<8>) \
  ROW(AvcEncCoeffLast15_Avx512, extra_c::LastCoeff<15>, CPU_AVX512, avx512, LastCoeffLzcnt<15>) \
  ROW(AvcEncCoeffLast16_Avx512, extra_c::LastCoeff<16>, CPU_AVX512, avx512, LastCoeffLzcnt<16>) \
  ROW(AvcEncCoeffLast64_Avx512, extra_c::LastCoeff<64>, CPU_AVX512, avx512, LastCoeffLzcnt<64>) \
  /* Subtract-and-scan of a 4x4 block, and the CAVLC split of an 8x8 block's levels. */ \
  ROW(H264eZigzagSub4x4_Ssse3, extra_c::SubScan<extra_c::kZigzagSamples>, CPU_SSSE3, ssse3, SubScan4x4<false>) \
  ROW(H264eZigzagSubAc4x4_Ssse3, extra_c::SubScanAc<extra_c::kZigzagSamples>, CPU_SSSE3, ssse3, SubScanAc4x4<false>) \
  ROW(H264eFieldSub4x4_Ssse3, extra_c::SubScan<extra_c::kFieldSamples>, CPU_SSSE3, ssse3, SubScan4x4<true>) \
  ROW(H264eFieldSubAc4x4_Ssse3, extra_c::SubScanAc<extra_c::kFieldSamples>, CPU_SSSE3, ssse3, SubScanAc4x4<true>) \
  ROW(H264eZigzagSub4x4_Avx, extra_c::SubScan<extra_c::kZigzagSamples>, CPU_AVX, avx, SubScan4x4<false>) \
  ROW(H264eZigzagSubAc4x4_Avx, extra_c::SubScanAc<extra_c::kZigzagSamples>, CPU_AVX, avx, SubScanAc4x4<false>) \
  ROW(H264eFieldSub4x4_Avx, extra_c::SubScan<extra_c::kFieldSamples>, CPU_AVX, avx, SubScan4x4<true>) \
  ROW(H264eFieldSubAc4x4_Avx, extra_c::SubScanAc<extra_c::kFieldSamples>, CPU_AVX, avx, SubScanAc4x4<true>) \
  ROW(H264eCavlcSplit8x8_Mmx, extra_c::CavlcSplit, CPU_MMX | CPU_SSE2, sse2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Sse2, extra_c::CavlcSplit, CPU_SSE2, sse2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx, extra_c::CavlcSplit, CPU_AVX, avx, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx2, extra_c::CavlcSplit, CPU_AVX2, avx2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx512, extra_c::CavlcSplit, CPU_AVX512, avx512, CavlcSplit8x8) \
  /* Integral image row and block steps. */ \
  ROW(AvcEncIntegralRow4_Sse4, extra_c::IntegralRow<4>, CPU_SSSE3 | CPU_SSE41, sse41, IntegralRow<4>) \
  ROW(AvcEncIntegralRow4_Avx2, extra_c::IntegralRow<4>, CPU_AVX2, avx2, IntegralRow<4>) \
  ROW(AvcEncIntegralRow8_Sse4, extra_c::IntegralRow<8>, CPU_SSSE3 | CPU_SSE41, sse41, IntegralRow<8>) \
  ROW(AvcEncIntegralRow8_Avx, extra_c::IntegralRow<8>, CPU_AVX, avx, IntegralRow<8>) \
  ROW(AvcEncIntegralRow8_Avx2, extra_c::IntegralRow<8>, CPU_AVX2, avx2, IntegralRow<8>) \
  ROW(AvcEncIntegralBlocks8_Mmx, extra_c::IntegralBlocks8, CPU_MMX | CPU_SSE2, sse2, IntegralBlocks8<8>) \
  ROW(AvcEncIntegralBlocks8_Sse2, extra_c::IntegralBlocks8, CPU_SSE2, sse2, IntegralBlocks8<16>) \
  ROW(AvcEncIntegralBlocks8_Avx2, extra_c::IntegralBlocks8, CPU_AVX2, avx2, IntegralBlocks8<32>) \
  ROW(AvcEncIntegralBlocks4_Mmx, extra_c::IntegralBlocks4, CPU_MMX | CPU_SSE2, sse2, IntegralBlocks4<4>) \
  ROW(AvcEncIntegralBlocks4_Sse2, extra_c::IntegralBlocks4, CPU_SSE2, sse2, IntegralBlocks4<8>) \
  ROW(AvcEncIntegralBlocks4_Ssse3, extra_c::IntegralBlocks4, CPU_SSSE3, ssse3, IntegralBlocks4<8>) \
  ROW(AvcEncIntegralBlocks4_Avx2, extra_c::IntegralBlocks4, CPU_AVX2, avx2, IntegralBlocks4<16>) \
  /* Row-pair SAD loops on a reference K bytes into an aligned vector, one for each K. */ \
  ROW(H264eSad16RowPairsShift1_Sse2, extra_c::SadRowPairsShift<1>, CPU_SSE2, sse2, SadRowPairsShift<1>) \
  ROW(H264eSad16RowPairsShift2_Sse2, extra_c::SadRowPairsShift<2>, CPU_SSE2, sse2, SadRowPairsShift<2>) \
  ROW(H264eSad16RowPairsShift3_Sse2, extra_c::SadRowPairsShift<3>, CPU_SSE2, sse2, SadRowPairsShift<3>) \
  ROW(H264eSad16RowPairsShift4_Sse2, extra_c::SadRowPairsShift<4>, CPU_SSE2, sse2, SadRowPairsShift<4>) \
  ROW(H264eSad16RowPairsShift5_Sse2, extra_c::SadRowPairsShift<5>, CPU_SSE2, sse2, SadRowPairsShift<5>) \
  ROW(H264eSad16RowPairsShift6_Sse2, extra_c::SadRowPairsShift<6>, CPU_SSE2, sse2, SadRowPairsShift<6>) \
  ROW(H264eSad16RowPairsShift7_Sse2, extra_c::SadRowPairsShift<7>, CPU_SSE2, sse2, SadRowPairsShift<7>) \
  ROW(H264eSad16RowPairsShift8_Sse2, extra_c::SadRowPairsShift<8>, CPU_SSE2, sse2, SadRowPairsShift<8>) \
  ROW(H264eSad16RowPairsShift9_Sse2, extra_c::SadRowPairsShift<9>, CPU_SSE2, sse2, SadRowPairsShift<9>) \
  ROW(H264eSad16RowPairsShift10_Sse2, extra_c::SadRowPairsShift<10>, CPU_SSE2, sse2, SadRowPairsShift<10>) \
  ROW(H264eSad16RowPairsShift11_Sse2, extra_c::SadRowPairsShift<11>, CPU_SSE2, sse2, SadRowPairsShift<11>) \
  ROW(H264eSad16RowPairsShift12_Sse2, extra_c::SadRowPairsShift<12>, CPU_SSE2, sse2, SadRowPairsShift<12>) \
  ROW(H264eSad16RowPairsShift13_Sse2, extra_c::SadRowPairsShift<13>, CPU_SSE2, sse2, SadRowPairsShift<13>) \
  ROW(H264eSad16RowPairsShift14_Sse2, extra_c::SadRowPairsShift<14>, CPU_SSE2, sse2, SadRowPairsShift<14>) \
  ROW(H264eSad16RowPairsShift15_Sse2, extra_c::SadRowPairsShift<15>, CPU_SSE2, sse2, SadRowPairsShift<15>) \
  ROW(H264eSad16RowPairsShift1_Ssse3, extra_c::SadRowPairsShift<1>, CPU_SSSE3, ssse3, SadRowPairsShift<1>) \
  ROW(H264eSad16RowPairsShift2_Ssse3, extra_c::SadRowPairsShift<2>, CPU_SSSE3, ssse3, SadRowPairsShift<2>) \
  ROW(H264eSad16RowPairsShift3_Ssse3, extra_c::SadRowPairsShift<3>, CPU_SSSE3, ssse3, SadRowPairsShift<3>) \
  ROW(H264eSad16RowPairsShift4_Ssse3, extra_c::SadRowPairsShift<4>, CPU_SSSE3, ssse3, SadRowPairsShift<4>) \
  ROW(H264eSad16RowPairsShift5_Ssse3, extra_c::SadRowPairsShift<5>, CPU_SSSE3, ssse3, SadRowPairsShift<5>) \
  ROW(H264eSad16RowPairsShift6_Ssse3, extra_c::SadRowPairsShift<6>, CPU_SSSE3, ssse3, SadRowPairsShift<6>) \
  ROW(H264eSad16RowPairsShift7_Ssse3, extra_c::SadRowPairsShift<7>, CPU_SSSE3, ssse3, SadRowPairsShift<7>) \
  ROW(H264eSad16RowPairsShift8_Ssse3, extra_c::SadRowPairsShift<8>, CPU_SSSE3, ssse3, SadRowPairsShift<8>) \
  ROW(H264eSad16RowPairsShift9_Ssse3, extra_c::SadRowPairsShift<9>, CPU_SSSE3, ssse3, SadRowPairsShift<9>) \
  ROW(H264eSad16RowPairsShift10_Ssse3, extra_c::SadRowPairsShift<10>, CPU_SSSE3, ssse3, SadRowPairsShift<10>) \
  ROW(H264eSad16RowPairsShift11_Ssse3, extra_c::SadRowPairsShift<11>, CPU_SSSE3, ssse3, SadRowPairsShift<11>) \
  ROW(H264eSad16RowPairsShift12_Ssse3, extra_c::SadRowPairsShift<12>, CPU_SSSE3, ssse3, SadRowPairsShift<12>) \
  ROW(H264eSad16RowPairsShift13_Ssse3, extra_c::SadRowPairsShift<13>, CPU_SSSE3, ssse3, SadRowPairsShift<13>) \
  ROW(H264eSad16RowPairsShift14_Ssse3, extra_c::SadRowPairsShift<14>, CPU_SSSE3, ssse3, SadRowPairsShift<14>) \
  ROW(H264eSad16RowPairsShift15_Ssse3, extra_c::SadRowPairsShift<15>, CPU_SSSE3, ssse3, SadRowPairsShift<15>) \
  /* The half-resolution plane with shifts in place of the byte align. */ \
  ROW(AvcEncLowresDownscalePlane_AvxShift, extra_c::DownscaleHalf, CPU_AVX, avx, DownscaleHalfShift) \
  /* Pieces of the half-sample block kernels. */ \
  ROW(AvcHpelH17_Sse2, extra_c::HpelH<17>, CPU_SSE2, sse2, HpelH17) \
  ROW(AvcHpelH5_Sse2, extra_c::HpelH<5>, CPU_SSE2, sse2, HpelH5) \
  ROW(AvcHpelV8Strips_Sse2, extra_c::HpelV<8>, CPU_SSE2, sse2, HpelV8Strips) \
  ROW(AvcHpelV4Strips_Sse2, extra_c::HpelV<4>, CPU_SSE2, sse2, HpelV4Strips) \
  ROW(AvcHpelRowSums17_Sse2, extra_c::HpelRowSums<17>, CPU_SSE2, sse2, HpelRowSums<17>) \
  ROW(AvcHpelRowSums9_Sse2, extra_c::HpelRowSums<9>, CPU_SSE2, sse2, HpelRowSums<9>) \
  ROW(AvcHpelCentre8Strips_Sse2, extra_c::HpelCentre<8>, CPU_SSE2, sse2, HpelCentreStrips<8, true>) \
  ROW(AvcHpelCentre8StripsU_Sse2, extra_c::HpelCentre<8>, CPU_SSE2, sse2, HpelCentreStrips<8, false>) \
  ROW(AvcHpelCentre4Strips_Sse2, extra_c::HpelCentre<4>, CPU_SSE2, sse2, HpelCentreStrips<4, true>) \
  ROW(AvcHpelCentre4StripsU_Sse2, extra_c::HpelCentre<4>, CPU_SSE2, sse2, HpelCentreStrips<4, false>) \
  ROW(AvcHpelRowSums5_Avx2, extra_c::HpelRowSumsFixed<5>, CPU_AVX2, avx2, HpelRowSumsAvx2<5>) \
  ROW(AvcHpelRowSums9_Avx2, extra_c::HpelRowSumsFixed<9>, CPU_AVX2, avx2, HpelRowSumsAvx2<9>) \
  ROW(AvcHpelRowSums17_Avx2, extra_c::HpelRowSumsFixed<17>, CPU_AVX2, avx2, HpelRowSumsAvx2<17>) \
  ROW(AvcHpelCentre5_Avx2, extra_c::HpelCentreFixed<5>, CPU_AVX2, avx2, HpelCentre5Avx2) \
  ROW(AvcHpelCentre9_Avx2, extra_c::HpelCentreFixed<9>, CPU_AVX2, avx2, HpelCentre9Avx2) \
  ROW(AvcHpelCentre17_Avx2, extra_c::HpelCentre<1>, CPU_AVX2, avx2, HpelCentre17Avx2) \
  /* Plane cores on given parameters (chroma 8x8 and 8x16, luma 16x16), and the 8x16 chroma predictors. */ \
  ROW(AvcEncIntraChromaPlaneCore8x8_Mmx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<8, 1>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Sse2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<8, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Avx, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX, avx, ChromaPlaneCore<8, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Avx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX2, avx2, ChromaPlaneCore<8, 4>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Mmx2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<16, 1>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Sse2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<16, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Avx, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_AVX, avx, ChromaPlaneCore<16, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Avx2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_AVX2, avx2, ChromaPlaneCore<16, 4>) \
  ROW(AvcEncIntraPlaneCore16x16_Mmx2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_SSE2, sse2, IntraPlaneCore16<1>) \
  ROW(AvcEncIntraPlaneCore16x16_Sse2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_SSE2, sse2, IntraPlaneCore16<2>) \
  ROW(AvcEncIntraPlaneCore16x16_Avx, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX, avx, IntraPlaneCore16<2>) \
  ROW(AvcEncIntraPlaneCore16x16_Avx2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX2, avx2, IntraPlaneCore16<4>) \
  ROW(AvcEncIntraChromaVer8x16_Mmx, extra_c::IntraChromaVer8x16, CPU_MMX | CPU_SSE2, sse2, IntraChromaVer8x16) \
  ROW(AvcEncIntraChromaHor8x16_Mmx2, extra_c::IntraChromaHor8x16, CPU_MMXEXT | CPU_SSE2, sse2, IntraChromaHor8x16) \
  ROW(AvcEncIntraChromaHor8x16_Ssse3, extra_c::IntraChromaHor8x16, CPU_SSSE3, ssse3, IntraChromaHor8x16) \
  ROW(AvcEncIntraChromaDc8x16_Mmx2, extra_c::IntraChromaDc8x16, CPU_MMXEXT | CPU_SSE2, sse2, IntraChromaDc8x16) \
  ROW(AvcEncIntraChromaDcTop8x16_Mmx2, extra_c::IntraChromaDcTop8x16, CPU_MMXEXT | CPU_SSE2, sse2, IntraChromaDcTop8x16) \
  /* Edge-filter pieces: 8-column luma edges, 4- and 16-row chroma edges, the chroma cores. */ \
  ROW(AvcEncDeblockLumaHorEdge8_Mmx2, extra_c::DeblockLumaHor8, CPU_MMXEXT | CPU_SSE2, sse2, DeblockLumaHor8) \
  ROW(AvcEncDeblockLumaIntraHorEdge8_Mmx2, extra_c::DeblockLumaHorIntra8, CPU_MMXEXT | CPU_SSE2, sse2, DeblockLumaHorIntra8) \
  ROW(AvcEncDeblockChromaCore_Mmx2, extra_c::ChromaCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaCore<8>) \
  ROW(AvcEncDeblockChromaCore_Sse2, extra_c::ChromaCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaCore<16>) \
  ROW(AvcEncDeblockChromaCore_Avx, extra_c::ChromaCore<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaCore<16>) \
  ROW(AvcEncDeblockChromaIntraCore_Mmx2, extra_c::ChromaIntraCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaIntraCore<8>) \
  ROW(AvcEncDeblockChromaIntraCore_Sse2, extra_c::ChromaIntraCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaIntraCore<16>) \
  ROW(AvcEncDeblockChromaIntraCore_Avx, extra_c::ChromaIntraCore<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaIntraCore<16>) \
  ROW(AvcEncDeblockChromaVerEdge4_Mmx2, extra_c::DeblockChromaVer<4>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer4) \
  ROW(AvcEncDeblockChromaVerEdge4_Sse2, extra_c::DeblockChromaVer<4>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer4) \
  ROW(AvcEncDeblockChromaVerEdge16_Mmx2, extra_c::DeblockChromaVer<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaVerEdge16_Sse2, extra_c::DeblockChromaVer<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaVerEdge16_Avx, extra_c::DeblockChromaVer<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaIntraVerEdge4_Mmx2, extra_c::DeblockChromaVerIntra<4>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVerIntra4) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Mmx2, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVerIntra16) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Sse2, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVerIntra16) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Avx, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaVerIntra16) \
  /* Deblocking strengths of a macroblock's edges. */ \
  ROW(AvcEncDeblockStrength_Sse2, extra_c::DeblockStrength, CPU_SSE2, sse2, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Ssse3, extra_c::DeblockStrength, CPU_SSSE3, ssse3, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx, extra_c::DeblockStrength, CPU_AVX, avx, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx2, extra_c::DeblockStrength, CPU_AVX2, avx2, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx512, extra_c::DeblockStrength, CPU_AVX512, avx512, DeblockStrength) \
  /* Nine-mode 8x8 intra decision by SAD (the table has no entry for it). */ \
  ROW(AvcEncIntraSadX98x8_Sse4, IntraSadX9_8x8_C, CPU_SSE41, sse41, IntraSadX9_8x8) \
  ROW(AvcEncIntraSadX98x8_Avx2, IntraSadX9_8x8_C, CPU_AVX2, avx2, IntraSadX9_8x8) \
  /* Chroma into the encode buffer's layout, and plane-wide copies, interleaves and splits. */ \
  ROW(AvcEncLoadDeinterleaveChromaEnc_Ssse3, extra_c::LoadDeinterleaveEnc, CPU_SSSE3, ssse3, LoadDeinterleaveChromaEnc) \
  ROW(AvcEncLoadDeinterleaveChromaEnc_Avx2, extra_c::LoadDeinterleaveEnc, CPU_AVX2, avx2, LoadDeinterleaveChromaEnc) \
  ROW(AvcEncPlaneCopy_Sse, extra_c::PlaneCopy, CPU_SSE | CPU_SSE2, sse2, PlaneCopy) \
  ROW(AvcEncPlaneCopy_Avx, extra_c::PlaneCopy, CPU_AVX, avx, PlaneCopy) \
  ROW(AvcEncPlaneCopySwap_Ssse3, extra_c::PlaneCopySwap, CPU_SSSE3, ssse3, PlaneCopySwap) \
  ROW(AvcEncPlaneCopySwap_Avx2, extra_c::PlaneCopySwap, CPU_AVX2, avx2, PlaneCopySwap) \
  ROW(AvcEncPlaneCopyInterleave_Mmx2, extra_c::PlaneInterleave, CPU_MMXEXT | CPU_SSE2, sse2, PlaneInterleave8) \
  ROW(AvcEncPlaneCopyInterleave_Sse2, extra_c::PlaneInterleave, CPU_SSE2, sse2, PlaneInterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Sse2, extra_c::PlaneDeinterleave, CPU_SSE2, sse2, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Ssse3, extra_c::PlaneDeinterleave, CPU_SSSE3, ssse3, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Avx2, extra_c::PlaneDeinterleave, CPU_AVX2, avx2, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Sse2, extra_c::PlaneDeinterleavePacked, CPU_SSE2, sse2, PlaneDeinterleavePacked) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Ssse3, extra_c::PlaneDeinterleavePacked, CPU_SSSE3, ssse3, PlaneDeinterleavePacked) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Avx2, extra_c::PlaneDeinterleavePacked, CPU_AVX2, avx2, PlaneDeinterleavePacked)
// clang-format on

// The AVX-512 forms of installed kernels, compiled from the same bodies with that set's flags. The
// encoder never selects them; like the extra rows they are only checked and timed. Rows as in
// simd_rows.h: variant, table entry (whose C kernel is the reference), needed and excluding flags,
// instruction set, kernel.
// clang-format off
#define H264E_SIMD_AVX512_ROWS(ROW) \
  ROW(H264eSad16x16_Avx512, Sad[kB16x16], CPU_AVX512, 0, avx512, Sad<16, 16>) \
  ROW(H264eSad16x8_Avx512, Sad[kB16x8], CPU_AVX512, 0, avx512, Sad<16, 8>) \
  ROW(H264eSad8x16_Avx512, Sad[kB8x16], CPU_AVX512, 0, avx512, Sad<8, 16>) \
  ROW(H264eSad8x8_Avx512, Sad[kB8x8], CPU_AVX512, 0, avx512, Sad<8, 8>) \
  ROW(H264eSad8x4_Avx512, Sad[kB8x4], CPU_AVX512, 0, avx512, Sad<8, 4>) \
  ROW(H264eSad4x8_Avx512, Sad[kB4x8], CPU_AVX512, 0, avx512, Sad<4, 8>) \
  ROW(H264eSad4x4_Avx512, Sad[kB4x4], CPU_AVX512, 0, avx512, Sad<4, 4>) \
  ROW(H264eSadX316x16_Avx512, SadX3[kB16x16], CPU_AVX512, 0, avx512, SadX3<16, 16>) \
  ROW(H264eSadX316x8_Avx512, SadX3[kB16x8], CPU_AVX512, 0, avx512, SadX3<16, 8>) \
  ROW(H264eSadX38x16_Avx512, SadX3[kB8x16], CPU_AVX512, 0, avx512, SadX3<8, 16>) \
  ROW(H264eSadX38x8_Avx512, SadX3[kB8x8], CPU_AVX512, 0, avx512, SadX3<8, 8>) \
  ROW(H264eSadX38x4_Avx512, SadX3[kB8x4], CPU_AVX512, 0, avx512, SadX3<8, 4>) \
  ROW(H264eSadX34x8_Avx512, SadX3[kB4x8], CPU_AVX512, 0, avx512, SadX3<4, 8>) \
  ROW(H264eSadX34x4_Avx512, SadX3[kB4x4], CPU_AVX512, 0, avx512, SadX3<4, 4>) \
  ROW(H264eSadX416x16_Avx512, SadX4[kB16x16], CPU_AVX512, 0, avx512, SadX4<16, 16>) \
  ROW(H264eSadX416x8_Avx512, SadX4[kB16x8], CPU_AVX512, 0, avx512, SadX4<16, 8>) \
  ROW(H264eSadX48x16_Avx512, SadX4[kB8x16], CPU_AVX512, 0, avx512, SadX4<8, 16>) \
  ROW(H264eSadX48x8_Avx512, SadX4[kB8x8], CPU_AVX512, 0, avx512, SadX4<8, 8>) \
  ROW(H264eSadX48x4_Avx512, SadX4[kB8x4], CPU_AVX512, 0, avx512, SadX4<8, 4>) \
  ROW(H264eSadX44x8_Avx512, SadX4[kB4x8], CPU_AVX512, 0, avx512, SadX4<4, 8>) \
  ROW(H264eSadX44x4_Avx512, SadX4[kB4x4], CPU_AVX512, 0, avx512, SadX4<4, 4>) \
  ROW(AvcEncSatd16x16_Avx512, Satd[kB16x16], CPU_AVX512, 0, avx512, Satd<16, 16>) \
  ROW(AvcEncSatd16x8_Avx512, Satd[kB16x8], CPU_AVX512, 0, avx512, Satd<16, 8>) \
  ROW(AvcEncSatd8x16_Avx512, Satd[kB8x16], CPU_AVX512, 0, avx512, Satd<8, 16>) \
  ROW(AvcEncSatd8x8_Avx512, Satd[kB8x8], CPU_AVX512, 0, avx512, Satd<8, 8>) \
  ROW(AvcEncSatd8x4_Avx512, Satd[kB8x4], CPU_AVX512, 0, avx512, Satd<8, 4>) \
  ROW(AvcEncSatd4x8_Avx512, Satd[kB4x8], CPU_AVX512, 0, avx512, Satd<4, 8>) \
  ROW(AvcEncSatd4x4_Avx512, Satd[kB4x4], CPU_AVX512, 0, avx512, Satd<4, 4>) \
  ROW(AvcEncSa8d8x8_Avx512, Sa8d[3], CPU_AVX512, 0, avx512, Sa8d<8, 8>) \
  ROW(AvcEncPixelAvg16x16_Avx512, Avg[0], CPU_AVX512, 0, avx512, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Avx512, Avg[1], CPU_AVX512, 0, avx512, Avg<16, 8>) \
  ROW(AvcEncPixelAvg8x16_Avx512, Avg[2], CPU_AVX512, 0, avx512, Avg<8, 16>) \
  ROW(AvcEncPixelAvg8x8_Avx512, Avg[3], CPU_AVX512, 0, avx512, Avg<8, 8>) \
  ROW(AvcEncPixelAvg8x4_Avx512, Avg[4], CPU_AVX512, 0, avx512, Avg<8, 4>) \
  ROW(AvcEncDequant4x4_Avx512, Dequant4x4, CPU_AVX512, 0, avx512, Dequant4x4) \
  ROW(AvcEncDequant8x8_Avx512, Dequant8x8, CPU_AVX512, 0, avx512, Dequant8x8) \
  ROW(H264eSubDct4t4x4_Avx512, Sub4x4Dct, CPU_AVX512, 0, avx512, Sub4x4Dct) \
  ROW(H264eSubDct4t8x8_Avx512, Sub8x8Dct, CPU_AVX512, 0, avx512, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Avx512, Sub16x16Dct, CPU_AVX512, 0, avx512, Sub16x16Dct) \
  ROW(H264eAddIdct4t8x8_Avx512, Add8x8Idct, CPU_AVX512, 0, avx512, Add8x8Idct) \
  ROW(H264eZigzagScan4x4_Avx512, Zigzag4x4, CPU_AVX512, 0, avx512, Zigzag4x4) \
  ROW(H264eZigzagScan8x8_Avx512, Zigzag8x8, CPU_AVX512, 0, avx512, Zigzag8x8) \
  ROW(H264eSubDc8x8_Avx512, Sub8x8DctDc, CPU_AVX512, 0, avx512, Sub8x8DctDc) \
  ROW(H264eChromaDiffVar8x8_Avx512, SsdChromaVar8x8, CPU_AVX512, 0, avx512, SsdChromaVar8x8) \
  ROW(H264eVar16x16_Avx512, Var16x16, CPU_AVX512, 0, avx512, Var<16>) \
  ROW(H264eVar8x8_Avx512, Var8x8, CPU_AVX512, 0, avx512, Var<8>) \
  ROW(AvcEncMemcpyAligned_Avx512, MemcpyAligned, CPU_AVX512, 0, avx512, MemcpyAligned) \
  ROW(AvcEncMemzeroAligned_Avx512, MemzeroAligned, CPU_AVX512, 0, avx512, MemzeroAligned)
// clang-format on
