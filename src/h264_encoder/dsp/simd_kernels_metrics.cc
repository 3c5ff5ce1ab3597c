// The encoder's block metrics, compiled once per instruction set: SAD against one, three or four candidates, SATD and
// SA8D on the shared butterfly, SSD, the chroma difference variance and block sums.
#include "h264_encoder/dsp/simd_kernels.h"

#include "h264_encoder/dsp/simd_block_costs.h"
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/ssd.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  const uint8_t* const refs[3] = {r0, r1, r2};
  v::SadN<W, H, 3>(enc, kEncStride, refs, stride, cost);
}

template <int W, int H>
void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
           int32_t cost[4]) {
  const uint8_t* const refs[4] = {r0, r1, r2, r3};
  v::SadN<W, H, 4>(enc, kEncStride, refs, stride, cost);
}

// The costs are stored once all are known: a store through cost may alias the blocks, and storing each
// as it comes would make the compiler redo the source block's part for every candidate.
template <int W, int H, int N>
void SatdCandidates(const uint8_t* enc, const uint8_t* const (&refs)[N], int stride, int32_t cost[4]) {
  int32_t c[N];
  OVX_SIMD_UNROLL
  for (int i = 0; i < N; ++i) c[i] = v::Satd<W, H>(enc, kEncStride, refs[i], stride);
  OVX_SIMD_UNROLL
  for (int i = 0; i < N; ++i) cost[i] = c[i];
}

template <int W, int H>
void SatdX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  const uint8_t* const refs[3] = {r0, r1, r2};
  SatdCandidates<W, H>(enc, refs, stride, cost);
}

template <int W, int H>
void SatdX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
            int32_t cost[4]) {
  const uint8_t* const refs[4] = {r0, r1, r2, r3};
  SatdCandidates<W, H>(enc, refs, stride, cost);
}

// The full absolute sum is twice the pair-maximum sum; the cost is that sum divided by four, rounded.
template <int W, int H>
int32_t Sa8d(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return (v::Sa8dHalf<W, H>(a, stride_a, b, stride_b) + 1) >> 1;
}

// Both chroma planes of a macroblock: the SSD of each plane's difference, and their sum less the
// part that each difference's mean explains.
template <int kRows>
int32_t SsdChromaVar(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  constexpr int kShift = kRows == 8 ? 6 : 7;  // the plane's sample count
#if defined(__AVX2__)
  // One row a register: U in the low half, V in the high half, of the source row and the two
  // reconstruction pieces alike.
  v::V256 s = v::Zero256(), q = s;
  OVX_SIMD_UNROLL
  for (int y = 0; y < kRows; ++y) {
    const uint8_t* r = rec + y * kRecStride;
    const v::V256 d = v::Sub16(v::LoadRowU8x16(v::V256{}, enc + y * kEncStride),
                               v::V256{_mm256_cvtepu8_epi16(v::Load64x2(r, r + 16).v)});
    s = v::Add16(s, d);
    q = v::Add32(q, v::Madd16(d, d));
  }
  const int32_t sum_u = v::HSum16(v::Lo128(s)), sum_v = v::HSum16(v::Hi128(s));
  ssd[0] = v::HSum32(v::Lo128(q));
  ssd[1] = v::HSum32(v::Hi128(q));
#else
  v::V128 su{_mm_setzero_si128()}, sv = su, qu = su, qv = su;
  OVX_SIMD_UNROLL
  for (int y = 0; y < kRows; ++y) {
    const uint8_t* e = enc + y * kEncStride;
    const uint8_t* r = rec + y * kRecStride;
    const v::V128 du = v::Sub16(v::WidenLoU8(v::Load64(e)), v::WidenLoU8(v::Load64(r)));
    const v::V128 dv = v::Sub16(v::WidenLoU8(v::Load64(e + 8)), v::WidenLoU8(v::Load64(r + 16)));
    su = v::Add16(su, du);
    sv = v::Add16(sv, dv);
    qu = v::Add32(qu, v::Madd16(du, du));
    qv = v::Add32(qv, v::Madd16(dv, dv));
  }
  const int32_t sum_u = v::HSum16(su), sum_v = v::HSum16(sv);
  ssd[0] = v::HSum32(qu);
  ssd[1] = v::HSum32(qv);
#endif
  return ssd[0] + ssd[1] - ((sum_u * sum_u) >> kShift) - ((sum_v * sum_v) >> kShift);
}
int32_t SsdChromaVar8x8(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<8>(enc, rec, ssd);
}
int32_t SsdChromaVar8x16(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<16>(enc, rec, ssd);
}

// Sum and sum of squares of a block, the squares in 32-bit lanes.
template <int N>
uint64_t Var(const uint8_t* p, ptrdiff_t stride) {
#if defined(__AVX2__)
  if constexpr (N == 16) {
    // Each row widened to sixteen 16-bit lanes of one register; a lane gathers 16 samples.
    v::V256 sum = v::Zero256(), sqr = sum;
    OVX_SIMD_UNROLL
    for (int y = 0; y < 16; ++y) {
      const v::V256 row = v::LoadRowU8x16(v::V256{}, p + y * stride);
      sum = v::Add16(sum, row);
      sqr = v::Add32(sqr, v::Madd16(row, row));
    }
    return static_cast<uint32_t>(v::HSum16(sum)) + (static_cast<uint64_t>(static_cast<uint32_t>(v::HSum32(sqr))) << 32);
  }
#endif
  v::V128 sum{_mm_setzero_si128()}, sqr = sum;
  const v::V128 zero = sum;
  OVX_SIMD_UNROLL
  for (int y = 0; y < N; ++y) {
    const v::V128 row = N == 16 ? v::Load128(p + y * stride) : v::Load64(p + y * stride);
    sum = {_mm_add_epi32(sum.v, _mm_sad_epu8(row.v, zero.v))};
    const v::V128 lo = v::WidenLoU8(row);
    sqr = v::Add32(sqr, v::Madd16(lo, lo));
    if (N == 16) {
      const v::V128 hi = v::WidenHiU8(row);
      sqr = v::Add32(sqr, v::Madd16(hi, hi));
    }
  }
  return static_cast<uint32_t>(v::HSumSad(sum)) + (static_cast<uint64_t>(static_cast<uint32_t>(v::HSum32(sqr))) << 32);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_ROW_KERNELS(kMetricsRowKernels)
