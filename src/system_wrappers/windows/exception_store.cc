// Memory for the exceptions the engine throws when memory is out (std::bad_alloc above all).
//
// The C++ runtime is linked into the DLL. When malloc cannot give a thrown object its memory, the runtime takes
// it from a store of its own that a thread mutex guards; with the thread library of these builds, a mutex made
// without a call (as that one is) takes its memory from malloc the first time it is locked. So the first
// exception thrown with memory out fails to lock the store, throws for that, fails again, and so on until the
// stack is gone. These functions take the runtime's place (the linker then leaves its own out): malloc first,
// as before, then a fixed store whose slots are taken with an atomic flag each, which needs no memory.
//
// The same goes for each thread's exception record (the caught exceptions and the count of uncaught ones). The
// runtime keeps it in thread storage of the compiler's emulated kind, made on the thread's first exception with
// malloc, and ends the process when malloc refuses: the first exception of a thread while memory is out (the
// std::bad_alloc the thread would have caught) ended it. Here the record lives in the system's fiber storage,
// from malloc or else from a fixed store of its own, and is given back as the thread ends.
#include <unwind.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

// What the runtime keeps in front of each thrown object, as the C++ ABI lays it out: the exception record
// (type, destructor, handlers, the unwinder's header), with a reference count before it. A dependent exception
// (std::rethrow_exception) is a record of the same size without the count.
struct ExceptionRecord {
  std::type_info* type;
  void (*destructor)(void*);
  void (*unexpected_handler)();
  void (*terminate_handler)();
  ExceptionRecord* next;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* language_data;
  _Unwind_Ptr catch_temp;
  void* adjusted_pointer;
  _Unwind_Exception unwind_header;
};
struct CountedRecord {
  int reference_count;
  ExceptionRecord record;
};
// The sizes the runtime's own allocation code uses in these builds.
#if defined(__i386__)
static_assert(sizeof(CountedRecord) == 0x60 && sizeof(ExceptionRecord) == 0x50);
#elif defined(__x86_64__)
static_assert(sizeof(CountedRecord) == 0xA0 && sizeof(ExceptionRecord) == 0x90);
#endif

// Enough for several threads throwing at once: std::bad_alloc, std::system_error and their kin are small.
constexpr size_t kSlots = 32;
constexpr size_t kSlotBytes = 512;
static_assert(sizeof(CountedRecord) < kSlotBytes);

struct alignas(alignof(CountedRecord)) Slot {
  unsigned char bytes[kSlotBytes];
};
Slot g_slots[kSlots];
std::atomic<bool> g_taken[kSlots];

void* Take(size_t bytes) {
  if (void* block = std::malloc(bytes)) return block;
  if (bytes <= kSlotBytes) {
    for (size_t i = 0; i < kSlots; ++i) {
      bool expected = false;
      if (!g_taken[i].load(std::memory_order_relaxed) &&
          g_taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return g_slots[i].bytes;
      }
    }
  }
  // No memory even for the exception: what the runtime does too.
  std::terminate();
}

void Give(void* block) {
  auto* at = static_cast<unsigned char*>(block);
  const auto* first = g_slots[0].bytes;
  if (at >= first && at < first + sizeof(g_slots)) {
    const size_t index = static_cast<size_t>(at - first) / sizeof(Slot);
    g_taken[index].store(false, std::memory_order_release);
  } else {
    std::free(block);
  }
}

// A thread's exception record, as the C++ ABI lays it out.
struct ThreadRecord {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

constexpr size_t kThreadSlots = 256;
ThreadRecord g_thread_slots[kThreadSlots];
std::atomic<bool> g_thread_taken[kThreadSlots];

void WINAPI GiveThreadRecord(void* block) {
  if (block == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(block);
  if (record >= g_thread_slots && record < g_thread_slots + kThreadSlots) {
    g_thread_taken[record - g_thread_slots].store(false, std::memory_order_release);
  } else {
    std::free(record);
  }
}

ThreadRecord* TakeThreadRecord() {
  if (void* block = std::calloc(1, sizeof(ThreadRecord))) return static_cast<ThreadRecord*>(block);
  for (size_t i = 0; i < kThreadSlots; ++i) {
    bool expected = false;
    if (!g_thread_taken[i].load(std::memory_order_relaxed) &&
        g_thread_taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      g_thread_slots[i] = ThreadRecord{};
      return &g_thread_slots[i];
    }
  }
  return nullptr;
}

// The fiber storage index of the records, made on first use; its callback gives a record back as its thread
// ends. It is freed as the module unloads, so that no callback into an unloaded module remains.
std::atomic<DWORD> g_record_index{FLS_OUT_OF_INDEXES};

DWORD RecordIndex() {
  DWORD index = g_record_index.load(std::memory_order_acquire);
  if (index != FLS_OUT_OF_INDEXES) return index;
  const DWORD made = FlsAlloc(&GiveThreadRecord);
  if (made == FLS_OUT_OF_INDEXES) std::terminate();
  if (!g_record_index.compare_exchange_strong(index, made, std::memory_order_acq_rel)) {
    FlsFree(made);
    return index;
  }
  return made;
}

struct FreeIndexAtUnload {
  ~FreeIndexAtUnload() {
    const DWORD index = g_record_index.exchange(FLS_OUT_OF_INDEXES);
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
  }
} free_index_at_unload;

}  // namespace

extern "C" {

void* __cxa_get_globals() noexcept {
  const DWORD index = RecordIndex();
  void* record = FlsGetValue(index);
  if (record != nullptr) return record;
  record = TakeThreadRecord();
  // No memory even for the record: what the runtime does too.
  if (record == nullptr || !FlsSetValue(index, record)) std::terminate();
  return record;
}

// The runtime's callers of the fast form read the record at once: it is made here too when the thread has none.
void* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }

void* __cxa_allocate_exception(size_t thrown_size) noexcept {
  if (thrown_size > static_cast<size_t>(-1) - sizeof(CountedRecord)) std::terminate();
  auto* block = static_cast<unsigned char*>(Take(thrown_size + sizeof(CountedRecord)));
  std::memset(block, 0, sizeof(CountedRecord));
  return block + sizeof(CountedRecord);
}

void __cxa_free_exception(void* thrown) noexcept { Give(static_cast<unsigned char*>(thrown) - sizeof(CountedRecord)); }

void* __cxa_allocate_dependent_exception() noexcept {
  void* block = Take(sizeof(ExceptionRecord));
  std::memset(block, 0, sizeof(ExceptionRecord));
  return block;
}

void __cxa_free_dependent_exception(void* record) noexcept { Give(record); }

}  // extern "C"
