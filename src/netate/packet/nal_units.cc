/*
 * Splits an Annex-B frame into NAL units and records each one's place, type and importance; the
 * table points into the caller's frame without copying, so that buffer must outlive its use.
 */
#include "netate/packet/nal_units.h"

#include "bitstream/start_code.h"

namespace ovx_v_netate {

template <bool kH265>
bool FrameInformation<kH265>::AnalyseFrame(std::span<const uint8_t> frame) {
  Reset();
  if (frame.size() < 4) return false;
  ovx_bitstream::NalUnitSplitter splitter(frame);
  while (auto nal = splitter.Next()) {
    // Checked before the header is read and the count used as index; an H.265 header takes two
    // bytes, an H.264 one.
    if (table_.count == kMaxFrameNalUnits || nal->bytes.size() < (kH265 ? 2u : 1u)) {
      Reset();
      return false;
    }
    const uint8_t header = nal->bytes[0];
    const int i = table_.count++;
    table_.unit[i] = nal->bytes.data();
    table_.length[i] = static_cast<uint32_t>(nal->bytes.size());
    if constexpr (kH265) {
      const uint8_t type = (header >> 1) & 0x3F;
      table_.type[i] = type;
      table_.importance[i] = (type >= h265::kVps && type <= h265::kPps) ? 0x60 : 0;
    } else {
      const uint8_t type = header & 0x1F;
      if (type == 0) {
        Reset();
        return false;
      }
      table_.type[i] = type;
      // Header 0x25 (IDR, NRI bits 0x20) is raised to 0x60, while slice header 0x41 keeps its
      // 0x40.
      table_.importance[i] = (type == h264::kIdr || type == h264::kSps || type == h264::kPps) ? 0x60 : (header & 0x60);
    }
  }
  return table_.count > 0;
}

template class FrameInformation<false>;
template class FrameInformation<true>;

}  // namespace ovx_v_netate
