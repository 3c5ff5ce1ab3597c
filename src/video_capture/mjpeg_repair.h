#pragma once
// Many USB cameras send MJPEG frames without Huffman tables, relying on the standard ones (ITU-T T.81 Annex
// K.3). Both camera back-ends put those tables into such a frame before it is decoded.
#include <cstdint>
#include <span>
#include <vector>

namespace ovx_engine {

enum class MjpegTables {
  kPresent,   // a Huffman table comes before the scan: decode the frame as it is
  kInserted,  // the frame had none: `repaired` holds it with the standard tables after its first marker
  kNoScan,    // neither marker: not a frame that can be decoded
  kTooLarge,  // the repaired frame would not fit in `limit` bytes
};

// The four standard tables as DHT segments, 432 bytes.
std::span<const uint8_t> StandardHuffmanTables();

// Looks at the frame up to its first start-of-scan or Huffman-table marker. With kInserted, `repaired` is the
// frame's first two bytes, the standard tables and the rest of the frame; it only grows, so a steady stream
// of frames allocates nothing. limit, when not 0, is the largest repaired frame accepted.
MjpegTables RepairMjpegFrame(std::span<const uint8_t> frame, std::vector<uint8_t>& repaired, size_t limit = 0);

}  // namespace ovx_engine
