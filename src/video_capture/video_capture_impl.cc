/*
 * Takes the pictures a back-end delivers, counts and times them, thins out and converts raw ones
 * to I420, and hands them to the registered receiver. Beside that, Process runs about once a
 * second, or faster while a still picture is set: it reports the frame rate, signals missing
 * pictures, asks for a restart or a mode switch and sends the still picture. Both paths share
 * capture_frame_ and the arrival history under frame_lock_, which stays held during the receiver's
 * call. Frames for the receivers registered by codec type take a separate path under
 * frame_callback_lock_.
 */
#include "video_capture/video_capture_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_video/convert/i420_convert.h"
#include "common_video/video_types.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kArrivalWindowMs = 2000;
constexpr int kArrivalRateEntries = 88;
constexpr int64_t kSlowIntakeMs = 10;
constexpr int64_t kCodedClockPerMs = 90;  // coded frames carry a 90 kHz stamp

// Keeps the low 16 bits for the trace: an id of 0x00020003 is shown as 3.
uint32_t CaptureId(int32_t id) { return static_cast<uint32_t>(id) & 0xFFFF; }

}  // namespace

// The raw type's number is the index, so the table must follow the order of RawVideoType: kMJPEG
// is 10 and finds 11. kReserved13 finds 0, and a number outside the table, such as 99 for
// kUnknown, gives 0 too.
int32_t RawVideoTypeToVideoType(RawVideoType raw_type) {
  static constexpr int32_t kTable[] = {1, 9, 8, 10, 2, 4, 3, 6, 5, 7, 11, 13, 12, 0, 16, 18, 19};
  const auto index = static_cast<int32_t>(raw_type);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kTable))) return 0;
  return kTable[index];
}

// These time marks start at the present, so the first intervals run from construction; starting
// from zero, they would look expired on the first Process call.
VideoCaptureImpl::VideoCaptureImpl(int32_t id, const Clock& clock)
    : id_(id),
      clock_(clock),
      last_rate_report_ms_(clock.NowMs()),
      last_process_ms_(clock.NowMs()),
      last_status_ms_(clock.NowMs()),
      last_delivery_ms_(clock.NowMs()),
      decimator_(0, clock),
      drop_query_decimator_(0, clock),
      second_start_ms_(clock.NowMs()) {
  requested_.width = 640;
  requested_.height = 480;
  requested_.maxFps = 30;
  requested_.rawType = RawVideoType::kI420;
  requested_.codecType = kCodecTypeRaw;
}

// The first two calls take frame_lock_ and so wait for a delivery still running on another thread.
// A back-end must end its grab thread before this point, since the derived part of the object is
// already destroyed here.
VideoCaptureImpl::~VideoCaptureImpl() {
  DeRegisterCaptureDataCallback();
  DeRegisterCaptureCallback();
  DeRegisterCaptureFailCallback();
  DeRegisterRestartCaptureCallback();
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "go out ~VideoCaptureImpl()");
}

// Deliveries call the receiver with frame_lock_ held, so taking it here means that no call to the
// previous receiver is still running on another thread when this returns. The deregistration
// relies on the same.
int32_t VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  data_callback_ = callback;
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterCaptureDataCallback");
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  std::scoped_lock lock(api_lock_, frame_lock_);
  data_callback_ = nullptr;
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "DeRegisterCaptureDataCallback");
  return 0;
}

// One receiver for each codec type. To put another in place, deregister the type first; the result
// is 0 even when the new receiver was not taken.
int32_t VideoCaptureImpl::RegisterCaptureFrameCallback(VideoCaptureDataCallback* callback, int32_t frame_type) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterCaptureFrameCallback, frame_type %d", frame_type);
  std::lock_guard lock(frame_callback_lock_);
  frame_callbacks_.emplace(frame_type, callback);  // an existing entry for the type is kept
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureFrameCallback(int32_t frame_type) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "DeRegisterCaptureFrameCallback frametype=%d", frame_type);
  std::lock_guard lock(frame_callback_lock_);
  frame_callbacks_.erase(frame_type);
  return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack* callback) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  feedback_callback_ = callback;
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterCaptureCallback %p", static_cast<void*>(callback));
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureCallback() {
  std::scoped_lock lock(api_lock_, frame_lock_);
  feedback_callback_ = nullptr;
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "DeRegisterCaptureCallback");
  return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureFailCallback(CaptureFailNotify* callback) {
  fail_callback_.Set(callback);
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterCaptureFailCallback:%p", static_cast<void*>(callback));
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureFailCallback() {
  fail_callback_.Clear();
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "DeRegisterCaptureFailCallback");
  return 0;
}

