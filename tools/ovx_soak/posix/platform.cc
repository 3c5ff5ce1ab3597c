// Linux: memory from /proc/self/statm and the C library's allocator, threads from /proc/self/status, and
// descriptors from /proc/self/fd; no window system, so render handles are windowless. Stacks come from gdb,
// run in a child process that attaches to this one.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform.h"

namespace {

// The process's mapped size and resident set, in KiB.
struct Statm {
  uint64_t size_kib = 0, resident_kib = 0;
};

Statm ReadStatm() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return {};
  unsigned long long size = 0, resident = 0;
  // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers, and they fit the fields read.
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return {};
  const auto page_kib = static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
  return {size * page_kib, resident * page_kib};
}

uint32_t Threads() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  unsigned threads = 0;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers, and they fit the fields read.
    if (std::sscanf(line, "Threads: %u", &threads) == 1) break;
  }
  std::fclose(file);
  return threads;
}

uint32_t Descriptors() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  uint32_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count > 0 ? count - 1 : 0;  // less the directory's own
}

}  // namespace

ProcessFigures ReadPeakFigures() {
  ProcessFigures figures;
  const Statm statm = ReadStatm();
  figures.resident_kib = statm.resident_kib;
  figures.address_kib = statm.size_kib;
  figures.threads = Threads();
  return figures;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures = ReadPeakFigures();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Under a sanitizer the allocator is the sanitizer's, and this reads 0. Blocks the engine maps from the
  // system itself (its picture stores) are not counted.
  const struct mallinfo2 info = mallinfo2();
  figures.heap_kib = (info.uordblks + info.hblkhd) / 1024;
  figures.free_kib = info.fordblks / 1024;
#endif
  figures.handles = Descriptors();
  return figures;
}

std::string HandleKinds() { return {}; }

namespace {

struct Mapping {
  uint64_t start = 0, end = 0;
  char perms[5] = {};
  std::string path;
  uint64_t rss_kib = 0;
};

std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> mappings;
  std::FILE* file = std::fopen("/proc/self/smaps", "r");
  if (file == nullptr) return mappings;
  char line[4096];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    unsigned long long start = 0, end = 0, kib = 0;
    char perms[5] = {};
    int path_at = 0;
    // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers, and they fit the fields read.
    if (std::sscanf(line, "%llx-%llx %4s %*s %*s %*s %n", &start, &end, perms, &path_at) == 3 && path_at > 0) {
      Mapping mapping;
      mapping.start = start;
      mapping.end = end;
      std::memcpy(mapping.perms, perms, sizeof(perms));
      mapping.path = line + path_at;
      while (!mapping.path.empty() && (mapping.path.back() == '\n' || mapping.path.back() == ' ')) {
        mapping.path.pop_back();
      }
      mappings.push_back(std::move(mapping));
    } else if (!mappings.empty() && std::sscanf(line, "Rss: %llu kB", &kib) == 1) {  // NOLINT(cert-err34-c): as above
      mappings.back().rss_kib = kib;
    }
  }
  std::fclose(file);
  return mappings;
}

struct Kind {
  const char* name;
  uint32_t count = 0;
  uint64_t rss_kib = 0;
  void Add(const Mapping& mapping) {
    ++count;
    rss_kib += mapping.rss_kib;
  }
};

}  // namespace

std::string MappingKinds() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // A sanitizer's allocator in place of the C library's maps its own regions, which these rules cannot tell.
  if (mallinfo2().arena == 0) return {};
#else
  return {};
