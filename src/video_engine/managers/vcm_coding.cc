/*
 * Connects video coding modules to the engine's encoder and channel. Pictures enter through
 * VcmEncoderCoding and return as coded data in its SendData, which passes them to the encoder;
 * VcmFrameDecoder receives decoded pictures in FrameToRender and passes them to the channel. Each
 * adapter owns its coding module, registers itself as a callback when constructed and withdraws
 * when destroyed, while a VcmModule keeps the coding module on the process thread, if there is
 * one. CodingTransportFactory builds both adapters.
 */
#include "video_engine/managers/vcm_coding.h"

#include <algorithm>
#include <cstring>

#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
// The payload length the encoder's packetiser is told once a codec is set.
constexpr uint32_t kMaxPayloadBytes = 1940;
}  // namespace

// The thread is handed this object's address, so both the thread and the coding module must
// outlive it. With a null thread nothing is registered, here or in the destructor.
VcmModule::VcmModule(VideoCodingModule& vcm, ProcessThread* thread) : vcm_(vcm), thread_(thread) {
  if (thread_ != nullptr) thread_->RegisterModule(this);
}

VcmModule::~VcmModule() {
  if (thread_ != nullptr) thread_->DeRegisterModule(this);
}

// module_ is built from *vcm_, so vcm_ has to be declared before it. That order also destroys
// module_ first, which takes the coding module off the thread before it is deleted.
VcmEncoderCoding::VcmEncoderCoding(ViEEncoder& encoder, std::unique_ptr<VideoCodingModule> vcm,
                                   uint32_t number_of_cores, ProcessThread* thread)
    : encoder_(encoder), vcm_(std::move(vcm)), module_(*vcm_, thread), number_of_cores_(number_of_cores) {
  vcm_->InitializeSender();
  vcm_->RegisterTransportCallback(this);
  vcm_->RegisterHardEncoderErrorCallback(&encoder_.notifications());
  vcm_->RegisterMotionCallback(&encoder_.notifications());
}

VcmEncoderCoding::~VcmEncoderCoding() {
  // The encoder is released while the callbacks are still registered, so whatever it reports while
  // stopping has a receiver. They are cleared afterwards so that the coding module keeps no
  // pointer to this object.
  vcm_->ReleaseEncoder();
  vcm_->RegisterMotionCallback(nullptr);
  vcm_->RegisterHardEncoderErrorCallback(nullptr);
  vcm_->RegisterTransportCallback(nullptr);
}

int32_t VcmEncoderCoding::Encode(const VideoFrame& picture) {
  const int32_t result = vcm_->AddVideoFrame(picture);
  if (result < 0) VIE_LOG(kError, encoder_.TraceId(), "Error encoding frame %d", result);
  return result;
}

int32_t VcmEncoderCoding::EncodeTexture(const VideoTextureFrame& frame) { return vcm_->AddVideoTextureFrame(frame); }

int32_t VcmEncoderCoding::EncodeCoded(const EncodedImage& frame) { return vcm_->AddVideoCodedFrame(frame); }

int32_t VcmEncoderCoding::RequestKeyFrame() { return vcm_->FrameTypeRequest(kVideoFrameKey); }

int32_t VcmEncoderCoding::RequestResyncKeyFrame() { return vcm_->ResyncKeyFrameRequest(); }

int32_t VcmEncoderCoding::StopEncoding() { return vcm_->ReleaseEncoder(); }

int32_t VcmEncoderCoding::RegisterSendCodec(VideoCodec& codec) {
  return vcm_->RegisterSendCodec(&codec, number_of_cores_, kMaxPayloadBytes);
}

int32_t VcmEncoderCoding::SendCodec(VideoCodec& codec) { return vcm_->SendCodec(&codec); }

void VcmEncoderCoding::TrafficShapingDrop(uint32_t* drop) {
  // The verdict is handed back as 1 or 0 through the pointer; a null pointer is ignored.
  if (drop != nullptr) *drop = encoder_.GetDropNextFrame() ? 1 : 0;
}

