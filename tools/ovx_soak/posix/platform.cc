// Linux: resident memory from /proc/self/statm; no window system, so render handles are windowless.
#include <unistd.h>

#include <cstdio>

#include "platform.h"

uint64_t ResidentKib() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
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
