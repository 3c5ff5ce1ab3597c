/*
 * Adapts the built-in H.265 library to the BuiltInDecoder interface. InitDecode() releases what
 * was there, creates a library instance through the slots of H265DecoderSlots() and ends in
 * CompleteInit(). Decode() then passes one access unit to that instance, copies the planes it puts
 * out into the engine's own picture, describes them in _decodedImage and delivers them with
 * HandOver(). The size given at creation stays in max_width_ and max_height_ and bounds every
 * picture delivered later.
 */
#include "video_coding/codecs/h265_decoder.h"

#include <cstdarg>
#include <cstdio>

#include "system_wrappers/clock.h"
#include "system_wrappers/large_block.h"
#include "video_coding/codecs/h265_decoder_entries.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

// The decoder's picture stores live as long as the decoder: from the system, so that they go back to it whole.
void* H265Alloc(void*, uint32_t size) { return LargeBlockAlloc(size); }
void H265Free(void*, void* block) { LargeBlockFree(block); }
void H265Log(void*, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CodecLogMessage(level, 3, format, args);
  va_end(args);
}

}  // namespace

// Release() has to run here: once the base destructor starts, virtual calls no longer reach this
// class's HasInstance() and DeleteInstance().
H265SoftDecoder::~H265SoftDecoder() {
  slow_threshold_ms_ = 0;
  times_.ClearSlowCount();
  Release();
}

int32_t H265SoftDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (settings == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "param error, VideoCodec == NULL");
    return kCodecError;
  }
  // Copied before Release(), so the values used below hold even if Release() changes the object
  // behind `settings`.
  const VideoCodec copy = *settings;
  const int32_t released = Release();
  if (released < 0) return released;
  auto& slots = H265DecoderSlots();
  if (!slots.usable()) {
    VcmLog(VcmLogLevel::kError, id_, "the H.265 decoder library is not available");
    return kCodecError;
  }
  if (handle_ == nullptr) {
    IH265D_INIT_PARAM init{};
    init.pUserContext = this;
    init.iMaxWidth = copy.width;
    init.iMaxHeight = copy.height;
    init.iMaxRefNum = 4;
    init.iMaxVPSNum = 1;
    init.iMaxSPSNum = 1;
    init.iMaxPPSNum = 1;
    init.iBitDepth = 8;
    init.eThreadType = IH265D_SINGLE_THREAD;
    // With output in decode order, Decode() can give a picture the time stamp and orientation of
    // the input it has just passed in.
    init.eOutputOrder = IH265D_DECODE_ORDER;
    init.iReserved0 = 1;
    init.iReserved1 = 0;
    init.MallocFxn = &H265Alloc;
    init.FreeFxn = &H265Free;
    init.LogFxn = &H265Log;
    max_width_ = copy.width;
    max_height_ = copy.height;
    CODEC_VERSION_INFO version{};
    // usable() does not require the version slot; when it is empty the check counts as passed and
    // `version` stays zeroed.
    const int32_t v = slots.g_pfnIKV265D_GetVersion ? slots.g_pfnIKV265D_GetVersion(&version) : 0;
    if (v != 0) {
      VcmLog(VcmLogLevel::kError, id_, "IKV265D_GetVersion Failed! Return Code:0x%x", v);
      return kCodecError;
    }
    if (LogsRebuild()) {
      VcmLog(VcmLogLevel::kInfo, id_, "CodecVersion:%.48s, ReleaseTime:%.28s, uiCompileVersion:%u",
             version.CodecVersion, version.ReleaseTime, version.uiCompileVersion);
    }
    const int32_t created = slots.g_pfnIKV265D_Create(&handle_, &init);
    if (created != 0) {
      if (LogsRebuild()) {
        VcmLog(VcmLogLevel::kError, id_, "IKV265D_Create Failed! Return Code:0x%x", created);
        Trace::AddReport("LOG_MSG_TAG", "IKV265D_Create_Failed: %x", static_cast<uint32_t>(created));
      }
      // A null handle makes HasInstance() report false, and the next InitDecode() tries to create
      // again.
      handle_ = nullptr;
      return kCodecError;
    }
  }
  return CompleteInit(copy, number_of_cores);
}

