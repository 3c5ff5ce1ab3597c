// Block metrics: SAD, 4x4 and 8x8 Hadamard costs, SSD, the candidate forms of the motion search, the
// intra cost composers, variance and the sample-band test.
#include <cstdlib>
#include <initializer_list>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "simd/block_costs_c.h"
#include "simd/chroma_pred_c.h"

namespace ovx_h264e {
namespace {

// The fixed-size SAD is the form every codec shares.
template <int W, int H>
int32_t Sad(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  // The wrapper gives the shared kernel the exact signature of PixelCmpFn, so that it can serve as
  // a template argument and as a table entry.
  return static_cast<int32_t>(ovx::simd::SadC<W, H>(a, sa, b, sb));
}

}  // namespace

// The Hadamard costs are the forms every codec shares.
int32_t AvcSatd4x4_C(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::Satd4x4_C(a, sa, b, sb));
}

int32_t Satd8x4_C(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::Satd8x4_C(a, sa, b, sb));
}

template <int W, int H>
int32_t AvcSatd_C(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::SatdC<W, H>(a, sa, b, sb));
}

namespace {

template <int W, int H>
int32_t Sa8d(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::Sa8dC<W, H>(a, sa, b, sb));
}
template <int W, int H>
int32_t Ssd(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::SsdC<W, H>(a, sa, b, sb));
}

// Returns 1 when between 120 and 253 of the 256 samples take one of the eight listed values. For
// example, 100 samples of 16 and 30 of 143 give n = 130 and a result of 1.
uint64_t AvcLevelBandTest16x16_C(const uint8_t* p, ptrdiff_t stride) {
  // A bin wraps to 0 only when all 256 samples are equal. The result is still right: the true
  // count of 256 would exceed the upper bound, and the wrapped one falls below the lower bound.
  uint8_t count[256] = {};
  for (int y = 0; y < 16; ++y, p += stride)
    for (int x = 0; x < 16; ++x) ++count[p[x]];
  int n = 0;
  for (int v : {15, 16, 17, 18, 142, 143, 144, 145}) n += count[v];
  return (n >= 120 && n <= 253) ? 1 : 0;
}

// Writes the plain squared error of U and V to ssd[0] and ssd[1], and returns both errors with
// their mean difference removed. V lies 8 bytes after U in the source buffer and 16 bytes after it
// in the reconstruction buffer.
int32_t AvcSsdChromaVar8x8_C(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  int32_t su = 0, sv = 0, qu = 0, qv = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int du = enc[y * kEncStride + x] - rec[y * kRecStride + x];
      const int dv = enc[y * kEncStride + 8 + x] - rec[y * kRecStride + 16 + x];
      su += du;
      sv += dv;
      qu += du * du;
      qv += dv * dv;
    }
  }
  ssd[0] = qu;
  ssd[1] = qv;
  // The shift by 6 divides by the 64 samples of a plane. If every U difference is 3 and V matches,
  // su = 192 and qu = 576, and 192 * 192 >> 6 = 576 brings the result to 0 while ssd[0] stays 576.
  // The largest possible sum, 64 * 255 = 16320, still squares within 32 bits.
  return qu + qv - ((su * su) >> 6) - ((sv * sv) >> 6);
}

// Intra composers: vertical, horizontal, DC for luma; DC, horizontal, vertical for chroma.
template <PixelCmpFn kMetric>
void Intra16x16X3(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  // The array order fixes the meaning of cost[]: 0 is vertical, 1 horizontal and 2 DC. Callers
  // that map the cheapest index back to a mode depend on it.
  constexpr IntraPredFn kPred[3] = {AvcIntraLumaVer16x16_C, AvcIntraLumaHor16x16_C, AvcIntraLumaDc16x16_C};
  for (int i = 0; i < 3; ++i) {
    // The predictor receives nothing but rec, so the neighbouring samples must already be in place
    // around it. Each mode overwrites the one before, which leaves the DC prediction in rec at the
    // end; if another mode wins, it has to be predicted again.
    kPred[i](rec);
    cost[i] = kMetric(enc, kEncStride, rec, kRecStride);
  }
}

template <PixelCmpFn kMetric>
void Intra4x4X3(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  // Same order and same effect on rec as the 16x16 form: the block is left holding the DC
  // prediction.
  constexpr IntraPredFn kPred[3] = {AvcIntraLumaVer4x4_C, AvcIntraLumaHor4x4_C, AvcIntraLumaDc4x4_C};
  for (int i = 0; i < 3; ++i) {
    kPred[i](rec);
    cost[i] = kMetric(enc, kEncStride, rec, kRecStride);
  }
}

