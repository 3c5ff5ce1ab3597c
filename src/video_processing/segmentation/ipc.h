#pragma once
// The few operating-system objects the segmentation helper protocol needs: named shared memory, named
// mutexes that survive a holder's death, signalling events and the helper's process. One form for each
// platform (posix/, windows/), chosen by the build.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ovx_engine::seg {

class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  // A new mapping of `size` bytes; null when the name is taken or the system refuses.
  static std::unique_ptr<SharedMemory> Create(const std::string& name, size_t size);
  // The existing mapping of that name, whole; null when there is none.
  static std::unique_ptr<SharedMemory> Open(const std::string& name);
  // Forgets a name left by a process that died holding it (no effect where the system does this itself).
  static void RemoveStale(const std::string& name);
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

// A mutex shared between processes by name. A holder that dies leaves it taken by nobody: the next Lock
// gets it, as the protocol treats an abandoned mutex.
class NamedMutex {
 public:
  virtual ~NamedMutex() = default;
  static std::unique_ptr<NamedMutex> OpenOrCreate(const std::string& name);
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class MutexGuard {
 public:
  explicit MutexGuard(NamedMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexGuard() { mutex_.Unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  NamedMutex& mutex_;
};

// An auto-reset event, named so the helper can open it.
class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  static std::unique_ptr<NamedEvent> OpenOrCreate(const std::string& name);
  virtual void Set() = 0;
  // True when signalled within timeout_ms.
  virtual bool Wait(int timeout_ms) = 0;

  // In the helper: the event behind a handle that the engine granted it in the initialise command; null for
  // 0, for a value that is no usable handle here, and where the platform grants no handles.
  static std::unique_ptr<NamedEvent> FromGrantedHandle(uint32_t handle);
};

// In the helper: true when a granted handle (the engine's process) is usable here.
bool GrantedHandleValid(uint32_t handle);

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  enum class StartError { kNone, kBadDirectory, kOther };
  // Starts `program` in its own directory with `argument` as its whole command line (argv[0]). A failure
  // gives its kind and the system's error code.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::string& argument, StartError* error,
                                             int* system_error = nullptr);
  virtual bool Running() = 0;
  virtual void Terminate() = 0;
  // A handle of the child's own to `event`, or to this process, as the initialise command carries it (32
  // bits, as the helper reads them); 0 where the platform passes no handles and the child opens the events
  // by name.
  virtual uint32_t GrantEvent(NamedEvent& event) = 0;
  virtual uint32_t GrantSelf() = 0;
};

// Pause of the calling thread.
void SleepMs(int ms);

// True when the operating system itself runs on a 64-bit x86 or Itanium processor (a 32-bit program on a
// 64-bit Windows counts as 64-bit); false where the system does not say.
bool IsNative64BitSystem();

// A new GUID as 36 upper-case hexadecimal characters with dashes.
std::string CreateGuid();

}  // namespace ovx_engine::seg
