#pragma once
// The vector forms of the colour-statistics kernels, and the scalar steps both forms share.
#include "h265_encoder/content/content_class.h"

namespace ovx_h265e {

// From the ordered counts: iNumMajor and iMinorSum, and with bFreq5 iNumFreq5.
void FinishMajors(H265E_COLOUR_STATS* pstStats, bool bFreq5);
// iMajorMax and iMajorMin.
void MajorRangeOf(H265E_COLOUR_STATS* pstStats);

namespace sse3 {
void BlockColourStats8x8(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);
void BlockColourCount8x8(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);
}  // namespace sse3

}  // namespace ovx_h265e
