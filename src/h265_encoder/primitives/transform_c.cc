// The core transforms of H.265 for 8-bit video (8.6.4), transform skip and the dispatch between them, and
// flat-scaling quantisation and dequantisation.
#include "h265_common/qp_tables.h"
#include "h265_common/transform_tables.h"
#include "h265_encoder/primitives/kernels_c.h"

namespace ovx_h265e {

namespace {

using ovx_h265::kDstMatrix;
using ovx_h265::kTransMatrix;

// Entry (k, n) of the N-point DCT: row k * 32 / N of the 32-point matrix.
template <int N>
constexpr int M(int k, int n) {
  // For N = 8, frequency 3 reads row 12 of the 32-point matrix. The callers ask only for columns
  // below N / 2 and get the other half by symmetry.
  return kTransMatrix[k * (32 / N)][n];
}

// Forward pass over the rows of `in`: row k of `out` holds frequency k of every input row. Stored without
// clipping: residuals of 8-bit samples keep every value within +-32640.
template <int N>
void ForwardPass(const int16_t* in, int16_t* out, int shift) {
  // Half of the divisor, for rounding to nearest. The shift must be at least 1, or this would
  // shift by a negative count.
  const int round = 1 << (shift - 1);
  for (int r = 0; r < N; ++r) {
    const int16_t* x = in + r * N;
    // Even and odd halves: the odd frequencies see only the differences, the even ones the sums.
    int e[N / 2], o[N / 2];
    for (int i = 0; i < N / 2; ++i) {
      e[i] = x[i] + x[N - 1 - i];
      o[i] = x[i] - x[N - 1 - i];
    }
    for (int k = 0; k < N; ++k) {
      int sum = 0;
      // Even rows of the matrix are symmetric and odd rows antisymmetric about the middle, so N /
      // 2 products on the folded input replace N products on the raw one.
      if (k & 1) {
        for (int i = 0; i < N / 2; ++i) sum += M<N>(k, i) * o[i];
      } else {
        for (int i = 0; i < N / 2; ++i) sum += M<N>(k, i) * e[i];
      }
      // The output is transposed: input row r becomes column r. Running the same pass twice
      // therefore transforms rows, then columns, and leaves the coefficients with vertical
      // frequency as the row index.
      out[k * N + r] = static_cast<int16_t>((sum + round) >> shift);
    }
  }
}

// Inverse pass over the columns of `in`: column h gives row h of `out`, clipped to 16 bits.
template <int N>
void InversePass(const int16_t* in, int16_t* out, int shift) {
  const int round = 1 << (shift - 1);
  for (int h = 0; h < N; ++h) {
    int e[N / 2] = {}, o[N / 2] = {};
    for (int n = 0; n < N / 2; ++n) {
      // Even and odd frequencies are summed apart because only the odd part changes sign between
      // sample n and its mirror N - 1 - n.
      for (int k = 0; k < N; k += 2) e[n] += M<N>(k, n) * in[k * N + h];
      for (int k = 1; k < N; k += 2) o[n] += M<N>(k, n) * in[k * N + h];
    }
    for (int n = 0; n < N / 2; ++n) {
      // One pair of sums yields two samples, e + o on the left and e - o on the right. The clip
      // matters here because arbitrary coefficients, unlike real residuals, can exceed 16 bits.
      out[h * N + n] = ClipInt16((e[n] + o[n] + round) >> shift);
      out[h * N + N - 1 - n] = ClipInt16((e[n] - o[n] + round) >> shift);
    }
  }
}

// Same layout and transposition as ForwardPass, but the DST matrix lacks the mirror symmetry of
// the DCT, so every output takes all four products.
void ForwardDstStage(const int16_t* in, int16_t* out, int shift) {
  const int round = 1 << (shift - 1);
  for (int r = 0; r < 4; ++r) {
    const int16_t* x = in + r * 4;
    for (int k = 0; k < 4; ++k) {
      int sum = 0;
      for (int n = 0; n < 4; ++n) sum += kDstMatrix[k][n] * x[n];
      out[k * 4 + r] = static_cast<int16_t>((sum + round) >> shift);
    }
  }
}

// Uses the transposed matrix (k runs over the rows of kDstMatrix) and, like InversePass, turns
// column h of the input into row h of the output with a clip to 16 bits.
void InverseDstStage(const int16_t* in, int16_t* out, int shift) {
  const int round = 1 << (shift - 1);
  for (int h = 0; h < 4; ++h) {
    for (int n = 0; n < 4; ++n) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) sum += kDstMatrix[k][n] * in[k * 4 + h];
      out[h * 4 + n] = ClipInt16((sum + round) >> shift);
    }
  }
}

