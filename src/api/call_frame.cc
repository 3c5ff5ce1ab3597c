#include "api/call_frame.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "system_wrappers/mutex.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_api {
namespace {

std::atomic<bool> g_engineInited{false};
std::atomic<bool> g_bAutoTestLog{false};

thread_local const CallbackScope* t_innermost_callback = nullptr;
thread_local bool t_holds_api_lock = false;
// The exported operation running on this thread, innermost (one made from a callback inside another), or null.
thread_local const char* t_operation = nullptr;

// The operations that wait for threads which run the application's callbacks: those that stop, delete,
// start again (for a change that needs the handle stopped) or unpair one handle, and the exits, which stop and
// delete every handle.
constexpr std::string_view kStopsHandle[] = {"_Stop_MCU", "Decoder_Pause_MCU", "Render_RemoveStream_MCU"};
constexpr std::string_view kDeletesHandle[] = {"_Delete_MCU"};
constexpr std::string_view kRestartsHandle[] = {"_SetSrtpParams_MCU",        "_SetSrtcpParams_MCU",
                                                "_SetPrivateFecParams_MCU",  "Encoder_SetSendParams_MCU",
                                                "Encoder_SetRtcpParams_MCU", "Encoder_SetRtcpParams_Internal"};
constexpr std::string_view kUnpairsHandle[] = {"Encoder_Disconnect_MCU"};
constexpr std::string_view kStopsEverything[] = {"OVX_V_Engine_Exit_MCU", "OVX_V_Engine_Exit_Light_MCU"};

// The links, taken last: only thread-local state is read under their lock.
struct Link {
  const void* first = nullptr;   // the encoder, or the render
  const void* second = nullptr;  // the decoder, the stream, or the capture
};
constexpr size_t kMaxLinks = 64;
struct Links {
  ovx_engine::Mutex lock;
  std::array<Link, kMaxLinks> pairs{};
  std::array<Link, kMaxLinks> shows{};
  std::array<Link, kMaxLinks> feeds{};
};
Links& TheLinks() {
  // Never destroyed: engine threads may still call back while the process ends.
  static Links* const links = new Links;
  return *links;
}
// A first handle has one link at most; so has a second one when the links go one to one (pairs; a stream may
// be shown by several renders, a capture feeds several encoders).
void SetLink(std::array<Link, kMaxLinks>& links, bool one_to_one, const void* first, const void* second) {
  for (Link& link : links) {
    if (link.first == first || (one_to_one && second != nullptr && link.second == second)) link = Link{};
  }
  if (first == nullptr || second == nullptr) return;
  for (Link& link : links) {
    if (link.first == nullptr) {
      link = Link{first, second};
      return;
    }
  }
}

bool EndsWithOneOf(std::string_view name, const std::string_view* begin, const std::string_view* end) {
  return std::any_of(begin, end, [&](std::string_view tail) { return name.ends_with(tail); });
}

LogKind BannerKind(Banner banner) { return banner == Banner::kIo ? LogKind::kIo : LogKind::kApi; }

bool Writes(Banner banner) {
  if (banner == Banner::kNone) return false;
  if (banner == Banner::kIo) return AutoTestLog();
  return true;
}

// One argument line of the banner: the lead ("In: ", "Out: " or the indent of a later input) and the text.
void WriteArgument(Banner banner, const char* lead, const char* format, va_list args) {
  char text[kMaxLogLine];
  std::vsnprintf(text, sizeof(text), format, args);
  Log(BannerKind(banner), LogLevel::kInfo, "%s%s", lead, text);
}

}  // namespace

ApiMutex& ApiLock() {
  // Made on first use under the language's own guard, so two first inits cannot race on creating it.
  static ApiMutex g_apiLock;
  return g_apiLock;
}

void ApiMutex::lock() {
  mutex_.lock();
  t_holds_api_lock = true;
}
void ApiMutex::unlock() {
  t_holds_api_lock = false;
  mutex_.unlock();
}
bool ApiMutex::HeldHere() { return t_holds_api_lock; }

bool CallsWaitForThemselves() {
  return ApiMutex::HeldHere() || CallbackScope::RunsRegistration(nullptr, kLogEncryptCallbackRegistration) ||
         CallbackScope::RunsRegistration(nullptr, OVX_V_MSG_KEY_LOG_MCU);
}

