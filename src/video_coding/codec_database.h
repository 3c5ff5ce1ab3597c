#pragma once
// The codec database of one coding module: the send codec and its encoder, the receive codecs and external
// decoders by payload type, and the factories of the codec adapters. It has no lock: the coding module calls
// its send half under the send-side lock and its receive half under the receive-side lock.
#include <cstdint>
#include <map>
#include <memory>

#include "video_coding/codec_interface.h"
#include "video_coding/video_codec.h"

namespace ovx_engine {

class Clock;
class VCMDecodedFrameCallback;
class VCMDecoderPTChangedCallback;
class VCMEncodedFrameCallback;
class VCMGenericDecoder;
class VCMGenericEncoder;

class VCMCodecDataBase {
 public:
  static constexpr int kMaxListId = 32;
  static constexpr uint32_t kDefaultMaxPayloadSize = 1440;

  VCMCodecDataBase(const Clock& clock, int32_t id);
  ~VCMCodecDataBase();

  // Entry `list_id` of the built-in codec list; -4 for an id without an entry.
  static int32_t Codec(int32_t list_id, VideoCodec* settings);
  // Bit 0x1000: hardware H.265 encoding is available. Computed once a process.
  static uint32_t IsSupportHardCodecWindows();

  // Send side.
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores, uint32_t max_payload_size);
  int32_t SendCodec(VideoCodec* out) const;
  uint32_t SendCodec() const;
  // The registered send codec, or null before the first registration.
  const VideoCodec* RegisteredSendCodec() const { return has_send_codec_ ? &_sendCodec : nullptr; }
  // The registration as a whole, to put back one that did not take.
  struct SendRegistration {
    VideoCodec codec;
    bool registered = false;
    uint32_t number_of_cores = 0;
    uint32_t max_payload_size = kDefaultMaxPayloadSize;
  };
  SendRegistration send_registration() const { return {_sendCodec, has_send_codec_, _numberOfCores, _maxPayloadSize}; }
  void RestoreSendRegistration(const SendRegistration& registration) {
    _sendCodec = registration.codec;
    has_send_codec_ = registration.registered;
    _numberOfCores = registration.number_of_cores;
    _maxPayloadSize = registration.max_payload_size;
  }
  // The encoder for `settings`, or null when none can be made for them; the encoder that ran before is then
  // kept, with the settings it ran with (encoder() tells whether there still is one).
  VCMGenericEncoder* SetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* encoded_callback,
                                HardEncoderErrorCallback* error_callback, EncoderMotionCallback* motion_callback);
  VCMGenericEncoder* encoder() const { return _ptrEncoder.get(); }
  void DeleteEncoder();
  int32_t Reset();
  int32_t ResetSender();

  // Receive side.
  int32_t RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores, int32_t require_key_frame);
  int32_t DeRegisterReceiveCodec(uint8_t payload_type);
  int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, int32_t internal_render_timing);
  int32_t DeRegisterExternalDecoder(uint8_t payload_type);
  VCMGenericDecoder* SetDecoder(uint8_t payload_type, VCMDecodedFrameCallback* decoded_callback,
                                VCMDecoderPTChangedCallback* pt_changed_callback);
  VCMGenericDecoder* decoder() const { return _ptrDecoder.get(); }
  int32_t RenderTiming() const;
  int32_t ResetReceiver();
  const VideoCodec& receive_codec() const { return _receiveCodec; }
  uint32_t receive_codec_type() const { return _receiveCodecType; }

  // The adapter factories; tests replace them to count or fail creations.
  using EncoderFactory = std::unique_ptr<VideoEncoder> (*)(const Clock& clock, const VideoCodec& settings, int32_t id);
  using DecoderFactory = std::unique_ptr<VideoDecoder> (*)(const Clock& clock, const VideoCodec& settings, int32_t id);
  void SetFactories(EncoderFactory encoder_factory, DecoderFactory decoder_factory);
  static std::unique_ptr<VideoEncoder> CreateBuiltInEncoder(const Clock& clock, const VideoCodec& settings, int32_t id);
  static std::unique_ptr<VideoDecoder> CreateBuiltInDecoder(const Clock& clock, const VideoCodec& settings, int32_t id);

 private:
  struct VCMDecoderMapItem {
    VideoCodec settings;
    int32_t number_of_cores = 0;
    int32_t require_key_frame = 0;
  };
  struct VCMExtDecoderMapItem {
    uint8_t payload_type = 0;
    VideoDecoder* decoder = nullptr;  // not owned
    int32_t internal_render_timing = 0;
  };

  bool CompareEncoderCode(const VideoCodec* settings) const;
  std::unique_ptr<VCMGenericDecoder> CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec, bool* external);
  // The external decoder registered for the payload type; null (with a warning) when there is none.
  const VCMExtDecoderMapItem* FindExternalDecoderItem(uint8_t payload_type) const;
  void ReleaseDecoder(std::unique_ptr<VCMGenericDecoder> decoder);

  const Clock& clock_;
  int32_t id_;
  EncoderFactory encoder_factory_;
  DecoderFactory decoder_factory_;

  std::unique_ptr<VideoEncoder> encoder_impl_;
  std::unique_ptr<VCMGenericEncoder> _ptrEncoder;
  VideoCodec _sendCodec;
  bool has_send_codec_ = false;
  uint32_t _numberOfCores = 0;
  uint32_t _maxPayloadSize = kDefaultMaxPayloadSize;
  uint32_t _encoderCodecType = 0;
  VideoCodec _encoderSettings;
  // What the running encoder was last initialised with: a kept encoder that refuses new settings gets these back.
  VideoCodec active_settings_;
  uint32_t active_cores_ = 0;
  uint32_t active_payload_size_ = kDefaultMaxPayloadSize;

  std::unique_ptr<VideoDecoder> decoder_impl_;  // the built-in decoder the generic decoder drives
  std::unique_ptr<VCMGenericDecoder> _ptrDecoder;
  VideoCodec _receiveCodec;
  uint32_t _receiveCodecType = 0;
  bool _currentDecIsExternal = false;
  std::map<uint8_t, VCMDecoderMapItem> _decMap;
  std::map<uint8_t, VCMExtDecoderMapItem> _decExternalMap;
};

}  // namespace ovx_engine
