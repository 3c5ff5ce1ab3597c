#include "video_coding/codec_database.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_decoder.h"
#include "video_coding/codecs/h264_encoder.h"
#include "video_coding/codecs/h265/adapter/h265_encoder_adapter.h"
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"
#include "video_coding/codecs/h265_decoder.h"
#include "video_coding/receive/generic_decoder.h"
#include "video_coding/send/generic_encoder.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

struct ListEntry {
  int32_t id;
  const char* name;
  uint32_t type;
  uint8_t payload_type;
  uint16_t width, height;
  uint32_t min_bitrate;
  uint16_t max_width, max_height;  // 0: no codec-specific settings
  bool h265_settings;
};

constexpr uint32_t kListBitrate = 36495;
constexpr uint8_t kListFrameRate = 30;
constexpr int32_t kJavaEncodeListId = 26;

constexpr ListEntry kCodecList[] = {
    {0, "H264", 1, 122, 352, 288, 30, 1920, 1088, false},
    {1, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {2, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {3, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {5, "H264", 3, 122, 352, 288, 30, 1920, 1088, false},
    {7, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {8, "H264", 9, 122, 352, 288, 30, 1920, 1088, false},
    {9, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {10, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {11, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {13, "H264", 14, 122, 352, 288, 30, 1920, 1088, false},
    {14, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {15, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {16, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {17, "H264_INTEL", 12, 122, 352, 288, 30, 1920, 1088, false},
    {18, "H264_INTEL", 11, 122, 352, 288, 30, 1920, 1088, false},
    {19, "H265_INTEL", 7, 123, 4096, 2176, 192, 0, 0, false},
    {20, "H265", 17, 123, 352, 288, 30, 1920, 1088, true},
    {21, "H265", 13, 123, 352, 288, 30, 1920, 1088, true},
    {22, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {23, "H265", 6, 123, 1920, 1080, 192, 4096, 2176, true},
    {24, "H265", 16, 123, 1920, 1080, 192, 4096, 2176, true},
    {26, "H265", 7, 123, 352, 288, 30, 1920, 1088, true},
    {27, "H264_INTEL", 2, 122, 352, 288, 30, 1920, 1088, false},
    {28, "H264_INTEL", 10, 122, 352, 288, 30, 1920, 1088, false},
    {29, "H265", 7, 123, 352, 288, 30, 4096, 2176, true},
    {30, "H265", 17, 123, 352, 288, 30, 4096, 2176, true},
    {31, "H265_AUTO", 8, 123, 1920, 1080, 192, 4096, 2176, true},
};

std::atomic<uint32_t> g_capability_bits{0};
std::atomic<bool> g_capabilities_computed{false};

bool SameEncoderFields(const VideoCodec& a, const VideoCodec& b) {
  return a.codecType == b.codecType && a.dataType == b.dataType &&
         std::strncmp(a.plName, b.plName, kPayloadNameSize) == 0 && a.plType == b.plType &&
         a.keyFrameInterval == b.keyFrameInterval && a.width == b.width && a.height == b.height &&
         a.maxFramerate == b.maxFramerate && a.effectPriority == b.effectPriority &&
         a.bHardwareCodec == b.bHardwareCodec && a.bUsing360p == b.bUsing360p && a.streamMode == b.streamMode &&
         a.bMirrorY == b.bMirrorY;
}

}  // namespace

VCMCodecDataBase::VCMCodecDataBase(const Clock& clock, int32_t id)
    : clock_(clock), id_(id), encoder_factory_(&CreateBuiltInEncoder), decoder_factory_(&CreateBuiltInDecoder) {}

VCMCodecDataBase::~VCMCodecDataBase() { Reset(); }

void VCMCodecDataBase::SetFactories(EncoderFactory encoder_factory, DecoderFactory decoder_factory) {
  if (encoder_factory != nullptr) encoder_factory_ = encoder_factory;
  if (decoder_factory != nullptr) decoder_factory_ = decoder_factory;
}

int32_t VCMCodecDataBase::Codec(int32_t list_id, VideoCodec* settings) {
  VcmLog(VcmLogLevel::kDebug, -1, "listId: %d settings: 0x%p", list_id, static_cast<void*>(settings));
  if (settings == nullptr || list_id < 0 || list_id > kMaxListId) return kCodecBadArgument;
  *settings = VideoCodec{};
  for (const ListEntry& entry : kCodecList) {
    if (entry.id != list_id) continue;
    if (list_id == kJavaEncodeListId) {
      VcmLog(VcmLogLevel::kInfo, -1, "Enter get VCM_H265_IDX_JAVA_ENCODE listId: %d settings: 0x%p", list_id,
             static_cast<void*>(settings));
    }
    std::strncpy(settings->plName, entry.name, kPayloadNameSize - 1);
    settings->codecType = entry.type;
    settings->plType = entry.payload_type;
    settings->width = entry.width;
    settings->height = entry.height;
    settings->minBitrate = entry.min_bitrate;
    settings->startBitrate = kListBitrate;
    settings->maxBitrate = kListBitrate;
    settings->maxFramerate = kListFrameRate;
    if (entry.max_width != 0) {
      if (entry.h265_settings) {
        settings->codecSpecific.H265.maxWidth = entry.max_width;
        settings->codecSpecific.H265.maxHeight = entry.max_height;
      } else {
        settings->codecSpecific.H264.maxWidth = entry.max_width;
        settings->codecSpecific.H264.maxHeight = entry.max_height;
      }
    }
    return 0;
  }
  VcmLog(VcmLogLevel::kError, -1, "failed");
  return kCodecBadArgument;
}

uint32_t VCMCodecDataBase::IsSupportHardCodecWindows() {
  if (!g_capabilities_computed.load()) {
    const bool hardware_h265 = H265HardEncoder::SupporHwEncode();
    uint32_t bits = 0;
    if (hardware_h265) {
      bits |= 0x1000;
    } else {
      VcmLog(VcmLogLevel::kError, -1, "Is not support h265hw.");
    }
    VcmLog(VcmLogLevel::kInfo, -1, "support h265hw:%d", hardware_h265 ? 1 : 0);
    g_capability_bits.store(bits);
    g_capabilities_computed.store(true);
  }
  return g_capability_bits.load();
}

int32_t VCMCodecDataBase::RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                            uint32_t max_payload_size) {
  VcmLog(VcmLogLevel::kDebug, id_, "sendCodec: 0x%p numberOfCores: %d maxPayloadSize: %d",
         static_cast<const void*>(send_codec), number_of_cores, max_payload_size);
  if (send_codec == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "sendCodec == NULL");
    return kCodecUninitialized;
  }
  if (number_of_cores > 32) VcmLog(VcmLogLevel::kError, id_, "numberOfCores(%d) > 32", number_of_cores);
  if (send_codec->plType == 0) {
    VcmLog(VcmLogLevel::kError, id_, "plType(%d) <= 0", send_codec->plType);
    return kCodecBadArgument;
  }
  if (send_codec->startBitrate > 1000000) {
    VcmLog(VcmLogLevel::kError, id_, "startBitrate(%d) > 1000000", send_codec->startBitrate);
    return kCodecBadArgument;
  }
  if (send_codec->codecType == kVideoCodecUnknown) {
    VcmLog(VcmLogLevel::kError, id_, "codecType(%d) == kVideoCodecUnknown", send_codec->codecType);
    return kCodecBadArgument;
  }
  _maxPayloadSize = max_payload_size == 0 ? kDefaultMaxPayloadSize : max_payload_size;
  _numberOfCores = number_of_cores;
  _sendCodec = *send_codec;
  has_send_codec_ = true;
  if (_sendCodec.maxBitrate == 0) {
    // In 64 bits: a high frame rate at a large size passes 2^32 before the division (the quotient fits).
    const uint64_t derived = uint64_t{_sendCodec.maxFramerate} * _sendCodec.width * _sendCodec.height / 1000;
    _sendCodec.maxBitrate = static_cast<uint32_t>(std::max<uint64_t>(derived, _sendCodec.startBitrate));
  }
  return 0;
}

int32_t VCMCodecDataBase::SendCodec(VideoCodec* out) const {
  if (_ptrEncoder == nullptr) {
    VcmLog(VcmLogLevel::kWarning, id_, "_ptrEncoder == NULL");
    return kCodecUninitialized;
  }
  if (out != nullptr) *out = _sendCodec;
  return 0;
}

uint32_t VCMCodecDataBase::SendCodec() const {
  VcmLog(VcmLogLevel::kInfo, id_, "SendCodec type");
  if (_ptrEncoder == nullptr) {
    VcmLog(VcmLogLevel::kWarning, id_, "_ptrEncoder == NULL");
    return kVideoCodecUnknown;
  }
  return _sendCodec.codecType;
}

bool VCMCodecDataBase::CompareEncoderCode(const VideoCodec* settings) const {
  if (settings == nullptr) return false;
  const bool same = SameEncoderFields(_encoderSettings, *settings);
  VcmLog(same ? VcmLogLevel::kWarning : VcmLogLevel::kInfo, id_, same ? "same encoder" : "not same encoder");
  return same;
}

VCMGenericEncoder* VCMCodecDataBase::SetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* encoded_callback,
                                                HardEncoderErrorCallback* error_callback,
                                                EncoderMotionCallback* motion_callback) {
  if (settings == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "codecSetting is null");
    return nullptr;
  }
  const uint32_t type = settings->codecType;
  // Encoders that rebuild their library instance themselves live as long as the codec type stays.
  const bool self_rebuilding = type == kVideoCodecH264 || type == kVideoCodecH265Soft || type == kVideoCodecH265Hard ||
                               type == kVideoCodecH265Auto;
  const bool keep =
      _ptrEncoder != nullptr && _encoderCodecType == type && (self_rebuilding || CompareEncoderCode(settings));
  // A running encoder is given up only for one that works: a new encoder is made and initialised beside it,
  // and one kept for new settings that it refuses is initialised again with those it ran with.
  if (keep) {
    _ptrEncoder->RegisterEncodeCallback(encoded_callback);
    VcmLog(VcmLogLevel::kInfo, id_, "VCMGenericEncoder::RegisterHardEncoderErrorCallback");
    encoder_impl_->RegisterHardEncoderErrorCallback(error_callback);
    encoder_impl_->RegisterMotionCallback(motion_callback);
    if (_ptrEncoder->InitEncode(settings, static_cast<int32_t>(_numberOfCores), _maxPayloadSize) < 0) {
      VcmLog(VcmLogLevel::kError, id_, "_ptrEncoder->InitEncode fail. _numberOfCores: %d _maxPayloadSize: %d",
             _numberOfCores, _maxPayloadSize);
      if (_ptrEncoder->InitEncode(&active_settings_, static_cast<int32_t>(active_cores_), active_payload_size_) < 0) {
        VcmLog(VcmLogLevel::kError, id_, "the encoder refuses its previous settings too");
        DeleteEncoder();
      }
      return nullptr;
    }
  } else {
    VcmLog(VcmLogLevel::kInfo, id_, "settings->codecType:%d settings->dataType:%d", settings->codecType,
           settings->dataType);
    std::unique_ptr<VideoEncoder> impl = encoder_factory_(clock_, *settings, id_);
    if (impl == nullptr) {
      VcmLog(VcmLogLevel::kError, id_, "_ptrEncoder == NULL");
      return nullptr;
    }
    auto generic = std::make_unique<VCMGenericEncoder>(clock_, impl.get(), id_);
    generic->RegisterEncodeCallback(encoded_callback);
    VcmLog(VcmLogLevel::kInfo, id_, "VCMGenericEncoder::RegisterHardEncoderErrorCallback");
    impl->RegisterHardEncoderErrorCallback(error_callback);
    impl->RegisterMotionCallback(motion_callback);
    if (generic->InitEncode(settings, static_cast<int32_t>(_numberOfCores), _maxPayloadSize) < 0) {
      VcmLog(VcmLogLevel::kError, id_, "_ptrEncoder->InitEncode fail. _numberOfCores: %d _maxPayloadSize: %d",
             _numberOfCores, _maxPayloadSize);
      generic->Release();
      generic->ClearEncoder();
      // The running encoder owns the frame callback again.
      if (_ptrEncoder != nullptr) _ptrEncoder->RegisterEncodeCallback(encoded_callback);
      return nullptr;
    }
    DeleteEncoder();
    encoder_impl_ = std::move(impl);
    _ptrEncoder = std::move(generic);
    _encoderSettings = *settings;
  }
  _encoderCodecType = type;
  active_settings_ = *settings;
  active_cores_ = _numberOfCores;
  active_payload_size_ = _maxPayloadSize;
  if (encoded_callback != nullptr) encoded_callback->SetPayloadType(settings->plType);
  return _ptrEncoder.get();
}

void VCMCodecDataBase::DeleteEncoder() {
  VcmLog(VcmLogLevel::kInfo, id_, "DeleteEncoder");
  if (_ptrEncoder == nullptr) return;
  _ptrEncoder->Release();
  _ptrEncoder->ClearEncoder();
  encoder_impl_.reset();
  _ptrEncoder.reset();
}

int32_t VCMCodecDataBase::ResetSender() {
  VcmLog(VcmLogLevel::kInfo, id_, "VCMCodecDataBase::ResetSender");
  DeleteEncoder();
  return 0;
}

int32_t VCMCodecDataBase::Reset() {
  VcmLog(VcmLogLevel::kInfo, id_, "VCMCodecDataBase::Reset");
  ResetReceiver();
  return ResetSender();
}

std::unique_ptr<VideoEncoder> VCMCodecDataBase::CreateBuiltInEncoder(const Clock& clock, const VideoCodec& settings,
                                                                     int32_t id) {
  switch (settings.codecType) {
    case kVideoCodecH264:
    case kVideoCodecH264Intel:
    case kVideoCodecH264Svc:
      return std::make_unique<H264Encoder>(clock, id);
    case kVideoCodecH265Soft:
    case kVideoCodecH265Hard:
    case kVideoCodecH265Auto:
      return std::make_unique<H265EncoderAdapter>(clock, id, DefaultH265EncoderMakers(clock, id));
    default:
      VcmLog(VcmLogLevel::kError, id, "codec type %d is not supported", settings.codecType);
      return nullptr;
  }
}

std::unique_ptr<VideoDecoder> VCMCodecDataBase::CreateBuiltInDecoder(const Clock& clock, const VideoCodec& settings,
                                                                     int32_t id) {
  VcmLog(VcmLogLevel::kInfo, id, "codecType %d", settings.codecType);
  switch (settings.codecType) {
    // Every H.265 receive type is decoded in software: there is no hardware H.265 decoder in this engine.
    case kVideoCodecH265Dec:
    case kVideoCodecH265DecHard:
    case kVideoCodecH265DecHard2:
      return std::make_unique<H265SoftDecoder>(clock, id);
    default:
      return std::make_unique<H264Decoder>(clock, id);
  }
}

int32_t VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores,
                                               int32_t require_key_frame) {
  if (settings == nullptr) return kCodecBadArgument;
  DeRegisterReceiveCodec(settings->plType);
  if (settings->codecType == kVideoCodecUnknown) return kCodecBadArgument;
  _decMap[settings->plType] = VCMDecoderMapItem{*settings, number_of_cores, require_key_frame};
  return 0;
}

int32_t VCMCodecDataBase::DeRegisterReceiveCodec(uint8_t payload_type) {
  VcmLog(VcmLogLevel::kInfo, id_, "payloadType: %d", payload_type);
  auto it = _decMap.find(payload_type);
  if (it == _decMap.end()) {
    VcmLog(VcmLogLevel::kWarning, id_, "item == NULL");
    return kCodecBadArgument;
  }
  _decMap.erase(it);
  if (_receiveCodec.plType == payload_type) {
    // The decoder itself stays; the next frame of this type builds a new one.
    _receiveCodec = VideoCodec{};
    _currentDecIsExternal = false;
  }
  return 0;
}

int32_t VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                                  int32_t internal_render_timing) {
  VcmLog(VcmLogLevel::kInfo, id_, "externalDecoder: 0x%p payloadType: %d internalRenderTiming: %d",
         static_cast<void*>(decoder), payload_type, internal_render_timing);
  DeRegisterExternalDecoder(payload_type);
  _decExternalMap[payload_type] = VCMExtDecoderMapItem{payload_type, decoder, internal_render_timing};
  return 0;
}

int32_t VCMCodecDataBase::DeRegisterExternalDecoder(uint8_t payload_type) {
  VcmLog(VcmLogLevel::kInfo, id_, "payloadType: %d", payload_type);
  auto it = _decExternalMap.find(payload_type);
  if (it == _decExternalMap.end()) {
    VcmLog(VcmLogLevel::kError, id_, "Not found the item in _decExternalMap, payloadType: %d", payload_type);
    return kCodecBadArgument;
  }
  if (_receiveCodec.plType == payload_type) {
    ReleaseDecoder(std::move(_ptrDecoder));
  }
  DeRegisterReceiveCodec(payload_type);
  _decExternalMap.erase(it);
  return 0;
}

VCMGenericDecoder* VCMCodecDataBase::SetDecoder(uint8_t payload_type, VCMDecodedFrameCallback* decoded_callback,
                                                VCMDecoderPTChangedCallback* pt_changed_callback) {
  if (payload_type == 0 || payload_type == _receiveCodec.plType) return _ptrDecoder.get();
  auto item = _decMap.find(payload_type);
  if (item == _decMap.end()) return _ptrDecoder.get();
  const uint32_t previous_type = _receiveCodecType;
  if (_ptrDecoder != nullptr) {
    ReleaseDecoder(std::move(_ptrDecoder));
    _receiveCodec = VideoCodec{};
    _receiveCodecType = 0;
  }
  VcmLog(VcmLogLevel::kInfo, id_, "payloadType: %d", payload_type);
  try {
    _ptrDecoder = CreateAndInitDecoder(payload_type, &_receiveCodec, &_currentDecIsExternal);
  } catch (const std::bad_alloc&) {
    // The old decoder is gone already: with no memory for the new one there is none, and with no receive
    // codec current the next frame of this payload type tries again.
    decoder_impl_.reset();
  }
  if (_ptrDecoder == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "_ptrDecoder == NULL");
    _receiveCodecType = 0;
    return nullptr;
  }
  _receiveCodecType = _receiveCodec.codecType;
  VcmLog(VcmLogLevel::kInfo, id_, "payloadType=%d codectype=%d ", payload_type, _receiveCodecType);
  _ptrDecoder->RegisterDecodeCompleteCallback(decoded_callback);
  if (pt_changed_callback != nullptr && _receiveCodecType != previous_type) {
    pt_changed_callback->notifyDecoderPTChanged(static_cast<int32_t>(_receiveCodecType), payload_type);
  }
  return _ptrDecoder.get();
}

std::unique_ptr<VCMGenericDecoder> VCMCodecDataBase::CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec,
                                                                          bool* external) {
  VcmLog(VcmLogLevel::kInfo, id_, "payloadType: %d", payload_type);
  auto item = _decMap.find(payload_type);
  if (item == _decMap.end()) {
    VcmLog(VcmLogLevel::kError, id_, "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  const VCMExtDecoderMapItem* ext = FindExternalDecoderItem(payload_type);
  VCMDecoderMapItem& registered = item->second;
  for (;;) {
    std::unique_ptr<VCMGenericDecoder> decoder;
    if (ext != nullptr && ext->decoder != nullptr) {
      decoder = std::make_unique<VCMGenericDecoder>(clock_, ext->decoder, id_, true);
      *external = true;
    } else {
      decoder_impl_ = decoder_factory_(clock_, registered.settings, id_);
      if (decoder_impl_ != nullptr)
        decoder = std::make_unique<VCMGenericDecoder>(clock_, decoder_impl_.get(), id_, false);
      *external = false;
    }
    if (decoder == nullptr) break;
    if (decoder->InitDecode(&registered.settings, registered.number_of_cores, registered.require_key_frame) >= 0) {
      *new_codec = registered.settings;
      return decoder;
    }
    const bool was_external = *external;
    ReleaseDecoder(std::move(decoder));
    if (was_external || registered.settings.bHardwareCodec != 1) break;
    VcmLog(VcmLogLevel::kWarning, id_, "hardware decoder create failed,now switch to create software decoder!");
    registered.settings.bHardwareCodec = 0;
  }
  VcmLog(VcmLogLevel::kError, id_, "external decoder init falied!");
  return nullptr;
}

const VCMCodecDataBase::VCMExtDecoderMapItem* VCMCodecDataBase::FindExternalDecoderItem(uint8_t payload_type) const {
  auto it = _decExternalMap.find(payload_type);
  if (it == _decExternalMap.end()) {
    VcmLog(VcmLogLevel::kWarning, id_, "Find Item failed.");
    return nullptr;
  }
  return &it->second;
}

void VCMCodecDataBase::ReleaseDecoder(std::unique_ptr<VCMGenericDecoder> decoder) {
  VcmLog(VcmLogLevel::kInfo, id_, "ReleaseDecoder");
  if (decoder == nullptr) return;
  if (decoder->decoder() != nullptr) {
    decoder->Release();
    if (!decoder->External()) decoder_impl_.reset();
  }
  decoder.reset();
}

int32_t VCMCodecDataBase::RenderTiming() const {
  if (!_currentDecIsExternal) return 1;
  auto it = _decExternalMap.find(_receiveCodec.plType);
  if (it == _decExternalMap.end()) {
    VcmLog(VcmLogLevel::kError, id_, "pt:%d is not registered!", _receiveCodec.plType);
    return 0;
  }
  return it->second.internal_render_timing;
}

int32_t VCMCodecDataBase::ResetReceiver() {
  VcmLog(VcmLogLevel::kInfo, id_, "ResetReceiver");
  ReleaseDecoder(std::move(_ptrDecoder));
  _receiveCodec = VideoCodec{};
  _decMap.clear();
  _decExternalMap.clear();
  _currentDecIsExternal = false;
  _receiveCodecType = 0;
  return 0;
}

}  // namespace ovx_engine
