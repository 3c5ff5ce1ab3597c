#pragma once
// MJPEG camera samples decoded in software to I420. Frames that come without Huffman tables get the standard
// ones first. Runs on the reader-callback thread that delivers the sample, under the capture worker's callback
// lock; it has no lock of its own.
#include <windows.h>

#include <mfobjects.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "common_video/jpeg/jpeg.h"
#include "common_video/video_types.h"
#include "video_capture/video_capture_defines.h"

namespace ovx_engine {

// A decoder of camera samples, reference counted as COM objects are.
class MjpegDecoderBase : public IUnknown {
 public:
  // Where decoded pictures go.
  class MjpegDecodeOutCB {
   public:
    virtual void OnDecodedFrame(const uint8_t* bytes, DWORD length, uint32_t width, uint32_t height,
                                RawVideoType raw_type) = 0;

   protected:
    ~MjpegDecodeOutCB() = default;
  };

  // The size every picture must have; true when the decoder is ready.
  virtual bool Initialize(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  virtual void Uninitialize() = 0;
  // Decodes one sample and hands the picture to the output. False for a null sample, one without a scan and a
  // picture that does not decode (or not to the size given to Initialize); true otherwise.
  virtual bool WaitForInput(IMFSample* sample) = 0;

 protected:
  virtual ~MjpegDecoderBase() = default;
};

class MjpegDecoderSoft final : public MjpegDecoderBase {
 public:
  // Created with no reference; the caller takes the first.
  explicit MjpegDecoderSoft(MjpegDecodeOutCB* output);

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  bool Initialize(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  void Uninitialize() override {}
  bool WaitForInput(IMFSample* sample) override;

  // The largest frame with its tables put in that is decoded.
  static constexpr size_t kMaxRepairedBytes = 10'000'000;

 private:
  ~MjpegDecoderSoft() override;
  bool Decode(const uint8_t* bytes, DWORD length);

  std::atomic<ULONG> references_{0};
  MjpegDecodeOutCB* const output_;
  JpegDecoder decoder_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> repaired_;  // a frame with the standard tables put in; only grows
  RawImage picture_{};             // the decoded picture, its buffer kept from frame to frame
};

}  // namespace ovx_engine
