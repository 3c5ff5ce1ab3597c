/*
 * Stands between the coding module and two H.265 encoders, one software and one hardware, and
 * picks the one that gets each picture. InitEncode builds what the codec type needs: encoders and,
 * except for the software type, a pre-analysis handle. Encode looks at the foreground window, then
 * has the picture analysed for its scene, route and QP and passes it on. Finished pictures come
 * back through Encoded, which filters them, reports their size to the rate control and calls the
 * receiver. pvc_lock_ keeps handle and route steady while a picture is analysed or delivered.
 */
#include "video_coding/codecs/h265/adapter/h265_encoder_adapter.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"
#include "video_coding/codecs/h265/soft/h265_soft_encoder.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int32_t kRouteSoftware = 0;
constexpr int32_t kRouteHardware = 1;
constexpr int32_t kPvcMode = 2;
constexpr int32_t kHierarchyRatioMode = 3;
constexpr int32_t kNotCreated = -3;
constexpr int32_t kPvcCreateFailed = -15;
constexpr uint32_t kPvcMaxLogLevel = 3;
// A class of the window manager's own: the desktop and the task bar are no window of the shared content.
constexpr std::array<std::string_view, 2> kShellClasses = {"Shell_TrayWnd", "Progman"};
// Class names of media players (case-sensitive parts).
constexpr std::array<std::string_view, 8> kPlayerClassParts = {"Play",      "play",    "CWmp", "WMP",
                                                               "XLUEFrame", "WndBase", "Qiyi", "BDUIDialog"};
// One player shows a control bar of this height in its own window: that window is no picture.
constexpr int32_t kPlayerControlBarHeight = 69;

// The slow-encode threshold is shared by every adapter of the process; the frame counts are each one's.
std::atomic<uint32_t> g_slow_encode_ms{0};

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Blocks from here must go back through PvcAlignedFree, its counterpart; the library gets both in
// CreatePvc. The two context words are not used.
void* PvcAlignedMalloc(uintptr_t, uintptr_t, uint32_t size) { return AlignedMalloc16(size); }
void PvcAlignedFree(uintptr_t, uintptr_t, void* block) { AlignedFree16(block); }

void H265HW_log(uintptr_t, uintptr_t, int32_t level, const char* format, ...) {
  // Only levels 0 to 3 are cast to VcmLogLevel below; another one is reported as an error and its
  // message dropped.
  if (level < 0 || static_cast<uint32_t>(level) > kPvcMaxLogLevel) {
    VcmLog(VcmLogLevel::kError, -1, "H265HW log level(%d) is out of range(%d, %d)", level, 0, kPvcMaxLogLevel);
    return;
  }
  std::array<char, 4096> text{};
  va_list args;
  va_start(args, format);
  // Longer messages are cut at 4095 characters and still end in a zero.
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  // The finished text goes in as an argument, so a percent sign in it is not read as a format
  // again.
  VcmLog(static_cast<VcmLogLevel>(level), -1, "%s", text.data());
}

// The size the coding module asked for: the frame's source or crop size where it set one.
uint32_t SecondWidth(const RawImage& frame) { return frame.encode_width != 0 ? frame.encode_width : frame.width; }
uint32_t SecondHeight(const RawImage& frame) { return frame.encode_height != 0 ? frame.encode_height : frame.height; }

// Takes 64-bit sides, so the product of two 32-bit sizes cannot wrap.
uint64_t Area(uint64_t width, uint64_t height) { return width * height; }

}  // namespace

// The makers hold a reference to clock, which must therefore outlive them and the adapter that
// calls them; id is copied.
H265EncoderMakers DefaultH265EncoderMakers(const Clock& clock, int32_t id) {
  H265EncoderMakers makers;
  makers.soft = [&clock, id]() -> std::unique_ptr<H265SoftEncoderFace> {
    return std::make_unique<H265SoftEncoder>(clock, id);
  };
  // Without a supported GPU the hardware encoder refuses its initialisation, and so types 7 and 8 are refused.
  makers.hard = [&clock, id]() -> std::unique_ptr<H265HardEncoderFace> {
    return std::make_unique<H265HardEncoder>(clock, id);
  };
  makers.window = [] { return CreateSystemForegroundWindowQuery(); };
  return makers;
}

H265EncoderAdapter::H265EncoderAdapter(const Clock& clock, int32_t id, H265EncoderMakers makers)
    : clock_(clock), id_(id), makers_(std::move(makers)) {
  // The window query is made once and kept. Without a maker it stays null, and CheckWndType then
  // works with an empty class name.
  if (makers_.window) window_query_ = makers_.window();
}

H265EncoderAdapter::~H265EncoderAdapter() {
  VcmLog(VcmLogLevel::kInfo, id_, "H265EncoderAdapter dying");
  ReleaseEncoders();
}

