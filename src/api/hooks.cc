// Data hooks: the application's function at one of the points where pictures, coded frames and packets pass.
// Every point of a handle has an adapter of its own, so removing one point never leaves another registered
// with a deleted adapter.
#include <atomic>
#include <mutex>
#include <new>

#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "system_wrappers/mutex.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"

namespace ovx_api {

// Carries pictures, coded frames and packets from the engine to functions the application sets at
// numbered points. The exported setter picks a registration function by ePID, which passes the
// point's HookPoint description to the RegisterHook or DeregisterHook template. Those keep the
// adapter stored in the handle record and the engine's pointer to it in step: the adapter is
// created before it is attached, and detached before it is freed. At run time the engine calls
// OnHookData on the adapter, which translates the frame, calls the application and hands back the
// length. RemoveAllHooks detaches what a handle still has before the handle goes.
class DataHookImpl final : public ovx_engine::DataHook {
 public:
  // Building an adapter does not connect it to the engine; RegisterHook does that through the
  // point's attach. The handle and point are fixed for the adapter's life, while the function and
  // user id can be replaced later by Set.
  DataHookImpl(const void* handle, int32_t point, OVX_V_HOOK_CALLBACK function, uint64_t user_id)
      : handle_(handle), point_(point), function_(function), user_id_(user_id) {}
  ~DataHookImpl() override = default;

  // Swaps the function and user id as one pair, so a frame cannot reach the new function with the
  // old id. OnHookData holds the same lock while the application's function runs, so this waits
  // for a running call to finish, and once it returns the old function is not called again through
  // this adapter.
  void Set(OVX_V_HOOK_CALLBACK function, uint64_t user_id) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    function_ = function;
    user_id_ = user_id;
  }
  // The handle whose thread calls this point when it is another handle's (an encoder's input point runs on
  // its capture's delivery thread), so that a stop or delete of that handle from the hook is refused too.
  void SetThreadOwner(const void* handle) { thread_owner_.store(handle); }

  // Calls from the engine through one adapter are serialized by lock_, which stays held across the
  // application's function. A slow hook therefore delays both the engine thread that called it and
  // a registration that wants to replace the function.
  int32_t OnHookData(ovx_engine::DataHookFrameInfo* info) override {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    // With nothing to call or no frame to show, the frame goes on unchanged and the engine still
    // gets success.
    if (function_ == nullptr || info == nullptr) return 0;
    // Zeroed first because just one branch below fills its fields: a texture leaves pcData null
    // and both lengths 0, and other formats leave the texture parameters 0.
    OVX_V_HOOK_DATA_MCU data{};
    data.eFormat = OVX_Video_RawVideoTypeConversionFrom(info->raw_video_type);
    data.uiWidth = static_cast<uint32_t>(info->width);
    data.uiHeight = static_cast<uint32_t>(info->height);
    // A texture is described by two parameters in place of a memory block, so the application gets
    // no byte pointer for it.
    if (data.eFormat == OVX_V_IMAGE_TEXTURE_MCU) {
      data.uiTexParam0 = static_cast<uint32_t>(info->extra[0]);
      data.uiTexParam1 = static_cast<uint32_t>(info->extra[1]);
    } else {
      // The application gets the engine's own buffer, not a copy, so bytes it changes in place are
      // what the engine goes on with. uiDataLen is the part in use and uiBufSize is how far the
      // data may grow.
      data.pcData = info->data;
      data.uiDataLen = info->length;
      data.uiBufSize = info->buffer_size;
    }
    {
      // Marks this thread as being inside this point's callback for exactly as long as the
      // application's function runs. The exported setter asks CallbackScope about it and refuses
      // to change the point from within its own hook.
      CallbackScope scope(handle_, point_, thread_owner_.load());
      // Of the fields in data, uiDataLen alone is read back; a changed width, height, format or
      // pcData pointer is dropped with the local record. For example, a hook that appends 16 bytes
      // to a 1000-byte frame in a 4096-byte buffer sets uiDataLen to 1016, and that becomes
      // info->length.
      function_(user_id_, point_, &data);
    }
    // The engine accepts a new length only when it fits the buffer it lent.
    if (data.eFormat != OVX_V_IMAGE_TEXTURE_MCU) info->length = data.uiDataLen;
    // The result does not depend on what the application did, so a hook cannot report a failure to
    // the engine this way.
    return 0;
  }

 private:
  const void* const handle_;  // the application's handle of the point
  // The ePID the adapter was made for. It is passed to the application too, so one function can
  // serve several points and tell them apart.
  const int32_t point_;
  // Atomic because SetThreadOwner writes it without taking lock_, so a change of capture need not
  // wait for a running hook. A call already under way keeps the owner it loaded for its
  // CallbackScope.
  std::atomic<const void*> thread_owner_{nullptr};
  // Guards function_ and user_id_, and is held during the application's call as well.
  ovx_engine::Mutex lock_;
  // RegisterHook turns a null function into a removal, so adapters made or updated there hold a
  // real function.
  OVX_V_HOOK_CALLBACK function_;
  uint64_t user_id_;
};

