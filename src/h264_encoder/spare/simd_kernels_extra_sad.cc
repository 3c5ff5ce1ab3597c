// The block metrics that no table installs, compiled once per instruction set: block sizes without an
// entry (the installed SAD, SATD and SSD templates at those sizes), SSIM and chroma difference sums, the
// row-to-row SAD, the row-pair SAD loops on shifted references, block sums, AC energies and
// interleaved-chroma SSD.
#include "h264_encoder/dsp/simd_block_costs.h"
#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/hadamard.h"
#include "simd/line_join.h"
#include "simd/sad.h"
#include "simd/ssd.h"
#include "simd/ssim.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// SSIM statistics of two neighbouring 4x4 blocks, on the shared SSIM family.
void Ssim4x4x2(const uint8_t* a, int sa, const uint8_t* b, int sb, ovx::simd::SsimRecord sums[2]) {
  v::ssim::Core4x4x2<false>(a, sa, b, sb, sums);
}

#if defined(__SSSE3__)
// One chroma plane's differences from the (source, reconstruction) byte pairs against (+1, -1), four rows
// a pass from the last row up; the sums pair-added in 32 bits, the squares by word multiply-adds.
void ChromaDiffSums(const uint8_t* enc, const uint8_t* rec, int rows, int32_t sums[2]) {
  const __m128i pm = _mm_set1_epi16(static_cast<int16_t>(0xFF01)), ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  for (int y = rows - 1; y >= 0; y -= 4) {
    for (int k = 0; k < 4; ++k) {
      const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(enc + (y - k) * 16));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rec + (y - k) * 32));
      const __m128i d = _mm_maddubs_epi16(_mm_unpacklo_epi8(e, r), pm);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(d, ones));
      sqr = _mm_add_epi32(sqr, _mm_madd_epi16(d, d));
    }
  }
  sums[0] = v::HSum32({sum});
  sums[1] = v::HSum32({sqr});
}
#endif

// Each row against the row below it; the lower row of one step is the upper row of the next.
int32_t Vsad(const uint8_t* pix, int stride, int height) {
  __m128i sum = _mm_setzero_si128();
  __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix));
  for (int y = 1; y < height; ++y) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(above, row));
    above = row;
  }
  return _mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum)));
}

// SAD of 16-wide rows against a reference that starts K bytes into an aligned vector, from aligned loads
// only (the shared row join); the sum is added to `acc`.
template <int K>
int32_t SadRowPairsShift(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,
                         int32_t acc) {
  return acc + v::line_split::SadJoined16<K>(enc, enc_stride, ref, ref_stride, 2 * pairs);
}

// Sum and sum of squares of a W x H block.
template <int W, int H>
uint64_t VarBlock(const uint8_t* p, ptrdiff_t stride) {
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  const __m128i zero = sum;
  for (int y = 0; y < H; ++y) {
    const __m128i row = W == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * stride))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(row, zero));
    const __m128i lo = _mm_unpacklo_epi8(row, zero), hi = _mm_unpackhi_epi8(row, zero);
    sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0x4E));
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0xB1));
  const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum))));
  return s + (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sqr))) << 32);
}

// Interleaved-chroma SSD: |a - b| per byte, the even (U) and odd (V) bytes as 16-bit lanes, squared
// and summed by pairs into 32-bit lanes; 16 bytes (8 pairs) a step, 32 with AVX2.
void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* ssd_u,
             uint64_t* ssd_v) {
  const auto step = [](auto x, auto y, auto& acc_u, auto& acc_v, auto mask) {
    const auto d = v::Or(v::SubsU8(x, y), v::SubsU8(y, x));
    const auto du = v::And(d, mask), dv = v::Srl16(d, 8);
    acc_u = v::Add32(acc_u, v::Madd16(du, du));
    acc_v = v::Add32(acc_v, v::Madd16(dv, dv));
  };
  uint32_t total_u = 0, total_v = 0;
#if defined(__AVX2__)
  v::V256 u256{_mm256_setzero_si256()}, v256 = u256;
  const v::V256 mask256{_mm256_set1_epi16(0xFF)};
#endif
  v::V128 u128{_mm_setzero_si128()}, v128 = u128;
  const v::V128 mask128{_mm_set1_epi16(0xFF)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* pa = a + y * sa;
    const uint8_t* pb = b + y * sb;
    int x = 0;
#if defined(__AVX2__)
    for (; x + 32 <= 2 * width; x += 32) step(v::Load256(pa + x), v::Load256(pb + x), u256, v256, mask256);
#endif
    for (; x < 2 * width; x += 16) step(v::Load128(pa + x), v::Load128(pb + x), u128, v128, mask128);
  }
#if defined(__AVX2__)
  total_u += static_cast<uint32_t>(v::HSum32(u256));
  total_v += static_cast<uint32_t>(v::HSum32(v256));
#endif
  total_u += static_cast<uint32_t>(v::HSum32(u128));
  total_v += static_cast<uint32_t>(v::HSum32(v128));
  *ssd_u = total_u;
  *ssd_v = total_v;
}

// The 8x8 Hadamard core of the SA8D kernels before their final rounding, and the 4x4 core of the AC
// energies: the absolute coefficients less the DC, which is the (non-negative) sample sum.
int32_t Sa8dCore8x8(const uint8_t* a, int sa, const uint8_t* b, int sb) { return v::Sa8dHalf<8, 8>(a, sa, b, sb); }
int HadamardAcCore4x4(const uint8_t* pix, ptrdiff_t stride) {
  v::V128 r[4];
  for (int y = 0; y < 4; ++y) r[y] = v::WidenLoU8(v::Load32(pix + y * stride));
  const int sum = v::HSum16(v::Add16(v::Add16(r[0], r[1]), v::Add16(r[2], r[3])));
  return 2 * v::HSum16(v::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3])) - sum;
}

// The combining step on 64-bit rows (the MMX form's width): the coefficients stay within 16 bits through
// both stages and the sum of two maxima, and the multiply-add by ones widens the lane sums.
int32_t HadamardAcCombineRow8x8(const int16_t q[4][16], int row) {
  const auto load = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q[k] + 4 * row)); };
  const auto abs16 = [](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); };
  const __m128i q0 = load(0), q1 = load(1), q2 = load(2), q3 = load(3);
  const __m128i a = _mm_add_epi16(q0, q2), b = _mm_sub_epi16(q0, q2);
  const __m128i c = _mm_add_epi16(q1, q3), d = _mm_sub_epi16(q1, q3);
  const __m128i m = _mm_add_epi16(_mm_max_epi16(abs16(a), abs16(c)), _mm_max_epi16(abs16(b), abs16(d)));
  const __m128i s = _mm_madd_epi16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(AvcEncConstWordOnes)));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, 1)));
}

// The chroma difference energy of a 4:2:2 macroblock (8x16 planes).
int32_t SsdChromaVar8x16(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<16>(enc, rec, ssd);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraSadRowKernels, H264E_SIMD_EXTRA_SAD_ROWS)
