/*
 * Formats log lines into a small fixed set of buffers and passes them to a callback, and keeps the
 * optional external memory functions. A line goes through Emit, which takes a buffer, writes
 * header, message and optional ids, calls the callback and gives the buffer back. The ring's mutex
 * covers only taking and returning a buffer, so formatting and the callback run outside it.
 * Settings are separate atomics that KrtpGlobalInit fills.
 */
#include "krtp/base/krtp_base.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"

namespace krtp {
namespace {

// The mutex guards inUse and next; the text of a buffer belongs to whoever marked it in use.
struct LogRing {
  ovx_engine::Mutex mutex;
  char buffers[kLogBufferCount][kLogBufferBytes];
  bool inUse[kLogBufferCount] = {};
  int next = 0;
};

// Built on first use, so logging works even during another file's static initialization.
LogRing& Ring() {
  static LogRing ring;
  return ring;
}

std::atomic<int32_t> g_level{kLogError};
// While this is null, no line is formatted at all.
std::atomic<KrtpLogCallback> g_callback{nullptr};
std::atomic<KrtpAllocate> g_allocate{nullptr};
std::atomic<KrtpRelease> g_release{nullptr};

// Tries each buffer once, starting after the last one tried, and never waits: with all five in use
// it returns -1 and Emit drops the line.
int TakeBuffer() {
  LogRing& ring = Ring();
  std::lock_guard<ovx_engine::Mutex> lock(ring.mutex);
  for (int tries = 0; tries < kLogBufferCount; ++tries) {
    const int index = ring.next;
    ring.next = (ring.next + 1) % kLogBufferCount;
    if (!ring.inUse[index]) {
      ring.inUse[index] = true;
      return index;
    }
  }
  return -1;
}

void GiveBack(int index) {
  LogRing& ring = Ring();
  std::lock_guard<ovx_engine::Mutex> lock(ring.mutex);
  ring.inUse[index] = false;
}

const char* LevelName(int32_t level) {
  switch (level) {
    case kLogError:
      return "Error";
    case kLogWarn:
      return "Wran";
    case kLogInfo:
      return "Info";
    case kLogDebug:
      return "Debug";
    default:
      return "";
  }
}

// Writes "<level> <date time.ms> [<function> <line>]" and returns its length, or -1 when it does not fit.
int WriteHeader(char* buffer, int32_t level, const char* function, int line) {
  const ovx_engine::platform::LocalTime t = ovx_engine::platform::Now();
  char name[256];
  TrimFunctionName(function, name, sizeof name);
  const int n =
      std::snprintf(buffer, kLogBufferBytes, "%s %04d-%02d-%02d %02d:%02d:%02d.%03d [%s %d]", LevelName(level), t.year,
                    t.month, t.day, t.hour, t.minute, t.second, t.millisecond, name, line);
  // snprintf returns the length it wanted, so a value of kLogBufferBytes or more means the header
  // was cut. A negative error passes through, and Emit rejects it too.
  return n >= kLogBufferBytes ? -1 : n;
}

void Emit(int32_t level, const char* function, int line, const LogContext* context, const char* format, va_list args) {
  // Loaded once, so a concurrent SetLogCallback cannot turn it null between the test and the call.
  // Higher levels are less severe: with the level at 2, a line of level 3 is dropped.
  const KrtpLogCallback callback = g_callback.load();
  if (level > g_level.load() || callback == nullptr) return;
  const int index = TakeBuffer();
  if (index < 0) return;
  char* buffer = Ring().buffers[index];
  const int header = WriteHeader(buffer, level, function, line);
  if (header >= 1) {
    int total = header;
    const int room = kLogBufferBytes - header;
    const int n = std::vsnprintf(buffer + header, room, format, args);
    // A cut message counts only what was stored, without the terminator: after a 48-byte header
    // room is 2000, so a 3000-character message adds 1999 and total is 2047.
    if (n >= 0) total += n < room ? n : room - 1;
    if (context != nullptr && total < kLogBufferBytes - 1) {
      // Both ids at ten digits need 42 characters, so the suffix fits in full.
      char suffix[64];
      int s = 0;
      if (context->streamId != kNoId) s += std::snprintf(suffix, sizeof suffix, ", stream %u", context->streamId);
      if (context->connectionId != kNoId) {
        s += std::snprintf(suffix + s, sizeof suffix - s, ", connection %u", context->connectionId);
      }
      // Leaves one byte for the terminator: at total 2040 only 7 bytes of the suffix are copied.
      const int left = kLogBufferBytes - 1 - total;
      const int copy = s < left ? s : left;
      std::memcpy(buffer + total, suffix, copy);
      total += copy;
      buffer[total] = '\0';
    }
    // The buffer is reused after the callback returns, so a callback that keeps the text must copy
    // it.
    if (total >= 1 && total < kLogBufferBytes) callback(buffer, total);
  }
  GiveBack(index);
}

}  // namespace

// Takes the text between the last space before the first parenthesis and that parenthesis: "void
// krtp::BufferPool::Grow(uint32_t)" gives "krtp::BufferPool::Grow". A star attached to the name,
// as in "char *f()", is skipped. Longer names are cut to capacity - 1, so capacity must be at
// least 1.
const char* TrimFunctionName(const char* pretty, char* out, size_t capacity) {
  const char* paren = std::strchr(pretty, '(');
  const char* end = paren != nullptr ? paren : pretty + std::strlen(pretty);
  const char* start = pretty;
  for (const char* p = pretty; p < end; ++p) {
    if (*p == ' ') start = p + 1;
  }
  if (*start == '*') ++start;
  size_t n = static_cast<size_t>(end - start);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, start, n);
  out[n] = '\0';
  return out;
}

// Frees every buffer, even one whose line is still being written, so call it before other threads
// log.
void InitLogBuffers() {
  LogRing& ring = Ring();
  std::lock_guard<ovx_engine::Mutex> lock(ring.mutex);
  for (bool& used : ring.inUse) used = false;
  ring.next = 0;
}

void SetLogLevel(int32_t level) { g_level = level; }
void SetLogCallback(KrtpLogCallback callback) { g_callback = callback; }
void SetMemoryFunctions(KrtpAllocate allocate, KrtpRelease release) {
  g_allocate = allocate;
  g_release = release;
}
// Both functions are needed; with only one set, the pool uses its own memory.
bool ExternalMemoryInUse() { return g_allocate.load() != nullptr && g_release.load() != nullptr; }
void* ExtMalloc(uint32_t size) {
  const KrtpAllocate allocate = g_allocate.load();
  return allocate != nullptr ? allocate(size) : nullptr;
}
// Uses the release function set now, so it must stay valid for as long as external blocks exist.
void ExtFree(void* block) {
  const KrtpRelease release = g_release.load();
  if (release != nullptr) release(block);
}

void KrtpLog(int32_t level, const char* function, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(level, function, line, nullptr, format, args);
  va_end(args);
}

void KrtpLogWithContext(int32_t level, const char* function, int line, LogContext context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(level, function, line, &context, format, args);
  va_end(args);
}

}  // namespace krtp

// Call it before creating a pool that should use external memory, because the pool's constructor
// allocates its first records at once.
int32_t KrtpGlobalInit(const KrtpGlobalParams& params) {
  krtp::InitLogBuffers();
  krtp::SetLogLevel(params.logLevel);
  krtp::SetLogCallback(params.logCallback);
  krtp::SetMemoryFunctions(params.allocate, params.release);
  return 0;
}
