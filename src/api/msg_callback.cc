// Registration of the application's message callback, one event at a time, engine-wide or on a handle.
#include <algorithm>
#include <iterator>
#include <list>
#include <string>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"
#include "video_processing/segmentation/bg_segment.h"

namespace ovx_api {
namespace {

// The segmentation helper is process-wide and may outlive the engine (the light exit leaves it running),
// so its status adapter lives beside it, not in the context record.
std::unique_ptr<VIEBPAbnormalStatusCBImpl>& StatusSlot() {
  // Never destroyed: the helper's watcher may still report while the process ends.
  static auto* slot = new std::unique_ptr<VIEBPAbnormalStatusCBImpl>();
  return *slot;
}

int32_t RegisterSegmentationStatus(OVX_V_MSG_CALLBACK fn, uint64_t user) {
  OVX_API_INFO("RegisterVideoProcessBPResultCB enter!");
  auto& slot = StatusSlot();
  if (fn == nullptr) {
    if (slot && Context().vie.pViEImageProcess == nullptr) {
      OVX_API_ERROR("failed to deregister BP Status Abnormal callback, pstVieImageProcess is NULL!");
      return -1;
    }
    DropSegmentationStatus();
    return 0;
  }
  if (slot) {
    slot->target().Set(fn, user);
    return 0;
  }
  if (Context().vie.pViEImageProcess == nullptr) {
    OVX_API_ERROR("failed to register BP Status Abnormal callback, pstVieImageProcess is NULL!");
    return -1;
  }
  slot = std::make_unique<VIEBPAbnormalStatusCBImpl>(fn, user);
  VIEBPAbnormalStatusCBImpl* adapter = slot.get();
  ovx_engine::SegmentationService::Instance().RegisterBPAbnormalStatusCB(
      [adapter](int32_t status) { adapter->OnStatus(status); });
  return 0;
}

int32_t RegisterDeviceChange(OVX_V_MSG_CALLBACK fn, uint64_t user) {
  VideoEngineContext& context = Context();
  if (context.pCapDeviceChangeCB) {
    Capture().DeregisterDeviceChangeCallback(
        static_cast<VideoCaptureDeviceChangeImpl*>(context.pCapDeviceChangeCB.get()));
    context.pCapDeviceChangeCB.reset();
  }
  if (fn == nullptr) return 0;
  auto adapter = std::make_unique<VideoCaptureDeviceChangeImpl>(fn, user);
  Capture().RegisterDeviceChangeCallback(adapter.get());  // the device monitor's answer is not an error
  context.pCapDeviceChangeCB = std::move(adapter);
  return 0;
}

// The events that need a handle; an event outside both lists is unknown whatever the handle.
bool NeedsHandle(int32_t type) {
  static constexpr int32_t kOnHandle[] = {101, 300, 301, 302, 303, 304, 400, 401, 404, 407,
                                          408, 409, 410, 411, 412, 500, 501, 600, 609, 625};
  return std::find(std::begin(kOnHandle), std::end(kOnHandle), type) != std::end(kOnHandle);
}

// The engine raises these events itself with the application's function and user id, through Relay and a
// target that also names the handle, so that a stop or delete of that handle from the callback is refused.
struct RelayTarget {
  OVX_V_MSG_CALLBACK function;
  const void* owner;  // the encoder or decoder handle, null for an engine-wide event
};

int32_t Relay(void* target, uint64_t user_id, int32_t message, void* data) {
  const auto* relay = static_cast<const RelayTarget*>(target);
  CallbackScope scope(relay->owner, message);
  relay->function(user_id, message, data);
  return 0;
}

// The targets handed to the engine, one for each function and handle. A target stays while its handle does
// (the engine may call it until its channel is gone); those of deleted handles are dropped at the next
// registration, under the API lock. Never destroyed: an engine thread may still report while the process ends.
const RelayTarget* TargetOf(OVX_V_MSG_CALLBACK function, const void* owner) {
  static auto* targets = new std::list<RelayTarget>();
  targets->remove_if([](const RelayTarget& t) {
    return t.owner != nullptr && TableOf<EncoderChannelHandle>().Find(t.owner) == nullptr &&
           TableOf<DecoderChannelHandle>().Find(t.owner) == nullptr;
  });
  auto found = std::find_if(targets->begin(), targets->end(),
                            [&](const RelayTarget& t) { return t.function == function && t.owner == owner; });
  if (found != targets->end()) return &*found;
  return &targets->emplace_back(RelayTarget{function, owner});
}

ovx_engine::EngineNotify NotifyOf(OVX_V_MSG_CALLBACK function, uint64_t user_id, const void* owner) {
  ovx_engine::EngineNotify notify;
  if (function != nullptr) {
    notify.fn = &Relay;
    notify.handle = const_cast<RelayTarget*>(TargetOf(function, owner));
  }
  notify.user_id = user_id;
  return notify;
}

// Replaces the adapter of one event: the engine drops the old one before it is deleted, and the new one is
// registered only when there is a function. `deregister` and `reg` are the engine's two operations.
// The error lines of one event's registration and removal.
struct ReplaceTexts {
  std::string register_failed;
  const char* deregister_failed;
};

// A registration the engine refused holds nothing of the adapter, so the adapter goes with it: keeping it
// would make every later removal ask the engine to drop what it never had.
template <typename Adapter, typename Deregister, typename Register>
int32_t Replace(const void* owner, std::unique_ptr<MessageAdapter>& slot, OVX_V_MSG_CALLBACK function,
                Deregister deregister, Register reg, std::unique_ptr<Adapter> adapter, const ReplaceTexts& texts) {
  if (slot) {
    if (int32_t r = deregister(); r != 0) {
      OVX_API_ERROR("%s", texts.deregister_failed);
      return EngineError();
    }
    slot.reset();
  }
  if (function == nullptr) return 0;
  Adapter* raw = adapter.get();
  raw->target().SetOwner(owner);
  if (reg(raw) != 0) {
    OVX_API_ERROR("%s", texts.register_failed.c_str());
    return EngineError();
  }
  slot = std::move(adapter);
  return 0;
}

const ReplaceTexts kFirstFrameTexts{"Register capture first frame callback failed!",
                                    "Deregister capture first frame callback failed!"};
const ReplaceTexts kUpResampleTexts{"Register up resample callback failed!", "Deregister up resample callback failed!"};
const ReplaceTexts kIdrRequestTexts{"Register Decoder IDR Request callback failed!",
                                    "Deregister Decoder IDR Request callback failed!"};
const ReplaceTexts kFreezeTexts{"Register Decode freeze callback failed!", "Deregister Decode freeze callback failed!"};
const ReplaceTexts kPtChangeTexts{"Register Decode pt change callback failed!",
                                  "Deregister Decode pt change callback failed!"};
const ReplaceTexts kRenderInfoTexts{"Register Rdr info change callback failed!",
                                    "DeRegister Rdr info change callback failed!"};
const ReplaceTexts kRenderFailTexts{"Register Rdr fail callback failed!", "DeRegister Rdr fail callback failed!"};

template <typename Record, typename Body>
int32_t OnHandle(void* handle, Body&& body, const char* invalid_text = nullptr) {
  int32_t result = 0;
  Record* record = FindHandle<Record>(handle, &result);
  if (record == nullptr && invalid_text != nullptr) OVX_API_ERROR("%s", invalid_text);
  return record == nullptr ? result : body(*record);
}

int32_t Dispatch(uint64_t user, int32_t type, void* handle, OVX_V_MSG_CALLBACK fn) {
  VideoEngineContext& context = Context();
  using Dec = DecoderChannelHandle;
  using Enc = EncoderChannelHandle;
  switch (type) {
    case 102:
      context.fxnLogMsg = fn;
      context.uiLogMsgUserId = user;
      return 0;
    case 103:
      return 0;
    case 620:
      if (!context.pBWEChangedCB) return OVX_V_ERR_NOT_INITED_MCU;
      context.pBWEChangedCB->target().Set(fn, user);
      if (CurrentNetAdaptMode() == kKrtpMode) {
        return Base().RegisterConnectionBandwidthNotifyCallback(
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)), NotifyOf(fn, user, nullptr));
      }
      return 0;
    case 700:
      if (context.pTraceReportCB) {
        context.pTraceReportCB->target().Set(fn, 0);
        // A new receiver learns at once which build it talks to.
        ovx_engine::Trace::AddReport("BUILD_TIME_TAG", "%s %s", BuildDateTime().c_str(), VersionTag());
      }
      return 0;
    case 701:
      if (context.pTraceKeyLogCB) context.pTraceKeyLogCB->target().Set(fn, 0);
      return 0;
    case 100:
      return RegisterDeviceChange(fn, user);
    case 630:
      return RegisterSegmentationStatus(fn, user);
    case 101:
      return OnHandle<VideoCaptureHandle>(handle, [&](VideoCaptureHandle& capture) {
        if (fn == nullptr) return 0;
        return Replace(
            handle, capture.pCapFirFrameCB, fn, [&] { return Capture().DeregisterCapFirFrame(capture.iCaptureId); },
            [&](CapFirFrameImpl* a) { return Capture().RegisterCapFirFrame(capture.iCaptureId, a); },
            std::make_unique<CapFirFrameImpl>(fn, user), kFirstFrameTexts);
      });
    case 300:
      return OnHandle<Enc>(handle, [&](Enc& encoder) {
        return Replace(
            handle, encoder.pUpResampleCB, fn,
            [&] { return Codec().SetUpResampleCallback(encoder.iChannelId, nullptr); },
            [&](ViEUpResampleImpl* a) { return Codec().SetUpResampleCallback(encoder.iChannelId, a); },
            std::make_unique<ViEUpResampleImpl>(fn, user), kUpResampleTexts);
      });
    case 301:
      return OnHandle<Enc>(
          handle, [&](Enc& e) { return Base().SetNoStreamFramesSentCB(e.iChannelId, NotifyOf(fn, user, handle)); });
    case 302:
      return OnHandle<Enc>(handle, [&](Enc& e) {
        OVX_API_INFO("uiUserID:%llu, channel:%d, hardEncoderCallback:%p", static_cast<unsigned long long>(user),
                     e.iChannelId, reinterpret_cast<const void*>(fn));
        return Codec().RegisterHardEncoderErrorCB(user, e.iChannelId, fn);
      });
    case 303:
      return OnHandle<Enc>(handle, [&](Enc& e) {
        OVX_API_INFO("userID:%llu, channel:%d, motionCallback:%p", static_cast<unsigned long long>(user), e.iChannelId,
                     reinterpret_cast<const void*>(fn));
        return Codec().RegisterMotionCB(user, e.iChannelId, fn);
      });
    case 304:
      return OnHandle<Enc>(handle, [&](Enc& e) {
        return Base().RegisterForceKeyFrameCallback(e.iChannelId, NotifyOf(fn, user, handle));
      });
    case 409:
      return OnHandle<Enc>(
          handle, [&](Enc& e) { return Base().SenderTmmbrCallback(e.iChannelId, NotifyOf(fn, user, handle)); });
    case 400:
      return OnHandle<Dec>(
          handle, [&](Dec& d) { return Base().RecvDecoderFrameChgCallback(d.iChannelId, NotifyOf(fn, user, handle)); });
    case 408:
      return OnHandle<Dec>(handle,
                           [&](Dec& d) { return Base().RecvTmmbrCallback(d.iChannelId, NotifyOf(fn, user, handle)); });
    case 411:
      return OnHandle<Dec>(
          handle, [&](Dec& d) { return Base().RecvStreamIdChangeCallback(d.iChannelId, NotifyOf(fn, user, handle)); });
    case 412:
      return OnHandle<Dec>(
          handle, [&](Dec& d) { return Base().RecvStreamChangeCallback(d.iChannelId, NotifyOf(fn, user, handle)); });
    case 401:
      return OnHandle<Dec>(handle, [&](Dec& d) {
        return Replace(
            handle, d.pIdrRequestCB, fn, [&] { return Codec().DeregisterDecoderIdrRequest(d.iChannelId); },
            [&](ViEDecoderIDRRequestImpl* a) { return Codec().RegisterDecoderIdrRequest(d.iChannelId, a); },
            std::make_unique<ViEDecoderIDRRequestImpl>(fn, user, handle), kIdrRequestTexts);
      });
    case 404:
      return OnHandle<Dec>(handle, [&](Dec& d) {
        return Replace(
            handle, d.pIdrReceiveCB, fn, [&] { return RtpRtcp().DeRegisterIDRRequestRec(d.iChannelId); },
            [&](ViEIDRRequestReceiveImpl* a) { return RtpRtcp().RegisterIDRRequestRec(d.iChannelId, a); },
            std::make_unique<ViEIDRRequestReceiveImpl>(fn, user),
            ReplaceTexts{
                "Register IDRRequestRecevie callback)(iChannelId:" + std::to_string(d.iChannelId) + ") failed!",
                "Deregister IDRRequestRecevie callback failed!"});
      });
    case 407:
      return OnHandle<Dec>(
          handle,
          [&](Dec& d) {
            return Replace(
                handle, d.pFreezeCB, fn, [&] { return Codec().DeregisterDecoderFreeze(d.iChannelId); },
                [&](ViEDecoderFreezeImpl* a) { return Codec().RegisterDecoderFreeze(d.iChannelId, a); },
                std::make_unique<ViEDecoderFreezeImpl>(fn, user), kFreezeTexts);
          },
          "hDecChannelHandle is invalid");
    case 410:
      return OnHandle<Dec>(
          handle,
          [&](Dec& d) {
            return Replace(
                handle, d.pPtChangeCB, fn, [&] { return Codec().DeregisterDecoderPtChg(d.iChannelId); },
                [&](ViEDecoderPtChangeImpl* a) { return Codec().RegisterDecoderPtChg(d.iChannelId, a); },
                std::make_unique<ViEDecoderPtChangeImpl>(fn, user), kPtChangeTexts);
          },
          "hDecChannelHandle is invalid");
    case 625:
      return OnHandle<Dec>(handle, [&](Dec& d) {
        return Replace(
            handle, d.pJBIsFullCB, fn, [&] { return RtpRtcp().DeRegisterJBIsFull(d.iChannelId); },
            [&](ViEJitterBufferIsFullImpl* a) { return RtpRtcp().RegisterJBIsFull(d.iChannelId, a); },
            std::make_unique<ViEJitterBufferIsFullImpl>(fn, user),
            ReplaceTexts{"Register JBIsFull callback)(iChannelId:" + std::to_string(d.iChannelId) + ") failed!",
                         "Deregister JBIsFull callback failed!"});
      });
    case 500:
      return OnHandle<VideoRenderHandle>(handle, [&](VideoRenderHandle& r) {
        const uint32_t stream = static_cast<uint32_t>(r.iStreamId);
        return Replace(
            handle, r.pRdrInfoChangeCB, fn, [&] { return Render().DeRegisterRenderRdrInfoCB(stream, r.pWnd); },
            [&](RenderRdrInfoChangeImpl* a) { return Render().RegisterRenderRdrInfoCB(stream, r.pWnd, a); },
            std::make_unique<RenderRdrInfoChangeImpl>(fn, user, handle), kRenderInfoTexts);
      });
    case 501:
      return OnHandle<VideoRenderHandle>(handle, [&](VideoRenderHandle& r) {
        const uint32_t stream = static_cast<uint32_t>(r.iStreamId);
        return Replace(
            handle, r.pRdrFailCB, fn, [&] { return Render().DeRegisterRenderFailNotify(stream, r.pWnd); },
            [&](RenderFailNotifyImpl* a) { return Render().RegisterRenderFailNotify(stream, r.pWnd, a); },
            std::make_unique<RenderFailNotifyImpl>(fn, user), kRenderFailTexts);
      });
    case 600:
    case 609:
      return OnHandle<VideoRecorderHandle>(
          handle, [&](VideoRecorderHandle& r) { return RecorderRegisterMessage(r, type, fn, user); });
    default:
      OVX_API_ERROR("Notify type(%d) is invalid!", type);
      return OVX_V_ERR_PARAM_MCU;
  }
}

}  // namespace

