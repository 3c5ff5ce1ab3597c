#pragma once
// One Media SDK session per memory type for the whole process (per platform object): opened on the hardware
// implementation, checked for what the encoder needs, bound to its frame allocator and kept open.
#include <array>
#include <memory>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/frame_allocator.h"
#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {

class IntelMsdkSession {
 public:
  IntelMsdkSession(MsdkRuntime& runtime, int32_t memory_type);
  ~IntelMsdkSession();
  IntelMsdkSession(const IntelMsdkSession&) = delete;
  IntelMsdkSession& operator=(const IntelMsdkSession&) = delete;

  bool Init();  // true at once when already initialised
  bool Support();
  bool QueryCapability();
  // Leaves both outputs untouched when the session is not initialised, the platform also when its query fails.
  void QueryBasicInfo(mfxPlatform* platform, mfxVersion* version);

  MsdkSession* session() { return session_.get(); }
  FrameAllocator* allocator() { return allocator_.get(); }
  int32_t memory_type() const { return memory_type_; }

 private:
  MsdkRuntime& runtime_;
  std::unique_ptr<FrameAllocator> allocator_;
  std::unique_ptr<MsdkSession> session_;
  bool initialised_ = false;
  bool supported_ = false;
  const int32_t memory_type_;
  mfxInitParam init_params_{};
  mfxIMPL implementation_ = 0;
};

class IntelMsdkSessionFactory {
 public:
  explicit IntelMsdkSessionFactory(MsdkRuntime* runtime) : runtime_(runtime) {}
  // The session of the memory type, made and initialised on first use; null when that fails (a later call
  // tries again). Other memory types get the system-memory session, if there is one.
  IntelMsdkSession* Instance(int32_t memory_type);

 private:
  MsdkRuntime* runtime_;
  std::array<std::unique_ptr<IntelMsdkSession>, 3> sessions_;
  ovx_engine::Mutex mutex_;
};

}  // namespace ovx_engine
