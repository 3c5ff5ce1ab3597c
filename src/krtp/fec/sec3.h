#pragma once
// SEC3: a systematic Reed-Solomon code over each group's payload columns, with two side codes for the
// payload lengths and marker bits. Each FEC packet is an SEI unit of the stream's codec, escaped, so that
// a receiver without FEC ignores it.
#include <cstdint>
#include <vector>

#include "krtp/fec/fec_base.h"

namespace krtp {

constexpr uint32_t kSec3MaxMedia = 40;
constexpr uint32_t kSec3MaxSymbols = 52;
constexpr uint32_t kSec3TrailerBytes = 8;  // seven trailer bytes and the stop byte

class FecEncSec3 final : public FecEncBase {
 public:
  FecEncSec3(uint32_t streamSlot, LogContext context, const Clock& clock);

 protected:
  void InputFrame(PacketList& packets, uint32_t priority, uint32_t groupIndex) override;

 private:
  void BuildFecPacket(PacketList& packets);

  uint8_t groupSeq_ = 0;
  std::vector<uint8_t> parity_;  // p rows of L bytes
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> unit_;
};

class FecDecSec3 final : public FecDecBase {
 public:
  explicit FecDecSec3(uint32_t streamSlot);

  int32_t Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) override;
  int32_t UpdateFecInfo(uint8_t* bytes, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) override;
  uint8_t CanRecover(int32_t, int32_t) override { return 0; }

 private:
  std::vector<uint8_t> symbols_;  // kSec3MaxSymbols rows of kRtpPacketBytes
};

}  // namespace krtp