int32_t H265SoftDecoder::Decode(const EncodedImage& input, DecodedSizeInfo* decoded, const FragmentationHeader*,
                                const CodecSpecificInfo*, int64_t render_time_ms, uint8_t) {
  const int32_t checked = CheckInput(input, render_time_ms, "H265SoftDecoder::Decode");
  if (checked != 0) return checked;
  TakeFrameState(input);
  const uint16_t orientation = TakeOrientation(input);

  IH265D_INARGS in{};
  in.pStream = input._buffer;
  in.uiStreamLen = input._length;
  in.ulTimeStamp = input._timeStamp;
  in.DecodeMode = 0;
  IH265D_OUTARGS out{};
  out.eDecodeStatus = IH265D_STATUS_NONE;
  // The two clock readings enclose only the library call, so plane copying and delivery don't
  // count towards the decode time.
  const int64_t t0 = clock_.NowMs();
  const int32_t result = H265DecoderSlots().g_pfnIKV265D_DecodeAU(handle_, &in, &out);
  const int64_t t1 = clock_.NowMs();
  if (result != 0) VcmLog(VcmLogLevel::kInfo, id_, "dec_ret:%x", result);
  const bool picture = out.eDecodeStatus == IH265D_PIC_OUTPUT;
  // A lost reference is treated like success, so its picture is still delivered. Other errors
  // return a failure if no picture came out; with one, the frame is timed and finished and 0 is
  // returned, but the picture is not handed over.
  if (result != IH265D_OK && result != IH265D_WARN_REF_LOST) {
    if (!picture) {
      VcmLog(VcmLogLevel::kError, id_, "dec_ret:0x%x in 265 Decode iHookFrameCnt %d", result, 0);
      return result == IH265D_ERR_MEMORY ? kCodecNeedsReset : kCodecError;
    }
    VcmLog(VcmLogLevel::kError, id_, "dec_ret:0x%x in 265 Decode", result);
    times_.Add(t0, t1, slow_threshold_ms_);
    FinishFrame();
    return 0;
  }
  // Success without a picture (the decoder needs more data) delivers nothing.
  if (picture) {
    const uint32_t w = out.uiDecWidth;
    const uint32_t h = out.uiDecHeight;
    // An instance created for 1280x720 has a 1280x736 picture refused here, before any buffer is
    // requested or plane copied.
    if (w > max_width_ || h > max_height_ || w == 0 || h == 0) {
      VcmLog(VcmLogLevel::kError, id_, "decode_info.uiDecWidth:%u,decode_info.uiDecHeight:%u", w, h);
      return kCodecError;
    }
    if (!EnsureBuffer(w, h)) {
      VcmLog(VcmLogLevel::kError, id_, "buf==null in 265 Decode!!return OVX_VIDEO_CODEC_MEMORY(-3)");
      return kCodecNoMemory;
    }
    if (!CopyPlanes(w, h, {out.pucOutY, out.uiYStride}, {out.pucOutU, out.uiUVStride}, {out.pucOutV, out.uiUVStride})) {
      VcmLog(VcmLogLevel::kError, id_, "buf==null in 265 Decode !!");
      return kCodecNoMemory;
    }
    _decodedImage.width = w;
    _decodedImage.height = h;
    _decodedImage.time_stamp = input._timeStamp;
    _decodedImage.frame_state = current_state_;
    _decodedImage.orientation = orientation;
    // I420 size, a full luma plane plus two quarter-size chroma planes: 640x360 gives 345600
    // bytes.
    _decodedImage.length = w * h * 3 / 2;
    FillSizeInfo(decoded);
    HandOver();
    last_time_stamp_ = input._timeStamp;
  }
  times_.Add(t0, t1, slow_threshold_ms_);
  FinishFrame();
  return 0;
}

bool H265SoftDecoder::HasInstance() const { return handle_ != nullptr; }

int32_t H265SoftDecoder::DeleteInstance() {
  const int32_t result = H265DecoderSlots().g_pfnIKV265D_Delete(handle_);
  // The handle is kept when deletion fails, so HasInstance() stays true and the instance is not
  // forgotten.
  if (result == 0) handle_ = nullptr;
  return result;
}

}  // namespace ovx_engine