// Fills in only the encoders that are absent. The software type gets just the software one, type
// kVideoCodecH265Hard just the hardware one, and any other type both. A second call on a set-up
// adapter is logged but goes on, and existing encoders are kept.
int32_t H265EncoderAdapter::CreateEncoder(uint32_t codec_type) {
  if (initialised_) VcmLog(VcmLogLevel::kError, id_, "Adatper already init!!!");
  if (_softEncoder == nullptr && codec_type != kVideoCodecH265Hard) {
    if (makers_.soft) _softEncoder = makers_.soft();
    if (_softEncoder == nullptr) {
      VcmLog(VcmLogLevel::kError, id_, "softEncoder[%p] is null!", static_cast<void*>(_softEncoder.get()));
      return kNotCreated;
    }
    // The adapter registers itself rather than the receiver, so that finished pictures pass
    // through its own Encoded first.
    if (_softEncoder->RegisterEncodeCompleteCallback(this) != 0) {
      VcmLog(VcmLogLevel::kError, id_, "SoftEncoder RegisterEncodeCompleteCallback failed!");
      return kCodecError;
    }
  }
  if (_hardEncoder == nullptr && codec_type != kVideoCodecH265Soft) {
    if (makers_.hard) _hardEncoder = makers_.hard();
    if (_hardEncoder == nullptr) {
      VcmLog(VcmLogLevel::kError, id_, "_hardEncoder[%p] is null!", static_cast<void*>(_hardEncoder.get()));
      return kNotCreated;
    }
    if (_hardEncoder->RegisterEncodeCompleteCallback(this) != 0) {
      VcmLog(VcmLogLevel::kError, id_, "HardEncoder RegisterEncodeCompleteCallback failed!");
      return kCodecError;
    }
  }
  return 0;
}

// Replaces the analysis handle under pvc_lock_, so no picture is analysed with the old one while
// it is deleted. After a failure pvc_ is null, and the next InitEncode that needs a handle tries
// again.
int32_t H265EncoderAdapter::CreatePvc(uint32_t max_width, uint32_t max_height) {
  std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
  if (pvc_ != nullptr) {
    PVC_Delete(pvc_);
    pvc_ = nullptr;
  }
  PVC_INIT_PARAM init{};
  init.userCtx[0] = 1;
  init.userCtx[1] = 0;
  init.iMaxWidth = static_cast<int32_t>(max_width);
  init.iMaxHeight = static_cast<int32_t>(max_height);
  init.sceneMode = kPvcMode;
  init.MallocFxn = &PvcAlignedMalloc;
  init.FreeFxn = &PvcAlignedFree;
  init.LogFxn = &H265HW_log;
  const int32_t result = PVC_Create(&pvc_, &init);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id_, "PVC_Create failed! ret:%d", result);
    pvc_ = nullptr;
    // Out of memory is the caller's out-of-memory failure, as an allocation of the engine's own would be.
    if (result == PVC_ERR_MEMORY) throw std::bad_alloc();
    return kPvcCreateFailed;
  }
  // Recorded only on success, since InitEncode compares later sizes with these to see whether the
  // handle still fits.
  pvc_max_width_ = max_width;
  pvc_max_height_ = max_height;
  return 0;
}

