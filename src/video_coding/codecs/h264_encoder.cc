/*
 * Encodes on a thread of its own: Encode only copies a picture into a pool entry and queues it,
 * and the coded image reaches the callback later. EncodingLoop passes each entry to EncodeOne,
 * during which the library gives its NAL units to OutputStream and CopySliceData joins them into
 * one image. InitEncode comes first and either reconfigures the running instance or stops the
 * thread and builds a new one. Setters change the shared control record under codec_lock and send
 * it to the library whole. Key-frame requests, from the caller or after a lost picture, meet in
 * need_idr.
 */
#include "video_coding/codecs/h264_encoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "system_wrappers/clock.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/codecs/codec_time_stats.h"
#include "video_coding/codecs/h264_encoder_entries.h"
#include "video_coding/codecs/h264_ltr_policy.h"
#include "video_coding/codecs/h264_parse.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

// The longest the encoding thread sleeps before it looks at `running` again.
constexpr std::chrono::milliseconds kQueueWait{200};
constexpr int32_t kMaxFrameRate = 60;
// Passed to SetRates as the frame rate, this changes the bit rate alone.
constexpr uint32_t kRestoreFrameRate = 0xFFFFFFFF;
constexpr int32_t kMaxKeyPeriod = 300;
constexpr int32_t kMaxQuality = 4;

// The slow-encode threshold is shared by every H.264 encoder of the process; the frame counts are each one's.
std::atomic<uint32_t> g_slow_encode_ms{0};

// Matches these exact sizes in either orientation. InitEncode gives them quality level 2 whatever
// the settings ask for.
bool IsSmallPicture(int32_t w, int32_t h) {
  return (w == 320 && h == 180) || (w == 180 && h == 320) || (w == 160 && h == 90) || (w == 90 && h == 160);
}

void* EncoderAlloc(uintptr_t, uintptr_t, uint32_t size) { return CodecAllocCallback(0, 0, size); }
void EncoderFree(uintptr_t, uintptr_t, void* block) { CodecFreeCallback(0, 0, block); }
// The highest level passed on is 0, so only the library's errors reach the engine's log.
void EncoderLog(uintptr_t, uintptr_t, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CodecLogMessage(level, 0, format, args);
  va_end(args);
}

// A counting semaphore with a timed wait.
class Semaphore {
 public:
  void Release() {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    ++count_;
    cv_.notify_one();
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<ovx_engine::Mutex> guard(lock_);
    // The predicate is checked again after each wake-up, so a spurious one does not count as a
    // picture. On a timeout the count stays untouched.
    if (!cv_.wait_for(guard, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  ovx_engine::Mutex lock_;
  ovx_engine::ConditionVariable cv_;
  int count_ = 0;
};

// image.buffer points into storage. The storage only grows, so it may be larger than the picture
// it holds now.
struct PoolEntry {
  RawImage image;
  LargeBlockVector<uint8_t> storage;
};

// InitEncode gives the library the first count while the policy works with the second; they have
// to agree.
static_assert(H264Encoder::kLtrEntries == LtrPolicy::kEntries);

}  // namespace

// State shared by the callers' threads and the encoding thread. slice_lock is taken inside
// codec_lock, because the library calls OutputStream during an encode, so codec_lock must never be
// requested while slice_lock is held. pool_lock and queue_lock are each held alone and briefly.
struct H264Encoder::Impl {
  Impl(const Clock& c, int32_t i) : clock(c), id(i), ltr(c, i) {}

  void EncodingLoop();
  bool EncodeOne(PoolEntry* entry);
  void OutputStream(uint32_t index, const IH264E_NALU* nalu);
  bool CopySliceData();
  int32_t ApplyControl();
  int32_t CreateInstance();
  int32_t DeleteInstance();
  void StopThread();
  void ReturnToPool(PoolEntry* entry);

  const Clock& clock;
  int32_t id;

  // The thread and the queue that feeds it.
  JoinableThread thread;
  std::atomic<bool> running{false};
  // Counts one for each queued picture and one more for each StopThread, so it can run ahead of
  // queue_count.
  Semaphore queued;
  ovx_engine::Mutex pool_lock;
  // An entry is either in here, in the queue, or in the hands of Encode or the encoding thread,
  // never in two of these places.
  std::vector<PoolEntry*> free_pool;
  ovx_engine::Mutex queue_lock;
  // The pictures waiting for the encoding thread, oldest first: a ring as large as the pool, so that queueing
  // a picture never needs memory and an entry taken from the pool always comes back to it.
  std::array<PoolEntry*, kPoolEntries> queue{};
  size_t queue_head = 0;
  size_t queue_count = 0;
  std::array<PoolEntry, kPoolEntries> pool;

  // The library instance, its records and everything the encoding thread reads from them. Setters and the
  // encoding thread take this lock, so an instance is never deleted or reconfigured under a running encode.
  RecursiveMutex codec_lock;
  IKV264E_HANDLE handle = nullptr;
  // Fixed when the instance is created; a change to the sizes or reference counts in it needs a
  // new instance.
  IH264E_INIT_PARAM init{};
  // The wanted configuration. It is sent as a whole with each change, so a field that the library
  // refused has to be put back, or the next call sends it again.
  IH264E_CTRL_PARAM ctrl{};
  // Set once InitEncode has filled ctrl, from when on there is an old bit rate to fall back on.
  bool have_ctrl = false;
  uint32_t stream_mode = 0;
  bool m_enableLtr = false;
  // How many of the slice buffers CopySliceData joins.
  int thread_num = 1;
  std::atomic<bool> inited{false};
  std::atomic<int32_t> lastFrameKind{3};
  // A key frame came out that the caller did not ask for (the first picture, a new size, a lost picture, the
  // encoder's own choice): the caller learns of it once, with the next picture it hands in.
  std::atomic<bool> key_unreported{false};
  // The key frame pending now was asked for by the caller, who counted it then: whichever picture becomes
  // that key frame (one queued before the request, or the next after a dropped one) is not reported.
  std::atomic<bool> idr_asked{false};
  // Stays set until a key frame really comes out, so a request outlives pictures that are dropped
  // or fail to encode.
  std::atomic<bool> need_idr{true};
  // Holds for one picture: EncodeOne takes the value and leaves 0.
  std::atomic<int32_t> skipRequest{0};
  // While this is set, saved_key_interval holds the configured interval from before the first
  // override; the quality pair below works alike.
  bool key_override = false;
  int32_t saved_key_interval = 0;
  bool quality_override = false;
  int32_t saved_quality = 0;

  // Its _buffer is encoded_storage and its _size that buffer's capacity; _length is 0 between
  // pictures.
  EncodedImage encoded;
  LargeBlockVector<uint8_t> encoded_storage;
  std::atomic<EncodedImageCallback*> callback{nullptr};

  ovx_engine::Mutex slice_lock;
  // Indexed by the library's stream index; the NAL units of one picture collect here during the
  // encode call.
  std::array<std::vector<uint8_t>, 4> slices;
  bool slice_lost = false;  // a NAL unit of the picture being coded found no memory; under slice_lock

  CodecTimeStatistics times;
  EncodedFrameCounts counts;
  std::atomic<double> intra_ratio{1.0};
  std::atomic<double> motion_level{0.0};
  std::atomic<uint32_t> capture_delay_ms{0};

  // Long-term references, under codec_lock.
  LtrPolicy ltr;
};

namespace {
// The context is the Impl address that InitEncode stored in uiUserCtx0.
void StreamCallback(uintptr_t context, uintptr_t, uint32_t index, const IH264E_NALU* nalu) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the encoder hands its callback context back as an integer
  reinterpret_cast<H264Encoder::Impl*>(context)->OutputStream(index, nalu);
}
}  // namespace

H264Encoder::H264Encoder(const Clock& clock, int32_t id) : impl_(std::make_unique<Impl>(clock, id)) {
  // The entries take their memory with the first picture of each size, so that an encoder of small pictures
  // holds no stores of the largest size it could be given.
  for (PoolEntry& entry : impl_->pool) impl_->free_pool.push_back(&entry);
  impl_->ltr.ResetLtr();
}

// Release ends the encoding thread, which uses Impl, before Impl itself is destroyed.
H264Encoder::~H264Encoder() { Release(); }

bool H264Encoder::IsReferenceFrame(const uint8_t* data, uint32_t length) {
  return data != nullptr && IsReferenceNal({data, length});
}

int32_t H264Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  impl_->callback.store(callback);
  return 0;
}

