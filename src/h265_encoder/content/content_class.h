#pragma once
// Screen-content classification: 8x8 colour statistics, the block classifiers, the picture and region passes,
// the per-LCU summaries and the LCU content class that steers rate control and the CU analysis.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/lcu_class.h"

namespace ovx_h265e {

struct H265E_CONTENT_CTX;
struct H265E_FRAME;

// The portable statistics kernels; the SSE3 forms are rows of the primitive table.
void BlockColourStats8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);
void BlockColourCount8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);

// Classify one block's statistics. piPrevClass carries the class of the previous block of the pass (the Q3
// classifier keeps it in one case); piSubClass receives the Q3 sub-class (4 unless set).
uint8_t ClassifyColourBlockQ3(const H265E_COLOUR_STATS& stStats, uint8_t ucPrevClass, uint8_t* pucSubClass);
uint8_t ClassifyColourBlockQ4(const H265E_COLOUR_STATS& stStats);

void ClassifyPictureQ3(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyRegionQ3(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyPictureQ4(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyRegionQ4(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyLcuContent(H265E_CONTENT_CTX* pstCtx, int32_t iLcu);

}  // namespace ovx_h265e