// Sets up in a fixed order: encoders, analysis handle, settings, then each encoder's own
// initialisation. settings must not be null. A failure of the software encoder does not stop the
// hardware one from being set up, but the call still returns kCodecError.
int32_t H265EncoderAdapter::InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                                       uint32_t reserved) {
  if (settings == nullptr) return kCodecBadArgument;
  const uint32_t type = settings->codecType;
  const int32_t created = CreateEncoder(type);
  if (created != 0) return created;

  // The pre-analysis serves types 7 and 8, for pictures up to the size it was made for: a larger call gets a
  // handle made for its size, so that the analysis does not refuse every picture from then on.
  if (type != kVideoCodecH265Soft &&
      (pvc_ == nullptr || settings->width > pvc_max_width_ || settings->height > pvc_max_height_)) {
    const int32_t pvc = CreatePvc(settings->width, settings->height);
    if (pvc != 0) return pvc;
  }
  {
    std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
    // Copied under pvc_lock_ because SetRates changes these fields, and Encoded reads them, on the
    // same lock.
    settings_ = *settings;
    has_settings_ = true;
  }

  int32_t result = 0;
  if (_softEncoder != nullptr && (type == kVideoCodecH265Soft || type == kVideoCodecH265Auto)) {
    _softEncoder->SetEncodeChrCallback(this);
    const int32_t soft = _softEncoder->InitEncode(settings, number_of_cores, max_payload_size, reserved);
    if (soft != 0) {
      VcmLog(VcmLogLevel::kError, id_, "H265SW Errcode:%d", soft);
      Trace::AddReport("ENC_SW_API_FAILED_TAG", "H265SW Errcode:%d", soft);
      result = kCodecError;
    }
  }
  if (_hardEncoder != nullptr && (type == kVideoCodecH265Hard || type == kVideoCodecH265Auto)) {
    _hardEncoder->SetEncodeChrCallback(this);
    uint32_t width = 0;
    uint32_t height = 0;
    const int32_t got = _hardEncoder->GetCodecResolution(&width, &height);
    if (got != 0) {
      VcmLog(VcmLogLevel::kError, id_, "hardEncoder GetCodecSettings failed! ret:%d", got);
      return got;
    }
    const uint64_t old_area = Area(width, height);
    // Area decides, not the sides: 1280x720 is 921600 pixels and 1920x1080 is 2073600, so that
    // step needs a new encoder, while turning 1920x1080 to 1080x1920 does not. An area of 0 means
    // that the encoder reports no size so far.
    if (old_area != 0 && Area(settings->width, settings->height) > old_area) {
      // The hardware encoder's surfaces are made for its first size: a larger call gets an encoder of its own.
      VcmLog(VcmLogLevel::kWarning, id_, "new videoCodec resolution[%u * %u] is larger than old[%d * %d]",
             settings->width, settings->height, static_cast<int32_t>(width), static_cast<int32_t>(height));
      if (_hardEncoder->Release() != 0) {
        VcmLog(VcmLogLevel::kError, id_, "release H265EncoderAdapter failed! ret:%d", kCodecError);
        return kCodecError;
      }
      // CreateEncoder builds only what is null, so the old encoder has to go first.
      _hardEncoder.reset();
      const int32_t again = CreateEncoder(type);
      if (again != 0) {
        // The old encoder is gone and no new one came: the adapter is refused, as when the hardware refuses
        // its set-up, rather than left holding the new settings without an encoder for them.
        Release();
        VcmLog(VcmLogLevel::kError, id_, "Errcode:%d", again);
        return again;
      }
      _hardEncoder->SetEncodeChrCallback(this);
    }
    const int32_t hard = _hardEncoder->InitEncode(settings, number_of_cores, max_payload_size, reserved);
    if (hard != 0) {
      {
        // Notify runs under error_lock_, so RegisterHardEncoderErrorCallback waits for it. The
        // block ends before Release, which does not need the lock.
        std::lock_guard<ovx_engine::Mutex> error(error_lock_);
        if (error_callback_ != nullptr) error_callback_->Notify(hard);
      }
      // Drops the software encoder and the analysis handle too: with the automatic type, a
      // hardware refusal does not fall back to software.
      Release();
      VcmLog(VcmLogLevel::kError, id_, "Errcode:%d", hard);
      Trace::AddReport("ENC_HW_MSDK_API_FAILED_TAG", "Errcode:%d", hard);
      return kCodecError;
    }
  }
  // Reset works only once this is set, so a software failure on the first set-up keeps it refused.
  if (result == 0) initialised_ = true;
  return result;
}

// Compares the window's share of the picture with kPlayerAreaPercent. A null rectangle or an empty
// picture answers false, which also keeps the division below from dividing by zero.
bool H265EncoderAdapter::IsWndAreaTooSmall(uint32_t width, uint32_t height, const H265WindowRect* rect) {
  if (rect == nullptr || width == 0 || height == 0) {
    VcmLog(VcmLogLevel::kError, -1, "invalid params! posLayout[%p], width[%u], height[%u]",
           static_cast<const void*>(rect), width, height);
    return false;
  }
  // In unsigned 32 bits, as the window sizes come.
  const uint32_t window_area =
      static_cast<uint32_t>(rect->bottom - rect->top) * static_cast<uint32_t>(rect->right - rect->left);
  // A 640x360 window on a 1920x1080 picture gives 230400 * 100 / 2073600 = 11 percent, rounded
  // down. Multiplying before dividing matters: the other way round, any window smaller than the
  // picture would give 0.
  return window_area * 100u / (width * height) < kPlayerAreaPercent;
}

