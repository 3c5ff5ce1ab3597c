#pragma once
// The frame every exported operation runs in: the initialisation test, the API lock, the "Fxn IN" banner
// with one "%-37s" line per argument, the handle validation, the mapping of an engine failure to a result
// code, and the "Fxn Out" line. An operation reads as only what is its own:
//
//   ApiCall call(__func__);
//   call.In("hEncHandle", hEncHandle);
//   return call.With<EncoderChannelHandle>(hEncHandle, [&](EncoderChannelHandle& encoder) { ... });
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>

#include "api/api_log.h"
#include "api/handles.h"
#include "ovx/video_engine.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"

namespace ovx_api {

// The API lock. It knows whether the calling thread holds it, so that a call made from a callback that runs
// inside another call of the same thread (the log's callbacks, a report raised by a registration) is refused
// instead of waiting for itself.
class ApiMutex {
 public:
  void lock();
  void unlock();
  static bool HeldHere();

 private:
  ovx_engine::Mutex mutex_;
};

// Process-wide state of the layer, outside the context record.
ApiMutex& ApiLock();
bool EngineInited();
void SetEngineInited(bool inited);
bool AutoTestLog();
void SetAutoTestLog(bool enabled);

// The application's callbacks running on this thread, innermost last: each adapter that calls the application
// opens one for the call, naming the handle the callback belongs to (null for an engine-wide one) and its
// registration (the hook point or the event). A callback of one handle that runs on another handle's thread
// (an encoder's input point runs on its capture's) names that handle too. An operation that stops or deletes
// a handle waits for that handle's threads, so it is refused from a callback of the same handle, or on that
// handle's thread (Engine_Exit from any callback); a
// registration is not replaced or removed from inside its own call, which holds it. Both are refused before
// the API lock is taken: the thread may hold engine locks that a call holding the API lock waits for.
class CallbackScope {
 public:
  CallbackScope(const void* handle, int32_t registration, const void* thread_owner = nullptr);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // Whether a stop, delete or disconnection of the handle would wait for a callback running on this thread;
  // false for a null handle.
  static bool RunsCallbackOf(const void* handle);
  // Whether a callback of another handle runs here inside that handle's delivery (an encoder's input point in
  // its capture's), which a disconnection from the handle waits out.
  static bool RunsOnThreadOf(const void* handle);
  // A call of that registration of the handle; an engine-wide one matches whatever the handle.
  static bool RunsRegistration(const void* handle, int32_t registration);
  static bool RunsAny();

