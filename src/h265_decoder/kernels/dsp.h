#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "h265_decoder/kernels/palette.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265d {

// One filter stage of fractional sample interpolation (H.265 8.5.3.3.3) over a w x h block. `src` points
// at the first reference sample the filter reads (taps / 2 - 1 samples left of and above the block's own
// position); `cx` and `cy` are the filter coefficients of the two directions. Results have 14-bit
// precision: samples << 6 for whole positions, one stage unshifted, two stages >> 6. The luma two-stage
// results reach past 16 bits on high-contrast input (-16830 to 33150), so they are kept in offset form,
// the value minus kOffsetForm; the kernels that take the 14-bit predictions add it back. These are the
// shapes the per-position kernels below are built from, inside the kernel sources.
using InterpolateFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, int dst_stride, int w, int h,
                               const int8_t* cx, const int8_t* cy);
// The same interpolation for default uni-prediction: the 8-bit samples Clip1((P + 32) >> 6) of the
// 14-bit results.
using InterpolateUniFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w,
                                  int h, const int8_t* cx, const int8_t* cy);
// What a prediction in offset form lacks of its 14-bit value.
inline constexpr int kOffsetForm = 8192;
// Whether a 14-bit prediction of the block is in offset form.
constexpr bool InOffsetForm(bool luma, bool frac_x, bool frac_y) { return luma && frac_x && frac_y; }

// Motion compensation by fractional position. `src` points at the reference sample that the integer part
// of the vector selects for the block's top-left corner; the kernels read the filter's rows and columns
// around the block (luma 3 before and 4 after, chroma 1 and 2) and the surplus columns of their last
// vector, which the caller keeps inside the reference's margins. A width or height below 1 writes nothing.
// Luma kernels are one per quarter-sample position, index x_frac * 4 + y_frac, each with its filter built in.
//
// Default uni-prediction: the 8-bit samples, exactly w of each row.
using McLumaUniFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w,
                             int h);
// The 14-bit prediction of the first list of a bi-predicted or weighted block: the two-stage positions
// leave it in offset form. Whole vectors of 8 values are stored: a row may be written up to the next
// multiple of 8 columns.
using McLumaFirstFn = void (*)(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h);
// The second list's prediction, formed as the First kernel of the same index forms it, averaged with the
// first list's (`first`, rows of kPredStride values, in offset form when `first_offset_form`) into
// 8-bit samples: the default weighted bi-prediction, Clip1((P0 + P1 + 64) >> 7).
using McLumaBiAvgFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                               const int16_t* first, int w, int h, bool first_offset_form);
// The chroma forms, one per direction (index (x_frac != 0) + 2 * (y_frac != 0)), each serving every
// eighth-sample fraction of its directions; an entry reads only the fractions of its own directions.
// Chroma predictions are never in offset form.
using McChromaUniFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w,
                               int h, int x_frac, int y_frac);
using McChromaFirstFn = void (*)(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h,
                                 int x_frac, int y_frac);
using McChromaBiAvgFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                                 const int16_t* first, int w, int h, int x_frac, int y_frac);
// The row length of the first list's prediction that the averaging kernels read.
inline constexpr int kPredStride = 64;

// SAO edge offset (8.7.3) over `rows` rows of n samples: row r at src + r * src_stride, the two neighbours
// of each sample in the edge class's direction at to_a and to_b from it, its result at dst + r *
// dst_stride; `offsets` is the value added for each edgeIdx 0 to 4 before clipping. `dst` does not overlap
// the inputs. The kernels read nothing but the samples and their neighbours.
using SaoEdgeBlockFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, ptrdiff_t to_a, ptrdiff_t to_b, uint8_t* dst,
                                ptrdiff_t dst_stride, int n, int rows, const int8_t* offsets);