// The chroma costs are the three-mode 8x8 form shared with the H.265 encoder.
template <uint32_t (*kMetric)(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t)>
void IntraChromaX3(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  // The cost order differs from luma, with DC first and vertical last, so an index cannot be
  // carried from one to the other. No stride is passed for rec, so the shared helper has to agree
  // with kRecStride by itself.
  ovx::simd::ChromaPred8x8CostsX3(enc, kEncStride, rec, kMetric, cost);
}

template <PixelCmpFn kMetric>
void Intra8x8X3(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  constexpr IntraPred8x8Fn kPred[3] = {AvcIntraLumaVer8x8_C, AvcIntraLumaHor8x8_C, AvcIntraLumaDc8x8_C};
  // The 8x8 predictors take their neighbours from edge, so the modes are built in this local block
  // and the caller's reconstruction is not touched. The rows are kRecStride apart because the
  // predictors write at that pitch.
  alignas(16) uint8_t pred[8 * kRecStride];
  for (int i = 0; i < 3; ++i) {
    kPred[i](pred, edge);
    cost[i] = kMetric(enc, kEncStride, pred, kRecStride);
  }
}

// These tables are indexed by the result of BlockIndex, so their order must match kBlockWidth and
// kBlockHeight.
constexpr PixelCmpFn kSad[kBlockSizes] = {Sad<16, 16>, Sad<16, 8>, Sad<8, 16>, Sad<8, 8>,
                                          Sad<8, 4>,   Sad<4, 8>,  Sad<4, 4>};
constexpr PixelCmpFn kSsd[kBlockSizes] = {Ssd<16, 16>, Ssd<16, 8>, Ssd<8, 16>, Ssd<8, 8>,
                                          Ssd<8, 4>,   Ssd<4, 8>,  Ssd<4, 4>};
// Covers just the first four sizes, down to 8x8, because the 8x8 transform does not fit the
// smaller blocks. An index has to be checked against kB8x8 before it is used here.
constexpr PixelCmpFn kSa8d[4] = {Sa8d<16, 16>, Sa8d<16, 8>, Sa8d<8, 16>, Sa8d<8, 8>};
// Linear search over the table sizes; -1 means the size is not among them.
int BlockIndex(int width, int height) {
  for (int i = 0; i < kBlockSizes; ++i)
    if (kBlockWidth[i] == width && kBlockHeight[i] == height) return i;
  return -1;
}

}  // namespace

// The metric kernels under their own names, in the table's size order.
#define H264E_DEFINE_PAIR_C(name, body) \
  int32_t name(const uint8_t* a, int sa, const uint8_t* b, int sb) { return body(a, sa, b, sb); }
// The three candidates share one stride, while the source is read at kEncStride. Costs are stored
// in candidate order, and cost[3] is left unwritten although the parameter is declared with four
// elements.
#define H264E_DEFINE_X3_C(name, metric)                                                              \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, \
            int32_t cost[4]) {                                                                       \
    for (const uint8_t* r : {r0, r1, r2}) *cost++ = metric(enc, kEncStride, r, stride);              \
  }
// Works like the three-candidate form, but fills all four costs.
#define H264E_DEFINE_X4_C(name, metric)                                                                     \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, \
            int stride, int32_t cost[4]) {                                                                  \
    for (const uint8_t* r : {r0, r1, r2, r3}) *cost++ = metric(enc, kEncStride, r, stride);                 \
  }
