// Every allocation of creating a decoder, decoding a stream and deleting the decoder fails in turn: each
// call must report the failure or carry on, nothing may crash or hang, and after the delete every block
// is back. The test replaces the global allocation functions, so it is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ovx/h265_decoder.h"

namespace {

std::atomic<long> g_live{0};      // blocks allocated and not yet freed
std::atomic<long> g_count{0};     // allocations since the counting began
std::atomic<long> g_fail_at{-1};  // the allocation that fails, counted from 1
std::atomic<long> g_heap{0};      // allocations from the process heap since the counting began

// Blocks come from malloc with room in front for an alignment shift and malloc's own address.
void* Take(std::size_t size, std::size_t alignment) {
  if (g_count.fetch_add(1) + 1 == g_fail_at.load()) throw std::bad_alloc();
  const std::size_t align = std::max(alignment, alignof(std::max_align_t));
  void* raw = std::malloc(size + align + sizeof(void*));
  if (!raw) throw std::bad_alloc();
  char* const start = static_cast<char*>(raw) + sizeof(void*);
  void* block = start + (align - reinterpret_cast<std::uintptr_t>(start) % align) % align;
  static_cast<void**>(block)[-1] = raw;
  g_live.fetch_add(1);
  return block;
}
void Give(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(1);
  std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) {
  ++g_heap;
  return Take(size, 0);
}
void* operator new[](std::size_t size) {
  ++g_heap;
  return Take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  ++g_heap;
  return Take(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  ++g_heap;
  return Take(size, static_cast<std::size_t>(a));
}
// The forms that answer null instead of throwing count and fail the same way (a sanitizer's runtime would
// otherwise serve them from its own allocator, and the block would come back here).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Give(p); }

namespace {

// The caller's allocator fails with the same count.
void* CallerAllocate(void*, uint32_t size) {
  try {
    return Take(size, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void CallerFree(void*, void* block) { Give(block); }
void Log(void*, int32_t, const char*, ...) {}

int g_pictures = 0;  // pictures that the last run returned

// Creates a decoder, decodes `stream` in chunks with a flush, and deletes it; returns the allocations
// that took.
long CreateDecodeDelete(std::vector<uint8_t>& buffer, IH265D_THREAD_TYPE threads, long fail_at) {
  g_count = 0;
  g_heap = 0;
  g_pictures = 0;
  g_fail_at = fail_at;
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 1920;
  p.iMaxHeight = 1088;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = 1;
  p.iMaxSPSNum = 1;
  p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eThreadType = threads;
  p.eOutputOrder = IH265D_DISPLAY_ORDER;
  p.MallocFxn = &CallerAllocate;
  p.FreeFxn = &CallerFree;
  p.LogFxn = &Log;
  IH265DEC_HANDLE h = nullptr;
  if (IKV265D_Create(&h, &p) != IH265D_OK) {
    g_fail_at = -1;
    return g_count;
  }
  size_t at = 0;
  while (at < buffer.size()) {
    IH265D_INARGS in{buffer.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, buffer.size() - at)), 0, 0};
    IH265D_OUTARGS out{};
    const int32_t result = IKV265D_DecodeFrame(h, &in, &out);
    g_pictures += result == 0 && out.eDecodeStatus == IH265D_PIC_OUTPUT;
    at += result == 0 || result == 1 ? std::max<uint32_t>(out.uiBytesUsed, 1) : in.uiStreamLen;
  }
  for (int i = 0; i < 64; ++i) {
    uint8_t none = 0;
    IH265D_INARGS in{&none, 0, 0, 1};
    IH265D_OUTARGS out{};
    if (IKV265D_DecodeFrame(h, &in, &out) != IH265D_OK || out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
    ++g_pictures;
  }
  const int32_t deleted = IKV265D_Delete(h);
  g_fail_at = -1;
  EXPECT_EQ(deleted, IH265D_OK);
  return g_count;
}

class AllocationFailureTest : public ::testing::TestWithParam<IH265D_THREAD_TYPE> {};

TEST_P(AllocationFailureTest, EachFailureIsSurvivedAndLeaksNothing) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const std::filesystem::path path = std::filesystem::path(dir) / "h265" / "B007.265";
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stream.resize(std::min<size_t>(stream.size(), 8000));  // a few pictures

  std::vector<uint8_t> buffer = stream;
  // A first run leaves what the runtime sets up once per process (the statically linked one does so
  // lazily); every run after it must give back all it took.
  CreateDecodeDelete(buffer, GetParam(), -1);
  std::copy(stream.begin(), stream.end(), buffer.begin());
  const long live = g_live;
  const long total = CreateDecodeDelete(buffer, GetParam(), -1);
  ASSERT_EQ(g_live, live);
  // Creation and the stream's first pictures both take memory (the working state with the first SPS).
  ASSERT_GT(total, 5);
  ASSERT_GE(g_pictures, 2);
  // Everything comes from the caller's allocator; only the worker threads live on the process heap.
  if (GetParam() == IH265D_SINGLE_THREAD) {
    EXPECT_EQ(g_heap, 0) << "allocations from the process heap";
  }
  for (long n = 1; n <= total; ++n) {
    std::copy(stream.begin(), stream.end(), buffer.begin());
    try {
      CreateDecodeDelete(buffer, GetParam(), n);
    } catch (const std::bad_alloc&) {
      g_fail_at = -1;
      FAIL() << "the failure of allocation " << n << " left an exported call";
    }
    ASSERT_EQ(g_live, live) << "allocation " << n << " of " << total << " failed";
  }
  RecordProperty("allocations", static_cast<int>(total));
}

INSTANTIATE_TEST_SUITE_P(Threads, AllocationFailureTest, ::testing::Values(IH265D_SINGLE_THREAD, IH265D_MULTI_THREAD),
                         [](const auto& info) { return info.param == IH265D_SINGLE_THREAD ? "One" : "Threaded"; });

}  // namespace
