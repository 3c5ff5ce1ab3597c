#pragma once
// The reference store: picture records, the short-term list in decoding order (newest first) with the
// sliding window of the decoder, and the long-term pictures.
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

// Temporal layers in force: 1 unless the layer pattern is switched on.
inline int TemporalLayers(const IH264E_CTRL_PARAM& c) {
  return (c.iHierarchical_flag || c.svc_extension_flag) && c.temporallayer_num > 1 ? c.temporallayer_num : 1;
}

// Takes the records and their planes from the handle's pool; false when an allocation failed.
bool AllocateFrameRecords(Encoder& enc);
// Places the top-left sample of every record behind the border of the current geometry.
void PlaceFrameRecords(Encoder& enc);
// Forgets every reference (an IDR picture or a new coding set-up).
void ResetStoreList(Encoder& enc);
// A free record for the picture about to be coded, or nullptr.
FrameRecord* TakeCurrentRecord(Encoder& enc);
// The P picture's list: the newest short-term pictures, at most iRefNum, or the requested long-term one.
void BuildReferenceList(Encoder& enc);
// For a P picture to be marked long-term: the short-term picture the marking must also drop to keep the
// frame store within max_num_ref_frames (Encoder::unmark_short, or none).
void PlanLongTermMarking(Encoder& enc);
// After coding: a reference picture enters the short-term list (the oldest beyond the window leaves),
// or the long-term set when it was marked; a non-reference record becomes free again.
void StoreAfterCoding(Encoder& enc);
// Long-term frame indices, -1 for unused entries.
void ListLongTermIndices(const Encoder& enc, int32_t out[IKV264E_LTR_INDICES]);

// Deblocks the current record, extends its borders and builds its half-sample planes.
void DeblockFrame(Encoder& enc);
// Only deblocks the current record: the picture as decoders show it, for a picture that is no reference.
void DeblockPicture(Encoder& enc);

}  // namespace ovx_h264e
