/*
 * Feeds an encoded input to the H.264 library one NAL unit at a time and hands on the pictures
 * that come out as packed I420. InitDecode has to succeed before Decode gets past CheckInput.
 * Decode works on its own copy of the input and calls DeliverPicture when the library reports a
 * picture; buffer ownership, frame state and the plane copy come from BuiltInDecoder. A library
 * error ends the input at once and is translated into a result that tells the caller how to
 * recover.
 */
#include "video_coding/codecs/h264_decoder.h"

#include <span>
#include <vector>

#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_decoder_entries.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int32_t kResolutionInterval = 30;

void* DecoderAlloc(uint32_t a, uint32_t b, uint32_t size) { return CodecAllocCallback(a, b, size); }
void DecoderFree(uint32_t a, uint32_t b, void* block) { CodecFreeCallback(a, b, block); }

// Start of the next NAL unit at or after `from` whose type the decoder takes; -1 when none.
int64_t NextUnitStart(std::span<const uint8_t> data, size_t from) {
  for (size_t i = from; i + 3 < data.size(); ++i) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    size_t header = 0;
    if (data[i + 2] == 1) {
      header = i + 3;
    } else if (data[i + 2] == 0 && i + 4 < data.size() && data[i + 3] == 1) {
      header = i + 4;
    } else {
      continue;
    }
    if (header >= data.size()) return -1;
    // The low five bits of the header byte are the unit type: 0x67 & 0x1F is 7. A unit of a type
    // not listed is no boundary: at the head of the input it is skipped, later it travels as the
    // tail of the unit before it.
    switch (data[header] & 0x1F) {
      case 1:
      case 2:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 14:
      case 20:
        return static_cast<int64_t>(i);
      default:
        break;
    }
  }
  return -1;
}

// Separates the errors a caller can act on, a reset for lost memory and a key frame for broken
// prediction, from the rest.
int32_t MapDecodeError(int32_t code) {
  switch (code) {
    case IKV264D_ERR_NO_MEMORY:
      return kCodecNeedsReset;
    case IKV264D_WARN_INTRA_MODE:
    case IKV264D_ERR_SLICE:
      return kCodecNeedsKeyFrame;
    default:
      return kCodecError;
  }
}

}  // namespace

// Release runs here because it calls HasInstance and DeleteInstance, which no longer reach this
// class once the base destructor runs.
H264Decoder::~H264Decoder() {
  slow_threshold_ms_ = 0;
  times_.ClearSlowCount();
  Release();
}

int32_t H264Decoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (settings == nullptr) return kCodecBadArgument;
  // Copied before Release, which frees the stored settings; a pointer to those would dangle
  // afterwards.
  const VideoCodec copy = *settings;
  const int32_t released = Release();
  if (released < 0) return released;
  auto& slots = H264DecoderSlots();
  if (!slots.usable()) {
    VcmLog(VcmLogLevel::kError, id_, "the H.264 decoder library is not available");
    return kCodecError;
  }
  if (handle_ == nullptr) {
    CODEC_VERSION_INFO version{};
    // usable() does not cover this slot, so it is tested on its own.
    const int32_t v = slots.g_pfnIKV264D_GetVersion ? slots.g_pfnIKV264D_GetVersion(&version) : 0;
    if (v != 0) {
      VcmLog(VcmLogLevel::kError, id_, "IKV264D_GetVersion Failed! Return Code:0x%x", v);
      return kCodecError;
    }
    if (LogsRebuild()) {
      VcmLog(VcmLogLevel::kInfo, id_, "CodecVersion:%.48s, ReleaseTime:%.28s, uiCompileVersion:%u",
             version.CodecVersion, version.ReleaseTime, version.uiCompileVersion);
    }
    IH264D_INIT_PARAM init{};
    init.iRsolutionInterval = kResolutionInterval;
    init.MallocFxn = &DecoderAlloc;
    init.FreeFxn = &DecoderFree;
    init.LogFxn = &CodecLogCallback;
    const int32_t created = slots.g_pfnIKV264D_Create(&handle_, &init);
    if (created != 0) {
      if (LogsRebuild()) VcmLog(VcmLogLevel::kError, id_, "IH264DEC_Create Failed! Return Code:0x%x", created);
      handle_ = nullptr;
      return kCodecError;
    }
  }
  // Any earlier return after Release leaves the adapter uninitialised, with its settings gone
  // unless Reset puts them back.
  return CompleteInit(copy, number_of_cores);
}