// Arguments are checked before anything changes, so a bad one leaves a running encoder as it was.
// Once a rebuild has begun, a failure leaves the encoder uninitialised until another call
// succeeds. When the library runs out of memory this throws std::bad_alloc instead of returning a
// code.
int32_t H264Encoder::InitEncode(const VideoCodec* inst, int32_t number_of_cores, uint32_t, uint32_t) {
  Impl& s = *impl_;
  if (inst == nullptr) {
    VcmLog(VcmLogLevel::kError, s.id, "inst == NULL");
    return kCodecBadArgument;
  }
  if (inst->maxFramerate == 0 || inst->maxFramerate > kMaxFrameRate) {
    VcmLog(VcmLogLevel::kError, s.id, "inst->maxFramerate:%d", inst->maxFramerate);
    return kCodecBadArgument;
  }
  if (inst->width == 0 || inst->height == 0) {
    VcmLog(VcmLogLevel::kError, s.id, "inst->width:%d,inst->height:%d", inst->width, inst->height);
    return kCodecBadArgument;
  }
  // The core count is only validated; the library is given one thread in any case.
  if (number_of_cores < 1) {
    VcmLog(VcmLogLevel::kError, s.id, "numberOfCores:%d", number_of_cores);
    return kCodecBadArgument;
  }
  if (!H264EncoderSlots().usable()) {
    VcmLog(VcmLogLevel::kError, s.id, "the H.264 encoder library is not available");
    return kCodecError;
  }
  const VideoCodecH264& h264 = inst->codecSpecific.H264;
  // A maximum of 0 means the picture's own size, and a larger picture is cut to the maximum: width
  // 1280 with maxWidth 960 gives 960.
  const int32_t max_w = h264.maxWidth != 0 ? h264.maxWidth : inst->width;
  const int32_t max_h = h264.maxHeight != 0 ? h264.maxHeight : inst->height;
  const bool ltr = inst->enableLtrf != 0;
  // Pattern 3 is the one with three temporal layers (kLayers below) and gets a second short-term
  // reference.
  const int32_t short_refs = h264.scalePNum == 3 ? 2 : 1;
  const int32_t long_refs = ltr ? kLtrEntries : 0;
  const int32_t width = std::min<int32_t>(inst->width, max_w);
  const int32_t height = std::min<int32_t>(inst->height, max_h);

  bool rebuild = false;
  {
    std::lock_guard<RecursiveMutex> codec(s.codec_lock);
    const IH264E_CTRL_PARAM& c = s.ctrl;
    // These expressions mirror the assignments to init and ctrl below; if one of them differed,
    // each call would rebuild. ctrl also carries what EncodeOne and the setters changed since, so
    // an overridden key interval counts as a difference. Bit rate and frame rate are left out, as
    // they can change on a live instance.
    rebuild = s.handle == nullptr || s.init.iMaxWidth != max_w || s.init.iMaxHeight != max_h ||
              s.init.iShortTermRefFrmCnt != short_refs || s.init.iLongTermRefFrmCnt != long_refs ||
              s.init.iLongTermRefFrmInterval != long_refs || c.iImgWidth != width || c.iImgHeight != height ||
              c.iQualityLevel != (IsSmallPicture(width, height) ? 2 : static_cast<int8_t>(h264.encQuality)) ||
              c.iKeyInterval != static_cast<int32_t>(h264.keyInterval) ||
              c.iSliceBytes != static_cast<int32_t>(h264.sliceBytes) ||
              c.eProfile != static_cast<int32_t>(h264.profile) || c.eRcType != static_cast<int32_t>(h264.rcType) ||
              c.bCabac != static_cast<int32_t>(h264.cabac) || c.bDct8x8 != static_cast<int32_t>(h264.dct8x8) ||
              c.bFmo != static_cast<int32_t>(h264.fmo) || c.fPeakRatio != h264.peakRatio ||
              c.fSkipThresh != h264.skipThresh || c.iMIR != static_cast<int32_t>(h264.mir) ||
              s.stream_mode != inst->streamMode;
  }
  // The encoding thread is stopped before the instance goes: never under the codec lock it waits for.
  if (rebuild) {
    // When the library refuses to delete its instance the handle is still in use, and no new one
    // may be created over it.
    const int32_t released = Release();
    if (released < 0) {
      VcmLog(VcmLogLevel::kError, s.id, "h264 enc release failed!");
      return released;
    }
    VcmLog(VcmLogLevel::kInfo, s.id, "marker use %d instead of %d thread for %dx%d", 1, s.thread_num, width, height);
    s.thread_num = 1;
  }
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  // The receiver's feedback may arrive during a rebuild: the reference state is reset under the lock too.
  if (rebuild) s.ltr.ResetLtr();
  // The encoder keeps fewer long-term references where the level's picture buffer is small for the size.
  s.ltr.SetEntries(LtrPolicy::EntriesForSize(width, height, short_refs));
  s.m_enableLtr = ltr;
  if (ltr) VcmLog(VcmLogLevel::kInfo, s.id, "EnableLtrf:%d", 1);
  if (inst->width > max_w)
    VcmLog(VcmLogLevel::kInfo, s.id, "change inst->width:%d to iMaxValue:%d", inst->width, max_w);
  if (inst->height > max_h) {
    VcmLog(VcmLogLevel::kInfo, s.id, "change inst->height:%d to iMaxValue:%d", inst->height, max_h);
  }

  s.init.uiUserCtx0 = reinterpret_cast<uintptr_t>(&s);
  s.init.uiUserCtx1 = 0;
  s.init.iMaxWidth = max_w;
  s.init.iMaxHeight = max_h;
  s.init.iRefNum = std::max<int32_t>(1, static_cast<int32_t>(h264.refNum));
  s.init.MallocFxn = &EncoderAlloc;
  s.init.FreeFxn = &EncoderFree;
  s.init.LogFxn = &EncoderLog;
  s.init.StreamFxn = &StreamCallback;
  s.init.iThreadNum = 1;
  s.init.iShortTermRefFrmCnt = short_refs;
  s.init.iLongTermRefFrmCnt = long_refs;
  s.init.iLongTermRefFrmInterval = long_refs;

  IH264E_CTRL_PARAM& ctrl = s.ctrl;
  const bool small = IsSmallPicture(width, height);
  ctrl.iQualityLevel = small ? 2 : static_cast<int8_t>(h264.encQuality);
  ctrl.iImgWidth = width;
  ctrl.iImgHeight = height;
  ctrl.iImgStride = width;
  // With start 500 and maximum 800 both are taken as given. With start 800 and maximum 0 the
  // maximum is unusable: rate control type 1 keeps the rates of an earlier call if there was one,
  // otherwise both become 800.
  if (inst->maxBitrate >= inst->startBitrate) {
    ctrl.iBitRate = static_cast<int32_t>(inst->startBitrate);
    ctrl.iMaxBitRate = static_cast<int32_t>(inst->maxBitrate);
  } else if (h264.rcType == 1 && s.have_ctrl) {
    VcmLog(VcmLogLevel::kWarning, s.id,
           "set VBR bitrate failed !inst->maxBitrate:%d,inst->startBitrate:%d,use old bitrate", inst->maxBitrate,
           inst->startBitrate);
  } else {
    ctrl.iBitRate = ctrl.iMaxBitRate = static_cast<int32_t>(inst->startBitrate);
  }
  ctrl.fFrameRate = inst->maxFramerate;
  ctrl.iKeyInterval = static_cast<int32_t>(h264.keyInterval);
  ctrl.iSliceBytes = static_cast<int32_t>(h264.sliceBytes);
  ctrl.eProfile = static_cast<int32_t>(h264.profile);
  ctrl.eRcType = static_cast<int32_t>(h264.rcType);
  ctrl.bCabac = static_cast<int32_t>(h264.cabac);
  ctrl.bDct8x8 = static_cast<int32_t>(h264.dct8x8);
  ctrl.bFmo = static_cast<int32_t>(h264.fmo);
  ctrl.iMIR = static_cast<int32_t>(h264.mir);
  ctrl.fPeakRatio = h264.peakRatio;
  ctrl.fSkipThresh = h264.skipThresh;
  // One row for each scalePNum; the columns go to iHierarchical_flag, temporallayer_num and
  // iSmallPFrame_num. A scalePNum of 3 gives 1, 3, 1, and a value above 3 takes the row of 0.
  static constexpr int32_t kLayers[4][3] = {{0, 0, 0}, {1, 2, 1}, {1, 2, 2}, {1, 3, 1}};
  const auto& layers = kLayers[h264.scalePNum <= 3 ? h264.scalePNum : 0];
  ctrl.iHierarchical_flag = layers[0];
  ctrl.temporallayer_num = layers[1];
  ctrl.iSmallPFrame_num = layers[2];
  ctrl.svc_extension_flag = static_cast<int32_t>(h264.svcExtension);
  // The SVC codec type without a layer pattern (no uiScalePNum, as before any H.264 parameters are given) is
  // one temporal layer: the encoder takes no layer count of 0 with the extension on.
  if (ctrl.svc_extension_flag != 0 && ctrl.temporallayer_num == 0) ctrl.temporallayer_num = ctrl.iSmallPFrame_num = 1;
  // The starting mode; in stream mode 2 SetRates chooses again from the bits available for a
  // frame.
  ctrl.i3PpDiffRatioMode = ctrl.temporallayer_num == 3 ? 3 : 0;
  ctrl.iDesktopShare = static_cast<int32_t>(h264.desktopShare);
  ctrl.iSkipMode = static_cast<int32_t>(h264.skipMode);
  // This also undoes an earlier EnableH264ComplexityControlQP, which has to be called again after
  // each InitEncode.
  ctrl.iMinQP = ctrl.iMaxQP = ctrl.isFastEncode = ctrl.isAdaptQPmax = 0;
  ctrl.iFMEThresh = small ? 0 : 20;
  ctrl.isEnhanceRegion = small ? 1 : 0;
  s.have_ctrl = true;
  s.stream_mode = inst->streamMode;
  VcmLog(VcmLogLevel::kInfo, s.id,
         "_ctrlCfg: fFrameRate:%f, maxFramerate:%d, iImgWidth:%d, iImgHeight:%d, iMaxWidth:%d, iMaxHeight:%d, "
         "iMaxBitRate:%d, iBitRate:%d, isFastEncode:%d, eRcType:%d, enableLtr:%d",
         ctrl.fFrameRate, inst->maxFramerate, ctrl.iImgWidth, ctrl.iImgHeight, max_w, max_h, ctrl.iMaxBitRate,
         ctrl.iBitRate, ctrl.isFastEncode, ctrl.eRcType, ltr ? 1 : 0);

  if (rebuild) {
    // Room for one raw I420 picture of the maximum size, 1,382,400 bytes at 1280x720.
    // CopySliceData drops a coded picture that is larger.
    const size_t bytes = static_cast<size_t>(max_w) * max_h * 3 / 2;
    if (bytes == 0) {
      VcmLog(VcmLogLevel::kError, s.id, "_encodedImage size:%zu fail !", bytes);
      return kCodecNoMemory;
    }
    // encoded points into this store, so the two are always set together.
    s.encoded_storage.assign(bytes, 0);
    s.encoded = EncodedImage(s.encoded_storage.data(), 0, static_cast<uint32_t>(bytes));
    const int32_t created = s.CreateInstance();
    // Out of memory is the caller's out-of-memory failure, as an allocation of the engine's own would be.
    if (created == kCodecNoMemory) throw std::bad_alloc();
    if (created != 0) return created;
  }
  auto& slots = H264EncoderSlots();
  if (slots.g_pfnIKV264E_GetVersion != nullptr) {
    CODEC_VERSION_INFO version{};
    const int32_t v = slots.g_pfnIKV264E_GetVersion(&version);
    if (v != 0) {
      VcmLog(VcmLogLevel::kError, s.id, "IKV264E_GetVersion Failed! Return Code:0x%x", v);
      return kCodecError;
    }
  }
  // Without a rebuild this call alone carries the new rates to the running instance.
  const int32_t applied = s.ApplyControl();
  if (applied == kCodecNoMemory) throw std::bad_alloc();
  if (applied != 0) return applied;
  s.inited = true;
  if (rebuild) {
    // Set before the thread starts, as the loop would otherwise end at its first test. Without a
    // rebuild the old thread is still running.
    s.running = true;
    s.thread = JoinableThread([&s] { s.EncodingLoop(); });
  }
  return 0;
}

