// The vector row kernels of the planar RGB conversion, in 16-bit lanes: the luma sums stay below 65536 and
// the chroma sums within +-32767, so every lane equals the plain result.
#include <immintrin.h>

#include <cstring>

#include "common_video/convert/rgb_planar.h"

namespace ovx_engine::rgb_planar::OVX_SIMD_NS {
namespace {

#if defined(OVX_SIMD_ISA_avx2)
constexpr int kStep = 16;
// At width 40 the step at column 0 runs, but at 16 only 24 pixels remain, so the kernel returns 16
// and the plain row does the last 24.
constexpr int kReserve = 32;  // a step runs while this many pixels remain from its first column
using T = __m256i;
inline T Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline T Set(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
// Keeps the low 16 bits: 129 * 255 = 32895 is past the signed range but correct when read as
// unsigned.
inline T Mul(T a, T b) { return _mm256_mullo_epi16(a, b); }
inline T Add(T a, T b) { return _mm256_add_epi16(a, b); }
inline T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
// Luma needs this logical shift, since its sum reaches 56228 and would look negative to ShiftS;
// chroma sums can be negative and need the arithmetic one.
inline T ShiftU(T a) { return _mm256_srli_epi16(a, 8); }
inline T ShiftS(T a) { return _mm256_srai_epi16(a, 8); }
// Sixteen 16-bit lanes to sixteen bytes, clamped to 0..255.
inline void StoreBytes(uint8_t* p, T v) {
  // The pack works within each 128-bit half, giving quadwords lo, lo, hi, hi; 0xD8 reorders them
  // to lo, hi, lo, hi, so the low half holds all sixteen pixels in order.
  const T packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
// The even lanes (pixels 0, 2, ...) gathered into the low half.
inline T EvenLanes(T v) {
  // Clearing the odd lanes leaves each even pixel as a 32-bit value of at most 255, which the
  // signed saturation of the pack can't alter.
  const T masked = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(masked, masked), 0xD8);
}
inline void StoreHalfBytes(uint8_t* p, T v) {
  const T packed = _mm256_packus_epi16(v, v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
#else
constexpr int kStep = 8;
constexpr int kReserve = 8;
using T = __m128i;
inline T Widen(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline T Set(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
inline T Mul(T a, T b) { return _mm_mullo_epi16(a, b); }
inline T Add(T a, T b) { return _mm_add_epi16(a, b); }
inline T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
inline T ShiftU(T a) { return _mm_srli_epi16(a, 8); }
inline T ShiftS(T a) { return _mm_srai_epi16(a, 8); }
inline void StoreBytes(uint8_t* p, T v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
inline T EvenLanes(T v) {
  const T masked = _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
  return _mm_packs_epi32(masked, masked);
}
inline void StoreHalfBytes(uint8_t* p, T v) {
  // Eight pixels give four chroma bytes; memcpy puts no alignment demand on p.
  const int word = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &word, 4);
}
#endif

inline T Luma(T r, T g, T b) {
  return Add(ShiftU(Add(Add(Mul(r, Set(66)), Mul(g, Set(129))), Add(Mul(b, Set(25)), Set(128)))), Set(16));
}

}  // namespace

int RGBPlanarToI420EvenRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                           int width, int start) {
  int x = start;
  // x must stay even, because lane 0 supplies a chroma sample; a start of 0 and steps of 8 or 16
  // ensure it.
  for (; x + kReserve <= width; x += kStep) {
    const T vr = Widen(r + x), vg = Widen(g + x), vb = Widen(b + x);
    StoreBytes(y + x, Luma(vr, vg, vb));
    const T er = EvenLanes(vr), eg = EvenLanes(vg), eb = EvenLanes(vb);
    // The negative weights sum to 112, so their total is at most 28560 and fits a signed lane.
    const T cu = Add(ShiftS(Add(Sub(Mul(eb, Set(112)), Add(Mul(er, Set(38)), Mul(eg, Set(74)))), Set(128))), Set(128));
    const T cv = Add(ShiftS(Add(Sub(Mul(er, Set(112)), Add(Mul(eg, Set(94)), Mul(eb, Set(18)))), Set(128))), Set(128));
    StoreHalfBytes(u + x / 2, cu);
    StoreHalfBytes(v + x / 2, cv);
  }
  return x;
}

int RGBPlanarToI420OddRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int width, int start) {
  int x = start;
  // A step reads and writes exactly kStep bytes per plane, so nothing past width is touched.
  for (; x + kReserve <= width; x += kStep) StoreBytes(y + x, Luma(Widen(r + x), Widen(g + x), Widen(b + x)));
  return x;
}

}  // namespace ovx_engine::rgb_planar::OVX_SIMD_NS
