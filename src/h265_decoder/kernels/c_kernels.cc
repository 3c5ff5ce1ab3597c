// The C forms of the decoder's kernels: the reference every SIMD row must match sample for sample.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h265_common/interp_tables.h"
#include "h265_common/intra_tables.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/kernels/pad_plane.h"
#include "h265_decoder/kernels/simd_kernels.h"
#include "h265_decoder/kernels/transform.h"
#include "h265_decoder/picture/picture_state.h"

namespace ovx_h265d {
namespace {

// Saturates instead of wrapping: a plain cast would turn 260 into 4 and -1 into 255, where this
// gives 255 and 0.
uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The 14-bit prediction of a block whose filter window starts at `src` (taps / 2 - 1 samples above and
// left of the block), by shape; luma two-stage values in offset form.
template <int kTaps, int kKind>
void Interpolate(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t* cx,
                 const int8_t* cy) {
  // Distance from the window start to the block in each direction: 3 for the eight luma taps, 1
  // for the four chroma taps. A direction that is not filtered has to add it back to land on the
  // block itself.
  constexpr int kHalf = kTaps / 2 - 1;
  if constexpr (kKind == kMcCopy) {
    // Multiplying by 64 gives a whole sample the same gain as a filter whose taps sum to 64, so
    // all shapes can be mixed in bi-prediction. The largest value, 255 * 64 = 16320, fits int16_t.
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i)
        dst[j * dst_stride + i] = static_cast<int16_t>(src[(j + kHalf) * stride + i + kHalf] << 6);
    }
  } else if constexpr (kKind == kMcHorizontal) {
    // Only the columns are filtered, so the kHalf rows above the block are skipped while `s` stays
    // at the left end of the window: tap kHalf falls on the sample being predicted.
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * stride;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cx[k] * s[i + k];
        // With 8-bit samples the first stage needs no shift. The half-sample luma taps add up to
        // 88 positive and 24 negative, so the sum stays within -6120 to 22440 and survives the
        // cast.
        dst[j * dst_stride + i] = static_cast<int16_t>(sum);
      }
    }
  } else if constexpr (kKind == kMcVertical) {
    // The mirror case: `s` skips the kHalf columns but starts at the top row of the window, and
    // the taps walk down by the stride.
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = src + j * stride + kHalf;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * s[i + k * stride];
        // One filter stage again, so the sum keeps its gain of 64 and is stored unshifted, like
        // the horizontal case.
        dst[j * dst_stride + i] = static_cast<int16_t>(sum);
      }
    }
  } else {
    // Luma in offset form: each horizontal sum less kOffsetForm (-14312 to 14248), and since the vertical
    // taps sum to 64 the vertical stage comes out exactly kOffsetForm below the 14-bit value.
    constexpr int kBias = InOffsetForm(kTaps == 8, true, true) ? kOffsetForm : 0;
    // Room for the largest block, 64x64, plus the 7 extra rows that eight taps need. Rows are
    // packed `w` apart, not 64, so a larger width or height than 64 would run past the end.
    int16_t temp[(64 + 7) * 64];
    // The vertical taps reach above and below the block, so kTaps - 1 more rows are filtered: 15
    // rows for an 8-row luma block, the first of them 3 rows above it.
    for (int j = 0; j < h + kTaps - 1; ++j) {
      const uint8_t* s = src + j * stride;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cx[k] * s[i + k];
        // Without the bias the second stage could leave int16_t: at the half positions (22440 * 88
        // + 6120 * 24) / 64 is 33150, above 32767. With it the extreme is about 24958.
        temp[j * w + i] = static_cast<int16_t>(sum - kBias);
      }
    }
    // Row j of the block combines rows j to j + kTaps - 1 of `temp`, which is why `temp` begins
    // kHalf rows early and no offset is added here.
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        // The first pass wrote every row read here.
        // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * w + i];
        // Takes out the gain of the second filter, leaving that of one stage. The bias arrives
        // here multiplied by 64, a whole multiple of the divisor, so it does not disturb the
        // rounding down of the shift.
        dst[j * dst_stride + i] = static_cast<int16_t>(sum >> 6);
      }
    }
  }
}

// The part of a prediction that its offset form leaves out.
int Restored(bool offset_form) { return offset_form ? kOffsetForm : 0; }

// The window start of a block at `src`.
template <int kTaps>
const uint8_t* Window(const uint8_t* src, ptrdiff_t stride) {
  // For eight taps this steps back 3 rows and 3 columns. A block filtered in both directions
  // therefore needs 3 readable samples before it and 4 after it each way; with four taps it is 1
  // and 2.
  return src - (kTaps / 2 - 1) * (stride + 1);
}

// Luma at quarter-sample position (kX, kY), with its filters as constants.
template <int kX, int kY>
void LumaFirst(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  // The window is moved back in both directions whatever the shape is, and Interpolate undoes the
  // move for a direction without a fraction. The shape is picked when compiling, so each position
  // becomes its own kernel without run-time branches on it.
  Interpolate<8, McKind(kX, kY)>(Window<8>(src, src_stride), src_stride, dst, dst_stride, w, h,
                                 ovx_h265::kLumaInterpFilter[kX], ovx_h265::kLumaInterpFilter[kY]);
}

// Uni-prediction straight to samples: the intermediate block is made by LumaFirst, packed at
// stride `w`, then rounded back to 8 bits.
template <int kX, int kY>
void LumaUni(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  // An empty block writes nothing, and the kernels behind this point can count on at least one
  // sample.
  if (w < 1 || h < 1) return;
  // Holds the largest luma prediction block; callers must not ask for more than 64 in either
  // direction.
  int16_t pred[64 * 64];
  LumaFirst<kX, kY>(pred, w, src, src_stride, w, h);
  // The omitted offset goes back in together with the rounding term, in one addition. A flat
  // sample of 100 is 6400, kept as -1792 in offset form: (-1792 + 32 + 8192) >> 6 is 100.
  const int round = 32 + Restored(InOffsetForm(true, kX != 0, kY != 0));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * dst_stride + i] = Clip8((pred[j * w + i] + round) >> 6);
}

