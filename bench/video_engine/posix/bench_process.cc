// Linux: processor time from the resource counters, memory and threads from /proc, rows in forked children.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench_process.h"

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ProcessMemoryMb() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers; they never overflow an unsigned long.
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

const char* ProcessMemoryKind() { return "resident"; }

int ProcessThreads() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers, and they fit the fields read.
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(file);
  return threads;
}

bool RunInChild(void (*run)(void* result, const void* argument), const void* argument, void* result, size_t bytes) {
  std::memset(result, 0, bytes);
  int ends[2];
  if (pipe(ends) != 0) return true;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    run(result, argument);
    const ssize_t written = write(ends[1], result, bytes);
    _exit(written == static_cast<ssize_t>(bytes) ? 0 : 1);
  }
  close(ends[1]);
  bool ok = false;
  if (child > 0) {
    ok = read(ends[0], result, bytes) == static_cast<ssize_t>(bytes);
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  close(ends[0]);
  if (!ok) std::memset(result, 0, bytes);
  return true;
}

void* BenchWindow(int) { return nullptr; }
void CloseBenchWindows() {}
