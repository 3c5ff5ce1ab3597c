// The NetATE transport objects, exported for the engine's channel managers under C++ linkage.
#include "netate/netate.h"
#include "ovx/video_engine.h"

// The direction is treated differently at the two ends: any nonzero value creates as 1, so 5
// creates direction 1, but Delete accepts only 0 and 1 and returns 1 for the rest. What was
// created with 5 has to be deleted with 1.
OVX_V_API int32_t OVX_V_CALL OVX_V_NetATE_Adapt_Create(void* pContext, void** ppObject, void** ppLock,
                                                       int32_t iDirection,
                                                       const _OVX_V_NetATE_RECV_CALLBACK_STRU* pstCallbacks,
                                                       uint32_t eChannelType) {
  if (ppObject == nullptr || ppLock == nullptr || pstCallbacks == nullptr) return 1;
  // The engine's function fills in a typed lock pointer, so a local stands between it and the
  // caller's void pointer.
  ovx_v_netate::NetATELock* lock = nullptr;
  const int32_t result = ovx_v_netate::OVX_V_NetATE_Adapt_Create(pContext, ppObject, &lock, iDirection != 0 ? 1u : 0u,
                                                                 pstCallbacks, eChannelType);
  *ppLock = lock;
  return result;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_NetATE_Adapt_Delete(void* pObject, void* pLock, int32_t iDirection) {
  if (iDirection != 0 && iDirection != 1) return 1;
  return ovx_v_netate::OVX_V_NetATE_Adapt_Delete(pObject, static_cast<ovx_v_netate::NetATELock*>(pLock),
                                                 static_cast<uint32_t>(iDirection));
}
