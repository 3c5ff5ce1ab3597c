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
    f.mb = enc.pool.TakeArray<MbInfo>(static_cast<size_t>(enc.max_mb_count));
    f.half_plane = enc.pool.TakeArray<uint8_t>(HalfPlaneBytes(enc.max_mb_dim * 16, enc.max_mb_dim * 16, enc.alignment));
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

void ClearReferences(Encoder& enc) {
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    f.in_use = false;
    f.is_reference = false;
    f.long_term = false;
    f.long_term_idx = -1;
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
    if (f.in_use && f.is_reference && !f.long_term && &f != enc.current) out[n++] = &f;
  }
  std::sort(out, out + n, [](const FrameRecord* a, const FrameRecord* b) { return a->coded_index > b->coded_index; });
  return n;
}

static FrameRecord* NewestLongTerm(const Encoder& enc) {
  FrameRecord* best = nullptr;
  for (int i = 0; i < enc.frame_count; ++i) {
    FrameRecord& f = enc.frames[i];
    if (f.in_use && f.long_term && &f != enc.current && (!best || f.coded_index > best->coded_index)) best = &f;
  }
  return best;
}

void BuildReferenceList(Encoder& enc) {
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  enc.ref_count = 0;
  enc.unmark_short = nullptr;
  if (enc.init.iLongTermRefFrmCnt > 0) {
    if (enc.use_ltr && enc.ltr_request_poc >= 0) {
      for (int i = 0; i < enc.frame_count; ++i) {
        FrameRecord& f = enc.frames[i];
        if (f.in_use && f.long_term && &f != enc.current && f.poc == enc.ltr_request_poc) {
          enc.refs[enc.ref_count++] = &f;
          return;
        }
      }
    }
    // A picture next to the newest long-term picture in the layer pattern predicts from it, asked or
    // not, and so does one that has no short-term picture left.
    FrameRecord* newest = NewestLongTerm(enc);
    bool adjacent = newest && (enc.poc == newest->poc + 2 || n == 0);
    if (newest && !adjacent) {
      const int layers = TemporalLayers(enc.ctrl), z = enc.ctrl.iSmallPFrame_num;
      const int d = enc.poc - newest->poc;
      adjacent =
          (layers > 1 && d == 4 && (z == 1 || z == 2)) || (layers == 2 && d == 6 && z == 2) || (layers == 3 && d == 8);
    }
    enc.use_ltr = adjacent ? 1 : 0;
    if (adjacent) {
      enc.refs[enc.ref_count++] = newest;
      return;
    }
  }
  if (enc.base_reference) {
    // The base layer predicts from the previous base picture, two reference pictures back; while only
    // one exists it takes the newest, and the list needs no reordering.
    if (n >= 2) {
      enc.refs[enc.ref_count++] = list[1];
    } else {
      enc.base_reference = false;
      if (n == 1) enc.refs[enc.ref_count++] = list[0];
    }
    return;
  }
  const int want = std::min(n, enc.init.iRefNum);
  for (int i = 0; i < want; ++i) enc.refs[enc.ref_count++] = list[i];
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
    if (!f.in_use || !f.long_term || &f == enc.current) continue;
    ++long_count;
    slot_taken = slot_taken || f.long_term_idx == enc.current->long_term_idx;
  }
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  if (!slot_taken && n > 0 && n + long_count + 1 > enc.sps.max_num_ref_frames) enc.unmark_short = list[n - 1];
}

void StoreCodedPicture(Encoder& enc) {
  FrameRecord& cur = *enc.current;
  cur.coded_index = static_cast<int64_t>(enc.picture_index);
  cur.poc = enc.poc;
  cur.frame_num = enc.frame_num;
  if (!enc.reference_picture) {
    cur.in_use = false;
    cur.is_reference = false;
    return;
  }
  cur.in_use = true;
  cur.is_reference = true;
  if (enc.unmark_short) enc.unmark_short->in_use = enc.unmark_short->is_reference = false;
  if (enc.mark_ltr && enc.init.iLongTermRefFrmCnt > 0) {
    // The slot's previous holder leaves the long-term set.
    for (int i = 0; i < enc.frame_count; ++i) {
      FrameRecord& f = enc.frames[i];
      if (&f != &cur && f.in_use && f.long_term && f.long_term_idx == cur.long_term_idx) {
        f.in_use = f.is_reference = f.long_term = false;
      }
    }
    cur.long_term = true;
  }
  // Sliding window over the short-term pictures, as the decoder applies it when the picture carries no
  // marking operations.
  if (cur.long_term) return;
  FrameRecord* list[kMaxReferences + 1];
  const int n = ShortTermList(enc, list);
  int long_count = 0;
  for (int i = 0; i < enc.frame_count; ++i) long_count += enc.frames[i].in_use && enc.frames[i].long_term;
  const int window = std::max(1, enc.sps.max_num_ref_frames - long_count);
  const int short_now = n + (cur.long_term ? 0 : 1);
  for (int i = n - 1, excess = short_now - window; i >= 0 && excess > 0; --i, --excess) {
    list[i]->in_use = list[i]->is_reference = false;
  }
}

void ListLongTermIndices(const Encoder& enc, int32_t out[IKV264E_LTR_INDICES]) {
  for (int i = 0; i < IKV264E_LTR_INDICES; ++i) out[i] = -1;
  int n = 0;
  for (int i = 0; i < enc.frame_count && n < IKV264E_LTR_INDICES; ++i) {
    const FrameRecord& f = enc.frames[i];
    if (f.in_use && f.long_term) out[n++] = f.long_term_idx;
  }
}

}  // namespace ovx_h264e
