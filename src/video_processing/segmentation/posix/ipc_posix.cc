/*
 * Implements the named objects on POSIX shared memory, named semaphores and posix_spawn. Whoever
 * creates a name first becomes its owner and unlinks it on destruction, while later openers just
 * unmap or close. Mutexes live in small shared mappings of their own, and an opener waits there
 * until the creator has sized the block and initialised the mutex. Handles are not granted on this
 * platform, so both grant calls return 0 and the peer finds events by name.
 */
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "video_processing/segmentation/ipc.h"

extern char** environ;

namespace ovx_engine::seg {
namespace {

// POSIX shared memory and semaphore names begin with a slash, so the name "abc" becomes "/abc".
std::string PosixName(const std::string& name) { return "/" + name; }

class PosixSharedMemory final : public SharedMemory {
 public:
  // Takes over an existing mapping; the destructor unmaps it, so view must come from mmap with
  // this same size.
  PosixSharedMemory(std::string name, uint8_t* view, size_t size, bool owner)
      : name_(std::move(name)), view_(view), size_(size), owner_(owner) {}
  ~PosixSharedMemory() override {
    munmap(view_, size_);
    // The name goes with its creator, as the kernel object goes with its last handle on Windows: a
    // helper that died leaves no ring to open.
    if (owner_) shm_unlink(name_.c_str());
  }
  uint8_t* data() override { return view_; }
  size_t size() const override { return size_; }

 private:
  std::string name_;
  uint8_t* view_;
  size_t size_;
  bool owner_;
};

// A process-shared robust mutex living in a small mapping of its own.
struct MutexBlock {
  // Stays 0 in a newly sized object, whose bytes start as zero, until the creator has initialised
  // the mutex and stores 1. Openers must not touch the mutex before that.
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};

class PosixMutex final : public NamedMutex {
 public:
  PosixMutex(std::string name, MutexBlock* block, bool owner) : name_(std::move(name)), block_(block), owner_(owner) {}
  ~PosixMutex() override {
    munmap(block_, sizeof(MutexBlock));
    if (owner_) shm_unlink(name_.c_str());
  }
  void Lock() override {
    // EOWNERDEAD means the previous holder died, yet this caller now holds the lock. Marking the
    // mutex consistent keeps it usable; unlocking without that would make later locks fail for
    // good. The data it guards may be half changed, so users have to check that themselves.
    if (pthread_mutex_lock(&block_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&block_->mutex);
  }
  void Unlock() override { pthread_mutex_unlock(&block_->mutex); }

 private:
  std::string name_;
  MutexBlock* block_;
  bool owner_;
};

class PosixEvent final : public NamedEvent {
 public:
  PosixEvent(std::string name, sem_t* sem, bool owner) : name_(std::move(name)), sem_(sem), owner_(owner) {}
  ~PosixEvent() override {
    sem_close(sem_);
    if (owner_) sem_unlink(name_.c_str());
  }
  void Set() override {
    // Auto-reset: at most one pending signal.
    int value = 0;
    // A count already above 0 means a signal is waiting, so a second Set before the next Wait adds
    // nothing: two Sets wake one Wait.
    if (sem_getvalue(sem_, &value) == 0 && value > 0) return;
    sem_post(sem_);
  }
  bool Wait(int timeout_ms) override {
    timespec until{};
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline, not a duration, so the timeout is
    // added to the present time.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // The nanosecond field must stay below one billion. With timeout_ms 1500 at 700,000,000 ns,
    // one second is added and the field reaches 1,200,000,000, which becomes one more second and
    // 200,000,000 ns.
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem_, &until) != 0) {
      // A signal handler can interrupt the wait. The deadline is absolute, so retrying does not
      // lengthen it; other errors, timeout included, give false.
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  std::string name_;
  sem_t* sem_;
  bool owner_;
};

class PosixProcess final : public ChildProcess {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  ~PosixProcess() override {
    // The helper is not ended with its handle; reap it when it has gone, so it leaves no zombie.
    if (!exited_) waitpid(pid_, nullptr, WNOHANG);
  }
  bool Running() override {
    if (exited_) return false;
    const pid_t r = waitpid(pid_, nullptr, WNOHANG);
    // waitpid gives 0 while the child runs and its pid once it has ended, which also reaps it.
    // ECHILD means there is no such child left to wait for, so that counts as ended too.
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return !exited_;
  }
  void Terminate() override {
    // Once reaped, the pid may belong to an unrelated process, so no signal may be sent after
    // exited_ is set.
    if (exited_) return;
    kill(pid_, SIGKILL);
    // Blocks until the killed child is gone, which reaps it at once.
    waitpid(pid_, nullptr, 0);
    exited_ = true;
  }
  // No handles cross processes here: the helper opens the events by name.
  uint32_t GrantEvent(NamedEvent&) override { return 0; }
  uint32_t GrantSelf() override { return 0; }

