#include "video_engine/interfaces/codec_impl.h"

#include <algorithm>
#include <cstring>

#include "video_coding/codec_database.h"
#include "video_coding/video_coding.h"
#include "video_engine/capture/frame_provider.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/channel_call.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kCodecI420 = 20;

bool NameStartsWith(const char* name, const char* prefix, bool ignore_case) {
  for (; *prefix != '\0'; ++name, ++prefix) {
    char a = *name, b = *prefix;
    if (ignore_case) {
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    }
    if (a != b) return false;
  }
  return true;
}

// The record checks shared by the send and the receive codec. No lower bound applies: a 0 x 0 size or a
// zero rate is taken.
bool IsValidCodec(const VideoCodec& codec, int32_t instance_id) {
  VIE_LOG(kInfo, instance_id, "codecType:%d", static_cast<int>(codec.codecType));
  const uint32_t type = codec.codecType;
  char name[kPayloadNameSize + 1] = {};
  std::memcpy(name, codec.plName, kPayloadNameSize);
  if (type == kVideoCodecRed) {
    if (NameStartsWith(name, "red", true)) return true;
    VIE_LOG(kError, instance_id, "Codec type doesn't match plName. plName: %s", name);
    return false;
  }
  if (type == kVideoCodecUlpfec) {
    if (NameStartsWith(name, "ULPFEC", true)) return true;
    VIE_LOG(kError, -1, "Codec type doesn't match plName");
    return false;
  }
  const bool name_matches = (type == kCodecI420 && NameStartsWith(name, "I420", false)) ||
                            (InH264Family(type) && NameStartsWith(name, "H264", false)) ||
                            (InH265Family(type) && NameStartsWith(name, "H265", false));
  if (!name_matches) {
    VIE_LOG(kError, -1, "Codec type doesn't match plName %s", name);
    return false;
  }
  if (codec.plType > 127) {
    VIE_LOG(kError, -1, "Invalid codec payload type: %d", static_cast<int>(codec.plType));
    return false;
  }
  const uint32_t width = codec.width, height = codec.height;
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (type == kVideoCodecH265Soft) {
    if (pixels <= 36864000) return true;
    VIE_LOG(kError, -1, "Invalid enc size: %u x %u", width, height);
    return false;
  }
  if (type == kVideoCodecH265Dec) {
    if (pixels <= 58982400) return true;
    VIE_LOG(kError, -1, "Invalid dec size: %u x %u", width, height);
    return false;
  }
  if (std::max(width, height) > 4096 || std::min(width, height) > 2400) {
    VIE_LOG(kError, -1, "Invalid codec size: %u x %u", width, height);
    return false;
  }
  return true;
}

}  // namespace

ViECodecImpl::ViECodecImpl(ViESharedData& shared)
    : RefCountedImpl("ViECodec", shared, "ViECodecImpl::Release()", "ViECodec released too many times") {
  VIE_LOG(kInfo, shared.TraceId(), "ViECodecImpl::ViECodecImpl() Ctor");
}

ViECodecImpl::~ViECodecImpl() = default;

template <class Fn>
int32_t ViECodecImpl::OnChannel(int32_t channel_id, Fn&& fn) {
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  return channel == nullptr ? -1 : fn(*channel);
}

template <class Fn>
int32_t ViECodecImpl::OnEncoder(int32_t channel_id, Fn&& fn, const char* missing) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, missing);
  return encoder == nullptr ? -1 : fn(*encoder);
}

int32_t ViECodecImpl::IsSupportHardCodec(int32_t) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  if (!CheckInitialized()) return -1;
  return static_cast<int32_t>(VCMCodecDataBase::IsSupportHardCodecWindows());
}