// Refreshes window_ and player_window_ for the picture about to be encoded. The class name makes a
// window a candidate, and its rectangle must then be large enough. When the query fails, the
// values of the previous picture stay and its code is returned.
int32_t H265EncoderAdapter::CheckWndType(uint32_t width, uint32_t height) {
  ForegroundWindow foreground;
  if (window_query_ != nullptr) {
    const int32_t queried = window_query_->Query(&foreground);
    if (queried != 0) {
      VcmLog(VcmLogLevel::kError, id_, "chRtn is null!");
      return queried;
    }
  }
  // Cleared for each picture, so a player that has lost the foreground does not linger.
  player_window_ = false;
  window_ = EncoderWindowInfo{};
  window_.iPlayerWindowsIdx = -1;
  const std::string& name = foreground.class_name;
  bool candidate = false;
  for (std::string_view part : kPlayerClassParts) candidate = candidate || Contains(name, part);
  if (candidate) {
    window_.iPlayerWindowsIdx = 0;
    if (Contains(name, "CWmp")) {
      // That player draws into a child of the captured window: the whole picture is video.
      window_.stPlayerWindow = H265WindowRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    } else {
      const H265WindowRect& r = foreground.rect;
      // The control bar is left out by not copying its rectangle, so the test below sees the
      // initial one instead.
      if (!(Contains(name, "WMP") && r.bottom - r.top == kPlayerControlBarHeight)) window_.stPlayerWindow = r;
      const H265WindowRect& p = window_.stPlayerWindow;
      // An inverted or empty rectangle is turned down before the area test, whose unsigned
      // arithmetic could make a large area of it.
      if (p.left >= p.right || p.top >= p.bottom || IsWndAreaTooSmall(width, height, &p)) {
        // stPlayerWindow may still hold the rejected rectangle, so the index alone says whether
        // there is a player.
        window_.iPlayerWindowsIdx = -1;
      }
    }
  }
  player_window_ = window_.iPlayerWindowsIdx != -1;
  bool shell = false;
  for (std::string_view exact : kShellClasses) shell = shell || name == exact;
  // For a shell window stForegroundWindow keeps its initial value.
  if (!shell) window_.stForegroundWindow = foreground.rect;
  window_.IsForegroundWindowMoving = 0;
  return 0;
}

// Reads the hierarchy and rate control flags from the settings of the type in force, refreshes the
// window state, then takes one of two ways. The software type goes straight to its encoder without
// analysis; the other two are analysed first. Before InitEncode the type is unknown, and the
// picture is refused.
int32_t H265EncoderAdapter::Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                   int32_t extra) {
  const uint32_t type = has_settings_ ? settings_.codecType : kVideoCodecUnknown;
  bool hierarchy = false;
  bool hardware_rate_control = false;
  switch (type) {
    case kVideoCodecH265Soft:
      break;
    case kVideoCodecH265Hard:
      hierarchy = settings_.codecSpecific.H265Hard.temporalLayerNum > 1;
      hardware_rate_control = settings_.codecSpecific.H265Hard.internalBitrateCtrl != 0;
      break;
    case kVideoCodecH265Auto:
      hierarchy = settings_.codecSpecific.H265.hierarchical != 0;
      hardware_rate_control = settings_.codecSpecific.H265.hardInternalBitrateCtrl != 0;
      break;
    default:
      VcmLog(VcmLogLevel::kError, id_, "unsupported codecType:%d", type);
      return kCodecBadArgument;
  }
  // Comes before both ways, as each of them uses window_ or player_window_.
  const int32_t checked = CheckWndType(frame.width, frame.height);
  if (checked != 0) {
    VcmLog(VcmLogLevel::kError, id_, "CheckWndType failed! ret:%d", checked);
    return checked;
  }
  if (type == kVideoCodecH265Soft) {
    if (_softEncoder == nullptr) {
      VcmLog(VcmLogLevel::kError, id_, "fail to deliver input image to encoder! route:%d, _softEncoder:%p", _route,
             static_cast<void*>(_softEncoder.get()));
      return kCodecError;
    }
    const int32_t result = _softEncoder->EncodeWithPlayerWindow(frame, info, frame_type, extra, &window_, 0);
    // The condition covers both sides of the ||: a player window or a non-zero encoder state makes
    // it 1.
    video_content_ = player_window_ || _softEncoder->GetEncoderState() != 0 ? 1 : 0;
    return result;
  }
  // Held until the encoder call returns, so CreatePvc, DeletePvc and SetRates cannot change handle
  // or rates in the middle of a picture.
  std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
  return EncodeAnalysed(frame, info, frame_type, extra, type, hierarchy, hardware_rate_control);
}

