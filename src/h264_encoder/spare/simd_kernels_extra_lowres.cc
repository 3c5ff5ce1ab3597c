// The whole-plane kernels that no table installs, compiled once per instruction set: the half-resolution
// plane, 16-wide copies, integral images, chroma into the encode buffer's layout and plane-wide copies,
// interleaves and splits.
#include <cstring>

#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/copy.h"
#include "simd/downscale.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// Half-resolution plane, 16 outputs a step, the neighbour column moved in by byte shifts (no byte align);
// a trailing 8 outputs take one vector, the rest of a width that is not a multiple of 8 one at a time.
void DownscaleHalfShift(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  for (int y = 0; y < h; ++y, src += 2 * ss, dst += ds) {
    int x = 0;
    for (; x + 16 <= w; x += 16) v::Store128(dst + x, v::HalfRow16<false>(src + 2 * x, ss));
    if (x + 8 <= w) {
      v::Store64(dst + x, v::HalfRow8(src + 2 * x, ss));
      x += 8;
    }
    for (; x < w; ++x) {
      const int p = (src[2 * x] + src[ss + 2 * x] + 1) >> 1, q = (src[2 * x + 1] + src[ss + 2 * x + 1] + 1) >> 1;
      dst[x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

// 16-wide copies: unaligned loads with aligned stores, and aligned loads and stores.
void CopyAlignedStore16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
  }
}
void CopyAligned16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
  }
}

// Integral image steps. A row step adds to the row above the sums of the kWindow samples from every
// column (the multiple-SAD instruction against zero gives eight 4-sample sums from consecutive starts;
// a second one from four bytes further on makes them 8-sample sums). A block step turns running sums
// into block sums by subtracting rows 8 (and 4) apart. Sums wrap at 16 bits, as the running sums do.
// Each step handles a fixed number of columns and reads up to one step beyond the last.
#if defined(__SSE4_1__)
template <int kWindow>
void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride) {
  constexpr int kSecond = kWindow == 8 ? 0x24 : -1;  // the 4-byte-on start, in each 128-bit lane
#if defined(__AVX2__)
  const __m256i zero = _mm256_setzero_si256();
  for (int x = 0; x < stride; x += 32) {
    const __m256i at = v::Load128x2(pix + x, pix + x + 16).v, on = v::Load128x2(pix + x + 8, pix + x + 24).v;
    __m256i s0 = _mm256_mpsadbw_epu8(at, zero, 0), s1 = _mm256_mpsadbw_epu8(on, zero, 0);
    if constexpr (kSecond >= 0) {
      s0 = _mm256_add_epi16(s0, _mm256_mpsadbw_epu8(at, zero, kSecond));
      s1 = _mm256_add_epi16(s1, _mm256_mpsadbw_epu8(on, zero, kSecond));
    }
    // Lanes hold columns x, x + 16 (s0) and x + 8, x + 24 (s1), eight each.
    const __m256i first = _mm256_permute2x128_si256(s0, s1, 0x20), second = _mm256_permute2x128_si256(s0, s1, 0x31);
    auto* out = reinterpret_cast<__m256i*>(sum + x);
    _mm256_storeu_si256(
        out, _mm256_add_epi16(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + x - stride))));
    _mm256_storeu_si256(
        out + 1, _mm256_add_epi16(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + x + 16 - stride))));
  }
#else
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < stride; x += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + x));
    const __m128i on = _mm_alignr_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + x + 16)), at, 8);
    __m128i s0 = _mm_mpsadbw_epu8(at, zero, 0), s1 = _mm_mpsadbw_epu8(on, zero, 0);
    if constexpr (kSecond >= 0) {
      s0 = _mm_add_epi16(s0, _mm_mpsadbw_epu8(at, zero, 4));
      s1 = _mm_add_epi16(s1, _mm_mpsadbw_epu8(on, zero, 4));
    }
    const auto above = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x + k - stride)); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + x), _mm_add_epi16(s0, above(0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + x + 8), _mm_add_epi16(s1, above(8)));
  }
#endif
}
#endif

// sum8[x] = sum8[x + 8 stride] - sum8[x], kStep entries a step.
template <int kStep>
void IntegralBlocks8(uint16_t* sum8, int stride) {
  const uint16_t* below = sum8 + 8 * stride;
  for (int x = 0; x < stride; x += kStep) {
#if defined(__AVX2__)
    if constexpr (kStep % 16 == 0) {
      for (int k = 0; k < kStep; k += 16) {
        auto* p = reinterpret_cast<__m256i*>(sum8 + x + k);
        _mm256_storeu_si256(p, _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x + k)),
                                                _mm256_loadu_si256(p)));
      }
      continue;
    }
