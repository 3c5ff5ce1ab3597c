#pragma once
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

// Edge pre-analysis of one LCU: gradient activity and the text-or-edge flag of its 64 8x8 blocks. The two
// forms below are the members of the primitive table's LcuEdgeAnalyse64x64 slot.
struct LcuEdgeAnalysis {
  const uint8_t* pucSrc;  // luma of the picture at the LCU
  ptrdiff_t iStride;
  int bFirstLcuCol;
  int bFirstLcuRow;
  int iContentClass;
  int eQualityLevel;
  const uint8_t* pucG8;  // 8x8 flag bytes of the screen statistics, z-order
  int* piV;              // 64, z-order
  int* piF;
  uint8_t* pucEvalMap;  // 256 units; entry 4i + 3 may be cleared
};
void LcuEdgeAnalyse64x64_C(LcuEdgeAnalysis& a);
namespace sse2 {
void LcuEdgeAnalyse64x64_Sse2(LcuEdgeAnalysis& a);  // the same results, with packed sums
}  // namespace sse2

}  // namespace ovx_h265e
