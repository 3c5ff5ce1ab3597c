#include "video_engine/interfaces/codec_impl.h"

#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/channel_call.h"

namespace ovx_engine {
namespace {
constexpr uint32_t kCodecRed = 21;
constexpr uint32_t kCodecUlpfec = 22;
constexpr uint32_t kCodecUnknown = 23;
}  // namespace

ViECodecImpl::ViECodecImpl(ViESharedData& shared) : RefCountedImpl("ViECodec", shared) {
  VIE_LOG(kInfo, shared.instance_id(), "ViECodecImpl::ViECodecImpl() Ctor");
}

ViECodecImpl::~ViECodecImpl() = default;

template <class Fn>
int32_t ViECodecImpl::OnChannel(int32_t channel_id, Fn&& fn) {
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  return channel == nullptr ? -1 : fn(*channel);
}

template <class Fn>
int32_t ViECodecImpl::OnEncoder(int32_t channel_id, Fn&& fn) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No encoder for channel %d");
  return encoder == nullptr ? -1 : fn(*encoder);
}

// No hardware codec is usable on this platform.
int32_t ViECodecImpl::IsSupportHardCodec(int32_t) { return CheckInitialized() ? 0 : -1; }

int32_t ViECodecImpl::GetCodec(uint8_t list_number, VideoCodec& codec) {
  if (!CheckInitialized()) return -1;
  VIE_LOG(kError, TraceId(), "Could not get codec for listNumber: %u", list_number);
  shared().SetLastError(kViECodecInvalidArgument);
  return -1;
}

int32_t ViECodecImpl::SetSendCodec(int32_t channel_id, const VideoCodec& codec, bool data_channel, int32_t) {
  VIE_LOG(kInfo, TraceId(), "codec: %u, width: %u, height: %u, bitrate: %u, maxBr: %u, minBr: %u, frameRate: %u",
          codec.codecType, codec.width, codec.height, codec.startBitrate, codec.maxBitrate, codec.minBitrate,
          codec.maxFramerate);
  if (codec.codecType == kCodecUnknown || codec.codecType == kCodecRed || codec.codecType == kCodecUlpfec ||
      codec.width == 0 || codec.height == 0 || codec.plType == 0) {
    VIE_LOG(kError, TraceId(), "Codec InValid.");
    shared().SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No encoder found for channel %d");
  if (encoder == nullptr) return -1;
  encoder->Pause();
  if (encoder->SetEncoder(codec) != 0) {
    encoder->Restart();
    VIE_LOG(kError, TraceId(channel_id), "Could not change encoder for channel %d", channel_id);
    shared().SetLastError(kViECodecUnknownError);
    return -1;
  }
  channel->SetSendCodecRates(codec.startBitrate, codec.maxBitrate, codec.minBitrate, data_channel);
  encoder->Restart();
  return 0;
}

int32_t ViECodecImpl::GetSendCodec(int32_t channel_id, VideoCodec& codec) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) { return e.GetEncoder(codec); });
}

int32_t ViECodecImpl::SetReceiveCodec(int32_t channel_id, const VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(), "(videoChannel: %d, codecType: %u)", channel_id, codec.codecType);
  if (codec.codecType == kCodecUnknown) {
    VIE_LOG(kError, TraceId(), "Codec InValid");
    shared().SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  return OnChannel(channel_id, [&](ViEChannel& c) {
    // The RED and ULPFEC pseudo-codecs are taken without a decoder.
    if (codec.codecType == kCodecRed || codec.codecType == kCodecUlpfec) return 0;
    if (c.decode_road() == nullptr || c.decode_road()->decoder().RegisterReceiveCodec(codec) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "Could not set receive codec for channel %d", channel_id);
      shared().SetLastError(kViECodecUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SendKeyFrame(int32_t channel_id) {
  return OnEncoder(channel_id, [](ViEEncoder& e) { return e.SendKeyFrame(); });
}

int32_t ViECodecImpl::ForceIdrRequest(int32_t channel_id) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    if (c.FrameTypeRequest(3) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "ForceIdrRequest() failed.");
      shared().SetLastError(kViECodecUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SetResizeMode(int32_t channel_id, int32_t) {
  return OnEncoder(channel_id, [](ViEEncoder&) { return 0; });
}

int32_t ViECodecImpl::SetImageScaleType(int32_t channel_id, int32_t mode) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.SetImageScaleType(mode);
    return 0;
  });
}

int32_t ViECodecImpl::GetDecodedSize(int32_t channel_id, DecodedSizeKind kind, uint32_t& width, uint32_t& height) {
  return OnChannel(channel_id, [&](ViEChannel& c) { return c.GetDecodedSize(kind, width, height); });
}

int32_t ViECodecImpl::EnableH264ComplexityControlQP(int32_t channel_id, int32_t enable) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    return e.WithModule([&](VideoCodingModule& m) { return m.EnableH264ComplexityControlQP(enable) == 0 ? 0 : -1; }, 0);
  });
}