int32_t H264Encoder::Impl::CreateInstance() {
  const int32_t result = H264EncoderSlots().g_pfnIKV264E_Create(&handle, &init);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "IKV264E_Create Failed! Return Code:0x%x", result);
    // A null handle makes EncodeOne drop pictures and the next InitEncode rebuild.
    handle = nullptr;
    return result == IKV264E_ERR_NO_MEMORY ? kCodecNoMemory : kCodecError;
  }
  return 0;
}

// The handle is cleared only when the library agreed, so a refused delete can be repeated. Without
// an instance this succeeds at once, which lets Release run more than once.
int32_t H264Encoder::Impl::DeleteInstance() {
  if (handle == nullptr) return 0;
  const int32_t result = H264EncoderSlots().g_pfnIKV264E_Delete(handle);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "H264Enc_Delete Failed! Return Code:0x%x", result);
    return kCodecNoMemory;
  }
  handle = nullptr;
  return 0;
}

// Sends the whole ctrl record; the caller holds codec_lock.
int32_t H264Encoder::Impl::ApplyControl() {
  const int32_t result = H264EncoderSlots().g_pfnIKV264E_Control(handle, IKV264E_CTRL_SET, &ctrl);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "IKV264E_Control Failed! Return Code:0x%x", result);
    return result == IKV264E_ERR_NO_MEMORY ? kCodecNoMemory : kCodecError;
  }
  return 0;
}

