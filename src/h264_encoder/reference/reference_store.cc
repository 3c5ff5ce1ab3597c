#include "h264_encoder/reference/reference_store.h"

#include <algorithm>
#include <cstring>

#include "h264_encoder/preanalysis/pre_analysis.h"

namespace ovx_h264e {

bool AllocateFrameRecords(Encoder& enc) {
  const int count = enc.init.iShortTermRefFrmCnt + enc.init.iLongTermRefFrmCnt + 1;
  enc.frames = enc.pool.TakeArray<FrameRecord>(static_cast<size_t>(count));
  if (!enc.frames) return false;
  enc.frame_count = count;
  for (int i = 0; i < count; ++i) {
    FrameRecord& f = enc.frames[i];
    f = FrameRecord{};
    for (auto& plane : f.luma_block) {
      plane = enc.pool.TakeArray<uint8_t>(enc.luma_plane_bytes);
      if (!plane) return false;
    }
    f.chroma_block = enc.pool.TakeArray<uint8_t>(enc.chroma_plane_bytes);
    f.mb = enc.pool.TakeArray<RowRecord>(static_cast<size_t>(enc.max_mb_count));
    f.half_plane = enc.pool.TakeArray<uint8_t>(enc.half_plane_bytes);
    f.half_mv = enc.pool.TakeArray<MotionVector>(static_cast<size_t>(enc.max_mb_count));
    if (!f.chroma_block || !f.mb || !f.half_plane || !f.half_mv) return false;
  }
  return true;
}

void PlaceFrameRecords(Encoder& enc) {
  const Geometry& g = enc.geo;
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    for (int p = 0; p < 4; ++p) f.luma[p] = f.luma_block[p] + kLumaBorder * g.luma_stride + kLumaBorder;
    f.chroma = f.chroma_block + kChromaBorderRows * g.chroma_stride + 2 * kChromaBorderRows;
  }
}

void ResetStoreList(Encoder& enc) {
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    f.in_use = false;
    f.iMarking = kNotReference;
    f.iLongTermIdx = -1;
    f.coded_index = -1;
  }
  enc.ref_count = 0;
}

FrameRecord* TakeCurrentRecord(Encoder& enc) {
  for (int i = 0; i < enc.frame_count; ++i)
    if (!enc.frames[i].in_use) return &enc.frames[i];
  return nullptr;
}

static int ShortTermList(const Encoder& enc, FrameRecord** out) {
  int n = 0;
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    if (f.in_use && f.iMarking == kShortTerm && &f != enc.current) out[n++] = &f;
  }
  std::sort(out, out + n, [](const FrameRecord* a, const FrameRecord* b) { return a->coded_index > b->coded_index; });
  return n;
}

static FrameRecord* NewestLongTerm(const Encoder& enc) {
  FrameRecord* best = nullptr;
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    if (f.in_use && f.iMarking == kLongTerm && &f != enc.current && (!best || f.coded_index > best->coded_index))
      best = &f;
  }
  return best;
}

// With long-term references on: the requested long-term picture, or the newest one when the picture
// follows it in the layer pattern; false when the picture predicts from a short-term one.
static bool PickReferenceLtr(Encoder& enc, int short_count) {
  if (enc.use_ltr && enc.ltr_request_poc >= 0) {
    for (int i = 0; i < enc.frame_count; ++i) {
      FrameRecord& f = enc.frames[i];
      if (f.in_use && f.iMarking == kLongTerm && &f != enc.current && f.iPoc == enc.ltr_request_poc) {
        enc.refs[enc.ref_count++] = &f;
        return true;
      }
    }
  }
  // A picture next to the newest long-term picture in the layer pattern predicts from it, asked or
  // not, and so does one that has no short-term picture left.
  FrameRecord* newest = NewestLongTerm(enc);
  bool adjacent = newest && (enc.poc == newest->iPoc + 2 || short_count == 0);
  if (newest && !adjacent) {
    const int layers = TemporalLayers(enc.ctrl), z = enc.ctrl.iSmallPFrame_num;
    const int d = enc.poc - newest->iPoc;
    adjacent =
        (layers > 1 && d == 4 && (z == 1 || z == 2)) || (layers == 2 && d == 6 && z == 2) || (layers == 3 && d == 8);
  }
  enc.use_ltr = adjacent ? 1 : 0;
  if (adjacent) {
    enc.refs[enc.ref_count++] = newest;
    return true;
  }
  return false;
}

