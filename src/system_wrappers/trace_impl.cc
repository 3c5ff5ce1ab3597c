/*
 * Turns log calls into lines of at most 399 characters and hands them to the application's
 * callbacks. A logging call takes a TraceUse, which keeps the instance alive, formats into a stack
 * buffer and passes that to TraceImpl; Trace::Add filters by level and module before this. API
 * lines and copies of errors reach the sink on the calling thread, while lines of modules above
 * kModuleError go through TraceQueue to the writer thread, which wake_ rouses. interface_lock_ is
 * held around each sink and key-log call, so these never overlap. Until CreateTrace has run and a
 * sink is set, log lines are dropped.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"
#include "system_wrappers/thread_wrapper.h"
#include "system_wrappers/trace.h"
#include "system_wrappers/trace_queue.h"

namespace ovx_engine {
namespace {

constexpr char kLevelLetters[] = {'E', 'W', 'I', 'D'};

// Whether a line of this module and level passes, besides level < configured.
bool ModulePasses(int module, uint32_t level, uint32_t configured) {
  switch (module) {
    case kModuleApi:
      return true;
    case kModuleNone:
    case kModuleError:
      return level == kLevelError;
    case kModuleAll:
    case kModuleTrace:
      return level == kLevelError || configured >= 2;
    // These modules need a higher setting than the general log: at configured level 2 a warning
    // (1) passes for kModuleAll but not for kModuleIo, which wants 3.
    case kModuleIo:
    case kModuleRecv:
    case kModuleSend:
    case kModuleTmmbr:
    case kModuleCapt:
    case kModuleKrtp:
      return level == kLevelError || configured >= 3;
    default:
      return false;
  }
}

// Gives a pointer into text, not a copy: "src/a.cc" with "\\/" yields "a.cc", and "ns::Foo::Run"
// with ":" yields "Run". Null becomes an empty string, so the result can go straight to %s.
const char* AfterLast(const char* text, std::string_view separators) {
  if (!text) return "";
  const char* tail = text;
  for (const char* p = text; *p; ++p) {
    if (separators.find(*p) != std::string_view::npos) tail = p + 1;
  }
  return tail;
}

char LevelLetter(uint32_t level) { return level < 4 ? kLevelLetters[level] : '?'; }

// Sets the NUL at 399 and the newline at min(length, 398); returns the line length with its newline.
int TerminateLine(char* line) {
  line[kTraceLineBytes - 1] = 0;
  const size_t n = std::min(strlen(line), kTraceMaxMessage);
  // A full buffer loses its last character to the newline: with 399 characters n is 398, the
  // newline lands at 398, the NUL at 399, and the returned length is 399.
  line[n] = '\n';
  line[n + 1] = 0;
  return static_cast<int>(n + 1);
}

class TraceImpl {
 public:
  TraceImpl() {
    writer_ = std::make_unique<ThreadWrapper>([this] { return Run(); }, kHighestPriority, "OVXV_Trace");
    // Without a running writer the object still works: lines delivered at once are unaffected, and
    // queued ones stay in the queue until the destructor delivers them.
    if (!writer_->Start()) writer_.reset();
  }

  ~TraceImpl() {
    if (writer_) {
      writer_->SetNotAlive();
      // Run may be in a wait of up to 1000 ms; the signal ends it early.
      wake_.Set();
      writer_->Stop();
    }
    // Whatever the writer did not reach: both queues, oldest first.
    DeliverQueue();
    DeliverQueue();
    CriticalSectionScoped wait_for_delivery(interface_lock_);
  }

  // Every Print on the sink runs under this lock, so once this returns the previous sink gets no
  // further calls. The pointer is not owned, and the destructor still delivers queued lines to it,
  // so a sink must outlive the trace or be replaced by null first.
  void SetSink(TraceCallback* sink) {
    CriticalSectionScoped lock(interface_lock_);
    sink_ = sink;
  }
  void SetKeyLog(TraceKeyLogCB* key_log) {
    CriticalSectionScoped lock(interface_lock_);
    key_log_ = key_log;
  }
  void SetReport(TraceReportCallback* report) {
    // Reports have a lock of their own, so a slow log sink does not hold them up.
    CriticalSectionScoped lock(report_lock_);
    report_ = report;
  }

  // A line that cannot be written because memory is out is dropped: logging never fails its caller.
  void AddImpl(int module, uint32_t level_word, char* line) {
    try {
      AddLine(module, level_word, line);
    } catch (const std::bad_alloc&) {
    }
  }

  // Routes by module number. An error of kModuleIo (3) is printed at once to the error log and
  // also queued under its own module; an error of kModuleSend (7) is only queued; one of
  // kModuleNone (0) or kModuleError (2) is only printed at once.
  void AddLine(int module, uint32_t level_word, char* line) {
    const int length = TerminateLine(line);
    const auto level = static_cast<int>(level_word & 0xF);
    {
      CriticalSectionScoped lock(interface_lock_);
      TraceCallback* sink = sink_.load();
      // Without a sink the key log gets nothing either, and nothing is queued.
      if (!sink) return;
      if (module == kModuleApi) {
        sink->Print(kModuleApi, level, line, length, 0);
        if (key_log_) key_log_->Print(0, line);
      } else {
        if (level == kLevelError && module <= kModuleTrace) sink->Print(kModuleError, kLevelError, line, length, 0);
        if ((level_word & 0xF0) != 0 && key_log_) key_log_->Print(1, line);
      }
    }
    // The push comes after interface_lock_ is released. Drain likewise lets go of the queue's lock
    // before it takes interface_lock_, so neither path holds both and they cannot deadlock.
    if (module > kModuleError && sink_.load()) QueueMessage(module, level, line, length);
    wake_.Set();
  }

  // Banners deliver themselves to the api log, the same way as api lines.
  void DeliverApiLine(char* line) {
    const int length = TerminateLine(line);
    try {
      CriticalSectionScoped lock(interface_lock_);
      if (TraceCallback* sink = sink_.load()) {
        sink->Print(kModuleApi, kLevelInfo, line, length, 0);
        if (key_log_) key_log_->Print(0, line);
      }
    } catch (const std::bad_alloc&) {
    }
    wake_.Set();
  }

  void Report(const char* tag, const char* text) {
    CriticalSectionScoped lock(report_lock_);
    if (report_) report_->Print(tag, text);
  }

 private:
  void QueueMessage(int module, int level, const char* line, int length) {
    // The sink is read again because it may have been cleared since AddLine checked it; the answer
    // decides whether a full queue drops the new line or its oldest ones.
    queue_.Push(module, level, line, length, sink_.load() != nullptr);
  }

  bool Run() {
    // A timeout delivers nothing, which loses no line: AddLine signals after each push.
    if (wake_.Wait(1000) == kEventSignaled) DeliverQueue();
    return true;
  }

  void DeliverQueue() {
    queue_.Drain(
        [this](TraceQueue::Entry& e) {
          // Drain holds interface_lock_ for the whole batch, so the sink cannot change midway.
          // Entries drained while no sink is set are discarded.
          if (TraceCallback* sink = sink_.load()) sink->Print(e.module, e.level, e.text, e.length, 1);
        },
        interface_lock_);
  }

  CriticalSectionWrapper interface_lock_;
  CriticalSectionWrapper report_lock_;
  // Atomic because AddLine and QueueMessage also read it outside interface_lock_; key_log_ and
  // report_ are only touched under their locks and can be plain pointers.
  std::atomic<TraceCallback*> sink_{nullptr};
  TraceKeyLogCB* key_log_ = nullptr;
  TraceReportCallback* report_ = nullptr;
  EventWrapper wake_;
  TraceQueue queue_;
  // Declared last so that it is destroyed first, before the event and the queue that Run uses.
  std::unique_ptr<ThreadWrapper> writer_;
};

// The process-wide instance. Owners (CreateTrace/ReturnTrace) are counted under a mutex; every line takes a
// short use, which the last owner waits out before it destroys the object on its own thread.
ovx_engine::Mutex g_owner_mutex;
int g_owners = 0;
std::atomic<TraceImpl*> g_instance{nullptr};
std::atomic<int> g_users{0};
std::atomic<uint32_t> g_level{0};

class TraceUse {
 public:
  TraceUse() {
    // The count must rise before the pointer is read. ReturnTrace clears the pointer and then
    // reads the count, so either this sees null or the last owner sees the use and waits; in the
    // opposite order the object could be deleted between the two steps.
    ++g_users;
    impl_ = g_instance.load();
    if (!impl_) --g_users;
  }
  ~TraceUse() {
    if (impl_) --g_users;
  }
  TraceUse(const TraceUse&) = delete;
  TraceUse& operator=(const TraceUse&) = delete;
  TraceImpl* operator->() const { return impl_; }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  TraceImpl* impl_;
};

struct TimeFields {
  LocalTimeStamp t;
  unsigned long long thread;
};
TimeFields Stamp() { return {GetLocalTimeStamp(), static_cast<unsigned long long>(platform::CurrentThreadId())}; }

// snprintf returns the length it wanted, not what it wrote: 450 for a 400-byte buffer becomes 399,
// the index of the NUL, and an error becomes 0. The result is therefore a valid offset to append
// at.
int ClampPrinted(int n, size_t room) {
  if (n < 0) return 0;
  return std::min(n, static_cast<int>(room) - 1);
}

int FormatHeader(char* buf, const char* file, int line, const char* function, int module, uint32_t level) {
  const TimeFields s = Stamp();
  const LocalTimeStamp& t = s.t;
  const char* short_file = AfterLast(file, "\\/");
  const char* short_function = AfterLast(function, ":");
  const char letter[2] = {LevelLetter(level), 0};
  int n;
  if (module == kModuleIo || module == kModuleTrace) {
    n = snprintf(buf, kTraceLineBytes, "%s:%02d-%02d %02d:%02d:%02d.%03d t:0x%04llx ", letter, t.month, t.day, t.hour,
                 t.minute, t.second, t.millisecond, s.thread);
  } else if (module == kModuleApi && level == kLevelInfo) {
    n = snprintf(buf, kTraceLineBytes, "%02d-%02d %02d:%02d:%02d.%03d t:0x%04llx <%s:%d>Call Function:%s ", t.month,
                 t.day, t.hour, t.minute, t.second, t.millisecond, s.thread, short_file, line, short_function);
  } else if (module == kModuleApi) {
    n = snprintf(buf, kTraceLineBytes, "%s:%02d-%02d %02d:%02d:%02d.%03d t:0x%04llx %s:", letter, t.month, t.day,
                 t.hour, t.minute, t.second, t.millisecond, s.thread, short_function);
  } else {
    n = snprintf(buf, kTraceLineBytes, "%s:%02d-%02d %02d:%02d:%02d.%03d t:0x%04llx <%s:%d::%s>", letter, t.month,
                 t.day, t.hour, t.minute, t.second, t.millisecond, s.thread, short_file, line, short_function);
  }
  return ClampPrinted(n, kTraceLineBytes);
}

// Appends a message behind `used` bytes so that the whole line keeps to kTraceMaxMessage characters.
void AppendMessage(char* buf, int used, const char* format, va_list args) {
  if (used < static_cast<int>(kTraceMaxMessage)) {
    // With a 60-character header the size is 339, which leaves 338 characters and the NUL: 398 in
    // all, so TerminateLine can add the newline without overwriting text.
    vsnprintf(buf + used, kTraceLineBytes - 1 - used, format, args);
  }
  buf[kTraceMaxMessage] = 0;
}

void ArgumentLine(int module, const char* label, int first, const char* format, va_list args) {
  TraceUse use;
  if (!use) return;
  char buf[kTraceLineBytes] = {};
  // The label is padded to 15 characters plus a blank, so arguments start at column 16 on first
  // and continuation lines alike. Any value of first other than 1 counts as a continuation.
  const int used = ClampPrinted(snprintf(buf, sizeof buf, "%-15s ", first == 1 ? label : " "), sizeof buf);
  if (format) AppendMessage(buf, used, format, args);
  buf[kTraceMaxMessage] = 0;
  use->AddImpl(module, kLevelInfo, buf);
}

constexpr char kBannerRule[] =
    "--------------------------------------------------------------------------------------";  // 86

// Not filtered by level. The opening banner holds the rule and the stamped text in one buffer, so
// the sink receives both in a single Print; function is unused when in is false.
void Banner(bool api, const char* function, bool in) {
  TraceUse use;
  if (!use) return;
  char buf[kTraceLineBytes] = {};
  const TimeFields s = Stamp();
  const LocalTimeStamp& t = s.t;
  if (in) {
    snprintf(buf, sizeof buf, "%s\r\n%02d-%02d %02d:%02d:%02d.%03d t:0x%04llx %s: %s", kBannerRule, t.month, t.day,
             t.hour, t.minute, t.second, t.millisecond, s.thread, "Fxn IN", AfterLast(function, ":"));
  } else {
    snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d.%03d %s", t.month, t.day, t.hour, t.minute, t.second,
             t.millisecond, "Fxn Out");
  }
  if (api) {
    use->DeliverApiLine(buf);
  } else {
    use->AddImpl(kModuleIo, kLevelInfo, buf);
  }
}

}  // namespace

void TraceQueue::Push(int module, int level, const char* line, int length, bool has_sink) {
  static constexpr uint16_t kWarningSlot = kEntries - 1;
  static constexpr char kMissingWarning[] = "WARNING MISSING TRACE MESSAGES\n";
  CriticalSectionScoped lock(lock_);
  // Drain flips active_ under this same lock before it reads the other half without it, so a push
  // does not write into the half being delivered.
  Half& q = halves_[active_];
  if (q.count >= kEntries) {
    if (has_sink) return;  // dropped; the warning entry already says so
    // Nobody drains the queue: keep its newest quarter.
    std::move(q.entries.begin() + 750, q.entries.end(), q.entries.begin());
    // Slots 750 to 999 have moved to 0 to 249, so the new line goes into slot 250.
    q.count = 250;
  }
  Entry& e = q.entries[q.count++];
  e.module = module;
  e.level = level;
  e.length = static_cast<uint16_t>(length);
  // The extra byte is the NUL; the longest line, 399 characters, fills the 400-byte text exactly.
  ovx_bounds::memcpy_s(e.text, sizeof e.text, line, static_cast<size_t>(length) + 1);
  // Lines occupy slots 0 to 998. Filling slot 998 makes the count 999, the warning takes slot 999,
  // and the count of 1000 marks the half as full.
  if (q.count == kWarningSlot) {
    Entry& warning = q.entries[kWarningSlot];
    if (ovx_bounds::memcpy_s(warning.text, sizeof warning.text, kMissingWarning, sizeof kMissingWarning) ==
        ovx_bounds::kOk) {
      // The warning goes to the general log, as a warning, with its own length.
      warning.module = kModuleAll;
      warning.level = kLevelWarning;
      warning.length = sizeof kMissingWarning - 1;
      q.count = kEntries;
    }
  }
}

LocalTimeStamp GetLocalTimeStamp() {
  const platform::LocalTime t = platform::Now();
  return {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

void Trace::CreateTrace() {
  std::lock_guard lock(g_owner_mutex);
  // The pointer is published only after the constructor has returned, so no line meets a
  // half-built object.
  if (g_owners++ == 0) g_instance.store(new TraceImpl);
}

void Trace::ReturnTrace() {
  TraceImpl* impl = nullptr;
  {
    std::lock_guard lock(g_owner_mutex);
    if (g_owners == 0 || --g_owners > 0) return;
    // Clearing the pointer first stops new uses, so the wait below only has to outlast those
    // already begun. The last owner must not call this from a callback that runs inside a logging
    // call: it would wait for its own use forever.
    impl = g_instance.exchange(nullptr);
    while (g_users.load() > 0) std::this_thread::yield();
    // Still under the owner mutex, so a concurrent CreateTrace waits and two instances never exist
    // together.
    delete impl;
  }
  g_level = 0;
}

// Callbacks belong to the instance: after the last ReturnTrace, a newly created trace starts with
// none and they must be set again.
int32_t Trace::SetTraceCallback(TraceCallback* sink) {
  TraceUse use;
  if (!use) return -1;
  use->SetSink(sink);
  return 0;
}

int32_t Trace::SetTraceReportCallback(TraceReportCallback* callback) {
  TraceUse use;
  if (!use) return -1;
  use->SetReport(callback);
  return 0;
}

int32_t Trace::SetTraceKeyLogCB(TraceKeyLogCB* callback) {
  TraceUse use;
  if (!use) return -1;
  use->SetKeyLog(callback);
  return 0;
}

void Trace::SetLevel(uint32_t level) { g_level = level; }
uint32_t Trace::Level() { return g_level; }

void Trace::Add(const char* file, int line, const char* function, int module, uint32_t level_word, int32_t,
                const char* format, ...) {
  const uint32_t level = level_word & 0xF;
  // Read once, so that both tests below judge the line by the same level even if SetLevel runs
  // meanwhile.
  const uint32_t configured = g_level;
  if (!(level < configured) || !ModulePasses(module, level, configured)) return;
  TraceUse use;
  if (!use) return;
  char buf[kTraceLineBytes] = {};
  const int used = file ? FormatHeader(buf, file, line, function, module, level) : 0;
  if (!format) return;
  va_list args;
  va_start(args, format);
  AppendMessage(buf, used, format, args);
  va_end(args);
  // The whole word is passed on, not just the level: 0x12 is an info line whose bit 4 makes
  // AddLine copy it to the key log.
  use->AddImpl(module, level_word, buf);
}

// A macro because va_start has to stand in the variadic function itself; it relies on the
// parameter names first and format.
#define OVX_ARGUMENT_LINE(module, label)            \
  va_list args;                                     \
  va_start(args, format);                           \
  ArgumentLine(module, label, first, format, args); \
  va_end(args)

void Trace::ApiIn(int first, const char* format, ...) { OVX_ARGUMENT_LINE(kModuleApi, "In:"); }
void Trace::ApiOut(int first, const char* format, ...) { OVX_ARGUMENT_LINE(kModuleApi, "Out:"); }
void Trace::ApiConf(int first, const char* format, ...) { OVX_ARGUMENT_LINE(kModuleApi, "Conf:"); }
void Trace::IoIn(int first, const char* format, ...) { OVX_ARGUMENT_LINE(kModuleIo, "arguments In:"); }
void Trace::IoOut(int first, const char* format, ...) { OVX_ARGUMENT_LINE(kModuleIo, "Out:"); }
#undef OVX_ARGUMENT_LINE

void Trace::FxnIn(const char* function) { Banner(true, function, true); }
void Trace::FxnOut() { Banner(true, nullptr, false); }
void Trace::IoFxnIn(const char* function) { Banner(false, function, true); }
void Trace::IoFxnOut() { Banner(false, nullptr, false); }

void Trace::AddReport(const char* tag, const char* format, ...) {
  TraceUse use;
  if (!use || !format) return;
  char buf[kTraceLineBytes] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // The application may parse braces: keep them out of its text.
  std::replace_if(
      buf, buf + strlen(buf), [](char c) { return c == '\\' || c == '{' || c == '}'; }, ' ');
  use->Report(tag, buf);
}

void MaskTextInBraces(const char* source, std::span<char> destination) {
  // A null source leaves the destination as it was.
  if (!source || destination.empty()) return;
  const std::string masked = MaskTextInBraces(std::string_view(source));
  std::fill(destination.begin(), destination.end(), 0);
  // One byte is kept back, so the zero fill above always leaves a terminator.
  const size_t n = std::min(masked.size(), destination.size() - 1);
  std::copy_n(masked.begin(), n, destination.begin());
}

std::string MaskTextInBraces(std::string_view source) {
  const std::string_view text = source.substr(0, kMaskedTextBytes - 1);
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  std::string out;
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    // "open {cam} ok" becomes "open {****} ok", and "{a} b {c}" becomes "{****}", since everything
    // between the outermost braces goes.
    out.append(text.substr(0, open + 1)).append("****").append(text.substr(close));
  } else {
    // "camera" becomes "cam****"; an empty text becomes just "****".
    out.append(text.substr(0, text.size() / 2)).append("****");
  }
  // Masking can lengthen a text: 1028 characters containing "{}" grow to 1032 and are cut back to
  // 1028.
  if (out.size() > kMaskedTextBytes - 1) out.resize(kMaskedTextBytes - 1);
  return out;
}

}  // namespace ovx_engine
