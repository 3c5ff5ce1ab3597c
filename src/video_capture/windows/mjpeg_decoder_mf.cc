#include "video_capture/windows/mjpeg_decoder_mf.h"

#include <span>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/trace.h"
#include "video_capture/mjpeg_repair.h"

namespace ovx_engine {

MjpegDecoderSoft::MjpegDecoderSoft(MjpegDecodeOutCB* output) : output_(output) {}

MjpegDecoderSoft::~MjpegDecoderSoft() { AlignedFree16(picture_.buffer); }

STDMETHODIMP MjpegDecoderSoft::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MjpegDecoderSoft::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) MjpegDecoderSoft::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

bool MjpegDecoderSoft::Initialize(uint32_t width, uint32_t height, uint32_t) {
  width_ = width;
  height_ = height;
  return true;
}

bool MjpegDecoderSoft::WaitForInput(IMFSample* sample) {
  if (sample == nullptr) return false;
  // One buffer however the sample holds the frame: a JPEG cut at a buffer's end does not decode.
  IMFMediaBuffer* buffer = nullptr;
  const HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
  if (FAILED(hr) || buffer == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "ConvertToContiguousBuffer failed: 0x%x", static_cast<unsigned>(hr));
    return true;
  }
  BYTE* bytes = nullptr;
  DWORD maximum = 0, current = 0;
  bool decoded = true;
  if (output_ != nullptr && SUCCEEDED(buffer->Lock(&bytes, &maximum, &current))) {
    decoded = Decode(bytes, current);
    buffer->Unlock();
  }
  buffer->Release();
  return decoded;
}

bool MjpegDecoderSoft::Decode(const uint8_t* bytes, DWORD length) {
  const std::span<const uint8_t> frame(bytes, length);
  std::span<const uint8_t> jpeg = frame;
  switch (RepairMjpegFrame(frame, repaired_, kMaxRepairedBytes)) {
    case MjpegTables::kNoScan:
      OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "It's the end of mjpeg bitstream! don't go on decoding!");
      return false;
    case MjpegTables::kTooLarge:
      OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "mjpeg frame of %lu bytes is too large", length);
      return false;
    case MjpegTables::kInserted:
      jpeg = repaired_;
      break;
    case MjpegTables::kPresent:
      break;
  }
  // A picture of another size than the one the camera runs at would be taken for a picture of that size.
  const int32_t result = decoder_.Decode(jpeg, 0, picture_, width_, height_);
  if (result < 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "mjpeg decoder failed, ret = %d.", result);
    return false;
  }
  output_->OnDecodedFrame(picture_.buffer, picture_.length, picture_.width, picture_.height, RawVideoType::kI420);
  return true;
}

}  // namespace ovx_engine
