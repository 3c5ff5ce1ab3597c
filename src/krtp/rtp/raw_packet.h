#pragma once
// What the packetiser hands to the stream for each payload, the NAL classes every packet carries, the
// per-frame FEC plan, and the callback through which components give packets to their stream.
#include <cstdint>
#include <vector>

namespace krtp {

enum NalClass : uint32_t {
  kNalOther = 0,
  kNalVps = 1,
  kNalSps = 2,
  kNalPps = 3,
  kNalPacsi = 4,
  kNalFuA = 5,
  kNalIdr = 6,
  kNalSlice = 7,
  kNalSei = 8,
};

// The H.264 encoder cuts a picture into at most 1024 slices when it keeps them to the packet size, and a key
// frame adds its parameter sets and SEI units in front of them.
constexpr int kMaxFrameNals = 1024 + 16;

struct NalInfo {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t unitType = 0;
  uint32_t nalType = kNalOther;
};

struct PayloadPiece {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// One payload to be sent; valid only during the callback that receives it.
struct RawPacket {
  std::vector<PayloadPiece> pieces;
  uint32_t timestamp = 0;
  uint32_t refTimestamp = 0;
  uint32_t marker = 0;
  uint32_t isKey = 0;
  uint32_t rotation = 0;
  uint8_t layerId = 0;
  uint32_t firstPacket = 0;
  uint32_t nalType = kNalOther;
  uint8_t isMarkLtrf = 0;
  uint8_t isUseLtrf = 0;
  uint8_t isLtrfStream = 0;
};

// The FEC plan of one frame: how many media and FEC packets per group, and the largest payload of each unit.
struct FecInfo {
  uint16_t pktNum = 0;
  uint16_t fecNum = 0;
  uint16_t redRate = 0;
  uint32_t maxPayload[kMaxFrameNals] = {};
};

class BufferWrapper;

class PacketDeliverCallback {
 public:
  virtual int32_t DeliverRawPacket(const RawPacket& packet) = 0;
  virtual int32_t DeliverMediaPacket(BufferWrapper* packet) = 0;
  virtual int32_t DeliverArqPacket(BufferWrapper* packet) = 0;
  virtual ~PacketDeliverCallback() = default;
};

}  // namespace krtp
