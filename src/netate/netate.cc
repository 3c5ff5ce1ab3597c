#include <new>

#include "netate/objects.h"

namespace ovx_v_netate {

int32_t SendInit(OVXVideoSendNetATE::Impl& s, const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks, uint32_t channel_type);
void SendDeInit(OVXVideoSendNetATE& object);
int32_t RecvInit(OVXVideoRecvNetATE::Impl& r, void* context, const _OVX_V_NetATE_RECV_CALLBACK_STRU* cb,
                 uint32_t channel_type);
void RecvDeInit(OVXVideoRecvNetATE& object);

namespace {

NetATEEnv AllocatorEnv(const OVX_V_NetATE_ALLOC_STRU* allocator) {
  NetATEEnv env;
  if (allocator) env.alloc = *allocator;
  return env;
}

// The object and its state live in one block from the caller's allocator.
template <class Object>
struct Storage {
  typename Object::Impl impl;
  alignas(Object) unsigned char object[sizeof(Object)];
};

}  // namespace

int32_t OVX_V_NetATE_Adapt_Create(void* context, void** object, NetATELock** lock, uint32_t recv,
                                  const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks, uint32_t channel_type,
                                  const OVX_V_NetATE_ALLOC_STRU* allocator) {
  if (object == nullptr || lock == nullptr) return kNetATENullArgument;
  *object = nullptr;
  *lock = nullptr;
  const NetATEEnv env = AllocatorEnv(allocator);
  auto* engine_lock = new (std::nothrow) NetATELock;
  if (engine_lock == nullptr) return kNetATENoMemory;
  int32_t result;
  if (recv == 0) {
    void* block = env.Alloc(sizeof(Storage<OVXVideoSendNetATE>));
    if (block == nullptr) {
      delete engine_lock;
      return kNetATENoMemory;
    }
    auto* storage = new (block) Storage<OVXVideoSendNetATE>();
    storage->impl.env = env;
    auto* send = new (storage->object) OVXVideoSendNetATE(&storage->impl);
    result = (callbacks == nullptr || callbacks->pClock == nullptr) ? kNetATENullArgument
                                                                    : SendInit(storage->impl, callbacks, channel_type);
    *object = send;
  } else {
    void* block = env.Alloc(sizeof(Storage<OVXVideoRecvNetATE>));
    if (block == nullptr) {
      delete engine_lock;
      return kNetATENoMemory;
    }
    auto* storage = new (block) Storage<OVXVideoRecvNetATE>();
    storage->impl.env = env;
    auto* r = new (storage->object) OVXVideoRecvNetATE(&storage->impl);
    result = RecvInit(storage->impl, context, callbacks, channel_type);
    *object = r;
  }
  *lock = engine_lock;
  return result;
}

int32_t OVX_V_NetATE_Adapt_Delete(void* object, NetATELock* lock, uint32_t recv) {
  if (object == nullptr || lock == nullptr) return kNetATENullArgument;
  if (recv == 0) {
    auto* send = static_cast<OVXVideoSendNetATE*>(object);
    auto* storage = reinterpret_cast<Storage<OVXVideoSendNetATE>*>(&send->impl());
    const NetATEEnv env = storage->impl.env;
    SendDeInit(*send);
    send->~OVXVideoSendNetATE();
    storage->~Storage();
    env.Free(storage);
  } else {
    auto* r = static_cast<OVXVideoRecvNetATE*>(object);
    auto* storage = reinterpret_cast<Storage<OVXVideoRecvNetATE>*>(&r->impl());
    const NetATEEnv env = storage->impl.env;
    RecvDeInit(*r);
    r->~OVXVideoRecvNetATE();
    storage->~Storage();
    env.Free(storage);
  }
  delete lock;
  return kNetATEOk;
}

}  // namespace ovx_v_netate
