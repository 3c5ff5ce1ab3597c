#pragma once
// Drives one encoder handle for the tests: counts allocations (and can fail the n-th), collects the
// delivered NAL units, and feeds pictures of the built-in scene.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "h264_encoder/ikv264e.h"
#include "support/test_pictures.h"

namespace ovx_h264e_test {

struct Delivered {
  std::vector<uint8_t> bytes;
  std::vector<IH264E_NALU> units;  // pucNal is stale after the callback; kept for the other fields
  std::vector<uint32_t> context_index;
  std::vector<size_t> unit_sizes;
};

class Harness {
 public:
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  static IH264E_CTRL_PARAM DefaultControl(int width, int height, int kbps);
  IH264E_INIT_PARAM DefaultInit(int width, int height);

  int32_t Create(const IH264E_INIT_PARAM& init);
  // With the kernels of the flag word `cpu_flags` (0: the C kernels only).
  int32_t CreateForCpu(const IH264E_INIT_PARAM& init, uint32_t cpu_flags);
  int32_t Control(const IH264E_CTRL_PARAM& ctrl) {
    IH264E_CTRL_PARAM c = ctrl;
    return IKV264E_Control(handle_, IKV264E_CTRL_SET, &c);
  }
  int32_t Encode(const ovx_test::I420Picture& pic, IH264E_OUTARGS* out, bool force_idr = false);
  void Destroy();

  IKV264E_HANDLE handle() const { return handle_; }
  Delivered& delivered() { return delivered_; }
  int live_blocks() const { return static_cast<int>(live_.size()); }
  int allocations() const { return allocations_; }
  // The size asked for in each allocation so far, in order.
  const std::vector<uint32_t>& allocation_sizes() const { return sizes_; }
  // Fails the n-th allocation from now on (1-based); 0 never fails.
  void FailAllocation(int n) { fail_at_ = n; }
  int errors_logged() const { return errors_; }

 private:
  static void* Malloc(uintptr_t self, uintptr_t, uint32_t size);
  static void Free(uintptr_t self, uintptr_t, void* p);
  static void Log(uintptr_t self, uintptr_t, int32_t level, const char* fmt, ...);
  static void Stream(uintptr_t self, uintptr_t, uint32_t ctx, const IH264E_NALU* nal);

  IKV264E_HANDLE handle_ = nullptr;
  Delivered delivered_;
  std::set<void*> live_;
  int allocations_ = 0;
  std::vector<uint32_t> sizes_;
  int fail_at_ = 0;
  int errors_ = 0;
};

}  // namespace ovx_h264e_test
