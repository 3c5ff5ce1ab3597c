#pragma once
// The hardware H.265 encoder over the Media SDK. Pictures handed to Encode/EncodeWithPvcInfo are copied into
// NV12 surfaces and queued; the encode thread ("IntelEncodeThreadFunction") submits and synchronises them one
// at a time, and the dispatch thread ("DispatchStreamFunction") hands each access unit to the registered
// callback, so that a slow receiver never holds up the GPU. Key frames leave with their parameter sets
// rewritten to declare the screen-content extension.
// Threads: the caller's (InitEncode, Encode, SetRates, Reset, Release), the encode thread and the dispatch
// thread. Locks: the input-queue lock, the task-pool lock, the dispatch-queue lock and the free-list lock are
// never held together; the callback runs with none of them held.
#include <cstdint>
#include <memory>

#include "video_coding/codec_interface.h"
#include "video_coding/codecs/h265/h265_encoder_faces.h"

namespace ovx_engine {

class Clock;
class MsdkPlatform;

class H265HardEncoder final : public H265HardEncoderFace {
 public:
  // Encoded frames larger than this are dropped, and the next picture is a key frame.
  static constexpr uint32_t kMaxEncodedBytes = 1000000;

  // `platform` is the Media SDK of the process (sessions, default parameters, the support decision);
  // null takes MsdkPlatform::Process(). Both must outlive the encoder.
  H265HardEncoder(const Clock& clock, int32_t id, MsdkPlatform* platform = nullptr);
  ~H265HardEncoder() override;

  // Codec types 7 and 8 with profile 1 (type 2 with profile 100). 0, -1, -4, or the Media SDK status of the
  // failed set-up step; refuses with -3 where the machine cannot encode H.265 in hardware.
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                     uint32_t reserved) override;
  // Queues one I420 picture (planes packed: Y, U, V). 0 when queued, a negative code when dropped. On return
  // *frame_type is 0 when the picture will be a key frame, else 3. A *frame_type of 0 on input, or a
  // KeyFrameQuery() of the callback answering non-zero, asks for an IDR.
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra) override;
  // Encode with the rate-control facts of the adapter: `key_frame_request` 1 asks for an IDR, `qp` is the
  // frame QP used when the encoder runs without its own rate control. Both stay for later pictures.
  int32_t EncodeWithPvcInfo(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra,
                            int32_t key_frame_request, int32_t qp) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t GetEncoderStatistics(EncoderStatistics* stats) override;
  // 0, -1 not initialised, -6 the queue did not drain within 5 s (everything keeps running).
  int32_t Release() override;
  int32_t Reset() override;
  // 0, -7 not initialised, -4 frame rate outside 1..60 or nothing changed, -1 failure.
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) override;
  int32_t SetEncodeTimeThreshold(const uint32_t* threshold_ms) override;

  // The size the encoder is configured for; -4 for a null pointer.
  int32_t GetCodecResolution(uint32_t* width, uint32_t* height) override;
  // Encode times go to `callback` (hardware flag 1) instead of the own statistics once it is set; set it
  // before InitEncode.
  void SetEncodeChrCallback(EncodeChrCallback* callback) override;

  // Whether this machine encodes H.265 in hardware: an Intel display adapter, neither its driver nor the
  // operating system black-listed, and a Media SDK probe that succeeds within a second. Decided once per
  // platform and kept.
  static bool SupporHwEncode(MsdkPlatform& platform);
  static bool SupporHwEncode();  // MsdkPlatform::Process()
  // 1 when a display adapter's name contains "Intel(R)".
  static int32_t HasEmbeddedGPU(MsdkPlatform& platform);
  // 1 when an Intel adapter's driver version or the operating system is black-listed.
  static int32_t IsInBlackList(MsdkPlatform& platform);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovx_engine
