// The H.265 encoder's entry slots.
#include "video_coding/codecs/h265_encoder_entries.h"

namespace ovx_api {

void BindH265Encoder() {
  ovx_engine::H265EncoderEntries& slots = ovx_engine::H265EncoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &ovx_h265e::H265E_Create;
  slots.Control = &ovx_h265e::H265E_Control;
  slots.Process = &ovx_h265e::H265E_Process;
  slots.Delete = &ovx_h265e::H265E_Delete;
  slots.GetVersion = &ovx_h265e::H265E_GetVersion;
  slots.bound.store(true);
}

bool H265EncoderBound() { return ovx_engine::H265EncoderSlots().bound.load(); }

}  // namespace ovx_api
