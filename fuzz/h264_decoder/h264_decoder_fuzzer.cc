// Feeds arbitrary bytes to the decoder as a stream of NAL units. The first byte picks the kernels and the
// input mode; nothing the network can send may crash the decoder, hang it or make it read or write
// outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream/start_code.h"
#include "h264_decoder/create_options.h"
#include "h264_decoder/h264_decoder_api.h"

namespace {

void* Allocate(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void Release(uint32_t, uint32_t, void* block) { std::free(block); }
void Log(uint32_t, uint32_t, int32_t, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> stream(data + 1, data + size);
  IH264D_INIT_PARAM init{0, 0, 30, &Allocate, &Release, &Log};
  IKV264D_HANDLE decoder = nullptr;
  const ovx_engine::CpuInfo cpu = (mode & 1) ? ovx_engine::DetectCpu() : ovx_engine::CpuInfo::Baseline();
  if (ovx_h264d::CreateDecoder(&decoder, &init, cpu) != 0) return 0;
  std::vector<uint8_t> work;
  if (mode & 2) {
    // Scan mode over the whole input, advancing by what each call consumed.
    work = stream;
    size_t offset = 0;
    for (int calls = 0; offset < work.size() && calls < 4096; ++calls) {
      IH264D_INARGS in{work.data() + offset, static_cast<int32_t>(work.size() - offset), 0};
      IH264D_OUTARGS out{};
      IKV264D_Decode(decoder, &in, &out);
      if (out.iBytesUsed <= 0) break;
      offset += static_cast<size_t>(out.iBytesUsed);
    }
  } else {
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto unit = splitter.Next()) {
      work.assign({0, 0, 0, 1});
      work.insert(work.end(), unit->bytes.begin(), unit->bytes.end());
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      IKV264D_Decode(decoder, &in, &out);
      if (out.bPicOut) {
        // Touch the whole returned picture: its planes must lie inside the decoder's buffers.
        volatile uint8_t sum = 0;
        for (int y = 0; y < out.iHeight; ++y)
          for (int x = 0; x < out.iWidth; ++x) sum = static_cast<uint8_t>(sum + out.pY[y * out.iStride + x]);
      }
    }
  }
  int32_t index[32];
  int32_t status = 0;
  IKV264D_GetLongIndex(decoder, index, &status);
  IKV264D_Delete(decoder);
  return 0;
}