int32_t ViECodecImpl::GetDecFrameRate(int32_t channel_id, uint32_t, uint32_t& frame_rate) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    frame_rate = c.decoded().decoded_frame_rate();
    return 0;
  });
}

int32_t ViECodecImpl::GetChrDecoderStatistics(int32_t channel_id, ChrDecoderStatistics& stats) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().DecodedSize(DecodedSizeKind::kLast, stats.decode_width, stats.decode_height);
    stats.frame_rate = c.decoded().decoded_frame_rate();
    stats.frames_rendered = static_cast<uint32_t>(c.decoded().frames_rendered());
    // The decoder counts what it decoded and what it could not.
    VCMDecoderStatistics decoder;
    if (c.GetDecoderStatistics(decoder) == 0) {
      stats.frames_decoded = static_cast<uint32_t>(decoder.decFrameCounts);
      stats.key_frames_decoded = static_cast<uint32_t>(decoder.decKeyFrameCnt);
      stats.decode_failures = decoder.decErrorCnt;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SetChrDecoderParams(int32_t channel_id, int32_t) {
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}

int32_t ViECodecImpl::SetChrEncoderParams(int32_t channel_id, int32_t) {
  return OnEncoder(channel_id, [](ViEEncoder&) { return 0; });
}

// The adaptation switches live in the coding module. Those whose answer callers read pass it back; the
// others answer 0 once the encoder is found.
#define VIE_MODULE_SWITCH(Name, Call, answered)                                                     \
  int32_t ViECodecImpl::Name(int32_t channel_id, int32_t enable) {                                  \
    return OnEncoder(channel_id, [&](ViEEncoder& e) {                                               \
      const int32_t result = e.WithModule([&](VideoCodingModule& m) { return m.Call(enable); }, 0); \
      return answered ? result : 0;                                                                 \
    });                                                                                             \
  }
VIE_MODULE_SWITCH(EnableEmptyFrame, EnableEmptyFrame, true)
VIE_MODULE_SWITCH(EnableProtectionType, EnableProtectionType, true)
VIE_MODULE_SWITCH(EnableARSCtrlSize, EnableARSCtrlFrameSize, false)
VIE_MODULE_SWITCH(EnableARSCtrlFps, EnableARSCtrlFrameRate, false)
VIE_MODULE_SWITCH(EnableARSCtrlFec, EnableARSCtrlFec, false)
VIE_MODULE_SWITCH(EnableComplementVideoARS, EnableComplementVideoARS, false)
VIE_MODULE_SWITCH(SetSessionStarting, SetSessionStarting, true)
#undef VIE_MODULE_SWITCH

// ARS itself is a switch the coding module accepts and ignores; motion detection is the encoder's own.
int32_t ViECodecImpl::EnableARS(int32_t channel_id, int32_t) {
  return OnEncoder(channel_id, [](ViEEncoder&) { return 0; });
}
int32_t ViECodecImpl::EnableMotionDetect(int32_t channel_id, int32_t enable) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.EnableMotionDetect(enable != 0);
    return 0;
  });
}

int32_t ViECodecImpl::SetARSFramerateRange(int32_t channel_id, uint32_t max_fps, uint32_t min_fps) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.WithModule([&](VideoCodingModule& m) { return m.SetARSFramerateRange(max_fps, min_fps); }, 0);
    return 0;
  });
}

int32_t ViECodecImpl::SetARSFramesizeRange(int32_t channel_id, uint32_t count, const uint32_t* widths,
                                           const uint32_t* heights, const uint32_t* min_fps, const uint32_t* max_fps) {
  if (count != 0 && (widths == nullptr || heights == nullptr || max_fps == nullptr || min_fps == nullptr)) return -1;
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.WithModule([&](VideoCodingModule& m) { return m.SetARSFramesizeRange(count, widths, heights, min_fps, max_fps); },
                 0);
    return 0;
  });
}

int32_t ViECodecImpl::GetCurEncInfo(int32_t channel_id, int32_t, CurrentEncoderInfo& info) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (encoder == nullptr) return -1;
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  info.bytes_left = channel->sender().target_byte_rate();
  // Every software frame reports the screen-content codec type, as callers expect.
  info.codec_type = encoder->frames_sent() != 0 ? 6 : 23;
  return 0;
}

