/*
 * Ties a VideoCodingModule to both sides of the video engine: one object serves an encoder and
 * takes the module's packetization callbacks, the other decodes for a channel and takes its
 * receive and frame-type callbacks. Each object owns its coding module but only refers to the
 * ViEEncoder or ViEChannel it was made for, which therefore has to outlive it. A VcmModule member
 * beside the coding module forwards the periodic calls to it. CodingTransportFactory creates both
 * kinds of object.
 */
#pragma once
// The coding module behind an encoder and behind a decoder channel's decoding thread.
#include <cstdint>
#include <memory>

#include "system_wrappers/video_frame.h"
#include "utility/process_thread.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/managers/netate_transport.h"

namespace ovx_engine {

class ViEChannel;

// Runs a coding module's periodic work on the engine's module thread while it lives.
class VcmModule : public Module {
 public:
  // Keeps only a reference to the coding module, so this object has to be destroyed before the
  // module is.
  VcmModule(VideoCodingModule& vcm, ProcessThread* thread);
  ~VcmModule() override;
  int32_t TimeUntilNextProcess() override { return static_cast<int32_t>(vcm_.TimeUntilNextProcess()); }
  int32_t Process() override { return vcm_.Process(); }

 private:
  VideoCodingModule& vcm_;
  ProcessThread* thread_;
};

class VcmEncoderCoding : public EncoderCoding, public VCMPacketizationCallback {
 public:
  VcmEncoderCoding(ViEEncoder& encoder, std::unique_ptr<VideoCodingModule> vcm, uint32_t number_of_cores,
                   ProcessThread* thread);
  ~VcmEncoderCoding() override;

  int32_t Encode(const VideoFrame& picture) override;
  int32_t EncodeTexture(const VideoTextureFrame& frame) override;
  int32_t EncodeCoded(const EncodedImage& frame) override;
  int32_t RequestKeyFrame() override;
  int32_t RequestResyncKeyFrame() override;
  int32_t StopEncoding() override;
  int32_t RegisterSendCodec(VideoCodec& codec) override;
  int32_t SendCodec(VideoCodec& codec) override;
  // A borrowed pointer: the ownership stays here, so it must not be deleted, nor used once this
  // object is gone.
  VideoCodingModule* module() override { return vcm_.get(); }

 private:
  void TrafficShapingDrop(uint32_t* drop) override;
  int32_t DataConfDrop(uint32_t now_ms, uint32_t interval_ms) override {
    return encoder_.DropFrameByBitrate(now_ms, interval_ms) ? 1 : 0;
  }
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t time_stamp, uint32_t extension_flag,
                   uint32_t mark_ltrf, uint32_t use_ltrf, const uint8_t* payload, uint16_t orientation,
                   uint8_t orientation_aux1, uint8_t orientation_aux2, uint32_t length, uint32_t size_class,
                   uint32_t reserved, uint32_t* drop_request, uint32_t buffer_size, uint32_t width,
                   uint32_t height) override;

  ViEEncoder& encoder_;
  std::unique_ptr<VideoCodingModule> vcm_;
  // Declared after vcm_ because it refers to that module: members are built in this order and
  // destroyed in reverse, so the adapter goes before the coding module does.
  VcmModule module_;
  const uint32_t number_of_cores_;
};

class VcmFrameDecoder : public FrameDecoder, public VCMReceiveCallback, public VCMFrameTypeCallback {
 public:
  VcmFrameDecoder(ViEChannel& channel, std::unique_ptr<VideoCodingModule> vcm, uint32_t number_of_cores,
                  ProcessThread* thread);
  ~VcmFrameDecoder() override;

  VideoCodingModule& vcm() { return *vcm_; }
  int32_t Decode(uint32_t max_wait_ms) override { return vcm_->Decode(max_wait_ms); }
  // The coding module takes a number, so true is passed on as 1 and false as 0.
  void SetStopRequest(bool stop) override { vcm_->SetThreadStopFlag(stop ? 1 : 0); }
  void ResetDecoder() override { vcm_->ResetDecoder(); }
  int32_t RegisterReceiveCodec(const VideoCodec& codec) override;
  VideoCodingModule* module() override { return vcm_.get(); }

 private:
  int32_t FrameToRender(VideoFrame& frame) override;
  int32_t RequestKeyFrame(FrameType frame_type) override;

  ViEChannel& channel_;
  std::unique_ptr<VideoCodingModule> vcm_;
  // Has to stay below vcm_, whose module it refers to until it is destroyed.
  VcmModule module_;
  const uint32_t number_of_cores_;
};

// The NetATE mode with the coding module: encoders encode through it and decoder channels decode the frames
// their NetATE receive object completes.
class CodingTransportFactory : public VieNetateChannelManager {
 public:
  // The base class is built before the members, so it is given the parameter and not clock_, which
  // is not yet bound then. Clock and thread are not owned and must outlive the factory.
  CodingTransportFactory(const Clock& clock, ProcessThread* thread)
      : VieNetateChannelManager(clock), clock_(clock), thread_(thread) {}
  std::unique_ptr<EncoderCoding> CreateEncoderCoding(ViEEncoder& encoder, int32_t number_of_cores) override;
  std::unique_ptr<FrameDecoder> CreateFrameDecoder(ViEChannel& channel, ChannelTransport& transport,
                                                   int32_t number_of_cores) override;

 private:
  const Clock& clock_;
  ProcessThread* thread_;
};

}  // namespace ovx_engine
