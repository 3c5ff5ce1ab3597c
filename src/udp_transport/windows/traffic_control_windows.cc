#include "udp_transport/windows/traffic_control_windows.h"

#include <cstring>
#include <vector>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

TrafficControlWindows* g_instance = nullptr;
int g_references = 0;

void CALLBACK IgnoreNotification(HANDLE, HANDLE, ULONG, HANDLE, ULONG, PVOID) {}

// A ULONG, as are the length fields it goes into.
constexpr ULONG kObjectBytes = sizeof(QOS_DS_CLASS);  // 12, as is QOS_TRAFFIC_CLASS

FLOWSPEC Unspecified(ULONG service_type) {
  FLOWSPEC f;
  f.TokenRate = f.TokenBucketSize = f.PeakBandwidth = f.Latency = f.DelayVariation = QOS_NOT_SPECIFIED;
  f.MaxSduSize = f.MinimumPolicedSize = QOS_NOT_SPECIFIED;
  f.ServiceType = service_type;
  return f;
}

size_t FlowBytes(bool with_pcp) { return offsetof(TC_GEN_FLOW, TcObjects) + kObjectBytes * (with_pcp ? 2 : 1); }

TC_GEN_FLOW* Flow(TrafficControlState& s) { return reinterpret_cast<TC_GEN_FLOW*>(s.flow_record.get()); }
QOS_DS_CLASS* DsClass(TrafficControlState& s) {
  return reinterpret_cast<QOS_DS_CLASS*>(s.flow_record.get() + offsetof(TC_GEN_FLOW, TcObjects));
}
QOS_TRAFFIC_CLASS* TrafficClass(TrafficControlState& s) {
  return reinterpret_cast<QOS_TRAFFIC_CLASS*>(s.flow_record.get() + offsetof(TC_GEN_FLOW, TcObjects) + kObjectBytes);
}

void NewRecord(TrafficControlState& s, bool with_pcp, const TC_GEN_FLOW* copy_flowspecs, ULONG ds_field) {
  const size_t bytes = FlowBytes(with_pcp);
  auto record = std::make_unique<uint8_t[]>(bytes);
  std::memset(record.get(), 0, bytes);
  s.flow_record = std::move(record);
  s.flow_record_bytes = bytes;
  TC_GEN_FLOW* flow = Flow(s);
  if (copy_flowspecs) {
    flow->SendingFlowspec = copy_flowspecs->SendingFlowspec;
    flow->ReceivingFlowspec = copy_flowspecs->ReceivingFlowspec;
  } else {
    flow->SendingFlowspec = Unspecified(SERVICETYPE_BESTEFFORT);
    flow->ReceivingFlowspec = Unspecified(SERVICETYPE_BESTEFFORT);
  }
  flow->TcObjectsLength = kObjectBytes * (with_pcp ? 2 : 1);
  DsClass(s)->ObjectHdr.ObjectType = QOS_OBJECT_DS_CLASS;
  DsClass(s)->ObjectHdr.ObjectLength = kObjectBytes;
  DsClass(s)->DSField = ds_field;
  if (with_pcp) {
    TrafficClass(s)->ObjectHdr.ObjectType = QOS_OBJECT_TRAFFIC_CLASS;
    TrafficClass(s)->ObjectHdr.ObjectLength = kObjectBytes;
    TrafficClass(s)->TrafficClass = 0;
  }
}

void RemoveMarking(TrafficControlState& s) {
  if (!s.instance) return;
  if (s.filter) s.instance->TcDeleteFilter(s.filter);
  if (s.flow) s.instance->TcDeleteFlow(s.flow);
  if (s.client) s.instance->TcDeregisterClient(s.client);
  s.filter = s.flow = s.client = nullptr;
}

}  // namespace

TrafficControlWindows::TrafficControlWindows(int32_t trace_id) : trace_id_(trace_id) {}

TrafficControlWindows::~TrafficControlWindows() {
  if (module_) FreeLibrary(module_);
}