// (P0 + P1 + 64) >> 7 clipped, with what the offset forms of either left out.
void Average(const int16_t* first, bool first_offset_form, const int16_t* own, bool own_offset_form, uint8_t* dst,
             ptrdiff_t dst_stride, int w, int h) {
  // Each prediction may be in offset form or not, independently of the other, so each adds its own
  // share. Plain values of 100 and 103 give (6400 + 6592 + 64) >> 7 = 102, the half rounded up.
  const int round = 64 + Restored(first_offset_form) + Restored(own_offset_form);
  // The two inputs are laid out differently: `first` comes from an earlier call with rows
  // kPredStride apart, `own` is packed at the block width.
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i)
      dst[j * dst_stride + i] = Clip8((first[j * kPredStride + i] + own[j * w + i] + round) >> 7);
  }
}

// The second half of bi-prediction: makes the other prediction itself and averages it with
// `first`. `first_offset_form` must describe how `first` was made, since nothing in the values
// tells it; a wrong flag shifts the whole block's brightness.
template <int kX, int kY>
void LumaBiAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, const int16_t* first,
               int w, int h, bool first_offset_form) {
  // As in the uni-prediction form, an empty block leaves the destination alone.
  if (w < 1 || h < 1) return;
  int16_t own[64 * 64];
  LumaFirst<kX, kY>(own, w, src, src_stride, w, h);
  // Whether the own prediction is in offset form follows from the position alone, so the flag is a
  // constant in each instance.
  Average(first, first_offset_form, own, InOffsetForm(true, kX != 0, kY != 0), dst, dst_stride, w, h);
}

// Chroma of one shape, the fraction of each of its directions read from the filter table.
template <int kKind>
void ChromaFirst(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int x_frac,
                 int y_frac) {
  // The shape must agree with the fractions: a kernel for one direction ignores the filter of the
  // other, so a non-zero fraction there would be lost. Chroma fractions count eighths of a sample.
  Interpolate<4, kKind>(Window<4>(src, src_stride), src_stride, dst, dst_stride, w, h,
                        ovx_h265::kChromaInterpFilter[x_frac], ovx_h265::kChromaInterpFilter[y_frac]);
}

// The chroma counterpart of LumaUni. The rounding is a bare 32, as chroma intermediates are kept
// without the luma offset.
template <int kKind>
void ChromaUni(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int x_frac,
               int y_frac) {
  if (w < 1 || h < 1) return;
  // In 4:2:0 a 64x64 luma block has 32x32 chroma samples, the largest size that fits here.
  int16_t pred[32 * 32];
  ChromaFirst<kKind>(pred, w, src, src_stride, w, h, x_frac, y_frac);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * dst_stride + i] = Clip8((pred[j * w + i] + 32) >> 6);
}

// Takes no flag for `first`: both chroma predictions are plain 14-bit values, so Average is told
// that neither has anything to restore.
template <int kKind>
void ChromaBiAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, const int16_t* first,
                 int w, int h, int x_frac, int y_frac) {
  if (w < 1 || h < 1) return;
  int16_t own[32 * 32];
  ChromaFirst<kKind>(own, w, src, src_stride, w, h, x_frac, y_frac);
  Average(first, false, own, false, dst, dst_stride, w, h);
}

// The whole-sample copy that uni-prediction of either component is.
void CopyUni(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  // Skips the intermediate form, since scaling by 64 and rounding back returns the same sample:
  // (100 * 64 + 32) >> 6 is 100. Here `src` is the block itself, not a filter window.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * dst_stride + i] = src[j * src_stride + i];
}
// The two unnamed parameters are the fractions, zero by meaning for a copy; they are there so that
// the function fits the chroma slot of the table.
void CopyChromaUni(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int,
                   int) {
  CopyUni(dst, dst_stride, src, src_stride, w, h);
}
// The first prediction of a bi-predicted block at a whole-sample position: same scale as the
// filtered shapes, never in offset form.
void CopyFirst(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * dst_stride + i] = static_cast<int16_t>(src[j * src_stride + i] << 6);
}
// Again only adapts the signature; the fractions are not looked at.
void CopyChromaFirst(int16_t* dst, int dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int, int) {
  CopyFirst(dst, dst_stride, src, src_stride, w, h);
}

// `to_a` and `to_b` are the distances from a sample to its two neighbours, so one loop serves all
// four edge directions. Source and destination must be different memory: a neighbour has to be
// compared before any offset was added to it, which is why SAO reads from its own copy.
void SaoEdgeBlock(const uint8_t* src, ptrdiff_t src_stride, ptrdiff_t to_a, ptrdiff_t to_b, uint8_t* dst,
                  ptrdiff_t dst_stride, int n, int rows, const int8_t* offsets) {
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride) {
    for (int i = 0; i < n; ++i) {
      const int v = src[i];
      const int a = src[i + to_a];
      const int b = src[i + to_b];
      // Ranks the sample against both neighbours from 0 to 4: 10 between 12 and 12 gives 0, a
      // valley; 12 between 10 and 10 gives 4, a peak; 2 is flat or a steady slope. `offsets` needs
      // five entries in this order, which the SAO code prepares with a zero in the middle.
      const int edge = 2 + (v > a) - (v < a) + (v > b) - (v < b);
      dst[i] = Clip8(v + offsets[edge]);
    }
  }
}

// Adds an offset according to the value of the sample alone, without looking at neighbours. The
// offsets apply to four consecutive bands of eight values each.
void SaoBandBlock(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int n, int rows,
                  int band_position, const int8_t* offsets) {
  // Bands outside the four chosen ones keep a zero, so the sample loop needs no test for them.
  int table[32] = {};
  for (int k = 0; k < 4; ++k) {
    // The mask wraps past the last band: a position of 30 fills bands 30, 31, 0 and 1.
    table[(k + band_position) & 31] = offsets[k];  // NOLINT(bugprone-signed-char-misuse): the offsets are signed
  }
  // The top five bits select the band, for example 77 >> 3 = 9, which covers the values 72 to 79.
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride)
    for (int i = 0; i < n; ++i) dst[i] = Clip8(src[i] + table[src[i] >> 3]);
}

// The size and the choice between sine and cosine transform are fixed per instance, while `max_x`
// and `max_y` are handed to the transform unchanged.
template <int kLog2, bool kDst>
void TransformAdd(int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y) {
  // Works in place: afterwards `coeffs` holds the residual, which the next call adds to the
  // prediction already in `dst`. The caller's coefficients are gone.
  InverseTransform(coeffs, kLog2, kDst, max_x, max_y);
  AddResidual(dst, static_cast<int>(stride), coeffs, kLog2);
}

