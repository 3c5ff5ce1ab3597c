#pragma once
// Tells what each received payload is and rebuilds frames from their packets: Annex-B bytes for H.264
// (RFC 6184 single NAL unit, STAP-A, FU-A) and H.265 (RFC 7798 single NAL unit, AP, FU), joined pieces for
// end-to-end encrypted frames. Every unit is copied only into the room the output has.
#include <cstdint>
#include <memory>
#include <vector>

#include "krtp/frame/frame_ref.h"
#include "krtp/frame/stream_parse.h"
#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/raw_packet.h"

namespace krtp {

struct PacketParseInfo {
  uint32_t nalType = kNalOther;
  uint8_t layerId = 0;  // in: the packet's layer id from its header extension
  uint8_t firstPacket = 0;
  uint8_t firstMb = 0;
  uint8_t isKey = 0;
};

// Results of the completeness checks.
enum FrameCheck : int32_t {
  kFrameComplete = 0,
  kFrameNoPackets = 1,
  kFrameNoMarker = 2,
  kFrameGap = 3,
  kFrameNoStart = 4,
  kFrameNoMedia = 5,
  kFrameNoFirstSlice = 6,
  kFrameRefMissing = 7,
};

enum FrameBuildError : int32_t {
  kBuildSize = -1,
  kBuildNoBuffer = -2,
  kBuildNothing = -3,
  kBuildBadUnit = -4,   // a unit was malformed or did not fit: the frame is broken
  kBuildNoMemory = -5,  // no memory for the frame's bytes
};

bool IsKeyNal(uint32_t nalType, uint8_t layerId);
uint32_t H264PayloadClass(const uint8_t* payload, uint32_t length);
uint32_t H265PayloadClass(const uint8_t* payload, uint32_t length);

class FrameBuild {
 public:
  static std::unique_ptr<FrameBuild> Create(int32_t enableE2EE, int32_t codecType);
  virtual ~FrameBuild();

  virtual int32_t ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) = 0;
  virtual int32_t GetFrameType(const RtpPacket& packet) const;
  virtual bool IsFirstMb(const uint8_t* payload, uint32_t length) const = 0;

  uint32_t GetFrameSize(PacketSpan packets, bool full) const;
  // Writes the frame into `frame.data` (capacity `frame.bufSize`); with no buffer there, into `storage`.
  int32_t BuildFrame(PacketSpan packets, KrtpFrameInfo& frame, bool full, std::vector<uint8_t>* storage = nullptr);
  // Whether the packets run without a gap from the frame's first packet to its marker.
  static int32_t CheckFrameStructure(PacketSpan packets, bool allowMissingMarker);
  // Whether the frame's reference arrived and was complete, recording the frame for its successors.
  int32_t IsInterFrameComplete(PacketSpan packets, bool structureComplete);
  // The structure check, then (with `checkReferences`) the reference check.
  int32_t CheckFrame(PacketSpan packets, bool allowMissingMarker, bool checkReferences);
  void GetRefStatistics(FrameRefStatistics& statistics) const;
  void GetRefHoldings(KrtpHoldings& holdings) const;
  bool parameterSetFrame() const { return parameterSetFrame_; }

  void EnableReferenceExt(bool enable);
  virtual void Reset();

 protected:
  FrameBuild(uint32_t aggregationHeader, bool enableE2EE, int32_t codecType)
      : aggregationHeader_(aggregationHeader),
        frameRef_(FrameRefBase::Create(enableE2EE, codecType)),
        streamParse_(enableE2EE ? nullptr : StreamParse::Create(codecType)) {}
  static bool Buildable(const RtpPacket& packet);
  virtual bool IsAggregation(const uint8_t*, uint32_t) const { return false; }
  uint32_t BuiltSize(const RtpPacket& packet) const;
  int32_t ClassifyMedia(const uint8_t* payload, uint32_t length, uint32_t nalClass, uint32_t keyStart, bool aggregated,
                        PacketParseInfo& info) const;
  virtual uint32_t ExtraSize() const { return 0; }
  virtual int32_t DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) = 0;
  virtual int32_t Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) = 0;
  virtual void BeginBuild(PacketSpan) {}
  int32_t Build4StapA(const RtpPacket& packet, KrtpFrameInfo& frame);
  virtual int32_t Build4Default(const RtpPacket& packet, KrtpFrameInfo& frame);
  static bool Append(KrtpFrameInfo& frame, const uint8_t* bytes, uint32_t length);
  static bool AppendStartCode(KrtpFrameInfo& frame, uint32_t bytes = 4);

  uint32_t aggregationHeader_;
  bool parameterSetFrame_ = false;
  bool firstBuild_ = true;
  bool referenceExt_ = false;
  std::unique_ptr<FrameRefBase> frameRef_;
  std::unique_ptr<StreamParse> streamParse_;  // none for encrypted frames

 private:
  // The leading units of the frame under the reference check, kept from frame to frame.
  std::vector<uint8_t> sliceStore_;
};

class FrameBuildH264 final : public FrameBuild {
 public:
  FrameBuildH264() : FrameBuild(1, false, kKrtpCodecH264) {}
  int32_t ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) override;
  int32_t GetFrameType(const RtpPacket& packet) const override;
  bool IsFirstMb(const uint8_t* payload, uint32_t length) const override;

 private:
  uint32_t ExtraSize() const override { return cacheLength_; }
  bool IsAggregation(const uint8_t* payload, uint32_t length) const override {
    return length > 0 && (payload[0] & 0x1F) == 24;  // STAP-A
  }
  int32_t DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) override;
  int32_t Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) override;
  void BeginBuild(PacketSpan packets) override;
  void UpdateCache(const uint8_t* bytes, uint32_t length);
  static uint32_t LeadingParameterSetBytes(const RtpPacket& packet);

  uint8_t cache_[kRtpPacketBytes] = {};
  uint32_t cacheLength_ = 0;
  uint8_t firstUnitType_ = 255;
  bool startsWithIdr_ = false;
};

class FrameBuildH265 final : public FrameBuild {
 public:
  FrameBuildH265() : FrameBuild(2, false, kKrtpCodecH265) {}
  int32_t ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) override;
  int32_t GetFrameType(const RtpPacket& packet) const override;
  bool IsFirstMb(const uint8_t* payload, uint32_t length) const override;

 private:
  bool IsAggregation(const uint8_t* payload, uint32_t length) const override {
    return length > 0 && ((payload[0] >> 1) & 0x3F) == 48;  // AP
  }
  int32_t DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) override;
  int32_t Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) override;
  int32_t Build4Default(const RtpPacket& packet, KrtpFrameInfo& frame) override;
};

class FrameBuildE2EE final : public FrameBuild {
 public:
  FrameBuildE2EE() : FrameBuild(0, true, 0) {}
  int32_t ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) override;
  int32_t GetFrameType(const RtpPacket& packet) const override;
  bool IsFirstMb(const uint8_t* payload, uint32_t length) const override;

 private:
  int32_t DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) override;
  int32_t Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) override;
};

}  // namespace krtp
