// The encoder's kernels on the shared vector families, compiled once per instruction set.
#include "h264_encoder/dsp/simd_kernels.h"

#include "h264_encoder/dsp/simd_rows.h"
#include "simd/hadamard.h"
#include "simd/sad.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Sad<W, H>(a, stride_a, b, stride_b);
}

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

template <int W, int H>
int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Satd<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H>
void SatdX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  cost[0] = v::Satd<W, H>(enc, kEncStride, r0, stride);
  cost[1] = v::Satd<W, H>(enc, kEncStride, r1, stride);
  cost[2] = v::Satd<W, H>(enc, kEncStride, r2, stride);
}

template <int W, int H>
void SatdX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
            int32_t cost[4]) {
  cost[0] = v::Satd<W, H>(enc, kEncStride, r0, stride);
  cost[1] = v::Satd<W, H>(enc, kEncStride, r1, stride);
  cost[2] = v::Satd<W, H>(enc, kEncStride, r2, stride);
  cost[3] = v::Satd<W, H>(enc, kEncStride, r3, stride);
}

// The full absolute sum is twice the pair-maximum sum; the cost is that sum divided by four, rounded.
template <int W, int H>
int32_t Sa8d(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return (v::Sa8dHalf<W, H>(a, stride_a, b, stride_b) + 1) >> 1;
}

}  // namespace ovx_h264e::OVX_SIMD_NS

// Every kernel that a row of this set names is instantiated here.
namespace ovx_h264e {
namespace {
using AnyKernel = void (*)();
}  // namespace

#if defined(OVX_SIMD_ISA_sse2)
#define H264E_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H264E_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H264E_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H264E_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H264E_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H264E_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H264E_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_xop)
#define H264E_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H264E_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H264E_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H264E_KEEP_avx2(...)
#endif

#define H264E_KEEP_ROW(name, entry, need, avoid, isa, ...) H264E_KEEP_##isa(__VA_ARGS__)

namespace OVX_SIMD_NS {
extern const AnyKernel kRowKernels[];
const AnyKernel kRowKernels[] = {H264E_SIMD_ROWS(H264E_KEEP_ROW) nullptr};
}  // namespace OVX_SIMD_NS

}  // namespace ovx_h264e