// SAO band offset over `rows` rows of n samples (row r at src + r * src_stride, its result at dst + r *
// dst_stride): samples in bands band_position to band_position + 3 (mod 32, eight sample values a band)
// get offsets[0] to offsets[3], with clipping; the rest are copied. `dst` does not overlap `src`.
using SaoBandBlockFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int n,
                                int rows, int band_position, const int8_t* offsets);

// An inverse transform of an n x n block of scaled coefficients whose residual is added to the prediction
// at `dst` with clipping to 8 bits. Coefficients outside columns 0 to max_x and rows 0 to max_y are zero;
// the block is used as scratch.
using InverseTransformAddFn = void (*)(int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y);
// A coded coefficient level of a residual block, at raster position `pos` of the block.
struct CoeffLevel {
  uint16_t pos;
  int16_t level;
};
// Scales `count` levels of an n x n block (n = 1 << log2_size) at QP `qp` (0 to 51) with the flat
// scaling factor 16 and places each at its position in `coeffs`: (level * 16 * levelScale[qp % 6] <<
// (qp / 6) + (1 << (log2_size + 2))) >> (log2_size + 3), saturated to 16 bits. The other positions are
// left as they are.
using PlaceLevelsFn = void (*)(const CoeffLevel* levels, uint32_t count, int qp, int log2_size, int16_t* coeffs);
// Scales like PlaceLevelsFn with the scaling list's factor of each position (`factors`, n x n in raster
// order) in place of 16: one kernel per block size.
using PlaceLevelsScaledFn = void (*)(const CoeffLevel* levels, uint32_t count, int qp, const uint8_t* factors,
                                     int16_t* coeffs);
// The residual of a transform-skipped n x n block (n = 1 << log2_size, 4 to 32) from its scaled
// coefficients, (c << (5 + log2_size)) + 2048 >> 12, added to the prediction at `dst` with clipping to 8 bits.
using TransformSkipFn = void (*)(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int log2_size);
// Writes an n x n block of PCM samples, already at 8 bits in the low byte of each entry (row by row),
// into a plane: one kernel per block size.
using PcmCopyFn = void (*)(const int16_t* samples, uint8_t* dst, ptrdiff_t stride);
// Copies a reconstructed CTU's area of the luma plane, or of both chroma planes (which share their
// strides), into the planes the loop filters work in.
using CopyCtuLumaFn = void (*)(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width,
                               int rows);
using CopyCtuChromaFn = void (*)(const uint8_t* from_cb, const uint8_t* from_cr, ptrdiff_t from_stride, uint8_t* to_cb,
                                 uint8_t* to_cr, ptrdiff_t to_stride, int width, int rows);
// Adds an n x n block of residuals (n = 1 << log2_size, 4 to 32) to the prediction at `dst` with clipping
// to 8 bits: the blocks of transquant-bypassed coding units. A plain function, not a slot of the table.
void HevcdAddResidualBypass_C(const int16_t* residual, uint8_t* dst, ptrdiff_t stride, int log2_size);

// The luma deblocking (H.265 8.7.2.5.3, 8.7.2.5.6, 8.7.2.5.7) of one edge piece of eight lines in two
// segments of four, each with its decisions from its lines 0 and 3, then the strong or normal filter.
// `q0` points at the first sample right of (vertical edge) or below (horizontal edge) the edge on the
// first line; `beta` and the segments' `tc[0]` and `tc[1]` are the looked-up thresholds, and a segment
// whose tc is 0 keeps its samples; the P or Q side keeps its samples when its flag is false. The kernel
// reads four samples and writes at most three on either side of the edge, on all eight lines.
using DeblockLumaFn = void (*)(uint8_t* q0, ptrdiff_t stride, int beta, const int tc[2], bool filter_p, bool filter_q);

