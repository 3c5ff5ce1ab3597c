#pragma once
// Cuts an encoded frame into RTP payloads: RFC 6184 single NAL unit and FU-A packets for H.264, RFC 7798
// single NAL unit and FU packets for H.265, and pieces behind a one-byte header for end-to-end encrypted
// frames. No payload byte is copied here: each packet is a list of pieces into the frame, handed to the
// stream, whose RTP sender copies them behind the header.
#include <cstdint>
#include <memory>
#include <vector>

#include "krtp/krtp_interface.h"
#include "krtp/rtp/raw_packet.h"

namespace krtp {

// Start-code scan of an Annex-B frame: -1 fewer than 4 bytes, -2 no start code.
int32_t FindNal(const uint8_t* data, uint32_t length, std::vector<NalInfo>& nals);

uint8_t H264LayerId(const uint8_t* nal, uint32_t length);
uint8_t H265LayerId(const uint8_t* nal, uint32_t length);
uint32_t H264NalClass(uint32_t unitType);
uint32_t H265NalClass(uint32_t unitType);

class FrameDivide {
 public:
  static std::unique_ptr<FrameDivide> Create(int32_t enableE2EE, int32_t codecType);
  virtual ~FrameDivide();

  void RegisterDeliverCallback(PacketDeliverCallback* callback) { deliver_ = callback; }
  // Whether an H.264 SPS of a padded size is sent with cropping back to the size the application sent (on
  // unless switched off): only while the encoder pads pictures to whole macroblocks is the padding not picture.
  void SetCropPaddedSize(bool enable) { cropPaddedSize_ = enable; }
  // Lists the frame's units and writes its layer id and frame type.
  virtual int32_t GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) = 0;
  // Sends every unit; -1 only for a frame of more units than a plan holds.
  int32_t Divide(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, const FecInfo& plan);

 protected:
  virtual void SendSingleNal(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast);
  // The bytes of a unit's own header, which a fragmentation unit carries in its header instead.
  virtual uint32_t UnitHeaderBytes() const { return 0; }
  virtual void SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) = 0;
  // The next packet's record, filled in for the unit; valid until the next call.
  RawPacket& NewPacket(const KrtpFrameInfo& frame, const NalInfo& nal);
  void Deliver(RawPacket& packet, bool last);
  // Sends `payload` in fragments of at most `maxPayload` bytes, each behind the header `makeHeader` writes.
  template <typename MakeHeader>
  void SendFragments(const KrtpFrameInfo& frame, const NalInfo& nal, const uint8_t* payload, uint32_t length,
                     bool isLast, uint32_t maxPayload, MakeHeader makeHeader);

  virtual void SetLtrfFlags(const KrtpFrameInfo& frame, RawPacket& packet) const = 0;

  PacketDeliverCallback* deliver_ = nullptr;
  bool cropPaddedSize_ = true;
  bool firstPacket_ = true;
  RawPacket packet_;
};

class FrameDivideH264 final : public FrameDivide {
 public:
  // Lists the frame's units; while cropping is on, an SPS of a padded size is listed rewritten with cropping.
  int32_t GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) override;

 private:
  uint32_t UnitHeaderBytes() const override { return 1u; }
  void SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) override;
  void SetLtrfFlags(const KrtpFrameInfo& frame, RawPacket& packet) const override;
  void CropPaddedSize(std::vector<NalInfo>& nals);

  // The rewritten SPS the list points into, kept until the next frame is listed.
  std::vector<uint8_t> spsRewrite_;
};

class FrameDivideH265 final : public FrameDivide {
 public:
  int32_t GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) override;

 private:
  uint32_t UnitHeaderBytes() const override { return 2u; }
  void SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) override;
  void SetLtrfFlags(const KrtpFrameInfo& frame, RawPacket& packet) const override;
};

class FrameDivideE2EE final : public FrameDivide {
 public:
  int32_t GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) override;

 private:
  void SendSingleNal(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast) override;
  void SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) override;
  void SetLtrfFlags(const KrtpFrameInfo&, RawPacket&) const override {}
};

}  // namespace krtp