int32_t VideoCaptureImpl::RegisterRestartCaptureCallback(RestartCaptureCallback* callback) {
  restart_callback_.Set(callback);
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterRestartCaptureCallback start");
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterRestartCaptureCallback() {
  restart_callback_.Clear();
  return 0;
}

// Keeps the request for RequestedCapability and opens nothing, hence -1: the base has no device of
// its own.
int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability& capability) {
  std::lock_guard lock(api_lock_);
  requested_ = capability;
  return -1;
}

VideoCaptureCapability VideoCaptureImpl::RequestedCapability() const {
  std::lock_guard lock(const_cast<ovx_engine::Mutex&>(api_lock_));
  return requested_;
}

// Needs both locks: RequestedCapability reads requested_ under api_lock_, while ConvertRawFrame
// reads its interlaced value under frame_lock_.
void VideoCaptureImpl::SetCaptureCapabilities(const VideoCaptureCapability& requested,
                                              const VideoCaptureCapability& current) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  requested_ = requested;
  frame_info_ = current;
}

// IncomingFrame overwrites this with each picture's own description, before the picture may be
// dropped or fail to convert. The cast is there because locking changes the mutex in a const
// method.
VideoCaptureCapability VideoCaptureImpl::CurrentDeviceCfgCap() const {
  std::lock_guard lock(const_cast<ovx_engine::Mutex&>(frame_lock_));
  return frame_info_;
}

// Reads atomics without frame_lock_, so it does not wait for a delivery in progress; the three
// values may therefore stem from slightly different moments. The reserved field is left as the
// caller had it.
int32_t VideoCaptureImpl::GetChrCapStatistics(CaptureModuleStatistics* statistics) {
  if (statistics == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "NULL == pCapStatistics");
    return -1;
  }
  statistics->frames_in = frames_in_.load();
  statistics->late_frames = late_frames_.load();
  statistics->measured_rate = measured_rate_.load();
  return 0;
}

int32_t VideoCaptureImpl::SetChrCapStatistics(const CaptureModuleStatistics* statistics) {
  if (statistics == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "NULL == pCapStatistics");
    return -1;
  }
  // Here the first field is an interval in milliseconds, not a count. Don't pass back a record
  // that GetChrCapStatistics filled: 300 counted frames would become a late-frame interval of 300
  // ms.
  overtime_ms_ = static_cast<uint32_t>(statistics->frames_in);
  return 0;
}

int32_t VideoCaptureImpl::SetCaptureRotation(int32_t code) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "rotation:%d", code);
  if (code == 0 || code == 5 || code == 10 || code == 15) rotation_ = 0;
  return 0;
}

int32_t VideoCaptureImpl::EnableFrameRateCallback(bool enable) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  frame_rate_report_ = enable;
  // Starts a new interval, so the first report comes more than a second after enabling.
  if (enable) last_rate_report_ms_ = clock_.NowMs();
  return 0;
}

int32_t VideoCaptureImpl::EnableNoPictureAlarm(bool enable) {
  std::scoped_lock lock(api_lock_, frame_lock_);
  no_picture_alarm_ = enable;
  return 0;
}

// Each requester has at most one entry and the highest rate wins: with 15 and 30 the target is 30,
// and when the second requester sends 0 its entry goes and the target falls to 15. With no entry
// left, the decimator is not touched. frame_lock_ is taken inside rate_lock_, so code that holds
// frame_lock_ must not wait for rate_lock_.
int32_t VideoCaptureImpl::CVS_SetFrameRate(uint16_t requester_id, uint32_t frame_rate) {
  std::lock_guard lock(rate_lock_);
  rate_requests_.erase(requester_id);
  if (frame_rate != 0) rate_requests_[requester_id] = frame_rate;
  uint32_t target = 0;
  for (const auto& [requester, rate] : rate_requests_) target = std::max(target, rate);
  OVX_TRACE(kModuleAll, kLevelDebug, id_, "target framerate:%u", target);
  if (target != 0) {
    // The decimator belongs to the frame path.
    std::lock_guard frame(frame_lock_);
    decimator_.SetTargetFrameRate(static_cast<int32_t>(target));
  }
  return 0;
}