// Returns once the picture is copied, so the caller may reuse its buffer. A result of 0 does not
// promise an encoded image: the picture may be dropped here for want of a free entry or later on
// the encoding thread.
int32_t H264Encoder::Encode(const RawImage& frame, const CodecSpecificInfo*, int32_t* frame_type, int32_t extra) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  if (frame.buffer == nullptr) return kCodecBadArgument;
  EncodedImageCallback* callback = s.callback.load();
  if (callback == nullptr) return kCodecUninitialized;
  const bool key_asked = frame_type != nullptr && *frame_type == kEncKeyFrame;
  // Set before need_idr: in the other order the encoding thread could produce the key frame in
  // between and report it as unasked.
  if (key_asked) s.idr_asked = true;
  // The query stands first so that it is made even when the caller asked for a key frame. A key
  // frame wanted by the query alone does not set idr_asked and is therefore reported.
  if (callback->KeyFrameQuery() != 0 || key_asked) s.need_idr = true;

  PoolEntry* entry = nullptr;
  {
    std::lock_guard<ovx_engine::Mutex> guard(s.pool_lock);
    if (s.free_pool.empty()) return 0;  // two pictures in work already: this one is dropped
    entry = s.free_pool.back();
    s.free_pool.pop_back();
  }
  // A picture larger than any its entry held before grows the entry; without the memory it is dropped.
  if (entry->storage.size() < frame.length) {
    try {
      entry->storage.resize(frame.length);
    } catch (const std::bad_alloc&) {
      VcmLog(VcmLogLevel::kError, s.id, "Fail to allocate buffer(size: %u)", frame.length);
      s.ReturnToPool(entry);
      return kCodecNoMemory;
    }
  }
  RawImage& image = entry->image;
  image = frame;
  // The assignment above also copied the caller's buffer pointer and size; both must be replaced
  // before the picture is copied, or memcpy would have the caller's buffer as its target.
  image.buffer = entry->storage.data();
  image.size = static_cast<uint32_t>(entry->storage.size());
  std::memcpy(image.buffer, frame.buffer, frame.length);
  {
    std::lock_guard<ovx_engine::Mutex> guard(s.queue_lock);
    // The first slot after the waiting pictures, wrapping round: in a ring of 2 with the head at 1
    // and one picture waiting, (1 + 1) % 2 is slot 0. It is free because this entry came from the
    // pool.
    s.queue[(s.queue_head + s.queue_count) % kPoolEntries] = entry;
    ++s.queue_count;
  }
  // Encoding runs behind the caller: report a key frame an earlier encode produced unasked, with a picture
  // taken in (before this one can be encoded). One the caller asked for it has counted already; were it
  // reported again, the caller would take this picture for a key frame, and a key frame asked for just then
  // for served.
  if (s.key_unreported.exchange(false) && frame_type != nullptr) *frame_type = kEncKeyFrame;
  // Stored before the semaphore is released, so that a thread woken by it finds the value.
  s.skipRequest = extra;
  s.queued.Release();
  return 0;
}