// Runs with pvc_lock_ held by Encode. The order matters: the analysis gives the scene, the scene
// may change the route and ask for a key frame, and both go into the QP. Only then is the picture
// handed to an encoder.
int32_t H265EncoderAdapter::EncodeAnalysed(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                           int32_t extra, uint32_t type, bool hierarchy, bool hardware_rate_control) {
  // The analysis reads three planes laid out by the buffer's own size.
  const uint64_t luma = Area(frame.width, frame.height);
  // Three planes with chroma halved both ways take 3/2 of the luma size: 1280x720 needs 921600 * 3
  // / 2 = 1382400 bytes. A shorter buffer would be read past its end.
  if (frame.buffer == nullptr || frame.length < luma * 3 / 2) {
    VcmLog(VcmLogLevel::kError, id_, "PVC_PreAnalyse failed! ret:%d", PVC_ERR_PLANE);
    return kCodecBadArgument;
  }
  // The settings hold kilobits a second, the analysis takes bits: 2000 becomes 2000000.
  const int32_t bitrate_bps = static_cast<int32_t>(settings_.startBitrate * 1000);
  const int32_t framerate = settings_.maxFramerate;
  PVC_PREA_INARGS in{};
  in.pY = frame.buffer;
  in.pU = frame.buffer + luma;
  // U starts after the luma and takes a quarter of its size, so V starts at 5/4: for 1280x720, U
  // is at 921600 and V at 1152000.
  in.pV = frame.buffer + static_cast<uint32_t>(luma * 5 / 4);
  in.timeStamp = frame.time_stamp;
  const bool key_asked = frame_type != nullptr && *frame_type == kEncKeyFrame;
  in.keyFrame = key_asked ? 1 : 0;
  in.PicWidth = static_cast<int32_t>(frame.width);
  in.PicHeight = static_cast<int32_t>(frame.height);
  in.bitrate = bitrate_bps;
  in.framerate = framerate;
  // The same share that IsWndAreaTooSmall applies to the window, so window and picture analysis
  // use one limit.
  in.videoAreaRatioPar = static_cast<int32_t>(kPlayerAreaPercent);
  in.reservedSwitch1 = 1;
  in.reservedSwitch2 = 1;
  in.enableScrollCheck = 1;
  PVC_PREA_OUTARGS out{};
  const int32_t analysed = PVC_PreAnalyse(pvc_, &in, &out);
  if (analysed != 0) {
    VcmLog(VcmLogLevel::kError, id_, "PVC_PreAnalyse failed! ret:%d", analysed);
    return kCodecBadArgument;
  }
  // The condition is the whole || expression: a player window makes the scene video even when the
  // analysis sees none.
  const int32_t scene = player_window_ || out.isVideoOut == 1 ? kSceneVideo : kSceneScreen;
  // Follows each picture at once, while the route and tracked_scene_ wait for kRouteHoldMs.
  video_content_ = scene == kSceneVideo ? 1 : 0;

  const int64_t now = clock_.NowMs();
  int32_t key_request = key_asked ? 1 : 0;
  bool route_changed = false;
  bool scene_changed = false;
  if (type == kVideoCodecH265Auto) {
    const int32_t wanted = scene == kSceneVideo ? kRouteHardware : kRouteSoftware;
    // A change needs more than kRouteHoldMs since the last one, so content that flips back and
    // forth does not switch encoders, and force key frames, each time.
    if (wanted != _route && now - change_time_ms_ > kRouteHoldMs) {
      VcmLog(VcmLogLevel::kInfo, id_,
             "route changed from[%d] to [%d], need I frame! wndType[%d], isVideoOut[%d], curTime[%" PRId64
             "], routeBeginTime[%" PRId64 "]",
             _route, wanted, player_window_ ? 1 : 0, out.isVideoOut, now, change_time_ms_);
      _route = wanted;
      change_time_ms_ = now;
      route_changed = true;
      // The other encoder has not coded the preceding pictures, so the stream can only go on from
      // a key frame.
      key_request = 1;
    }
  } else if (scene != tracked_scene_ && now - change_time_ms_ > kRouteHoldMs) {
    VcmLog(VcmLogLevel::kInfo, id_,
           "scene changed from[%d] to [%d], wndType[%d], isVideoOut[%d], curTime[%" PRId64 "], sceneBeginTime[%" PRId64
           "]",
           tracked_scene_, scene, player_window_ ? 1 : 0, out.isVideoOut, now, change_time_ms_);
    // One encoder serves this type throughout, so a new scene asks for no key frame; it is only
    // reported and used for the QP.
    tracked_scene_ = scene;
    change_time_ms_ = now;
    scene_changed = true;
  }

  // Handed over unchanged when the hardware encoder controls its own rate; PVC_CalQPInfo is then
  // not called.
  int32_t qp = kHardwareOwnRateQp;
  if (!hardware_rate_control) {
    PVC_QP_INARGS qin{};
    // Takes key_request rather than key_asked, so a key frame caused by a route change gets its QP
    // as one.
    qin.keyFrame = static_cast<uint32_t>(key_request);
    qin.bitrate = bitrate_bps;
    qin.framerate = framerate;
    qin.hierarchyFlag = hierarchy ? 1 : 0;
    qin.i3PpDiffRatioMode = hierarchy ? kHierarchyRatioMode : 0;
    if (type == kVideoCodecH265Auto) {
      // Follows the route in force, not the scene just seen: while a change to video is still held
      // back, the software encoder goes on with a screen QP.
      qin.sceneMode = _route == kRouteHardware ? kSceneVideo : kSceneScreen;
    } else {
      qin.sceneMode = scene;
    }
    qin.rcType = 0;
    qin.slideWindowPeriod = framerate;
    qin.enableStrictRc = 1;
    qin.maxFrameSizeRatio = 0.0f;
    PVC_QP_OUTARGS qout{};
    const int32_t chosen = PVC_CalQPInfo(pvc_, &qin, &qout);
    if (chosen != 0) {
      VcmLog(VcmLogLevel::kError, id_, "PVC_CalQPInfo failed! ret:%d", chosen);
      return kCodecBadArgument;
    }
    qp = qout.qp;
  }

  if (type == kVideoCodecH265Hard && _hardEncoder != nullptr) {
    if (scene_changed) {
      std::lock_guard<ovx_engine::Mutex> motion(motion_lock_);
      if (motion_callback_ != nullptr) {
        // Sends 1 for video and 0 for screen, the same values Deliver sends as the route, so the
        // receiver reads both types alike.
        motion_callback_->Notify(tracked_scene_ == kSceneVideo ? 1 : 0, SecondWidth(frame), SecondHeight(frame));
      }
    }
    return _hardEncoder->EncodeWithPvcInfo(frame, info, frame_type, extra, key_request, qp);
  }
  return Deliver(frame, info, frame_type, extra, key_request, qp, route_changed);
}