int32_t ViECodecImpl::GetChrEncoderStatistics(int32_t channel_id, ChrEncoderStatistics& stats) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.GetChrEncoderStatistics(stats);
    return 0;
  });
}

int32_t ViECodecImpl::GetEncodingFpsAndRate(int32_t channel_id, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {
  return OnEncoder(channel_id, [](ViEEncoder&) { return 0; });
}

#define VIE_ENCODER_HOOK(Name, slot)                               \
  int32_t ViECodecImpl::Name(int32_t channel_id, DataHook* hook) { \
    return OnEncoder(channel_id, [&](ViEEncoder& e) {              \
      e.slot().Set(hook);                                          \
      return 0;                                                    \
    });                                                            \
  }
#define VIE_ENCODER_UNHOOK(Name, slot)                \
  int32_t ViECodecImpl::Name(int32_t channel_id) {    \
    return OnEncoder(channel_id, [&](ViEEncoder& e) { \
      e.slot().Clear();                               \
      return 0;                                       \
    });                                               \
  }
VIE_ENCODER_HOOK(RegisterEncInputDataHook, input_hook)
VIE_ENCODER_UNHOOK(DeregisterEncInputDataHook, input_hook)
VIE_ENCODER_HOOK(RegisterEncOutputDataHook, output_hook)
VIE_ENCODER_UNHOOK(DeregisterEncOutputDataHook, output_hook)
VIE_ENCODER_HOOK(SetEncInPreRecord, input_pre_record)
VIE_ENCODER_HOOK(SetEncOutPreRecord, output_pre_record)
#undef VIE_ENCODER_HOOK
#undef VIE_ENCODER_UNHOOK

int32_t ViECodecImpl::SetUpResampleCallback(int32_t channel_id, ViEUpResample*) {
  return OnEncoder(channel_id, [](ViEEncoder&) { return 0; });
}

int32_t ViECodecImpl::RegisterHardEncoderErrorCB(uint64_t user_id, int32_t channel_id, HardEncoderErrorFn callback) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.notifications().RegisterHardEncoderError(user_id, callback);
    return 0;
  });
}

int32_t ViECodecImpl::RegisterMotionCB(uint64_t user_id, int32_t channel_id, EncoderMotionFn callback) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.notifications().RegisterMotion(user_id, callback);
    return 0;
  });
}

#define VIE_DECODED_HOOK(Name, Unname, slot)                       \
  int32_t ViECodecImpl::Name(int32_t channel_id, DataHook* hook) { \
    return OnChannel(channel_id, [&](ViEChannel& c) {              \
      c.decoded().slot.Set(hook);                                  \
      return 0;                                                    \
    });                                                            \
  }                                                                \
  int32_t ViECodecImpl::Unname(int32_t channel_id) {               \
    return OnChannel(channel_id, [&](ViEChannel& c) {              \
      c.decoded().slot.Clear();                                    \
      return 0;                                                    \
    });                                                            \
  }
VIE_DECODED_HOOK(RegisterDecodedDataHook, DeregisterDecodedDataHook, decoded_hook)
VIE_DECODED_HOOK(RegisterDecodedDataI420Hook, DeregisterDecodedDataI420Hook, i420_hook)
VIE_DECODED_HOOK(RegisterDecodedDataRgbaHook, DeregisterDecodedDataRgbaHook, rgba_hook)
VIE_DECODED_HOOK(RegisterDecodedDataBgraHook, DeregisterDecodedDataBgraHook, bgra_hook)
VIE_DECODED_HOOK(RegisterDecodedRGBDataHook, DeregisterDecodedRGBDataHook, rgb_hook)
VIE_DECODED_HOOK(RegisterDecodedYUY2DataHook, DeregisterDecodedYUY2DataHook, yuy2_hook)
#undef VIE_DECODED_HOOK

// Texture pictures need a graphics back-end; this platform decodes into memory only.
int32_t ViECodecImpl::RegisterDecodedGLESTextureHook(int32_t channel_id, DataHook*) {
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}
int32_t ViECodecImpl::DeregisterDecodedGLESTextureHook(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}

int32_t ViECodecImpl::RegisterDecodingDataHook(int32_t channel_id, DataHook* hook) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecodingDataHook(hook);
    return 0;
  });
}
int32_t ViECodecImpl::DeregisterDecodingDataHook(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel& c) {
    c.SetDecodingDataHook(nullptr);
    return 0;
  });
}