// Index 0 holds the newest arrival and the oldest one falls off the end. The ranges overlap, so
// the shift has to run from the back. Needs frame_lock_.
void VideoCaptureImpl::PushArrivalTime(int64_t now_ms) {
  std::move_backward(arrivals_ms_.begin(), arrivals_ms_.end() - 1, arrivals_ms_.end());
  arrivals_ms_[0] = now_ms;
  last_delivery_ms_ = now_ms;
}

// Counts the arrivals before the newest one, up to two seconds back, and divides by the time since
// the oldest counted. At 100 pictures a second the count stops at 88, but those span 880 ms and
// still give 100. A single recent arrival gives 0, because index 0 is not counted.
uint32_t VideoCaptureImpl::ComputeArrivalRate(int64_t now_ms) const {
  int count = 0;
  int64_t last = 0;
  for (int i = 1; i <= kArrivalRateEntries && i < kArrivalHistory; ++i) {
    const int64_t t = arrivals_ms_[i];
    // The times run from new to old, so the first unused or expired entry ends the search.
    if (t <= 0 || now_ms - t > kArrivalWindowMs) break;
    ++count;
    last = t;
  }
  if (count == 0) return 0;
  if (now_ms - last > 0) {
    return static_cast<uint32_t>(static_cast<float>(count) * 1000.0f / static_cast<float>(now_ms - last) + 0.5f);
  }
  return static_cast<uint32_t>(count);
}

// Copies each even row over the odd row below it, in place, on the converted I420 picture. With a
// height of 6, luma rows 0, 2 and 4 fill 1, 3 and 5; of the three chroma rows, 0 fills 1 and row 2
// stays.
void VideoCaptureImpl::LineDouble(uint32_t width, uint32_t height) {
  uint8_t* y = capture_frame_.Buffer();
  for (uint32_t row = 0; row + 1 < height; row += 2) std::memcpy(y + (row + 1) * width, y + row * width, width);
  // Chroma rows too go in whole pairs: an odd last row stays as it is.
  const uint32_t chroma_width = width / 2;
  const uint32_t chroma_height = height / 2;
  uint8_t* u = y + width * height;
  uint8_t* v = u + chroma_width * chroma_height;
  for (uint8_t* plane : {u, v}) {
    for (uint32_t row = 0; row + 1 < chroma_height; row += 2) {
      std::memcpy(plane + (row + 1) * chroma_width, plane + row * chroma_width, chroma_width);
    }
  }
}

int32_t VideoCaptureImpl::ConvertRawFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                                          int32_t deinterleave) {
  const auto type = static_cast<VideoType>(RawVideoTypeToVideoType(frame_info.rawType));
  const uint32_t expected = CalcBufferSize(type, frame_info.width, frame_info.height);
  // The sign is tested before the cast, which would turn -1 into 4294967295. The length must match
  // the format exactly; a longer buffer is refused as well.
  if (length < 0 || expected != static_cast<uint32_t>(length)) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Wrong frame length(%u %d)", expected, length);
    return -1;
  }
  // Worked out in 64 bits because the product can pass 32 bits before the division: 20000 x 20000
  // x 12 is 4800000000, though the result of 600000000 would fit. A 640x480 picture needs 460800
  // bytes.
  const uint64_t i420_size = uint64_t{frame_info.width} * frame_info.height * 12 / 8;
  if (i420_size == 0 || i420_size > UINT32_MAX ||
      capture_frame_.VerifyAndAllocate(static_cast<uint32_t>(i420_size)) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Failed allocate,alloc size:%llu",
              static_cast<unsigned long long>(i420_size));
    return -1;
  }
  capture_frame_.stage_word16 = 0;
  const int32_t converted =
      ConvertToI420(type, data, static_cast<size_t>(length), frame_info.width, frame_info.height,
                    capture_frame_.Buffer(), requested_.interlaced, rotation_, capture_frame_.Size());
  if (converted <= 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Failed type %d to I420", static_cast<int32_t>(frame_info.rawType));
    return -1;
  }
  capture_frame_.SetRawVideoType(static_cast<int32_t>(RawVideoType::kI420));
  capture_frame_.SetLength(static_cast<uint32_t>(converted));
  // Has to follow the conversion, since it works on the I420 planes and not on the device's
  // format.
  if (deinterleave == 1) LineDouble(frame_info.width, frame_info.height);
  capture_frame_.SetWidth(static_cast<int32_t>(frame_info.width));
  capture_frame_.SetHeight(static_cast<int32_t>(frame_info.height));
  return 0;
}

