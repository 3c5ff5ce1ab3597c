// The H.264 encoder's entry slots.
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_api {

// The early return makes repeated calls harmless: after the first complete pass, neither the
// encoder nor the pre-analyser slots are written again.
void BindH264Encoder() {
  ovx_engine::H264EncoderEntries& slots = ovx_engine::H264EncoderSlots();
  if (slots.g_bH264EncoderBound.load()) return;
  slots.g_pfnIKV264E_Create = &IKV264E_Create;
  slots.g_pfnIKV264E_GetVersion = &IKV264E_GetVersion;
  slots.g_pfnIKV264E_Control = &IKV264E_Control;
  slots.g_pfnIKV264E_Encode = &IKV264E_Encode;
  slots.g_pfnIKV264E_Delete = &IKV264E_Delete;
  // The pre-analyser serves the encoder's motion analysis.
  slots.g_pfnIKV264_PreAnalyse = &IKV264_PreAnalyse;
  slots.g_pfnIKV264PreA_Create = &IKV264PreA_Create;
  slots.g_pfnIKV264PreA_Delete = &IKV264PreA_Delete;
  // The flag covers both groups, so it must stay below the pre-analyser slots; set earlier, it
  // could announce a null entry.
  slots.g_bH264EncoderBound.store(true);
}

bool H264EncoderBound() { return ovx_engine::H264EncoderSlots().g_bH264EncoderBound.load(); }

}  // namespace ovx_api
