// The half-sample primitives of the SSSE3 tier of the luma motion compensation: the six-tap filters as
// three byte multiply-adds, the centre's second pass on whole vectors of intermediates aligned by bytes.
// The first centre pass is the SSE2 one.
#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/mc_simd.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {

// Gives the SSSE3 half-sample kernels plain function names, so that they can be passed as template
// arguments and listed in a table. The 16x16 forms are tiled from the 8-wide functions here. The
// centre filters run in two steps: the SSE2 first pass fills the caller's mid buffer, then the
// second pass here turns it into pixels. HalfSamplePrimitives publishes the table in which each of
// these functions has a row.
void AvcdLumaHalfH8x8_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) { mc::HalfH8<8>(dst, src, ds, ss); }
void AvcdLumaHalfH16x16_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // Each quarter row loads 16 bytes from x - 2, though the taps need only x - 2 to x + 10, so the
  // right-hand quarters read up to column 21 of the block.
  mc::HalfQuarters<&AvcdLumaHalfH8x8_Ssse3>(dst, src, ds, ss);
}
void AvcdLumaHalfHAvg8x8_Ssse3(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  // The filtered sample is rounded and clipped to a byte before the average, which rounds up: 10
  // and 13 give 12.
  mc::HalfHAvg8<8>(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfHAvg16x16_Ssse3(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  mc::HalfAvgQuarters<&AvcdLumaHalfHAvg8x8_Ssse3>(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfV8xN_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  // An n of 4 still writes 8 rows, and reads 13 source rows, -2 to 10.
  mc::HalfV8xN(dst, src, ds, ss, n);
}
void AvcdLumaHalfV8x8_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfV8xN_Ssse3(dst, src, ds, ss, 8);
}
void AvcdLumaHalfV16x16_Ssse3(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // Full-height columns load 21 source rows each, where two stacked 8-row calls would load 26.
  mc::HalfV16x16<&AvcdLumaHalfV8xN_Ssse3>(dst, src, ds, ss);
}
void AvcdLumaHalfHvPass2NxN_Ssse3(uint8_t* dst, const int16_t* mid, int ds, int n) { mc::Pass2NxN(dst, mid, ds, n); }
void AvcdLumaHalfHv8x8_Ssse3(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // The first pass stores 16 sums per row at pitch 24, so mid must hold at least 7 * 24 + 16 = 184
  // values.
  mc::CentrePasses<&sse2::AvcdLumaHalfHvPass1NxN_Sse2, &AvcdLumaHalfHvPass2NxN_Ssse3, 8>(dst, mid, src, ds, ss);
}
void AvcdLumaHalfHv16x16_Ssse3(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  // Here the sums fill whole rows, 16 * 24 = 384 values.
  mc::CentrePasses<&sse2::AvcdLumaHalfHvPass1NxN_Sse2, &AvcdLumaHalfHvPass2NxN_Ssse3, 16>(dst, mid, src, ds, ss);
}
// The same operation as the extended-MMX half average, in this tier's 16x16 kernels.
void AvcdLumaHvMidAvg16xN_Ssse3(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  // The bias already in mid makes the plain shift round: a sum of 80 is stored as 96, and 96 >> 5
  // is 3.
  mc::MidAvg16(dst, mid, other, ds, os, rows);
}

namespace {

// Each row sets just the pointer that matches its op and leaves the others null, so a caller must
// choose the pointer by op. Rows that take a mid buffer carry pitch 24, equal to kMidPitch.
constexpr McPrimitiveRow kPrimitives[] = {
    {.name = "AvcdLumaHalfH16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfH,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH16x16_Ssse3},
    {.name = "AvcdLumaHalfH8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfH,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH8x8_Ssse3},
    {.name = "AvcdLumaHalfHAvg16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfHAvg,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg16x16_Ssse3},
    {.name = "AvcdLumaHalfHAvg8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfHAvg,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg8x8_Ssse3},
    {.name = "AvcdLumaHalfV16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfV,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV16x16_Ssse3},
    {.name = "AvcdLumaHalfV8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfV,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV8x8_Ssse3},
    {.name = "AvcdLumaHalfV8xN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kHalfVN,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .half_vn = &AvcdLumaHalfV8xN_Ssse3},
    {.name = "AvcdLumaHalfHv16x16_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Ssse3},
    {.name = "AvcdLumaHalfHv8x8_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Ssse3},
    {.name = "AvcdLumaHalfHvPass2NxN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kPass2,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass2 = &AvcdLumaHalfHvPass2NxN_Ssse3},
    {.name = "AvcdLumaHvMidAvg16xN_Ssse3",
     .flag = AVCD_CPU_SSSE3,
     .op = McOp::kMidAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg16xN_Ssse3},
};

}  // namespace

const McPrimitiveRow* HalfSamplePrimitives(size_t* count) {
  *count = sizeof(kPrimitives) / sizeof(kPrimitives[0]);
  return kPrimitives;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
