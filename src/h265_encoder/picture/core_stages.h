#pragma once
// The coding core's stages of the instance: they read the context and fill the core's picture record.
#include <cstdint>

#include "h265_encoder/analysis/core_stages.h"

namespace ovx_h265e {

struct H265E_ENC_CTX;
struct H265E_SLICE_CTX;

// Instance stages: make the core for the instance's picture size (0, or -1 when memory runs out), delete it,
// and give it the picture about to be coded (-1 without a core or frames).
int32_t CoreLcuThreadAllocate(H265E_ENC_CTX* pstCtx);
void CoreDelete(H265E_ENC_CTX* pstCtx);
int32_t CoreBeginPicture(H265E_ENC_CTX* pstCtx, H265E_SLICE_CTX* pstSlice);

// Coded CUs by kind of the instance's core.
CoreCuKinds CoreCuKindCounts(const H265E_ENC_CTX* pstCtx);

}  // namespace ovx_h265e