// Hands the picture to the encoder of the current route, or holds it back when its size does not
// suit that encoder. A change of route is reported first, even if the picture is then held back.
int32_t H265EncoderAdapter::Deliver(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                    int32_t extra, int32_t key_frame_request, int32_t qp, bool route_changed) {
  {
    std::lock_guard<ovx_engine::Mutex> motion(motion_lock_);
    if (route_changed && motion_callback_ != nullptr) {
      motion_callback_->Notify(_route, SecondWidth(frame), SecondHeight(frame));
    }
  }
  const auto blocked = [&](uint32_t width, uint32_t height) {
    VcmLog(VcmLogLevel::kWarning, id_,
           "frame blocked! input frame info: w[%u], h[%u], timeStamp[%u], isKeyFrame[%d]; encoder resolution: w[%u], "
           "h[%u]",
           frame.width, frame.height, frame.time_stamp, key_frame_request, width, height);
    // Saves the key frame request for the next picture that gets through; otherwise a route change
    // on a blocked picture would go on without its key frame. The 0 returned makes a blocked
    // picture look like success to the caller.
    pending_key_frame_ |= key_frame_request;
    return 0;
  };
  const uint64_t area = Area(frame.width, frame.height);
  uint32_t width = 0;
  uint32_t height = 0;
  if (_route == kRouteSoftware && _softEncoder != nullptr) {
    const int32_t got = _softEncoder->GetCodecResolution(&width, &height);
    if (got != 0) {
      VcmLog(VcmLogLevel::kError, id_, "softEncoder GetCodecSettings failed! ret:%d", got);
      return got;
    }
    // The two routes test opposite ways. With a software encoder at 1920x1080, a 1280x720 picture
    // is blocked here and a larger one passes.
    if (area < Area(width, height)) return blocked(width, height);
    const int32_t result = _softEncoder->EncodeWithPlayerWindow(frame, info, frame_type, extra, &window_,
                                                                key_frame_request | pending_key_frame_);
    // The saved request went out with this picture and must not force a second key frame.
    pending_key_frame_ = 0;
    return result;
  }
  if (_route == kRouteHardware && _hardEncoder != nullptr) {
    const int32_t got = _hardEncoder->GetCodecResolution(&width, &height);
    if (got != 0) {
      VcmLog(VcmLogLevel::kError, id_, "hardEncoder GetCodecSettings failed! ret:%d", got);
      return got;
    }
    // Here only a picture with more pixels than the encoder's size is blocked; a smaller one
    // passes.
    if (area > Area(width, height)) return blocked(width, height);
    const int32_t result =
        _hardEncoder->EncodeWithPvcInfo(frame, info, frame_type, extra, key_frame_request | pending_key_frame_, qp);
    pending_key_frame_ = 0;
    return result;
  }
  // Reached when the encoder of the current route does not exist.
  VcmLog(VcmLogLevel::kError, id_, "fail to deliver input image to encoder! route:%d, _softEncoder:%p", _route,
         static_cast<void*>(_softEncoder.get()));
  return kCodecError;
}