// The parentheses around the kernel are required: without them the preprocessor would split
// Ssd<16, 16> at its comma into two macro arguments.
H264E_DEFINE_PAIR_C(AvcSsd16x16_C, (Ssd<16, 16>))
H264E_DEFINE_PAIR_C(AvcSsd16x8_C, (Ssd<16, 8>))
H264E_DEFINE_PAIR_C(AvcSsd8x16_C, (Ssd<8, 16>))
H264E_DEFINE_PAIR_C(AvcSsd8x8_C, (Ssd<8, 8>))
H264E_DEFINE_PAIR_C(AvcSsd8x4_C, (Ssd<8, 4>))
H264E_DEFINE_PAIR_C(AvcSsd4x8_C, (Ssd<4, 8>))
H264E_DEFINE_PAIR_C(AvcSsd4x4_C, (Ssd<4, 4>))
H264E_DEFINE_PAIR_C(AvcSatd16x16_C, (AvcSatd_C<16, 16>))
H264E_DEFINE_PAIR_C(AvcSatd16x8_C, (AvcSatd_C<16, 8>))
H264E_DEFINE_PAIR_C(AvcSatd8x16_C, (AvcSatd_C<8, 16>))
H264E_DEFINE_PAIR_C(AvcSatd8x8_C, (AvcSatd_C<8, 8>))
H264E_DEFINE_PAIR_C(AvcSatd4x8_C, (AvcSatd_C<4, 8>))
H264E_DEFINE_PAIR_C(AvcSa8d16x16_C, (Sa8d<16, 16>))
H264E_DEFINE_PAIR_C(AvcSa8d16x8_C, (Sa8d<16, 8>))
H264E_DEFINE_PAIR_C(AvcSa8d8x16_C, (Sa8d<8, 16>))
H264E_DEFINE_PAIR_C(AvcSa8d8x8_C, (Sa8d<8, 8>))
H264E_DEFINE_X3_C(AvcSadX3_16x16_C, (Sad<16, 16>))
H264E_DEFINE_X4_C(AvcSadX4_16x16_C, (Sad<16, 16>))
H264E_DEFINE_X3_C(AvcSatdX3_16x16_C, (AvcSatd_C<16, 16>))
H264E_DEFINE_X4_C(AvcSatdX4_16x16_C, (AvcSatd_C<16, 16>))
H264E_DEFINE_X3_C(AvcSadX3_16x8_C, (Sad<16, 8>))
H264E_DEFINE_X4_C(AvcSadX4_16x8_C, (Sad<16, 8>))
H264E_DEFINE_X3_C(AvcSatdX3_16x8_C, (AvcSatd_C<16, 8>))
H264E_DEFINE_X4_C(AvcSatdX4_16x8_C, (AvcSatd_C<16, 8>))
H264E_DEFINE_X3_C(AvcSadX3_8x16_C, (Sad<8, 16>))
H264E_DEFINE_X4_C(AvcSadX4_8x16_C, (Sad<8, 16>))
H264E_DEFINE_X3_C(AvcSatdX3_8x16_C, (AvcSatd_C<8, 16>))
H264E_DEFINE_X4_C(AvcSatdX4_8x16_C, (AvcSatd_C<8, 16>))
H264E_DEFINE_X3_C(AvcSadX3_8x8_C, (Sad<8, 8>))
H264E_DEFINE_X4_C(AvcSadX4_8x8_C, (Sad<8, 8>))
H264E_DEFINE_X3_C(AvcSatdX3_8x8_C, (AvcSatd_C<8, 8>))
H264E_DEFINE_X4_C(AvcSatdX4_8x8_C, (AvcSatd_C<8, 8>))
H264E_DEFINE_X3_C(AvcSadX3_8x4_C, (Sad<8, 4>))
H264E_DEFINE_X4_C(AvcSadX4_8x4_C, (Sad<8, 4>))
H264E_DEFINE_X3_C(AvcSatdX3_8x4_C, (AvcSatd_C<8, 4>))
H264E_DEFINE_X4_C(AvcSatdX4_8x4_C, (AvcSatd_C<8, 4>))
H264E_DEFINE_X3_C(AvcSadX3_4x8_C, (Sad<4, 8>))
H264E_DEFINE_X4_C(AvcSadX4_4x8_C, (Sad<4, 8>))
H264E_DEFINE_X3_C(AvcSatdX3_4x8_C, (AvcSatd_C<4, 8>))
H264E_DEFINE_X4_C(AvcSatdX4_4x8_C, (AvcSatd_C<4, 8>))
H264E_DEFINE_X3_C(AvcSadX3_4x4_C, (Sad<4, 4>))
H264E_DEFINE_X4_C(AvcSadX4_4x4_C, (Sad<4, 4>))
H264E_DEFINE_X3_C(AvcSatdX3_4x4_C, (AvcSatd_C<4, 4>))
H264E_DEFINE_X4_C(AvcSatdX4_4x4_C, (AvcSatd_C<4, 4>))
#undef H264E_DEFINE_PAIR_C
#undef H264E_DEFINE_X3_C
#undef H264E_DEFINE_X4_C

