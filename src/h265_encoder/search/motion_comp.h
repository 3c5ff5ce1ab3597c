#pragma once
// Inter prediction of the prediction units of a CU record: the eight-tap luma and four-tap chroma
// interpolation picked by the vector's fractional phase, uni-prediction straight into the CU's prediction
// buffers, bi-prediction through two 16-bit blocks averaged together, and block vectors (vectors into the
// picture being coded) served from its unfiltered reconstruction.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {

// The name of the picture being coded, as block vectors' reference entries carry it.
int32_t CurrentPoc(const LcuAnalysis& lcu);

// `src` is the reference sample at the PU's own position; the vector moves it.
void PredInterLuma(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   int32_t mvx, int32_t mvy);
void PredInterLumaPs(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                     int32_t mvx, int32_t mvy);
// One chroma plane, half the PU size; the vector is the luma one (eighth chroma samples).
void PredInterChroma(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     int32_t mvx, int32_t mvy);
void PredInterChromaPs(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                       int32_t mvx, int32_t mvy);

// The vector clipped to the motion-vector limits of the CU's first unit.
MotionVector ClipMvToLimits(const CuRecord& cu, MotionVector mv);

void PredictLumaBi(CuRecord& cu, int pu, const PuMotion& motion);
void PredictChromaBi(CuRecord& cu, int pu, const PuMotion& motion);
void PredictInterPu(CuRecord& cu, int pu);
void PredictInterCu(CuRecord& cu);

}  // namespace ovx_h265e
