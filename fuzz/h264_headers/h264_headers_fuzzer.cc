// The header parsers that read outside input without a decoder: the standalone SPS/PPS and slice header
// readers and the reference-analysis decoder.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream/start_code.h"
#include "h264_decoder/h264_decoder_api.h"

namespace {

void* Allocate(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void Release(uint32_t, uint32_t, void* block) { std::free(block); }
void Log(uint32_t, uint32_t, int32_t, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Standalone parsers on copies that are exactly as long as the caller says.
  const size_t split = data[0] % size;
  const std::vector<uint8_t> sps(data + 1, data + 1 + split - (split > 0 ? 1 : 0));
  const std::vector<uint8_t> pps(data + 1 + sps.size(), data + size);
  IH264D_SPS_PPS_INFO info{};
  IKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(), static_cast<int32_t>(pps.size()),
                       &info, &Log);
  IH264D_SLICE_INFO slice{};
  const std::vector<uint8_t> all(data + 1, data + size);
  IKV264D_DecodeSliceHeader(all.data(), static_cast<int32_t>(all.size()), data[0] % 14, &slice, &Log);

  IH264DRef_INIT_PARAM init{0, 0, &Allocate, &Release, &Log};
  IKV264DRef_HANDLE ref = nullptr;
  if (IKV264DRef_Create(&ref, &init) != 0) return 0;
  ovx_bitstream::NalUnitSplitter splitter(all);
  std::vector<uint8_t> work;
  while (auto unit = splitter.Next()) {
    work.assign({0, 0, 1});
    work.insert(work.end(), unit->bytes.begin(), unit->bytes.end());
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    IH264DRef_OUTARGS out{};
    IKV264DRef_Decode(ref, &in, &out);
  }
  IKV264DRef_Delete(ref);
  return 0;
}