void DropSegmentationStatus() {
  auto& slot = StatusSlot();
  if (!slot) return;
  // The service takes its status lock around every report, so once it lets go no call is running.
  ovx_engine::SegmentationService::Instance().RegisterBPAbnormalStatusCB(nullptr);
  slot.reset();
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetMsgCallback_MCU(uint64_t uiUserID, int32_t eType,
                                                                        OVX_V_HANDLE hHandle,
                                                                        OVX_V_MSG_CALLBACK fxnMsg) {
  if (NeedsHandle(eType) && hHandle == nullptr) {
    OVX_API_ERROR("hHandle is NULL");
    return OVX_V_ERR_HANDLE_MCU;
  }
  // The event's adapter holds its lock for the running call, and replacing it would free it under that call.
  if (CallbackScope::RunsRegistration(hHandle, eType)) return RefuseFromCallback(__func__, hHandle);
  ApiCall call(__func__);
  call.In("uiUserID", uiUserID)
      .In("eType", eType)
      .In("hHandle", hHandle)
      .In("fxnMsg", reinterpret_cast<const void*>(fxnMsg));
  return call.Run([&] {
    int32_t result = Dispatch(uiUserID, eType, hHandle, fxnMsg);
    if (result != 0 && result != OVX_V_ERR_PARAM_MCU) {
      OVX_API_ERROR("Channel(%p) register notify(%p, type:%d) failed! error: %d", hHandle,
                    reinterpret_cast<const void*>(fxnMsg), eType, result);
    }
    return result;
  });
}