// The chroma deblocking (H.265 8.7.2.5.5) of one edge piece of eight lines in two segments of four, with
// the thresholds `tc[0]` and `tc[1]`; both sides are filtered, and a segment whose tc is 0 keeps its
// samples. `q0` as for luma. The kernel reads two samples and writes one on either side of the edge,
// and may do so on all eight lines whatever the thresholds.
using DeblockChromaFn = void (*)(uint8_t* q0, ptrdiff_t stride, const int tc[2]);
// The same for pieces whose segments may keep their samples on either side (lossless, PCM or palette
// blocks): segment k leaves its P side alone when no_filter_p[k] is set, its Q side when no_filter_q[k] is.
using DeblockChromaMaskedFn = void (*)(uint8_t* q0, ptrdiff_t stride, const int tc[2], const int no_filter_p[2],
                                       const int no_filter_q[2]);

// Intra planar prediction (H.265 8.4.4.2.5) of an n x n block, n = 1 << log2_size (4 to 32), from its
// references: left[1 + y] = p[-1][y] and top[1 + x] = p[x][-1] for 0 <= x, y <= n.
using IntraPlanarFn = void (*)(const uint8_t* left, const uint8_t* top, int log2_size, uint8_t* dst, ptrdiff_t stride);
// Intra DC prediction of an n x n block, n = 1 << log2_size (4 to 32), from the same references as planar:
// the rounded mean of the n samples above and the n to the left, with the first row and column smoothed
// towards their references when `filter_edges` (luma blocks below 32 x 32 with the boundary filter on).
using IntraDcFn = void (*)(const uint8_t* left, const uint8_t* top, int log2_size, bool filter_edges, uint8_t* dst,
                           ptrdiff_t stride);
// The interpolation of angular intra prediction (8.4.4.2.6) of an n x n block in mode `mode` (2 to 34) from
// `ref`, the side the mode points at (the row above for modes 18 and up, the column to the left below
// 18) with the other side projected in front of it for negative angles: ref[0] is the corner and ref[k],
// k from -n to 2n, are read. With angle = intraPredAngle[mode], row j of the block in the orientation of
// the vertical modes takes ref at offset ((j + 1) * angle) >> 5 with weight ((j + 1) * angle) & 31; the
// horizontal modes write that block transposed, row j as column j. `ref` may be read up to 16 bytes beyond
// ref[2n].
using IntraAngularFn = void (*)(const uint8_t* ref, int log2_size, int mode, uint8_t* dst, ptrdiff_t stride);

// The modes whose angle is 0 or 32 (8.4.4.2.6), one kernel per block size, from the references of
// IntraPlanarFn. Vertical (26) repeats the row above and horizontal (10) the column to the left; with
// `filter_edge` (luma blocks below 32 x 32 with the boundary filter on) the first column (row) follows the
// gradient of the other side from the corner, clipped.
using IntraEdgeFn = void (*)(const uint8_t* left, const uint8_t* top, bool filter_edge, uint8_t* dst, ptrdiff_t stride);
// The diagonals: sample (x, y) is p[-1][x + y + 1] for mode 2 (below left), p[x + y + 1][-1] for mode 34
// (above right), and for mode 18 (above left) p[x - y - 1][-1] or, below the diagonal, p[-1][y - x - 1].
using IntraDiagFn = void (*)(const uint8_t* left, const uint8_t* top, uint8_t* dst, ptrdiff_t stride);

// The filtering of the references of an n x n luma block (8.4.4.2.3, n = 8, 16 or 32, one kernel each) in
// place: left[0] = top[0] is the corner p[-1][-1], left[1 + y] = p[-1][y] and top[1 + x] = p[x][-1] for
// 0 <= x, y < 2n. Positions 0 to 2n - 1 of both take the [1 2 1] filter (the corner between left[1] and
// top[1]), or for n = 32 with `strong_smoothing` and both sides flat enough the bilinear run from the
// corner to the far end; position 2n keeps its value. The caller has decided that the mode filters.
using IntraFilterRefFn = void (*)(uint8_t* left, uint8_t* top, bool strong_smoothing);

