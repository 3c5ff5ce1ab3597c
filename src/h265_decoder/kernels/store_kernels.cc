// The default weighted prediction: the 14-bit predictions of one list, or the average of two, rounded to
// 8-bit samples. Each gives exactly the samples of its C form. Compiled for SSE2 and for AVX2, which stores
// 16 columns, or two rows of eight, at a time.
#include "h265_decoder/kernels/interpolation.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

// Two rows of four: the low and high halves of one register.
inline __m128i LoadTwoRows4(const int16_t* a, const int16_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}
inline void StoreTwoRows4(uint8_t* a, uint8_t* b, __m128i bytes) {
  Store8x4(a, bytes);
  Store8x4(b, _mm_srli_si128(bytes, 4));
}

#if defined(__AVX2__)
// (v + 32) >> 6 of 16 predictions, plus `restore`, as the 16 bytes of one register.
inline __m128i Round16(__m256i v, __m256i restore) {
  const __m256i r = _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(v, _mm256_set1_epi16(32)), 6), restore);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08));
}
#endif

// A prediction in offset form lacks kOffsetForm = 128 << 6: (v + kOffsetForm + 32) >> 6 is
// ((v + 32) >> 6) + 128, which stays within 16 bits where the sum would not.
void StoreUni(const int16_t* src, int src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w, int h, bool offset_form) {
  const __m128i round = _mm_set1_epi16(32);
  const int restore = offset_form ? kOffsetForm >> 6 : 0;
  const __m128i restore8 = _mm_set1_epi16(static_cast<int16_t>(restore));
  const auto round8 = [&](__m128i v) { return _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(v, round), 6), restore8); };
  int j = 0;
#if defined(__AVX2__)
  const __m256i restore16 = _mm256_set1_epi16(static_cast<int16_t>(restore));
  // Sixteen columns a row, or two rows of eight.
  if (w >= 16 && (w & 15) == 0) {
    for (; j < h; ++j) {
      for (int i = 0; i < w; i += 16) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + j * dst_stride + i),
            Round16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * src_stride + i)), restore16));
      }
    }
    return;
  }
  if (w == 8) {
    for (; j + 2 <= h; j += 2) {
      const int16_t* s = src + j * src_stride;
      const __m128i v =
          Round16(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + src_stride)), 1),
                  restore16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * dst_stride), v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (j + 1) * dst_stride), _mm_unpackhi_epi64(v, v));
    }
  }
#endif
  if (w == 4) {
    for (; j + 2 <= h; j += 2) {
      const int16_t* s = src + j * src_stride;
      const __m128i v = round8(LoadTwoRows4(s, s + src_stride));
      StoreTwoRows4(dst + j * dst_stride, dst + (j + 1) * dst_stride, _mm_packus_epi16(v, v));
    }
  }
  for (; j < h; ++j) {
    const int16_t* s = src + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      const __m128i v = round8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(v, v));
    }
    for (; i + 4 <= w; i += 4) {
      const __m128i v = round8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)));
      Store8x4(d + i, _mm_packus_epi16(v, v));
    }
    for (; i + 2 <= w; i += 2) {
      int32_t two;
      std::memcpy(&two, s + i, 4);
      const __m128i v = round8(_mm_cvtsi32_si128(two));
      const uint16_t bytes = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
      std::memcpy(d + i, &bytes, 2);
    }
    for (; i < w; ++i) d[i] = static_cast<uint8_t>(v::Clamp(((s[i] + 32) >> 6) + restore, 0, 255));
  }
}

// (a + b + round) >> 7 of eight predictions, in 32 bits: two 14-bit predictions can exceed 16 bits.
inline __m128i Average8(__m128i va, __m128i vb, __m128i round) {
  const __m128i sa_lo = _mm_srai_epi32(_mm_unpacklo_epi16(va, va), 16);
  const __m128i sa_hi = _mm_srai_epi32(_mm_unpackhi_epi16(va, va), 16);
  const __m128i sb_lo = _mm_srai_epi32(_mm_unpacklo_epi16(vb, vb), 16);
  const __m128i sb_hi = _mm_srai_epi32(_mm_unpackhi_epi16(vb, vb), 16);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa_lo, sb_lo), round), 7);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa_hi, sb_hi), round), 7);
  const __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(v, v);
}

// 64 rounds; predictions in offset form get their kOffsetForm back in the same sum.
void StoreBi(const int16_t* a, const int16_t* b, int src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w, int h,
             bool a_offset_form, bool b_offset_form) {
  const int round_all = 64 + (a_offset_form ? kOffsetForm : 0) + (b_offset_form ? kOffsetForm : 0);
  const __m128i round = _mm_set1_epi32(round_all);
  int j = 0;
  if (w == 4) {
    for (; j + 2 <= h; j += 2) {
      const int16_t* pa = a + j * src_stride;
      const int16_t* pb = b + j * src_stride;
      StoreTwoRows4(dst + j * dst_stride, dst + (j + 1) * dst_stride,
                    Average8(LoadTwoRows4(pa, pa + src_stride), LoadTwoRows4(pb, pb + src_stride), round));
    }
  }
  for (; j < h; ++j) {
    const int16_t* pa = a + j * src_stride;
    const int16_t* pb = b + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i),
                       Average8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)), round));
    }
    for (; i + 4 <= w; i += 4) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + i));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + i));
      const __m128i sa = _mm_srai_epi32(_mm_unpacklo_epi16(va, va), 16);
      const __m128i sb = _mm_srai_epi32(_mm_unpacklo_epi16(vb, vb), 16);
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa, sb), round), 7);
      const __m128i p16 = _mm_packs_epi32(v, v);
      Store8x4(d + i, _mm_packus_epi16(p16, p16));
    }
    for (; i < w; ++i) d[i] = static_cast<uint8_t>(v::Clamp((pa[i] + pb[i] + round_all) >> 7, 0, 255));
  }
}

}  // namespace

void InstallStore(H265D_KERNEL_TABLE& t) {
  t.store_uni = &StoreUni;
  t.store_bi = &StoreBi;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