 private:
  const void* handle_;
  int32_t registration_;
  const void* thread_owner_;  // the other handle whose thread runs the call, or null
  const CallbackScope* outer_;
};

// The links between handles that an operation on one waits through: an encoder and the decoder it is paired
// with (unpairing stops both), a render and the stream it shows (detaching a stream waits for the renderer's
// delivery), and an encoder and the capture that feeds it (leaving the capture waits for the capture's
// delivery). They follow the records, under a lock of their own that is taken last and never held while
// waiting, so that a call from a callback can be refused by them before the API lock is taken: the thread of
// the callback may hold engine locks that a call holding the API lock takes.
class HandleLinks {
 public:
  static void Pair(const void* encoder, const void* decoder);  // a null decoder: the encoder is unpaired
  static void Show(const void* render, const void* stream);    // a null stream: the render shows nothing
  static void Feed(const void* encoder, const void* capture);  // a null capture: nothing feeds the encoder
  static void Forget(const void* handle);
  static bool Paired(const void* handle);
  // Whether a callback of the handle's paired handle, or of a render showing the handle, runs on this thread.
  static bool LinkedCallbackRunsHere(const void* handle);
  // Whether the capture that feeds the encoder, or the stream that the render shows, runs its delivery on this
  // thread (an encoder's input hook): the encoder's leaving the capture or the render's detaching waits for it.
  static bool SourceDeliveryRunsHere(const void* handle);
};

// The registrations of the callbacks that are neither a hook point nor an event.
inline constexpr int32_t kPacketCallbackRegistration = -1;        // an encoder's packet and unsent-count functions
inline constexpr int32_t kDecodeBufferCallbackRegistration = -2;  // a decoder's decode-buffer function
inline constexpr int32_t kLogEncryptCallbackRegistration = -3;    // the log-encryption function

// Whether no operation may run here at all: this thread holds the API lock already (the callback runs inside
// a call), or runs one of the log's callbacks (the log-encryption function, key-log lines), which every
// operation would enter again through its own log lines.
bool CallsWaitForThemselves();

// The refusal of a call that would wait for the callback it is made from: the error line and the result.
int32_t RefuseFromCallback(const char* operation, const void* handle);
// The same inside an operation, once its records show that a handle it would stop runs the callback; the
// line names the exported operation that runs on this thread.
int32_t RefuseFromCallback(const void* handle);

// Which banner lines an operation writes: the api log, the io log (statistics getters, only when auto-test
// logging is on), or none (per-frame and per-packet operations).
enum class Banner { kApi, kIo, kNone };

// The "Dfx" tag of a family, the first word of its handle and engine error lines.
template <typename Record>
struct Family;
// FindCapbDeletedInVideoEngine: FindHandle<VideoCaptureHandle>.
template <>
struct Family<VideoCaptureHandle> {
  static constexpr const char* kInputTag = "Dfx_0_Bs_Cap";
  static constexpr const char* kEngineTag = "Dfx_1_Bs_Cap";
  static constexpr const char* kHandleName = "hCapHandle";
  static constexpr const char* kKind = "capture";
};
// FindEncbDeletedInVideoEngine: FindHandle<EncoderChannelHandle>.
template <>
struct Family<EncoderChannelHandle> {
  static constexpr const char* kInputTag = "Dfx_0_Bs_Enc";
  static constexpr const char* kEngineTag = "Dfx_1_Bs_Enc";
  static constexpr const char* kHandleName = "hEncHandle";
  static constexpr const char* kKind = "encode";
};
// FindDecbDeletedInVideoEngine: FindHandle<DecoderChannelHandle>.
template <>
struct Family<DecoderChannelHandle> {
  static constexpr const char* kInputTag = "Dfx_0_Bs_Dec";
  static constexpr const char* kEngineTag = "Dfx_1_Bs_Dec";
  static constexpr const char* kHandleName = "hDecHandle";
  static constexpr const char* kKind = "decode";
};
// FindRenderbDeletedInVideoEngine: FindHandle<VideoRenderHandle>.
template <>
struct Family<VideoRenderHandle> {
  static constexpr const char* kInputTag = "Dfx_0_Bs_Rnd";
  static constexpr const char* kEngineTag = "Dfx_1_Bs_Rnd";
  static constexpr const char* kHandleName = "hRenHandle";
  static constexpr const char* kKind = "render";
};
// FindRecoderbDeletedInVideoEngine: FindHandle<VideoRecorderHandle>.
template <>
struct Family<VideoRecorderHandle> {
  static constexpr const char* kInputTag = "";
  static constexpr const char* kEngineTag = "";
  static constexpr const char* kHandleName = "hRecHandle";
  static constexpr const char* kKind = "record";
};

// The validator of a family (each named above its family): the record, or null after logging why (the code
// goes to *result).
template <typename Record>
Record* FindHandle(const void* handle, int32_t* result) {
  using F = Family<Record>;
  if (!EngineInited()) {
    OVX_API_ERROR("%s OVX Zorav Engine is not inited!", F::kInputTag);
    *result = OVX_V_ERR_NOT_INITED_MCU;
    return nullptr;
  }
  if (handle == nullptr) {
    OVX_API_ERROR("%s %s is NULL!", F::kInputTag, F::kHandleName);
    *result = OVX_V_ERR_HANDLE_MCU;
    return nullptr;
  }
  Record* record = TableOf<Record>().Find(handle);
  if (record == nullptr) {
    OVX_API_ERROR("%s %s(%p) has been deleted by another thread, or %s is not invalid %s handle.", F::kInputTag,
                  F::kHandleName, handle, F::kHandleName, F::kKind);
    *result = OVX_V_ERR_HANDLE_MCU;
    return nullptr;
  }
  *result = 0;
  return record;
}

// The engine's reason for a failure: its last error, never 0, so that a failure is never read as success.
int32_t EngineError();
// An engine call's result: 0 passes, anything else logs the line and becomes the engine's last error.
int32_t EngineResult(int32_t engine_result, const char* format, ...) OVX_API_PRINTF(2, 3);

class ApiCall {
 public:
  explicit ApiCall(const char* name, Banner banner = Banner::kApi);
  ~ApiCall();
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  // False when the engine is not initialised; the operation then returns status().
  bool ok() const { return status_ == 0; }
  int32_t status() const { return status_; }