// The steps are ordered on purpose: statistics and hooks see each picture with data, then the
// decimator may drop a raw one before the cost of converting it. A dropped picture returns 0 like
// a delivered one; -1 means missing data, a wrong length or a failed allocation or conversion.
int32_t VideoCaptureImpl::IncomingFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                                        int32_t deinterleave, int64_t captureTime) {
  if (data == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "videoFrame is NULL");
    return -1;
  }
  std::lock_guard lock(frame_lock_);
  frame_info_ = frame_info;
  ++frames_in_;
  const int64_t start_ms = clock_.NowMs();
  // The first picture has no predecessor and is never late. The limit itself is still in time:
  // with an interval of 100 ms, a gap of 101 ms counts.
  if (previous_frame_valid_ && start_ms - previous_frame_ms_ > int64_t{overtime_ms_.load()}) ++late_frames_;
  ++frames_this_second_;
  // The picture that closes the period is counted in it: with one every 33 ms from the start, the
  // 31st arrives at 1023 ms and gives 31000 / 1023 = 30. The divisor is at least 1000 here.
  if (start_ms - second_start_ms_ >= kSecondMs) {
    measured_rate_ = frames_this_second_ * 1000 / static_cast<uint32_t>(start_ms - second_start_ms_);
    second_start_ms_ = start_ms;
    frames_this_second_ = 0;
  }
  previous_frame_ms_ = start_ms;
  previous_frame_valid_ = true;
  // Recorded before any drop, so a picture the decimator discards still shows that the device is
  // delivering. This also holds back the still picture.
  PushArrivalTime(start_ms);
  if (length > 0) {
    // The input hooks see the bytes as the device delivered them, before any conversion.
    DataHookFrameInfo info;
    info.raw_video_type = static_cast<int32_t>(frame_info.rawType);
    info.codec_type = frame_info.codecType;
    info.width = static_cast<int32_t>(frame_info.width);
    info.height = static_cast<int32_t>(frame_info.height);
    info.data = const_cast<uint8_t*>(data);
    info.buffer_size = info.length = static_cast<uint32_t>(length);
    input_hook_.Invoke([&](DataHook& hook) {
      // Each hook gets its own copy of the record, so changes to its fields don't reach the next
      // hook. The picture bytes are shared, though, and a write to them would reach the conversion
      // below.
      DataHookFrameInfo seen = info;
      hook.OnHookData(&seen);
    });
    input_record_.Invoke([&](DataHook& record) {
      DataHookFrameInfo seen = info;
      record.OnHookData(&seen);
    });
  }

  if (frame_info.codecType == kCodecTypeRaw) {
    decimator_.UpdateIncomingFrameRate();
    if (decimator_.DropFrame()) {
      OVX_TRACE(kModuleCapt, kLevelWarning, id_, "id(%u) Drop frame due to frame rate in capture module",
                CaptureId(id_));
      return 0;
    }
    if (ConvertRawFrame(data, length, frame_info, deinterleave) != 0) return -1;
  } else {
    if (length <= 0) return -1;
    // The buffer is only reallocated when the coded picture is larger than what it already holds.
    if (static_cast<uint32_t>(length) > capture_frame_.Size() &&
        capture_frame_.VerifyAndAllocate(static_cast<uint32_t>(length)) != 0) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "Failed length:%d error:%d", length, -1);
      return -1;
    }
    std::memcpy(capture_frame_.Buffer(), data, static_cast<size_t>(length));
    capture_frame_.SetLength(static_cast<uint32_t>(length));
    capture_frame_.SetWidth(static_cast<int32_t>(frame_info.width));
    capture_frame_.SetHeight(static_cast<int32_t>(frame_info.height));
  }

  // A time given by the back-end is used as it is. Otherwise the clock supplies it, and a second
  // picture within the same millisecond is left out with result 0, so that clock-stamped pictures
  // never repeat the previous stamp.
  if (captureTime != 0) {
    capture_frame_.SetRenderTime(captureTime);
  } else {
    const int64_t now_ms = clock_.NowMs();
    if (now_ms == last_render_ms_) {
      OVX_TRACE(kModuleCapt, kLevelWarning, id_, "id(%u) same(%lld)", CaptureId(id_), static_cast<long long>(now_ms));
      return 0;
    }
    capture_frame_.SetRenderTime(now_ms);
    last_render_ms_ = now_ms;
  }
  if (data_callback_ != nullptr) data_callback_->OnIncomingCapturedFrame(id_, capture_frame_, frame_info.codecType);

  const int64_t elapsed_ms = clock_.NowMs() - start_ms;
  if (elapsed_ms > kSlowIntakeMs) {
    OVX_TRACE(kModuleCapt, kLevelWarning, id_, "id(%u) times(%lld)", CaptureId(id_),
              static_cast<long long>(elapsed_ms));
  }
  return 0;
}

