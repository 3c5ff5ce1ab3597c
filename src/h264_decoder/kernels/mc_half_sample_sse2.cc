// The half-sample primitives of the extended-MMX and SSE2 tiers of the luma motion compensation: the
// horizontal, vertical and centre filters with their averaging forms, on 16-bit lanes. The extended-MMX
// forms work on the low half of an SSE2 register; the SSE2 forms differ only in the centre's first pass,
// which takes strips of eight columns from 16-byte loads where the extended-MMX one takes strips of four.
#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/mc_simd.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {

// Computes the half-sample luma predictions for 4x4, 8x8 and 16x16 blocks, and publishes the
// functions by CPU flag and operation in a constant table. Horizontal and vertical filters go
// straight from src to dst, and the 16x16 forms are built from the 8-wide ones. The centre
// position runs in two passes through a caller-supplied int16_t buffer, mid: the first pass fills
// it from src and the second turns it into pixels. The mid-average functions read such a buffer
// again together with a second prediction, so mid has to be filled before they run.
void AvcdLumaHalfH4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) { mc::HalfH4(dst, src, ds, ss); }
// The second source has its own pitch, os, so it need not share the layout of src.
void AvcdLumaHalfHAvg4x4_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  mc::HalfHAvg4(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfV4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) { mc::HalfV4(dst, src, ds, ss); }
// The 4x4 centre has its own routine instead of the two NxN passes, and its table row carries 12
// where the larger centres carry 24. A mid buffer filled here should therefore be paired with the
// 4x4 mid-average, not with the 8- or 16-wide ones.
void AvcdLumaHalfHv4x4_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  mc::Centre4x4(dst, mid, src, ds, ss);
}
// No pitch for mid is passed, so its layout is an agreement between the function that fills it and
// this one. The pitch os describes other alone.
void AvcdLumaHvMidAvg4x4_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  mc::MidAvg4(dst, mid, other, ds, os, rows);
}

void AvcdLumaHalfH8x8_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) { mc::HalfH8<8>(dst, src, ds, ss); }
// The 8x8 kernel is bound as a template argument, so a change to AvcdLumaHalfH8x8_Mmx2 also
// changes the 16x16 result.
void AvcdLumaHalfH16x16_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  mc::HalfQuarters<&AvcdLumaHalfH8x8_Mmx2>(dst, src, ds, ss);
}
void AvcdLumaHalfHAvg8x8_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  mc::HalfHAvg8<8>(dst, src, other, ds, ss, os);
}
void AvcdLumaHalfHAvg16x16_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  mc::HalfAvgQuarters<&AvcdLumaHalfHAvg8x8_Mmx2>(dst, src, other, ds, ss, os);
}
// The height is a parameter here, unlike in the horizontal kernels, which lets the 8x8 form and
// the 16x16 form share this one function.
void AvcdLumaHalfV8xN_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  mc::HalfV8xN(dst, src, ds, ss, n);
}
void AvcdLumaHalfV8x8_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  AvcdLumaHalfV8xN_Mmx2(dst, src, ds, ss, 8);
}
// Built on the variable-height kernel rather than the 8x8 one, so its parts are not bound to eight
// rows.
void AvcdLumaHalfV16x16_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  mc::HalfV16x16<&AvcdLumaHalfV8xN_Mmx2>(dst, src, ds, ss);
}

// The extended-MMX first pass in strips of four columns, the SSE2 one in strips of eight.
void AvcdLumaHalfHvPass1NxN_Mmx2(int16_t* mid, const uint8_t* src, int ss, int n) { mc::Pass1NxN<4>(mid, src, ss, n); }
// The intermediate needs 16 bits: the H.264 six-tap filter (1, -5, 20, 20, -5, 1) over bytes gives
// unrounded sums from -10 * 255 = -2550 to 42 * 255 = 10710, which fit int16_t but not a byte. The
// strip width must not alter the layout of mid, since the same second pass reads the output of
// both first passes.
void AvcdLumaHalfHvPass1NxN_Sse2(int16_t* mid, const uint8_t* src, int ss, int n) { mc::Pass1NxN<8>(mid, src, ss, n); }
// Takes no src at all: everything it needs must already be in mid, for the same n that the first
// pass was given.
void AvcdLumaHalfHvPass2NxN_Mmx2(uint8_t* dst, const int16_t* mid, int ds, int n) { mc::Pass2NxN(dst, mid, ds, n); }
// The template arguments are the first pass, the second pass and the block size. The caller owns
// mid and can hand it on to a mid-average afterwards.
void AvcdLumaHalfHv8x8_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  mc::CentrePasses<&AvcdLumaHalfHvPass1NxN_Mmx2, &AvcdLumaHalfHvPass2NxN_Mmx2, 8>(dst, mid, src, ds, ss);
}
void AvcdLumaHalfHv16x16_Mmx2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  mc::CentrePasses<&AvcdLumaHalfHvPass1NxN_Mmx2, &AvcdLumaHalfHvPass2NxN_Mmx2, 16>(dst, mid, src, ds, ss);
}
// Swaps in the eight-column first pass but keeps the extended-MMX second pass, so a change to that
// second pass affects both tiers.
void AvcdLumaHalfHv8x8_Sse2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  mc::CentrePasses<&AvcdLumaHalfHvPass1NxN_Sse2, &AvcdLumaHalfHvPass2NxN_Mmx2, 8>(dst, mid, src, ds, ss);
}
void AvcdLumaHalfHv16x16_Sse2(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  mc::CentrePasses<&AvcdLumaHalfHvPass1NxN_Sse2, &AvcdLumaHalfHvPass2NxN_Mmx2, 16>(dst, mid, src, ds, ss);
}
// The row count is passed through, so blocks of 8 columns and different heights share this
// function. It reads mid without writing it, so the buffer can be used again.
void AvcdLumaHvMidAvg8xN_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  mc::MidAvg8(dst, mid, other, ds, os, rows);
}
void AvcdLumaHvMidAvg16xN_Mmx2(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  mc::MidAvg16(dst, mid, other, ds, os, rows);
}