int32_t ViECodecImpl::GetCodec(uint8_t list_number, VideoCodec& codec) {
  VIE_LOG(kDebug, TraceId(), "(listNumber: %d, codecType: %d)", static_cast<int>(list_number),
          static_cast<int>(codec.codecType));
  if (!CheckInitialized()) return -1;
  if (VCMCodecDataBase::Codec(list_number, &codec) != 0) {
    VIE_LOG(kError, TraceId(), "Could not get codec for listNumber: %u", static_cast<unsigned>(list_number));
    shared().SetLastError(kViECodecInvalidArgument);
    return -1;
  }
  return 0;
}

int32_t ViECodecImpl::SetSendCodec(int32_t channel_id, const VideoCodec& codec, bool data_channel, int32_t) {
  VIE_LOG(kInfo, TraceId(channel_id),
          "codec: %d, plType: %d, width: %d, height: %d, bitrate: %d, maxBr: %d, minBr: %d, frameRate: %d, "
          "bUsing360p: %d bMirrorY:%dbExternalResample: %d, bExternalStreamCtrl: %d)",
          static_cast<int>(codec.codecType), static_cast<int>(codec.plType), static_cast<int>(codec.width),
          static_cast<int>(codec.height), static_cast<int>(codec.startBitrate), static_cast<int>(codec.maxBitrate),
          static_cast<int>(codec.minBitrate), static_cast<int>(codec.maxFramerate), static_cast<int>(codec.bUsing360p),
          static_cast<int>(codec.bMirrorY), static_cast<int>(codec.bExternalResample),
          static_cast<int>(codec.bExternalStreamCtrl));
  if (!IsValidCodec(codec, shared().instance_id())) {
    VIE_LOG(kError, TraceId(channel_id), "Codec InValid.");
    shared().SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  VideoCodec settings = codec;
  if (settings.maxBitrate == 0) {
    const uint64_t derived =
        static_cast<uint64_t>(settings.width) * settings.height * settings.maxFramerate / 1000;  // below 2^32
    settings.maxBitrate = std::max(static_cast<uint32_t>(derived), settings.startBitrate);
    VIE_LOG(kInfo, TraceId(channel_id), "New max bitrate set to %d kbps", static_cast<int>(settings.maxBitrate));
  }
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No encoder found for channel %d");
  if (encoder == nullptr) return -1;
  // Before anything can fail, and kept when something does.
  encoder->SetSelectorCodec(settings.codecType);

  // Only a new codec type, size or hardware request takes the encoder through pause, key frame and restart;
  // other changes are applied while it runs. Such a change is refused while another channel shares the encoder.
  VideoCodec current;
  encoder->GetEncoder(current);
  const bool reconfigure = current.codecType != settings.codecType || current.width != settings.width ||
                           current.height != settings.height || current.bHardwareCodec != settings.bHardwareCodec;
  if (reconfigure && call.EncoderShared(channel_id)) {
    VIE_LOG(kError, TraceId(channel_id), "Settings differs from other channels using encoder");
    shared().SetLastError(kViECodecInUse);
    return -1;
  }

  ViEInputManagerScoped inputs(shared().input_manager());
  if (reconfigure) encoder->Pause();
  ViEFrameProviderBase* provider = inputs.FrameProvider(encoder);
  // A failed change leaves the encoder running with what it had, never paused for good. What it coded while
  // paused was not sent: the stream goes on from a key frame.
  auto fail = [&] {
    if (reconfigure) {
      encoder->SendKeyFrame();
      encoder->Restart();
    }
    shared().SetLastError(kViECodecUnknownError);
    return -1;
  };
  if (encoder->SetEncoder(settings) != 0) {
    VIE_LOG(kError, TraceId(channel_id), "Could not change encoder for channel %d", channel_id);
    return fail();
  }
  // A data channel's H.265 pictures are dropped by the transport's data-conference rate control.
  if (data_channel) encoder->WithModule([](VideoCodingModule& m) { return m.SetDataConfFlag(1); }, 0);
  if (channel->SetSendCodec(settings, data_channel) != 0) {
    VIE_LOG(kError, TraceId(channel_id), "Could not set send codec for channel %d", channel_id);
    return fail();
  }
  if (provider != nullptr) provider->SinksChanged();
  if (reconfigure) {
    encoder->SendKeyFrame();
    encoder->Restart();
  }
  return 0;
}

int32_t ViECodecImpl::GetSendCodec(int32_t channel_id, VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(channel_id), "(videoChannel: %d)", channel_id);
  return OnEncoder(channel_id, [&](ViEEncoder& e) { return e.GetEncoder(codec); });
}