// Writes only the listed positions, so the rest of `coeffs` has to be zero beforehand for the
// transform to see the right block. A count of 0 changes nothing.
void PlaceLevels(const CoeffLevel* levels, uint32_t count, int qp, int log2_size, int16_t* coeffs) {
  // Built once per block, because QP and size are the same for all its levels.
  const LevelScaler scaler(qp, log2_size);
  for (uint32_t i = 0; i < count; ++i) coeffs[levels[i].pos] = scaler.ScaleFlat(levels[i].level);
}

}  // namespace

// The lossless path: the residual goes onto the prediction as it is, with neither scaling nor a
// transform before it.
void HevcdAddResidualBypass_C(const int16_t* residual, uint8_t* dst, ptrdiff_t stride, int log2_size) {
  AddResidual(dst, static_cast<int>(stride), residual, log2_size);
}

// Like PlaceLevels, but each level has its own factor. `factors` is read at the same index as the
// coefficient it belongs to, so both arrays must use the same layout for this block size.
template <int kLog2>
void PlaceLevelsScaled(const CoeffLevel* levels, uint32_t count, int qp, const uint8_t* factors, int16_t* coeffs) {
  const LevelScaler scaler(qp, kLog2);
  for (uint32_t i = 0; i < count; ++i) coeffs[levels[i].pos] = scaler.Scale(levels[i].level, factors[levels[i].pos]);
}

// The residual comes from each coefficient separately, without mixing rows or columns. The
// coefficients are packed `n` to a row, while the destination moves by its own stride.
void TransformSkip(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int log2_size) {
  const int n = 1 << log2_size;
  for (int y = 0; y < n; ++y, dst += stride)
    for (int x = 0; x < n; ++x) dst[x] = Clip8(dst[x] + LevelScaler::SkipResidual(coeffs[y * n + x], log2_size));
}

// Replaces the block rather than adding to it. The samples are narrowed without clipping, so they
// must already be 0 to 255.
template <int kLog2>
void PcmCopy(const int16_t* samples, uint8_t* dst, ptrdiff_t stride) {
  constexpr int n = 1 << kLog2;
  for (int y = 0; y < n; ++y, dst += stride, samples += n)
    for (int x = 0; x < n; ++x) dst[x] = static_cast<uint8_t>(samples[x]);
}

// Copies row by row because the two strides may differ, and touches only `width` bytes of each
// row, leaving neighbouring blocks alone. The planes must not overlap, as memcpy requires.
void CopyCtuLuma(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width, int rows) {
  for (int y = 0; y < rows; ++y, from += from_stride, to += to_stride)
    std::memcpy(to, from, static_cast<size_t>(width));
}

// One stride per side serves both components, so Cb and Cr have to be laid out alike. `width` and
// `rows` are chroma samples, already halved by the caller.
void CopyCtuChroma(const uint8_t* from_cb, const uint8_t* from_cr, ptrdiff_t from_stride, uint8_t* to_cb,
                   uint8_t* to_cr, ptrdiff_t to_stride, int width, int rows) {
  CopyCtuLuma(from_cb, from_stride, to_cb, to_stride, width, rows);
  CopyCtuLuma(from_cr, from_stride, to_cr, to_stride, width, rows);
}

// The motion rule of 8.7.2.4 for two inter blocks whose edge is neither beside intra blocks nor a
// transform block edge with coefficients, and whose records differ: 1 when they predict from different
// pictures or from one picture with vectors a sample or more apart.
uint8_t MotionDiffers(const H265D_PU_MOTION& mp, const H265D_PU_MOTION& mq) {
  // A component difference of 4 or more quarter samples, without branches.
  const auto far = [](const Mv& a, const Mv& b) {
    // Adding 3 maps the near differences -3 to 3 onto 0 to 6. A difference of 4 becomes 7, and -4
    // becomes -1, which wraps to a huge unsigned value, so one comparison covers both signs. The
    // bitwise OR evaluates both components without a jump.
    return (static_cast<unsigned>(a.x - b.x + 3) > 6u) | (static_cast<unsigned>(a.y - b.y + 3) > 6u);
  };
  // Most pairs use the same one list on both sides: the sign bits of the two indices tell at once.
  uint16_t ip, iq;
  // The two list indices are read as one 16-bit word. Only in little-endian order does list 0 land
  // in the low byte, which the masks below rely on.
  static_assert(sizeof(mp.ref_idx) == sizeof(ip) && std::endian::native == std::endian::little);
  std::memcpy(&ip, mp.ref_idx.data(), sizeof(ip));
  std::memcpy(&iq, mq.ref_idx.data(), sizeof(iq));
  // A negative index means that the list is unused, so bit 7 stands for list 0 and bit 15 for list
  // 1.
  const unsigned unused = ip & 0x8080u;
  // Takes the short path when both blocks leave out the same single list. With 0 both lists are in
  // use, and that goes to the general comparison.
  if (unused == (iq & 0x8080u) && (unused == 0x8000u || unused == 0x0080u)) {
    const size_t l = unused == 0x8000u ? 0 : 1;
    // Pictures are compared rather than indices, because different indices, or indices from the
    // lists of different slices, can refer to the same picture.
    if (mp.ref_pic[l] != mq.ref_pic[l]) return 1;
    return far(mp.mv[l], mq.mv[l]) ? 1 : 0;
  }
  // The general path counts the vectors of each block; one against two differs whatever they point
  // to.
  const int np = mp.Uses(0) + mp.Uses(1);
  const int nq = mq.Uses(0) + mq.Uses(1);
  if (np != nq) return 1;
  // Equal single lists were settled above, so here one block uses list 0 and the other list 1.
  // That is no difference in itself: only the picture and the vector count.
  if (np == 1) {
    const int lp = mp.Uses(0) ? 0 : 1;
    const int lq = mq.Uses(0) ? 0 : 1;
    if (mp.ref_pic[lp] != mq.ref_pic[lq]) return 1;
    return far(mp.mv[lp], mq.mv[lq]) ? 1 : 0;
  }
  // Two vectors each: the same two pictures, paired either way.
  // NOLINTNEXTLINE(bugprone-signed-char-misuse): reference indices, -1 for none
  const int p0 = mp.ref_pic[0], p1 = mp.ref_pic[1], q0 = mq.ref_pic[0], q1 = mq.ref_pic[1];
  // Compares the pictures as an unordered pair: (A, B) matches (B, A), but not (A, A).
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return 1;
  // With two distinct pictures there is just one way to pair the vectors, by the picture they
  // refer to; either vector being far is enough.
  if (p0 != p1) {
    if (p0 == q0) return (far(mp.mv[0], mq.mv[0]) || far(mp.mv[1], mq.mv[1])) ? 1 : 0;
    return (far(mp.mv[0], mq.mv[1]) || far(mp.mv[1], mq.mv[0])) ? 1 : 0;
  }
  // All four vectors refer to one picture, so both pairings are valid and the edge counts only
  // when neither fits. Vectors (0,0), (8,0) against (8,0), (0,0) are far apart straight but equal
  // when crossed, which gives 0.
  const bool straight = far(mp.mv[0], mq.mv[0]) || far(mp.mv[1], mq.mv[1]);
  const bool crossed = far(mp.mv[0], mq.mv[1]) || far(mp.mv[1], mq.mv[0]);
  return (straight && crossed) ? 1 : 0;
}