// Any table size by width and height; 0 for a size the table does not have.
int32_t AvcSadBlock_C(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height) {
  const int i = BlockIndex(width, height);
  // Identical blocks also give 0, so the result does not tell a caller that the size was missing.
  return i < 0 ? 0 : kSad[i](a, sa, b, sb);
}
int32_t AvcSsdBlock_C(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height) {
  const int i = BlockIndex(width, height);
  return i < 0 ? 0 : kSsd[i](a, sa, b, sb);
}
int32_t AvcSa8dBlock_C(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height) {
  const int i = BlockIndex(width, height);
  // The second test keeps 8x4, 4x8 and 4x4, which BlockIndex does find, from reading past the four
  // entries of kSa8d.
  return i < 0 || i > kB8x8 ? 0 : kSa8d[i](a, sa, b, sb);
}

void AvcIntraSadX3_16x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  Intra16x16X3<Sad<16, 16>>(enc, rec, cost);
}
void AvcIntraSadX3_8x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  Intra8x8X3<Sad<8, 8>>(enc, edge, cost);
}
void AvcIntraSadX3Chroma_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  // The shared kernel is passed directly, not through the Sad wrapper, because the chroma helper
  // expects a metric with ptrdiff_t strides and an unsigned result.
  IntraChromaX3<&ovx::simd::SadC<8, 8>>(enc, rec, cost);
}
void AvcIntraSadX3_4x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) { Intra4x4X3<Sad<4, 4>>(enc, rec, cost); }
void AvcIntraSatdX3_16x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  Intra16x16X3<AvcSatd_C<16, 16>>(enc, rec, cost);
}
// The transform cost for 8x8 luma is SA8D, with one 8x8 transform, while the 16x16, chroma and 4x4
// composers use SATD.
void AvcIntraSa8dX3_8x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  Intra8x8X3<Sa8d<8, 8>>(enc, edge, cost);
}
void AvcIntraSatdX3Chroma_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  IntraChromaX3<&ovx::simd::SatdC<8, 8>>(enc, rec, cost);
}
void AvcIntraSatdX3_4x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  Intra4x4X3<AvcSatd4x4_C>(enc, rec, cost);
}

