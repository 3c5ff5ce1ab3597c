// The header-only H.265 parser on outside input: the whole input as one access unit, then unit by unit on
// one handle, so that parameter sets, picture order and the DPB model carry state from call to call. The
// first byte picks the creation limits. The picture state is kept after every unit and an earlier one is put back
// before some units, as a receiver does for frames that come out of order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream/start_code.h"
#include "krtp/h265_parser/h265_ref_parser.h"

namespace {

void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Release(void*, void* block) { std::free(block); }
void Log(void*, int32_t, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  IH265D_INIT_PARAM init{};
  const bool small = (data[0] & 1) != 0;
  init.iMaxWidth = small ? 64 : 4096;
  init.iMaxHeight = small ? 64 : 2160;
  init.iMaxRefNum = (data[0] >> 1) & 15;
  init.iMaxVPSNum = 16;
  init.iMaxSPSNum = (data[0] & 0x20) ? 2 : 16;
  init.iMaxPPSNum = (data[0] & 0x40) ? 2 : 64;
  init.iBitDepth = 8;
  init.eOutputOrder = 1;
  init.MallocFxn = &Allocate;
  init.FreeFxn = &Release;
  init.LogFxn = &Log;
  void* handle = nullptr;
  if (IKV265DRef_Create(&handle, &init) != 0) return 0;
  const std::vector<uint8_t> stream(data + 1, data + size);
  std::vector<uint8_t> work(stream);
  IH265D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 0, 0, 0};
  IH265DRef_OUTARGS out{};
  IKV265DRef_Decode(handle, &in, &out);
  IH265DRef_PICTURE_STATE kept[4];
  for (IH265DRef_PICTURE_STATE& k : kept) IKV265DRef_SavePictureState(handle, &k);
  size_t count = 0;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    // The unit's last byte picks whether, and which, earlier state comes back first.
    const uint8_t pick = unit->bytes.empty() ? 0 : unit->bytes.back();
    if ((pick & 0x80) != 0) IKV265DRef_LoadPictureState(handle, &kept[pick & 3]);
    // Exactly as long as the unit, so that any read past it is caught.
    work.assign({0, 0, 1});
    work.insert(work.end(), unit->bytes.begin(), unit->bytes.end());
    IH265D_INARGS one{work.data(), static_cast<int32_t>(work.size()), 0, 0, 0};
    IKV265DRef_Decode(handle, &one, &out);
    IKV265DRef_SavePictureState(handle, &kept[count++ & 3]);
  }
  IKV265DRef_Delete(handle);
  return 0;
}