bool TrafficControlWindows::Load() {
  module_ = LoadLibraryW(L"traffic.dll");
  if (!module_) {
    OVX_TRACE(kModuleAll, kLevelWarning, trace_id_,
              "TrafficControlWindows - No QOS support, LoadLibrary returned NULL, last error: %lu", GetLastError());
    return false;
  }
  const auto get = [&](auto& fn, const char* name) {
    fn =
        reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return fn != nullptr;
  };
  bool all = get(TcRegisterClient, "TcRegisterClient");
  all &= get(TcDeregisterClient, "TcDeregisterClient");
  all &= get(TcEnumerateInterfaces, "TcEnumerateInterfaces");
  all &= get(TcOpenInterfaceW, "TcOpenInterfaceW");
  all &= get(TcCloseInterface, "TcCloseInterface");
  all &= get(TcAddFlow, "TcAddFlow");
  all &= get(TcDeleteFlow, "TcDeleteFlow");
  all &= get(TcAddFilter, "TcAddFilter");
  all &= get(TcDeleteFilter, "TcDeleteFilter");
  if (!all) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "TrafficControlWindows - Could not find function pointer for traffic control functions");
  }
  return all;
}

TrafficControlWindows* TrafficControlWindows::GetInstance(int32_t trace_id) {
  if (g_instance) {
    OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "TrafficControlWindows - Returning already created object");
    ++g_references;
    return g_instance;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "TrafficControlWindows - Creating new object");
  std::unique_ptr<TrafficControlWindows> instance(new TrafficControlWindows(trace_id));
  if (!instance->Load()) return nullptr;
  g_instance = instance.release();
  ++g_references;
  return g_instance;
}

void TrafficControlWindows::Release(TrafficControlWindows* instance) {
  if (g_references == 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "TrafficControlWindows - Cannot release, refCounter is 0");
    return;
  }
  if (!instance) {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "TrafficControlWindows - Not releasing, gtc is NULL");
    return;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "TrafficControlWindows - Releasing object");
  if (--g_references == 0) {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "TrafficControlWindows - Deleting object");
    delete g_instance;
    g_instance = nullptr;
  }
}