// A buffer_size of 0 switches the size check off: a length of 1500 is refused with a buffer_size
// of 1400 but accepted with 0. A refused call returns before drop_request is written, so the
// caller should set it beforehand.
int32_t VcmEncoderCoding::SendData(FrameType frame_type, uint8_t, uint32_t time_stamp, uint32_t, uint32_t mark_ltrf,
                                   uint32_t use_ltrf, const uint8_t* payload, uint16_t orientation, uint8_t aux1,
                                   uint8_t aux2, uint32_t length, uint32_t, uint32_t, uint32_t* drop_request,
                                   uint32_t buffer_size, uint32_t width, uint32_t height) {
  // The coding module's buffer holds buffer_size bytes; a length past it is not read.
  if (payload == nullptr || length == 0 || (buffer_size != 0 && length > buffer_size)) return -1;
  EncodedFrameInfo frame;
  frame.frame_type = static_cast<uint32_t>(frame_type);
  frame.time_stamp = time_stamp;
  frame.width = width;
  frame.height = height;
  frame.rotation = orientation;
  frame.camera = aux1;
  frame.flip = aux2;
  // Any nonzero value counts as set, for this flag and the next.
  frame.mark_ltrf = mark_ltrf != 0;
  frame.use_ltrf = use_ltrf != 0;
  // The transport's verdict that its rate is exceeded goes back to the coding module, which skips the next
  // picture.
  bool drop_next = false;
  const int32_t result = encoder_.SendData(payload, length, frame, &drop_next);
  // Written whatever the result, so a failed send can still ask for a drop; drop_next is false
  // unless the encoder sets it.
  if (drop_request != nullptr) *drop_request = drop_next ? 1 : 0;
  return result;
}

VcmFrameDecoder::VcmFrameDecoder(ViEChannel& channel, std::unique_ptr<VideoCodingModule> vcm, uint32_t number_of_cores,
                                 ProcessThread* thread)
    : channel_(channel), vcm_(std::move(vcm)), module_(*vcm_, thread), number_of_cores_(number_of_cores) {
  vcm_->InitializeReceiver();
  vcm_->RegisterReceiveCallback(this);
  vcm_->RegisterFrameTypeCallback(this);
  vcm_->SetRenderDelay(10);
}

VcmFrameDecoder::~VcmFrameDecoder() {
  // The callbacks are withdrawn before the members are destroyed, so the coding module cannot
  // deliver into a half-destroyed decoder.
  vcm_->RegisterReceiveCallback(nullptr);
  vcm_->RegisterFrameTypeCallback(nullptr);
}

int32_t VcmFrameDecoder::RegisterReceiveCodec(const VideoCodec& codec) {
  return vcm_->RegisterReceiveCodec(&codec, static_cast<int32_t>(number_of_cores_), 0);
}

int32_t VcmFrameDecoder::FrameToRender(VideoFrame& frame) {
  // Sizes of zero or less are refused before the casts below, which would turn a negative width
  // into a huge unsigned one. As an example of the length check, a 640x480 I420 picture takes 640
  // * 480 * 3 / 2 = 460800 bytes, and a shorter frame returns -1.
  if (frame.Width() <= 0 || frame.Height() <= 0 || frame.Buffer() == nullptr) return -1;
  // Only a picture whose bytes hold the size the decoder claims is taken. It is handed on as it is: the
  // coding module fills its frame anew for every picture, so the channel may keep this one's buffer.
  if (frame.Length() < I420Bytes(static_cast<uint32_t>(frame.Width()), static_cast<uint32_t>(frame.Height())))
    return -1;
  frame.SetRawVideoType(0);
  return channel_.decoded().OnDecoded(frame);
}

// The requested type is ignored: the channel is asked for a key frame in every case.
int32_t VcmFrameDecoder::RequestKeyFrame(FrameType) { return channel_.FrameTypeRequest(kVideoFrameKey); }

std::unique_ptr<EncoderCoding> CodingTransportFactory::CreateEncoderCoding(ViEEncoder& encoder,
                                                                           int32_t number_of_cores) {
  std::unique_ptr<VideoCodingModule> vcm = VideoCodingModule::Create(encoder.TraceId(), kVcmSendChannel, clock_);
  if (!vcm) return nullptr;
  return std::make_unique<VcmEncoderCoding>(encoder, std::move(vcm), static_cast<uint32_t>(number_of_cores), thread_);
}

std::unique_ptr<FrameDecoder> CodingTransportFactory::CreateFrameDecoder(ViEChannel& channel,
                                                                         ChannelTransport& transport,
                                                                         int32_t number_of_cores) {
  std::unique_ptr<VideoCodingModule> vcm = VideoCodingModule::Create(channel.TraceId(), kVcmReceiveChannel, clock_);
  if (!vcm) return nullptr;
  // The cast is unchecked, so this factory may only be given transports that are
  // NetateChannelTransport objects.
  auto& netate = static_cast<NetateChannelTransport&>(transport);
  // Set before the decoder is constructed, because its constructor initialises the receiver and
  // puts the module on the process thread.
  vcm->SetRecvNetATE(netate.GetRecvNetATE(), netate.lock());
  return std::make_unique<VcmFrameDecoder>(channel, std::move(vcm), static_cast<uint32_t>(number_of_cores), thread_);
}

}  // namespace ovx_engine
