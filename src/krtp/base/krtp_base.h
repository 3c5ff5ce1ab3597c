#pragma once
// Services every object of the RTP stack uses: the log with its fixed ring of line buffers, the optional
// external memory functions, the lock, and the clock.
#include <cstdint>
#include <mutex>

#include "krtp/krtp_interface.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/recursive_mutex.h"

namespace krtp {

enum LogLevel : int32_t { kLogError = 1, kLogWarn = 2, kLogInfo = 3, kLogDebug = 4 };

constexpr uint32_t kNoId = 0xFFFFFFFF;
constexpr int kLogBufferCount = 5;
constexpr int kLogBufferBytes = 2048;

// Who wrote a line: {connection id, stream id}, kNoId where none applies.
struct LogContext {
  uint32_t connectionId = kNoId;
  uint32_t streamId = kNoId;
};

void InitLogBuffers();
void SetLogLevel(int32_t level);
void SetLogCallback(KrtpLogCallback callback);
void SetMemoryFunctions(KrtpAllocate allocate, KrtpRelease release);
bool ExternalMemoryInUse();
void* ExtMalloc(uint32_t size);
void ExtFree(void* block);

void KrtpLog(int32_t level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void KrtpLogWithContext(int32_t level, const char* function, int line, LogContext context, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The function name a line shows: the qualified name out of a compiler's full signature.
const char* TrimFunctionName(const char* pretty, char* out, size_t capacity);

// Recursive lock of every stack object; BasicLockable for the standard guards.
class CriticalSection {
 public:
  CriticalSection() = default;
  virtual ~CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  virtual void Lock() { mutex_.lock(); }
  virtual void Unlock() { mutex_.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  ovx_engine::RecursiveMutex mutex_;
};

class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSection* cs) : cs_(cs) { cs_->Lock(); }
  ~CriticalSectionScoped() {
    if (cs_ != nullptr) cs_->Unlock();
    cs_ = nullptr;
  }
  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSection* cs_;
};

using Clock = ovx_engine::Clock;

// Milliseconds of a clock as the stack counts them.
inline uint64_t NowMs(const Clock& clock) { return static_cast<uint64_t>(clock.NowMs()); }

}  // namespace krtp

#define KRTP_LOG(level, ...) ::krtp::KrtpLog(level, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
#define KRTP_LOG_CTX(level, context, ...) \
  ::krtp::KrtpLogWithContext(level, __PRETTY_FUNCTION__, __LINE__, context, __VA_ARGS__)