// Explicit weighted sample prediction (8.5.3.3.4.3) of 14-bit predictions into 8-bit samples, with the
// slice's log2 denominator (luma or chroma, 0 to 7), weights and 8-bit offsets; each offset-form flag
// says whether its prediction is in offset form, whose kOffsetForm the kernel adds back times the weight.
// One kernel serves luma and chroma.
using WeightedPredUniFn = void (*)(int log2_denom, int weight, int offset, uint8_t* dst, ptrdiff_t dst_stride,
                                   const int16_t* src, int src_stride, int w, int h, bool offset_form);
using WeightedPredBiFn = void (*)(int log2_denom, int w0, int w1, int o0, int o1, uint8_t* dst, ptrdiff_t dst_stride,
                                  const int16_t* p0, const int16_t* p1, int src_stride, int w, int h,
                                  bool p0_offset_form, bool p1_offset_form);

// Fills the margins around a w x h plane whose first sample is at `origin`: unless `sides_done`, the
// pad_x samples left of each row with its first sample and the pad_x right of it with its last; then the
// pad_y rows above with the first row and those below with the last, margins included. The caller owns
// pad_x samples on either side of each row and pad_y rows above and below the plane.
using PadPlaneFn = void (*)(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done);

// Copies `rows` rows of `width` samples between two planes.
using CopyBlockFn = void (*)(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width,
                             int rows);

struct H265D_PU_MOTION;
// The motion test of the deblocking strength (8.7.2.4) for the records of two inter blocks that differ:
// 1 when they predict from different pictures, or from the same ones with vectors a sample or more apart.
using MotionDiffersFn = uint8_t (*)(const H265D_PU_MOTION& p, const H265D_PU_MOTION& q);

// The chroma slot index, and the shape of each filter: whole samples, one direction or both.
enum InterpolationKind { kMcCopy = 0, kMcHorizontal = 1, kMcVertical = 2, kMcBoth = 3 };
constexpr int LumaMcIndex(int x_frac, int y_frac) { return x_frac * 4 + y_frac; }
constexpr InterpolationKind McKind(int x_frac, int y_frac) {
  return static_cast<InterpolationKind>((x_frac != 0 ? kMcHorizontal : 0) | (y_frac != 0 ? kMcVertical : 0));
}

