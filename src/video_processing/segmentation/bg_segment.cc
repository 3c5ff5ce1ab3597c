#include "video_processing/segmentation/bg_segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common_video/resize/plane_resize.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/tick_time.h"
#include "system_wrappers/trace.h"

// The helper's lines go to the general log; what the application should see also becomes a report line.
#define SEG_LOG(level, ...) OVX_TRACE(::ovx_engine::kModuleAll, (level), 0, __VA_ARGS__)
#define SEG_REPORT(...) ::ovx_engine::Trace::AddReport("LOG_BACK_GROUND", __VA_ARGS__)

namespace ovx_engine {
namespace {

constexpr uint32_t kInboxCapacity = 409600;  // two frame-sized records

// The name each status value is logged and reported under.
const char* StatusName(int32_t value) {
  static constexpr const char* kNames[] = {
      "OVX_V_BG_ERROR_IMG_PATH_MCU",
      "OVX_V_BG_ERROR_IMG_TYPE_MCU",
      "OVX_V_BG_ERROR_IMG_SIZE_MCU",
      "OVX_V_BG_ERROR_SEGMENT_PATH_MCU",
      "OVX_V_BG_ERROR_LOADING_SEGMENT_PROCESS_MCU",
      "OVX_V_BG_ERROR_RELOADING_SEGMENT_MCU",
      "OVX_V_BG_STATUS_LOADING_MODEL_SUCCESS_MCU",
      "OVX_V_BG_STATUS_LOADING_MODEL_OVERTIME_MCU",
      "OVX_V_BG_STATUS_LOADING_MODEL_FAILED_MCU",
  };
  return value >= 0 && value < 9 ? kNames[value] : "";
}

// A status value reported with its own name, in the log and as a report line.
void LogStatus(int32_t value) {
  SEG_LOG(kLevelInfo, "%s", StatusName(value));
  SEG_REPORT("%s", StatusName(value));
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The service

SegmentationService& SegmentationService::Instance() {
  static SegmentationService* service = new SegmentationService();  // lives as long as the process
  return *service;
}

std::shared_ptr<SegmentationService::Shared> SegmentationService::shared() const {
  std::lock_guard<ovx_engine::Mutex> hold(lock_);
  return shared_;
}

void SegmentationService::RegisterBPAbnormalStatusCB(VIEBPAbnormalStatusCB callback) {
  SEG_LOG(kLevelInfo, "BackgroundProcess RegisterBPAbnormalStatusCB.");
  std::lock_guard<ovx_engine::Mutex> hold(status_lock_);
  status_callback_ = std::move(callback);
}

void SegmentationService::Report(int32_t value) {
  std::lock_guard<ovx_engine::Mutex> hold(status_lock_);
  if (status_callback_) status_callback_(value);
}

bool SegmentationService::Sleep(int ms) {
  std::unique_lock<ovx_engine::Mutex> hold(cancel_lock_);
  return !cancel_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

int32_t SegmentationService::LoadSegResources(const char* model_path, const char* program_path,
                                              const char* coordinate_path, uint8_t inference_mode) {
  {
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    if (helper_ != nullptr && status() == kReady) {
      SEG_LOG(kLevelWarning, "WARNING: segment process is already created!!!");
      return 0;
    }
  }
  if (model_path == nullptr || program_path == nullptr || coordinate_path == nullptr) {
    SEG_LOG(kLevelError, "invalid input params:modelPath(%p) segProcessPath(%p) coordPath(%p)",
            static_cast<const void*>(model_path), static_cast<const void*>(program_path),
            static_cast<const void*>(coordinate_path));
    return -3;
  }
  SEG_REPORT("modelPath len(%d) segProcessPath len(%d) coordPath len(%d) inferMode(%d)",
             static_cast<int>(std::strlen(model_path)), static_cast<int>(std::strlen(program_path)),
             static_cast<int>(std::strlen(coordinate_path)), inference_mode);
  SEG_LOG(kLevelInfo, "modelPath len(%d) segProcessPath len(%d) coordPath len(%d) inferMode(%d)",
          static_cast<int>(std::strlen(model_path)), static_cast<int>(std::strlen(program_path)),
          static_cast<int>(std::strlen(coordinate_path)), inference_mode);
  StopSegProcessManagerThread();
  {
    // A start that was still under way may have made the helper ready meanwhile: keep it and its rings.
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    if (helper_ != nullptr && status() == kReady) {
      SEG_LOG(kLevelWarning, "WARNING: segment process is already created!!!");
      return 0;
    }
  }
  const std::shared_ptr<Shared> shared = CreateOvxShareMemory();
  if (shared == nullptr) return -2;
  {
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    // Each path is kept to the 255 characters the helper's command carries.
    m_protoPath = std::string(model_path).substr(0, seg::kPathBytes - 1);
    m_segProcessPath = program_path;
    m_coordPath = std::string(coordinate_path).substr(0, seg::kPathBytes - 1);
    inference_mode_ = inference_mode;
    shared_ = shared;
  }
  stop_ = false;
  initialised_once_ = false;
  restart_count_ = 0;
  load_failure_reported_ = false;
  create_failure_reported_ = false;
  manager_ = std::make_unique<ThreadWrapper>([this, shared] { return SegProcManagerThreadFunc(shared); }, kHighPriority,
                                             "VPMSegProcManagerThread");
  uint32_t thread_id = 0;
  if (!manager_->Start(thread_id)) {
    SEG_LOG(kLevelError, "failed to set start VPMSegProcManagerThread!");
    manager_.reset();
    return -2;
  }
  SEG_LOG(kLevelInfo, "VPMSegProcManagerThread started: %u", thread_id);
  return 0;
}

int32_t SegmentationService::StopSegProcessManagerThread() {
  if (manager_ == nullptr) return 0;
  if (!manager_->Stop()) {
    SEG_LOG(kLevelError, "failed to Stop segProcManagerThread, leaking!!!");
    static_cast<void>(manager_.release());  // still running: freeing it would pull the thread's object away
    return -2;
  }
  manager_.reset();
  return 0;
}

int32_t SegmentationService::UnloadSegResources() {
  {
    // Cancels a start that is still waiting on the helper.
    std::lock_guard<ovx_engine::Mutex> hold(cancel_lock_);
    stop_ = true;
  }
  cancel_.notify_all();
  StopSegProcessManagerThread();
  m_segProcStatus = kNoHelper;
  const auto s = shared();
  const int32_t result = s != nullptr ? UnintSegmentProcess(*s) : -1;
  ReleaseSegStatics();
  SEG_LOG(kLevelInfo, "unload segment resources %d!!!", result);
  return result;
}

// Tells the helper to uninitialise; 0, or -1 when the command cannot be written.
int32_t SegmentationService::UnintSegmentProcess(const Shared& shared) {
  const auto command = seg::BuildCommandMessage({seg::kUninitialise});
  const int32_t result = ShareMemoryChannel::SendToPeer(shared.guid + "1", seg::kCommandMessage, command) ? 0 : -1;
  shared.process_event->Set();
  if (result != 0) SEG_LOG(kLevelError, "unload segment resources failed");
  return result;
}

void SegmentationService::ReleaseSegStatics() {
  std::lock_guard<ovx_engine::Mutex> hold(lock_);
  helper_.reset();  // the helper is told to go, not ended
  shared_.reset();  // post threads that still read keep their own reference
}

// The receiving ring and the two events under a new GUID; null when one of them cannot be made.
std::shared_ptr<SegmentationService::Shared> SegmentationService::CreateOvxShareMemory() {
  SEG_LOG(kLevelInfo, "creating share memory!");
  auto shared = std::make_shared<Shared>();
  shared->guid = seg::CreateGuid();
  shared->inbox = std::make_unique<ShareMemoryChannel>(shared->guid + "2", kInboxCapacity);
  shared->process_event = seg::NamedEvent::OpenOrCreate(seg::ProcessEventName(shared->guid));
  shared->post_event = seg::NamedEvent::OpenOrCreate(seg::PostEventName(shared->guid));
  if (!shared->inbox->is_open() || shared->process_event == nullptr || shared->post_event == nullptr) {
    SEG_LOG(kLevelError, "ERR: Failed to create share memory!");
    return nullptr;
  }
  return shared;
}

// One start a thread: the manager thread ends once the helper is up or has failed.
bool SegmentationService::SegProcManagerThreadFunc(const std::shared_ptr<Shared>& shared) {
  load_failure_reported_ = false;
  SegProcessManagerProcess(shared);
  restart_count_ = 0;
  return false;
}

bool SegmentationService::SegProcessManagerProcess(const std::shared_ptr<Shared>& shared) {
  if (status() == kReady) return true;
  if (CreateSegProcess(shared) != 0) {
    SEG_LOG(kLevelInfo, "thread leave");
    return false;
  }
  m_segProcStatus = kStarting;
  const int32_t r = InitSegProcess(shared);
  if (r != 0) {
    {
      std::lock_guard<ovx_engine::Mutex> hold(lock_);
      if (helper_ != nullptr) helper_->Terminate();
      helper_.reset();
    }
    ShareMemoryChannel::RemoveStale(shared->guid + "1");
    m_segProcStatus = kNoHelper;
    initialised_once_ = false;
    if (!load_failure_reported_.exchange(true) && !stop_) {
      const int32_t value = r == -1 ? kBgLoadingModelFailed : kBgLoadingModelOvertime;
      LogStatus(value);
      Report(value);
    }
    SEG_LOG(kLevelInfo, "thread leave");
    return false;
  }
  initialised_once_ = true;
  SEG_REPORT("%s", StatusName(kBgLoadingModelSuccess));
  {
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    SEG_LOG(kLevelInfo, "Segment process create ok, init ok! segment process handle(%p)",
            static_cast<void*>(helper_.get()));
  }
  Report(kBgLoadingModelSuccess);
  return true;
}

int32_t SegmentationService::CreateSegProcess(const std::shared_ptr<Shared>& shared) {
  std::string program;
  {
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    program = m_segProcessPath;
  }
  const size_t slash = program.find_last_of("\\/");
  SEG_LOG(kLevelInfo, "wShareMemGuid %s segprocessName %s", shared->guid.c_str(),
          slash == std::string::npos ? program.c_str() : program.c_str() + slash + 1);
  seg::ChildProcess::StartError error = seg::ChildProcess::StartError::kNone;
  int system_error = 0;
  auto helper = seg::ChildProcess::Start(program, shared->guid, &error, &system_error);
  if (helper == nullptr) {
    if (!create_failure_reported_.exchange(true)) {
      if (error == seg::ChildProcess::StartError::kBadDirectory) {
        SEG_LOG(kLevelError, "OVX_V_BG_ERROR_SEGMENT_PATH_MCU! last error(%d)", system_error);
        SEG_REPORT("OVX_V_BG_ERROR_SEGMENT_PATH_MCU! last error(%d) bRet(%d)", system_error, 0);
        Report(kBgErrorSegmentPath);
      } else {
        SEG_LOG(kLevelError, "OVX_V_BG_ERROR_LOADING_SEGMENT_PROCESS_MCU! last error(%d) bRet(%d)", system_error, 0);
        SEG_REPORT("OVX_V_BG_ERROR_LOADING_SEGMENT_PROCESS_MCU! last error(%d) bRet(%d)", system_error, 0);
        Report(kBgErrorLoadingSegmentProcess);
      }
    }
    SEG_LOG(kLevelError, "create failed.");
    return -5;
  }
  std::lock_guard<ovx_engine::Mutex> hold(lock_);
  helper_ = std::move(helper);
  return 0;
}

// The helper first announces its ring with a log text (an error text: it could not make one). 0, -1 for
// the helper's error, -4 when it does not answer in time or the start is cancelled.
int32_t SegmentationService::CheckShareMemCreatedBySegment(const std::shared_ptr<Shared>& shared) {
  bool ring_ready = false;
  std::vector<uint8_t> payload;
  uint8_t type = 0;
  for (int i = 0; i < timing_.tries && !ring_ready; ++i) {
    std::unique_lock<ovx_engine::Mutex> reading(shared->read_lock);
    if (shared->inbox->ReadPacket(type, payload) && type == seg::kCallbackMessage) {
      const auto cb = seg::ParseCallbackMessage(payload);
      if (cb && cb->kind == seg::kErrorText) {
        SEG_REPORT("%s", cb->text.c_str());
        SEG_LOG(kLevelError, "%s", cb->text.c_str());
        return -1;
      }
      if (cb && cb->kind == seg::kLogText) {
        SEG_LOG(kLevelInfo, "%s", cb->text.c_str());
        ring_ready = true;
      }
      continue;
    }
    reading.unlock();
    shared->post_event->Wait(timing_.wait_ms);
    if (stop_) return -4;
  }
  if (!ring_ready) {
    SEG_REPORT("Create Share Mem By Segment overtime");
    SEG_LOG(kLevelError, "Create Share Mem By Segment overtime");
    return -4;
  }
  return 0;
}

int32_t SegmentationService::InitSegProcess(const std::shared_ptr<Shared>& shared) {
  const int32_t created = CheckShareMemCreatedBySegment(shared);
  if (created != 0) return created;
  seg::CommandMessage init;
  {
    std::lock_guard<ovx_engine::Mutex> hold(lock_);
    init.capability = inference_mode_;
    init.coordinate_path = m_coordPath;
    init.model_path = m_protoPath;
    // The helper signals and waits through handles of its own, and watches the engine through the third.
    if (helper_ != nullptr) {
      init.engine_process = helper_->GrantSelf();
      init.process_event = helper_->GrantEvent(*shared->process_event);
      init.post_event = helper_->GrantEvent(*shared->post_event);
    }
  }
  SEG_LOG(kLevelInfo, "capability(%d) mainProcessHandle(%d) hSegProcessEvent:%x hSegPostEvent:%x", init.capability,
          static_cast<int>(init.engine_process), init.process_event, init.post_event);
  const auto command = seg::BuildCommandMessage(init);
  bool sent = SendToHelper(seg::kCommandMessage, command);
  SEG_LOG(kLevelInfo, "Init segment resources!");
  const int64_t start_ms = TickTime::MillisecondTimestamp();
  // One budget of tries covers writing the command and waiting for the answer.
  int tries = 0;
  bool retry_logged = false;
  while (!sent) {
    if (!retry_logged) SEG_LOG(kLevelWarning, "Init failed, segment share memory not prepared, retrying...");
    retry_logged = true;
    if (++tries >= timing_.tries || !Sleep(timing_.wait_ms)) {
      SEG_LOG(kLevelError, "Init failed, segment share memory not prepared, retrying...last err %d", 0);
      SEG_REPORT("WriteToSegShareMemory last error(%d)", 0);
      return -1;
    }
    sent = SendToHelper(seg::kCommandMessage, command);
  }
  SEG_LOG(kLevelInfo, "Read segment resources!");
  for (; tries < timing_.tries; ++tries) {
    const int32_t r = ReadCallbacks(shared);
    if (r == 0) {
      m_segProcStatus = kReady;
      const long seconds = static_cast<long>((TickTime::MillisecondTimestamp() - start_ms) / 1000);
      SEG_REPORT("Init time %lds", seconds);
      SEG_LOG(kLevelInfo, "Init segment resources successfully! Init time %lds", seconds);
      return 0;
    }
    if (r != -6) {
      SEG_LOG(kLevelError, "Init segment resources failed");
      return -1;
    }
    {
      std::lock_guard<ovx_engine::Mutex> hold(lock_);
      if (helper_ == nullptr || !helper_->Running()) {  // died while starting
        SEG_REPORT("ReadSegMsgCallBack segment process crash!");
        SEG_LOG(kLevelError, "ReadSegMsgCallBack segment process crash!");
        return -1;
      }
    }
    shared->post_event->Wait(timing_.wait_ms);
    if (stop_) return -4;
    if (!retry_logged) SEG_LOG(kLevelInfo, "Read failed, segment share memory not prepared, retrying...");
    retry_logged = true;
  }
  SEG_LOG(kLevelError, "init failed!");
  return -4;
}

int32_t SegmentationService::ReadCallbacks(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<ovx_engine::Mutex> reading(shared->read_lock);
  std::vector<uint8_t> payload;
  uint8_t type = 0;
  for (int pass = 0; pass < 2; ++pass) {  // a read at the end mark only moves back to the start
    while (shared->inbox->ReadPacket(type, payload)) {
      pass = 0;
      if (type != seg::kCallbackMessage) {
        SEG_LOG(kLevelWarning, "segment: msgType(%d) is not handled!", type);
        continue;
      }
      const auto cb = seg::ParseCallbackMessage(payload);
      if (!cb) continue;
      switch (cb->kind) {
        case seg::kPrepared:
          SEG_LOG(kLevelInfo, "segment: process is prepared!");
          return 0;
        case seg::kLogText:
          SEG_LOG(kLevelInfo, "%s", cb->text.c_str());
          break;
        case seg::kErrorText:
          SEG_REPORT("%s", cb->text.c_str());
          SEG_LOG(kLevelError, "%s", cb->text.c_str());
          return -15;
        default:
          SEG_REPORT("segment: enCbType(%d) is not handled", cb->kind);
          SEG_LOG(kLevelWarning, "segment: enCbType(%d) is not handled!", cb->kind);
          break;
      }
    }
  }
  return -6;
}

bool SegmentationService::IsSegProcessAlive() {
  std::lock_guard<ovx_engine::Mutex> hold(lock_);
  if (helper_ == nullptr) return false;
  if (helper_->Running()) return true;
  SEG_LOG(kLevelError, "SegProcess exited!!!");
  SEG_REPORT("SegProcess exited!");
  helper_.reset();
  m_segProcStatus = kNoHelper;
  if (shared_ != nullptr) ShareMemoryChannel::RemoveStale(shared_->guid + "1");
  return false;
}

bool SegmentationService::SendToHelper(uint8_t type, std::span<const uint8_t> payload) {
  const auto s = shared();
  if (s == nullptr) return false;
  const bool ok = ShareMemoryChannel::SendToPeer(s->guid + "1", type, payload);
  s->process_event->Set();
  return ok;
}

bool SegmentationService::ReadMessage(uint8_t& type, std::vector<uint8_t>& payload) {
  const auto s = shared();
  if (s == nullptr) return false;
  std::lock_guard<ovx_engine::Mutex> reading(s->read_lock);
  return s->inbox->ReadPacket(type, payload) || s->inbox->ReadPacket(type, payload);
}

bool SegmentationService::WaitForPost(int timeout_ms) {
  const auto s = shared();
  if (s == nullptr) {
    seg::SleepMs(timeout_ms);
    return false;
  }
  return s->post_event->Wait(timeout_ms);
}

bool SegmentationService::RestartSegProcManager(bool& reported_reload_failure) {
  if (stop_ || status() == kReady) return false;
  const int count = restart_count_.load();
  if (count < 3 && initialised_once_) {
    // The first two restarts report no failure; the third reports again.
    SEG_LOG(kLevelInfo, "restart seg proc manager count: %d", count);
    if (count == 0) create_failure_reported_ = load_failure_reported_ = true;
    if (count == 2) create_failure_reported_ = load_failure_reported_ = false;
    const auto s = shared();
    if (s != nullptr) SegProcessManagerProcess(s);
    restart_count_ = count + 1;
    return true;
  }
  if (count >= 3 && initialised_once_ && !reported_reload_failure) {
    reported_reload_failure = true;
    LogStatus(kBgErrorReloadingSegment);
    Report(kBgErrorReloadingSegment);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// The exchange

BGSegment::BGSegment(SegmentationService& service) : service_(service) {}

BGSegment::~BGSegment() {
  SEG_LOG(kLevelInfo, "~BGSegmentWindows!");
  StopSegPostThread();
}

int32_t BGSegment::LoadPrivResources() {
  if (m_initialized.exchange(true)) return 0;
  post_thread_ = std::make_unique<ThreadWrapper>(
      [this] {
        SegPostThreadFunc();
        return false;
      },
      kHighPriority, "VPMSegmentMainThread");
  uint32_t thread_id = 0;
  if (!post_thread_->Start(thread_id)) {
    SEG_LOG(kLevelError, "failed to start VPMSegmentMainThread!!!");
    post_thread_.reset();
    m_initialized = false;
    return -3;
  }
  SEG_LOG(kLevelInfo, "VPMSegmentMainThread started: %u", thread_id);
  return 0;
}

void BGSegment::StopSegPostThread() {
  m_initialized = false;
  if (post_thread_ == nullptr) return;
  if (post_thread_->Stop()) {
    SEG_LOG(kLevelInfo, "stop VPMSegmentMainThread successful!");
    post_thread_.reset();
  } else {
    SEG_LOG(kLevelError, "could not Stop VPMSegmentMainThread!");
    static_cast<void>(post_thread_.release());  // abandoned: it may still be running
  }
}

void BGSegment::SegPostThreadFunc() {
  SharedDataPacket payload;
  while (m_initialized) SegPostProcess(payload);
}

void BGSegment::SegPostProcess(SharedDataPacket& payload) {
  if (!service_.stopped() && !service_.IsSegProcessAlive()) {
    // A helper that died takes its queued frames with it once it is started again.
    if (service_.RestartSegProcManager(reported_reload_failure_)) {
      ClearImgQueues();
    } else {
      seg::SleepMs(2);
    }
    return;
  }
  if (service_.status() != SegmentationService::kReady) {
    seg::SleepMs(2);
    return;
  }
  reported_reload_failure_ = false;
  service_.WaitForPost(150);
  uint8_t type = 0;
  try {
    if (service_.ReadMessage(type, payload)) {
      if (type == seg::kMaskMessage) OnImageOutFromSegProcess(payload);
      if (type == seg::kCallbackMessage) OnCallbackFromSegProcess(payload);
    }
  } catch (const std::bad_alloc&) {
    // A mask that finds no memory is dropped like a damaged one; its frame waits until it is given up.
    OVX_TRACE(kModuleAll, kLevelError, 0, "no memory for a segmented mask");
  }
}

void BGSegment::I420ToPlanarRgb320x180(const uint8_t* i420, uint32_t width, uint32_t height, uint8_t* planes) {
  // 320 x 180 I420 first, then planar blue, green, red.
  std::vector<uint8_t>& small = m_segInputI420;
  small.resize(seg::kSegPlane * 3 / 2);
  const size_t luma = size_t{width} * height, chroma = size_t{width / 2} * (height / 2);
  ResizeBilinear(i420, width, height, small.data(), seg::kSegWidth, seg::kSegHeight);
  ResizeBilinear(i420 + luma, width / 2, height / 2, small.data() + seg::kSegPlane, seg::kSegWidth / 2,
                 seg::kSegHeight / 2);
  ResizeBilinear(i420 + luma + chroma, width / 2, height / 2, small.data() + seg::kSegPlane * 5 / 4, seg::kSegWidth / 2,
                 seg::kSegHeight / 2);
  const uint8_t* u = small.data() + seg::kSegPlane;
  const uint8_t* v = u + seg::kSegPlane / 4;
  for (int y = 0; y < seg::kSegHeight; ++y) {
    for (int x = 0; x < seg::kSegWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * seg::kSegWidth + x;
      const size_t c = static_cast<size_t>(y / 2) * (seg::kSegWidth / 2) + x / 2;
      const int yy = 298 * (small[at] - 16), cu = u[c] - 128, cv = v[c] - 128;
      planes[at] = Clamp((yy + 516 * cu + 128) >> 8);
      planes[seg::kSegPlane + at] = Clamp((yy - 100 * cu - 208 * cv + 128) >> 8);
      planes[2 * seg::kSegPlane + at] = Clamp((yy + 409 * cv + 128) >> 8);
    }
  }
}

std::vector<uint8_t> BGSegment::TakeSpare(std::vector<std::vector<uint8_t>>& pool, size_t bytes) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard<ovx_engine::Mutex> hold(spare_lock_);
    if (pool.empty()) return buffer;
    buffer = std::move(pool.back());
    pool.pop_back();
  }
  // A buffer left from a much larger picture is given up rather than kept.
  if (buffer.capacity() > 2 * bytes) std::vector<uint8_t>().swap(buffer);
  return buffer;
}

void BGSegment::GiveBack(std::vector<std::vector<uint8_t>>& pool, std::vector<uint8_t>&& buffer) {
  // Enough for every frame that can be queued, waiting or ready, and the one being read.
  constexpr size_t kMaxSpare = 2 * kMaxWaiting + 1;
  if (buffer.capacity() == 0) return;
  std::lock_guard<ovx_engine::Mutex> hold(spare_lock_);
  if (pool.size() < kMaxSpare) pool.push_back(std::move(buffer));
}
void BGSegment::GiveBack(Waiting&& waiting) { GiveBack(spare_frames_, std::move(waiting.frame)); }
void BGSegment::GiveBack(Ready&& ready) {
  GiveBack(spare_frames_, std::move(ready.frame));
  GiveBack(spare_masks_, std::move(ready.mask));
}

int32_t BGSegment::WriteFrame(const uint8_t* i420, uint32_t width, uint32_t height) {
  if (i420 == nullptr || width < 2 || height < 2 || width > 0xFFFF || height > 0xFFFF) return -2;
  if (service_.status() != SegmentationService::kReady) return -4;
  // The copies follow the frame's size: without memory the frame is refused, as a frame that cannot be
  // copied is.
  try {
    return SendFrameToSegProcess(i420, width, height);
  } catch (const std::bad_alloc&) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "failed to memcpy src data to img");
    return -2;
  }
}

int32_t BGSegment::SendFrameToSegProcess(const uint8_t* i420, uint32_t width, uint32_t height) {
  const uint32_t sequence = sequence_ + 1;
  {
    // Queued before it is sent, so a fast mask always finds its frame.
    std::lock_guard<ovx_engine::Mutex> hold(waiting_lock_);
    if (m_segOrigImgQue.size() >= kMaxWaiting) return -14;
    const size_t bytes = size_t{width} * height * 3 / 2;
    std::vector<uint8_t> copy = TakeSpare(spare_frames_, bytes);
    copy.assign(i420, i420 + bytes);
    m_segOrigImgQue.push_back({sequence, width, height, std::move(copy)});
  }
  message_.resize(seg::kFrameMessageBytes);
  seg::PutFrameHeader({static_cast<uint16_t>(width), static_cast<uint16_t>(height), sequence},
                      std::span<uint8_t, seg::kFrameHeaderBytes>(message_.data(), seg::kFrameHeaderBytes));
  I420ToPlanarRgb320x180(i420, width, height, message_.data() + seg::kFrameHeaderBytes);
  if (!service_.SendToHelper(seg::kFrameMessage, message_)) {
    // Not sent: it would wait for a mask that never comes.
    std::lock_guard<ovx_engine::Mutex> hold(waiting_lock_);
    if (!m_segOrigImgQue.empty() && m_segOrigImgQue.back().sequence == sequence) {
      GiveBack(std::move(m_segOrigImgQue.back()));
      m_segOrigImgQue.pop_back();
    }
    return -4;
  }
  sequence_ = sequence;
  return 0;
}

void BGSegment::ResizeMaskInit(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th) {
  MaskScaleTable& t = scale_table_;
  t.sw = sw;
  t.sh = sh;
  t.tw = tw;
  t.th = th;
  const size_t count = size_t{tw} * th;
  t.index.resize(count);
  t.top_left.resize(count);
  t.top_right.resize(count);
  t.bottom_left.resize(count);
  t.bottom_right.resize(count);
  const float sx = static_cast<float>(sw) / static_cast<float>(tw);
  const float sy = static_cast<float>(sh) / static_cast<float>(th);
  size_t i = 0;
  for (uint32_t y = 0; y < th; ++y) {
    // The fractions are taken before the limit: the last row and column keep their own.
    const float fy = static_cast<float>(y) * sy;
    uint32_t y0 = static_cast<uint32_t>(fy);
    const float ay = fy - static_cast<float>(y0);
    y0 = std::min(y0, sh - 2);
    for (uint32_t x = 0; x < tw; ++x, ++i) {
      const float fx = static_cast<float>(x) * sx;
      uint32_t x0 = static_cast<uint32_t>(fx);
      const float ax = fx - static_cast<float>(x0);
      x0 = std::min(x0, sw - 2);
      t.index[i] = y0 * sw + x0;
      t.top_left[i] = (1 - ay) * (1 - ax) * 255;
      t.top_right[i] = (1 - ay) * ax * 255;
      t.bottom_left[i] = ay * (1 - ax) * 255;
      t.bottom_right[i] = ay * ax * 255;
    }
  }
}

void BGSegment::ResizeMask(const seg::Mask& mask, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  out.resize(size_t{width} * height);
  const bool reduce = width >= 960 && height >= 720 && width % 4 == 0 && height % 4 == 0;
  const uint32_t tw = reduce ? width >> 2 : width, th = reduce ? height >> 2 : height;
  const uint32_t sw = mask.width, sh = mask.height;
  const MaskScaleTable& t = scale_table_;
  if (t.sw != sw || t.sh != sh || t.tw != tw || t.th != th) ResizeMaskInit(sw, sh, tw, th);
  std::vector<uint8_t>& target = reduce ? reduced_mask_ : out;
  target.resize(size_t{tw} * th);
  const float* m = mask.values.data();
  for (size_t i = 0; i < target.size(); ++i) {
    const uint32_t k = t.index[i];
    const float v = t.top_left[i] * m[k] + t.top_right[i] * m[k + 1] + t.bottom_left[i] * m[k + sw] +
                    t.bottom_right[i] * m[k + sw + 1];
    target[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
  if (reduce) ResizeBilinear(reduced_mask_.data(), tw, th, out.data(), width, height);
}

void BGSegment::OnCallbackFromSegProcess(std::span<const uint8_t> payload) {
  const auto cb = seg::ParseCallbackMessage(payload);
  if (!cb) return;
  switch (cb->kind) {
    case seg::kPrepared:
      SEG_LOG(kLevelInfo, "segment process is prepared!");
      break;
    case seg::kLogText:
      SEG_LOG(kLevelInfo, "%s", cb->text.c_str());
      break;
    case seg::kErrorText:
      SEG_LOG(kLevelError, "%s", cb->text.c_str());
      break;
    default:
      SEG_LOG(kLevelWarning, "segment: enCbType(%d) is not handled!", cb->kind);
      break;
  }
}

void BGSegment::OnImageOutFromSegProcess(std::span<const uint8_t> payload) {
  // Every mask of a helper has one size; one of another size, or not holding its samples, is dropped.
  const auto mask = seg::ParseMaskMessage(payload, mask_width_, mask_height_);
  if (!mask) return;
  mask_width_ = mask->width;
  mask_height_ = mask->height;
  std::lock_guard<ovx_engine::Mutex> hold(waiting_lock_);
  // The helper answers in order, so frames older than the mask's will never get one. A mask that matches
  // no waiting frame (a late answer for a frame already given up, or a damaged sequence number) leaves the
  // frames newer than it waiting for their own masks.
  auto older = [&](uint32_t sequence) { return static_cast<int32_t>(sequence - mask->sequence) < 0; };
  while (!m_segOrigImgQue.empty() && older(m_segOrigImgQue.front().sequence)) {
    GiveBack(std::move(m_segOrigImgQue.front()));
    m_segOrigImgQue.pop_front();
  }
  if (m_segOrigImgQue.empty() || m_segOrigImgQue.front().sequence != mask->sequence) {
    OVX_TRACE(kModuleAll, kLevelWarning, 0, "segmented mask(%u) is invalid!", mask->sequence);
    return;
  }
  Waiting frame = std::move(m_segOrigImgQue.front());
  m_segOrigImgQue.pop_front();
  GetOrigImgAndMaskQue(std::move(frame), *mask);
}

void BGSegment::GetOrigImgAndMaskQue(Waiting&& frame, const seg::Mask& mask) {
  Ready ready{frame.width, frame.height, std::move(frame.frame),
              TakeSpare(spare_masks_, size_t{frame.width} * frame.height)};
  ResizeMask(mask, frame.width, frame.height, ready.mask);
  std::lock_guard<ovx_engine::Mutex> ready_hold(ready_lock_);
  if (imgAndMaskCache.size() >= kMaxWaiting) {  // bounded like the frames waiting for masks
    GiveBack(std::move(imgAndMaskCache.front()));
    imgAndMaskCache.pop_front();
  }
  imgAndMaskCache.push_back(std::move(ready));
}

int32_t BGSegment::ReadFrame(uint8_t* i420, uint8_t* mask, uint32_t width, uint32_t height) {
  if (!service_.IsSegProcessAlive()) {
    if (read_failures_ > 3) {
      ClearImgQueues();
      if (!reported_dead_) OVX_TRACE(kModuleAll, kLevelError, 0, "SegProcess is Dead, ReadFrame failed!!!");
      reported_dead_ = true;
      return -5;
    }
    ++read_failures_;
  } else {
    read_failures_ = 0;
    reported_dead_ = false;
  }
  std::lock_guard<ovx_engine::Mutex> hold(ready_lock_);
  // A frame of another size (the camera changed) is of no use to this caller.
  while (!imgAndMaskCache.empty() &&
         (imgAndMaskCache.front().width != width || imgAndMaskCache.front().height != height))
    imgAndMaskCache.pop_front();
  if (imgAndMaskCache.empty()) return -8;
  std::memcpy(i420, imgAndMaskCache.front().frame.data(), imgAndMaskCache.front().frame.size());
  std::memcpy(mask, imgAndMaskCache.front().mask.data(), imgAndMaskCache.front().mask.size());
  GiveBack(std::move(imgAndMaskCache.front()));
  imgAndMaskCache.pop_front();
  return 0;
}

void BGSegment::ClearImgQueues() {
  std::lock_guard<ovx_engine::Mutex> hold(waiting_lock_);
  m_segOrigImgQue.clear();
  std::lock_guard<ovx_engine::Mutex> ready_hold(ready_lock_);
  imgAndMaskCache.clear();
}

}  // namespace ovx_engine