// Installs the C metrics as a base. It has to run before SetComparisonEntries, which copies
// pointers out of the fields filled here.
void PixelMetricFuncInit(DspFunctionTable& t) {
  t.Sad.Sad16x16 = Sad<16, 16>;
  t.Sad.Sad16x8 = Sad<16, 8>;
  t.Sad.Sad8x16 = Sad<8, 16>;
  t.Sad.Sad8x8 = Sad<8, 8>;
  t.Sad.Sad8x4 = Sad<8, 4>;
  t.Sad.Sad4x8 = Sad<4, 8>;
  t.Sad.Sad4x4 = Sad<4, 4>;
  t.Satd.Satd16x16 = AvcSatd16x16_C;
  t.Satd.Satd16x8 = AvcSatd16x8_C;
  t.Satd.Satd8x16 = AvcSatd8x16_C;
  t.Satd.Satd8x8 = AvcSatd8x8_C;
  // The 8x4 pair entry takes the separate shared kernel, whereas the 8x4 candidate forms use the
  // AvcSatd_C template.
  t.Satd.Satd8x4 = Satd8x4_C;
  t.Satd.Satd4x8 = AvcSatd4x8_C;
  t.Satd.Satd4x4 = AvcSatd4x4_C;
  t.Ssd.Ssd16x16 = AvcSsd16x16_C;
  t.Ssd.Ssd16x8 = AvcSsd16x8_C;
  t.Ssd.Ssd8x16 = AvcSsd8x16_C;
  t.Ssd.Ssd8x8 = AvcSsd8x8_C;
  t.Ssd.Ssd8x4 = AvcSsd8x4_C;
  t.Ssd.Ssd4x8 = AvcSsd4x8_C;
  t.Ssd.Ssd4x4 = AvcSsd4x4_C;
  t.Sa8d.Sa8d16x16 = AvcSa8d16x16_C;
  t.Sa8d.Sa8d16x8 = AvcSa8d16x8_C;
  t.Sa8d.Sa8d8x16 = AvcSa8d8x16_C;
  t.Sa8d.Sa8d8x8 = AvcSa8d8x8_C;
  t.SadX3.SadX3_16x16 = AvcSadX3_16x16_C;
  t.SadX3.SadX3_16x8 = AvcSadX3_16x8_C;
  t.SadX3.SadX3_8x16 = AvcSadX3_8x16_C;
  t.SadX3.SadX3_8x8 = AvcSadX3_8x8_C;
  t.SadX3.SadX3_8x4 = AvcSadX3_8x4_C;
  t.SadX3.SadX3_4x8 = AvcSadX3_4x8_C;
  t.SadX3.SadX3_4x4 = AvcSadX3_4x4_C;
  t.SadX4.SadX4_16x16 = AvcSadX4_16x16_C;
  t.SadX4.SadX4_16x8 = AvcSadX4_16x8_C;
  t.SadX4.SadX4_8x16 = AvcSadX4_8x16_C;
  t.SadX4.SadX4_8x8 = AvcSadX4_8x8_C;
  t.SadX4.SadX4_8x4 = AvcSadX4_8x4_C;
  t.SadX4.SadX4_4x8 = AvcSadX4_4x8_C;
  t.SadX4.SadX4_4x4 = AvcSadX4_4x4_C;
  t.SatdX3.SatdX3_16x16 = AvcSatdX3_16x16_C;
  t.SatdX3.SatdX3_16x8 = AvcSatdX3_16x8_C;
  t.SatdX3.SatdX3_8x16 = AvcSatdX3_8x16_C;
  t.SatdX3.SatdX3_8x8 = AvcSatdX3_8x8_C;
  t.SatdX3.SatdX3_8x4 = AvcSatdX3_8x4_C;
  t.SatdX3.SatdX3_4x8 = AvcSatdX3_4x8_C;
  t.SatdX3.SatdX3_4x4 = AvcSatdX3_4x4_C;
  t.SatdX4.SatdX4_16x16 = AvcSatdX4_16x16_C;
  t.SatdX4.SatdX4_16x8 = AvcSatdX4_16x8_C;
  t.SatdX4.SatdX4_8x16 = AvcSatdX4_8x16_C;
  t.SatdX4.SatdX4_8x8 = AvcSatdX4_8x8_C;
  t.SatdX4.SatdX4_8x4 = AvcSatdX4_8x4_C;
  t.SatdX4.SatdX4_4x8 = AvcSatdX4_4x8_C;
  t.SatdX4.SatdX4_4x4 = AvcSatdX4_4x4_C;
  // Copies the pointers just installed, so this must follow the Sad assignments. A later change to
  // t.Sad does not carry over to SadAligned. Indexing also requires the named members of the group
  // to be in block size order.
  for (int i = 0; i < kBlockSizes; ++i) t.SadAligned[i] = t.Sad[i];
  t.IntraSadX3_16x16 = AvcIntraSadX3_16x16_C;
  t.IntraSadX3_8x8 = AvcIntraSadX3_8x8_C;
  t.IntraSadX3Chroma = AvcIntraSadX3Chroma_C;
  t.IntraSadX3_4x4 = AvcIntraSadX3_4x4_C;
  t.IntraSatdX3_16x16 = AvcIntraSatdX3_16x16_C;
  t.IntraSa8dX3_8x8 = AvcIntraSa8dX3_8x8_C;
  t.IntraSatdX3Chroma = AvcIntraSatdX3Chroma_C;
  t.IntraSatdX3_4x4 = AvcIntraSatdX3_4x4_C;
  t.Var16x16 = ovx::simd::Var16x16_C;
  t.Var8x8 = ovx::simd::Var8x8_C;
  t.LevelBandTest16x16 = AvcLevelBandTest16x16_C;
  t.SsdChromaVar8x8 = AvcSsdChromaVar8x8_C;
}