// Filters eight lines in two segments of four, each with its own tc and its own flags per side.
// Reads two samples on each side of the edge and changes at most the nearest one.
template <bool kVertical>
void HevcdDeblockChroma_C(uint8_t* s, ptrdiff_t stride, const int tc[2], const int no_filter_p[2],
                          const int no_filter_q[2]) {
  // `step` crosses the edge and `line` moves along it; swapping the two is all that separates the
  // directions.
  const ptrdiff_t step = kVertical ? 1 : stride;
  const ptrdiff_t line = kVertical ? stride : 1;
  for (int k = 0; k < 8; ++k) {
    const int t = tc[k / 4];
    // A tc of 0 would limit the change to nothing, and a negative one would give std::clamp a
    // lower bound above the upper, which is undefined.
    if (t < 1) continue;
    uint8_t* q = s + k * line;
    const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    // For 100, 100 | 108, 108 this is (32 + 100 - 108 + 4) >> 3 = 3. With tc 2 it is held to 2,
    // and the samples at the edge become 102 and 106.
    const int delta = std::clamp((((q0 - p0) * 4) + p1 - q1 + 4) >> 3, -t, t);
    // A non-zero flag leaves that side as it is, for samples that must be kept. The other side
    // still moves by the same delta, computed from both.
    if (!no_filter_p[k / 4]) q[-step] = static_cast<uint8_t>(std::clamp(p0 + delta, 0, 255));
    if (!no_filter_q[k / 4]) q[0] = static_cast<uint8_t>(std::clamp(q0 - delta, 0, 255));
  }
}
// Both sides of every segment.
template <bool kVertical>
void DeblockChromaBothSides(uint8_t* s, ptrdiff_t stride, const int tc[2]) {
  // Zero means "do filter", so both sides of both segments are changed.
  constexpr int kNone[2] = {0, 0};
  HevcdDeblockChroma_C<kVertical>(s, stride, tc, kNone, kNone);
}

