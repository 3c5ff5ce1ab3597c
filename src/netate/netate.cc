/*
 * Creates, deletes and identifies the send and receive objects. Creation makes the engine's lock,
 * builds an object and its state in one block, and then runs the matching initialiser; deletion
 * undoes this and needs the same `recv` value, because the object arrives as an untyped pointer.
 * Once both allocations succeed, the caller gets the object and lock even if initialisation fails,
 * so a nonzero result alone does not mean there is nothing to delete. The SSRC getters read live
 * state under its own locks.
 */
#include <new>

#include "netate/objects.h"

namespace ovx_v_netate {

int32_t SendInit(OVXVideoSendNetATE::Impl& s, const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks, uint32_t channel_type);
void SendDeInit(OVXVideoSendNetATE& object);
int32_t InitRecv(OVXVideoRecvNetATE::Impl& r, void* context, const _OVX_V_NetATE_RECV_CALLBACK_STRU* cb,
                 uint32_t channel_type);
void RecvDeInit(OVXVideoRecvNetATE& object);

namespace {

NetATEEnv AllocatorEnv(const OVX_V_NetATE_ALLOC_STRU* allocator) {
  // Without an allocator the environment keeps its default one.
  NetATEEnv env;
  if (allocator) env.alloc = *allocator;
  return env;
}

// The object and its state live in one block from the caller's allocator.
template <class Object>
struct Storage {
  // Must stay the first member: deletion turns the address of the state straight back into the
  // address of the whole block.
  typename Object::Impl impl;
  // Raw bytes, so destroying the storage does not destroy the public object; deletion calls that
  // destructor itself.
  alignas(Object) unsigned char object[sizeof(Object)];
};

// An initialisation that runs out of memory is refused like any other: the object exists, and the caller's
// delete takes back what it had made.
template <typename Init>
int32_t InitOrNoMemory(Init&& init) {
  try {
    return init();
  } catch (const std::bad_alloc&) {
    return kNetATENoMemory;
  }
}

// Places the object and its state in a new block; null when memory ran out, with nothing left behind.
template <class Object, typename Make>
Storage<Object>* MakeStorage(const NetATEEnv& env, Make&& make) {
  void* block = env.Alloc(sizeof(Storage<Object>));
  if (block == nullptr) return nullptr;
  Storage<Object>* storage = nullptr;
  try {
    storage = new (block) Storage<Object>();
    // The state keeps its own copy of the allocator, since deletion is given none.
    storage->impl.env = env;
    make(*storage);
  } catch (const std::bad_alloc&) {
    // Null here means the state's own constructor threw, so only the raw block is left to free.
    if (storage != nullptr) storage->~Storage();
    env.Free(block);
    return nullptr;
  }
  return storage;
}

}  // namespace

int32_t OVX_V_NetATE_Adapt_Create(void* context, void** object, NetATELock** lock, uint32_t recv,
                                  const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks, uint32_t channel_type,
                                  const OVX_V_NetATE_ALLOC_STRU* allocator) {
  if (object == nullptr || lock == nullptr) return kNetATENullArgument;
  *object = nullptr;
  *lock = nullptr;
  const NetATEEnv env = AllocatorEnv(allocator);
  // The lock comes from the C++ heap, not the caller's allocator, and is therefore released with
  // plain delete.
  auto* engine_lock = new (std::nothrow) NetATELock;
  if (engine_lock == nullptr) return kNetATENoMemory;
  int32_t result;
  if (recv == 0) {
    // The constructor is private to the friend functions, so the placement is done in a lambda
    // here and not inside the template.
    auto* storage = MakeStorage<OVXVideoSendNetATE>(
        env, [](Storage<OVXVideoSendNetATE>& at) { new (at.object) OVXVideoSendNetATE(&at.impl); });
    if (storage == nullptr) {
      delete engine_lock;
      return kNetATENoMemory;
    }
    result = (callbacks == nullptr || callbacks->pClock == nullptr)
                 ? kNetATENullArgument
                 : InitOrNoMemory([&] { return SendInit(storage->impl, callbacks, channel_type); });
    *object = std::launder(reinterpret_cast<OVXVideoSendNetATE*>(storage->object));
  } else {
    auto* storage = MakeStorage<OVXVideoRecvNetATE>(
        env, [](Storage<OVXVideoRecvNetATE>& at) { new (at.object) OVXVideoRecvNetATE(&at.impl); });
    if (storage == nullptr) {
      delete engine_lock;
      return kNetATENoMemory;
    }
    result = InitOrNoMemory([&] { return InitRecv(storage->impl, context, callbacks, channel_type); });
    *object = std::launder(reinterpret_cast<OVXVideoRecvNetATE*>(storage->object));
  }
  *lock = engine_lock;
  return result;
}

int32_t OVX_V_NetATE_Adapt_Delete(void* object, NetATELock* lock, uint32_t recv) {
  if (object == nullptr || lock == nullptr) return kNetATENullArgument;
  if (recv == 0) {
    auto* send = static_cast<OVXVideoSendNetATE*>(object);
    auto* storage = reinterpret_cast<Storage<OVXVideoSendNetATE>*>(&send->impl());
    // Copied out first, because the original lies in the block about to be destroyed and freed.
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

NetATELocalSSRC OVXVideoSendNetATE::GetLocalSSRC() {
  auto& s = *impl_;
  NetATELocalSSRC ssrc;
  {
    // This scope ends before the RTCP lock is taken, so the two locks are never nested here.
    std::lock_guard queue(s.queue_lock);
    ssrc.rtp = s.divide.ssrc();
  }
  std::lock_guard lock(s.rtcp_lock);
  ssrc.rtcp = s.rtcp.ssrc();
  return ssrc;
}

bool OVXVideoRecvNetATE::GetPairedLocalSSRC(NetATELocalSSRC* ssrc) {
  auto& r = *impl_;
  // Held across the call into the sender, which keeps the order of receive lock before send locks.
  std::lock_guard lock(*r.recv_lock);
  if (r.paired == nullptr || ssrc == nullptr) return false;
  *ssrc = r.paired->GetLocalSSRC();
  return true;
}

}  // namespace ovx_v_netate
