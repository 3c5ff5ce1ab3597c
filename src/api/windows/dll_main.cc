// The DLL's entry point: it readies what the C++ runtime makes on first use for exceptions, while memory is
// there. These builds make thread storage on first use and end the process when they cannot, and the unwinder
// sets itself up (a run-once record, the sorted table of the DLL's frames) at the first exception of the
// process, writing through a null pointer when that memory is refused. Without this, the first std::bad_alloc
// of a thread, or of the process, would take the process down instead of reporting the failure.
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
  if (reason == DLL_PROCESS_ATTACH) ReadyUnwinder();
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) ReadyThread();
  return TRUE;
}