// Lives here because deleting needs the complete class, which is defined in this source file
// alone; code that knows just the name of DataHookImpl can still destroy an adapter through this
// operator.
void DataHookImplDeleter::operator()(DataHookImpl* hook) const { delete hook; }

namespace {

using Cap = VideoCaptureHandle;
using Enc = EncoderChannelHandle;
using Dec = DecoderChannelHandle;
using Ren = VideoRenderHandle;

// One hook point of a family: the handle field of its adapter, the engine operations that attach and detach
// it, and its error lines.
template <typename Handle>
struct HookPoint {
  // Serves three purposes: the number handed to the application with each call, the value stored
  // in a shared slot to mark its holder, and the number printed when a removal fails.
  int32_t ePID;
  // Returns a reference into the handle record, so that resetting or filling the adapter through
  // it changes the record itself.
  HookAdapter& (*field)(Handle&);
  // Both engine operations return 0 for success; another value is a refusal, and the reason is
  // then read with EngineError.
  int32_t (*attach)(Handle&, DataHookImpl*);
  int32_t (*detach)(Handle&);
  const char* malloc_failed;
  // A function rather than a text like malloc_failed, because the render points print the handle
  // in their message.
  void (*register_failed)(const Handle&);
  // Points that share one engine slot: which of them holds it; null for a point with a slot of its own.
  int32_t* (*shared_slot)(Handle&) = nullptr;
  // The other handle whose thread calls the point; null for a point called on its own handle's threads.
  const void* (*runs_on)(const Handle&) = nullptr;
};

// Tells whether a detach for this point would remove its own adapter. Suppose I420 was registered
// first and RGBA after it: the slot then holds the ePID of RGBA, so this is false for I420
// although I420 still has an adapter. A point with a slot of its own gets true.
template <typename Handle>
bool HoldsEngineSlot(Handle& handle, const HookPoint<Handle>& point) {
  return point.shared_slot == nullptr || *point.shared_slot(handle) == point.ePID;
}

// The removal of a point: the engine lets go of the adapter first (only the point that holds a shared slot
// has anything to let go of); a refusal keeps the adapter.
template <typename Handle>
int32_t DeregisterHook(Handle& handle, const HookPoint<Handle>& point) {
  HookAdapter& adapter = point.field(handle);
  // Removing a point that was not registered succeeds without touching the engine, which lets
  // RemoveAllHooks go through the points of a handle without checking them first.
  if (!adapter) return 0;
  // The engine's detach for a shared slot names no point, so calling it for a point that lost the
  // slot would cut off the one that has it now. Such a point just has its adapter freed below.
  if (HoldsEngineSlot(handle, point)) {
    // Must come before the reset: until the engine has let go, it may still call through the
    // pointer it was given. On a refusal the adapter, its function and the slot mark stay as they
    // were, so the removal can be tried again.
    if (point.detach(handle) != 0) {
      OVX_API_ERROR("Deregister data hook(ePID:%d) failed!", point.ePID);
      return EngineError();
    }
    // -1 equals no ePID, since valid points start at 0, so no point counts as the holder from here
    // on.
    if (point.shared_slot != nullptr) *point.shared_slot(handle) = -1;
  }
  adapter.reset();
  return 0;
}

// The registration of a point: a null function removes it; a point that has an adapter gives it the new
// function, otherwise a new adapter is attached.
template <typename Handle>
int32_t RegisterHook(OVX_V_HANDLE hHandle, const HookPoint<Handle>& point, OVX_V_HOOK_CALLBACK fxnHook,
                     uint64_t uiUserID) {
  int32_t result = 0;
  // Looks the handle up as a record of this point's family. A handle of another family or one that
  // is already deleted ends here, with the error FindHandle put into result.
  Handle* handle = FindHandle<Handle>(hHandle, &result);
  if (handle == nullptr) return result;
  if (fxnHook == nullptr) return DeregisterHook(*handle, point);
  HookAdapter& adapter = point.field(*handle);
  if (adapter) {
    // The engine already has this adapter's address, so changing the function inside it needs no
    // detach and no gap in the calls.
    adapter->Set(fxnHook, uiUserID);
    // Falling through happens just for points that share a slot: the adapter exists, but another
    // point took the slot since. For I420 after RGBA took over, the existing adapter gets the new
    // function and is then attached again below.
    if (HoldsEngineSlot(*handle, point)) return 0;
  } else {
    // The nothrow form gives null when memory is short, so the failure leaves as an error code
    // instead of an exception. The record's field stays empty and the engine has not been called
    // yet.
    adapter.reset(new (std::nothrow) DataHookImpl(hHandle, point.ePID, fxnHook, uiUserID));
    if (!adapter) {
      OVX_API_ERROR("%s", point.malloc_failed);
      return OVX_V_ERR_NO_MEMORY_MCU;
    }
  }
  // A shared slot moves to this point; the point that had it keeps its adapter and attaches again at its next
  // registration.
  if (point.shared_slot != nullptr) *point.shared_slot(*handle) = -1;
  // The adapter is complete before this call because the engine may use it from another thread as
  // soon as it is attached.
  if (point.attach(*handle, adapter.get()) != 0) {
    point.register_failed(*handle);
    // Read before the detach, which is another engine call and could replace the error that
    // explains the failed attach.
    const int32_t error = EngineError();
    // Makes the engine drop what a failed attach may have left behind before the adapter is freed.
    // The slot mark was cleared above and stays at -1, so a later removal does not detach a second
    // time.
    point.detach(*handle);
    adapter.reset();
    return error;
  }
  // Set after the attach succeeded, so the mark does not name a point that the engine refused.
  if (point.shared_slot != nullptr) *point.shared_slot(*handle) = point.ePID;
  // For an encoder that has no capture yet this stores null; CaptureChanged fills in the capture
  // later.
  if (point.runs_on != nullptr) adapter->SetThreadOwner(point.runs_on(*handle));
  return 0;
}

// A handle about to go: an adapter the engine refused to let go of is kept alive rather than freed under it.
void KeepIfRefused(HookAdapter& adapter, int32_t removal) {
  // After a successful removal the adapter is already empty and there is nothing to do. After a
  // refusal, release empties the field without deleting the object, so destroying the handle
  // record cannot free what the engine still points to. The memory is given up on purpose.
  if (removal != 0) static_cast<void>(adapter.release());
}

// Capture input and output.

int32_t ExternalTarget(const Cap& capture) { return capture.eCaptureType == OVX_V_CAPTURE_EXTERNAL ? 1 : 0; }

// The engine has one operation for both directions here, and a null hook detaches. The target flag
// is worked out from eCaptureType on each call, so the type must be the same at removal as it was
// at registration for the detach to reach the same target.
constexpr HookPoint<Cap> kCaptureInput{
    .ePID = OVX_V_HOOK_CAPTURE_INPUT_MCU,
    .field = [](Cap& c) -> HookAdapter& { return c.pCapDataHookCB.input; },
    .attach = [](Cap& c,
                 DataHookImpl* hook) { return Capture().SetCapInputDataHook(c.iCaptureId, hook, ExternalTarget(c)); },
    .detach = [](Cap& c) { return Capture().SetCapInputDataHook(c.iCaptureId, nullptr, ExternalTarget(c)); },
    .malloc_failed = "Malloc memory for capture input data hook callback failed!",
    .register_failed = [](const Cap&) { OVX_API_ERROR("Register video capture input data hook callback failed!"); },
};
// Has a slot and a detach of its own, so it can be registered and removed without regard to the
// input point or the display formats.
constexpr HookPoint<Cap> kCaptureOutput{
    .ePID = OVX_V_HOOK_CAPTURE_OUTPUT_MCU,
    .field = [](Cap& c) -> HookAdapter& { return c.pCapDataHookCB.output; },
    .attach = [](Cap& c, DataHookImpl* hook) { return Capture().RegisterCapDataHook(c.iCaptureId, hook); },
    .detach = [](Cap& c) { return Capture().DeregisterCapDataHook(c.iCaptureId); },
    .malloc_failed = "Malloc memory for capture data hook callback failed!",
    .register_failed = [](const Cap&) { OVX_API_ERROR("Register video capture data hook callback failed!"); },
};

// The capture's copy for local display: one engine slot, in the engine's numbering of the three formats.
int32_t* CaptureRenderSlot(Cap& c) { return &c.pCapRenderHookCB.attached; }
// Takes no format: whichever of the three is attached is removed. That is why DeregisterHook
// checks the slot mark before it calls this.
int32_t DetachCaptureRender(Cap& c) { return Capture().DeregisterCapDataRenderHook(c.iCaptureId); }

// Registering this while RGBA is attached moves the slot here. The RGBA adapter stays in its field
// but gets no pictures until RGBA is registered again.
constexpr HookPoint<Cap> kCaptureRenderI420{
    .ePID = OVX_V_HOOK_CAPTURE_RENDER_I420_MCU,
    .field = [](Cap& c) -> HookAdapter& { return c.pCapRenderHookCB.i420; },
    .attach = [](Cap& c, DataHookImpl* hook) { return Capture().RegisterCapDataRenderHook(c.iCaptureId, hook, 0); },
    .detach = DetachCaptureRender,
    .malloc_failed = "Malloc memory for capture render I420 hook callback failed!",
    .register_failed = [](const Cap&) { OVX_API_ERROR("Register video capture render I420 hook callback failed!"); },
    .shared_slot = CaptureRenderSlot,
};
// The 15 is the engine's number for the format and must not be mixed up with ePID 15, which is the
// I420 point in kRegisterHook.
constexpr HookPoint<Cap> kCaptureRenderRgba{
    .ePID = OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU,
    .field = [](Cap& c) -> HookAdapter& { return c.pCapRenderHookCB.rgba; },
    .attach = [](Cap& c, DataHookImpl* hook) { return Capture().RegisterCapDataRenderHook(c.iCaptureId, hook, 15); },
    .detach = DetachCaptureRender,
    .malloc_failed = "Malloc memory for capture render RGBA hook callback failed!",
    .register_failed = [](const Cap&) { OVX_API_ERROR("Register video capture render RGBA hook callback failed!"); },
    .shared_slot = CaptureRenderSlot,
};
// That the format number 19 is also this point's index in kRegisterHook is a coincidence; the two
// numberings are separate, as the I420 and RGBA points show.
constexpr HookPoint<Cap> kCaptureRenderBgra{
    .ePID = OVX_V_HOOK_CAPTURE_RENDER_BGRA_MCU,
    .field = [](Cap& c) -> HookAdapter& { return c.pCapRenderHookCB.bgra; },
    .attach = [](Cap& c, DataHookImpl* hook) { return Capture().RegisterCapDataRenderHook(c.iCaptureId, hook, 19); },
    .detach = DetachCaptureRender,
    .malloc_failed = "Malloc memory for capture render BGRA hook callback failed!",
    .register_failed = [](const Cap&) { OVX_API_ERROR("Register video capture render BGRA hook callback failed!"); },
    .shared_slot = CaptureRenderSlot,
};

// Encoder points.

constexpr HookPoint<Enc> kEncoderInput{
    .ePID = OVX_V_HOOK_ENCODER_INPUT_MCU,
    .field = [](Enc& e) -> HookAdapter& { return e.pEncInHookCB; },
    .attach = [](Enc& e, DataHookImpl* hook) { return Codec().RegisterEncInputDataHook(e.iChannelId, hook); },
    .detach = [](Enc& e) { return Codec().DeregisterEncInputDataHook(e.iChannelId); },
    .malloc_failed = "Malloc memory for encoder input data hook callback failed!",
    .register_failed = [](const Enc&) { OVX_API_ERROR("Register encoder input data hook callback failed!"); },
    // The capture delivers each picture to its encoders on its own thread.
    .runs_on = [](const Enc& e) -> const void* { return e.hCapHandle; },
};
// Leaves shared_slot and runs_on at null: the point has its own engine slot, and its calls are
// counted as coming from the encoder's own threads.
constexpr HookPoint<Enc> kEncoderOutput{
    .ePID = OVX_V_HOOK_ENCODER_OUTPUT_MCU,
    .field = [](Enc& e) -> HookAdapter& { return e.pEncOutHookCB; },
    .attach = [](Enc& e, DataHookImpl* hook) { return Codec().RegisterEncOutputDataHook(e.iChannelId, hook); },
    .detach = [](Enc& e) { return Codec().DeregisterEncOutputDataHook(e.iChannelId); },
    .malloc_failed = "Malloc memory for encoder output data hook callback failed!",
    .register_failed = [](const Enc&) { OVX_API_ERROR("Register encoder output data hook callback failed!"); },
};
// Kept apart from the encoder output point, with its own adapter and engine operations, so an
// application can watch the output and encrypt it with two different functions.
constexpr HookPoint<Enc> kEncryptAfterEncoder{
    .ePID = OVX_V_HOOK_ENCRYPT_AFTER_ENCODER_MCU,
    .field = [](Enc& e) -> HookAdapter& { return e.pEncryptHookCB; },
    .attach = [](Enc& e,
                 DataHookImpl* hook) { return Codec().RegisterEncryptAfterEncoderDataHook(e.iChannelId, hook); },
    .detach = [](Enc& e) { return Codec().DeregisterEncryptAfterEncoderDataHook(e.iChannelId); },
    .malloc_failed = "Malloc memory for encrypt after encoder data hook callback failed!",
    .register_failed = [](const Enc&) { OVX_API_ERROR("Register encrypt after encoder data hook callback failed!"); },
};
// Attached through the network interface rather than the codec interface, as is its counterpart
// kReceive on the decoder side.
constexpr HookPoint<Enc> kSend{
    .ePID = OVX_V_HOOK_SEND_MCU,
    .field = [](Enc& e) -> HookAdapter& { return e.pSendHookCB; },
    .attach = [](Enc& e, DataHookImpl* hook) { return Network().RegisterSendDataHook(e.iChannelId, hook); },
    .detach = [](Enc& e) { return Network().DeregisterSendDataHook(e.iChannelId); },
    .malloc_failed = "Malloc memory for send data hook callback failed!",
    .register_failed = [](const Enc&) { OVX_API_ERROR("Register send data hook callback failed!"); },
};

// Decoder points.

constexpr HookPoint<Dec> kReceive{
    .ePID = OVX_V_HOOK_RECEIVE_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pRecvHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Network().RegisterRecvDataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Network().DeregisterRecvDataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for receive data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register receive data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderInput{
    .ePID = OVX_V_HOOK_DECODER_INPUT_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecInHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodingDataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodingDataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder input data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder input data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderOutput{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecOutHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedDataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedDataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output data hook callback failed!"); },
};
// Unlike the capture's display copy, each decoded format has its own register and deregister
// operation. Registering RGB therefore does not take the slot from YUY2, I420, RGBA or BGRA.
constexpr HookPoint<Dec> kDecoderOutputRgb{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_RGB_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecRgbHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedRGBDataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedRGBDataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output RGB data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output RGB data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderOutputYuy2{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_YUY2_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecYuy2HookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedYUY2DataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedYUY2DataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output YUY2 data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output YUY2 data hook callback failed!"); },
};
// When the engine delivers a picture typed as OVX_V_IMAGE_TEXTURE_MCU, OnHookData passes the two
// texture parameters instead of bytes and ignores a changed length.
constexpr HookPoint<Dec> kDecoderOutputTexture{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_TEXTURE_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecTextureHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedGLESTextureHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedGLESTextureHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output GLES texture hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output GLES texture hook callback failed!"); },
};
// A hook here may change the frame in place and shorten it, for instance from 1016 to 1000 bytes
// after taking off 16 bytes of its own; the new length goes back through info->length.
constexpr HookPoint<Dec> kDecryptBeforeDecoder{
    .ePID = OVX_V_HOOK_DECRYPT_BEFORE_DECODER_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecryptHookCB; },
    .attach = [](Dec& d,
                 DataHookImpl* hook) { return Codec().RegisterDecryptBeforeDecoderDataHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecryptBeforeDecoderDataHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decrypt before decoder data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decrypt before decoder data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderOutputI420{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_I420_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecI420HookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedDataI420Hook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedDataI420Hook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output I420 data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output I420 data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderOutputRgba{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_RGBA_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecRgbaHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedDataRgbaHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedDataRgbaHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output RGBA data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output RGBA data hook callback failed!"); },
};
constexpr HookPoint<Dec> kDecoderOutputBgra{
    .ePID = OVX_V_HOOK_DECODER_OUTPUT_BGRA_MCU,
    .field = [](Dec& d) -> HookAdapter& { return d.pDecBgraHookCB; },
    .attach = [](Dec& d, DataHookImpl* hook) { return Codec().RegisterDecodedDataBgraHook(d.iChannelId, hook); },
    .detach = [](Dec& d) { return Codec().DeregisterDecodedDataBgraHook(d.iChannelId); },
    .malloc_failed = "Malloc memory for decoder output BGRA data hook callback failed!",
    .register_failed = [](const Dec&) { OVX_API_ERROR("Register decoder output BGRA data hook callback failed!"); },
};

// Render points: on the attached stream in the handle's window.

uint32_t StreamOf(const Ren& r) { return static_cast<uint32_t>(r.iStreamId); }

// The engine finds the hook by stream and window together, so a removal must run while iStreamId
// and pWnd still hold the values used at registration. As in the capture input point, a null hook
// detaches.
constexpr HookPoint<Ren> kRenderInput{
    .ePID = OVX_V_HOOK_RENDER_INPUT_MCU,
    .field = [](Ren& r) -> HookAdapter& { return r.pRenderDataHook; },
    .attach = [](Ren& r,
                 DataHookImpl* hook) { return Render().RegisterRenderInputDataHook(StreamOf(r), r.pWnd, hook); },
    .detach = [](Ren& r) { return Render().RegisterRenderInputDataHook(StreamOf(r), r.pWnd, nullptr); },
    .malloc_failed = "Malloc memory for render data hook callback failed!",
    .register_failed =
        [](const Ren& r) {
          OVX_API_ERROR("Register render(%p) data hook callback failed!", static_cast<const void*>(&r));
        },
};
// Independent of the render input point although both are on the same stream: it has its own
// adapter field and its own engine operations.
constexpr HookPoint<Ren> kRenderHook{
    .ePID = OVX_V_HOOK_RENDER_MCU,
    .field = [](Ren& r) -> HookAdapter& { return r.pRenderHook; },
    .attach = [](Ren& r, DataHookImpl* hook) { return Render().RegisterRenderHook(StreamOf(r), r.pWnd, hook, 0); },
    .detach = [](Ren& r) { return Render().DeregisterRenderHook(StreamOf(r), r.pWnd); },
    .malloc_failed = "Malloc memory for render hook callback failed!",
    .register_failed =
        [](const Ren& r) {
          OVX_API_ERROR("Register render(%p) render hook callback failed!", static_cast<const void*>(&r));
        },
};

// The registration and removal functions of the points, each taking (handle, function, user id) or (handle).

int32_t VideoCapture_CaptureInput_RegisterHook(OVX_V_HANDLE hCapHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                               uint64_t uiUserID) {
  // A thin function like this gives the point the plain signature of RegisterFunction, so that
  // points of different handle families fit into one table.
  return RegisterHook(hCapHandle, kCaptureInput, fxnHook, uiUserID);
}
// Takes the record itself instead of a handle because the caller, RemoveAllHooks, already has it;
// no table search is needed.
int32_t VideoCapture_CaptureInput_DeregisterHook(Cap& capture) { return DeregisterHook(capture, kCaptureInput); }
int32_t VideoCapture_CaptureOutput_RegisterHook(OVX_V_HANDLE hCapHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                uint64_t uiUserID) {
  return RegisterHook(hCapHandle, kCaptureOutput, fxnHook, uiUserID);
}
int32_t VideoCapture_CaptureOutput_DeregisterHook(Cap& capture) { return DeregisterHook(capture, kCaptureOutput); }
// The three display formats have no removal function of this kind; RemoveAllHooks calls
// DeregisterHook with their points directly.
int32_t VideoCapture_CaptureRenderI420_RegisterHook(OVX_V_HANDLE hCapHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                    uint64_t uiUserID) {
  return RegisterHook(hCapHandle, kCaptureRenderI420, fxnHook, uiUserID);
}
int32_t VideoCapture_CaptureRenderRgba_RegisterHook(OVX_V_HANDLE hCapHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                    uint64_t uiUserID) {
  return RegisterHook(hCapHandle, kCaptureRenderRgba, fxnHook, uiUserID);
}
int32_t VideoCapture_CaptureRenderBgra_RegisterHook(OVX_V_HANDLE hCapHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                    uint64_t uiUserID) {
  return RegisterHook(hCapHandle, kCaptureRenderBgra, fxnHook, uiUserID);
}

int32_t EncoderChannel_RegisterEncInputHook(OVX_V_HANDLE hEncHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hEncHandle, kEncoderInput, fxnHook, uiUserID);
}
int32_t EncoderChannel_DeregisterEncInputHook(Enc& encoder) { return DeregisterHook(encoder, kEncoderInput); }
int32_t EncoderChannel_RegisterEncOutputHook(OVX_V_HANDLE hEncHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hEncHandle, kEncoderOutput, fxnHook, uiUserID);
}
int32_t EncoderChannel_DeregisterEncOutputHook(Enc& encoder) { return DeregisterHook(encoder, kEncoderOutput); }
int32_t EncoderChannel_RegisterEncryptAfterEncoderHook(OVX_V_HANDLE hEncHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                       uint64_t uiUserID) {
  return RegisterHook(hEncHandle, kEncryptAfterEncoder, fxnHook, uiUserID);
}
int32_t EncoderChannel_DeregisterEncryptAfterEncoderHook(Enc& encoder) {
  return DeregisterHook(encoder, kEncryptAfterEncoder);
}
int32_t EncoderChannel_RegisterSendHook(OVX_V_HANDLE hEncHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hEncHandle, kSend, fxnHook, uiUserID);
}
int32_t EncoderChannel_DeregisterSendHook(Enc& encoder) { return DeregisterHook(encoder, kSend); }

int32_t DecoderChannel_RegisterRecvHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kReceive, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterRecvHook(Dec& decoder) { return DeregisterHook(decoder, kReceive); }
int32_t DecoderChannel_RegisterDecInputHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderInput, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecInputHook(Dec& decoder) { return DeregisterHook(decoder, kDecoderInput); }
int32_t DecoderChannel_RegisterDecOutputHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutput, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputHook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutput); }
int32_t DecoderChannel_RegisterDecOutputRGBHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputRgb, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputRGBHook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutputRgb); }
int32_t DecoderChannel_RegisterDecOutputYUY2Hook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                 uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputYuy2, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputYUY2Hook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutputYuy2); }
int32_t DecoderChannel_RegisterDecOutputGLESTextureHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                        uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputTexture, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputGLESTextureHook(Dec& decoder) {
  return DeregisterHook(decoder, kDecoderOutputTexture);
}
int32_t DecoderChannel_RegisterDecryptBeforeDecoderHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                        uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecryptBeforeDecoder, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecryptBeforeDecoderHook(Dec& decoder) {
  return DeregisterHook(decoder, kDecryptBeforeDecoder);
}
int32_t DecoderChannel_RegisterDecOutputI420Hook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                 uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputI420, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputI420Hook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutputI420); }
int32_t DecoderChannel_RegisterDecOutputRgbaHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                 uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputRgba, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputRgbaHook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutputRgba); }
int32_t DecoderChannel_RegisterDecOutputBgraHook(OVX_V_HANDLE hDecHandle, OVX_V_HOOK_CALLBACK fxnHook,
                                                 uint64_t uiUserID) {
  return RegisterHook(hDecHandle, kDecoderOutputBgra, fxnHook, uiUserID);
}
int32_t DecoderChannel_DeregisterDecOutputBgraHook(Dec& decoder) { return DeregisterHook(decoder, kDecoderOutputBgra); }

