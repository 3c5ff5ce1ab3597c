/*
 * Encodes I420 pictures to H.265 in software on a thread of its own, calling the encoder library
 * through a table of function pointers. Encode copies the caller's picture into a single slot and
 * announces it; the thread copies it again, runs the library under the codec lock and passes the
 * result to the registered callback. A picture overwritten in the slot before the thread takes it
 * is not coded. InitEncode must have succeeded and a callback must be registered before Encode
 * accepts a picture. The thread is stopped before the library instance is released, and without
 * holding the codec lock, since a running encode needs that lock.
 */
#include "video_coding/codecs/h265/soft/h265_soft_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "h265_encoder/api/h265e.h"
#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/codecs/codec_time_stats.h"
#include "video_coding/codecs/h265_encoder_entries.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

using namespace ovx_h265e;  // NOLINT(google-build-using-namespace): the library's record names are its own

// How long the encoding thread sleeps at most before it looks at the running flag again;
// StopThread also wakes it directly.
constexpr std::chrono::milliseconds kPictureWait{200};
constexpr int32_t kMaxFrameRate = 60;
// Given to SetRates as the frame rate, this leaves the current frame rate as it is.
constexpr uint32_t kKeepFrameRate = 0xFFFFFFFF;
// SetRates accepts both ends of this range.
constexpr uint32_t kMinBitrateKbps = 40;
constexpr uint32_t kMaxBitrateKbps = 30000;
// There is only one picture slot, so further announcements add no pictures; they merely make the
// thread look at the slot again.
constexpr int kMaxWaitingAnnouncements = 10;

// Engine settings every call gets: constant quality that turns to a bit-rate target once the library finds
// video in the picture, scene cuts, and a key-frame period long enough that only requests make key frames.
constexpr int32_t kIntraPeriod = 1600000;
constexpr int32_t kCrf = 30;
constexpr int32_t kVbvBufferKbit = 8000;
// The create record carries 5.0 and the control record starts with 1.0. SetRates moves the control
// record between the two for instances created at quality level 3.
constexpr float kCreatePeakRatio = 5.0f;
constexpr float kControlPeakRatio = 1.0f;
constexpr int32_t kDebugLevel = 1;

// Quality level 3 instances move between levels 3 and 4 with the bit rate.
constexpr int32_t kAdaptiveQualityLevel = 3;
// The gap between the two limits keeps a rate that wavers from flipping the level: at 2500 kbit/s
// the level stays whatever it was.
constexpr uint32_t kHighQualityKbps = 3000;
constexpr uint32_t kLowQualityKbps = 2000;

constexpr int32_t kSkippedFrame = FRAME_TYPE_STATIC_DROPPED;

// In the tables below, index 1 is taken for effect priority 2 and index 0 for any other priority.
struct QpRange {
  int32_t init, min, max;
};
// Effect priority 2 favours smoothness: a narrower range at the bottom.
constexpr QpRange kCreateQp[2] = {{29, 12, 47}, {32, 30, 47}};
// Sent after creation, so for effect priority 2 the upper limit drops from 47 to 43.
constexpr QpRange kControlQp[2] = {{29, 12, 47}, {32, 30, 43}};

// The slow-encode threshold is shared by every software H.265 encoder of the process; the frame counts are
// each one's.
std::atomic<uint32_t> g_slow_encode_ms{0};

// What a call gets when its settings leave these open: one wavefront worker and quality level 4.
constexpr uint32_t kDefaultWorkers = 1;
constexpr uint32_t kDefaultQualityLevel = 4;

// Zero in the settings means left open. InitEncode compares the resolved values, so changing 0 to
// 1 worker does not rebuild the instance.
uint32_t Workers(const VideoCodecH265& h265) { return h265.wppThreadNum != 0 ? h265.wppThreadNum : kDefaultWorkers; }
int32_t QualityLevel(const VideoCodecH265& h265) {
  return static_cast<int32_t>(h265.qualityLevel != 0 ? h265.qualityLevel : kDefaultQualityLevel);
}
int32_t TemporalLayers(const VideoCodecH265& h265) {
  return h265.temporalLayerNum != 0 ? static_cast<int32_t>(h265.temporalLayerNum) : 1;
}

// The instance's maximum size: rounded down to a multiple of 4, plus 4.
int32_t MaxDimension(int32_t size) { return size / 4 * 4 + 4; }

// The 64-bit parameters keep the product from overflowing 32 bits. A 1920x1080 picture gives
// 3110400 bytes: the luma plane and two chroma planes of a quarter of its size.
uint64_t I420Bytes(uint64_t width, uint64_t height) { return width * height * 3 / 2; }

// Text beyond 4095 characters is cut off, as vsnprintf always terminates within the buffer; a
// negative result means a formatting error, not a long text.
void H265E_log(int32_t, int32_t, const char* format, va_list args) {
  VcmLog(VcmLogLevel::kInfo, -1, "H265 SoftEnc_Log");
  char text[4096];
  if (std::vsnprintf(text, sizeof(text), format, args) < 0) {
    VcmLog(VcmLogLevel::kInfo, -1, "vsprintf_s error");
    return;
  }
  VcmLog(VcmLogLevel::kInfo, -1, "H265 SoftEnc_Log : %s ", text);
}

// The blocks the library's allocator could not give, over the process: a create that fails while this count
// moves has failed for memory, not for its settings.
std::atomic<uint32_t> g_refused_blocks{0};

