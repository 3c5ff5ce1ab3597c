#pragma once
// Kernel variants of the PVC family that no kernel table installs. They live in a kernels-only library that
// only the kernel tests and benchmarks link; spare_rows.h lists them beside the C form each must match.
#include <cstdint>
#include <type_traits>

#include "pvc/kernels/kernel_table.h"
#include "pvc/kernels/simd_kernels.h"
#include "pvc/spare/spare_rows.h"

namespace ovx_pvc {

// How a multi-candidate SAD row reads and stores (see spare_rows.h).
enum PvcSadXForm { kMmxGroups, kSseRows, kSse3Rows, kPackedRows, kPackedPairs, kPackedWide, kPackedOpen };

// Where a three-mode intra row reads its neighbours (see spare_rows.h).
enum PvcIntraNeighbours { kReconNeighbours, kEdgeArray };

template <int N>
using PvcSadXKernel = std::remove_pointer_t<std::conditional_t<N == 3, PvcSadX3Fn, PvcSadX4Fn>>;

#define PVC_DECLARE_SPARE_SADX(name, w, h, n, isa, form) \
  namespace isa {                                        \
  PvcSadXKernel<n> name;                                 \
  }
PVC_SPARE_SADX_ROWS(PVC_DECLARE_SPARE_SADX)
PVC_SPARE_SADX_AVX512_ROWS(PVC_DECLARE_SPARE_SADX)
#undef PVC_DECLARE_SPARE_SADX

enum PvcSadSplit { kMmxSplit, kSseSplit, kSsse3Split };

#define PVC_DECLARE_SPARE_SAD_CACHE(name, w, h, line, isa, split, plain)        \
  namespace isa {                                                               \
  int32_t name(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b); \
  }
PVC_SPARE_SAD_CACHE_ROWS(PVC_DECLARE_SPARE_SAD_CACHE)
#undef PVC_DECLARE_SPARE_SAD_CACHE
#define PVC_DECLARE_SPARE_SADX_CACHE(name, w, h, n, line, isa, split, plain) \
  namespace isa {                                                            \
  PvcSadXKernel<n> name;                                                     \
  }
PVC_SPARE_SADX_CACHE_ROWS(PVC_DECLARE_SPARE_SADX_CACHE)
#undef PVC_DECLARE_SPARE_SADX_CACHE

// Plain forms of the three-mode luma intra scores (V, H, DC): the 4x4 one reads its neighbours from a
// reconstruction at a 32-byte pitch (the block's top-left sample at `rec`), the 8x8 one from an edge array
// (left neighbours bottom to top at 7..14, top neighbours at 16..23).
void PvcIntraSadX34x4_C(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]);
void PvcIntraSadX38x8_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);

// The plain 4-wide block copy (4 or 8 rows).
void PvcCopy4_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);

namespace sse2 {
void PvcCopy4xN_Mmx(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
void PvcIntraSadX34x4_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]);
void PvcIntraSadX38x8_Mmx2(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);
void PvcIntraSadX3Chroma8x8_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]);
int32_t PvcSad16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSadAligned16x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSadAligned16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad8x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
}  // namespace sse2

namespace sse3 {
int32_t PvcSad16x16_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad16x8_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
}  // namespace sse3

namespace avx2 {
int32_t PvcSad16x8_Avx2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
}  // namespace avx2

namespace avx512 {
int32_t PvcSad4x4_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad4x8_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad4x16_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad8x4_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad8x8_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad8x16_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad16x16_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
}  // namespace avx512

}  // namespace ovx_pvc