// Despite its general name this serves the render input point; VideoRender_RegisterRenderHook
// serves the other one.
int32_t VideoRender_RegisterHook(OVX_V_HANDLE hRenHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hRenHandle, kRenderInput, fxnHook, uiUserID);
}
int32_t VideoRender_DeregisterHook(Ren& render) { return DeregisterHook(render, kRenderInput); }
int32_t VideoRender_RegisterRenderHook(OVX_V_HANDLE hRenHandle, OVX_V_HOOK_CALLBACK fxnHook, uint64_t uiUserID) {
  return RegisterHook(hRenHandle, kRenderHook, fxnHook, uiUserID);
}
int32_t VideoRender_DeregisterRenderHook(Ren& render) { return DeregisterHook(render, kRenderHook); }

// The registration function of each point, by ePID.
using RegisterFunction = int32_t (*)(OVX_V_HANDLE, OVX_V_HOOK_CALLBACK, uint64_t);
// The position is the ePID, so the order must match the constants in the HookPoint records. An
// entry left out at the end would be a null pointer that still compiles, and one in the wrong
// place would register another point. ePID 5, for example, leads to
// EncoderChannel_RegisterSendHook, which looks the handle up among the encoders and uses kSend.
constexpr RegisterFunction kRegisterHook[OVX_V_HOOK_PID_COUNT_MCU] = {
    VideoCapture_CaptureInput_RegisterHook,           // 0
    VideoCapture_CaptureOutput_RegisterHook,          // 1
    EncoderChannel_RegisterEncInputHook,              // 2
    EncoderChannel_RegisterEncOutputHook,             // 3
    EncoderChannel_RegisterEncryptAfterEncoderHook,   // 4
    EncoderChannel_RegisterSendHook,                  // 5
    DecoderChannel_RegisterRecvHook,                  // 6
    DecoderChannel_RegisterDecInputHook,              // 7
    DecoderChannel_RegisterDecOutputHook,             // 8
    DecoderChannel_RegisterDecOutputRGBHook,          // 9
    DecoderChannel_RegisterDecOutputYUY2Hook,         // 10
    DecoderChannel_RegisterDecOutputGLESTextureHook,  // 11
    DecoderChannel_RegisterDecryptBeforeDecoderHook,  // 12
    VideoRender_RegisterHook,                         // 13
    VideoRender_RegisterRenderHook,                   // 14
    VideoCapture_CaptureRenderI420_RegisterHook,      // 15
    VideoCapture_CaptureRenderRgba_RegisterHook,      // 16
    DecoderChannel_RegisterDecOutputI420Hook,         // 17
    DecoderChannel_RegisterDecOutputRgbaHook,         // 18
    VideoCapture_CaptureRenderBgra_RegisterHook,      // 19
    DecoderChannel_RegisterDecOutputBgraHook,         // 20
};

}  // namespace