void H264Encoder::Impl::ReturnToPool(PoolEntry* entry) {
  std::lock_guard<ovx_engine::Mutex> guard(pool_lock);
  // Needs no new memory: the constructor already filled the list with every entry, and clear()
  // keeps the capacity.
  free_pool.push_back(entry);
}

void H264Encoder::Impl::EncodingLoop() {
  while (running) {
    // A timeout, or a wake-up while Release has cleared `inited`, only leads back to the test of
    // `running`.
    if (!queued.Wait(kQueueWait) || !inited) continue;
    PoolEntry* entry = nullptr;
    {
      std::lock_guard<ovx_engine::Mutex> guard(queue_lock);
      // A count can be left over from StopThread or from pictures that Release removed from the
      // queue.
      if (queue_count == 0) continue;
      entry = queue[queue_head];
      queue_head = (queue_head + 1) % kPoolEntries;
      --queue_count;
    }
    try {
      // A false result means that the picture gave no image. The loop goes on either way, and the
      // entry returns to the pool below.
      EncodeOne(entry);
    } catch (const std::bad_alloc&) {
      // The picture is lost on its way out, the encoder's references moved on: the next one is a key frame.
      VcmLog(VcmLogLevel::kError, id, "encoding ran out of memory, picture dropped");
      std::lock_guard<ovx_engine::Mutex> guard(slice_lock);
      // NAL units left here would be put in front of the next picture. Unwinding has released
      // codec_lock by now, so slice_lock is taken alone.
      for (std::vector<uint8_t>& slice : slices) slice.clear();
      slice_lost = false;
      encoded._length = 0;
      need_idr = true;
    }
    ReturnToPool(entry);
  }
}

