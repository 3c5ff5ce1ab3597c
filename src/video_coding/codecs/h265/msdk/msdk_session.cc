/*
 * Opens a Media SDK session on a hardware implementation, checks that it can serve the encoder and
 * ties a frame allocator to it. The factory's Instance creates a session on first request and
 * stores it only once Init has passed, so a stored session is ready for use. Inside Init the order
 * is fixed: QueryCapability needs the open session, and the allocator needs the adapter number
 * derived from the implementation that QueryCapability found. The factory owns the sessions and
 * hands out plain pointers, which stay valid as long as it lives.
 */
#include "video_coding/codecs/h265/msdk/msdk_session.h"

#include <cstring>

#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

IntelMsdkSession::IntelMsdkSession(MsdkRuntime& runtime, int32_t memory_type)
    : runtime_(runtime), memory_type_(memory_type) {}

IntelMsdkSession::~IntelMsdkSession() {
  session_.reset();  // closes the session before its allocator goes
  allocator_.reset();
}

// Sets initialised_ only after the last step, so a call after a failure starts again from InitEx.
bool IntelMsdkSession::Init() {
  if (initialised_) return true;
  OVX_MSDK_LOG(kLevelInfo, "init capability querier[%d] for intel media sdk!", memory_type_);
  init_params_ = {};
  init_params_.Implementation = MFX_IMPL_HARDWARE_ANY;
  if (memory_type_ == D3D9_MEMORY) init_params_.Implementation |= MFX_IMPL_VIA_D3D9;
  if (memory_type_ == D3D11_MEMORY) init_params_.Implementation |= MFX_IMPL_VIA_D3D11;
  // Asks for API 1.0 as the minimum; QueryCapability later overwrites this field with the version
  // actually found.
  init_params_.Version.Minor = 0;
  init_params_.Version.Major = 1;
  init_params_.GPUCopy = MFX_GPUCOPY_ON;
  mfxStatus status = MFX_ERR_NONE;
  session_ = runtime_.InitEx(init_params_, status);
  // A warning status is refused as well, even if a session came with it.
  if (session_ == nullptr || status != MFX_ERR_NONE) {
    session_.reset();
    OVX_MSDK_REPORT("InitEx fail!");
    return false;
  }
  supported_ = QueryCapability();
  if (!supported_) {
    session_.reset();
    OVX_MSDK_LOG(kLevelError, "QueryCapability fail!");
    return false;
  }
  int32_t adapter = 0;
  // The base type drops the Direct3D flags, which would otherwise keep the cases from matching.
  // The plain first hardware device falls to the default and keeps adapter 0, while
  // MFX_IMPL_HARDWARE3 gives 2.
  switch (MFX_IMPL_BASETYPE(implementation_)) {
    case MFX_IMPL_HARDWARE2:
      adapter = 1;
      break;
    case MFX_IMPL_HARDWARE3:
      adapter = 2;
      break;
    case MFX_IMPL_HARDWARE4:
      adapter = 3;
      break;
    default:
      break;
  }
  OVX_MSDK_LOG(kLevelInfo, "New FrameAllocator adaptNum[%d]", adapter);
  allocator_ = std::make_unique<FrameAllocator>(adapter, memory_type_);
  if (allocator_->Init() != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "FrameAllocator init fail!");
    return false;
  }
  if (allocator_->BindMfxSession(*session_) != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "FrameAllocator BindMfxSession fail!");
    return false;
  }
  initialised_ = true;
  return true;
}

// Initialises on demand, so it can be the first call on a session.
bool IntelMsdkSession::Support() {
  if (!Init()) {
    OVX_MSDK_LOG(kLevelError, "init capability querier for intel media sdk fail!");
    return false;
  }
  return supported_;
}