// Blocks from here are aligned and must go back through LibraryFree, which is why both functions
// are set together in the create record.
void* LibraryAlloc(uint32_t size) {
  void* block = AlignedMalloc16(size);
  if (block == nullptr) g_refused_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// A library call that failed after `refused` was read: out of memory is the caller's out-of-memory failure, as
// an allocation of the engine's own would be; anything else is the codec's error.
int32_t LibraryFailure(uint32_t refused) {
  // The caller has to read the count before the library call; read afterwards, it would already
  // include the refusals and the comparison would find no change.
  if (g_refused_blocks.load(std::memory_order_relaxed) != refused) throw std::bad_alloc();
  return kCodecError;
}
void LibraryFree(void* block) { AlignedFree16(block); }

// A counting semaphore with a bounded count and a timed wait.
class Semaphore {
 public:
  // The count before this release, or -1 when the count is at its maximum.
  int Release() {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    if (count_ >= kMaxWaitingAnnouncements) return -1;
    // Zero means the thread had caught up; a higher number says how many announcements were still
    // waiting. The first release on an idle encoder gives 0, a second one before the thread wakes
    // gives 1.
    const int previous = count_++;
    cv_.notify_one();
    return previous;
  }
  void Clear() {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    count_ = 0;
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<ovx_engine::Mutex> guard(lock_);
    // The predicate covers spurious wake-ups as well as a release that came before the wait. On a
    // time-out the count is left alone.
    if (!cv_.wait_for(guard, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  ovx_engine::Mutex lock_;
  ovx_engine::ConditionVariable cv_;
  int count_ = 0;
};

// A picture with a buffer of its own, taken with the first picture and grown when a larger one arrives.
struct OwnedPicture {
  // False when memory is out; the buffer is then as it was.
  bool Reserve(uint64_t bytes) {
    // The buffer only grows, so switching between picture sizes does not allocate again once the
    // largest has been seen.
    if (bytes <= storage.size()) return true;
    try {
      // A resize that throws leaves the vector unchanged, so the old pointer and size in the image
      // stay valid.
      storage.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Growing may move the storage, so the image must be pointed at it again.
    image.buffer = storage.data();
    image.size = static_cast<uint32_t>(storage.size());
    return true;
  }
  RawImage image;
  std::vector<uint8_t> storage;
};

H265E_RECT ToLibrary(const H265WindowRect& r) { return H265E_RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

// State shared by the caller's threads and the encoding thread. codec_lock may be held for a whole
// encode, while picture_lock and window_lock are held just for short copies. The encoding thread
// takes window_lock while holding codec_lock, so code that holds window_lock must not ask for
// codec_lock.
struct H265SoftEncoder::Impl {
  Impl(const Clock& c, int32_t i) : clock(c), id(i) {}

  void EncodingLoop();
  void EncodingProcess();
  bool TakePicture();
  bool RebuildForPicture(int32_t width, int32_t height);
  void EncodePicture();
  int32_t ApplyControl(const char* failure);
  void FillCreateRecord(const VideoCodec& inst, int32_t max_width, int32_t max_height);
  void FillControlRecord(const VideoCodec& inst);
  void StopThread();

  // Held by reference: the clock must outlive the encoder.
  const Clock& clock;
  int32_t id;

  JoinableThread _encodingProcessThread;
  std::atomic<bool> running{false};
  Semaphore announced;

  // The newest picture handed in, and the encoding thread's copy of it.
  ovx_engine::Mutex picture_lock;
  // Written by Encode and read by TakePicture, both under picture_lock.
  OwnedPicture _toEncodeImage;
  // Touched by the encoding thread alone, so the library can read it for a whole encode without
  // blocking Encode.
  OwnedPicture _tempImage;
  // The encoding thread's own: nothing is delivered yet, so a first time stamp of 0 is encoded too.
  bool delivered_any = false;
  uint32_t last_delivered_ts = 0;

  // The library instance and its records. The encoding thread holds this lock for a whole encode, so setters,
  // Reset and Release never reconfigure or delete an instance under a running encode.
  RecursiveMutex codec_lock;
  // Null before set-up, after Release and after a failed create. EncodePicture treats null like a
  // change of size and builds a new instance.
  H265E_HANDLE handle = nullptr;
  // Kept after creation because Reset and RebuildForPicture create the next instance from it.
  H265E_CREATE_PARAM cfg{};
  // The library receives this record whole on each control call, so it must hold the complete
  // current settings and not just the changed ones. Its picture size is also what EncodePicture
  // compares new pictures with.
  H265E_CONTROL_PARAM ctrl{};
  bool transform_skip = false;
  bool skip_static = false;
  int32_t temporal_layers = 1;
  // Its buffer pointer refers to encoded_storage, so whoever reassigns the storage must set this
  // again.
  EncodedImage encoded;
  std::vector<uint8_t> encoded_storage;

  ovx_engine::Mutex window_lock;
  EncoderWindowInfo window;
  // Keeps its value until the next EncodeWithPlayerWindow; Encode reads it on each call where the
  // callback asks for no key frame.
  int32_t window_idr = 0;

  // The size the instance codes, readable without the codec lock: a caller holding a lock of its own that the
  // encoding thread's callback takes must not wait for a running encode.
  std::atomic<uint32_t> coded_width{0};
  std::atomic<uint32_t> coded_height{0};
  void PublishSize() {
    coded_width = static_cast<uint32_t>(ctrl.iPicWidth);
    coded_height = static_cast<uint32_t>(ctrl.iPicHeight);
  }

  std::atomic<bool> inited{false};
  // Starts true so that the first picture is a key frame. It is cleared only when a key picture
  // has come out, so a request survives a skipped or failed encode.
  std::atomic<bool> need_idr{true};
  std::atomic<int32_t> encoder_state{0};
  std::atomic<EncodedImageCallback*> callback{nullptr};
  std::atomic<EncodeChrCallback*> chr_callback{nullptr};
  // Receives encode times only while no EncodeChrCallback is set.
  CodecTimeStatistics times;
  EncodedFrameCounts counts;
};

H265SoftEncoder::H265SoftEncoder(const Clock& clock, int32_t id) : impl_(std::make_unique<Impl>(clock, id)) {}

// Release stops the encoding thread, whose loop refers to the Impl, before the Impl is destroyed.
H265SoftEncoder::~H265SoftEncoder() { Release(); }

bool H265SoftEncoder::IsReferenceFrame(const uint8_t* data, uint32_t length) {
  // Five bytes are the least that hold a four-byte start code and the header byte read below.
  if (data == nullptr || length < 5) return false;
  const bool long_start = data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
  // Data that does not begin with 0, 0, 0, 1 is taken to have a three-byte start code, which puts
  // the header at index 3.
  const uint8_t header = long_start ? data[4] : data[3];
  const bool is_ref = (header & 0x60) != 0;
  VcmLog(VcmLogLevel::kDebug, -1, "ref naluhead %u isRef %d", header, is_ref ? 1 : 0);
  return is_ref;
}

// The pointer is not owned, and the encoding thread loads it again for each picture. Null
// unregisters, after which Encode refuses pictures.
int32_t H265SoftEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  impl_->callback.store(callback);
  return 0;
}

void H265SoftEncoder::SetEncodeChrCallback(EncodeChrCallback* callback) { impl_->chr_callback.store(callback); }

void H265SoftEncoder::Impl::FillCreateRecord(const VideoCodec& inst, int32_t max_width, int32_t max_height) {
  const VideoCodecH265& h265 = inst.codecSpecific.H265;
  const QpRange& qp = kCreateQp[inst.effectPriority == 2 ? 1 : 0];
  cfg.iChannelID = 0;
  // The maximum lies above the picture: 1920 becomes 1924, and both 1080 and 1082 become 1084.
  cfg.iMaxWidth = MaxDimension(max_width);
  cfg.iMaxHeight = MaxDimension(max_height);
  cfg.eColorSpace = H265E_YUV_420;
  cfg.iIntraPeriod = kIntraPeriod;
  cfg.uiAdaptive_IFrame = 1;
  cfg.uiGetRecFrameInfoFlag = 0;
  cfg.iHierarchical = static_cast<int32_t>(h265.hierarchical);
  cfg.stThreadProperty = H265E_THREAD_PROPERTY{0, Workers(h265), 0};
  cfg.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, kVbvBufferKbit, kCreatePeakRatio, qp.init, qp.min, qp.max, kCrf, 1, 0};
  cfg.eQualityLevel = QualityLevel(h265);
  cfg.iReserved = 0;
  cfg.eDbgInfo = kDebugLevel;
  cfg.LogFunc = &H265E_log;
  cfg.QualityFunc = nullptr;
  cfg.MallocFunc = &LibraryAlloc;
  cfg.FreeFunc = &LibraryFree;
}

// Needs codec_lock held, since it overwrites the record the encoding thread compares sizes with
// and sends to the library.
void H265SoftEncoder::Impl::FillControlRecord(const VideoCodec& inst) {
  const QpRange& qp = kControlQp[inst.effectPriority == 2 ? 1 : 0];
  ctrl.iPicWidth = inst.width;
  ctrl.iPicHeight = inst.height;
  PublishSize();
  ctrl.iBitRate = static_cast<int32_t>(inst.startBitrate);
  // The library takes thousandths of a frame per second: 30 becomes 30000.
  ctrl.iFrameRateArg = static_cast<int32_t>(inst.targetFramerate) * 1000;
  ctrl.eQualityLevel = QualityLevel(inst.codecSpecific.H265);
  ctrl.RcParam =
      H265E_RC_PARAM{H265E_RC_CRF, 1, kVbvBufferKbit, kControlPeakRatio, qp.init, qp.min, qp.max, kCrf, 1, 0};
  // Sample adaptive offset stays off: it blurs text on screen content for little gain.
  ctrl.bLFCrossSlices = 0;
  ctrl.bDFDisable = 0;
  ctrl.aiReserved[0] = ctrl.aiReserved[1] = 0;
  ctrl.bSAOLuma = 0;
  ctrl.bSAOChroma = 0;
}

// Sends the whole control record to the current instance. The caller must hold codec_lock and have
// a live handle. A refusal leaves the record as the caller changed it, so restoring old values is
// the caller's task.
int32_t H265SoftEncoder::Impl::ApplyControl(const char* failure) {
  H265E_STATUS status{};
  const int32_t result = H265EncoderSlots().g_pfnH265E_Control(handle, H265E_CMD_SET_PARAMS, &ctrl, &status);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "%s Return Code:0x%x", failure, result);
    return kCodecError;
  }
  return 0;
}

// Sets up the encoder or updates a running one. Settings fixed at creation, and a different
// picture size, need a new instance and a restarted thread; the others are sent to the existing
// instance. After a rebuild that fails, the encoder stays uninitialised.
int32_t H265SoftEncoder::InitEncode(const VideoCodec* inst, int32_t number_of_cores, uint32_t, uint32_t) {
  Impl& s = *impl_;
  if (inst == nullptr) {
    VcmLog(VcmLogLevel::kError, s.id, "inst == NULL");
    return kCodecBadArgument;
  }
  if (inst->maxFramerate == 0 || inst->maxFramerate > kMaxFrameRate) {
    VcmLog(VcmLogLevel::kError, s.id, "inst->maxFramerate:%d", inst->maxFramerate);
    return kCodecBadArgument;
  }
  // A maximum of zero means that no limit is given, so the comparison is skipped.
  if (inst->maxBitrate != 0 && inst->maxBitrate < inst->startBitrate) {
    VcmLog(VcmLogLevel::kError, s.id, "inst->maxBitrate:%d,inst->startBitrate:%d", inst->maxBitrate,
           inst->startBitrate);
    return kCodecBadArgument;
  }
  if (inst->width == 0 || inst->height == 0) {
    VcmLog(VcmLogLevel::kError, s.id, "inst->width:%d,inst->height:%d", inst->width, inst->height);
    return kCodecBadArgument;
  }
  // The core count is only checked; the number of workers comes from the codec settings.
  if (number_of_cores < 1) {
    VcmLog(VcmLogLevel::kError, s.id, "numberOfCores:%d", number_of_cores);
    return kCodecBadArgument;
  }
  const H265EncoderEntries& lib = H265EncoderSlots();
  if (!lib.usable()) {
    VcmLog(VcmLogLevel::kError, s.id, "the H.265 encoder library is not available");
    return kCodecError;
  }
  const VideoCodecH265& h265 = inst->codecSpecific.H265;
  bool rebuild = false;
  {
    // The lock covers just the comparison. It is dropped again because Release waits for the
    // encoding thread, which may itself be waiting for this lock.
    std::lock_guard<RecursiveMutex> codec(s.codec_lock);
    // A set-up that failed half way left no thread: it is done again from the start.
    rebuild = s.handle == nullptr || !s.running || s.ctrl.iPicWidth != inst->width ||
              s.ctrl.iPicHeight != inst->height || s.cfg.stThreadProperty.uiWppThreadNum != Workers(h265) ||
              s.cfg.eQualityLevel != QualityLevel(h265) ||
              s.cfg.iHierarchical != static_cast<int32_t>(h265.hierarchical);
  }
  // The encoding thread is stopped before the instance goes: never under the codec lock it waits for.
  if (rebuild) {
    const int32_t released = Release();
    if (released < 0) {
      VcmLog(VcmLogLevel::kError, s.id, "h265 enc release failed!");
      return released;
    }
  }
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  int32_t width = inst->width;
  int32_t height = inst->height;
  // A maximum of zero sets no cap.
  if (h265.maxWidth != 0 && width > h265.maxWidth) {
    VcmLog(VcmLogLevel::kInfo, s.id, "change inst->width:%d to iMaxValue:%d", width, h265.maxWidth);
    width = h265.maxWidth;
  }
  if (h265.maxHeight != 0 && height > h265.maxHeight) {
    VcmLog(VcmLogLevel::kInfo, s.id, "change inst->height:%d to iMaxValue:%d", height, h265.maxHeight);
    height = h265.maxHeight;
  }
  // Filled even when the instance is kept, so that a later Reset or size change creates from the
  // newest settings.
  s.FillCreateRecord(*inst, width, height);

  // Read before the create call, so that blocks refused during it show up as a difference.
  const uint32_t refused = g_refused_blocks.load(std::memory_order_relaxed);
  if (rebuild) {
    // The output buffer has the size of a raw picture at the instance's maximum. For 1920x1080
    // that is 1924 x 1084 x 3 / 2 = 3128424 bytes.
    const uint64_t bytes = I420Bytes(s.cfg.iMaxWidth, s.cfg.iMaxHeight);
    s.encoded_storage.assign(bytes, 0);
    s.encoded = EncodedImage(s.encoded_storage.data(), 0, static_cast<uint32_t>(bytes));
    VcmLog(VcmLogLevel::kInfo, s.id, "_cfg->stThreadProperty.uiWppThreadNum: %u",
           s.cfg.stThreadProperty.uiWppThreadNum);
    // On failure the handle is null and the thread is not running, and either makes the next
    // InitEncode start from the beginning.
    s.handle = lib.g_pfnH265E_Create(&s.cfg);
    if (s.handle == nullptr) {
      VcmLog(VcmLogLevel::kError, s.id, "H265E_Create Failed");
      return LibraryFailure(refused);
    }
  }
  char version[kH265eVersionBufferSize] = {};
  const int32_t v = lib.g_pfnH265E_GetVersion(version);
  if (v != 0) {
    VcmLog(VcmLogLevel::kError, s.id, "H265E_GetVersion Failed! Return Code:0x%x", v);
    return kCodecError;
  }
  VcmLog(VcmLogLevel::kInfo, s.id, "CodecVersion:%s, startBitrate:%d, eEffectPriority:%d", version, inst->startBitrate,
         inst->effectPriority);

  s.FillControlRecord(*inst);
  if (s.ApplyControl("OVX_H265E_SetParams Failed!") != 0) return LibraryFailure(refused);

  s.transform_skip = h265.transformSkipOn != 0;
  s.skip_static = h265.skipStaticFrameOn != 0;
  s.temporal_layers = TemporalLayers(h265);
  VcmLog(VcmLogLevel::kInfo, s.id, "_bTransformSkipOn %d,_bSkipStaticFrameOn %d,_iTemporallayerNum:%d",
         s.transform_skip ? 1 : 0, s.skip_static ? 1 : 0, s.temporal_layers);
  s.inited = true;
  if (rebuild) {
    // Set before the thread starts, because its loop tests the flag first and would otherwise end
    // at once.
    s.running = true;
    s._encodingProcessThread = JoinableThread([&s] { s.EncodingLoop(); });
  }
  return 0;
}

int32_t H265SoftEncoder::EncodeWithPlayerWindow(const RawImage& frame, const CodecSpecificInfo* info,
                                                int32_t* frame_type, int32_t extra, const EncoderWindowInfo* window,
                                                int32_t idr) {
  {
    std::lock_guard<ovx_engine::Mutex> guard(impl_->window_lock);
    // No window given resets the stored one to its defaults, so an old window does not stick to
    // later pictures.
    impl_->window = window != nullptr ? *window : EncoderWindowInfo{};
    impl_->window_idr = idr;
  }
  return Encode(frame, info, frame_type, extra);
}

// Returns as soon as the picture is stored and announced. Zero therefore does not mean that it was
// coded: errors of the encode itself are only logged by the encoding thread.
int32_t H265SoftEncoder::Encode(const RawImage& frame, const CodecSpecificInfo*, int32_t* frame_type, int32_t) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  if (frame.buffer == nullptr) return kCodecBadArgument;
  EncodedImageCallback* callback = s.callback.load();
  if (callback == nullptr) return kCodecUninitialized;
  // The callback's own request comes first and is also written back to the caller's frame type.
  // Otherwise the caller's frame type or a window request of 1 asks for the key frame.
  if (callback->KeyFrameQuery() != 0) {
    if (frame_type != nullptr) *frame_type = kEncKeyFrame;
    s.need_idr = true;
  } else {
    int32_t window_idr = 0;
    {
      std::lock_guard<ovx_engine::Mutex> guard(s.window_lock);
      window_idr = s.window_idr;
    }
    if ((frame_type != nullptr && *frame_type == kEncKeyFrame) || window_idr == 1) s.need_idr = true;
  }
  {
    std::lock_guard<ovx_engine::Mutex> guard(s.picture_lock);
    RawImage& image = s._toEncodeImage.image;
    // Reserves at least a full I420 picture even if the caller's length is shorter, since
    // TakePicture reads that many bytes. For 640x360 this is 345600.
    if (!s._toEncodeImage.Reserve(std::max<uint64_t>(I420Bytes(frame.width, frame.height), frame.length))) {
      VcmLog(VcmLogLevel::kError, s.id, "Fail to allocate buffer(size: %u)", frame.length);
      return kCodecNoMemory;
    }
    image.width = frame.width;
    image.height = frame.height;
    image.time_stamp = frame.time_stamp;
    image.orientation = frame.orientation;
    image.orientation_aux1 = frame.orientation_aux1;
    image.orientation_aux2 = frame.orientation_aux2;
    image.orientation_extra = frame.orientation_extra;
    image.frame_state = frame.frame_state;
    image.encode_start_time_ms = frame.encode_start_time_ms;
    // Bounded by our buffer: a longer picture keeps only what a picture of its size needs and more.
    image.length = std::min(frame.length, image.size);
    // Copied under the lock, so the thread cannot pick up a half-written picture.
    std::memcpy(image.buffer, frame.buffer, image.length);
  }
  // Announced only after the picture is complete and the lock released, so the woken thread can
  // take it at once.
  const int previous = s.announced.Release();
  // With the count at its maximum this announcement is dropped, but the picture is not: it sits in
  // the slot, and one of the waiting announcements will lead the thread to it.
  if (previous < 0) {
    VcmLog(VcmLogLevel::kError, s.id, "%ld", static_cast<long>(previous));
  } else if (previous > 0) {
    VcmLog(VcmLogLevel::kInfo, s.id, "Semaphore %d", previous);
  }
  return 0;
}

void H265SoftEncoder::Impl::EncodingLoop() {
  while (running) EncodingProcess();
}

void H265SoftEncoder::Impl::EncodingProcess() {
  // The flag is tested again after the wait because StopThread uses the same semaphore to wake the
  // thread without bringing a picture.
  if (!announced.Wait(kPictureWait) || !running) return;
  if (!TakePicture()) return;
  EncodePicture();
}

// Copies the waiting picture into the thread's own, unless it was delivered already.
bool H265SoftEncoder::Impl::TakePicture() {
  // Encode waits for this copy at most and not for an encode, which is why there are two buffers.
  std::lock_guard<ovx_engine::Mutex> guard(picture_lock);
  const RawImage& from = _toEncodeImage.image;
  // Several announcements can refer to one slot. If pictures 100 and 200 arrive before the thread
  // wakes, the first wake-up codes 200 and the second stops here. A picture that was skipped or
  // failed was not delivered, so a further announcement may try it again.
  if (delivered_any && from.time_stamp == last_delivered_ts) return false;
  if (from.width == 0 || from.height == 0) return false;
  const uint64_t bytes = I420Bytes(from.width, from.height);
  if (!_tempImage.Reserve(bytes)) {
    VcmLog(VcmLogLevel::kError, id, "Fail to allocate buffer(size: %u)", static_cast<uint32_t>(bytes));
    return false;
  }
  RawImage& to = _tempImage.image;
  to.width = from.width;
  to.height = from.height;
  to.time_stamp = from.time_stamp;
  to.orientation = from.orientation;
  to.encode_start_time_ms = from.encode_start_time_ms;
  // Both buffers hold at least a picture of this size.
  to.length = static_cast<uint32_t>(bytes);
  std::memcpy(to.buffer, from.buffer, bytes);
  return true;
}

// A picture of another size gets an instance made for it: its maximum follows the picture both ways, so a
// portrait picture after a landscape one (and back) and a larger picture each fit.
bool H265SoftEncoder::Impl::RebuildForPicture(int32_t width, int32_t height) {
  // Runs on the encoding thread with codec_lock held by EncodePicture. A false result drops the
  // current picture, and the next one tries again.
  const H265EncoderEntries& lib = H265EncoderSlots();
  if (handle != nullptr) {
    const int32_t deleted = lib.g_pfnH265E_Delete(handle);
    if (deleted < 0) {
      VcmLog(VcmLogLevel::kError, id, "H265E_Delete Failed! Return Code:0x%x", deleted);
      return false;
    }
    // Cleared before the create call, so that a failed create leaves null and not the handle of a
    // deleted instance.
    handle = nullptr;
  }
  cfg.iMaxWidth = MaxDimension(width);
  cfg.iMaxHeight = MaxDimension(height);
  const uint64_t bytes = I420Bytes(cfg.iMaxWidth, cfg.iMaxHeight);
  // The output buffer is replaced only when too small; the encoded image is then pointed at the
  // new storage.
  if (bytes > encoded_storage.size()) {
    encoded_storage.assign(bytes, 0);
    encoded = EncodedImage(encoded_storage.data(), 0, static_cast<uint32_t>(bytes));
  }
  VcmLog(VcmLogLevel::kInfo, id, "_cfg->stThreadProperty.uiWppThreadNum: %u", cfg.stThreadProperty.uiWppThreadNum);
  handle = lib.g_pfnH265E_Create(&cfg);
  if (handle == nullptr) {
    VcmLog(VcmLogLevel::kError, id, "H265E_Create Failed");
    return false;
  }
  VcmLog(VcmLogLevel::kInfo, id, " OVX_H265E_Create");
  // Put back if the library refuses the new size. Otherwise the next picture of that size would
  // match the record and go to an instance that did not accept it.
  const int32_t old_width = ctrl.iPicWidth;
  const int32_t old_height = ctrl.iPicHeight;
  ctrl.iPicWidth = width;
  ctrl.iPicHeight = height;
  H265E_STATUS status{};
  if (lib.g_pfnH265E_Control(handle, H265E_CMD_SET_PARAMS, &ctrl, &status) != 0) {
    VcmLog(VcmLogLevel::kError, id, "H265E_SetParams fail! iImgWidth[%d] > iImgHeight[%d]", width, height);
    ctrl.iPicWidth = old_width;
    ctrl.iPicHeight = old_height;
    return false;
  }
  // Published only after the library accepted the size, so readers do not see one that was
  // refused.
  PublishSize();
  VcmLog(VcmLogLevel::kInfo, id, "iInitQP %d iMaxQP %d", ctrl.RcParam.iInitQP, ctrl.RcParam.iMaxQP);
  // The new instance holds no earlier pictures to predict from.
  need_idr = true;
  return true;
}

void H265SoftEncoder::Impl::EncodePicture() {
  std::lock_guard<RecursiveMutex> codec(codec_lock);
  // Release clears this flag before it waits for the thread, so a picture taken just before is
  // dropped here.
  if (!inited) return;
  const RawImage& picture = _tempImage.image;
  const int32_t w = static_cast<int32_t>(picture.width);
  const int32_t h = static_cast<int32_t>(picture.height);
  if (w != ctrl.iPicWidth || h != ctrl.iPicHeight || handle == nullptr) {
    if (!RebuildForPicture(w, h)) return;
  }

  H265E_INPUT in{};
  in.bTransformSkipOn = transform_skip ? 1 : 0;
  in.bSkipStaticFrameOn = skip_static ? 1 : 0;
  in.iHierarchical_flag = temporal_layers != 1 ? 1 : 0;
  in.iTemporallayer_num = temporal_layers;
  // The planes lie one after another. For 640x360 the luma takes 230400 bytes, the first chroma
  // plane starts at 230400 and the second at 288000, which is 230400 * 5 / 4.
  const size_t luma = static_cast<size_t>(w) * h;
  in.stYuv.iStride[0] = w;
  in.stYuv.iStride[1] = in.stYuv.iStride[2] = w / 2;
  in.stYuv.pucPixel[0] = picture.buffer;
  in.stYuv.pucPixel[1] = picture.buffer + luma;
  in.stYuv.pucPixel[2] = picture.buffer + luma * 5 / 4;
  {
    // The window has a lock of its own so that EncodeWithPlayerWindow can store a new one while an
    // encode is running.
    std::lock_guard<ovx_engine::Mutex> guard(window_lock);
    in.iPlayerWindowsIdx = window.iPlayerWindowsIdx;
    in.stPlayerWindow = ToLibrary(window.stPlayerWindow);
    in.stForegroundWindow = ToLibrary(window.stForegroundWindow);
    in.IsForegroundWindowMoving = window.IsForegroundWindowMoving;
  }
  // The request is only passed on here; it stays set until a key picture has really come out.
  if (need_idr) {
    VcmLog(VcmLogLevel::kWarning, id, "Request enc Key Frame! CurTickMs:%" PRId64 " ", clock.NowMs());
    in.bForceIdr = 1;
  }

  H265E_OUTPUT out{};
  // Offers our buffer for the stream. The library may answer with a pointer of its own, which is
  // handled below by copying.
  out.pucStream = encoded._buffer;
  const int64_t t0 = clock.NowMs();
  const int32_t result = H265EncoderSlots().g_pfnH265E_Process(handle, &in, &out);
  const int64_t t1 = clock.NowMs();
  // Nothing is marked as delivered, so a pending key-frame request stays in force.
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "OVX_H265E_Process Failed! Return Code:0x%x", result);
    return;
  }
  // Both conditions are needed: an empty stream of another frame type is still delivered, with
  // length 0. A skipped picture is neither counted nor timed.
  if (out.iStreamLen == 0 && out.eFrameType == kSkippedFrame) {
    VcmLog(VcmLogLevel::kDebug, id, "[H265]skip frame");
    return;
  }
  encoder_state = out.bVideoContent;
  // This limit only triggers the warning; the slow count in the statistics uses the threshold set
  // through SetEncodeTimeThreshold.
  if (t1 - t0 > kSlowEncodeMs) {
    VcmLog(VcmLogLevel::kWarning, id, "[enc_time]id(H%d) difftime(%" PRId64 ") ts(%u)", 265, t1 - t0,
           picture.time_stamp);
  }
  // The times go to the callback or to the statistics, not to both, so the delay figures stand
  // still while a callback is set.
  if (EncodeChrCallback* chr = chr_callback.load()) {
    chr->ChrCallback(0, t0, t1);
  } else {
    times.Add(t0, t1, g_slow_encode_ms.load());
  }

  const bool key = out.eFrameType == FRAME_TYPE_I || out.eFrameType == FRAME_TYPE_IDR;
  // Checks the library's answer before the copy below: a negative length, more bytes than the
  // buffer holds, or bytes without a pointer.
  if (out.iStreamLen < 0 || static_cast<uint64_t>(out.iStreamLen) > encoded._size ||
      (out.iStreamLen > 0 && out.pucStream == nullptr)) {
    // The picture is lost, but the library's references moved on: only a key frame resynchronises.
    VcmLog(VcmLogLevel::kError, id, "encoded picture of %d bytes does not fit the buffer of %u", out.iStreamLen,
           encoded._size);
    need_idr = true;
    return;
  }
  encoded._width = static_cast<uint32_t>(ctrl.iPicWidth);
  encoded._height = static_cast<uint32_t>(ctrl.iPicHeight);
  encoded._frameType = key ? kEncKeyFrame : kEncRefDeltaFrame;
  if (key) need_idr = false;
  encoded._extensionFlag = 0;
  const auto length = static_cast<uint32_t>(out.iStreamLen);
  // memmove, because the library's pointer may lie inside our own buffer and the two ranges could
  // overlap.
  if (length > 0 && out.pucStream != encoded._buffer) std::memmove(encoded._buffer, out.pucStream, length);
  encoded._length = length;
  encoded._timeStamp = picture.time_stamp;
  encoded._orientation = picture.orientation;
  encoded._codecVariant = 0;
  encoded._codecType = kVideoCodecH265Soft;
  encoded._statTime = static_cast<uint64_t>(picture.encode_start_time_ms);

  counts.Add(key, length);
  // Marked before the callback runs, and also when none is registered, so another announcement of
  // this picture does not code it again.
  delivered_any = true;
  last_delivered_ts = picture.time_stamp;
  // The callback runs on the encoding thread with codec_lock held. The lock is recursive, so the
  // callback can call SetRates or Reset without blocking itself, but a slow callback holds up
  // other threads that need the lock. The next picture reuses the buffer, so the receiver must
  // copy what it keeps.
  if (EncodedImageCallback* cb = callback.load()) {
    cb->OnInputPicture(picture.time_stamp);
    cb->Encoded(encoded, nullptr, nullptr);
  }
  encoded._length = 0;
}