// The kernels the decoder calls, filled with the C forms and then with the fastest rows the CPU runs.
struct H265D_KERNEL_TABLE {
  McLumaUniFn pfnMcLumaUni[16] = {};     // by LumaMcIndex
  McChromaUniFn pfnMcChromaUni[4] = {};  // by InterpolationKind
  McLumaFirstFn pfnMcLumaFirst[16] = {};
  McLumaBiAvgFn pfnMcLumaBiAvg[16] = {};
  McChromaFirstFn pfnMcChromaFirst[4] = {};
  McChromaBiAvgFn pfnMcChromaBiAvg[4] = {};
  WeightedPredUniFn pfnWeightedPredUniLuma = nullptr;
  WeightedPredBiFn pfnWeightedPredBiLuma = nullptr;
  WeightedPredUniFn pfnWeightedPredUniChroma = nullptr;
  WeightedPredBiFn pfnWeightedPredBiChroma = nullptr;
  SaoBandBlockFn pfnSaoBand = nullptr;
  SaoEdgeBlockFn pfnSaoEdge = nullptr;
  InverseTransformAddFn pfnInvDst4x4 = nullptr;  // intra luma 4x4
  InverseTransformAddFn pfnInvDct[4] = {};       // by log2 size - 2
  PlaceLevelsFn pfnDequantFlat[4] = {};          // by log2 size - 2: the flat dequantisation
  PlaceLevelsScaledFn pfnDequantScaled[4] = {};  // by log2 size - 2
  TransformSkipFn pfnTransformSkip = nullptr;
  PcmCopyFn pfnPcmCopy[4] = {};  // by log2 size - 2
  CopyCtuLumaFn pfnCopyCtuLuma = nullptr;
  CopyCtuChromaFn pfnCopyCtuChroma = nullptr;
  PaletteReconFn pfnPaletteRecon[3] = {};  // by log2 size - 3
  // Luma pieces carry their side flags: a piece has one coding block on either side. The plain slots
  // are called with both sides filtered, the masked ones for pieces that keep a side.
  DeblockLumaFn pfnDeblockLumaVer = nullptr;
  DeblockLumaFn pfnDeblockLumaHor = nullptr;
  DeblockLumaFn pfnDeblockLumaVerMasked = nullptr;
  DeblockLumaFn pfnDeblockLumaHorMasked = nullptr;
  DeblockChromaFn pfnDeblockChromaVer = nullptr;
  DeblockChromaFn pfnDeblockChromaHor = nullptr;
  DeblockChromaMaskedFn pfnDeblockChromaVerMasked = nullptr;
  DeblockChromaMaskedFn pfnDeblockChromaHorMasked = nullptr;
  IntraPlanarFn pfnIntraPlanar[4] = {};  // by log2 size - 2
  IntraDcFn pfnIntraDc[4] = {};
  IntraAngularFn pfnIntraAngular[4] = {};
  IntraEdgeFn pfnIntraVer[4] = {};             // mode 26, by log2 size - 2
  IntraEdgeFn pfnIntraHor[4] = {};             // mode 10
  IntraDiagFn pfnIntraDiagBelowLeft[4] = {};   // mode 2
  IntraDiagFn pfnIntraDiagAboveLeft[4] = {};   // mode 18
  IntraDiagFn pfnIntraDiagAboveRight[4] = {};  // mode 34
  IntraFilterRefFn pfnIntraFilterRef[4] = {};  // by log2 size - 2; 4x4 references are never filtered
  PadPlaneFn pfnPadPicture = nullptr;
  CopyBlockFn pfnBlockCopy = nullptr;
  CopyBlockFn pfnBlockCopyAny = nullptr;  // the copies that start left of a CTB, in a margin column
  MotionDiffersFn pfnMotionDiffers = nullptr;
};

// The decoder's CPU flag word: the three features its kernel table is laid out by. The other bits are free.
enum CpuFlag : uint32_t {
  kCpuSse2 = 0x10,
  kCpuSse41 = 0x80,
  kCpuAvx = 0x400,
};
// The flag word for a CPU description: nothing without MMX and CMOV, and no SSE2 on the Intel family 6
// models 9, 13 and 14, whose SSE2 units are slower than the C forms for these kernels.
uint32_t HevcdCpuDetect(const ovx_engine::CpuInfo& cpu);

// The kernel families, each installed as a group of rows.
enum class KernelFamily : uint8_t { kDeblock, kSao, kTransform, kIntra, kMc, kCopy, kPad, kPalette };

// A named variant: the flag it needs (0 for a C form), its family and the slots it fills. The list drives the
// table, the table test against the C forms and the kernel benchmark.
struct KernelRow {
  const char* name;
  uint32_t flag;
  KernelFamily family;
  void (*install)(H265D_KERNEL_TABLE& table);
};
// C forms first, then the SIMD rows in rising order within each family, so a wider form overwrites a
// narrower one.
std::span<const KernelRow> KernelRows();

// Every slot with its C form.
void InstallCKernels(H265D_KERNEL_TABLE& table);
// Installs the rows of `family` that `flags` selects; one operation for each family.
void KernelTableSetFamily(H265D_KERNEL_TABLE& table, KernelFamily family, uint32_t flags);
void KernelTableSetDeblock(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetSao(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetTransform(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetIntra(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetMc(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetCopy(H265D_KERNEL_TABLE& table, uint32_t flags);
void KernelTableSetPad(H265D_KERNEL_TABLE& table, uint32_t flags);
// The C forms and then, with `use_simd`, the rows of each family that HevcdCpuDetect(cpu) selects.
// Returns the flag word (0 without `use_simd`).
uint32_t KernelTableInit(H265D_KERNEL_TABLE& table, const ovx_engine::CpuInfo& cpu, bool use_simd = true);

}  // namespace ovx_h265d
