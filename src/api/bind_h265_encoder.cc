// The H.265 encoder's entry slots.
#include "video_coding/codecs/h265_encoder_entries.h"

namespace ovx_api {

// Binds once per process state held in the shared slots; the functions come from the ovx_h265e
// namespace, unlike the other codecs' global ones.
void BindH265Encoder() {
  ovx_engine::H265EncoderEntries& slots = ovx_engine::H265EncoderSlots();
  if (slots.g_bH265EncoderBound.load()) return;
  slots.g_pfnH265E_Create = &ovx_h265e::H265E_Create;
  slots.g_pfnH265E_Control = &ovx_h265e::H265E_Control;
  slots.g_pfnH265E_Process = &ovx_h265e::H265E_Process;
  slots.g_pfnH265E_Delete = &ovx_h265e::H265E_Delete;
  slots.g_pfnH265E_GetVersion = &ovx_h265e::H265E_GetVersion;
  slots.g_bH265EncoderBound.store(true);
}

// False until the final store in BindH265Encoder, so a half-filled table still reads as unbound.
bool H265EncoderBound() { return ovx_engine::H265EncoderSlots().g_bH265EncoderBound.load(); }

}  // namespace ovx_api
