#pragma once
// The reference lists of the picture being coded: the kept references, the reference picture set of its GOP
// position, the two lists and the map of their distinct pictures.
#include <cstdint>

namespace ovx_h265e {

struct H265E_ENC_CTX;

void BuildRefLists(H265E_ENC_CTX* pstCtx, int32_t iPoc);
void FlushRefList(H265E_ENC_CTX* pstCtx);
void SelectRps(H265E_ENC_CTX* pstCtx, int32_t iGopIndex, int32_t iFrameNum);
void BuildRefPicLists(H265E_ENC_CTX* pstCtx);
void BuildRefIndexMap(H265E_ENC_CTX* pstCtx);

}  // namespace ovx_h265e