int32_t ViECodecImpl::SetReceiveCodec(int32_t channel_id, const VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(channel_id), "(videoChannel: %d, codecType: %d)", channel_id,
          static_cast<int>(codec.codecType));
  if (!IsValidCodec(codec, shared().instance_id())) {
    VIE_LOG(kError, TraceId(channel_id), "Codec InValid");
    shared().SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  return OnChannel(channel_id, [&](ViEChannel& c) {
    if (c.SetReceiveCodec(codec) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "Could not set receive codec for channel %d", channel_id);
      shared().SetLastError(kViECodecUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SendKeyFrame(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(), "(videoChannel: %d)", channel_id);
  return OnEncoder(
      channel_id, [](ViEEncoder& e) { return e.SendKeyFrame(); }, "No channel %d");
}

int32_t ViECodecImpl::ForceIdrRequest(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "videoChannel:%d", channel_id);
  // The application's own request goes to the sender as the decoder's requests do, but is not told back to
  // the application as a request of the decoder's: an application that answers the decoder's request with
  // its own would otherwise ask again and again, and the picture a request of the decoder's names would be
  // lost from it.
  return OnChannel(channel_id, [&](ViEChannel& c) {
    if (c.FrameTypeRequest(3) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "ForceIdrRequest() failed.");
      shared().SetLastError(kViECodecUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SetResizeMode(int32_t channel_id, int32_t mode) {
  return OnEncoder(
      channel_id,
      [&](ViEEncoder& e) {
        e.SetResizeMode(mode);
        return 0;
      },
      "No encoder found for channel");
}

int32_t ViECodecImpl::SetImageScaleType(int32_t channel_id, int32_t mode) {
  VIE_LOG(kInfo, TraceId(), "videoChannel: %d, enable: %d", channel_id, mode);
  return OnEncoder(
      channel_id, [&](ViEEncoder& e) { return e.SetImageScaleType(mode); }, "No channel %d");
}

int32_t ViECodecImpl::GetDecodedSize(int32_t channel_id, DecodedSizeKind kind, uint32_t& width, uint32_t& height) {
  return OnChannel(channel_id, [&](ViEChannel& c) { return c.GetDecodedSize(kind, width, height); });
}

int32_t ViECodecImpl::EnableH264ComplexityControlQP(int32_t channel_id, int32_t enable) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    return e.WithModule([&](VideoCodingModule& m) { return m.EnableH264ComplexityControlQP(enable); }, 0);
  });
}

int32_t ViECodecImpl::GetDecFrameRate(int32_t channel_id, uint32_t kind, uint32_t& frame_rate) {
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d is NULL");
  return channel == nullptr ? -1 : channel->GetDecFrameRate(kind, frame_rate);
}

int32_t ViECodecImpl::GetChrDecoderStatistics(int32_t channel_id, ChrDecoderStatistics& stats) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.decoded().DecodedSize(DecodedSizeKind::kLast, stats.decode_width, stats.decode_height);
    stats.frame_rate = c.decoded().decoded_frame_rate();
    stats.frames_rendered = static_cast<uint32_t>(c.decoded().frames_rendered());
    // The decoder counts what it decoded and what it could not.
    VCMDecoderStatistics decoder;
    if (c.GetDecoderStatistics(decoder) == 0) {
      stats.frames_decoded = decoder.decFrameCounts;
      stats.key_frames_decoded = decoder.decKeyFrameCnt;
      stats.frames_received = decoder.rcvFrameCounts;
      stats.key_frames_received = decoder.rcvKeyFrameCounts;
      stats.decode_failures = decoder.decErrorCnt;
      stats.max_decode_delay_ms = decoder.maxDecodeDelay;
      stats.min_decode_delay_ms = decoder.minDecodeDelay;
      stats.mean_decode_delay_ms = decoder.meanDecodeDelay;
      stats.current_decode_delay_ms = decoder.currentDecodeDelay;
      stats.no_data_seconds = decoder.noDecDataCnt;
      stats.bytes_out = decoder.decBytesOut;
      stats.little_freezes = decoder.littleFreezeCnt;
      stats.middle_freezes = decoder.middleFreezeCnt;
      stats.long_freezes = decoder.longFreezeCnt;
      stats.little_freeze_ms = decoder.littleFreezeTime;
      stats.middle_freeze_ms = decoder.middleFreezeTime;
      stats.long_freeze_ms = decoder.longFreezeTime;
      stats.decode_delay_over_time = decoder.decDelayOverTimeCnt;
      stats.non_key_frame_bytes = decoder.decNonKeyFrameSize;
      stats.non_key_frames = decoder.decNonKeyFrameCnt;
      stats.key_frame_bytes = decoder.decKeyFrameSize;
    }
    return 0;
  });
}