#endif
    for (int k = 0; k < kStep; k += 8) {
      auto* p = reinterpret_cast<__m128i*>(sum8 + x + k);
      _mm_storeu_si128(
          p, _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x + k)), _mm_loadu_si128(p)));
    }
  }
}

// With r0, r4, r8 the rows 0, 4 and 8 of sum8: sum8[x] = r8[x] + r8[x + 4] - r0[x] - r0[x + 4] and
// sum4[x] = r4[x] - r0[x]. Left to right: a step reads r0 up to four entries past its own columns
// before it overwrites them, and the next step's entries are not written yet. kStep entries a step;
// the +4 vectors come from the next vector by a 64-bit shuffle (SSE2) or byte align (SSSE3), or from an
// unaligned load (4-entry and AVX2 steps).
template <int kStep>
void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride) {
  const uint16_t* r4 = sum8 + 4 * stride;
  const uint16_t* r8 = sum8 + 8 * stride;
  for (int x = 0; x < stride; x += kStep) {
    if constexpr (kStep == 4) {
      const __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum8 + x));
      const __m128i a4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum8 + x + 4));
      const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r8 + x));
      const __m128i b4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r8 + x + 4));
      const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r4 + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sum4 + x), _mm_sub_epi16(m, a0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sum8 + x),
                       _mm_sub_epi16(_mm_add_epi16(b0, b4), _mm_add_epi16(a0, a4)));
#if defined(__AVX2__)
    } else if constexpr (kStep == 16) {
      const auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
      const __m256i a0 = load(sum8 + x), a4 = load(sum8 + x + 4), b0 = load(r8 + x), b4 = load(r8 + x + 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum4 + x), _mm256_sub_epi16(load(r4 + x), a0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum8 + x),
                          _mm256_sub_epi16(_mm256_add_epi16(b0, b4), _mm256_add_epi16(a0, a4)));
#endif
    } else {
      const auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      const auto plus4 = [](__m128i at, __m128i next) {
#if defined(__SSSE3__)
        return _mm_alignr_epi8(next, at, 8);
#else
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(at), _mm_castsi128_pd(next), 1));
#endif
      };
      const __m128i a0 = load(sum8 + x), a8 = load(sum8 + x + 8), b0 = load(r8 + x), b8 = load(r8 + x + 8);
      const __m128i a4 = plus4(a0, a8), b4 = plus4(b0, b8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum4 + x), _mm_sub_epi16(load(r4 + x), a0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum8 + x),
                       _mm_sub_epi16(_mm_add_epi16(b0, b4), _mm_add_epi16(a0, a4)));
    }
  }
}

// Interleaved chroma rows into the encode buffer's layout (U in bytes 0-7, V in 8-15 of each 16-byte
// row): one byte shuffle a row, two rows a step, four with AVX2 (two rows in each 256-bit register).
void LoadDeinterleaveChromaEnc(uint8_t* dst, const uint8_t* suv, int ss) {
#if defined(__SSSE3__)
  const __m128i even_odd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
#if defined(__AVX2__)
  const __m256i even_odd2 = _mm256_broadcastsi128_si256(even_odd);
  for (int r = 0; r < 8; r += 2) {
    const __m256i rows =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + r * ss))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + (r + 1) * ss)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * r), _mm256_shuffle_epi8(rows, even_odd2));
  }
#else
  for (int r = 0; r < 8; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * r),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + r * ss)), even_odd));
  }
#endif
#else
  for (int r = 0; r < 8; ++r) v::Deinterleave8(suv + r * ss, dst + 16 * r, dst + 16 * r + 8);
#endif
}

// Plane copies with non-temporal stores: long steps of 64 bytes (128 with AVX), the source prefetched
// ahead, then 16-byte (32-byte) steps for the rest of the row; a store fence after the last row. With
// kSwap every byte pair is exchanged (U V order into V U) and rows shorter than a long step go straight
// to the short steps. width is in bytes (in pairs with kSwap), at least one long step without kSwap and
// a multiple of the short step; dst aligned to the store width.
template <bool kSwap>
inline void PlaneCopyRows(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  const int bytes = kSwap ? 2 * width : width;
#if defined(__AVX__)
  using Vec = __m256i;
  constexpr int kStep = 32;
  const auto load = [](const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const auto stream = [](uint8_t* p, Vec x) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), x); };
#else
  using Vec = __m128i;
  constexpr int kStep = 16;
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto stream = [](uint8_t* p, Vec x) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), x); };
#endif
  const auto swap = [](Vec x) {
    if constexpr (kSwap) {
#if defined(__AVX2__)
      return _mm256_shuffle_epi8(
          x, _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)));
