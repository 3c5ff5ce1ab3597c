#pragma once
// The encoder's block costs in its own signature over the shared families: SAD, SATD and SSD of one
// W x H block against another, the AC energy of one block and the chroma difference energy of a macroblock. The
// installed rows and the rows of the sizes no table installs name these same templates, so each block size is one
// instantiation of one body. Only for sources compiled by ovx_simd_sources; declared for every set in simd_kernels.h.
#include <cstddef>
#include <cstdint>

#include "h264_encoder/dsp/simd_kernels.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/ssd.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

template <int W, int H>
int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Sad<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H>
int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Satd<W, H>(a, stride_a, b, stride_b);
}

// AC energy: per 8x8 sub-block, the 4x4 and 8x8 transforms of the samples on the shared butterfly. Each
// gives half its absolute coefficient sum; every DC is the (non-negative) sample sum, so the sub-block's
// 64-sample sum is what both totals lose. The totals are kept exactly in 32 bits: the 4x4 one halved in the
// low word, the 8x8 one quartered in the high word.
template <int W, int H>
uint64_t HadamardAc(const uint8_t* pix, ptrdiff_t stride) {
  namespace v = ovx::simd::OVX_SIMD_NS;
  uint32_t ac4 = 0, ac8 = 0;
  for (int by = 0; by < H; by += 8) {
    for (int bx = 0; bx < W; bx += 8) {
      v::V128 r[8];
      for (int y = 0; y < 8; ++y) r[y] = v::WidenLoU8(v::Load64(pix + (by + y) * stride + bx));
      v::V128 rows = r[0];
      for (int y = 1; y < 8; ++y) rows = v::Add16(rows, r[y]);
      const int sum = v::HSum16(rows);
      const int half4 = v::HSum16(
          v::Add16(v::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), v::Hadamard4x4HalfAbs(r[4], r[5], r[6], r[7])));
      const int half8 = v::HSum16(v::Hadamard8x8HalfAbs(r));
      ac4 += static_cast<uint32_t>(2 * half4 - sum);
      ac8 += static_cast<uint32_t>(2 * half8 - sum);
    }
  }
  return (ac4 >> 1) + (static_cast<uint64_t>(ac8 >> 2) << 32);
}

template <int W, int H, bool kEvenOdd>
int32_t Ssd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Ssd<W, H, kEvenOdd>(a, stride_a, b, stride_b);
}

// Both chroma planes of a macroblock: the SSD of each plane's difference, and their sum less the
// part that each difference's mean explains.
template <int kRows>
int32_t SsdChromaVar(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  namespace v = ovx::simd::OVX_SIMD_NS;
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
}  // namespace ovx_h264e::OVX_SIMD_NS