// Shares last_render_ms_ with the other intake paths, so a texture in the same millisecond as the
// last stamp is skipped, here before it is counted in frames_in_.
int32_t VideoCaptureImpl::IncomingFrameTexture(const int32_t (&words)[6]) {
  std::lock_guard lock(frame_lock_);
  const int64_t now_ms = clock_.NowMs();
  if (now_ms == last_render_ms_) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Current time is the same as _lastRenderTime(%lld)",
              static_cast<long long>(now_ms));
    return 0;
  }
  ++frames_in_;
  last_render_ms_ = now_ms;
  CaptureTextureFrame frame;
  std::copy(std::begin(words), std::end(words), frame.words);
  frame.render_time_ms = now_ms;
  if (data_callback_ != nullptr) data_callback_->OnIncomingCapturedTextureFrame(id_, frame);
  return 0;
}

// The two locks are taken one after the other, never together. The receiver runs under
// frame_callback_lock_, so a deregistration from another thread waits for it. Missing data gives
// an empty frame that is still delivered, and the result is 0 even without a receiver for the
// codec type.
int32_t VideoCaptureImpl::IncomingFrameCoded(const uint8_t* data, int32_t length,
                                             const VideoCaptureCapability& frame_info, int32_t flag) {
  {
    std::lock_guard lock(frame_lock_);
    last_render_ms_ = clock_.NowMs();
  }
  std::lock_guard lock(frame_callback_lock_);
  CodedFrameHolder& frame = coded_frame_;
  if (data != nullptr && length > 0) {
    // Reuses the storage the receiver left behind in the swap, if it is large enough.
    frame.data.assign(data, data + length);
  } else {
    frame.data.clear();
  }
  // 1000 ms become 90000. Multiplied in 64 bits and then cut to 32, the stamp wraps after about 13
  // hours, so compare stamps by difference.
  frame.time_stamp = static_cast<uint32_t>(clock_.NowMs() * kCodedClockPerMs);
  frame.width = frame_info.width;
  frame.height = frame_info.height;
  frame.codec_type = frame_info.codecType;
  frame.frame_type = flag == 0 ? kCodedKeyFrame : kCodedDeltaFrame;
  const auto it = frame_callbacks_.find(frame_info.codecType);
  if (it != frame_callbacks_.end() && it->second != nullptr) {
    it->second->OnIncomingCapturedCodedFrame(id_, frame);
  } else {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "VideoCaptureImpl::DeliverCaptureFrame not find callback.");
  }
  return 0;
}

// The pointer must not be null. Without a receiver the answer is 0, for unknown.
int32_t VideoCaptureImpl::QueryConsumerMaximum(int32_t* value) {
  std::lock_guard lock(frame_lock_);
  if (data_callback_ != nullptr) return data_callback_->QueryConsumerMaximum(value);
  *value = 0;
  return 0;
}

// Uses a decimator of its own, so asking doesn't disturb the rate measured in IncomingFrame. Each
// call counts as one arrival: ask once per picture.
int32_t VideoCaptureImpl::CheckDropFrame() {
  std::lock_guard lock(frame_lock_);
  drop_query_decimator_.UpdateIncomingFrameRate();
  return drop_query_decimator_.DropFrame() ? 1 : 0;
}

