// Every block of an encoder instance comes from its MallocFunc: this binary counts what the C++ heap hands
// out while an instance is made, codes pictures and is deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "h265_encoder/api/h265e.h"

#ifdef _WIN32
#include <malloc.h>
#endif

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Gates the counting in the operator new replacements, which may already run before main. Both
// atomics are constant-initialized, so they are valid even then, and allocations from other
// threads add up correctly.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heap_bytes{0};

// The two platform calls take size and alignment in opposite order. std::aligned_alloc gets a size
// rounded up to a multiple of the alignment: 100 bytes at alignment 64 become (100 + 63) / 64 * 64
// = 128.
void* AlignedAlloc(size_t align, size_t size) {
#ifdef _WIN32
  return _aligned_malloc(size, align);
#else
  return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}
// Memory from _aligned_malloc must go back through _aligned_free, so the aligned operator delete
// forms come here and the plain ones call std::free.
void AlignedFree(void* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}
}  // namespace

// Visible to the shared libraries too, so that every allocation of the process goes through them.
#define REPLACED __attribute__((visibility("default")))

// Adds the requested size and no delete subtracts it, so g_heap_bytes is a running total, not a
// peak. A request for 0 bytes becomes 1, because malloc(0) may return null, which would throw
// here.
REPLACED void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_heap_bytes += static_cast<int64_t>(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
REPLACED void* operator new(size_t size, std::align_val_t align) {
  if (g_counting.load(std::memory_order_relaxed)) g_heap_bytes += static_cast<int64_t>(size);
  if (void* p = AlignedAlloc(static_cast<size_t>(align), size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Reports failure by returning null, since this form must not throw.
REPLACED void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_heap_bytes += static_cast<int64_t>(size);
  return std::malloc(size == 0 ? 1 : size);
}
REPLACED void operator delete(void* p) noexcept { std::free(p); }
REPLACED void operator delete(void* p, size_t) noexcept { std::free(p); }
REPLACED void operator delete(void* p, std::align_val_t) noexcept { AlignedFree(p); }
REPLACED void operator delete(void* p, size_t, std::align_val_t) noexcept { AlignedFree(p); }
REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ovx_h265e {
namespace {

constexpr int kW = 640;
constexpr int kH = 360;

// The counters are static because the callbacks receive only a size or a pointer, with no context.
// bytes only grows during a run, while live goes back down with each non-null block freed.
struct Instance {
  static inline std::atomic<int64_t> bytes{0};
  static inline std::atomic<int64_t> live{0};
  static void* Malloc(uint32_t size) {
    bytes += size;
    ++live;
    return std::malloc(size == 0 ? 1 : size);
  }
  static void Free(void* block) {
    if (block != nullptr) --live;
    std::free(block);
  }
};

TEST(CoreMemory, TheInstanceTakesItsBlocksFromMallocFunc) {
  for (const int level : {4, 3}) {
    SCOPED_TRACE(level);
    Instance::bytes = 0;
    Instance::live = 0;
    // The planes are allocated before counting starts; moved below it, their 345600 bytes alone
    // would break the 64 KiB heap limit.
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4, 128), v(kW * kH / 4, 128);
    g_heap_bytes = 0;
    g_counting = true;
    H265E_CREATE_PARAM p{};
    p.iChannelID = 1;
    p.iMaxWidth = kW;
    p.iMaxHeight = kH;
    p.eColorSpace = H265E_YUV_420;
    p.iIntraPeriod = 1000;
    p.stThreadProperty.uiWppThreadNum = 4;
    p.RcParam = {H265E_RC_CQP, 0, 0, 1.5f, 30, 10, 46, 27, 0, 0};
    p.eQualityLevel = level;
    p.MallocFunc = Instance::Malloc;
    p.FreeFunc = Instance::Free;
    H265E_HANDLE enc = H265E_Create(&p);
    ASSERT_NE(enc, nullptr);
    H265E_CONTROL_PARAM c{};
    c.iPicWidth = kW;
    c.iPicHeight = kH;
    c.iBitRate = 1000;
    c.iFrameRateArg = 30000;
    c.eQualityLevel = level;
    c.RcParam = p.RcParam;
    c.bLFCrossSlices = 1;
    ASSERT_EQ(H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
    for (int n = 0; n < 4; ++n) {
      // Dark bars on a bright ground move up three rows per picture. With a period of 12 rows, the
      // four pictures all differ.
      for (int r = 0; r < kH; ++r)
        for (int x = 0; x < kW; ++x)
          y[static_cast<size_t>(r * kW + x)] = static_cast<uint8_t>(((r + 3 * n) % 12 < 7 && x % 9 < 4) ? 30 : 230);
      H265E_INPUT in{};
      in.stYuv.iStride[0] = kW;
      in.stYuv.iStride[1] = in.stYuv.iStride[2] = kW / 2;
      in.stYuv.pucPixel[0] = y.data();
      in.stYuv.pucPixel[1] = u.data();
      in.stYuv.pucPixel[2] = v.data();
      in.iPlayerWindowsIdx = -1;
      H265E_OUTPUT out{};
      ASSERT_EQ(H265E_Process(enc, &in, &out), 0);
      ASSERT_GT(out.iStreamLen, 0);
    }
    // Deletion stays inside the counted span; its result is checked only after counting stops.
    const int32_t deleted = H265E_Delete(enc);
    g_counting = false;
    EXPECT_EQ(deleted, 0);
    std::printf("level %d: MallocFunc %lld bytes, C++ heap %lld bytes\n", level,
                static_cast<long long>(Instance::bytes.load()), static_cast<long long>(g_heap_bytes.load()));
    EXPECT_EQ(Instance::live.load(), 0);
    // At least 16 MiB must pass through MallocFunc, so a small heap total cannot come from an
    // instance that allocates little.
    EXPECT_GT(Instance::bytes.load(), 16 << 20);
    EXPECT_LT(g_heap_bytes.load(), 64 << 10);
  }
}

}  // namespace
}  // namespace ovx_h265e