void H265SoftEncoder::Impl::StopThread() {
  // Cleared before the wake-up below; in the other order the thread could test the flag too early
  // and go back to waiting.
  running = false;
  if (!_encodingProcessThread.joinable()) return;
  // Wakes the thread without waiting for the time-out. A full count does no harm, as the thread
  // then has announcements to wake it anyway.
  if (announced.Release() < 0) VcmLog(VcmLogLevel::kError, id, "%ld", -1L);
  // True when Release is called from the encoded callback. A thread that joins itself would wait
  // forever, so it is detached and its loop ends at the next test of the flag.
  if (_encodingProcessThread.is_current()) {
    _encodingProcessThread.detach();
  } else {
    _encodingProcessThread.join();
  }
  // An announcement left over would code the waiting picture a second time once the thread runs again.
  announced.Clear();
}

int32_t H265SoftEncoder::Release() {
  Impl& s = *impl_;
  VcmLog(VcmLogLevel::kInfo, s.id, "release");
  // The order matters: new pictures are refused first, then the thread ends, and only then is the
  // codec lock taken and the instance deleted. A second call finds no thread and no handle and
  // returns 0.
  s.inited = false;
  s.StopThread();
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  s.encoded_storage.clear();
  s.encoded = EncodedImage{};
  if (s.handle != nullptr) {
    VcmLog(VcmLogLevel::kInfo, s.id, "[H265]: before delete");
    const int32_t deleted = H265EncoderSlots().g_pfnH265E_Delete(s.handle);
    // The handle is kept when the delete fails, so a later Release tries again.
    if (deleted < 0) {
      VcmLog(VcmLogLevel::kError, s.id, "H265E_Delete Failed! Return Code:0x%x", deleted);
      return kCodecNoMemory;
    }
    s.handle = nullptr;
    VcmLog(VcmLogLevel::kInfo, s.id, "[H265]: after delete");
  }
  return 0;
}

