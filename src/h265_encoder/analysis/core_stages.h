#pragma once
// The coding core as the encoder instance sees it: made once for the instance's picture size, then given
// the facts of each picture (frames, slice QP, lambdas, loop-filter switches) before the slice is coded: the
// picture stage writes them into the core's CorePicture (analysis/coding_core.h), which the core reads.
#include <cstddef>
#include <cstdint>
#include <memory_resource>

#include "h265_encoder/threads/thread_env.h"

namespace ovx_h265e {

struct H265E_SLICE_CTX;
struct CodingCore;

// The instance's memory (its thread environment's allocator, the instance pool) as a memory resource.
// Blocks are aligned as asked; the pool releases them all when the instance is deleted.
class EnvMemoryResource final : public std::pmr::memory_resource {
 public:
  explicit EnvMemoryResource(const H265E_THREAD_ENV* pEnv) : pEnv_(pEnv) {}

 private:
  void* do_allocate(size_t uiBytes, size_t uiAlign) override;
  void do_deallocate(void* pBlock, size_t uiBytes, size_t uiAlign) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  const H265E_THREAD_ENV* pEnv_;
};

// The instance's coding core (H265E_ENC_CTX::pstCore) and the memory it is made from.
struct H265E_CODING_CORE {
  explicit H265E_CODING_CORE(const H265E_THREAD_ENV* pEnv) : stMemory(pEnv) {}
  EnvMemoryResource stMemory;
  CodingCore* pstCore = nullptr;
};

CodingCore* NewCodingCore(int32_t iWidth, int32_t iHeight, std::pmr::memory_resource* pMemory);
void DeleteCodingCore(CodingCore* pstCore);
// Once the picture's facts are in the core's CorePicture: derives what the core computes of them and binds the
// core to the slice state; -1 when the slice cannot take it.
int32_t SetCorePicture(CodingCore* pstCore, H265E_SLICE_CTX* pstSlice);

// Coded CUs by kind since the instance was made (the benchmark and the round trip print them).
struct CoreCuKinds {
  uint64_t uiSkip = 0;
  uint64_t uiMerge = 0;  // merged, with a residual
  uint64_t uiInter = 0;  // searched motion
  uint64_t uiIntra = 0;
  uint64_t uiPalette = 0;
  uint64_t uiBlockCopy = 0;
  uint64_t uiTransformSkip = 0;  // intra CUs whose luma skips the transform
  uint64_t uiReducedLcus = 0;    // LCUs of natural video, coded by the reduced analysis
};
CoreCuKinds CodingCoreCuKinds(const CodingCore* pstCore);

}  // namespace ovx_h265e