// Holds codec_lock from the size check until the image is complete and gives it up before the
// callback. False means a failed or dropped picture; true also covers a picture for which the
// encoder put out nothing.
bool H264Encoder::Impl::EncodeOne(PoolEntry* entry) {
  std::unique_lock<RecursiveMutex> codec(codec_lock);
  if (handle == nullptr) return false;
  const RawImage& picture = entry->image;
  const int32_t w = static_cast<int32_t>(picture.width);
  const int32_t h = static_cast<int32_t>(picture.height);
  // The size follows the picture without a rebuild. If the library refuses it, the old record
  // comes back, so that pictures of the former size still match.
  if (w != ctrl.iImgWidth || h != ctrl.iImgHeight) {
    const IH264E_CTRL_PARAM saved = ctrl;
    ctrl.iImgWidth = w;
    ctrl.iImgHeight = h;
    ctrl.iImgStride = w;
    if (H264EncoderSlots().g_pfnIKV264E_Control(handle, IKV264E_CTRL_SET, &ctrl) != 0) {
      VcmLog(VcmLogLevel::kError, id, "IKV264E_Control fail! iImgWidth[%d] > iImgHeight[%d]", w, h);
      ctrl = saved;
      return false;
    }
    // A new picture size needs a new sequence parameter set, which can only take effect at an IDR
    // picture.
    need_idr = true;
    VcmLog(VcmLogLevel::kInfo, id, "_needIdr:%d", 1);
    ltr.SetEntries(LtrPolicy::EntriesForSize(w, h, init.iShortTermRefFrmCnt));
  }
  // The plane pointers below are derived from width and height, so the data must really be that
  // long: 345,600 bytes for 640x360. The product is formed in 64 bits so that large sizes do not
  // overflow.
  if (static_cast<uint64_t>(w) * h * 3 / 2 > picture.length) return false;
  ctrl.iSkipMode = skipRequest.exchange(0);
  if (ApplyControl() != 0) return false;

  IH264E_INARGS in{};
  in.pucY = picture.buffer;
  // At 640x360 U begins at 230,400, after the luma plane, and V at 288,000, a quarter plane
  // further on.
  in.pucU = picture.buffer + static_cast<size_t>(w) * h;
  in.pucV = picture.buffer + static_cast<size_t>(w) * h * 5 / 4;
  in.bForceIdr = need_idr ? 1 : 0;
  const int64_t now = clock.NowMs();
  // Kept in a local, as Encode may set need_idr from another thread at any moment.
  const bool key_requested = need_idr;
  if (key_requested) VcmLog(VcmLogLevel::kWarning, id, "Request enc Key Frame! CurTickMs:%" PRId64 " ", now);
  ltr.StartPicture(key_requested, now);
  LtrPolicy::Choice choice;
  if (!m_enableLtr) {
    // The record starts zeroed, and 0 would be an index like any other, so all of them are set to
    // -1.
    std::fill(std::begin(in.iLTRFIdxArray), std::end(in.iLTRFIdxArray), -1);
  } else {
    choice = ltr.MarkOrUseLtrf(in.bForceIdr != 0, ctrl.temporallayer_num, need_idr);
    // The policy's choice is only a request; what the encoder really did is read from `out` after
    // the call.
    in.bCurFrmMarkLTR = choice.mark ? 1 : 0;
    in.bRefBaseLTRF = choice.use ? 1 : 0;
    in.iLTRFIdxArray[0] = choice.poc;
    // Read again, since a request may have arrived after bForceIdr was set above.
    if (need_idr) in.bForceIdr = 1;
  }
  // Counted before the encode, so pictures that fail count too.
  ltr.CountPicture();

  IH264E_OUTARGS out{};
  const int64_t t0 = clock.NowMs();
  const int32_t result = H264EncoderSlots().g_pfnIKV264E_Encode(handle, &in, &out);
  intra_ratio = out.dIntraRatio;
  motion_level = out.dMotionLevel;
  const int64_t t1 = clock.NowMs();
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id, "IKV264E_Encode Failed! Return Code:0x%x", result);
    return false;
  }
  times.Add(t0, t1, g_slow_encode_ms.load());
  if (!CopySliceData()) return false;
  // No output, no error: nothing is counted or delivered, and a pending key-frame request stays
  // pending.
  if (encoded._length == 0) return true;

  int32_t type = kEncDeltaFrame;
  // For type 0 the NAL units themselves tell whether later pictures refer to this one. Types 2 and
  // 3 both count as key frames.
  switch (out.eFrmType) {
    case 0:
      if (IsReferenceFrame(encoded._buffer, encoded._length)) {
        type = kEncRefDeltaFrame;
        lastFrameKind = 3;
      } else {
        type = kEncDeltaFrame;
        lastFrameKind = 1;
      }
      break;
    case 1:
      type = kEncDeltaFrame;
      lastFrameKind = 1;
      break;
    case 2:
    case 3:
      type = kEncKeyFrame;
      lastFrameKind = 0;
      // Taking the flag answers the caller's request. Without one, the next Encode tells the
      // caller about this key frame.
      if (!idr_asked.exchange(false)) key_unreported = true;
      // Cleared here and not when the request was passed on, because the encode in between can
      // fail.
      need_idr = false;
      ltr.OnKeyFrame(now);
      break;
    default:
      VcmLog(VcmLogLevel::kWarning, id, "IKV264E_Encode! err stOutArgs.eFrmType:%d", out.eFrmType);
      type = kEncDeltaFrame;
      break;
  }
  counts.Add(out.eFrmType == 2 || out.eFrmType == 3, encoded._length);
  // The reference list follows what the encoder reports to have marked, not what was requested.
  if (m_enableLtr) ltr.UpdateLtrfList(out.bMarkedLTR != 0, out.iMarkedLtrPoc, picture.time_stamp, type == kEncKeyFrame);
  encoded._frameType = type;
  encoded._width = static_cast<uint32_t>(ctrl.iImgWidth);
  encoded._height = static_cast<uint32_t>(ctrl.iImgHeight);
  encoded._timeStamp = picture.time_stamp;
  encoded._orientation = picture.orientation;
  encoded._orientationAux1 = picture.orientation_aux1;
  encoded._orientationAux2 = picture.orientation_aux2;
  // What the encoder did: it predicts from another reference where the one asked for is gone, and from the
  // newest long-term one next to it in the layer pattern unasked.
  encoded._isUseLtrf = m_enableLtr && out.bUsedLTR ? 1 : 0;
  encoded._isMarkLtrf = m_enableLtr && out.bMarkedLTR ? 1 : 0;
  encoded._codecType = kVideoCodecH264;
  // The clock is read after the encode, so the figure includes the wait in the queue and the
  // encoding. A capture time of 0 keeps the previous figure.
  if (picture.capture_time_ms != 0) capture_delay_ms = static_cast<uint32_t>(clock.NowMs() - picture.capture_time_ms);
  // This replaces the type found above in the image alone; the counts and the reference list have
  // already used the real one.
  if (stream_mode == 1 && ctrl.iBitRate == 10 && ctrl.fFrameRate == 1.0f) encoded._frameType = kEncMarkedFrame;
  // The image goes out without the codec lock: the sending road takes its own locks, under which the
  // receiver's feedback comes back in (SetLtrfInfo) and waits for this one. The image and the picture are
  // the encoding thread's alone.
  codec.unlock();
  // Loaded afresh, because the callback may have been replaced or cleared since Encode tested it.
  if (EncodedImageCallback* cb = callback.load()) {
    cb->OnInputPicture(picture.time_stamp);
    cb->Encoded(encoded, nullptr, nullptr);
  }
  encoded._length = 0;
  return true;
}

// Appends, as one picture may bring several NAL units for the same index. EncodeOne holds
// codec_lock meanwhile, so only slice_lock is taken here.
void H264Encoder::Impl::OutputStream(uint32_t index, const IH264E_NALU* nalu) {
  if (nalu == nullptr || nalu->pucNal == nullptr || nalu->iNalBytes <= 0 || index >= slices.size()) return;
  std::lock_guard<ovx_engine::Mutex> guard(slice_lock);
  // Called from inside the encoder: a failure must not unwind through it.
  try {
    slices[index].insert(slices[index].end(), nalu->pucNal, nalu->pucNal + nalu->iNalBytes);
  } catch (const std::bad_alloc&) {
    slice_lost = true;
  }
}