// Replaces the instance by a fresh one with the same settings. The encoding thread, the waiting
// picture and the registered callbacks stay as they are.
int32_t H265SoftEncoder::Reset() {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  // The encoding thread holds the codec lock for a whole encode: the instance never goes under it.
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  const H265EncoderEntries& lib = H265EncoderSlots();
  if (s.handle != nullptr) {
    const int32_t deleted = lib.g_pfnH265E_Delete(s.handle);
    if (deleted < 0) {
      VcmLog(VcmLogLevel::kError, s.id, "H265E_Delete Failed! Return Code:0x%x", deleted);
      return kCodecNoMemory;
    }
    s.handle = nullptr;
  }
  s.handle = lib.g_pfnH265E_Create(&s.cfg);
  // The handle is now null; the next picture makes EncodePicture build an instance again.
  if (s.handle == nullptr) {
    VcmLog(VcmLogLevel::kError, s.id, "H265E_Create Failed");
    return kCodecError;
  }
  // The fresh instance knows only the create record, so picture size, bit rate and frame rate have
  // to be sent again.
  return s.ApplyControl("H265E_Control after reset failed!");
}

// Changes the bit rate and frame rate of the live instance. It waits for a running encode, because
// the control record and the instance belong to codec_lock.
int32_t H265SoftEncoder::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  Impl& s = *impl_;
  VcmLog(VcmLogLevel::kInfo, s.id, "H265SoftEncoder::SetRates begin  newBitRateKbit: %u, newFrameRate: %u",
         bitrate_kbps, frame_rate);
  if (!s.inited) return kCodecUninitialized;
  if (frame_rate != kKeepFrameRate && (frame_rate == 0 || frame_rate > static_cast<uint32_t>(kMaxFrameRate))) {
    return kCodecBadArgument;
  }
  if (bitrate_kbps < kMinBitrateKbps || bitrate_kbps > kMaxBitrateKbps) {
    VcmLog(VcmLogLevel::kError, s.id, "Unsupport enc bitrate[%u] must be in [%u, %u].", bitrate_kbps, kMinBitrateKbps,
           kMaxBitrateKbps);
    return kCodecBadArgument;
  }
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  H265E_CONTROL_PARAM& ctrl = s.ctrl;
  if (ctrl.RcParam.iAdaptRcModeEn == 0) {
    VcmLog(VcmLogLevel::kError, s.id, "No need to adjust bindwidth or framerate when iAdaptRcModeEn is off.");
    return 0;
  }
  const int32_t rate_arg = frame_rate == kKeepFrameRate ? ctrl.iFrameRateArg : static_cast<int32_t>(frame_rate) * 1000;
  const auto bitrate = static_cast<int32_t>(bitrate_kbps);
  // Repeating the current rates costs no library call.
  if (bitrate == ctrl.iBitRate && rate_arg == ctrl.iFrameRateArg) return 0;
  const int32_t old_bitrate = ctrl.iBitRate;
  const int32_t old_rate_arg = ctrl.iFrameRateArg;
  ctrl.iBitRate = bitrate;
  ctrl.iFrameRateArg = rate_arg;
  // Tests the level the instance was created with, not the current one. After a move up to 4 the
  // create record still says 3, so the instance can move down again.
  if (s.cfg.eQualityLevel == kAdaptiveQualityLevel) {
    // For example, 3000 kbit/s gives level 4 with constant quality 30 and ratio 5.0, and 2000
    // gives level 3 with 35 and 1.0. At 2500 neither branch runs and the earlier choice stays.
    if (bitrate_kbps >= kHighQualityKbps) {
      ctrl.eQualityLevel = 4;
      ctrl.RcParam.iCrf = kCrf;
      ctrl.RcParam.iBitRatePAR = kCreatePeakRatio;
    } else if (bitrate_kbps <= kLowQualityKbps) {
      ctrl.eQualityLevel = 3;
      ctrl.RcParam.iCrf = 35;
      ctrl.RcParam.iBitRatePAR = kControlPeakRatio;
    }
  }
  if (s.ApplyControl("OVX_H265E_SetParams Failed!") != 0) {
    // With the old values back, repeating the same request differs from the record and is sent
    // again, where it would otherwise end at the no-change test above.
    ctrl.iBitRate = old_bitrate;
    ctrl.iFrameRateArg = old_rate_arg;
    return kCodecError;
  }
  VcmLog(VcmLogLevel::kInfo, s.id, "H265SoftEncoder::SetRates end");
  return 0;
}

