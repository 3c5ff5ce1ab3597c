#pragma once
// H.264 frames turned into parsed packet records, as the receiving stream hands them to its jitter buffer,
// with the FEC packets of either scheme behind their media.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "krtp/fec/fec_base.h"
#include "krtp/frame/frame_divide.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/simulated_clock.h"

namespace krtp::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Unit(std::initializer_list<uint8_t> header, size_t body, std::mt19937& rng) {
  Bytes unit(header);
  for (size_t i = 0; i < body; ++i) unit.push_back(static_cast<uint8_t>(1 + rng() % 255));
  return unit;
}

inline Bytes AnnexB(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Turns H.264 frames into parsed packet records, as the receiving stream hands them over.
class Source : public PacketDeliverCallback {
 public:
  // With `fecRate`, SEC3 packets at that rate follow the media packets.
  Source(BufferPool& pool, uint16_t initSeq, uint32_t fecRate = 0, int32_t fecType = kKrtpFecSec3,
         int32_t codec = kKrtpCodecH264)
      : pool_(pool), sender_(LogContext{}), receiver_(LogContext{}), fecType_(fecType) {
    divide_ = FrameDivide::Create(0, codec);
    divide_->RegisterDeliverCallback(this);
    KrtpRtpParams params;
    params.rtpInitSeq = initSeq;
    sender_.SetRtpParams(params);
    sender_.SetCodecType(codec);
    receiver_.SetRtpParams(params);
    if (fecRate != 0) {
      encoder_ = FecEncBase::Create(fecType, 0, LogContext{}, clock_);
      encoder_->SetPacketDeliverCallback(this);
      encoder_->SetBufferPool(&pool_);
      encoder_->SetCodecType(kKrtpCodecH264);
      encoder_->SetPacketSource(0);
      encoder_->SetFecType(static_cast<uint32_t>(fecType), 1);
      encoder_->SetFecInfo(fecRate, true, 0, 0);
    }
  }
  RtpReceiver& receiver() { return receiver_; }
  // The time stamp of the next frame.
  uint32_t timestamp() const { return timestamp_; }
  void SetTimestamp(uint32_t timestamp) { timestamp_ = timestamp; }

  // A key frame (SPS, PPS, IDR) or a P frame referencing the frame before it, cut into ~`bytes`-byte units.
  std::vector<PacketRef> Frame(bool key, uint32_t bytes, Bytes* annexB) {
    std::vector<Bytes> units;
    if (key) {
      units.push_back(Unit({0x67, 0x42}, 8, rng_));
      units.push_back(Unit({0x68, 0xCE}, 3, rng_));
      units.push_back(Unit({0x65, 0x88}, bytes, rng_));
    } else {
      units.push_back(Unit({0x41, 0x9A}, bytes, rng_));
    }
    *annexB = AnnexB(units);
    return Packets(*annexB, key);
  }

  // The packets of a whole Annex-B frame of the source's codec.
  std::vector<PacketRef> Packets(Bytes& annexB, bool key) {
    KrtpFrameInfo frame;
    frame.data = annexB.data();
    frame.length = frame.bufSize = static_cast<uint32_t>(annexB.size());
    frame.timestamp = timestamp_;
    frame.frameType = key ? kKrtpFrameKey : kKrtpFrameRef;
    packets_.clear();
    std::vector<NalInfo> nals;
    EXPECT_EQ(divide_->GetNalInfo(frame, nals), 0);
    FecInfo plan;
    if (encoder_) {
      EXPECT_EQ(encoder_->CalcFecInfo(frame, nals, plan, false), 0);
    }
    // The sliding-window plan sizes its groups by its own cut; the others are cut at 400 bytes.
    if (fecType_ != kKrtpFecRers) std::fill(std::begin(plan.maxPayload), std::end(plan.maxPayload), 400u);
    EXPECT_EQ(divide_->Divide(frame, nals, plan), 0);
    for (PacketRef& p : packets_) p->refTimestamp = key ? timestamp_ : lastTimestamp_;
    lastTimestamp_ = timestamp_;
    timestamp_ += 3000;
    return std::move(packets_);
  }

  int32_t DeliverRawPacket(const RawPacket& raw) override {
    PacketRef packet = pool_.Acquire(0);
    EXPECT_EQ(sender_.BuildMediaPacket(raw, *packet), 0);
    PacketRef parsed = pool_.Acquire(0);
    EXPECT_EQ(receiver_.InputPacket(packet->data, packet->length, *parsed), 0);
    packets_.push_back(std::move(parsed));
    if (encoder_) encoder_->InputPacket(packet.get());
    return 0;
  }
  int32_t DeliverMediaPacket(BufferWrapper* fec) override {
    EXPECT_EQ(sender_.BuildFecPacketHeader(*fec->m_buffer), 0);
    PacketRef parsed = pool_.Acquire(0);
    EXPECT_EQ(receiver_.InputPacket(fec->m_buffer->data, fec->m_buffer->length, *parsed), 0);
    packets_.push_back(std::move(parsed));
    return 0;
  }
  int32_t DeliverArqPacket(BufferWrapper*) override { return 0; }

 private:
  BufferPool& pool_;
  RtpSender sender_;
  RtpReceiver receiver_;
  std::unique_ptr<FrameDivide> divide_;
  ovx_test::SimulatedClock clock_;
  int32_t fecType_;
  std::unique_ptr<FecEncBase> encoder_;
  std::vector<PacketRef> packets_;
  std::mt19937 rng_{7};
  uint32_t timestamp_ = 0xFFFF0000u;  // crosses the time stamp wrap too
  uint32_t lastTimestamp_ = 0;
};

}  // namespace krtp::test
