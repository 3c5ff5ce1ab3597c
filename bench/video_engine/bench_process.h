#pragma once
// What the call benchmark reads of the process and how it keeps one row's memory apart from another's, on each
// platform.
#include <cstddef>
#include <cstdint>

// Processor time the whole process has used so far, all threads together.
double ProcessCpuSeconds();

// The memory the process holds, in MiB: on Linux its resident set, on Windows its committed private memory
// (what counts against a 32-bit process and the system's commit limit; pages never touched are committed too).
double ProcessMemoryMb();
const char* ProcessMemoryKind();

// Threads of the process now.
int ProcessThreads();

// A window of its own for render `index` to draw into, made on this thread (hidden); null where the platform has
// no windows. CloseBenchWindows destroys them.
void* BenchWindow(int index);
void CloseBenchWindows();

// Runs `run` in a child process of its own and copies the `bytes` it writes to `result` back (all zero when the
// child failed); false where the platform makes no such child, and the caller runs it in this process.
bool RunInChild(void (*run)(void* result, const void* argument), const void* argument, void* result, size_t bytes);