// The C kernels of the older pixel-comparison list. Its SA8D forms share one worker, which visits the
// 8x8 blocks of a W x H block row by row and rounds the whole sum once.
namespace {
// Sums the magnitudes of all 64 transform coefficients of the difference block, without any
// scaling. A constant difference of 1 leaves a single coefficient of 64, so the sum is 64. The
// caller does the normalising.
int32_t Hadamard8x8AbsSum(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  int32_t d[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) d[y][x] = a[y * sa + x] - b[y * sb + x];
  // Unnormalised 8-point Walsh-Hadamard transforms of the rows, then of the columns; the order of the
  // outputs does not matter for the sum of their magnitudes.
  auto transform = [](int32_t* v, int step) {
    // Three rounds of butterflies work in place, pairing v[i] with v[i + half]. For half = 4 the
    // pairs are 0-4, 1-5, 2-6 and 3-7.
    for (int half = 4; half >= 1; half >>= 1) {
      for (int i = 0; i < 8; ++i) {
        // Skips the upper element of a pair, which was already updated together with its lower
        // partner; handling it again would also index past the eight values.
        if (i & half) continue;
        // Both inputs are read before either is stored, since the outputs replace them.
        const int32_t p = v[i * step], q = v[(i + half) * step];
        v[i * step] = p + q;
        v[(i + half) * step] = p - q;
      }
    }
  };
  for (auto& row : d) transform(row, 1);
  // A step of 8 walks down one column, relying on the eight rows lying back to back in d.
  for (int x = 0; x < 8; ++x) transform(&d[0][x], 8);
  int32_t sum = 0;
  for (const auto& row : d)
    for (int32_t v : row) sum += std::abs(v);
  return sum;
}
}  // namespace

// The argument order differs from the other kernels: both pointers come first, then the size, then
// both strides. A height below 1 gives 0.
int32_t AvcEncSa8dWxH_C(const uint8_t* pix1, const uint8_t* pix2, int width, int height, int stride1, int stride2) {
  if (height < 1) return 0;
  uint32_t total = 0;
  // Rounds the height up to whole blocks, and the loop over x does the same for the width. A
  // height of 12 gives (11 >> 3) + 1 = 2 block rows, so 16 sample rows are read.
  const int block_rows = ((height - 1) >> 3) + 1;
  for (int by = 0; by < block_rows; ++by)
    for (int x = 0; x < width; x += 8)
      total += static_cast<uint32_t>(
          Hadamard8x8AbsSum(pix1 + 8 * by * stride1 + x, stride1, pix2 + 8 * by * stride2 + x, stride2));
  // Divides by 4 with rounding. A 16x16 block with a constant difference of 1 has four block sums
  // of 64, and (256 + 2) >> 2 gives 64.
  return static_cast<int32_t>((total + 2) >> 2);
}

// Adapts the worker to the PixelCmpFn signature by moving the strides behind the size. The same w
// and h form the name and set the block size.
#define H264E_DEFINE_SA8D_C(w, h)                                                       \
  int32_t AvcEncSa8d##w##x##h##_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { \
    return AvcEncSa8dWxH_C(a, b, w, h, sa, sb);                                         \
  }
H264E_DEFINE_SA8D_C(16, 16)
H264E_DEFINE_SA8D_C(16, 8)
H264E_DEFINE_SA8D_C(8, 16)
H264E_DEFINE_SA8D_C(8, 8)
#undef H264E_DEFINE_SA8D_C

int32_t AvcEncSatd16x16_C(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  // Gives the same cost as AvcSatd16x16_C; the functions from here to the 4x4 form are second
  // names for the SATD kernels above.
  return AvcSatd_C<16, 16>(a, sa, b, sb);
}
int32_t AvcEncSatd16x8_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { return AvcSatd_C<16, 8>(a, sa, b, sb); }
int32_t AvcEncSatd8x16_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { return AvcSatd_C<8, 16>(a, sa, b, sb); }
int32_t AvcEncSatd8x8_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { return AvcSatd_C<8, 8>(a, sa, b, sb); }
int32_t AvcEncSatd4x8_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { return AvcSatd_C<4, 8>(a, sa, b, sb); }
int32_t AvcEncSatd4x4_C(const uint8_t* a, int sa, const uint8_t* b, int sb) { return AvcSatd4x4_C(a, sa, b, sb); }

void AvcEncIntraSatdX316x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  Intra16x16X3<AvcEncSatd16x16_C>(enc, rec, cost);
}
void AvcEncIntraSa8dX38x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  // Uses the SA8D worker of this section as metric, where AvcIntraSa8dX3_8x8_C uses the shared
  // Sa8dC kernel. Prediction and cost order are the same.
  Intra8x8X3<AvcEncSa8d8x8_C>(enc, edge, cost);
}
void AvcEncIntraChromaSatdX38x8_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  IntraChromaX3<&ovx::simd::SatdC<8, 8>>(enc, rec, cost);
}
void AvcEncIntraSatdX34x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  Intra4x4X3<AvcEncSatd4x4_C>(enc, rec, cost);
}