void BuildReferenceList(Encoder& enc) {
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  // A picture predicts only from its own temporal layer or those below, which a receiver of fewer layers
  // also holds. The layer pattern keeps to that by itself, but after it changes without an IDR picture the
  // newest pictures may belong to a layer above the new pattern's picture.
  FrameRecord* low[kMaxReferences + 1];
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (list[i]->temporal_id <= enc.temporal_id) low[m++] = list[i];
  enc.ref_count = 0;
  enc.unmark_short = nullptr;
  enc.short_list_reordered = false;
  if (enc.init.iLongTermRefFrmCnt > 0 && PickReferenceLtr(enc, m)) return;
  if (enc.base_reference) {
    // The base layer predicts from the previous base picture, two reference pictures back; while only
    // one exists (or the pattern has just restarted) it takes the newest one of its layer.
    if (n >= 2 && list[1]->temporal_id <= enc.temporal_id) {
      enc.refs[enc.ref_count++] = list[1];
      enc.short_list_reordered = true;
      return;
    }
    enc.base_reference = false;
  }
  FrameRecord** from = m > 0 ? low : list;
  const int want = std::min(m > 0 ? m : n, enc.init.iRefNum);
  for (int i = 0; i < want; ++i) {
    enc.refs[enc.ref_count++] = from[i];
    enc.short_list_reordered = enc.short_list_reordered || from[i] != list[i];
  }
}

void PlanLongTermMarking(Encoder& enc) {
  enc.unmark_short = nullptr;
  if (!enc.mark_ltr || enc.frame_type == IKV264E_FRAME_IDR || !enc.reference_picture) return;
  // Marking replaces the holder of the slot; when the slot is free the frame store grows by one, and
  // without the sliding window (adaptive marking replaces it) the oldest short-term picture must go.
  bool slot_taken = false;
  int long_count = 0;
  for (int i = 0; i < enc.frame_count; ++i) {
    const FrameRecord& f = enc.frames[i];
    if (!f.in_use || f.iMarking != kLongTerm || &f == enc.current) continue;
    ++long_count;
    slot_taken = slot_taken || f.iLongTermIdx == enc.current->iLongTermIdx;
  }
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  if (!slot_taken && n > 0 && n + long_count + 1 > enc.sps.max_num_ref_frames) enc.unmark_short = list[n - 1];
}

void StoreAfterCoding(Encoder& enc) {
  FrameRecord& cur = *enc.current;
  cur.coded_index = static_cast<int64_t>(enc.picture_index);
  cur.iPoc = enc.poc;
  cur.iFrameNum = enc.frame_num;
  cur.temporal_id = enc.temporal_id;
  if (!enc.reference_picture) {
    cur.in_use = false;
    cur.iMarking = kNotReference;
    return;
  }
  cur.in_use = true;
  cur.iMarking = kShortTerm;
  if (enc.unmark_short) {
    enc.unmark_short->in_use = false;
    enc.unmark_short->iMarking = kNotReference;
  }
  if (enc.mark_ltr && enc.init.iLongTermRefFrmCnt > 0) {
    // The slot's previous holder leaves the long-term set.
    for (int i = 0; i < enc.frame_count; ++i) {
      FrameRecord& f = enc.frames[i];
      if (&f != &cur && f.in_use && f.iMarking == kLongTerm && f.iLongTermIdx == cur.iLongTermIdx) {
        f.in_use = false;
        f.iMarking = kNotReference;
      }
    }
    cur.iMarking = kLongTerm;
  }
  // Sliding window over the short-term pictures, as the decoder applies it when the picture carries no
  // marking operations.
  if (cur.iMarking == kLongTerm) return;
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  int long_count = 0;
  for (int i = 0; i < enc.frame_count; ++i) long_count += enc.frames[i].in_use && enc.frames[i].iMarking == kLongTerm;
  const int window = std::max(1, enc.sps.max_num_ref_frames - long_count);
  const int short_now = n + 1;
  for (int i = n - 1, excess = short_now - window; i >= 0 && excess > 0; --i, --excess) {
    list[i]->in_use = false;
    list[i]->iMarking = kNotReference;
  }
}

void ListLongTermIndices(const Encoder& enc, int32_t out[IKV264E_LTR_INDICES]) {
  for (int i = 0; i < IKV264E_LTR_INDICES; ++i) out[i] = -1;
  int n = 0;
  for (int i = 0; i < enc.frame_count && n < IKV264E_LTR_INDICES; ++i) {
    const FrameRecord& f = enc.frames[i];
    if (f.in_use && f.iMarking == kLongTerm) out[n++] = f.iLongTermIdx;
  }
}

}  // namespace ovx_h264e