// One segment of four lines: `step` crosses the edge (1 for a vertical edge, else the stride), and
// lines follow the other way.
template <bool kVertical>
void DeblockLumaSegment(uint8_t* s, ptrdiff_t stride, int beta, int tc, bool filter_p, bool filter_q) {
  const ptrdiff_t step = kVertical ? 1 : stride;
  const ptrdiff_t line = kVertical ? stride : 1;
  // `i` counts samples away from the edge, starting at 0, and `k` is the line. Both lambdas return
  // references, so they serve for reading and for writing.
  const auto P = [&](int i, int k) -> uint8_t& { return s[k * line - (i + 1) * step]; };
  const auto Q = [&](int i, int k) -> uint8_t& { return s[k * line + i * step]; };
  const int dp0 = std::abs(P(2, 0) - 2 * P(1, 0) + P(0, 0));
  const int dp3 = std::abs(P(2, 3) - 2 * P(1, 3) + P(0, 3));
  const int dq0 = std::abs(Q(2, 0) - 2 * Q(1, 0) + Q(0, 0));
  const int dq3 = std::abs(Q(2, 3) - 2 * Q(1, 3) + Q(0, 3));
  // The same four measures are grouped twice: by line for the choice of the strong filter, and by
  // side for whether the second sample from the edge is changed too.
  const int dpq0 = dp0 + dq0;
  const int dpq3 = dp3 + dq3;
  const int dp = dp0 + dp3;
  const int dq = dq0 + dq3;
  const int d = dpq0 + dpq3;
  // Too much activity beside the edge means picture detail rather than a block artefact, so the
  // segment stays untouched. A beta of 0 always ends here, since `d` is never negative.
  if (d >= beta) return;
  // Three limits must hold on a line: little curvature, nearly flat sides out to the fourth
  // sample, and a small step at the edge. With beta 64 and tc 4 they are 2 * dpq < 16, a sum below
  // 8 and a step below 10.
  const auto strong_line = [&](int k, int dpq) {
    return 2 * dpq < (beta >> 2) && std::abs(P(3, k) - P(0, k)) + std::abs(Q(0, k) - Q(3, k)) < (beta >> 3) &&
           std::abs(P(0, k) - Q(0, k)) < ((5 * tc + 1) >> 1);
  };
  // Both measured lines have to qualify; one of them failing sends all four lines to the normal
  // filter.
  const bool strong = strong_line(0, dpq0) && strong_line(3, dpq3);
  // The side limit is about 3/16 of beta, 12 for a beta of 64. It matters in the normal filter
  // only.
  const bool de_p = dp < ((beta + (beta >> 1)) >> 3);
  const bool de_q = dq < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    // All eight samples are copied before anything is written, because the formulas of one side
    // use samples that the other side changes.
    const int p0 = P(0, k), p1 = P(1, k), p2 = P(2, k), p3 = P(3, k);
    const int q0 = Q(0, k), q1 = Q(1, k), q2 = Q(2, k), q3 = Q(3, k);
    if (strong) {
      // The strong filter may move a sample by up to twice tc. No clip to 0 to 255 is needed: the
      // result lies between a weighted mean of bytes and the old sample.
      const int tc2 = 2 * tc;
      if (filter_p) {
        P(0, k) = static_cast<uint8_t>(std::clamp((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, p0 - tc2, p0 + tc2));
        P(1, k) = static_cast<uint8_t>(std::clamp((p2 + p1 + p0 + q0 + 2) >> 2, p1 - tc2, p1 + tc2));
        P(2, k) = static_cast<uint8_t>(std::clamp((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, p2 - tc2, p2 + tc2));
      }
      if (filter_q) {
        Q(0, k) = static_cast<uint8_t>(std::clamp((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3, q0 - tc2, q0 + tc2));
        Q(1, k) = static_cast<uint8_t>(std::clamp((p0 + q0 + q1 + q2 + 2) >> 2, q1 - tc2, q1 + tc2));
        Q(2, k) = static_cast<uint8_t>(std::clamp((p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2 - tc2, q2 + tc2));
      }
      // The strong filter is complete for this line; the normal one below must not run on top of
      // it.
      continue;
    }
    // For a flat step from 100 to 108 this is (72 - 24 + 8) >> 4 = 3, so the two sides end at 103
    // and 105 if tc allows it.
    int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
    // Tested on the delta before it is limited: a step this large is taken as a real edge in the
    // picture. Unlike the decisions above, this one holds for a single line.
    if (std::abs(delta) >= tc * 10) continue;
    delta = std::clamp(delta, -tc, tc);
    if (filter_p) {
      P(0, k) = Clip8(p0 + delta);
      // The second sample follows with half the limit, using the old p0 and the limited delta. In
      // the example above ((100 - 100) + 3) >> 1 is 1, so p1 becomes 101 when tc is at least 2.
      if (de_p) P(1, k) = Clip8(p1 + std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -(tc >> 1), tc >> 1));
    }
    if (filter_q) {
      Q(0, k) = Clip8(q0 - delta);
      // Mirrors the P side with the sign of delta turned, since Q moves the opposite way.
      if (de_q) Q(1, k) = Clip8(q1 + std::clamp((((q2 + q0 + 1) >> 1) - q1 - delta) >> 1, -(tc >> 1), tc >> 1));
    }
  }
}

// An edge of eight lines as two independent segments: beta and the side flags are shared, tc is
// not.
template <bool kVertical>
void HevcdDeblockLuma_C(uint8_t* s, ptrdiff_t stride, int beta, const int tc[2], bool filter_p, bool filter_q) {
  const ptrdiff_t line = kVertical ? stride : 1;
  // A segment without a positive tc is skipped entirely, so one of the two may be filtered alone.
  for (int k = 0; k < 2; ++k)
    if (tc[k] > 0) DeblockLumaSegment<kVertical>(s + 4 * k * line, stride, beta, tc[k], filter_p, filter_q);
}

// In both reference arrays index 0 is the corner and index 1 the first sample beside the block, so
// index 1 + n is the first one beyond it. Forced inlining lets a constant size from the caller
// fold into the loops.
[[gnu::always_inline]] inline void IntraPlanarBody(const uint8_t* left, const uint8_t* top, int log2, uint8_t* dst,
                                                   ptrdiff_t stride) {
  const int n = 1 << log2;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The four weights add up to 2n, which the shift by log2 + 1 divides out, with `n` as the
      // rounding half. The result is a weighted mean of bytes and needs no clipping.
      dst[y * stride + x] = static_cast<uint8_t>(
          ((n - 1 - x) * left[1 + y] + (x + 1) * top[1 + n] + (n - 1 - y) * top[1 + x] + (y + 1) * left[1 + n] + n) >>
          (log2 + 1));
    }
  }
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraPlanar(const uint8_t* left, const uint8_t* top, int, uint8_t* dst, ptrdiff_t stride) {
  IntraPlanarBody(left, top, kLog2, dst, stride);
}

// The modes whose angle is 0 or 32, each size its own kernel.
template <int kLog2>
void IntraVer(const uint8_t* left, const uint8_t* top, bool filter_edge, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) dst[y * stride + x] = top[1 + x];
  if (!filter_edge) return;
  // Smooths the first column by half the change along the left side. Clipping is needed because
  // this can leave the range: 250 + ((40 - 20) >> 1) is 260, stored as 255.
  for (int y = 0; y < kN; ++y) dst[y * stride] = Clip8(top[1] + ((left[1 + y] - left[0]) >> 1));
}
template <int kLog2>
void IntraHor(const uint8_t* left, const uint8_t* top, bool filter_edge, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) dst[y * stride + x] = left[1 + y];
  if (!filter_edge) return;
  // The same correction with the sides swapped: the first row follows the change along the top.
  for (int x = 0; x < kN; ++x) dst[x] = Clip8(left[1] + ((top[1 + x] - top[0]) >> 1));
}
template <int kLog2>
void IntraDiagBelowLeft(const uint8_t* left, const uint8_t*, uint8_t* dst, ptrdiff_t stride) {
  // At 45 degrees each sample falls exactly on a reference sample, so nothing is interpolated. The
  // last one reads left[2 * kN], so the array needs 2 * kN + 1 entries.
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) dst[y * stride + x] = left[x + y + 2];
}
template <int kLog2>
void IntraDiagAboveRight(const uint8_t*, const uint8_t* top, uint8_t* dst, ptrdiff_t stride) {
  // Reads the top array up to index 2 * kN; the left one is not used.
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) dst[y * stride + x] = top[x + y + 2];
}
template <int kLog2>
void IntraDiagAboveLeft(const uint8_t* left, const uint8_t* top, uint8_t* dst, ptrdiff_t stride) {
  // The diagonal itself takes the corner from top[0]; samples right of it come from the top, those
  // below it from the left.
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) dst[y * stride + x] = x >= y ? top[x - y] : left[y - x];
}

[[gnu::always_inline]] inline void IntraDcBody(const uint8_t* left, const uint8_t* top, int log2, bool filter_edges,
                                               uint8_t* dst, ptrdiff_t stride) {
  const int n = 1 << log2;
  // Starting at `n` adds the rounding half for the division by the 2n samples that follow. The
  // corner is not part of the mean.
  int sum = n;
  for (int i = 1; i <= n; ++i) sum += left[i] + top[i];
  const int dc = sum >> (log2 + 1);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) dst[y * stride + x] = static_cast<uint8_t>(dc);
  if (!filter_edges) return;
  // The corner sample touches both sides, so it blends one neighbour from each with twice the
  // mean.
  dst[0] = static_cast<uint8_t>((left[1] + 2 * dc + top[1] + 2) >> 2);
  // Both loops start at 1 so that the corner just written stays. Weights of 1 and 3 pull the
  // border a quarter of the way towards its neighbour.
  for (int x = 1; x < n; ++x) dst[x] = static_cast<uint8_t>((top[1 + x] + 3 * dc + 2) >> 2);
  for (int y = 1; y < n; ++y) dst[y * stride] = static_cast<uint8_t>((left[1 + y] + 3 * dc + 2) >> 2);
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraDc(const uint8_t* left, const uint8_t* top, int, bool filter_edges, uint8_t* dst, ptrdiff_t stride) {
  IntraDcBody(left, top, kLog2, filter_edges, dst, stride);
}