int32_t SetTrafficControl(TrafficControlState& s, int32_t trace_id, int32_t dscp, int32_t pcp,
                          const SOCKADDR_STORAGE& local, const FLOWSPEC* send, const FLOWSPEC* receive) {
  const int32_t new_pcp = pcp == s.pcp ? -1 : pcp;
  if (new_pcp == -1 && dscp == -1) return 0;
  if (!s.instance) s.instance = TrafficControlWindows::GetInstance(trace_id);
  if (!s.instance) return -1;
  TrafficControlWindows& tc = *s.instance;
  RemoveMarking(s);
  if (dscp == 0 && s.pcp == -2 && new_pcp == -1) return 0;  // marking off

  TCI_CLIENT_FUNC_LIST handlers{};
  handlers.ClNotifyHandler = &IgnoreNotification;
  if (const ULONG r = tc.TcRegisterClient(CURRENT_TCI_VERSION, nullptr, &handlers, &s.client); r != NO_ERROR) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "TcRegisterClient returned %lu", r);
    s.client = nullptr;
    return static_cast<int32_t>(r);
  }
  const auto fail = [&](int32_t result) {
    tc.TcDeregisterClient(s.client);
    s.client = nullptr;
    return result;
  };
  ULONG size = 0;
  ULONG r = tc.TcEnumerateInterfaces(s.client, &size, nullptr);
  if (r == NO_ERROR) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "QOS failed since QOS is not installed on the interface");
    return fail(-1);
  }
  if (r != ERROR_INSUFFICIENT_BUFFER) return fail(static_cast<int32_t>(r));
  if (size == 0) return fail(-1);
  std::vector<uint8_t> list(size);
  r = tc.TcEnumerateInterfaces(s.client, &size, reinterpret_cast<PTC_IFC_DESCRIPTOR>(list.data()));
  if (r != NO_ERROR) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id,
              "Critical: error enumerating interfaces when passing in correct buffer size: %lu", r);
    return fail(static_cast<int32_t>(r));
  }

  // The interface that carries the socket's IPv4 address.
  const auto& local4 = reinterpret_cast<const sockaddr_in&>(local);
  const TC_IFC_DESCRIPTOR* chosen = nullptr;
  for (size_t offset = 0; offset < size && !chosen;) {
    const auto* ifc = reinterpret_cast<const TC_IFC_DESCRIPTOR*>(list.data() + offset);
    if (ifc->Length == 0) break;
    const NETWORK_ADDRESS_LIST& addresses = ifc->AddressListDesc.AddressList;
    const auto* entry = reinterpret_cast<const uint8_t*>(&addresses.Address[0]);
    for (LONG i = 0; i < addresses.AddressCount; ++i) {
      const auto* address = reinterpret_cast<const NETWORK_ADDRESS*>(entry);
      if (address->AddressType == NDIS_PROTOCOL_ID_TCP_IP && local.ss_family == AF_INET &&
          reinterpret_cast<const NETWORK_ADDRESS_IP*>(address->Address)->in_addr == local4.sin_addr.s_addr) {
        chosen = ifc;
        break;
      }
      entry += offsetof(NETWORK_ADDRESS, Address) + address->AddressLength;
    }
    offset += ifc->Length;
  }
  if (!chosen) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "QOS faild since address is not found");
    return fail(-1);
  }
  HANDLE interface_handle = nullptr;
  r = tc.TcOpenInterfaceW(chosen->pInterfaceName, s.client, nullptr, &interface_handle);
  if (r != NO_ERROR) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "Error opening interface: %lu", r);
    return fail(static_cast<int32_t>(r));
  }

  if (!s.flow_record) {
    NewRecord(s, new_pcp >= 0 || (new_pcp == -1 && s.pcp >= 0), nullptr, 0);
  } else if (new_pcp != -1) {
    const std::unique_ptr<uint8_t[]> old = std::move(s.flow_record);
    const auto* old_flow = reinterpret_cast<const TC_GEN_FLOW*>(old.get());
    const ULONG ds = reinterpret_cast<const QOS_DS_CLASS*>(old.get() + offsetof(TC_GEN_FLOW, TcObjects))->DSField;
    NewRecord(s, new_pcp >= 0, old_flow, ds);
  }
  TC_GEN_FLOW* flow = Flow(s);
  if (dscp >= 0) {
    if (!send || dscp == 0) {
      flow->SendingFlowspec = Unspecified(SERVICETYPE_BESTEFFORT);
      flow->SendingFlowspec.TokenRate = dscp != 0 ? 1'280'000 : QOS_NOT_SPECIFIED;
      flow->SendingFlowspec.PeakBandwidth = dscp != 0 ? POSITIVE_INFINITY_RATE : QOS_NOT_SPECIFIED;
    } else {
      flow->SendingFlowspec = *send;
      flow->SendingFlowspec.PeakBandwidth = POSITIVE_INFINITY_RATE;
    }
    if (!receive || dscp == 0) {
      flow->ReceivingFlowspec = flow->SendingFlowspec;
      flow->ReceivingFlowspec.PeakBandwidth = QOS_NOT_SPECIFIED;
      flow->ReceivingFlowspec.ServiceType = dscp != 0 ? SERVICETYPE_CONTROLLEDLOAD : SERVICETYPE_BESTEFFORT;
    } else {
      flow->ReceivingFlowspec = *receive;
      flow->ReceivingFlowspec.TokenRate = QOS_NOT_SPECIFIED;
    }
    DsClass(s)->DSField = static_cast<ULONG>(dscp);
  }
  if (new_pcp >= 0) TrafficClass(s)->TrafficClass = static_cast<ULONG>(new_pcp);

  r = tc.TcAddFlow(interface_handle, nullptr, 0, flow, &s.flow);
  if (r != NO_ERROR) {
    s.flow = nullptr;
    tc.TcCloseInterface(interface_handle);
    return fail(-1);
  }
  IP_PATTERN pattern{}, mask{};
  pattern.SrcAddr = local4.sin_addr.s_addr;
  pattern.tcSrcPort = local4.sin_port;
  pattern.ProtocolId = IPPROTO_UDP;
  mask.SrcAddr = 0xFFFFFFFF;
  mask.tcSrcPort = 0xFFFF;
  mask.ProtocolId = 0xFF;
  TC_GEN_FILTER filter{};
  filter.AddressType = NDIS_PROTOCOL_ID_TCP_IP;
  filter.PatternSize = sizeof(IP_PATTERN);
  filter.Pattern = &pattern;
  filter.Mask = &mask;
  r = tc.TcAddFilter(s.flow, &filter, &s.filter);
  if (r != NO_ERROR) {
    s.filter = nullptr;
    tc.TcDeleteFlow(s.flow);
    s.flow = nullptr;
    tc.TcCloseInterface(interface_handle);
    return fail(static_cast<int32_t>(r));
  }
  if (new_pcp != -1) s.pcp = new_pcp;
  tc.TcCloseInterface(interface_handle);  // the flow stays installed
  return 0;
}

void ReleaseTrafficControl(TrafficControlState& s) {
  RemoveMarking(s);
  if (s.instance) TrafficControlWindows::Release(s.instance);
  s.instance = nullptr;
}

}  // namespace ovx_engine
