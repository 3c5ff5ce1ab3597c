// The copies and pixel averages of the vector luma motion compensation: the MMX and extended-MMX forms on
// the low half of an SSE2 register, and the SSE2 16-wide copy.
#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/mc_simd.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {

// Copies pixel blocks 16, 8 and 4 columns wide, averages two sources into a destination, and
// publishes these functions with their CPU flags in a constant table. The functions pass their
// work to shared mc:: templates, fixing the width and, for the averages, the pitch of the second
// source. Callers supply the row count n and the pitches of the destination and first source, and
// reach the table through CopyAvgPrimitives.
void AvcdCopy16xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { mc::Copy<16, 8>(dst, src, ds, ss, n); }
void AvcdCopy16xN_Sse2(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  mc::Copy<16, 16>(dst, src, ds, ss, n);
}
void AvcdCopy8xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { mc::Copy<8, 8>(dst, src, ds, ss, n); }
void AvcdCopy4xN_Mmx(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) { mc::Copy<4, 4>(dst, src, ds, ss, n); }
void AvcdAvg4xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  mc::Avg4(dst, src, other, ds, ss, 4, n);
}
void AvcdAvg8xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  mc::Avg8(dst, src, other, ds, ss, 8, n);
}
// Same width as AvcdAvg8xN_Mmx2, but rows of other lie 16 bytes apart instead of 8: row 3 starts
// at other + 48, not other + 24. Passing a packed 8-wide block here would skip every second row.
void AvcdAvg8xNPitch16_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  mc::Avg8(dst, src, other, ds, ss, 16, n);
}
// Left half first, then the right half at an offset of 8 in all three blocks. The pitch of 16
// keeps other + 8 inside the same row; with a pitch of 8 it would address the next row.
void AvcdAvg16xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  AvcdAvg8xNPitch16_Mmx2(dst, src, other, ds, ss, n);
  AvcdAvg8xNPitch16_Mmx2(dst + 8, src + 8, other + 8, ds, ss, n);
}

namespace {

// A rows value of 0 goes with functions that take their height as n. For averages, other_pitch
// repeats the constant passed to the mc:: helper, so the two must change together.
constexpr McPrimitiveRow kPrimitives[] = {
    {.name = "AvcdCopy16xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 16,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy16xN_Mmx},
    {.name = "AvcdCopy8xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy8xN_Mmx},
    {.name = "AvcdCopy4xN_Mmx",
     .flag = AVCD_CPU_MMX,
     .op = McOp::kCopy,
     .width = 4,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy4xN_Mmx},
    {.name = "AvcdAvg16xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 16,
     .avg = &AvcdAvg16xN_Mmx2},
    {.name = "AvcdAvg8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 8,
     .avg = &AvcdAvg8xN_Mmx2},
    {.name = "AvcdAvg8xNPitch16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 16,
     .avg = &AvcdAvg8xNPitch16_Mmx2},
    {.name = "AvcdAvg4xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kAvg,
     .width = 4,
     .rows = 0,
     .other_pitch = 4,
     .avg = &AvcdAvg4xN_Mmx2},
    {.name = "AvcdCopy16xN_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCopy,
     .width = 16,
     .rows = 0,
     .other_pitch = 0,
     .copy = &AvcdCopy16xN_Sse2},
};

}  // namespace

const McPrimitiveRow* CopyAvgPrimitives(size_t* count) {
  *count = sizeof(kPrimitives) / sizeof(kPrimitives[0]);
  return kPrimitives;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