// `ref` is one line of references with the corner at index 0. Negative angles give negative `idx`,
// so the caller must have placed valid samples before `ref` as well.
[[gnu::always_inline]] inline void AngularRows(const uint8_t* ref, int log2, int angle, uint8_t* dst,
                                               ptrdiff_t stride) {
  const int n = 1 << log2;
  for (int j = 0; j < n; ++j) {
    // The position moves by angle / 32 samples a row: angle 26 gives index 0 and fraction 26 in
    // row 0, then index 1 and fraction 20 in row 1. For -5 the shift rounds down to -1 and the
    // mask gives 27, which is again -32 + 27.
    const int idx = ((j + 1) * angle) >> 5;
    const int fact = ((j + 1) * angle) & 31;
    uint8_t* row = dst + j * stride;
    if (fact) {
      for (int i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(((32 - fact) * ref[i + idx + 1] + fact * ref[i + idx + 2] + 16) >> 5);
    } else {
      // More than a shortcut: at angle 32 the last row already reads ref[2n], and the
      // interpolating form would touch the sample behind it.
      for (int i = 0; i < n; ++i) row[i] = ref[i + idx + 1];
    }
  }
}

// The horizontal modes are the vertical ones with x and y swapped: the block made in rows, written
// transposed.
[[gnu::always_inline]] inline void IntraAngularBody(const uint8_t* ref, int log2, int mode, uint8_t* dst,
                                                    ptrdiff_t stride) {
  const int angle = ovx_h265::kIntraPredAngle[mode];  // NOLINT(bugprone-signed-char-misuse): signed angles
  // From mode 18 on the prediction runs from the top, so the rows can go directly into the
  // destination.
  if (mode >= 18) return AngularRows(ref, log2, angle, dst, stride);
  const int n = 1 << log2;
  // Large enough for the biggest block of 32x32; rows are packed `n` apart.
  uint8_t block[32 * 32];
  AngularRows(ref, log2, angle, block, n);
  // Row j of the block becomes column j.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) dst[i * stride + j] = block[j * n + i];
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraAngular(const uint8_t* ref, int, int mode, uint8_t* dst, ptrdiff_t stride) {
  IntraAngularBody(ref, kLog2, mode, dst, stride);
}

// Smooths both reference lines in place. Each must hold 2N + 1 samples, with the shared corner at
// index 0 of both.
template <int N>
void IntraFilterRef(uint8_t* r_left, uint8_t* r_top, bool strong_smoothing) {
  constexpr int kLast = 2 * N;
  const int corner = r_left[0];
  // The strong form is for 32x32 only, and only if both lines are nearly straight: the middle
  // sample may differ from the mean of the two ends by less than 4.
  if (N == 32 && strong_smoothing && std::abs(corner + r_top[kLast] - 2 * r_top[N]) < 8 &&
      std::abs(corner + r_left[kLast] - 2 * r_left[N]) < 8) {
    // (8-32) to (8-34): bilinear between the corner and the far ends.
    const int top_end = r_top[kLast];
    // Read before the loop, like the top end; the loop itself stops short of both ends, so they
    // keep their values.
    const int left_end = r_left[kLast];
    // With a corner of 100 and an end of 164, sample 32 becomes (3200 + 5248 + 32) >> 6 = 132.
    for (int i = 1; i < kLast; ++i) {
      r_top[i] = static_cast<uint8_t>(((64 - i) * corner + i * top_end + 32) >> 6);
      r_left[i] = static_cast<uint8_t>(((64 - i) * corner + i * left_end + 32) >> 6);
    }
    return;
  }
  // The smoothed values are collected apart, because each one needs its left neighbour as it was
  // before smoothing.
  uint8_t left[kLast];
  uint8_t top[kLast];
  // The corner has a neighbour on each line, and its new value goes into both arrays so that they
  // stay in agreement.
  left[0] = top[0] = static_cast<uint8_t>((r_left[1] + 2 * corner + r_top[1] + 2) >> 2);
  for (int i = 1; i < kLast; ++i) {
    left[i] = static_cast<uint8_t>((r_left[i - 1] + 2 * r_left[i] + r_left[i + 1] + 2) >> 2);
    top[i] = static_cast<uint8_t>((r_top[i - 1] + 2 * r_top[i] + r_top[i + 1] + 2) >> 2);
  }
  // Copies 2N bytes, indices 0 to 2N - 1. The far end has no neighbour beyond it and remains
  // unfiltered.
  std::memcpy(r_left, left, kLast);
  std::memcpy(r_top, top, kLast);
}

// Weighted prediction from one intermediate block. The offset is in units of 8-bit samples, so it
// is added after the shift and before clipping.
void WeightedUni(int log2_denom, int weight, int offset, uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src,
                 int src_stride, int w, int h, bool offset_form) {
  // The 6 removes the gain of the 14-bit intermediates, on top of the denominator of the weight.
  const int log2_wd = log2_denom + 6;
  // The omitted offset has to be multiplied by the weight, as it would have been had it stayed in
  // the sample. With denominator 6 and weight 64, a plain 6400 gives (409600 + 2048) >> 12 = 100.
  const int round = (1 << (log2_wd - 1)) + Restored(offset_form) * weight;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i)
      dst[j * dst_stride + i] = Clip8(((src[j * src_stride + i] * weight + round) >> log2_wd) + offset);
  }
}

// Both inputs share one stride but may differ in form, hence a flag for each.
void WeightedBi(int log2_denom, int w0, int w1, int o0, int o1, uint8_t* dst, ptrdiff_t dst_stride, const int16_t* a,
                const int16_t* b, int src_stride, int w, int h, bool a_offset_form, bool b_offset_form) {
  const int log2_wd = log2_denom + 6;
  // The sum of the offsets enters before the last shift, which also halves it; the extra 1 is the
  // rounding. With denominator 6, weights of 64, two samples of 100 and offsets 4 and 2, the
  // result is 103.
  const int round = ((o0 + o1 + 1) << log2_wd) + Restored(a_offset_form) * w0 + Restored(b_offset_form) * w1;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      dst[j * dst_stride + i] =
          Clip8((a[j * src_stride + i] * w0 + b[j * src_stride + i] * w1 + round) >> (log2_wd + 1));
    }
  }
}