// Joins the slice buffers in index order into `encoded` and empties them for the next picture. On
// failure it asks for a key frame and leaves _length at 0. The vectors keep their capacity, so
// later pictures seldom need new memory.
bool H264Encoder::Impl::CopySliceData() {
  std::lock_guard<ovx_engine::Mutex> guard(slice_lock);
  encoded._length = 0;
  if (slice_lost) {
    VcmLog(VcmLogLevel::kError, id, "a NAL unit found no memory, picture dropped");
    for (std::vector<uint8_t>& slice : slices) slice.clear();
    slice_lost = false;
    need_idr = true;
    return false;
  }
  for (int i = 0; i < thread_num; ++i) {
    std::vector<uint8_t>& slice = slices[i];
    // Checked before each copy against what is already joined, so memcpy never runs past
    // encoded_storage.
    if (encoded._length + slice.size() > encoded._size) {
      VcmLog(VcmLogLevel::kError, id, "i [%d] encoder data too large _slicesData0[i]._nalSize [%zu]\n", i,
             slice.size());
      slice.clear();
      // The frame is lost, but the encoder's references moved on: only a key frame resynchronises.
      encoded._length = 0;
      need_idr = true;
      return false;
    }
    std::memcpy(encoded._buffer + encoded._length, slice.data(), slice.size());
    encoded._length += static_cast<uint32_t>(slice.size());
    slice.clear();
  }
  return true;
}

// Must not be called with codec_lock held: the thread may be waiting for that lock, and the join
// would never end.
void H264Encoder::Impl::StopThread() {
  running = false;
  // Wakes the thread at once instead of letting it sleep out its 200 ms.
  queued.Release();
  if (thread.joinable()) {
    // True when Release is called from the callback, on the encoding thread itself; a thread that
    // joined itself would wait for ever.
    if (thread.is_current()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

// The order matters: `inited` goes first so that Encode takes no more pictures, then the thread
// stops, and only then are the queue, the pool and the instance cleared. A negative result means
// that the library kept its instance.
int32_t H264Encoder::Release() {
  Impl& s = *impl_;
  s.inited = false;
  s.StopThread();
  {
    std::lock_guard<ovx_engine::Mutex> guard(s.queue_lock);
    s.queue_head = 0;
    s.queue_count = 0;
  }
  {
    std::lock_guard<ovx_engine::Mutex> guard(s.pool_lock);
    // Pictures still queued never returned their entries. Filling the list from scratch recovers
    // them without listing any entry twice.
    s.free_pool.clear();
    for (PoolEntry& entry : s.pool) s.free_pool.push_back(&entry);
  }
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  s.encoded_storage.clear();
  s.encoded = EncodedImage{};
  const int32_t deleted = s.DeleteInstance();
  // The saved values belong to the configuration that ends here and must not be restored into the
  // next one.
  s.key_override = false;
  s.quality_override = false;
  s.key_unreported = false;
  s.idr_asked = false;
  return deleted;
}

// Replaces the instance while the thread keeps running; codec_lock holds off the next encode, and
// queued pictures go to the new instance with the same init and ctrl.
int32_t H264Encoder::Reset() {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  const int32_t deleted = s.DeleteInstance();
  if (deleted != 0) return deleted;
  const int32_t created = s.CreateInstance();
  if (created != 0) return created;
  return s.ApplyControl();
}

int32_t H264Encoder::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  // Accepts 1 to 60 frames a second, or the marker that leaves the frame rate alone.
  if (frame_rate != kRestoreFrameRate && (frame_rate == 0 || frame_rate > static_cast<uint32_t>(kMaxFrameRate))) {
    return kCodecBadArgument;
  }
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  IH264E_CTRL_PARAM& ctrl = s.ctrl;
  const IH264E_CTRL_PARAM saved = ctrl;
  if (frame_rate == kRestoreFrameRate) {
    VcmLog(VcmLogLevel::kInfo, s.id, "0xFFFFFFFF == newFrameRate => _ctrlCfg.iBitRate change kbps(%d) to kbps(%u)",
           ctrl.iBitRate, bitrate_kbps);
  }
  // A maximum below 1 sets no limit. With a maximum of 800, a request for 1000 becomes 800.
  if (ctrl.iMaxBitRate < 1 || static_cast<int64_t>(bitrate_kbps) <= ctrl.iMaxBitRate) {
    ctrl.iBitRate = static_cast<int32_t>(bitrate_kbps);
  } else {
    VcmLog(VcmLogLevel::kInfo, s.id,
           "newBitRateKbit(%u)>_ctrlCfg.iMaxBitRate(%d),Limit _ctrlCfg.iBitRate to _ctrlCfg.iMaxBitRate", bitrate_kbps,
           ctrl.iMaxBitRate);
    ctrl.iBitRate = ctrl.iMaxBitRate;
  }
  if (frame_rate != kRestoreFrameRate && static_cast<float>(frame_rate) != ctrl.fFrameRate) {
    ctrl.fFrameRate = static_cast<float>(frame_rate);
  }
  if (s.stream_mode == 2 && ctrl.temporallayer_num == 3 && ctrl.fFrameRate > 0.0f) {
    // Per-frame budget decides how differently the temporal layers are quantised.
    struct Row {
      int32_t w, h;
      double high, low;
    };
    // Width, height and the two limits in kbit for a frame. A limit of 1e9 puts mode 1 out of
    // reach for that size, and a size not listed keeps its mode.
    static constexpr Row kRows[] = {{1280, 720, 75, 65}, {1120, 630, 52, 49}, {960, 540, 1e9, 41},
                                    {800, 450, 1e9, 35}, {640, 360, 1e9, 29}, {480, 270, 1e9, 23}};
    const double r = bitrate_kbps / static_cast<double>(ctrl.fFrameRate);
    for (const Row& row : kRows) {
      if (row.w != ctrl.iImgWidth || row.h != ctrl.iImgHeight) continue;
      // At 1280x720 and 15 frames a second, 1200 kbit/s is 80 a frame and gives mode 1, 1050 is 70
      // and gives 2, 900 is 60 and gives 3.
      ctrl.i3PpDiffRatioMode = r > row.high ? 1 : (r <= row.low ? 3 : 2);
    }
  }
  if (s.ApplyControl() != 0) {
    // Puts the former rates back, so that the next ApplyControl does not repeat the refused ones.
    ctrl.iMaxBitRate = saved.iMaxBitRate;
    ctrl.iBitRate = saved.iBitRate;
    ctrl.fFrameRate = saved.fFrameRate;
    return kCodecError;
  }
  return 0;
}

int32_t H264Encoder::EnableH264ComplexityControlQP(uint32_t enable) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  s.ctrl.isAdaptQPmax = static_cast<int32_t>(enable);
  return s.ApplyControl();
}

// Figures of the latest encode call, readable without codec_lock as they are atomic.
void H264Encoder::GetMotionInfo(double* a, double* b) {
  if (a != nullptr) *a = impl_->intra_ratio.load();
  if (b != nullptr) *b = impl_->motion_level.load();
}

// Overrides the key interval until kRestoreDefault, which lies outside the valid range of 0 to
// 300. From a configured 120, calls with 60 and then 30 both keep 120 as the saved value, and
// kRestoreDefault brings it back.
int32_t H264Encoder::SetKeyFramePeriod(int32_t period) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  if (period != kRestoreDefault && (period < 0 || period > kMaxKeyPeriod)) return kCodecBadArgument;
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  const int32_t old = s.ctrl.iKeyInterval;
  int32_t value = period;
  if (period == kRestoreDefault) {
    value = s.key_override ? s.saved_key_interval : old;
    s.key_override = false;
  } else if (!s.key_override) {
    s.key_override = true;
    s.saved_key_interval = old;
  }
  // An unchanged value needs no library call, which also covers a restore without an override.
  if (value == old) return 0;
  s.ctrl.iKeyInterval = value;
  if (H264EncoderSlots().g_pfnIKV264E_Control(s.handle, IKV264E_CTRL_SET, &s.ctrl) != 0) {
    VcmLog(VcmLogLevel::kError, s.id, "#H264_soft# IKV264E_Control Failed! Return Code:0x%x", -1);
    s.ctrl.iKeyInterval = old;
    return kCodecError;
  }
  return 0;
}