// The pass functions of each size, by transform index.
void ForwardStage4(const int16_t* in, int16_t* out, int shift) { ForwardPass<4>(in, out, shift); }
void ForwardStage8(const int16_t* in, int16_t* out, int shift) { ForwardPass<8>(in, out, shift); }
void ForwardStage16(const int16_t* in, int16_t* out, int shift) { ForwardPass<16>(in, out, shift); }
void ForwardStage32(const int16_t* in, int16_t* out, int shift) { ForwardPass<32>(in, out, shift); }
void InverseStage4(const int16_t* in, int16_t* out, int shift) { InversePass<4>(in, out, shift); }
void InverseStage8(const int16_t* in, int16_t* out, int shift) { InversePass<8>(in, out, shift); }
void InverseStage16(const int16_t* in, int16_t* out, int shift) { InversePass<16>(in, out, shift); }
void InverseStage32(const int16_t* in, int16_t* out, int shift) { InversePass<32>(in, out, shift); }
using StageFn = void (*)(const int16_t*, int16_t*, int);
// The order of both tables must match IndexOf: 4, 8, 16, 32.
constexpr StageFn kForwardStages[4] = {&ForwardStage4, &ForwardStage8, &ForwardStage16, &ForwardStage32};
constexpr StageFn kInverseStages[4] = {&InverseStage4, &InverseStage8, &InverseStage16, &InverseStage32};
// Anything other than 4, 8 or 16 lands on the 32-point entry, so N has to be one of the four
// sizes.
constexpr int IndexOf(int n) { return n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : 3; }

}  // namespace

// The forward shifts come from the stride (which every caller passes as N): log2(N) - 1 and log2(N) + 6.
template <int N>
void DctC(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride) {
  // The index is log2 of the size less 2. A stride of 8 gives 1, hence shifts of 2 and 9; a stride
  // other than N would scale the result wrongly, though the samples are still read as packed rows.
  const int i = TransformSizeIndex[stride];
  alignas(16) int16_t tmp[N * N];
  // The first call leaves the block transposed in tmp and the second turns it back.
  kForwardStages[IndexOf(N)](residual, tmp, i + 1);
  kForwardStages[IndexOf(N)](tmp, coeffs, i + 8);
}

template <int N>
void IdctC(const int16_t* coeffs, int16_t* residual, ptrdiff_t /*stride*/) {
  alignas(16) int16_t tmp[N * N];
  // The inverse shifts do not depend on the size: 7 after the first pass and 12 after the second,
  // the latter being 20 minus the 8 bits of a sample. The output rows are packed, whatever stride
  // is passed.
  kInverseStages[IndexOf(N)](coeffs, tmp, 7);
  kInverseStages[IndexOf(N)](tmp, residual, 12);
}

// The template bodies live in this source, so these instantiations are what other sources link
// against.
template void DctC<4>(const int16_t*, int16_t*, ptrdiff_t);
template void DctC<8>(const int16_t*, int16_t*, ptrdiff_t);
template void DctC<16>(const int16_t*, int16_t*, ptrdiff_t);
template void DctC<32>(const int16_t*, int16_t*, ptrdiff_t);
template void IdctC<4>(const int16_t*, int16_t*, ptrdiff_t);
template void IdctC<8>(const int16_t*, int16_t*, ptrdiff_t);
template void IdctC<16>(const int16_t*, int16_t*, ptrdiff_t);
template void IdctC<32>(const int16_t*, int16_t*, ptrdiff_t);

// With the stride of 4 that ForwardTransform passes, the index is 0 and the shifts are 1 and 8.
void Dst4x4_C(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride) {
  const int i = TransformSizeIndex[stride];
  alignas(16) int16_t tmp[16];
  ForwardDstStage(residual, tmp, i + 1);
  ForwardDstStage(tmp, coeffs, i + 8);
}

void Idst4x4_C(const int16_t* coeffs, int16_t* residual, ptrdiff_t /*stride*/) {
  alignas(16) int16_t tmp[16];
  InverseDstStage(coeffs, tmp, 7);
  InverseDstStage(tmp, residual, 12);
}

// Transform skip scales the residual into the range of the core transform's output: 7 - log2(N) bits.
void TransformSkip_C(const int16_t* residual, int32_t n, int16_t* coeffs) {
  const int shift = 5 - TransformSizeIndex[n];
  // For n = 4 the shift is 5, so a residual of 255 becomes 8,160. Multiplying avoids left-shifting
  // a negative value.
  for (int i = 0; i < n * n; ++i) coeffs[i] = static_cast<int16_t>(residual[i] * (1 << shift));
}

void InvTransformSkip_C(const int16_t* coeffs, int32_t n, int16_t* residual) {
  // Undoes the scaling of TransformSkip_C with the same shift: for n = 4, (8160 + 16) >> 5 gives
  // 255 again. Even n = 32 leaves a shift of 2, so the rounding term is valid.
  const int shift = 5 - TransformSizeIndex[n];
  const int round = 1 << (shift - 1);
  for (int i = 0; i < n * n; ++i) residual[i] = static_cast<int16_t>((coeffs[i] + round) >> shift);
}

// The tests run in order of priority: transform skip wins at any size, then the DST for intra luma
// 4x4 blocks, then the DCT. A size outside 4 to 32 without transform skip leaves coeffs unwritten.
// The kernels come from g_H265E_Primitives, which must be filled in beforehand.
void ForwardTransform(const int16_t* residual, int n, uint8_t intra, int component, uint8_t transform_skip,
                      int16_t* coeffs) {
  const H265E_Primitives& p = g_H265E_Primitives;
  if (transform_skip) {
    p.TransformSkip(residual, n, coeffs);
  } else if (intra && component == 0 && n == 4) {
    p.Dst4x4(residual, coeffs, 4);
  } else if (n == 4 || n == 8 || n == 16 || n == 32) {
    p.Dct[TransformSizeIndex[n]](residual, coeffs, n);
  }
}

