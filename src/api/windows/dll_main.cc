// The DLL's entry point. As the DLL loads it readies what the C++ runtime makes on first use for exceptions,
// while memory is there: the unwinder sets itself up (a run-once record, the sorted table of the DLL's frames)
// at the first exception of the process and writes through a null pointer when that memory is refused, and the
// loading thread gets its exception record (thread storage, made on first use; the runtime ends the process
// when it cannot make it). Other threads are left alone: the storage made for a thread that the thread library
// did not start is never given back when it ends, and the engine starts and ends threads all the time.
#include <windows.h>

#include <exception>

namespace {

[[gnu::noinline]] void Throw() { throw 0; }

// One exception thrown and caught: the unwinder's one-time set-up runs now.
void ReadyUnwinder() {
  try {
    Throw();
  } catch (int) {
  }
}

// The calling thread's exception record. Kept in a volatile: the call is pure, and with its result unused the
// compiler would drop it.
void ReadyThread() {
  volatile int uncaught = std::uncaught_exceptions();
  static_cast<void>(uncaught);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ReadyUnwinder();
    ReadyThread();
  }
  return TRUE;
}