// At most one of the display formats holds the shared slot. If that is RGBA, the I420 adapter is
// freed without an engine call, RGBA is detached and sets the mark to -1, and BGRA is freed
// without an engine call.
void RemoveAllHooks(VideoCaptureHandle& capture) {
  KeepIfRefused(capture.pCapDataHookCB.input, VideoCapture_CaptureInput_DeregisterHook(capture));
  KeepIfRefused(capture.pCapDataHookCB.output, VideoCapture_CaptureOutput_DeregisterHook(capture));
  KeepIfRefused(capture.pCapRenderHookCB.i420, DeregisterHook(capture, kCaptureRenderI420));
  KeepIfRefused(capture.pCapRenderHookCB.rgba, DeregisterHook(capture, kCaptureRenderRgba));
  KeepIfRefused(capture.pCapRenderHookCB.bgra, DeregisterHook(capture, kCaptureRenderBgra));
}
// To be called after hCapHandle has its new value, because runs_on reads that field; a null
// capture clears the owner. Without an adapter there is nothing to update, as RegisterHook reads
// the capture itself when one is attached.
void CaptureChanged(EncoderChannelHandle& encoder) {
  if (encoder.pEncInHookCB) encoder.pEncInHookCB->SetThreadOwner(kEncoderInput.runs_on(encoder));
}
// A refusal at one point does not stop the others: its adapter is given up and the next point is
// still removed.
void RemoveAllHooks(EncoderChannelHandle& encoder) {
  KeepIfRefused(encoder.pEncInHookCB, EncoderChannel_DeregisterEncInputHook(encoder));
  KeepIfRefused(encoder.pEncOutHookCB, EncoderChannel_DeregisterEncOutputHook(encoder));
  KeepIfRefused(encoder.pEncryptHookCB, EncoderChannel_DeregisterEncryptAfterEncoderHook(encoder));
  KeepIfRefused(encoder.pSendHookCB, EncoderChannel_DeregisterSendHook(encoder));
}
// The ten points have separate engine slots, so their removals do not depend on one another and a
// new point needs its own line here. A point left out would have its adapter freed with the record
// while the engine still had the pointer.
void RemoveAllHooks(DecoderChannelHandle& decoder) {
  KeepIfRefused(decoder.pRecvHookCB, DecoderChannel_DeregisterRecvHook(decoder));
  KeepIfRefused(decoder.pDecInHookCB, DecoderChannel_DeregisterDecInputHook(decoder));
  KeepIfRefused(decoder.pDecOutHookCB, DecoderChannel_DeregisterDecOutputHook(decoder));
  KeepIfRefused(decoder.pDecRgbHookCB, DecoderChannel_DeregisterDecOutputRGBHook(decoder));
  KeepIfRefused(decoder.pDecYuy2HookCB, DecoderChannel_DeregisterDecOutputYUY2Hook(decoder));
  KeepIfRefused(decoder.pDecTextureHookCB, DecoderChannel_DeregisterDecOutputGLESTextureHook(decoder));
  KeepIfRefused(decoder.pDecryptHookCB, DecoderChannel_DeregisterDecryptBeforeDecoderHook(decoder));
  KeepIfRefused(decoder.pDecI420HookCB, DecoderChannel_DeregisterDecOutputI420Hook(decoder));
  KeepIfRefused(decoder.pDecRgbaHookCB, DecoderChannel_DeregisterDecOutputRgbaHook(decoder));
  KeepIfRefused(decoder.pDecBgraHookCB, DecoderChannel_DeregisterDecOutputBgraHook(decoder));
}
// Has to run before the stream and window of the handle are cleared, since both detach operations
// find the hook through them.
void RemoveAllHooks(VideoRenderHandle& render) {
  KeepIfRefused(render.pRenderDataHook, VideoRender_DeregisterHook(render));
  KeepIfRefused(render.pRenderHook, VideoRender_DeregisterRenderHook(render));
}

}  // namespace ovx_api