// Installs the transform metrics and the intra composers through the table's accessors, which
// return references that can be assigned. It sets no SAD or SSD entry for block pairs and no
// candidate SAD entry, so those must come from elsewhere.
void AvcEncPixelKernelsInitC(DspFunctionTable& t) {
  constexpr PixelCmpFn kSatd[kBlockSizes] = {AvcEncSatd16x16_C, AvcEncSatd16x8_C, AvcEncSatd8x16_C, AvcEncSatd8x8_C,
                                             Satd8x4_C,         AvcEncSatd4x8_C,  AvcEncSatd4x4_C};
  constexpr PixelCmpFn kSa8dC[4] = {AvcEncSa8d16x16_C, AvcEncSa8d16x8_C, AvcEncSa8d8x16_C, AvcEncSa8d8x8_C};
  constexpr CmpX3Fn kSatdX3[kBlockSizes] = {AvcSatdX3_16x16_C, AvcSatdX3_16x8_C, AvcSatdX3_8x16_C, AvcSatdX3_8x8_C,
                                            AvcSatdX3_8x4_C,   AvcSatdX3_4x8_C,  AvcSatdX3_4x4_C};
  constexpr CmpX4Fn kSatdX4[kBlockSizes] = {AvcSatdX4_16x16_C, AvcSatdX4_16x8_C, AvcSatdX4_8x16_C, AvcSatdX4_8x8_C,
                                            AvcSatdX4_8x4_C,   AvcSatdX4_4x8_C,  AvcSatdX4_4x4_C};
  // The local arrays follow the block size order, so one index serves all three groups.
  for (int i = 0; i < kBlockSizes; ++i) {
    t.satd()[i] = kSatd[i];
    t.satdX3()[i] = kSatdX3[i];
    t.satdX4()[i] = kSatdX4[i];
  }
  // SA8D has entries for the four sizes from 16x16 down to 8x8, hence the shorter loop.
  for (int i = 0; i < 4; ++i) t.sa8d()[i] = kSa8dC[i];
  t.intraSatdX3Luma16x16() = AvcEncIntraSatdX316x16_C;
  t.intraSa8dX3Luma8x8() = AvcEncIntraSa8dX38x8_C;
  t.intraSatdX3Chroma8x8() = AvcEncIntraChromaSatdX38x8_C;
  t.intraSatdX3Luma4x4() = AvcEncIntraSatdX34x4_C;
  t.intraSadX3Luma16x16() = AvcIntraSadX3_16x16_C;
  t.intraSadX3Luma8x8() = AvcIntraSadX3_8x8_C;
  t.intraSadX3Chroma8x8() = AvcIntraSadX3Chroma_C;
  t.intraSadX3Luma4x4() = AvcIntraSadX3_4x4_C;
  // The nine-mode fields have no C kernel.
  t.intraSadX9Luma4x4() = nullptr;
  t.intraSatdX9Luma4x4() = nullptr;
}

// Selects the metric of the motion search and intra decision by copying pointers. The copies do
// not follow later changes, so this has to run after the last kernel is installed, and again when
// an entry is replaced or the metric changes.
void SetComparisonEntries(DspFunctionTable& t, bool use_satd) {
  for (int i = 0; i < kBlockSizes; ++i) {
    t.CmpX3[i] = use_satd ? t.SatdX3[i] : t.SadX3[i];
    t.CmpX4[i] = use_satd ? t.SatdX4[i] : t.SadX4[i];
  }
  // The initialisers are positional: 16x16, 8x8, chroma, 4x4. All of these take the enc block
  // first but differ in the second argument, since the 8x8 form expects an edge and not rec.
  t.IntraCmpX3 = use_satd
                     ? IntraCmpX3Entries{t.IntraSatdX3_16x16, t.IntraSa8dX3_8x8, t.IntraSatdX3Chroma, t.IntraSatdX3_4x4}
                     : IntraCmpX3Entries{t.IntraSadX3_16x16, t.IntraSadX3_8x8, t.IntraSadX3Chroma, t.IntraSadX3_4x4};
  // The nine-mode entries are copied for SAD without a test, so a null source stays null and has
  // to be checked before a call. With use_satd set, both fields are left as they are.
  if (!use_satd) {
    t.IntraCmpX9_4x4 = t.IntraSadX9_4x4;
    t.IntraCmpX9_8x8 = t.IntraSadX9_8x8;
  }
}

}  // namespace ovx_h264e