#elif defined(__SSSE3__) && !defined(__AVX__)
      return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
#else
      static_assert(!kSwap, "the pair swap needs SSSE3 (or AVX2 for 32-byte steps)");
#endif
    }
    return x;
  };
  constexpr int kLong = 4 * kStep;
  for (int y = 0; y < height; ++y, dst += ds, src += ss) {
    int x = 0;
    if (!kSwap || bytes >= kLong) {
      do {
        _mm_prefetch(reinterpret_cast<const char*>(src + x + 4 * kLong), _MM_HINT_NTA);
        const Vec a = load(src + x), b = load(src + x + kStep), c = load(src + x + 2 * kStep),
                  d = load(src + x + 3 * kStep);
        stream(dst + x, swap(a));
        stream(dst + x + kStep, swap(b));
        stream(dst + x + 2 * kStep, swap(c));
        stream(dst + x + 3 * kStep, swap(d));
        x += kLong;
      } while (x + kLong <= bytes);
    }
    for (; x < bytes; x += kStep) stream(dst + x, swap(load(src + x)));
  }
  _mm_sfence();
}
void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  PlaneCopyRows<false>(dst, ds, src, ss, width, height);
}
#if defined(__SSSE3__) && (defined(__AVX2__) || !defined(__AVX__))
void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  PlaneCopyRows<true>(dst, ds, src, ss, width, height);
}
#endif

// U and V planes into one interleaved plane, 16 pairs a step (width a multiple of 16), then the row's
// last pair repeated up to the destination stride, so that the row reads as extended to the right.
// kStream: 16-byte non-temporal stores (dst and ds aligned to 16), else plain 8-byte stores.
template <bool kStream>
inline void PlaneInterleaveRows(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width,
                                int height) {
  const auto put = [](uint8_t* p, __m128i x) {
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), x);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi64(x, x));
    }
  };
  for (int y = 0; y < height; ++y, duv += ds, u += su, vv += sv) {
    for (int x = 0; x < width; x += 64) _mm_prefetch(reinterpret_cast<const char*>(u + x), _MM_HINT_NTA);
    for (int x = 0; x < width; x += 64) _mm_prefetch(reinterpret_cast<const char*>(vv + x), _MM_HINT_NTA);
    for (int x = 0; x < width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vv + x));
      put(duv + 2 * x, _mm_unpacklo_epi8(a, b));
      put(duv + 2 * x + 16, _mm_unpackhi_epi8(a, b));
    }
    uint16_t last_pair;
    std::memcpy(&last_pair, duv + 2 * width - 2, 2);
    const __m128i fill = _mm_set1_epi16(static_cast<int16_t>(last_pair));
    int x = 2 * width;
    for (; x + 16 <= ds; x += 16) put(duv + x, fill);
    for (; x < ds; ++x) duv[x] = duv[x - 2];
  }
  _mm_sfence();
}
void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width, int height) {
  PlaneInterleaveRows<true>(duv, ds, u, su, vv, sv, width, height);
}
void PlaneInterleave8(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width,
                      int height) {
  PlaneInterleaveRows<false>(duv, ds, u, su, vv, sv, width, height);
}

// An interleaved plane into U and V planes: 16 pairs a step (32 with AVX2), unaligned; width a
// multiple of the step.
void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width, int height) {
  for (int y = 0; y < height; ++y, du += su, dv += sv, suv += ss) {
#if defined(__AVX2__)
    const __m256i even_odd =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    for (int x = 0; x < width; x += 32) {
      // Per 128-bit lane: 8 U then 8 V; the 64-bit lane order 0, 2, 1, 3 joins the U halves and the V halves.
      const __m256i a =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(suv + 2 * x)), even_odd);
      const __m256i b =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(suv + 2 * x + 32)), even_odd);
      const __m256i ua = _mm256_permute4x64_epi64(a, 0xD8), ub = _mm256_permute4x64_epi64(b, 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(du + x), _mm256_permute2x128_si256(ua, ub, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dv + x), _mm256_permute2x128_si256(ua, ub, 0x31));
    }
#else
    for (int x = 0; x < width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + 2 * x + 16));
#if defined(__SSSE3__)
      const __m128i even_odd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
      const __m128i sa = _mm_shuffle_epi8(a, even_odd), sb = _mm_shuffle_epi8(b, even_odd);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(du + x), _mm_unpacklo_epi64(sa, sb));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + x), _mm_unpackhi_epi64(sa, sb));