 private:
  pid_t pid_;
  // Set once the child is known to be reaped, and never cleared; the pid is not used again after
  // that.
  bool exited_ = false;
};

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size) {
  const std::string path = PosixName(name);
  // O_EXCL makes an existing name fail instead of sharing a ring somebody else owns. Mode 0600
  // limits access to the same user.
  const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(path.c_str());
    return nullptr;
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (view == MAP_FAILED) {
    // The name was created above, so a failure here has to remove it or the next Create would find
    // it taken.
    shm_unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<PosixSharedMemory>(path, static_cast<uint8_t*>(view), size, true);
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name) {
  const std::string path = PosixName(name);
  const int fd = shm_open(path.c_str(), O_RDWR, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // An object that its creator has not sized yet has length 0 and cannot be mapped, so it is
  // treated as not there.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return nullptr;
  return std::make_unique<PosixSharedMemory>(path, static_cast<uint8_t*>(view), size, false);
}

void SharedMemory::RemoveStale(const std::string& name) { shm_unlink(PosixName(name).c_str()); }

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(const std::string& name) {
  const std::string path = PosixName(name);
  bool owner = true;
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  // Only EEXIST leads to the second open. Other failures leave fd negative and end in null.
  if (fd < 0 && errno == EEXIST) {
    owner = false;
    fd = shm_open(path.c_str(), O_RDWR, 0600);
  }
  if (fd < 0) return nullptr;
  if (owner && ftruncate(fd, sizeof(MutexBlock)) != 0) {
    close(fd);
    shm_unlink(path.c_str());
    return nullptr;
  }
  // An opener may see the block before its creator has sized it.
  for (int i = 0; !owner && i < 1000; ++i) {
    struct stat st {};
    // Touching a mapping beyond the object's end raises SIGBUS, so an opener polls the size, up to
    // 1000 times with 1 ms pauses.
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(MutexBlock)) break;
    SleepMs(1);
  }
  void* view = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) {
    if (owner) shm_unlink(path.c_str());
    return nullptr;
  }
  auto* block = static_cast<MutexBlock*>(view);
  if (owner) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Without the process-shared attribute the mutex may be used only by threads of the process
    // that made it.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robust mode makes Lock report a dead holder; an ordinary mutex would block forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The release store pairs with the acquire loads below: an opener that reads 1 also sees the
    // finished mutex.
    block->ready.store(1, std::memory_order_release);
  } else {
    for (int i = 0; i < 1000 && block->ready.load(std::memory_order_acquire) == 0; ++i) SleepMs(1);
    // A creator that never finished leaves ready at 0; the opener gives up after about a second
    // rather than lock an uninitialised mutex.
    if (block->ready.load(std::memory_order_acquire) == 0) {
      munmap(view, sizeof(MutexBlock));
      return nullptr;
    }
  }
  return std::make_unique<PosixMutex>(path, block, owner);
}

std::unique_ptr<NamedEvent> NamedEvent::OpenOrCreate(const std::string& name) {
  const std::string path = PosixName(name);
  bool owner = true;
  // The count starts at 0, so a new event is unsignalled.
  sem_t* sem = sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED && errno == EEXIST) {
    owner = false;
    sem = sem_open(path.c_str(), 0);
  }
  if (sem == SEM_FAILED) return nullptr;
  return std::make_unique<PosixEvent>(path, sem, owner);
}

std::unique_ptr<NamedEvent> NamedEvent::FromGrantedHandle(uint32_t) { return nullptr; }
bool GrantedHandleValid(uint32_t) { return false; }

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::string& argument,
                                                  StartError* error, int* system_error) {
  if (error != nullptr) *error = StartError::kNone;
  const auto fail = [&](StartError kind, int code) -> std::unique_ptr<ChildProcess> {
    if (error != nullptr) *error = kind;
    if (system_error != nullptr) *system_error = code;
    return nullptr;
  };
  // Either slash ends the directory part: "/opt/seg/helper" gives "/opt/seg", and a bare "helper"
  // gives ".".
  const size_t slash = program.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : program.substr(0, slash);
  struct stat st {};
  // Checked ahead of the spawn so that a bad directory can be told apart from other failures.
  if (stat(directory.c_str(), &st) != 0) return fail(StartError::kBadDirectory, errno);
  if (!S_ISDIR(st.st_mode)) return fail(StartError::kBadDirectory, ENOTDIR);
  if (access(program.c_str(), X_OK) != 0) return fail(StartError::kOther, errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // argv needs writable char pointers, hence the copy, which outlives the spawn call.
  std::string arg0 = argument;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code directly instead of through errno.
  if (r != 0) return fail(StartError::kOther, r);
  return std::make_unique<PosixProcess>(pid);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The inference paths this fact decides on exist only on Windows.
bool IsNative64BitSystem() { return false; }

}  // namespace ovx_engine::seg
