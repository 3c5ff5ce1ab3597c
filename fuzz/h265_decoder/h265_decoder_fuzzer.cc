// Feeds arbitrary bytes to the H.265 decoder as a byte stream of NAL units. Nothing the network can send
// may crash the decoder, hang it or make it read or write outside its buffers. The first byte chooses
// how the input is cut: as it stands, or with every slice unit truncated or bit-flipped after its header
// so that slice data errors reach the coding-tree parser with valid parameter sets in place.
#include <cstdint>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> stream(data + 1, data + size);
  ovx_h265d::ParamLimits limits;
  limits.max_width = 1024;  // keeps each run short; the parsers refuse larger pictures
  limits.max_height = 1024;
  ovx_h265d::Decoder decoder(limits);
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
    decoder.DecodeNal(unit);
  }
  decoder.Flush();
  return 0;
}
