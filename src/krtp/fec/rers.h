#pragma once
// RERS: the sliding-window code of matrix_codec.h over each group's payloads, carried as unescaped SEI
// units. Every media symbol ends in a five-byte tail (marker bit and index, time stamp offset), so a
// rebuilt packet knows its place in the stream.
#include <cstdint>
#include <memory>
#include <vector>

#include "krtp/base/ring.h"
#include "krtp/fec/fec_base.h"
#include "krtp/fec/matrix_codec.h"

namespace krtp {

constexpr uint32_t kRersTailBytes = 5;
constexpr uint32_t kRersTrailerBytes = 12;
constexpr uint32_t kRersReinitWindow = 3;
constexpr uint32_t kRersGroupSeqModulo = 4095;

class FecEncRers final : public FecEncBase {
 public:
  FecEncRers(uint32_t streamSlot, LogContext context, const Clock& clock);

 protected:
  void InputFrame(PacketList& packets, uint32_t priority, uint32_t groupIndex) override;

 private:
  std::unique_ptr<RersWindowCode> code_;
  uint8_t prevK_ = 0;
  uint8_t prevM_ = 0;
  uint16_t groupSeq_ = 0;
  uint32_t refTimestamp_ = 0;
  Ring<uint32_t> lengthHistory_;  // protected length of the last groups, newest first
  std::vector<uint8_t> media_;
  std::vector<uint8_t> parity_;
  PacketList fecPackets_;  // one group's FEC packets, kept between groups
};

class FecDecRers final : public FecDecBase {
 public:
  explicit FecDecRers(uint32_t streamSlot);

  int32_t Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) override;
  int32_t UpdateFecInfo(uint8_t* bytes, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) override;
  uint8_t CanRecover(int32_t present, int32_t parity) override;

 private:
  struct Group {
    bool valid = false;
    uint16_t firstSn = 0;
    uint32_t k = 0;
    uint32_t m = 0;
    uint32_t fecReceived = 0;  // bit j: FEC row j arrived
    uint32_t emitted = 0;      // bit c: rebuilt row c was handed out
    bool stubsDone = false;
  };
  void OpenGroup(const Group& group);
  void Emit(uint32_t groupsBack, const RtpPacket& model, const PacketList& received, PacketList& recovered,
            FecGroupInfo& info);

  std::unique_ptr<RersWindowCode> code_;
  Ring<Group> groups_;  // newest first, as the code's slots
  uint32_t refTimestamp_ = 0;
  bool haveGroupSeq_ = false;
  uint32_t lastGroupSeq_ = 0;
  std::vector<uint8_t> symbol_;
};

}  // namespace krtp
