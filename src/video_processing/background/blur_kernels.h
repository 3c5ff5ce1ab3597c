#pragma once
#include <cstdint>
#include <vector>

#include "simd/isa.h"

// The background blur: a separable Gaussian in 8-bit integer taps over a border-extended copy, and the
// blend of a background plane into the frame under an 8-bit person mask.

namespace ovx_engine::blur {

// Gaussian taps scaled so that they add up to about 256 (256 or 257 for the radii in use, so a sum of
// products never passes 16 bits): the luma taps of radius r (2r + 1 of them) and the chroma taps (r + 1,
// used with radius r / 2). Empty for a radius without a scale.
std::vector<uint8_t> LumaTaps(int radius);
std::vector<uint8_t> ChromaTaps(int radius);

// Copies a w x h plane into the middle of a (w + 2r) x (h + 2r) one, repeating the edges r times.
bool PadBorder(const uint8_t* src, uint8_t* dst, int width, int height, int radius);

// Both passes in place on the plane; work holds (w + 2r) x (h + 2r) bytes.
using GaussianFilter = void (*)(uint8_t* plane, const uint8_t* taps, int width, int height, uint8_t* work, int radius);
// frame = mix of background and frame under the mask (255 keeps the frame), over one rectangle.
using MaskBlend = void (*)(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left,
                           int top, int width, int height);

namespace c {
void GaussianFilter(uint8_t* plane, const uint8_t* taps, int width, int height, uint8_t* work, int radius);
// (255 - m) bg + m fg, divided by 255 in floating point: exact at both ends of the mask.
void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height);
}  // namespace c
namespace sse2 {
void GaussianFilter(uint8_t* plane, const uint8_t* taps, int width, int height, uint8_t* work, int radius);
void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height);
}  // namespace sse2
namespace avx2 {
void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height);
}  // namespace avx2

template <class Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
};
inline constexpr KernelRow<GaussianFilter> kGaussianRows[] = {
    {"GaussianFilter_C", ovx::simd::Isa::kC, c::GaussianFilter},
    {"GaussianFilter_Sse2", ovx::simd::Isa::kSse2, sse2::GaussianFilter},
};
// The vector blends divide by 256 with half the two pixels' mean as rounding term (within one of the plain
// blend) and finish each row's tail with the plain blend.
inline constexpr KernelRow<MaskBlend> kBlendRows[] = {
    {"MaskBlend_C", ovx::simd::Isa::kC, c::MaskBlend},
    {"MaskBlend_Sse2", ovx::simd::Isa::kSse2, sse2::MaskBlend},
    {"MaskBlend_Avx2", ovx::simd::Isa::kAvx2, avx2::MaskBlend},
};
// Steps of the vector blends: the pixels of a row past the last whole step use the plain blend.
inline constexpr int kBlendStep[] = {1, 16, 32};

GaussianFilter SelectGaussian(const ovx_engine::CpuInfo& cpu);
MaskBlend SelectBlend(const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_engine::blur
