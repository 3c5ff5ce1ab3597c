#pragma once
// The portable forms of the block costs that several codecs share: SAD, SATD (4x4 Hadamard, the sum of
// absolute coefficients halved), SA8D (8x8 Hadamard, the sum of absolute coefficients rounded to a
// quarter), SSD, the packed pixel sums of the variance and the SSIM block sums. Every codec's C kernels of these
// families are these functions, and the vector templates of sad.h and hadamard.h are tested against them.
//
// Unlike the other headers here this one only declares: the bodies are compiled once, with the baseline
// flags, in block_costs_c.cc, so a kernel source built for a wider instruction set may include it without
// ever lending its instructions to these forms. The sizes listed there are the ones that exist.
#include <cstddef>
#include <cstdint>

namespace ovx::simd {

// Sum of |a - b| over a W x H block.
template <int W, int H>
uint32_t SadC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);

// SATD of one 4x4 block, and of the 8x4 tile (its two 4x4 halves) that the wider blocks are made of.
uint32_t Satd4x4_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);
uint32_t Satd8x4_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);

// SATD of a W x H block: the sum over its 4x4 blocks (W 4 or a multiple of 8, H a multiple of 4).
template <int W, int H>
uint32_t SatdC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);

// SA8D of a W x H block (both multiples of 8): the absolute 8x8 Hadamard coefficients of all its 8x8
// blocks, summed, then (sum + 2) >> 2.
template <int W, int H>
uint32_t Sa8dC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);

// Sum of (a - b)^2 over a W x H block, in 32 bits (a 64x64 block of 255 against 0 needs 28).
template <int W, int H>
uint32_t SsdC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);

// The pixel sum of a W x H block in the low 32 bits and the sum of its squares in the high 32 bits;
// both fit up to a 64x64 block.
template <int W, int H>
uint64_t VarC(const uint8_t* pixels, ptrdiff_t stride);
uint64_t Var16x16_C(const uint8_t* pixels, ptrdiff_t stride);
uint64_t Var8x8_C(const uint8_t* pixels, ptrdiff_t stride);

// The partial sums of SSIM for one 4x4 block of a pair of 8-bit pictures. Kernels and tables pass rows of
// these records; the vector forms load and store a record as one 16-byte vector.
struct SsimRecord {
  int32_t sum1;     // the first picture's pixels
  int32_t sum2;     // the second picture's pixels
  int32_t sumSq;    // the squares of both pictures' pixels
  int32_t sumProd;  // the products of co-located pixels
};
static_assert(sizeof(SsimRecord) == 4 * sizeof(int32_t), "an SSIM record is four packed words");

// The stabilisers of 8-bit SSIM scaled to the 64-sample window: (0.01 * 255)^2 * 64 and
// (0.03 * 255)^2 * 64 * 63, rounded.
inline constexpr int32_t kSsimC1 = 416, kSsimC2 = 235963;

// The SSIM sums of the two 4x4 blocks at columns 0 and 4: sums[z] is the record of block z.
void SsimCore4x4x2_C(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                     SsimRecord sums[2]);

// The SSIM of windows 0 to count - 1 (count held to 0..4), window j from records j and j + 1 of both rows,
// summed as the vector forms sum their four lanes: (v0 + v2) + (v1 + v3). Reads records 0 to count.
float SsimEnd4Paired_C(const SsimRecord* sumsUpper, const SsimRecord* sumsLower, int32_t count);

}  // namespace ovx::simd
