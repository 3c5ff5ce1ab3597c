#pragma once
#include <cstdint>

#include "h264_decoder/headers/parameter_sets.h"
#include "h264_decoder/headers/slice_header.h"

namespace ovx_h264d {

constexpr int kMaxFrameStores = kMaxRefFrames + 1;

enum class RefMark : uint8_t { kUnused, kShortTerm, kLongTerm };

// One frame store: the picture's planes (absent in the header-only analyser) and everything reference
// marking and list construction need.
struct dec_picture {
  uint8_t* luma = nullptr;  // origins of the top-left picture sample
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  int index = 0;  // slot in the buffer; identifies the picture for the deblocking filter
  RefMark mark = RefMark::kUnused;
  bool decoding = false;  // the picture being decoded
  uint32_t frame_num = 0;
  int32_t frame_num_wrap = 0;
  int32_t pic_num = 0;
  int32_t long_term_frame_idx = 0;
  int32_t long_term_pic_num = 0;
  int32_t poc = 0;
  int32_t top_poc = 0;
  bool had_mmco5 = false;

  bool is_reference() const { return mark != RefMark::kUnused; }
  bool in_use() const { return decoding || is_reference(); }
};
// A frame store of the buffer and the picture it holds are one record: only frames are decoded.
using frame_store = dec_picture;

// What picture order count derivation carries from one picture to the next (H.264 8.2.1).
struct PocState {
  int32_t prev_poc_msb = 0;   // of the previous reference picture
  uint32_t prev_poc_lsb = 0;  // of the previous reference picture
  int64_t prev_frame_num_offset = 0;
  uint32_t prev_frame_num = 0;  // of the previous picture
  bool prev_had_mmco5 = false;
};

// The picture order count of a new picture: PicOrderCnt for a frame, with TopFieldOrderCnt.
struct PocResult {
  int32_t poc = 0;
  int32_t top = 0;
  int32_t poc_msb = 0;
  int64_t frame_num_offset = 0;
};
PocResult decode_poc(const Sps& sps, const SliceHeader& sh, const PocState& state);
// After a picture is complete and marked.
void UpdatePocState(const SliceHeader& sh, const PocResult& poc, bool had_mmco5, int32_t top_after_mmco5,
                    PocState& state);

// The decoded picture buffer of frames: reference marking, list 0 construction and modification.
class PictureBuffer {
 public:
  // `count` frame stores over `stores` (owned by the caller), all free.
  void Reset(frame_store* stores, int count);
  int count() const { return count_; }
  frame_store& store(int i) { return stores_[i]; }

  // A free frame store, or nullptr.
  frame_store* get_free_frame_store();
  // Every picture becomes unused for reference (IDR).
  void ClearReferences();
  // Marks the just-decoded picture (8.2.5) and makes sure a frame store stays free for the next one.
  // Returns false when the marking commands are inconsistent with the buffer (refused stream).
  bool MarkDecodedPicture(dec_picture& current, const SliceHeader& sh, const Sps& sps);
  // Builds RefPicList0 for a P slice (8.2.4): `list` gets num_ref_idx_active entries, nullptr where
  // no picture exists. Returns false when a modification command names no reference picture or the
  // list is empty.
  bool init_ref_pic_list(const SliceHeader& sh, const Sps& sps, dec_picture** list);
  // PicNum and LongTermPicNum of every reference for the current frame_num (8.2.4.1).
  void UpdatePicNums(uint32_t frame_num, uint32_t max_frame_num);

  int max_long_term_frame_idx() const { return max_long_term_frame_idx_; }

 private:
  void SlidingWindow(int num_ref_frames);
  bool apply_mmco(dec_picture& current, const SliceHeader& sh, const Sps& sps);
  void KeepOneStoreFree(const dec_picture& current);

  frame_store* stores_ = nullptr;
  int count_ = 0;
  int max_long_term_frame_idx_ = -1;  // -1: no long-term frame indices
};

// The picture-to-picture steps that the decoder and the header-only analyser share: frame_num
// predecessors, order counts, starting a picture in a frame store and marking it once it is complete
// (with the renumbering of memory_management_control_operation 5).
class PictureSequence {
 public:
  void Reset(frame_store* stores, int count) { dpb_.Reset(stores, count); }
  PictureBuffer& dpb() { return dpb_; }
  const PictureBuffer& dpb() const { return dpb_; }

  // Before any use of the predecessors by a slice: an IDR picture restarts them, and decoding that
  // begins at a non-IDR picture sees no frame_num gap.
  void BeginSlice(const SliceHeader& sh);
  // Whether frame_num neither repeats nor follows the previous reference picture's.
  bool FrameNumGap(const SliceHeader& sh, const Sps& sps) const;
  uint32_t prev_ref_frame_num() const { return prev_ref_frame_num_; }
  bool started() const { return ever_started_; }  // a picture was started since creation

  PocResult OrderCount(const SliceHeader& sh, const Sps& sps) const { return decode_poc(sps, sh, poc_); }
  // Takes a frame store for the picture of `sh` (an IDR picture first drops every reference); nullptr
  // when none is free.
  dec_picture* Start(const SliceHeader& sh, const PocResult& poc);
  // Marks the complete picture and carries its order count and frame_num to the next one. Returns false
  // when the marking commands are inconsistent with the buffer.
  bool Finish(dec_picture& pic, const SliceHeader& sh, const Sps& sps, const PocResult& poc);

 private:
  PictureBuffer dpb_;
  PocState poc_;
  uint32_t prev_ref_frame_num_ = 0;
  uint32_t prev_frame_num_ = 0;
  bool ever_started_ = false;
};

}  // namespace ovx_h264d