// Works as SetKeyFramePeriod does, for levels 0 to 4. It can also replace the fixed level of a
// small picture.
int32_t H264Encoder::SetCodecQuality(int32_t quality) {
  Impl& s = *impl_;
  if (!s.inited) return kCodecUninitialized;
  if (quality != kRestoreDefault && (quality < 0 || quality > kMaxQuality)) return kCodecBadArgument;
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  const int32_t old = s.ctrl.iQualityLevel;
  int32_t value = quality;
  if (quality == kRestoreDefault) {
    value = s.quality_override ? s.saved_quality : old;
    s.quality_override = false;
  } else if (!s.quality_override) {
    s.quality_override = true;
    s.saved_quality = old;
  }
  if (value == old) return 0;
  s.ctrl.iQualityLevel = value;
  const int32_t result = H264EncoderSlots().g_pfnIKV264E_Control(s.handle, IKV264E_CTRL_SET, &s.ctrl);
  VcmLog(VcmLogLevel::kInfo, s.id, "#H264_soft# change quality,old %d new %d result %d", old, value, result);
  if (result != 0) {
    s.ctrl.iQualityLevel = old;
    return kCodecError;
  }
  return 0;
}

int32_t H264Encoder::SetEncodeTimeThreshold(const uint32_t* threshold_ms) {
  // Takes effect in every H.264 encoder of the process; 0 turns the count of slow encodes off.
  if (threshold_ms != nullptr) g_slow_encode_ms = *threshold_ms;
  return 0;
}

int32_t H264Encoder::GetEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return 0;
  Impl& s = *impl_;
  stats->encFrameCounts = s.counts.frames();
  stats->bufferData = s.counts.bytes();
  {
    // Only the rates need the lock; the other figures are atomics. The call can therefore wait for
    // a running encode.
    std::lock_guard<RecursiveMutex> codec(s.codec_lock);
    stats->encMaxBitRateSet = static_cast<uint32_t>(s.ctrl.iMaxBitRate);
    stats->encCurrentBitRateSet = static_cast<uint32_t>(s.ctrl.iBitRate);
  }
  // Maximum and minimum are those of the window averages, not of single encodes.
  stats->maxEncodeDelay = s.times.max_avg();
  stats->minEncodeDelay = s.times.min_avg();
  stats->meanEncodeDelay = s.times.overall_avg();
  stats->currentEncodeDelay = s.times.current_avg();
  stats->sndFirFrameCount = static_cast<uint32_t>(s.counts.key_frames());
  stats->encOverTimeCnt = s.times.slow_count();
  stats->encodeDelayFromCapture = s.capture_delay_ms.load();
  return 0;
}

// Feedback from the receiver may arrive while an image is being delivered, which is why EncodeOne
// gives up codec_lock before its callback. mark_interval may be null; otherwise it gets the
// policy's answer, cut to 16 bits.
void H264Encoder::SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) {
  Impl& s = *impl_;
  std::lock_guard<RecursiveMutex> codec(s.codec_lock);
  const uint32_t interval = s.ltr.SetLtrfInfo(time_stamp, rtt_ms, use);
  if (mark_interval != nullptr) *mark_interval = static_cast<uint16_t>(interval);
}

}  // namespace ovx_engine