int32_t VideoCaptureImpl::RequestCameraModeSwitch() {
  restart_callback_.Invoke([](RestartCaptureCallback& callback) { callback.SwitchCameraMode(); });
  return 0;
}

// The callers pass __func__, so the trace names the notification that was sent.
void VideoCaptureImpl::NotifyFail(CaptureFailReason reason, const char* what) {
  OVX_TRACE(kModuleAll, kLevelError, id_, "VideoCaptureImpl::%s capFailNotifyCallBack:%d", what,
            fail_callback_.IsSet() ? 1 : 0);
  fail_callback_.Invoke(
      [&](CaptureFailNotify& callback) { callback.OnCaptureFail(id_, static_cast<int32_t>(reason)); });
}

void VideoCaptureImpl::NotifyDeviceNoPermission() { NotifyFail(CaptureFailReason::kNoPermission, __func__); }
void VideoCaptureImpl::NotifyDeviceBusy() { NotifyFail(CaptureFailReason::kDeviceBusy, __func__); }
void VideoCaptureImpl::NotifyOpenCameraFailed() { NotifyFail(CaptureFailReason::kOpenFailed, __func__); }

int32_t VideoCaptureImpl::SetDeviceImage(const VideoFrame& image, int32_t frame_rate) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "SetDeviceImage, frameRate %d", frame_rate);
  std::scoped_lock lock(api_lock_, frame_lock_);
  if (frame_rate < 1 || frame_rate > 60) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "SetDeviceImage Invalid parameter. frameRate %d", frame_rate);
    return -1;
  }
  if (device_image_.CopyFrame(image) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "could not copy frame newFrame to videoFrame ");
    return -1;
  }
  // Whole milliseconds: 30 gives 33 and 60 gives 16. The range check above rules out a division by
  // zero and keeps the interval from becoming 0, which elsewhere means that no still picture is
  // set.
  device_image_interval_ms_ = 1000 / frame_rate;
  last_device_image_ms_ = clock_.NowMs();
  return 0;
}

uint32_t VideoCaptureImpl::InputRate() { return static_cast<uint32_t>(decimator_.incoming_frame_rate() + 0.5f); }

// Time left of the one-second round, shortened by a still picture that is due earlier: with an
// interval of 33 ms and the last delivery 10 ms ago, the answer is 23. A negative result means the
// round is overdue.
int32_t VideoCaptureImpl::TimeUntilNextProcess() {
  std::lock_guard lock(frame_lock_);
  const int64_t now_ms = clock_.NowMs();
  int64_t wait_ms = kSecondMs - (now_ms - last_process_ms_);
  if (device_image_interval_ms_ != 0) {
    const int64_t image_ms = std::max<int64_t>(0, device_image_interval_ms_ - (now_ms - last_delivery_ms_));
    wait_ms = std::min(wait_ms, image_ms);
  }
  return static_cast<int32_t>(wait_ms);
}

// Allows one switch. A camera that has never delivered gets five rounds without frames; one that
// stopped again after its restart gets two, except on Windows 7.
bool VideoCaptureImpl::NeedCameraModeSwitch() const {
  if (mode_switch_count_ != 0) return false;
  if (frames_in_.load() == 0 && seconds_without_frames_ >= 5) return true;
  return seconds_without_frames_ >= 2 && restart_count_ >= 1 && !is_windows7_;
}

// Runs once per status round, about every second, so the counter is in rounds. A camera that
// delivered and then stops is restarted after two empty rounds, and two more lead to the mode
// switch. restart_count_ stays at 1 when pictures return, so the next stall goes straight to the
// switch.
VideoCaptureImpl::Resume VideoCaptureImpl::TryResumForNoFrame(uint32_t arrival_rate) {
  Resume resume;
  seconds_without_frames_ = arrival_rate != 0 ? 0 : seconds_without_frames_ + 1;
  if (!restart_callback_.IsSet()) return resume;
  if (frames_in_.load() != 0 && seconds_without_frames_ >= 2 && restart_count_ == 0) {
    resume.restart = true;
    ++restart_count_;
    // Also keeps the check below from asking for a switch in the same round as the restart.
    seconds_without_frames_ = 0;
    OVX_TRACE(kModuleCapt, kLevelWarning, id_, "Restart camera, uiOutCapFrames::%llu",
              static_cast<unsigned long long>(frames_in_.load()));
    Trace::AddReport("CAPTURE_TAG", "Restart camera");
  }
  if (NeedCameraModeSwitch()) {
    resume.switch_mode = true;
    ++mode_switch_count_;
    seconds_without_frames_ = 0;
    OVX_TRACE(kModuleCapt, kLevelWarning, id_, "Switch CameMode, uiOutCapFrames::%llu",
              static_cast<unsigned long long>(frames_in_.load()));
    Trace::AddReport("CAPTURE_TAG", "Switch camera mode");
  }
  return resume;
}

