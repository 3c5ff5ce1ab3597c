#pragma once
// The hand-over of a decoder channel's received frames to the recorder. The coding module fills a record
// with each coded frame it decodes and marks it ready; after each decoding pass the channel moves a ready
// frame into the recorder's slot and gives the record back.
#include <cstdint>
#include <mutex>
#include "system_wrappers/mutex.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {

class RecordFrameSlot;

class DecoderRecording {
 public:
  // Binds the recorder's slot (null unbinds it, after a hand-over in progress); the record the coding
  // module writes, or null when unbound.
  VCMRecordParams* Bind(RecordFrameSlot* frames);
  // On the decoding thread: hands a ready frame on.
  void Pump();

 private:
  ovx_engine::Mutex lock_;
  RecordFrameSlot* frames_ = nullptr;
  VCMRecordParams record_;  // its buffer grows with the frames the coding module puts in it
};

}  // namespace ovx_engine