int32_t ViECodecImpl::SetChrDecoderParams(int32_t channel_id, const ChrDecoderParams& params) {
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetChrDecoderParams(params);
    return 0;
  });
}

int32_t ViECodecImpl::SetChrEncoderParams(int32_t channel_id, const ChrEncoderParams& params) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (encoder == nullptr) return -1;
  encoder->SetChrEncoderParams(params);
  return 0;
}

// The adaptation switches live in the coding module. Those whose answer callers read pass it back; the
// others answer 0 once the encoder is found.
#define VIE_MODULE_SWITCH(Name, Call, answered)                                                     \
  int32_t ViECodecImpl::Name(int32_t channel_id, int32_t enable) {                                  \
    return OnEncoder(channel_id, [&](ViEEncoder& e) {                                               \
      const int32_t result = e.WithModule([&](VideoCodingModule& m) { return m.Call(enable); }, 0); \
      return (answered) ? result : 0;                                                               \
    });                                                                                             \
  }
VIE_MODULE_SWITCH(EnableEmptyFrame, EnableEmptyFrame, true)
VIE_MODULE_SWITCH(EnableProtectionType, EnableProtectionType, true)
VIE_MODULE_SWITCH(EnableARSCtrlSize, EnableARSCtrlFrameSize, false)
VIE_MODULE_SWITCH(EnableARSCtrlFps, EnableARSCtrlFrameRate, false)
VIE_MODULE_SWITCH(EnableARSCtrlFec, EnableARSCtrlFec, false)
VIE_MODULE_SWITCH(EnableComplementVideoARS, EnableComplementVideoARS, false)
#undef VIE_MODULE_SWITCH

int32_t ViECodecImpl::SetSessionStarting(int32_t channel_id, int32_t starting) {
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.SetSessionStarting(starting != 0);
    return e.WithModule([&](VideoCodingModule& m) { return m.SetSessionStarting(starting); }, 0);
  });
}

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

