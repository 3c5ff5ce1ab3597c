// Feeds arbitrary bytes to the H.265 decoder as a byte stream of NAL units. Nothing the network can send
// may crash the decoder, hang it or make it read or write outside its buffers. The first byte chooses
// the way in: unit by unit, as they stand or with every slice unit truncated or bit-flipped after its
// header (so that slice data errors reach the coding-tree parser with valid parameter sets in place), or
// through IKV265D_DecodeFrame in pieces of a chosen size in either output order; each on the calling
// thread alone or with four worker threads. Unit by unit, bits 4 and 5 cap the kernels' instruction set
// (as detected, SSE2, SSSE3 or SSE4.1), so that every vector form of a kernel meets the same inputs.
// Pictures may be as large as the decoder itself allows; what keeps a run short is a cap on the memory the
// decoder holds, which it must meet as any allocation failure: by refusing, not by crashing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <new>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "ovx/h265_decoder.h"

namespace {

// Room for a decoded picture buffer of 1080p pictures, and a few of the largest.
constexpr size_t kMemoryCapBytes = size_t{320} << 20;

// The caller's allocator of the interface, refusing what would take it past the cap. Each block carries its
// size in front.
size_t g_api_bytes = 0;
void* Allocate(void*, uint32_t size) {
  if (g_api_bytes + size > kMemoryCapBytes) return nullptr;
  auto* block = static_cast<size_t*>(std::malloc(size + sizeof(max_align_t)));
  if (!block) return nullptr;
  *block = size;
  g_api_bytes += size;
  return reinterpret_cast<uint8_t*>(block) + sizeof(max_align_t);
}
void Release(void*, void* block) {
  if (!block) return;
  auto* start = reinterpret_cast<size_t*>(static_cast<uint8_t*>(block) - sizeof(max_align_t));
  g_api_bytes -= *start;
  std::free(start);
}
void Log(void*, int32_t, const char*, ...) {}

// The same cap for the decoder used directly.
class CappedMemory final : public std::pmr::memory_resource {
 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (used_ + bytes > kMemoryCapBytes) throw std::bad_alloc();
    void* block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    used_ += bytes;
    return block;
  }
  void do_deallocate(void* block, size_t bytes, size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    used_ -= bytes;
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  size_t used_ = 0;
};

// The byte-stream entry point in pieces of a size the mode byte picks, then a flush.
void DecodeThroughApi(const std::vector<uint8_t>& stream, uint8_t mode) {
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 8192;
  p.iMaxHeight = 4320;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = 16;
  p.iMaxSPSNum = 16;
  p.iMaxPPSNum = 64;
  p.iBitDepth = 8;
  p.eOutputOrder = (mode & 8) ? IH265D_DECODE_ORDER : IH265D_DISPLAY_ORDER;
  p.eThreadType = (mode & 0x80) ? IH265D_MULTI_THREAD : IH265D_SINGLE_THREAD;
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Release;
  p.LogFxn = &Log;
  IH265DEC_HANDLE h = nullptr;
  if (IKV265D_Create(&h, &p) != IH265D_OK) return;
  const size_t chunk = 1 + (mode >> 4) * 37;
  size_t pos = 0;
  volatile uint32_t sum = 0;
  for (int calls = 0; pos < stream.size() && calls < 100000; ++calls) {
    IH265D_INARGS in{const_cast<uint8_t*>(stream.data()) + pos,
                     static_cast<uint32_t>(std::min(chunk, stream.size() - pos)), 0, 0};
    IH265D_OUTARGS out{};
    IKV265D_DecodeFrame(h, &in, &out);
    // A call that fails may take nothing; move on as a caller dropping the bad piece would.
    pos += out.uiBytesUsed ? out.uiBytesUsed : in.uiStreamLen;
    if (out.eDecodeStatus == IH265D_PIC_OUTPUT)
      sum = sum + out.pucOutY[out.uiYStride * (out.uiDecHeight - 1) + out.uiDecWidth - 1];
  }
  for (int calls = 0; calls < 40; ++calls) {
    uint8_t none = 0;
    IH265D_INARGS in{&none, 0, 0, 1};
    IH265D_OUTARGS out{};
    if (IKV265D_DecodeFrame(h, &in, &out) != IH265D_OK || out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
    sum = sum + out.pucOutV[out.uiUVStride * (out.uiDecHeight / 2 - 1) + out.uiDecWidth / 2 - 1];
  }
  IKV265D_Delete(h);
}

// The processor as detected, or with the instruction sets above SSE2, SSSE3 or SSE4.1 taken away.
ovx_engine::CpuInfo CappedCpu(int cap) {
  ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  if (cap == 0) return cpu;
  cpu.avx = cpu.avx2 = cpu.fma3 = cpu.fma4 = cpu.xop = false;
  cpu.avx512f = cpu.avx512bw = cpu.avx512dq = cpu.avx512vl = false;
  if (cap < 3) cpu.sse41 = cpu.sse42 = false;
  if (cap < 2) cpu.ssse3 = false;
  return cpu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> stream(data + 1, data + size);
  if (mode & 4) {
    DecodeThroughApi(stream, mode);
    return 0;
  }
  CappedMemory memory;
  // With bit 3, four worker threads reconstruct the rows while the slices are parsed.
  const ovx_engine::CpuInfo cpu = CappedCpu((mode >> 4) & 3);
  ovx_h265d::Decoder decoder({}, {}, cpu, (mode & 8) ? 4 : 0, nullptr, &memory);
  volatile uint32_t sum = 0;
  const auto touch = [&](const ovx_h265d::DecodedPicture& p) {
    // The whole returned picture must lie inside the decoder's buffers.
    for (const auto& plane : p.frame->planes)
      for (int y = 0; y < plane.height; y += 7) sum = sum + plane.Row(y)[plane.width - 1] + plane.Row(y)[0];
  };
  decoder.on_decoded = touch;
  decoder.on_output = touch;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::vector<uint8_t> unit;
  uint32_t seed = mode;
  while (auto nal = splitter.Next()) {
    unit.assign(nal->bytes.begin(), nal->bytes.end());
    const bool slice = unit.size() > 2 && ovx_h265::IsSliceSegment(static_cast<uint8_t>((unit[0] >> 1) & 0x3F));
    if (slice && (mode & 1) && unit.size() > 8) unit.resize(8 + (seed % (unit.size() - 8)));
    if (slice && (mode & 2) && unit.size() > 8) {
      seed = seed * 1103515245u + 12345u;
      unit[8 + (seed >> 8) % (unit.size() - 8)] ^= static_cast<uint8_t>(1u << ((seed >> 4) & 7));
    }
    try {
      decoder.DecodeNalUnit(unit);
    } catch (const std::bad_alloc&) {
      // Refused before it changed anything: the stream goes on with its next unit.
    }
  }
  try {
    decoder.Flush();
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
