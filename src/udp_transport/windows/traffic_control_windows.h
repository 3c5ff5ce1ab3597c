#pragma once
// DSCP and 802.1p marking through the system's Traffic Control interface, which traffic.dll offers and which
// is loaded at run time: a socket's marking is one client, one flow and one filter on the interface that
// carries the socket's local address.
#include <cstdint>
#include <memory>

#include "udp_transport/windows/winsock.h"

namespace ovx_engine {

class TrafficControlWindows {
 public:
  // The process's instance, loading traffic.dll on first use; null when it is missing or incomplete.
  static TrafficControlWindows* GetInstance(int32_t trace_id);
  static void Release(TrafficControlWindows* instance);

  using RegisterClientFn = ULONG(WINAPI*)(ULONG, HANDLE, PTCI_CLIENT_FUNC_LIST, PHANDLE);
  using DeregisterClientFn = ULONG(WINAPI*)(HANDLE);
  using EnumerateInterfacesFn = ULONG(WINAPI*)(HANDLE, PULONG, PTC_IFC_DESCRIPTOR);
  using OpenInterfaceFn = ULONG(WINAPI*)(LPWSTR, HANDLE, HANDLE, PHANDLE);
  using CloseInterfaceFn = ULONG(WINAPI*)(HANDLE);
  using AddFlowFn = ULONG(WINAPI*)(HANDLE, HANDLE, ULONG, PTC_GEN_FLOW, PHANDLE);
  using DeleteFlowFn = ULONG(WINAPI*)(HANDLE);
  using AddFilterFn = ULONG(WINAPI*)(HANDLE, PTC_GEN_FILTER, PHANDLE);
  using DeleteFilterFn = ULONG(WINAPI*)(HANDLE);

  RegisterClientFn TcRegisterClient = nullptr;
  DeregisterClientFn TcDeregisterClient = nullptr;
  EnumerateInterfacesFn TcEnumerateInterfaces = nullptr;
  OpenInterfaceFn TcOpenInterfaceW = nullptr;
  CloseInterfaceFn TcCloseInterface = nullptr;
  AddFlowFn TcAddFlow = nullptr;
  DeleteFlowFn TcDeleteFlow = nullptr;
  AddFilterFn TcAddFilter = nullptr;
  DeleteFilterFn TcDeleteFilter = nullptr;

  ~TrafficControlWindows();

 private:
  explicit TrafficControlWindows(int32_t trace_id);
  bool Load();
  int32_t trace_id_;
  HMODULE module_ = nullptr;
};

// The marking of one socket.
struct TrafficControlState {
  TrafficControlWindows* instance = nullptr;
  HANDLE client = nullptr;
  HANDLE flow = nullptr;
  HANDLE filter = nullptr;
  std::unique_ptr<uint8_t[]> flow_record;  // a TC_GEN_FLOW, kept for the next change
  size_t flow_record_bytes = 0;
  int32_t pcp = -2;  // never set
};

// Replaces the socket's marking: a DSCP (or -1 to keep), a PCP (or -1), the socket's local address and
// optional flow specifications. 0, or an error code.
int32_t SetTrafficControl(TrafficControlState& state, int32_t trace_id, int32_t dscp, int32_t pcp,
                          const SOCKADDR_STORAGE& local, const FLOWSPEC* send, const FLOWSPEC* receive);
// Removes the marking and gives the instance back.
void ReleaseTrafficControl(TrafficControlState& state);

}  // namespace ovx_engine