  // Argument lines, in the order given.
  ApiCall& In(const char* name, int32_t value) { return Line("%-37s%d", name, value); }
  ApiCall& In(const char* name, uint32_t value) { return Line("%-37s%u", name, value); }
  ApiCall& In(const char* name, uint64_t value) {
    return Line("%-37s%llu", name, static_cast<unsigned long long>(value));
  }
  ApiCall& In(const char* name, float value) { return Line("%-37s%f", name, static_cast<double>(value)); }
  ApiCall& In(const char* name, const char* text) { return Line("%-37s%.200s", name, text ? text : "(null)"); }
  ApiCall& In(const char* name, const void* pointer) { return Line("%-37s%p", name, pointer); }
  template <typename T, typename = std::enable_if_t<std::is_pointer_v<T> && !std::is_same_v<T, const char*> &&
                                                    !std::is_same_v<T, char*>>>
  ApiCall& In(const char* name, T pointer) {
    return In(name, reinterpret_cast<const void*>(pointer));
  }
  // Result lines ("Out:").
  ApiCall& Out(const char* name, int32_t value) { return OutLine("%-37s%d", name, value); }
  ApiCall& Out(const char* name, uint32_t value) { return OutLine("%-37s%u", name, value); }
  ApiCall& Out(const char* name, const void* pointer) { return OutLine("%-37s%p", name, pointer); }
  ApiCall& Out(const char* name, const char* text) { return OutLine("%-37s%.200s", name, text ? text : "(null)"); }

  // Validates the handle, runs body on its record and closes the frame: 0 writes "Fxn Out".
  template <typename Record, typename Body>
  int32_t With(const void* handle, Body&& body) {
    if (!ok()) return status_;
    if (lock_deferred_) {
      if (WaitsForCallback(handle)) return Finish(RefuseFromCallback(name_, handle));
      if (!Lock()) return status_;
    }
    int32_t result = 0;
    Record* record = FindHandle<Record>(handle, &result);
    if (record == nullptr) return Finish(result);
    return Guarded([&] { return body(*record); });
  }
  // The same without a handle.
  template <typename Body>
  int32_t Run(Body&& body) {
    if (!ok()) return status_;
    if (lock_deferred_ && !Lock()) return status_;
    return Guarded(body);
  }
  // Leaves the frame with a result decided before the body.
  int32_t Finish(int32_t result);
  // Leaves the API lock early (results written after it, as some getters do).
  void Unlock();

 private:
  // An allocation that fails inside an operation is its result, never an exception out of the library: what
  // the body had built is released by its owners as the exception unwinds. A thread the system could not start
  // for want of memory is the same failure.
  template <typename Body>
  int32_t Guarded(Body&& body) {
    const uint32_t refused_starts = ovx_engine::platform::ThreadStartsWithoutMemory();
    try {
      const int32_t result = body();
      if (result != 0 && ovx_engine::platform::ThreadStartsWithoutMemory() != refused_starts) return OutOfMemory();
      return Finish(result);
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    } catch (const std::system_error& error) {
      if (!OutOfResources(error)) throw;
      return OutOfMemory();
    }
  }
  // Takes the API lock; false (status() set) when the engine went away meanwhile.
  bool Lock();
  // Whether this operation on the handle would wait for a callback running on this thread.
  bool WaitsForCallback(const void* handle) const;
  static bool OutOfResources(const std::system_error& error);
  int32_t OutOfMemory();
  ApiCall& Line(const char* format, ...) OVX_API_PRINTF(2, 3);
  ApiCall& OutLine(const char* format, ...) OVX_API_PRINTF(2, 3);

  const char* name_;
  Banner banner_;
  // How the operation waits for its handle's threads: it stops, deletes, starts again or unpairs the handle.
  enum class Waits { kNo, kStops, kDeletes, kRestarts, kUnpairs };
  Waits waits_ = Waits::kNo;
  bool lock_deferred_ = false;  // such an operation from a callback, before its handle is known
  int32_t status_ = 0;
  bool first_in_ = true;
  bool finished_ = false;
  const char* outer_name_;  // the operation this one runs inside on its thread (from a callback), or null
  std::unique_lock<ApiMutex> lock_;
};

}  // namespace ovx_api
