#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// I420 (tightly packed) to B, G, R, 255 pixels, with the chroma of textured 8 x 8 blocks predicted from each
// pixel's own luma by a per-block linear fit where the block's chroma follows its luma closely; elsewhere
// every chroma sample covers its 2 x 2 pixels. At colour SIMD level 5 (SSE4.1) or above the vector form runs
// and applies two further rules (no fit on nearly flat chroma, plain chroma on flat 2 x 2 groups); below it
// the plain form runs without them.
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width,
                      const CpuInfo& cpu = DetectCpu());

// The processor's step on the ladder SSE (1), SSE2, SSE3, SSSE3, SSE4.1 (5), SSE4.2 (6): each step needs all
// the ones below it, so the first missing set ends the climb. 0 without SSE.
int32_t ColorSimdLevel(const CpuInfo& cpu = DetectCpu());

namespace guided {
using Converter = void (*)(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width);
// The flags of the 8 x 8 luma block at luma_block in a picture width samples wide: 0x01 textured (three
// steps of 20 or more among its 64 counted pairs), 0x10 a step between its rows 0 and 1, 0x08 one between
// rows 6 and 7.
using BlockFlags = int (*)(const uint8_t* luma_block, int width);
// The least-squares line of a block's chroma (4 x 4 samples at chroma_block, rows width / 2 apart, and the
// row above or below as the flags say) against its 2 x 2 luma means; true with offset and slope (in 256ths)
// when it predicts the chroma well. Rows above and below the block are read, so the block must not be in
// the first block row.
using ChromaFit = bool (*)(const uint8_t* chroma_block, const uint8_t* luma_block, int width, int32_t* offset,
                           int32_t* slope, int flags);

// The plain form, with the SSE4.1 converter's two rules when strict, and the vector one, which gives the
// strict plain form's bytes.
namespace c {
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, bool strict);
void I420ToBGRA(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width);
int LumaBlockFlags(const uint8_t* luma_block, int width);
bool FitChromaToLuma(const uint8_t* chroma_block, const uint8_t* luma_block, int width, int32_t* offset, int32_t* slope,
                     int flags);
}  // namespace c
namespace sse41 {
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width);
int LumaBlockFlags(const uint8_t* luma_block, int width);
bool FitChromaToLuma(const uint8_t* chroma_block, const uint8_t* luma_block, int width, int32_t* offset, int32_t* slope,
                     int flags);
}  // namespace sse41

template <class Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
};
// The SSE4.1 converter differs from the plain one where its two rules apply (no fit on a block whose chroma
// spans less than 15, plain chroma on flat 2 x 2 groups of a fitted block); the block flags are the same.
inline constexpr KernelRow<Converter> kI420ToBGRARows[] = {
    {"I420ToBGRA_C", ovx::simd::Isa::kC, c::I420ToBGRA},
    {"I420ToBGRA_Sse4", ovx::simd::Isa::kSse41, sse41::I420ToBGRAGuided}};
inline constexpr KernelRow<BlockFlags> kLumaBlockFlagsRows[] = {
    {"LumaBlockFlags_C", ovx::simd::Isa::kC, c::LumaBlockFlags},
    {"LumaBlockFlags_Sse4", ovx::simd::Isa::kSse41, sse41::LumaBlockFlags}};
// The SSE4.1 fit also fails on a block whose 16 chroma samples span less than 15.
inline constexpr KernelRow<ChromaFit> kFitChromaToLumaRows[] = {
    {"FitChromaToLuma_C", ovx::simd::Isa::kC, c::FitChromaToLuma},
    {"FitChromaToLuma_Sse4", ovx::simd::Isa::kSse41, sse41::FitChromaToLuma}};
}  // namespace guided

}  // namespace ovx_engine