#else
      const __m128i low = _mm_set1_epi16(0xFF);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(du + x),
                       _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + x),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
#endif
    }
#endif
  }
}

// Packed pixels of 4 bytes (bytes_per_pixel 4) or 3 bytes (any other value) into three planes, bytes
// 0, 1 and 2; a fourth byte is dropped. 8 pixels a step (16 with AVX2 for 4-byte pixels); width a
// multiple of the step. A step of 3-byte pixels reads exactly its 24 bytes.
namespace packed {
// Eight pixels gathered as 4-byte slots, pixels 0-3 in p0 and 4-7 in p1.
inline void Gather3(const uint8_t* s, __m128i& p0, __m128i& p1) {
#if defined(__SSSE3__)
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
  p0 = _mm_shuffle_epi8(x, spread);
  p1 = _mm_shuffle_epi8(_mm_alignr_epi8(y, x, 12), spread);
#else
  const __m128i slot = _mm_setr_epi32(0xFFFFFF, 0, 0, 0);
  const auto spread = [&slot](__m128i x) {
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(x, slot), _mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 3), slot), 4)),
        _mm_or_si128(_mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 6), slot), 8),
                     _mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 9), slot), 12)));
  };
  p0 = spread(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  p1 = spread(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 4));
#endif
}
// Byte planes of eight 4-byte slots: A in the low and B in the high half of ab, C in the low half of cd.
inline void Split(__m128i p0, __m128i p1, __m128i& ab, __m128i& cd) {
#if defined(__SSSE3__)
  const __m128i planes = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i a = _mm_shuffle_epi8(p0, planes), b = _mm_shuffle_epi8(p1, planes);
  ab = _mm_unpacklo_epi32(a, b);
  cd = _mm_unpackhi_epi32(a, b);
#else
  const __m128i t0 = _mm_unpacklo_epi8(p0, p1), t1 = _mm_unpackhi_epi8(p0, p1);
  const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
  ab = _mm_unpacklo_epi8(u0, u1);
  cd = _mm_unpackhi_epi8(u0, u1);
#endif
}
}  // namespace packed

void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src, int ss,
                             int bytes_per_pixel, int width, int height) {
  const bool four = bytes_per_pixel == 4;
  for (int y = 0; y < height; ++y, da += sa, db += sb, dc += sc, src += ss) {
    int x = 0;
#if defined(__AVX2__)
    if (four) {
      const __m256i planes =
          _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
      const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
      for (; x < width; x += 16) {
        const uint8_t* s = src + 4 * x;
        const __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), planes), order);
        const __m256i b = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), planes), order);
        // a: A0-7, B0-7 | C0-7, D0-7 of pixels 0-7; b the same for 8-15.
        const __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(da + x), _mm256_castsi256_si128(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(db + x), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dc + x), _mm256_extracti128_si256(lo, 1));
      }
      continue;
    }
#endif
    for (; x < width; x += 8) {
      __m128i p0, p1;
      if (four) {
        p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
      } else {
        packed::Gather3(src + 3 * x, p0, p1);
      }
      __m128i ab, cd;
      packed::Split(p0, p1, ab, cd);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(da + x), ab);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(db + x), _mm_unpackhi_epi64(ab, ab));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dc + x), cd);
    }
  }
}

// The next source macroblock's rows from the column in its group of four, and 8 rows of a reference
// block of either parity: a prefetch never faults, so the addresses need no bounds.
template <int kChromaRows>
void PrefetchSource(const uint8_t* luma, int luma_stride, const uint8_t* chroma, int chroma_stride, int mb_x) {
  const uint8_t* y = luma + static_cast<ptrdiff_t>(4 * (mb_x & 3)) * luma_stride + 64;
  for (int r = 0; r < 4; ++r) _mm_prefetch(reinterpret_cast<const char*>(y + r * luma_stride), _MM_HINT_T0);
  const uint8_t* c = chroma + static_cast<ptrdiff_t>(2 * (mb_x & 3)) * chroma_stride + 64;
  for (int r = 0; r < kChromaRows; ++r) _mm_prefetch(reinterpret_cast<const char*>(c + r * chroma_stride), _MM_HINT_T0);
}
void PrefetchRef(const uint8_t* plane, int stride, int parity) {
  const uint8_t* p = plane + 8 * static_cast<ptrdiff_t>((parity - 1) & stride) + 64;
  for (int r = 0; r < 8; ++r) _mm_prefetch(reinterpret_cast<const char*>(p + r * stride), _MM_HINT_T0);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraLowresRowKernels, H264E_SIMD_EXTRA_LOWRES_ROWS)