int32_t VideoCaptureImpl::Process() {
  Resume resume;
  // The requests are filled in before the still picture is handled, so they are carried out even
  // when the result is -1.
  const int32_t result = ProcessLocked(resume);
  // The capturer restarts the camera through this module: call it with no lock of ours held.
  if (resume.restart) restart_callback_.Invoke([](RestartCaptureCallback& callback) { callback.RestartCamera(); });
  if (resume.switch_mode) {
    restart_callback_.Invoke([](RestartCaptureCallback& callback) { callback.SwitchCameraMode(); });
  }
  return result;
}

int32_t VideoCaptureImpl::ProcessLocked(Resume& resume) {
  std::lock_guard lock(frame_lock_);
  const int64_t now_ms = clock_.NowMs();
  last_process_ms_ = clock_.NowMs();

  const int64_t newest_ms = arrivals_ms_[0];
  if (no_picture_alarm_ && feedback_callback_ != nullptr) {
    // An unchanged newest arrival since the earlier sample means no picture came in between:
    // sampled at 5000 and still 5000 raises the alarm, and 5400 clears it. alarm_state_ keeps the
    // same report from being repeated. Still pictures don't enter the arrival history and so don't
    // clear it.
    if (sampled_newest_ms_ == newest_ms && alarm_state_ != 0) {
      alarm_state_ = 0;
      feedback_callback_->OnNoPictureAlarm(id_, 0);
    } else if (sampled_newest_ms_ != newest_ms && newest_ms != 0 && alarm_state_ != 1) {
      alarm_state_ = 1;
      feedback_callback_->OnNoPictureAlarm(id_, 1);
    }
  }
  if (now_ms - last_rate_report_ms_ > kSecondMs) {
    if (frame_rate_report_ && feedback_callback_ != nullptr) feedback_callback_->OnCaptureFrameRate(id_, InputRate());
    last_rate_report_ms_ = now_ms;
  }
  if (now_ms - last_status_ms_ >= kSecondMs) {
    const uint32_t arrival_rate = ComputeArrivalRate(now_ms);
    OVX_TRACE(kModuleCapt, kLevelDebug, id_,
              "[%s]id(%x) Carema ID:%s, RotateFrame(%d) W(%u) H(%u) inputFps(%u) DecimatedFps(%u) Format(%d)",
              "Cap_Status", CaptureId(id_), MaskTextInBraces(device_unique_name_).c_str(), rotation_, frame_info_.width,
              frame_info_.height, InputRate(), arrival_rate, capture_frame_.RawVideoType());
    last_status_ms_ = now_ms;
    resume = TryResumForNoFrame(arrival_rate);
  }
  // Sampled after the comparison above; done earlier, both values would be equal and the alarm
  // would be raised while pictures arrive.
  if (now_ms - sampled_newest_ms_ >= kSecondMs) sampled_newest_ms_ = newest_ms;

  if (device_image_interval_ms_ != 0 && now_ms - last_delivery_ms_ >= device_image_interval_ms_) {
    last_device_image_ms_ = now_ms;
    // Moved on even without a receiver, as TimeUntilNextProcess would otherwise keep answering 0.
    last_delivery_ms_ = now_ms;
    if (data_callback_ != nullptr) {
      // The receiver gets a frame it may change, so it is handed a fresh copy and device_image_
      // stays intact for the next round.
      if (capture_frame_.CopyFrame(device_image_) != 0) {
        OVX_TRACE(kModuleAll, kLevelError, id_, "could not copy frame _startImage to _captureFrame ");
        return -1;
      }
      capture_frame_.SetRenderTime(clock_.NowMs());
      data_callback_->OnIncomingCapturedFrame(id_, capture_frame_, kCodecTypeRaw);
    }
  }
  return 0;
}

}  // namespace ovx_engine