// The byte-wise line operations that PadPlaneWith is instantiated with for the C form.
struct ByteLines {
  static void FillSides(uint8_t* row, int w, int pad_x) {
    // Repeats the first and last sample of the row outwards. The row needs at least one sample and
    // `pad_x` writable bytes on either side.
    std::memset(row - pad_x, row[0], static_cast<size_t>(pad_x));
    std::memset(row + w, row[w - 1], static_cast<size_t>(pad_x));
  }
  static void CopyLine(uint8_t* dst, const uint8_t* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n)); }
};

// `sides_done` tells that the side margins hold their samples already, as when the loop filter has
// padded them row by row.
void PadPlane(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done) {
  PadPlaneWith<ByteLines>(origin, stride, w, h, pad_x, pad_y, sides_done);
}

// Works for any width, down to the single columns that SAO copies around a CTB. The two areas must
// not overlap.
void CopyBlock(const uint8_t* from, ptrdiff_t from_stride, uint8_t* to, ptrdiff_t to_stride, int width, int rows) {
  for (int y = 0; y < rows; ++y, from += from_stride, to += to_stride)
    std::memcpy(to, from, static_cast<size_t>(width));
}

// The weighting formula is the same for luma and chroma, so one function fills both slots.
void SetWeightedUni(H265D_KERNEL_TABLE& t, WeightedPredUniFn fn) {
  t.pfnWeightedPredUniLuma = fn;
  t.pfnWeightedPredUniChroma = fn;
}
void SetWeightedBi(H265D_KERNEL_TABLE& t, WeightedPredBiFn fn) {
  t.pfnWeightedPredBiLuma = fn;
  t.pfnWeightedPredBiChroma = fn;
}