// Receives the output of both encoders. With the automatic type it first drops what no longer fits
// the route or the order, then teaches the rate control the real size, and last calls the
// receiver.
int32_t H265EncoderAdapter::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                    const FragmentationHeader* frag) {
  // Taken before pvc_lock_; keep that order wherever both are needed, as two orders could lock
  // each other out.
  std::lock_guard<ovx_engine::Mutex> delivery(delivery_lock_);
  std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
  const auto request_ms = static_cast<int64_t>(image._statTime);
  if (settings_.codecType == kVideoCodecH265Auto) {
    const bool hardware = image._codecVariant != 0;
    // After a switch to hardware, a software picture still on its way is dropped, as the stream
    // has moved on to the other encoder. A request time equal to or before the last delivered one
    // is dropped too: after 5000, both 4960 and 5000 go.
    if ((hardware && _route == kRouteSoftware) || (!hardware && _route == kRouteHardware) ||
        request_ms <= last_delivered_request_ms_) {
      VcmLog(VcmLogLevel::kWarning, id_,
             "discard encodedImage!! isHardEncode[%d], _route[%d], frameType[%d], current frame timeStamp[%u], "
             "cusTime[%" PRId64 "], last timeStamp[%" PRId64 "]",
             hardware ? 1 : 0, _route, image._frameType, image._timeStamp, request_ms, last_delivered_request_ms_);
      // 0 tells the encoder that all is well: a dropped picture is no failure of its own.
      return 0;
    }
  }
  last_delivered_request_ms_ = request_ms;
  delivered_width_ = image._width;
  delivered_height_ = image._height;
  if (pvc_ != nullptr) {
    // The rate control counts bits: 12500 bytes are 100000. Dropped pictures do not get here, so
    // their size is not learned.
    const int32_t learned = PVC_RcNewPostProcess(pvc_, static_cast<int32_t>(image._length * 8));
    if (learned != 0) {
      VcmLog(VcmLogLevel::kError, id_, "PVC_RcNewPostProcess failed! ret:%d", learned);
      return kCodecError;
    }
  }
  // Loaded once into a local, so a registration on another thread cannot turn it null between the
  // test and the call.
  EncodedImageCallback* callback = callback_.load();
  if (callback == nullptr) return kCodecUninitialized;
  // Counts only pictures that go to a receiver, so those arriving without one do not show in the
  // statistics.
  counts_.Add(image._frameType == kEncKeyFrame, image._length);
  // The receiver runs with delivery_lock_ and pvc_lock_ held, so slow work there delays the next
  // analysed picture.
  return callback->Encoded(image, info, frag);
}

void H265EncoderAdapter::OnInputPicture(uint32_t value) {
  if (EncodedImageCallback* callback = callback_.load()) callback->OnInputPicture(value);
}

int32_t H265EncoderAdapter::KeyFrameQuery() {
  EncodedImageCallback* callback = callback_.load();
  // Without a receiver nobody asks for a key frame, hence 0.
  return callback != nullptr ? callback->KeyFrameQuery() : 0;
}

// Takes the times before and after one encode from either encoder and adds them to the delay
// figures, judged by the threshold in force at that moment.
void H265EncoderAdapter::ChrCallback(uint32_t hardware, int64_t before_ms, int64_t after_ms) {
  std::lock_guard<ovx_engine::Mutex> stats(statistics_lock_);
  // A clock that ran backwards would put a negative delay into the averages, so such a pair is
  // left out.
  if (before_ms > after_ms) {
    VcmLog(VcmLogLevel::kError, id_, "beforeEncTime:%" PRId64 ", afterEncTime:%" PRId64 ", isHardEncode:%d", before_ms,
           after_ms, hardware);
    return;
  }
  times_.Add(before_ms, after_ms, g_slow_encode_ms.load());
}

// Stores the receiver in the adapter and registers the adapter itself with the encoders. It may
// come before InitEncode, as CreateEncoder does the same registration for encoders made later. It
// does not wait for a delivery under way, so the previous receiver must outlive that one.
int32_t H265EncoderAdapter::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_.store(callback);
  int32_t result = 0;
  if (_softEncoder != nullptr && _softEncoder->RegisterEncodeCompleteCallback(this) != 0) result = kCodecError;
  if (_hardEncoder != nullptr && _hardEncoder->RegisterEncodeCompleteCallback(this) != 0) result = kCodecError;
  return result;
}

// Shares error_lock_ with the Notify call, so once this returns the previous callback is no longer
// running and will not be called again.
int32_t H265EncoderAdapter::RegisterHardEncoderErrorCallback(HardEncoderErrorCallback* callback) {
  std::lock_guard<ovx_engine::Mutex> error(error_lock_);
  error_callback_ = callback;
  return 0;
}

// Works the same way with motion_lock_, which both motion notifications hold.
int32_t H265EncoderAdapter::RegisterMotionCallback(EncoderMotionCallback* callback) {
  std::lock_guard<ovx_engine::Mutex> motion(motion_lock_);
  motion_callback_ = callback;
  return 0;
}

// Gathers the figures in steps under separate locks, so sizes, counts and delays may belong to
// slightly different moments. A null stats is accepted and gives 0.
int32_t H265EncoderAdapter::GetEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return 0;
  {
    // Encoded holds this lock during the receiver's call, so the query waits for a delivery under
    // way.
    std::lock_guard<ovx_engine::Mutex> delivery(delivery_lock_);
    stats->imageWidth = delivered_width_;
    stats->imageHeight = delivered_height_;
  }
  stats->encFrameCounts = counts_.frames();
  stats->bufferData = counts_.bytes();
  std::lock_guard<ovx_engine::Mutex> lock(statistics_lock_);
  stats->maxEncodeDelay = times_.max_avg();
  stats->minEncodeDelay = times_.min_avg();
  stats->meanEncodeDelay = times_.overall_avg();
  stats->currentEncodeDelay = times_.current_avg();
  stats->sndFirFrameCount = static_cast<uint32_t>(counts_.key_frames());
  stats->encOverTimeCnt = times_.slow_count();
  return 0;
}