// Applies to the whole process, not just this instance. A null pointer leaves the threshold
// unchanged.
int32_t H265SoftEncoder::SetEncodeTimeThreshold(const uint32_t* threshold_ms) {
  if (threshold_ms != nullptr) g_slow_encode_ms = *threshold_ms;
  return 0;
}

// The value the library reported with its last picture that was not skipped, or 0 before the
// first.
int32_t H265SoftEncoder::GetEncoderState() { return impl_->encoder_state.load(); }

// Reads the published size without codec_lock, so it does not wait for an encode. Before the first
// InitEncode both values are 0.
int32_t H265SoftEncoder::GetCodecResolution(uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) {
    VcmLog(VcmLogLevel::kInfo, impl_->id, "width[%p] or height[%p] is null!", static_cast<void*>(width),
           static_cast<void*>(height));
    return kCodecBadArgument;
  }
  *width = impl_->coded_width.load();
  *height = impl_->coded_height.load();
  return 0;
}

int32_t H265SoftEncoder::GetEncoderStatistics(EncoderStatistics* stats) {
  // A null pointer is accepted and simply receives nothing.
  if (stats == nullptr) return 0;
  const Impl& s = *impl_;
  stats->encFrameCounts = s.counts.frames();
  stats->bufferData = s.counts.bytes();
  stats->maxEncodeDelay = s.times.max_avg();
  stats->minEncodeDelay = s.times.min_avg();
  stats->meanEncodeDelay = s.times.overall_avg();
  stats->currentEncodeDelay = s.times.current_avg();
  // Counts the key pictures that came out, not the requests for them.
  stats->sndFirFrameCount = static_cast<uint32_t>(s.counts.key_frames());
  stats->encOverTimeCnt = s.times.slow_count();
  return 0;
}

}  // namespace ovx_engine
