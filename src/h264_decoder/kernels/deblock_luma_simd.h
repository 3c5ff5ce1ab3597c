#pragma once
// The decoder's vector luma deblocking kernels (H.264 8.7.2.3 and 8.7.2.4) by the names of their table rows.
// The normal filter (bS 1 to 3) reads p2 .. q2 and writes p1 .. q1; the strong one (bS 4) reads p3 .. q3,
// writes p2 .. q2 and returns at once when alpha or beta is not positive. tc0 holds one bound per four lines
// along the edge, negative for lines left alone. The extended-MMX forms work on the low half of an SSE2
// register; their vertical-edge kernels filter the 16 lines as two horizontal passes of 8 on a transposed
// scratch block.
#include <cstdint>

namespace ovx_h264d::sse2 {

// 8 columns of a horizontal edge, and 16 rows across a vertical one.
void AvcdDeblockLumaHor8x8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcdDeblockLumaHor8x8Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta);
void AvcdDeblockLumaVer8x16_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcdDeblockLumaVer8x16Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta);
// 16 columns of a horizontal edge, and 16 rows across a vertical one.
void AvcdDeblockLumaHor16x8_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcdDeblockLumaHor16x8Intra_Sse2(uint8_t* pix, int stride, int alpha, int beta);
void AvcdDeblockLumaVer8x16_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcdDeblockLumaVer8x16Intra_Sse2(uint8_t* pix, int stride, int alpha, int beta);

}  // namespace ovx_h264d::sse2