// Makes the same choice as ForwardTransform, so a block must come back with the same size, intra,
// component and skip arguments it was transformed with.
void InverseTransform(const int16_t* coeffs, int n, uint8_t intra, int component, uint8_t transform_skip,
                      int16_t* residual) {
  const H265E_Primitives& p = g_H265E_Primitives;
  if (transform_skip) {
    p.InvTransformSkip(coeffs, n, residual);
  } else if (intra && component == 0 && n == 4) {
    p.Idst4x4(coeffs, residual, 4);
  } else if (n == 4 || n == 8 || n == 16 || n == 32) {
    p.Idct[TransformSizeIndex[n]](coeffs, residual, n);
  }
}

// ---- Quantisation ----------------------------------------------------------------------------------------

namespace {

// Chroma blocks are quantised at the QP that the 4:2:0 mapping gives for the luma QP.
int BlockQp(int qp, int chroma) { return chroma ? ovx_h265::ChromaQp420(qp) : qp; }
}  // namespace

constexpr QuantScaleTable g_H265E_QuantScale{};

// Works on magnitudes and restores the sign after the shift, so c and -c round alike. Only
// scale[0] is read, the scaling being flat. `products` receives the scaled magnitudes before
// rounding, and the result is the number of nonzero levels.
uint32_t Quant_C(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                 int32_t add, int32_t count) {
  uint32_t nonzero = 0;
  for (int i = 0; i < count; ++i) {
    const int c = coeffs[i];
    const int32_t t = (c < 0 ? -c : c) * scale[0];
    products[i] = t;
    const int32_t q = (t + add) >> qbits;
    nonzero += q != 0;
    levels[i] = ClipInt16(c < 0 ? -q : q);
  }
  return nonzero;
}

// Quantises like Quant_C but stores magnitudes without their sign and keeps no products.
int32_t QuantNoDeltaU_C(const int16_t* coeffs, const int32_t* scale, int16_t* magnitudes, int32_t qbits, int32_t add,
                        int32_t count) {
  int32_t nonzero = 0;
  for (int i = 0; i < count; ++i) {
    const int c = coeffs[i];
    const int32_t q = ((c < 0 ? -c : c) * scale[0] + add) >> qbits;
    nonzero += q != 0;
    const int v = ClipInt16(c < 0 ? -q : q);
    magnitudes[i] = static_cast<int16_t>(v < 0 ? -v : v);
  }
  return nonzero;
}

// The count covers nonzero coefficients after scaling, not nonzero levels, so a small level that
// rounds to 0 is left out.
int32_t Dequant_C(const int16_t* levels, const int32_t* scale, int16_t* coeffs, int32_t shift, int32_t add,
                  int32_t count) {
  int32_t nonzero = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t v = (scale[0] * levels[i] + add) >> shift;
    nonzero += v != 0;
    coeffs[i] = ClipInt16(v);
  }
  return nonzero;
}

void QuantBlock(const int16_t* coeffs, int n, int qp, int /*transform_mode*/, uint8_t intra_rounding, int chroma,
                int16_t* levels, uint32_t* count) {
  const int q = BlockQp(qp, chroma);
  // For a luma 8x8 block at QP 28 this is 19 + 4 - 1 = 22: one bit more for every 6 QP steps, one
  // less for each doubling of the size.
  const int qbits = 19 + q / 6 - TransformSizeIndex[n];
  // The offsets are 171/512 (about a third) and 85/512 (about a sixth) of a level step. With qbits
  // = 22 the larger one is 171 << 13. The smallest qbits, 16 for 32x32 at QP 0 to 5, keeps the
  // shift count positive.
  const int add = (intra_rounding ? 171 : 85) << (qbits - 9);
  // Scratch for the kernel's products, sized for the largest block and dropped on return.
  int32_t products[32 * 32];
  *count = 0;
  *count = g_H265E_Primitives.Quant(coeffs, g_H265E_QuantScale.row[q % 6], products, levels, qbits, add, n * n);
}

void DequantBlock(const int16_t* levels, int n, int chroma, int qp, int16_t* coeffs) {
  const int q = BlockQp(qp, chroma);
  int32_t scale[32];
  // Every entry gets the same factor because scaling is flat; it doubles with every 6 QP steps.
  for (int32_t& s : scale) s = ovx_h265::kLevelScale[q % 6] << (q / 6);
  const int size_code = TransformSizeIndex[n];
  // The shift is log2(n) - 1 and the offset is half its divisor: 2 and 2 for an 8x8 block. The
  // flat factor of 16 in the standard's formula is already taken out of the shift.
  g_H265E_Primitives.Dequant(levels, scale, coeffs, size_code + 1, 1 << size_code, n * n);
}

}  // namespace ovx_h265e