#endif
  // The C library's thread arenas are heaps of at most this size, each at an address aligned to it; its thread
  // stacks are a guard page below the stack.
  constexpr uint64_t kArenaHeapBytes = 2 * 4 * 1024 * 1024 * sizeof(long);
  constexpr uint64_t kMaxGuardBytes = 64 * 1024;
  const std::vector<Mapping> mappings = ReadMappings();
  Kind main_heap{"main_heap"}, arenas{"arenas"}, stacks{"stacks"}, mapped{"mapped"}, files{"files"}, other{"other"};
  uint64_t arena_block = UINT64_MAX;  // the aligned block of the last arena heap seen
  for (size_t i = 0; i < mappings.size(); ++i) {
    const Mapping& m = mappings[i];
    const bool anonymous = m.path.empty();
    if (m.path == "[heap]") {
      main_heap.Add(m);
    } else if (!anonymous) {
      (m.path[0] == '/' ? files : other).Add(m);
    } else if (m.start % kArenaHeapBytes == 0 && std::strcmp(m.perms, "rw-p") == 0) {
      arena_block = m.start;
      arenas.Add(m);
    } else if (arena_block != UINT64_MAX && m.start >= arena_block && m.end <= arena_block + kArenaHeapBytes) {
      arenas.rss_kib += m.rss_kib;  // the reserved rest of the same heap
    } else if (std::strcmp(m.perms, "---p") == 0 && m.end - m.start <= kMaxGuardBytes && i + 1 < mappings.size() &&
               mappings[i + 1].start == m.end && mappings[i + 1].path.empty() &&
               std::strcmp(mappings[i + 1].perms, "rw-p") == 0) {
      stacks.Add(mappings[i + 1]);
      stacks.rss_kib += m.rss_kib;
      ++i;
    } else {
      mapped.Add(m);
    }
  }
  std::string text;
  char part[96];
  for (const Kind* kind : {&main_heap, &arenas, &stacks, &mapped, &files, &other}) {
    std::snprintf(part, sizeof(part), "%s%s=%u:%" PRIu64, text.empty() ? "" : " ", kind->name, kind->count,
                  kind->rss_kib);
    text += part;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Of the mapped blocks, those the C library's allocator made for large blocks of its own.
  const struct mallinfo2 info = mallinfo2();
  std::snprintf(part, sizeof(part), " malloc_mapped=%zu:%zu", info.hblks, info.hblkhd / 1024);
  text += part;
#endif
  return text;
}

void* MapSoakPages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapSoakPages(void* pages, size_t bytes) { munmap(pages, bytes); }

bool ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZER_ALLOCATOR 1
#endif
#endif

void ReturnThreadFreeMemory() {
#if defined(__GLIBC__) && !defined(SOAK_SANITIZER_ALLOCATOR)
  // An arena keeps 128 KiB of free top; blocks just under the size the allocator maps itself are carved from
  // it, their pages dropped and the blocks freed again.
  constexpr size_t kBytes = 124 * 1024;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<void*> held;
  held.reserve(3);
  while (held.size() < 3) {
    void* block = std::malloc(kBytes);
    if (block == nullptr) break;
    held.push_back(block);
    char* const bytes = static_cast<char*>(block);
    const uintptr_t lead = (page - reinterpret_cast<uintptr_t>(bytes) % page) % page;
    if (lead < kBytes && (kBytes - lead) / page > 0)
      madvise(bytes + lead, (kBytes - lead) / page * page, MADV_DONTNEED);
  }
  while (!held.empty()) {
    std::free(held.back());
    held.pop_back();
  }
#endif
}

bool LimitAllocatorArenas(int count) {
#if defined(__GLIBC__)
  return mallopt(M_ARENA_MAX, count) == 1;
#else
  static_cast<void>(count);
  return false;
#endif
}

namespace {
// The windowless modes never draw into the window; they only need a distinct, non-null handle for each.
char window_tokens[64];
}  // namespace

void* SoakWindow(int index) { return &window_tokens[index % 64]; }
void PumpSoakWindows() {}
void CloseSoakWindows() {}

bool DumpThreadStacks() {
  char pid[24];
  std::snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
#if defined(PR_SET_PTRACER)
  // Where only ancestors may trace a process, the child needs this process's leave to attach.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
  const char* const argv[] = {"gdb",
                              "-p",
                              pid,
                              "-batch",
                              "-nx",
                              "-ex",
                              "set pagination off",
                              "-ex",
                              "info threads",
                              "-ex",
                              "thread apply all bt",
                              nullptr};
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only what is safe between fork and exec in a threaded process: gdb writes to our standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  // A debugger that hangs on its own must not keep the watchdog from aborting.
  int status = 0;
  for (int waited_ms = 0; waited_ms < 240000; waited_ms += 100) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

const int32_t* SoakRenderModes(int* count) {
  static const int32_t kModes[] = {32, 33};
  *count = 2;
  return kModes;
}