using namespace ovx_api;

// The one exported way to set or remove a hook; a null fxnHook removes it. The user id comes
// before the function here, while the registration functions take the function first.
extern "C" OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetHookCallback_MCU(OVX_V_HANDLE hHandle, uint64_t uiUserID,
                                                                      int32_t ePID, OVX_V_HOOK_CALLBACK fxnHook) {
  // Checked before anything else, so a null handle is refused ahead of the callback test and the
  // logged call.
  if (hHandle == nullptr) {
    OVX_API_ERROR("hHandle is NULL");
    return OVX_V_ERR_HANDLE_MCU;
  }
  // The point's adapter holds its lock for the running call, and removing it would free it under that call.
  if (CallbackScope::RunsRegistration(hHandle, ePID)) return RefuseFromCallback(__func__, hHandle);
  ApiCall call(__func__);
  call.In("hHandle", hHandle)
      .In("uiUserID", uiUserID)
      .In("ePID", ePID)
      .In("fxnHook", reinterpret_cast<const void*>(fxnHook));
  return call.Run([&] {
    // Guards the table lookup below: -1 and OVX_V_HOOK_PID_COUNT_MCU itself are refused, since the
    // last valid index is one less than the count.
    if (ePID < 0 || ePID >= OVX_V_HOOK_PID_COUNT_MCU) {
      OVX_API_ERROR("Notify ePID(%d) is invalid!", ePID);
      return OVX_V_ERR_PARAM_MCU;
    }
    // The chosen function also settles which handle family is accepted, so an encoder handle given
    // with a decoder point fails in the lookup.
    const int32_t result = kRegisterHook[ePID](hHandle, fxnHook, uiUserID);
    if (result != 0) {
      OVX_API_ERROR("Channel(%p)  register  ePID(%p, type:%d) failed!", hHandle, reinterpret_cast<const void*>(fxnHook),
                    ePID);
    }
    // Passed on unchanged, so the application sees the lookup, memory or engine error itself. A
    // failed removal goes through the message above as well, with a null function printed.
    return result;
  });
}