namespace {

// The op value decides which function pointer member is filled: kHalfH and kHalfV share half,
// while kHalfVN has half_vn because its signature adds a height. Zero in width or rows goes with
// sizes given at the call, as in the passes, where n sets both. The 4x4 mid-average is listed with
// rows 4 even though its function takes a row count. The SSE2 entries repeat the op and size of
// extended-MMX entries, so flag is what tells them apart.
constexpr McPrimitiveRow kPrimitives[] = {
    {.name = "AvcdLumaHalfH16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH16x16_Mmx2},
    {.name = "AvcdLumaHalfH8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH8x8_Mmx2},
    {.name = "AvcdLumaHalfH4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfH,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half = &AvcdLumaHalfH4x4_Mmx2},
    {.name = "AvcdLumaHalfHAvg16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg16x16_Mmx2},
    {.name = "AvcdLumaHalfHAvg8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg8x8_Mmx2},
    {.name = "AvcdLumaHalfHAvg4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfHAvg,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half_avg = &AvcdLumaHalfHAvg4x4_Mmx2},
    {.name = "AvcdLumaHalfV16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 16,
     .rows = 16,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV16x16_Mmx2},
    {.name = "AvcdLumaHalfV8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 8,
     .rows = 8,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV8x8_Mmx2},
    {.name = "AvcdLumaHalfV4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfV,
     .width = 4,
     .rows = 4,
     .other_pitch = 0,
     .half = &AvcdLumaHalfV4x4_Mmx2},
    {.name = "AvcdLumaHalfV8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kHalfVN,
     .width = 8,
     .rows = 0,
     .other_pitch = 0,
     .half_vn = &AvcdLumaHalfV8xN_Mmx2},
    {.name = "AvcdLumaHalfHv16x16_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Mmx2},
    {.name = "AvcdLumaHalfHv8x8_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Mmx2},
    {.name = "AvcdLumaHalfHv4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kCentre,
     .width = 4,
     .rows = 4,
     .other_pitch = 12,
     .centre = &AvcdLumaHalfHv4x4_Mmx2},
    {.name = "AvcdLumaHalfHvPass1NxN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kPass1,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass1 = &AvcdLumaHalfHvPass1NxN_Mmx2},
    {.name = "AvcdLumaHalfHvPass2NxN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kPass2,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass2 = &AvcdLumaHalfHvPass2NxN_Mmx2},
    {.name = "AvcdLumaHvMidAvg16xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 16,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg16xN_Mmx2},
    {.name = "AvcdLumaHvMidAvg8xN_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 8,
     .rows = 0,
     .other_pitch = 24,
     .mid_avg = &AvcdLumaHvMidAvg8xN_Mmx2},
    {.name = "AvcdLumaHvMidAvg4x4_Mmx2",
     .flag = AVCD_CPU_MMX2,
     .op = McOp::kMidAvg,
     .width = 4,
     .rows = 4,
     .other_pitch = 12,
     .mid_avg = &AvcdLumaHvMidAvg4x4_Mmx2},
    {.name = "AvcdLumaHalfHv16x16_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCentre,
     .width = 16,
     .rows = 16,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv16x16_Sse2},
    {.name = "AvcdLumaHalfHv8x8_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kCentre,
     .width = 8,
     .rows = 8,
     .other_pitch = 24,
     .centre = &AvcdLumaHalfHv8x8_Sse2},
    {.name = "AvcdLumaHalfHvPass1NxN_Sse2",
     .flag = AVCD_CPU_SSE2,
     .op = McOp::kPass1,
     .width = 0,
     .rows = 0,
     .other_pitch = 24,
     .pass1 = &AvcdLumaHalfHvPass1NxN_Sse2},
};

}  // namespace

// The count pointer is written unconditionally and must not be null. It receives the number of
// entries, not bytes.
const McPrimitiveRow* HalfSamplePrimitives(size_t* count) {
  *count = sizeof(kPrimitives) / sizeof(kPrimitives[0]);
  // The table has static storage, so the pointer stays valid for the life of the program and the
  // caller must not free it.
  return kPrimitives;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