int32_t H265EncoderAdapter::DeletePvc() {
  std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
  // No handle is nothing to release.
  if (pvc_ == nullptr) return 0;
  // A handle that could not be deleted is kept, so a later release can try again.
  if (PVC_Delete(pvc_) != 0) return kCodecError;
  pvc_ = nullptr;
  pvc_max_width_ = pvc_max_height_ = 0;
  return 0;
}

// Goes on after a failure, so one encoder that refuses does not keep the other or the handle
// alive. An encoder is destroyed only after its Release succeeded; one that failed stays for
// another attempt.
int32_t H265EncoderAdapter::ReleaseEncoders() {
  int32_t result = 0;
  if (_softEncoder != nullptr) {
    if (_softEncoder->Release() == 0) {
      _softEncoder.reset();
    } else {
      result = kCodecError;
    }
  }
  if (_hardEncoder != nullptr) {
    if (_hardEncoder->Release() == 0) {
      _hardEncoder.reset();
    } else {
      result = kCodecError;
    }
  }
  if (DeletePvc() != 0) result = kCodecError;
  return result;
}

int32_t H265EncoderAdapter::Release() {
  // Cleared first and whatever the outcome, so Reset is refused even after a partly failed
  // release.
  initialised_ = false;
  const int32_t result = ReleaseEncoders();
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id_, "release H265EncoderAdapter failed! ret:%d", result);
    return result;
  }
  VcmLog(VcmLogLevel::kInfo, id_, "release H265EncoderAdapter successfully!");
  return 0;
}

int32_t H265EncoderAdapter::Reset() {
  // Without a complete InitEncode there is no encoder state to reset.
  if (!initialised_) return kCodecUninitialized;
  const uint32_t type = settings_.codecType;
  int32_t result = 0;
  // The type is tested as well, since an encoder made for an earlier type may still exist. Both
  // resets are tried even when the first fails.
  if (_softEncoder != nullptr && (type == kVideoCodecH265Soft || type == kVideoCodecH265Auto) &&
      _softEncoder->Reset() != 0) {
    result = kCodecError;
  }
  if (_hardEncoder != nullptr && (type == kVideoCodecH265Hard || type == kVideoCodecH265Auto) &&
      _hardEncoder->Reset() != 0) {
    result = kCodecError;
  }
  return result;
}

// Stores the new rates for the QP calculation, then passes them to the encoders that control their
// own rate.
int32_t H265EncoderAdapter::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  VcmLog(VcmLogLevel::kInfo, id_, "SetRates newBitRateKbit:%u, frameRate:%u", bitrate_kbps, frame_rate);
  uint32_t type = 0;
  bool hardware_rate_control = false;
  {
    std::lock_guard<ovx_engine::Mutex> pvc(pvc_lock_);
    settings_.startBitrate = bitrate_kbps;
    // settings_ keeps the rate in eight bits, so frame_rate should stay within 255; the encoders
    // get the full value.
    settings_.maxFramerate = static_cast<uint8_t>(frame_rate);
    type = settings_.codecType;
    // Each type has its own flag. For the software type the value read here has no effect, as the
    // hardware branch below tests the type again.
    hardware_rate_control = type == kVideoCodecH265Hard ? settings_.codecSpecific.H265Hard.internalBitrateCtrl == 1
                                                        : settings_.codecSpecific.H265.hardInternalBitrateCtrl == 1;
  }
  int32_t result = 0;
  if (_softEncoder != nullptr && (type == kVideoCodecH265Soft || type == kVideoCodecH265Auto)) {
    result = _softEncoder->SetRates(bitrate_kbps, frame_rate);
  }
  // Without its own rate control the hardware encoder needs no call: EncodeAnalysed works out each
  // picture's QP from the settings stored above.
  if (_hardEncoder != nullptr && hardware_rate_control &&
      (type == kVideoCodecH265Hard || type == kVideoCodecH265Auto)) {
    result = _hardEncoder->SetRates(bitrate_kbps, frame_rate);
  }
  return result;
}

int32_t H265EncoderAdapter::SetEncodeTimeThreshold(const uint32_t* threshold_ms) {
  // Applies to every adapter in the process from its next ChrCallback on; null leaves the
  // threshold as it is.
  if (threshold_ms != nullptr) g_slow_encode_ms = *threshold_ms;
  return 0;
}

// 1 while the last judged picture was video, 0 for other content.
int32_t H265EncoderAdapter::GetEncoderState() { return video_content_; }

}  // namespace ovx_engine
