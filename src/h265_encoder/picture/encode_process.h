#pragma once
// The per-picture driver: the picture the lookahead decided, its reconstruction and references, POC, slice
// set-up, classification, the slice, and the output record.
#include <cstdint>

#include "h265_encoder/records/h265e_records.h"

namespace ovx_h265e {

struct H265E_ENC_CTX;
struct H265E_SLICE_HEADER;

int32_t EncodeProcess(H265E_ENC_CTX* pstCtx, H265E_OUTPUT* pstOutput);
int32_t FinishFrame(H265E_ENC_CTX* pstCtx, H265E_OUTPUT* pstOutput);
void SetupSlice(H265E_ENC_CTX* pstCtx, int32_t iGopIndex, int32_t iFrameNum);
// nal_unit_type of a picture: taken from its frame type, so that an IDR picture placed by a scene cut or on
// request is an IDR NAL unit whatever its distance from the last key frame.
int32_t GetSliceNalType(int32_t iFrameType, int32_t iFrameNum, int32_t bIsRef);
// The slice header values of the picture being coded (after SetupSlice and the reference lists); the slice
// encoder adds the slice's own (SAO decision, substreams and entry points).
void FillSliceHeader(const H265E_ENC_CTX* pstCtx, H265E_SLICE_HEADER* pstHeader);
// POC of picture n: pictures since the last IDR picture, modulo 256 (the POC LSB length).
int32_t PictureOrderCount(int32_t iFrameNum, int32_t iLastIdrFrameNum);

}  // namespace ovx_h265e