CallbackScope::CallbackScope(const void* handle, int32_t registration, const void* thread_owner)
    : handle_(handle), registration_(registration), thread_owner_(thread_owner), outer_(t_innermost_callback) {
  t_innermost_callback = this;
}
CallbackScope::~CallbackScope() { t_innermost_callback = outer_; }

bool CallbackScope::RunsCallbackOf(const void* handle) {
  for (const CallbackScope* scope = t_innermost_callback; scope != nullptr; scope = scope->outer_) {
    if (handle != nullptr && (scope->handle_ == handle || scope->thread_owner_ == handle)) return true;
  }
  return false;
}
bool CallbackScope::RunsOnThreadOf(const void* handle) {
  for (const CallbackScope* scope = t_innermost_callback; scope != nullptr; scope = scope->outer_) {
    if (handle != nullptr && scope->thread_owner_ == handle) return true;
  }
  return false;
}
bool CallbackScope::RunsRegistration(const void* handle, int32_t registration) {
  for (const CallbackScope* scope = t_innermost_callback; scope != nullptr; scope = scope->outer_) {
    if (scope->registration_ == registration && (scope->handle_ == nullptr || scope->handle_ == handle)) return true;
  }
  return false;
}
bool CallbackScope::RunsAny() { return t_innermost_callback != nullptr; }

void HandleLinks::Pair(const void* encoder, const void* decoder) {
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  SetLink(links.pairs, true, encoder, decoder);
}
void HandleLinks::Show(const void* render, const void* stream) {
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  SetLink(links.shows, false, render, stream);
}
void HandleLinks::Feed(const void* encoder, const void* capture) {
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  SetLink(links.feeds, false, encoder, capture);
}
void HandleLinks::Forget(const void* handle) {
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  for (auto* table : {&links.pairs, &links.shows, &links.feeds}) {
    for (Link& link : *table) {
      if (link.first == handle || link.second == handle) link = Link{};
    }
  }
}
bool HandleLinks::Paired(const void* handle) {
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  return handle != nullptr && std::any_of(links.pairs.begin(), links.pairs.end(), [&](const Link& link) {
           return link.first == handle || link.second == handle;
         });
}
bool HandleLinks::LinkedCallbackRunsHere(const void* handle) {
  if (handle == nullptr || !CallbackScope::RunsAny()) return false;
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  for (const Link& link : links.pairs) {
    if (link.first == handle && CallbackScope::RunsCallbackOf(link.second)) return true;
    if (link.second == handle && CallbackScope::RunsCallbackOf(link.first)) return true;
  }
  for (const Link& link : links.shows) {
    if (link.second == handle && CallbackScope::RunsCallbackOf(link.first)) return true;
  }
  return false;
}
bool HandleLinks::SourceDeliveryRunsHere(const void* handle) {
  if (handle == nullptr || !CallbackScope::RunsAny()) return false;
  Links& links = TheLinks();
  std::lock_guard<ovx_engine::Mutex> guard(links.lock);
  auto delivers_here = [&](const Link& link) {
    return link.first == handle && CallbackScope::RunsOnThreadOf(link.second);
  };
  return std::any_of(links.feeds.begin(), links.feeds.end(), delivers_here) ||
         std::any_of(links.shows.begin(), links.shows.end(), delivers_here);
}

int32_t RefuseFromCallback(const char* operation, const void* handle) {
  OVX_API_ERROR("%s(%p) refused: called from a callback that it would wait for", operation, handle);
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}

int32_t RefuseFromCallback(const void* handle) {
  return RefuseFromCallback(t_operation != nullptr ? t_operation : "operation", handle);
}

bool EngineInited() { return g_engineInited.load(std::memory_order_acquire); }
void SetEngineInited(bool inited) { g_engineInited.store(inited, std::memory_order_release); }
bool AutoTestLog() { return g_bAutoTestLog.load(); }
void SetAutoTestLog(bool enabled) { g_bAutoTestLog.store(enabled); }

int32_t EngineError() {
  ovx_engine::ViEBase* base = Context().vie.pViEBase;
  int32_t error = base != nullptr ? base->LastError() : 0;
  return error != 0 ? error : -1;
}

int32_t EngineResult(int32_t engine_result, const char* format, ...) {
  if (engine_result == 0) return 0;
  va_list args;
  va_start(args, format);
  LogV(LogKind::kApi, LogLevel::kError, format, args);
  va_end(args);
  return EngineError();
}

