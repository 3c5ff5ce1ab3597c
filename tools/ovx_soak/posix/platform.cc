// Linux: memory from /proc/self/statm and the C library's allocator, threads from /proc/self/status, and
// descriptors from /proc/self/fd; no window system, so render handles are windowless.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform.h"

namespace {

uint64_t ResidentKib() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

uint32_t Threads() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  unsigned threads = 0;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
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

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  figures.resident_kib = ResidentKib();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Under a sanitizer the allocator is the sanitizer's, and this reads 0. Blocks the engine maps from the
  // system itself (its picture stores) are not counted.
  const struct mallinfo2 info = mallinfo2();
  figures.heap_kib = (info.uordblks + info.hblkhd) / 1024;
#endif
  figures.threads = Threads();
  figures.handles = Descriptors();
  return figures;
}

std::string HandleKinds() { return {}; }

bool ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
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

const int32_t* SoakRenderModes(int* count) {
  static const int32_t kModes[] = {32, 33};
  *count = 2;
  return kModes;
}