int32_t ViECodecImpl::RegisterGetBufPtrCallback(int32_t channel_id, GetBufPtrCallback* callback) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().buffer_callback.Set(callback);
    return 0;
  });
}

int32_t ViECodecImpl::DeRegisterGetBufPtrCallback(int32_t channel_id) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().buffer_callback.Clear();
    return 0;
  });
}

// A NetATE-mode channel has no end-to-end encryption hooks.
int32_t ViECodecImpl::RegisterEncryptAfterEncoderDataHook(int32_t channel_id, DataHook*) {
  return OnChannel(channel_id, [](ViEChannel&) { return -1; });
}
int32_t ViECodecImpl::DeregisterEncryptAfterEncoderDataHook(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel&) { return -1; });
}
int32_t ViECodecImpl::RegisterDecryptBeforeDecoderDataHook(int32_t channel_id, DataHook*) {
  return OnChannel(channel_id, [](ViEChannel&) { return -1; });
}
int32_t ViECodecImpl::DeregisterDecryptBeforeDecoderDataHook(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel&) { return -1; });
}

int32_t ViECodecImpl::SetDecInPreRecord(int32_t channel_id, DataHook* record) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecInPreRecord(record);
    return 0;
  });
}

// The dump object takes the decoded-data hook's slot; none clears it.
int32_t ViECodecImpl::SetDecOutPreRecord(int32_t channel_id, DataHook* record) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().decoded_hook.Set(record);
    return 0;
  });
}

// The size change reaches the application through the base interface's decoded-size callback; this
// registration only confirms that the channel exists.
int32_t ViECodecImpl::RegisterDecoderSizeChg(int32_t channel_id, void*) {
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}
int32_t ViECodecImpl::DeregisterDecoderSizeChg(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}
int32_t ViECodecImpl::RegisterDecoderFreeze(int32_t channel_id, ViEDecoderFreeze* freeze) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecoderFreeze(freeze);
    return 0;
  });
}
int32_t ViECodecImpl::DeregisterDecoderFreeze(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel& c) {
    c.SetDecoderFreeze(nullptr);
    return 0;
  });
}
int32_t ViECodecImpl::RegisterDecoderPtChg(int32_t channel_id, ViEDecoderPTChange* change) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecoderPtChange(change);
    return 0;
  });
}
int32_t ViECodecImpl::DeregisterDecoderPtChg(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel& c) {
    c.SetDecoderPtChange(nullptr);
    return 0;
  });
}
int32_t ViECodecImpl::RegisterDecoderIdrRequest(int32_t channel_id, ViEDecoderIDRRequest* request) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecoderIdrRequest(request);
    return 0;
  });
}
int32_t ViECodecImpl::DeregisterDecoderIdrRequest(int32_t channel_id) {
  return OnChannel(channel_id, [](ViEChannel& c) {
    c.SetDecoderIdrRequest(nullptr);
    return 0;
  });
}

int32_t ViECodecImpl::setNativeWindow(int32_t channel_id, int32_t, int32_t) {
  if (static_cast<uint32_t>(channel_id) > 255) return 0;
  OnChannel(channel_id, [](ViEChannel&) { return 0; });
  return 0;
}

// Rendering is configured through the render interface; these only confirm that the channel exists.
#define VIE_LOOKUP_ONLY(Name, ...)                              \
  int32_t ViECodecImpl::Name(int32_t channel_id, __VA_ARGS__) { \
    OnChannel(channel_id, [](ViEChannel&) { return 0; });       \
    return 0;                                                   \
  }
VIE_LOOKUP_ONLY(setDisplayMode, int32_t)
VIE_LOOKUP_ONLY(SetDevOrientation, int32_t)
VIE_LOOKUP_ONLY(setScaleRate, int32_t, int32_t, int32_t)
VIE_LOOKUP_ONLY(MirrorRenderStream, int32_t, int32_t)
VIE_LOOKUP_ONLY(SetDisplayOrientation, int32_t)
VIE_LOOKUP_ONLY(SetEnableSuperResolution, int32_t)
#undef VIE_LOOKUP_ONLY

int32_t ViECodecImpl::SetEnableSharpness(int32_t channel_id, int32_t enable) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().SetEnableSharpness(enable);
    return 0;
  });
}

int32_t ViECodecImpl::SetEnableDering(int32_t channel_id, int32_t enable) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().SetEnableDering(enable);
    return 0;
  });
}

}  // namespace ovx_engine