ApiCall::ApiCall(const char* name, Banner banner) : name_(name), banner_(banner), outer_name_(t_operation) {
  const std::string_view operation(name);
  if (EndsWithOneOf(operation, std::begin(kStopsHandle), std::end(kStopsHandle))) waits_ = Waits::kStops;
  if (EndsWithOneOf(operation, std::begin(kDeletesHandle), std::end(kDeletesHandle))) waits_ = Waits::kDeletes;
  if (EndsWithOneOf(operation, std::begin(kRestartsHandle), std::end(kRestartsHandle))) waits_ = Waits::kRestarts;
  if (EndsWithOneOf(operation, std::begin(kUnpairsHandle), std::end(kUnpairsHandle))) waits_ = Waits::kUnpairs;
  t_operation = name_;
  // A callback inside a call of this thread: the API lock is this thread's own, or the call's log lines would
  // run the callback again.
  if (CallsWaitForThemselves()) {
    status_ = RefuseFromCallback(name_, nullptr);
    return;
  }
  // An exit from a callback would wait for the thread it runs on: refused before it counts.
  if (EndsWithOneOf(name, std::begin(kStopsEverything), std::end(kStopsEverything)) && CallbackScope::RunsAny()) {
    status_ = RefuseFromCallback(name_, nullptr);
    return;
  }
  if (!EngineInited()) {
    OVX_API_ERROR("OVX Zorav Engine is not inited!");
    status_ = OVX_V_ERR_NOT_INITED_MCU;
    return;
  }
  // A stop or delete from a callback takes the lock only once With has seen that the handle is another's.
  lock_deferred_ = waits_ != Waits::kNo && CallbackScope::RunsAny();
  if (!lock_deferred_ && !Lock()) return;
  if (Writes(banner_)) Log(BannerKind(banner_), LogLevel::kInfo, "Fxn IN  %s", name_);
}

bool ApiCall::Lock() {
  lock_deferred_ = false;
  lock_ = std::unique_lock<ApiMutex>(ApiLock());
  // The last exit may have run while this call waited for the lock.
  if (!EngineInited()) {
    lock_.unlock();
    OVX_API_ERROR("OVX Zorav Engine is not inited!");
    status_ = OVX_V_ERR_NOT_INITED_MCU;
    return false;
  }
  return true;
}

bool ApiCall::WaitsForCallback(const void* handle) const {
  switch (waits_) {
    case Waits::kNo:
      return false;
    case Waits::kStops:
    case Waits::kRestarts:
      return CallbackScope::RunsCallbackOf(handle);
    case Waits::kDeletes:
      // An encoder's deletion leaves its capture and a render's detaches its stream: both wait for the source's
      // delivery.
      return CallbackScope::RunsCallbackOf(handle) || HandleLinks::LinkedCallbackRunsHere(handle) ||
             HandleLinks::SourceDeliveryRunsHere(handle);
    case Waits::kUnpairs:
      return (CallbackScope::RunsCallbackOf(handle) && HandleLinks::Paired(handle)) ||
             HandleLinks::LinkedCallbackRunsHere(handle);
  }
  return false;
}

ApiCall::~ApiCall() {
  if (lock_.owns_lock()) lock_.unlock();
  t_operation = outer_name_;
}

void ApiCall::Unlock() {
  if (lock_.owns_lock()) lock_.unlock();
}

int32_t ApiCall::Finish(int32_t result) {
  if (finished_) return result;
  finished_ = true;
  Unlock();
  if (result == 0 && Writes(banner_)) Log(BannerKind(banner_), LogLevel::kInfo, "Fxn Out %s", name_);
  return result;
}

bool ApiCall::OutOfResources(const std::system_error& error) {
  return error.code() == std::errc::not_enough_memory || error.code() == std::errc::resource_unavailable_try_again;
}

int32_t ApiCall::OutOfMemory() {
  Unlock();
  finished_ = true;
  OVX_API_ERROR("%s: out of memory!", name_);
  return OVX_V_ERR_NO_MEMORY_MCU;
}

ApiCall& ApiCall::Line(const char* format, ...) {
  if (!ok() || !Writes(banner_)) return *this;
  va_list args;
  va_start(args, format);
  WriteArgument(banner_, first_in_ ? "In: " : "                ", format, args);
  va_end(args);
  first_in_ = false;
  return *this;
}

ApiCall& ApiCall::OutLine(const char* format, ...) {
  if (!ok() || !Writes(banner_)) return *this;
  va_list args;
  va_start(args, format);
  WriteArgument(banner_, "Out: ", format, args);
  va_end(args);
  return *this;
}

}  // namespace ovx_api
