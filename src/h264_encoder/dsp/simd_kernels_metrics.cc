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

int32_t SsdChromaVar8x8(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<8>(enc, rec, ssd);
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