bool IntelMsdkSession::QueryCapability() {
  OVX_MSDK_LOG(kLevelInfo, "Start query capability for intel media sdk!");
  mfxStatus status = session_->QueryIMPL(&implementation_);
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_REPORT("QueryIMPL fail[%d]!", static_cast<int>(status));
    return false;
  }
  OVX_MSDK_LOG(kLevelInfo, "msdk impl mfxImpl[%d]", static_cast<int>(implementation_));
  // Tests the bits that the SDK's hardware values have and its software value lacks: software is 1
  // and 1 & 6 = 0, while the first hardware device is 2 and the second is 5, giving 2 and 4.
  if ((implementation_ & 6) == 0) {
    OVX_MSDK_REPORT("msdk impl not support hareware! mfxImpl[%d]", static_cast<int>(implementation_));
    return false;
  }
  mfxPlatform platform{};
  status = session_->QueryPlatform(&platform);
  // Not fatal: the platform data is only logged here, so zeros stand in for it.
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "QueryPlatform fail[%d]!", static_cast<int>(status));
    platform = {};
  }
  OVX_MSDK_LOG(kLevelInfo, "msdk platform CodeName[%d] DeviceId[%d] MediaAdapterType[%d]", platform.CodeName,
               platform.DeviceId, platform.MediaAdapterType);
  if (!session_->HasHandle()) {
    OVX_MSDK_LOG(kLevelError, "Get mfx session fail!");
    return false;
  }
  const std::vector<std::string> missing = session_->MissingFunctions();
  // Reports each missing name before failing, so one run shows the whole gap; a single missing
  // function is enough to refuse the runtime.
  for (const std::string& name : missing) {
    OVX_MSDK_REPORT("Intel media sdk can't find API function[%s]", name.c_str());
  }
  if (!missing.empty()) {
    OVX_MSDK_LOG(kLevelError, "Intel media sdk can't find API function number[%d]", static_cast<int>(missing.size()));
    return false;
  }
  status = session_->QueryVersion(&init_params_.Version);
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_REPORT("QueryVersion fail[%d]!", static_cast<int>(status));
    return false;
  }
  if (init_params_.Version.Major == 0) {
    OVX_MSDK_REPORT("Intel media sdk api major[%u] is too small", init_params_.Version.Major);
    return false;
  }
  OVX_MSDK_LOG(kLevelInfo, "Type[%d], Intel media sdk version[%d.%d %d]", memory_type_, init_params_.Version.Major,
               init_params_.Version.Minor, static_cast<int>(init_params_.Version.Version));
  return true;
}

void IntelMsdkSession::QueryBasicInfo(mfxPlatform* platform, mfxVersion* version) {
  if (!initialised_) {
    OVX_MSDK_LOG(kLevelInfo, "Intel Msdk session not inited!");
    return;
  }
  if (platform != nullptr) {
    mfxPlatform queried{};
    const mfxStatus status = session_->QueryPlatform(&queried);
    if (status != MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "QueryPlatform fail[%d]!", static_cast<int>(status));
    } else {
      *platform = queried;
    }
  }
  // The version stored by QueryCapability, so no SDK call is made for it.
  if (version != nullptr) *version = init_params_.Version;
}

// Holds the lock through Init, so two threads asking first for the same type end up with one
// session and the second waits for it.
IntelMsdkSession* IntelMsdkSessionFactory::Instance(int32_t memory_type) {
  static constexpr const char* kNames[] = {"SYSTEM_MEMORY", "D3D9_MEMORY", "D3D11_MEMORY"};
  std::lock_guard lock(mutex_);
  // Must come before the value is used as an index. This path creates nothing: it returns null if
  // the system-memory session has not been made yet.
  if (memory_type < SYSTEM_MEMORY || memory_type > D3D11_MEMORY) return sessions_[SYSTEM_MEMORY].get();
  auto& slot = sessions_[static_cast<size_t>(memory_type)];
  if (slot != nullptr) return slot.get();
  OVX_MSDK_LOG(kLevelInfo, "new IntelMsdkSession, memType %d", memory_type);
  if (runtime_ == nullptr) {
    // The runtime is absent on this machine: no session can be made.
    OVX_MSDK_LOG(kLevelError, "New IntelMsdkSession %s fail!", kNames[memory_type]);
    return nullptr;
  }
  auto session = std::make_unique<IntelMsdkSession>(*runtime_, memory_type);
  // A failed session is destroyed here and the slot stays empty, which is what lets a later call
  // try again.
  if (!session->Init()) return nullptr;
  slot = std::move(session);
  return slot.get();
}

}  // namespace ovx_engine