namespace c {
void InstallSaoEdge(H265D_KERNEL_TABLE& t) { t.pfnSaoEdge = &SaoEdgeBlock; }
void InstallSaoBand(H265D_KERNEL_TABLE& t) { t.pfnSaoBand = &SaoBandBlock; }
// The 4x4 sine transform has a slot of its own; the cosine ones are indexed by log2 of the size
// less 2, so 4x4 is entry 0 and 32x32 entry 3.
void InstallInvDst4x4(H265D_KERNEL_TABLE& t) { t.pfnInvDst4x4 = &TransformAdd<2, true>; }
void InstallInvDct4x4(H265D_KERNEL_TABLE& t) { t.pfnInvDct[0] = &TransformAdd<2, false>; }
void InstallInvDct8x8(H265D_KERNEL_TABLE& t) { t.pfnInvDct[1] = &TransformAdd<3, false>; }
void InstallInvDct16x16(H265D_KERNEL_TABLE& t) { t.pfnInvDct[2] = &TransformAdd<4, false>; }
void InstallInvDct32x32(H265D_KERNEL_TABLE& t) { t.pfnInvDct[3] = &TransformAdd<5, false>; }
// One function serves all four sizes, since it receives the size at run time. The scaled forms
// below have it fixed by the template instead.
void InstallDequantFlat4x4(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[0] = &PlaceLevels; }
void InstallDequantFlat8x8(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[1] = &PlaceLevels; }
void InstallDequantFlat16x16(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[2] = &PlaceLevels; }
void InstallDequantFlat32x32(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[3] = &PlaceLevels; }
void InstallDequantScaled4x4(H265D_KERNEL_TABLE& t) { t.pfnDequantScaled[0] = &PlaceLevelsScaled<2>; }
void InstallDequantScaled8x8(H265D_KERNEL_TABLE& t) { t.pfnDequantScaled[1] = &PlaceLevelsScaled<3>; }
void InstallDequantScaled16x16(H265D_KERNEL_TABLE& t) { t.pfnDequantScaled[2] = &PlaceLevelsScaled<4>; }
void InstallDequantScaled32x32(H265D_KERNEL_TABLE& t) { t.pfnDequantScaled[3] = &PlaceLevelsScaled<5>; }
void InstallTransformSkip(H265D_KERNEL_TABLE& t) { t.pfnTransformSkip = &TransformSkip; }
void InstallMotionDiffers(H265D_KERNEL_TABLE& t) { t.pfnMotionDiffers = &MotionDiffers; }
void InstallPcmCopy4x4(H265D_KERNEL_TABLE& t) { t.pfnPcmCopy[0] = &PcmCopy<2>; }
void InstallPcmCopy8x8(H265D_KERNEL_TABLE& t) { t.pfnPcmCopy[1] = &PcmCopy<3>; }
void InstallPcmCopy16x16(H265D_KERNEL_TABLE& t) { t.pfnPcmCopy[2] = &PcmCopy<4>; }
void InstallPcmCopy32x32(H265D_KERNEL_TABLE& t) { t.pfnPcmCopy[3] = &PcmCopy<5>; }
void InstallCopyCtuLuma(H265D_KERNEL_TABLE& t) { t.pfnCopyCtuLuma = &CopyCtuLuma; }
void InstallCopyCtuChroma(H265D_KERNEL_TABLE& t) { t.pfnCopyCtuChroma = &CopyCtuChroma; }
// One C kernel serves the plain and the masked slot of each direction.
void InstallDeblockLumaVer(H265D_KERNEL_TABLE& t) {
  t.pfnDeblockLumaVer = t.pfnDeblockLumaVerMasked = &HevcdDeblockLuma_C<true>;
}
void InstallDeblockLumaHor(H265D_KERNEL_TABLE& t) {
  t.pfnDeblockLumaHor = t.pfnDeblockLumaHorMasked = &HevcdDeblockLuma_C<false>;
}
// These come from the kPaletteReconC table, where entry 0 is 8x8, one size later than in the
// transform slots.
void InstallPaletteRecon8x8(H265D_KERNEL_TABLE& t) { t.pfnPaletteRecon[0] = kPaletteReconC[0]; }
void InstallPaletteRecon16x16(H265D_KERNEL_TABLE& t) { t.pfnPaletteRecon[1] = kPaletteReconC[1]; }
void InstallPaletteRecon32x32(H265D_KERNEL_TABLE& t) { t.pfnPaletteRecon[2] = kPaletteReconC[2]; }
// One C kernel serves the plain and the masked slot of each direction.
void InstallDeblockChromaVer(H265D_KERNEL_TABLE& t) {
  // The plain slot has no side flags in its signature, so it gets the wrapper that passes zeros,
  // while the masked one takes the kernel itself.
  t.pfnDeblockChromaVer = &DeblockChromaBothSides<true>;
  t.pfnDeblockChromaVerMasked = &HevcdDeblockChroma_C<true>;
}
void InstallDeblockChromaHor(H265D_KERNEL_TABLE& t) {
  t.pfnDeblockChromaHor = &DeblockChromaBothSides<false>;
  t.pfnDeblockChromaHorMasked = &HevcdDeblockChroma_C<false>;
}
void InstallIntraPlanar4x4(H265D_KERNEL_TABLE& t) { t.pfnIntraPlanar[0] = &IntraPlanar<2>; }
void InstallIntraPlanar8x8(H265D_KERNEL_TABLE& t) { t.pfnIntraPlanar[1] = &IntraPlanar<3>; }
void InstallIntraPlanar16x16(H265D_KERNEL_TABLE& t) { t.pfnIntraPlanar[2] = &IntraPlanar<4>; }
void InstallIntraPlanar32x32(H265D_KERNEL_TABLE& t) { t.pfnIntraPlanar[3] = &IntraPlanar<5>; }
OVX_H265D_INTRA_MODE_INSTALLERS
void InstallIntraDc4x4(H265D_KERNEL_TABLE& t) { t.pfnIntraDc[0] = &IntraDc<2>; }
void InstallIntraDc8x8(H265D_KERNEL_TABLE& t) { t.pfnIntraDc[1] = &IntraDc<3>; }
void InstallIntraDc16x16(H265D_KERNEL_TABLE& t) { t.pfnIntraDc[2] = &IntraDc<4>; }
void InstallIntraDc32x32(H265D_KERNEL_TABLE& t) { t.pfnIntraDc[3] = &IntraDc<5>; }
OVX_H265D_ANGULAR_INSTALLERS(IntraAngular)
void InstallIntraFilterRef8x8(H265D_KERNEL_TABLE& t) { t.pfnIntraFilterRef[1] = &IntraFilterRef<8>; }
// The index is log2 of the size less 2 here too; the installers of this group start at entry 1,
// for 8x8.
void InstallIntraFilterRef16x16(H265D_KERNEL_TABLE& t) { t.pfnIntraFilterRef[2] = &IntraFilterRef<16>; }
void InstallIntraFilterRef32x32(H265D_KERNEL_TABLE& t) { t.pfnIntraFilterRef[3] = &IntraFilterRef<32>; }
void InstallWeightedUni(H265D_KERNEL_TABLE& t) { SetWeightedUni(t, &WeightedUni); }
void InstallWeightedBi(H265D_KERNEL_TABLE& t) { SetWeightedBi(t, &WeightedBi); }
void InstallPad(H265D_KERNEL_TABLE& t) { t.pfnPadPicture = &PadPlane; }
// One copy serves both slots.
void InstallCopy(H265D_KERNEL_TABLE& t) {
  // Callers may treat the slots differently, so both must be filled: the loop filter copies whole
  // CTBs through the first and narrow strips through the second.
  t.pfnBlockCopy = &CopyBlock;
  t.pfnBlockCopyAny = &CopyBlock;
}

// Motion compensation by position. The copies serve both components.
namespace {
// The index packs the quarter-sample position as 4 * x + y: index 6 is x = 1, y = 2.
template <int kIndex>
void SetLumaUni(H265D_KERNEL_TABLE& t) {
  if constexpr (kIndex == 0) {
    t.pfnMcLumaUni[0] = &CopyUni;
    // The whole-sample position also fills the chroma copy slot. SetChromaUni stores the same
    // function there, so the order of the two installers does not matter.
    t.pfnMcChromaUni[kMcCopy] = &CopyChromaUni;
  } else {
    t.pfnMcLumaUni[kIndex] = &LumaUni<kIndex / 4, kIndex % 4>;
  }
}
template <int kIndex>
void SetLumaFirst(H265D_KERNEL_TABLE& t) {
  if constexpr (kIndex == 0) {
    t.pfnMcLumaFirst[0] = &CopyFirst;
    // Fills the chroma copy slot as well, with the same value that SetChromaFirst gives it.
    t.pfnMcChromaFirst[kMcCopy] = &CopyChromaFirst;
  } else {
    t.pfnMcLumaFirst[kIndex] = &LumaFirst<kIndex / 4, kIndex % 4>;
  }
}
// No special case for index 0: even a whole-sample block must be scaled and averaged with the
// first prediction, which LumaBiAvg does for that position too.
template <int kIndex>
void SetLumaBiAvg(H265D_KERNEL_TABLE& t) {
  t.pfnMcLumaBiAvg[kIndex] = &LumaBiAvg<kIndex / 4, kIndex % 4>;
}
// Chroma is indexed by shape rather than by position; the fractions reach the kernel as arguments.
template <int kKind>
void SetChromaUni(H265D_KERNEL_TABLE& t) {
  if constexpr (kKind == kMcCopy) {
    t.pfnMcChromaUni[kKind] = &CopyChromaUni;
  } else {
    t.pfnMcChromaUni[kKind] = &ChromaUni<kKind>;
  }
}
template <int kKind>
void SetChromaFirst(H265D_KERNEL_TABLE& t) {
  if constexpr (kKind == kMcCopy) {
    t.pfnMcChromaFirst[kKind] = &CopyChromaFirst;
  } else {
    t.pfnMcChromaFirst[kKind] = &ChromaFirst<kKind>;
  }
}
// The copy shape goes through the general template here, as there is no separate averaging copy.
template <int kKind>
void SetChromaBiAvg(H265D_KERNEL_TABLE& t) {
  t.pfnMcChromaBiAvg[kKind] = &ChromaBiAvg<kKind>;
}
}  // namespace
// Positions 0 to 15 cover the four quarter fractions in each direction for luma; the chroma groups
// at the end need just the four shapes.
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 0)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 1)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 2)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 3)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 4)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 5)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 6)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 7)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 8)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 9)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 10)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 11)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 12)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 13)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 14)
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 15)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 0)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 1)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 2)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 3)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 4)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 5)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 6)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 7)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 8)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 9)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 10)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 11)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 12)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 13)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 14)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 15)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 0)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 1)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 2)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 3)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 4)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 5)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 6)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 7)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 8)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 9)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 10)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 11)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 12)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 13)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 14)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 15)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, 0)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, 1)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, 2)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, 3)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, 0)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, 1)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, 2)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, 3)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, 0)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, 1)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, 2)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, 3)
}  // namespace c

// Runs the installers of the rows whose flag is 0 and passes over the others, so the table is
// filled with the reference forms alone.
void InstallCKernels(H265D_KERNEL_TABLE& t) {
  for (const KernelRow& row : KernelRows())
    if (row.flag == 0) row.install(t);
}

}  // namespace ovx_h265d