int32_t H264Decoder::Decode(const EncodedImage& input, DecodedSizeInfo* decoded, const FragmentationHeader*,
                            const CodecSpecificInfo*, int64_t render_time_ms, uint8_t drop_after_decoding) {
  const int32_t checked = CheckInput(input, render_time_ms, "H264Decoder::Decode");
  if (checked != 0) return checked;
  TakeFrameState(input);
  const uint16_t orientation = TakeOrientation(input);

  // The library rewrites the unit in place (it removes emulation-prevention bytes): work on a copy, in a
  // buffer kept from one frame to the next.
  stream_.assign(input._buffer, input._buffer + input._length);
  std::vector<uint8_t>& stream = stream_;
  const std::span<const uint8_t> data(stream);
  size_t position = 0;
  while (position < data.size()) {
    const int64_t first = NextUnitStart(data, position);
    // Without a start code the remaining bytes go to the library as one unit.
    size_t unit_start = first < 0 ? position : static_cast<size_t>(first);
    // Starting 3 bytes on keeps the search from finding this unit's own start code again. With
    // units at 0 and 12 in 30 bytes, the calls get 12 and then 18 bytes.
    const int64_t next = NextUnitStart(data, unit_start + 3);
    const size_t unit_length = next < 0 ? data.size() - unit_start : static_cast<size_t>(next) - unit_start;

    IH264D_INARGS in{};
    in.pStream = stream.data() + unit_start;
    in.iStreamSize = static_cast<int32_t>(unit_length);
    in.bSingleNal = 1;
    IH264D_OUTARGS out{};
    const int64_t t0 = clock_.NowMs();
    const int32_t result = H264DecoderSlots().g_pfnIKV264D_Decode(handle_, &in, &out);
    const int64_t t1 = clock_.NowMs();
    if (result != 0) {
      VcmLog(VcmLogLevel::kError, id_, "dec_ret:0x%x in 264 Decode !!", result);
      return MapDecodeError(result);
    }
    if (out.bPicOut == 1) {
      const int32_t delivered =
          DeliverPicture(input, decoded, orientation, out.iBytesUsed != 0, drop_after_decoding, &out);
      if (delivered != 0) return delivered;
    }
    // t1 was read before delivery, so copying and the callback do not count as decode time.
    times_.Add(t0, t1, slow_threshold_ms_);
    position = unit_start + unit_length;
  }
  FinishFrame();
  return 0;
}

int32_t H264Decoder::DeliverPicture(const EncodedImage& input, DecodedSizeInfo* decoded, uint16_t orientation,
                                    bool consumed_input, uint8_t drop_after_decoding, const void* out_args) {
  const auto& out = *static_cast<const IH264D_OUTARGS*>(out_args);
  // The signs are checked before the casts to unsigned; a stride below the width would make rows
  // overlap.
  if (out.iWidth <= 0 || out.iHeight <= 0 || out.iStride < out.iWidth) return kCodecError;
  const uint32_t w = static_cast<uint32_t>(out.iWidth);
  const uint32_t h = static_cast<uint32_t>(out.iHeight);
  if (!EnsureBuffer(w, h)) {
    VcmLog(VcmLogLevel::kWarning, id_, "buf==null in 264 Decode!!return OVX_VIDEO_CODEC_MEMORY(-3)");
    return kCodecNoMemory;
  }
  const uint32_t stride = static_cast<uint32_t>(out.iStride);
  // Drops the row padding: at 640x360 with stride 704, luma rows are 640 bytes taken 704 apart,
  // chroma rows 320 bytes taken 352 apart.
  if (!CopyPlanes(w, h, {out.pY, stride}, {out.pU, stride / 2}, {out.pV, stride / 2})) {
    VcmLog(VcmLogLevel::kWarning, id_, "buf==null in 264 Decode !!");
    return kCodecNoMemory;
  }
  // A picture that took no bytes of this input is the previous input's.
  _decodedImage.time_stamp = consumed_input ? input._timeStamp : last_time_stamp_;
  _decodedImage.frame_state = consumed_input ? current_state_ : previous_state_;
  _decodedImage.width = w;
  _decodedImage.height = h;
  _decodedImage.length = w * h * 3 / 2;
  _decodedImage.orientation = orientation;
  FillSizeInfo(decoded);
  if (drop_after_decoding) {
    VcmLog(VcmLogLevel::kInfo, id_, "Drop Frame ts:%u After Decoding...", input._timeStamp);
    return 0;
  }
  // The receiver may take the buffer and leave another, so the pixels must not be read after this
  // call.
  HandOver();
  last_time_stamp_ = input._timeStamp;
  return 0;
}

bool H264Decoder::HasInstance() const { return handle_ != nullptr; }

int32_t H264Decoder::DeleteInstance() {
  const int32_t result = H264DecoderSlots().g_pfnIKV264D_Delete(handle_);
  // The handle survives a refused delete, so that a later Release can try again.
  if (result == 0) handle_ = nullptr;
  return result;
}

}  // namespace ovx_engine
