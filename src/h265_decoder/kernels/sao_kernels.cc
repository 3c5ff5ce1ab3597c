// SSE4.1 kernels of sample adaptive offset: edge and band offsets of a row, 16 samples at a time, the
// offsets looked up by byte shuffle, each giving exactly the samples of its C form.
#include <immintrin.h>

#include <cstdint>

#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/scalar.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

// -1, 0 or 1 in each byte: the sign of v - n, for samples moved to the signed range (x ^ 0x80), where
// the signed compares order them as the unsigned samples. Masks of -1: (n > v) - (v > n).
inline __m128i SignBytes(__m128i v, __m128i n) { return _mm_sub_epi8(_mm_cmpgt_epi8(n, v), _mm_cmpgt_epi8(v, n)); }

// Samples plus signed offsets with clipping to 0..255, in bytes: with the samples moved to the signed
// range, saturating addition is the clipping.
inline __m128i AddClipped(__m128i v, __m128i offsets) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(v, bias), offsets), bias);
}

// The edge offsets of a row, by edgeIdx: in the low five bytes of one register, where a byte shuffle
// looks them up.
struct SaoEdgeOffsets {
  explicit SaoEdgeOffsets(const int8_t* offsets) {
    table = _mm_setr_epi8(offsets[0], offsets[1], offsets[2], offsets[3], offsets[4], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  __m128i Of(__m128i edge) const { return _mm_shuffle_epi8(table, edge); }
  __m128i table;
};

// The sample and its two neighbours are moved to the signed range once: the compares of the signs and
// the clipped addition of the offset both work there.
inline __m128i SaoEdge16(const uint8_t* row, const uint8_t* a, const uint8_t* b, const SaoEdgeOffsets& lut) {
  const __m128i two = _mm_set1_epi8(2);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), bias);
  const __m128i va = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), bias);
  const __m128i vb = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), bias);
  const __m128i edge = _mm_add_epi8(two, _mm_add_epi8(SignBytes(v, va), SignBytes(v, vb)));
  return _mm_xor_si128(_mm_adds_epi8(v, lut.Of(edge)), bias);
}

// The offsets of a row or block of rows, set up once for all of them.
struct SaoEdgeTables {
  explicit SaoEdgeTables(const int8_t* offsets) : lut(offsets) {}
  SaoEdgeOffsets lut;
};

// The output never overlaps the inputs, so a row that is not a multiple of 16 ends with one more vector
// over its last 16 samples, which writes some samples twice with the same values.
[[gnu::always_inline]] inline void EdgeRow(const uint8_t* row, const uint8_t* a, const uint8_t* b, uint8_t* dst, int n,
                                           const int8_t* offsets, const SaoEdgeTables& t) {
  const SaoEdgeOffsets& lut = t.lut;
  int i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), SaoEdge16(row + i, a + i, b + i, lut));
  if (i < n && n >= 16) {
    i = n - 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), SaoEdge16(row + i, a + i, b + i, lut));
    return;
  }
  for (; i < n; ++i) {
    const int v = row[i];
    const int edge = 2 + (v > a[i]) - (v < a[i]) + (v > b[i]) - (v < b[i]);
    dst[i] = static_cast<uint8_t>(v::Clamp(v + offsets[edge], 0, 255));
  }
}

// Rows of a width known when compiling: whole vectors only, written out in full, so that a row costs no
// more than its vectors and one step of the row pointers.
template <int kWidth>
void EdgeRows(const uint8_t* src, ptrdiff_t src_stride, ptrdiff_t to_a, ptrdiff_t to_b, uint8_t* dst,
              ptrdiff_t dst_stride, int rows, const SaoEdgeTables& t) {
  constexpr int kStep = 16;
  const SaoEdgeOffsets& lut = t.lut;
  const auto vector = [&](int i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), SaoEdge16(src + i, src + to_a + i, src + to_b + i, lut));
  };
  static_assert(kWidth % kStep == 0 && kWidth / kStep <= 4);
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride) {
    vector(0);
    if constexpr (kWidth / kStep > 1) vector(kStep);
    if constexpr (kWidth / kStep > 2) vector(2 * kStep);
    if constexpr (kWidth / kStep > 3) vector(3 * kStep);
  }
}

// The full widths of luma and chroma CTBs of 64 and 32 samples get rows of their own.
void SaoEdgeBlock(const uint8_t* src, ptrdiff_t src_stride, ptrdiff_t to_a, ptrdiff_t to_b, uint8_t* dst,
                  ptrdiff_t dst_stride, int n, int rows, const int8_t* offsets) {
  const SaoEdgeTables t(offsets);
  if (n == 64) return EdgeRows<64>(src, src_stride, to_a, to_b, dst, dst_stride, rows, t);
  if (n == 32) return EdgeRows<32>(src, src_stride, to_a, to_b, dst, dst_stride, rows, t);
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride)
    EdgeRow(src, src + to_a, src + to_b, dst, n, offsets, t);
}

// The four coded bands of a row and their offsets: the band of each sample less the first coded one,
// modulo 32, looks its offset up in a table of four by byte shuffle, the other bands forced to the
// shuffle's zero.
struct SaoBands {
  SaoBands(int band_position, const int8_t* offsets) {
    first = _mm_set1_epi8(static_cast<char>(band_position));
    table = _mm_setr_epi8(offsets[0], offsets[1], offsets[2], offsets[3], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  __m128i Apply(const uint8_t* src) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i bands31 = _mm_set1_epi8(31);
    const __m128i band = _mm_and_si128(_mm_srli_epi16(v, 3), bands31);
    __m128i k = _mm_and_si128(_mm_sub_epi8(band, first), bands31);
    k = _mm_or_si128(k, _mm_cmpgt_epi8(k, _mm_set1_epi8(3)));
    return AddClipped(v, _mm_shuffle_epi8(table, k));
  }
  __m128i first;
  __m128i table;
};

// Band offsets 16 samples at a time, the selected offsets added with clipping. As with
// edge offsets, the output does not overlap the input and a short last group is a whole vector that
// ends at the row's end.
[[gnu::always_inline]] inline void BandRow(const uint8_t* src, uint8_t* dst, int n, int band_position,
                                           const int8_t* offsets, const SaoBands& bands) {
  int i = 0;
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bands.Apply(src + i));
  if (i < n && n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), bands.Apply(src + n - 16));
    return;
  }
  for (; i < n; ++i) {
    const int k = ((src[i] >> 3) - band_position) & 31;
    dst[i] = static_cast<uint8_t>(v::Clamp(src[i] + (k < 4 ? offsets[k] : 0), 0, 255));
  }
}

}  // namespace

// The bands' vectors are set up once for all the rows of the block.
void SaoBandBlock(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int n, int rows,
                  int band_position, const int8_t* offsets) {
  const SaoBands bands(band_position, offsets);
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride)
    BandRow(src, dst, n, band_position, offsets, bands);
}

void InstallSaoEdge(H265D_KERNEL_TABLE& t) { t.pfnSaoEdge = &SaoEdgeBlock; }
void InstallSaoBand(H265D_KERNEL_TABLE& t) { t.pfnSaoBand = &SaoBandBlock; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
