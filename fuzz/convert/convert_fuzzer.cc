// Converts arbitrary bytes as a picture of any type, size and rotation the first bytes choose, in buffers of
// exactly the size the call is told; then scales and mirrors what came out. Every call must give an error or
// a picture, never an access out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/guided_bgra.h"
#include "common_video/convert/i420_convert.h"
#include "common_video/scale/i420_scale.h"
#include "system_wrappers/aligned_malloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const auto type = static_cast<ovx_engine::VideoType>(data[0] % 22);
  const uint32_t width = 1 + data[1] % 96, height = 1 + data[2] % 96;
  const int32_t rotations[] = {0, 90, -90, 180, 45};
  const int32_t rotation = rotations[data[3] % 5];
  const int32_t interlaced = data[4] & 1;
  const uint32_t capacity = uint32_t{data[5]} * 64;  // 0: unchecked
  std::vector<uint8_t> source(data + 6, data + size);
  std::vector<uint8_t> destination(capacity != 0 ? capacity : size_t{width} * height * 3 / 2);
  const int32_t r = ovx_engine::ConvertToI420(type, source.data(), source.size(), width, height, destination.data(),
                                              interlaced, rotation, static_cast<uint32_t>(destination.size()));
  // The format-id dispatchers, at a stride of up to three pixels more than the width, into buffers of exactly
  // the size their layout gives.
  const int id = data[4] >> 1;
  const uint32_t stride = width + (data[3] >> 4) % 4;
  const size_t area = size_t{width} * height;
  const bool packed = id == ovx_engine::kColourI422 || id == ovx_engine::kColourI444;
  std::vector<uint8_t> wide(size_t{stride} * height * 4);
  std::copy_n(source.begin(), std::min(source.size(), wide.size()), wide.begin());
  std::vector<uint8_t> to(packed ? area * 5 / 4 + size_t{width / 2} * (height / 2) : size_t{stride / 2} * height * 3);
  ovx_engine::ColorConvertToI420(id, wide.data(), to.data(), width, height, width, stride);
  const bool packed_from = id == ovx_engine::kColourBgra32Packed || id == ovx_engine::kColourRgb24BottomUp;
  std::vector<uint8_t> from(area * 4);
  wide.resize(size_t{packed_from ? width : stride} * height * 3 / 2);
  ovx_engine::ColorConvertFromI420(id, wide.data(), from.data(), width, height, packed_from ? width : stride, width);

  if (r > 0 && (width & 1) == 0 && (height & 1) == 0 && rotation == 0) {
    std::vector<uint8_t> picture(destination.begin(), destination.begin() + width * height * 3 / 2);
    ovx_engine::MirrorI420LeftRight(picture.data(), picture.data(), width, height);
    ovx_engine::MirrorI420UpDown(picture.data(), picture.data(), width, height);
    std::vector<uint8_t> bgra(size_t{width} * height * 4);
    ovx_engine::I420ToBGRAGuided(picture.data(), bgra.data(), static_cast<int32_t>(height),
                                 static_cast<int32_t>(width));
    std::vector<uint8_t> fitted(size_t{width / 2 + 2} * (height / 2 + 2) * 3 / 2);
    ovx_engine::FitI420Frame(picture.data(), width, height, fitted.data(), width / 2 + 2, height / 2 + 2);
    uint32_t ow = 0, oh = 0;
    auto* block = static_cast<uint8_t*>(ovx_engine::AlignedMalloc16(picture.size()));
    if (block == nullptr) return 0;
    std::copy(picture.begin(), picture.end(), block);
    const auto bytes = static_cast<uint32_t>(picture.size());
    if (data[4] & 2) {
      ovx_engine::ScaleI420ThreeHalvesInPlace(width, height, &block, bytes, &ow, &oh);
    } else {
      ovx_engine::DoubleI420InPlace(width, height, &block, bytes, &ow, &oh);
    }
    ovx_engine::AlignedFree16(block);
  }
  return 0;
}