int32_t ViECodecImpl::GetCurEncInfo(int32_t channel_id, int32_t stats_type, CurrentEncoderInfo& info) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (encoder == nullptr) return -1;
  encoder->WithModule(
      [&](VideoCodingModule& m) {
        int32_t width = 0, height = 0, frame_rate = 0, kbps = 0, interval_ms = 0;
        m.GetInputFrameSize(&width, &height);
        m.GetCurrentSendRates(stats_type, &frame_rate, &kbps, &interval_ms);
        info.width = static_cast<uint32_t>(width);
        info.height = static_cast<uint32_t>(height);
        info.frame_rate = static_cast<uint32_t>(frame_rate);
        info.bit_rate_kbps = static_cast<uint32_t>(kbps);
        info.interval_ms = static_cast<uint32_t>(std::max(interval_ms, 0));
        return 0;
      },
      0);
  info.codec_type = encoder->GetCurCodecType();
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  if (channel->GetBytesLeft(stats_type, info.bytes_left) == -1) {
    VIE_LOG(kError, TraceId(), "Failed to GetBytesLeft");
    shared().SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int32_t ViECodecImpl::GetChrEncoderStatistics(int32_t channel_id, ChrEncoderStatistics& stats) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (encoder == nullptr) return -1;
  encoder->GetChrEncoderStatistics(stats);
  ViEChannel* channel = call.Channel(channel_id, kViECodecInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  // What the sender holds, whatever its counter reads.
  channel->GetBytesLeft(0, stats.buffer_data);
  return 0;
}

int32_t ViECodecImpl::GetEncodingFpsAndRate(int32_t channel_id, uint32_t& interval_ms, uint32_t& sent_fps,
                                            uint32_t& sent_kbps, uint32_t& ack_key_frames) {
  VIE_LOG(kInfo, TraceId(), "videoChannel: %d", channel_id);
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    // No key frame is ever acknowledged by the far end on this road.
    ack_key_frames = 0;
    VIE_LOG(kInfo, TraceId(channel_id), "_usAckIFrameCnt:%d", 0);
    return e.WithModule(
        [&](VideoCodingModule& m) {
          uint8_t fps = 0;
          uint16_t kbps = 0;
          const int32_t result = m.GetEncodingFpsAndRate(interval_ms, &fps, &kbps);
          sent_fps = fps;
          sent_kbps = kbps;
          return result;
        },
        0);
  });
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

int32_t ViECodecImpl::SetUpResampleCallback(int32_t channel_id, ViEUpResample* callback) {
  VIE_LOG(kInfo, TraceId(), "videoChannel: %d, enable: %d", channel_id, callback != nullptr ? 1 : 0);
  return OnEncoder(channel_id, [&](ViEEncoder& e) {
    e.SetUpResampleCallback(callback);
    return 0;
  });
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
  VIE_LOG(kInfo, TraceId(), "videoChannel: %d", channel_id);
  return OnChannel(channel_id, [&](ViEChannel& c) {
    c.SetDecodingDataHook(hook);
    return 0;
  });
}
int32_t ViECodecImpl::DeregisterDecodingDataHook(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(), "videoChannel: %d", channel_id);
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

// Only the KRTP mode encrypts whole frames; a NetATE-mode channel answers -1.
int32_t ViECodecImpl::RegisterEncryptAfterEncoderDataHook(int32_t channel_id, DataHook* hook) {
  return OnChannel(channel_id, [&](ViEChannel& c) { return c.transport() ? c.transport()->SetEncryptHook(hook) : -1; });
}
int32_t ViECodecImpl::DeregisterEncryptAfterEncoderDataHook(int32_t channel_id) {
  return OnChannel(channel_id,
                   [](ViEChannel& c) { return c.transport() ? c.transport()->SetEncryptHook(nullptr) : -1; });
}
int32_t ViECodecImpl::RegisterDecryptBeforeDecoderDataHook(int32_t channel_id, DataHook* hook) {
  return OnChannel(channel_id, [&](ViEChannel& c) { return c.transport() ? c.transport()->SetDecryptHook(hook) : -1; });
}
int32_t ViECodecImpl::DeregisterDecryptBeforeDecoderDataHook(int32_t channel_id) {
  return OnChannel(channel_id,
                   [](ViEChannel& c) { return c.transport() ? c.transport()->SetDecryptHook(nullptr) : -1; });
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
  return OnChannel(channel_id, [](ViEChannel&) { return 0; });
}

// Rendering is configured through the render interface; these only confirm that the channel exists.
#define VIE_LOOKUP_ONLY(Name, ...)                               \
  int32_t ViECodecImpl::Name(int32_t channel_id, __VA_ARGS__) {  \
    return OnChannel(channel_id, [](ViEChannel&) { return 0; }); \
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
