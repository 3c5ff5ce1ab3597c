#include "netate/packet/nal_units.h"

#include "bitstream/start_code.h"

namespace ovx_v_netate {

bool AnalyseFrame(std::span<const uint8_t> frame, bool h265, NalTable& table) {
  table = NalTable{};
  if (frame.size() < 4) return false;
  ovx_bitstream::NalUnitSplitter splitter(frame);
  while (auto nal = splitter.Next()) {
    if (table.count == kMaxFrameNalUnits || nal->bytes.size() < (h265 ? 2u : 1u)) {
      table = NalTable{};
      return false;
    }
    const uint8_t header = nal->bytes[0];
    const int i = table.count++;
    table.unit[i] = nal->bytes.data();
    table.length[i] = static_cast<uint32_t>(nal->bytes.size());
    if (h265) {
      const uint8_t type = (header >> 1) & 0x3F;
      table.type[i] = type;
      table.importance[i] = (type >= h265::kVps && type <= h265::kPps) ? 0x60 : 0;
    } else {
      const uint8_t type = header & 0x1F;
      if (type == 0) {
        table = NalTable{};
        return false;
      }
      table.type[i] = type;
      table.importance[i] = (type == h264::kIdr || type == h264::kSps || type == h264::kPps) ? 0x60 : (header & 0x60);
    }
  }
  return table.count > 0;
}

}  // namespace ovx_v_netate
