/*
 * Derives H.264 picture order counts, tracks which frame stores hold reference pictures and builds
 * reference list 0 for a slice. PictureSequence drives a picture: BeginSlice primes the frame_num
 * history, FrameNumGap tests against it, Start claims a store, and Finish marks the picture and
 * carries the order count state forward. The marks in the stores are the shared state: marking
 * changes them, list building reads them, and the picture numbers compared along the way are
 * relative to the current frame_num, so UpdatePicNums has to run before anything matches on them.
 */
#include "h264_decoder/picture/picture_buffer.h"

#include <algorithm>
#include <limits>
#include <span>

namespace ovx_h264d {
namespace {

// Order counts are summed in 64 bits and narrowed only here, so extreme stream values stick at the
// int32 limits instead of wrapping to the opposite sign.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Reads the state left by the previous picture but does not change it; UpdatePocState commits the
// result later. Type 0 fills poc_msb, while the other types fill frame_num_offset.
PocResult decode_poc(const Sps& sps, const SliceHeader& sh, const PocState& state) {
  PocResult r;
  const int64_t max_frame_num = int64_t{1} << sps.log2_max_frame_num;
  if (sps.poc_type == 0) {
    const int64_t max_lsb = int64_t{1} << sps.log2_max_poc_lsb;
    const int64_t prev_msb = sh.idr() ? 0 : state.prev_poc_msb;
    const int64_t prev_lsb = sh.idr() ? 0 : state.prev_poc_lsb;
    const int64_t lsb = sh.poc_lsb;
    int64_t msb = prev_msb;
    // A jump of half the lsb range or more means the lsb wrapped. With max_lsb 16, previous msb 0
    // and lsb 14, a new lsb of 2 is 12 lower, so msb becomes 16 and top 18. The next branch
    // handles a step back: from msb 16 and lsb 1, an lsb of 15 gives msb 0 and top 15.
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = prev_msb + max_lsb;
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = prev_msb - max_lsb;
    }
    const int64_t top = msb + lsb;
    const int64_t bottom = top + sh.delta_poc_bottom;
    r.poc_msb = Saturate(msb);
    r.top = Saturate(top);
    r.poc = Saturate(std::min(top, bottom));
    return r;
  }
  const int64_t prev_offset = state.prev_had_mmco5 ? 0 : state.prev_frame_num_offset;
  int64_t offset = 0;
  // A frame_num lower than the previous one means it wrapped, so another full period is added.
  // With max_frame_num 16, going from 15 to 0 raises the offset from 0 to 16, and offset +
  // frame_num keeps growing.
  if (!sh.idr()) offset = state.prev_frame_num > sh.frame_num ? prev_offset + max_frame_num : prev_offset;
  r.frame_num_offset = offset;
  if (sps.poc_type == 1) {
    const int n = sps.num_ref_frames_in_poc_cycle;
    // An empty cycle forces the count to 0, which also keeps the divisions by n below from being
    // reached with n equal to 0.
    int64_t abs_frame_num = n != 0 ? offset + sh.frame_num : 0;
    // A non-reference picture takes the expected count of the frame before it and is then shifted
    // by offset_for_non_ref_pic.
    if (sh.nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
    int64_t expected = 0;
    if (abs_frame_num > 0) {
      int64_t delta_per_cycle = 0;
      for (int i = 0; i < n; ++i) delta_per_cycle += sps.offset_for_ref_frame[i];
      // Whole cycles are multiplied out and the rest is added entry by entry. With n = 2, offsets
      // 2 and 4 and abs_frame_num 5, cycle is 2 and in_cycle 0, giving 2 * 6 + 2 = 14.
      const int64_t cycle = (abs_frame_num - 1) / n;
      const int64_t in_cycle = (abs_frame_num - 1) % n;
      // A long stream with large offsets leaves any fixed width: the count saturates instead of wrapping.
      if (__builtin_mul_overflow(cycle, delta_per_cycle, &expected))
        expected = delta_per_cycle < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
      // Bounding the product to twice the int32 range leaves ample headroom in 64 bits for the
      // additions that follow; Saturate does the final narrowing.
      expected = std::clamp<int64_t>(expected, int64_t{std::numeric_limits<int32_t>::min()} * 2,
                                     int64_t{std::numeric_limits<int32_t>::max()} * 2);
      for (int64_t i = 0; i <= in_cycle; ++i) expected += sps.offset_for_ref_frame[i];
    }
    if (sh.nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
    const int64_t top = expected + sh.delta_poc[0];
    const int64_t bottom = top + sps.offset_for_top_to_bottom_field + sh.delta_poc[1];
    r.top = Saturate(top);
    r.poc = Saturate(std::min(top, bottom));
    return r;
  }
  int64_t temp = 0;
  // Type 2 means output order equals decoding order. Reference pictures get even counts and
  // non-reference ones the odd count just below: at offset 0, frame_num 3 gives 6 or 5.
  if (!sh.idr()) temp = sh.nal_ref_idc == 0 ? 2 * (offset + sh.frame_num) - 1 : 2 * (offset + sh.frame_num);
  r.top = r.poc = Saturate(temp);
  return r;
}

void UpdatePocState(const SliceHeader& sh, const PocResult& poc, bool had_mmco5, int32_t top_after_mmco5,
                    PocState& state) {
  // Type 0 follows the previous reference picture; types 1 and 2 the previous picture.
  if (sh.nal_ref_idc != 0) {
    if (had_mmco5) {
      state.prev_poc_msb = 0;
      // After operation 5 the next type 0 picture predicts from msb 0 and the re-based top count,
      // not from the values coded in this slice header.
      state.prev_poc_lsb = static_cast<uint32_t>(top_after_mmco5);
    } else {
      state.prev_poc_msb = poc.poc_msb;
      state.prev_poc_lsb = sh.poc_lsb;
    }
  }
  state.prev_frame_num_offset = poc.frame_num_offset;
  // Operation 5 makes the picture count as frame_num 0, so the next picture must not see a false
  // wrap against the coded number.
  state.prev_frame_num = had_mmco5 ? 0 : sh.frame_num;
  state.prev_had_mmco5 = had_mmco5;
}

// The stores and their sample planes belong to the caller. Plane pointers are saved across the
// reset because assigning a fresh dec_picture would lose them.
void PictureBuffer::Reset(frame_store* stores, int count) {
  stores_ = stores;
  count_ = count;
  for (int i = 0; i < count; ++i) {
    dec_picture& p = stores_[i];
    uint8_t* luma = p.luma;
    uint8_t* cb = p.cb;
    uint8_t* cr = p.cr;
    p = dec_picture{};
    p.luma = luma;
    p.cb = cb;
    p.cr = cr;
    p.index = i;
  }
  max_long_term_frame_idx_ = -1;
}

frame_store* PictureBuffer::get_free_frame_store() {
  for (int i = 0; i < count_; ++i)
    if (!stores_[i].in_use()) return &stores_[i];
  return nullptr;
}

void PictureBuffer::ClearReferences() {
  for (int i = 0; i < count_; ++i) stores_[i].mark = RefMark::kUnused;
}

// Stored frame numbers above the current one come from before the wrap and turn negative, so a
// smaller frame_num_wrap is always older. With max_frame_num 16 and current frame_num 2, a stored
// 14 becomes -2 and a stored 1 stays 1.
void PictureBuffer::UpdatePicNums(uint32_t frame_num, uint32_t max_frame_num) {
  for (int i = 0; i < count_; ++i) {
    dec_picture& p = stores_[i];
    if (p.mark == RefMark::kShortTerm) {
      p.frame_num_wrap = p.frame_num > frame_num
                             ? static_cast<int32_t>(p.frame_num) - static_cast<int32_t>(max_frame_num)
                             : static_cast<int32_t>(p.frame_num);
      p.pic_num = p.frame_num_wrap;
    } else if (p.mark == RefMark::kLongTerm) {
      p.long_term_pic_num = p.long_term_frame_idx;
    }
  }
}

// Makes room for the current picture before it is marked, so it must not be counted yet. With
// num_ref_frames 4, three short-term and one long-term picture, the oldest short-term one goes.
// Long-term pictures count towards the limit but are never dropped here.
void PictureBuffer::SlidingWindow(int num_ref_frames) {
  int short_count = 0;
  int long_count = 0;
  dec_picture* oldest = nullptr;
  for (int i = 0; i < count_; ++i) {
    dec_picture& p = stores_[i];
    if (p.decoding) continue;
    if (p.mark == RefMark::kShortTerm) {
      ++short_count;
      if (oldest == nullptr || p.frame_num_wrap < oldest->frame_num_wrap) oldest = &p;
    } else if (p.mark == RefMark::kLongTerm) {
      ++long_count;
    }
  }
  if (short_count + long_count >= std::max(num_ref_frames, 1) && oldest != nullptr) oldest->mark = RefMark::kUnused;
}

// Runs the commands in stream order, each seeing the marks left by earlier ones. A false return
// stops at the bad command and does not undo those already applied.
bool PictureBuffer::apply_mmco(dec_picture& current, const SliceHeader& sh, const Sps& sps) {
  const int32_t curr_pic_num = static_cast<int32_t>(sh.frame_num);
  auto find_short = [&](const MmcoCommand& c) -> dec_picture* {
    // The command codes a distance back from the current picture: at frame_num 10,
    // difference_of_pic_nums_minus1 of 1 selects pic_num 8. The 64-bit arithmetic keeps large
    // coded values from overflowing.
    const int64_t pic_num = int64_t{curr_pic_num} - (int64_t{c.difference_of_pic_nums_minus1} + 1);
    for (int i = 0; i < count_; ++i) {
      dec_picture& p = stores_[i];
      if (!p.decoding && p.mark == RefMark::kShortTerm && p.pic_num == pic_num) return &p;
    }
    return nullptr;
  };
  auto unmark_long_term_frame_idx = [&](int64_t idx, const dec_picture* keep) {
    for (int i = 0; i < count_; ++i) {
      dec_picture& p = stores_[i];
      if (&p != keep && !p.decoding && p.mark == RefMark::kLongTerm && p.long_term_frame_idx == idx)
        p.mark = RefMark::kUnused;
    }
  };
  for (int n = 0; n < sh.mmco_count; ++n) {
    const MmcoCommand& c = sh.mmco[n];
    switch (c.op) {
      case 1:
        // A command naming a picture that is no longer a short-term reference is ignored and does
        // not fail the slice; operation 3 does the same.
        if (dec_picture* p = find_short(c)) p->mark = RefMark::kUnused;
        break;
      case 2:
        for (int i = 0; i < count_; ++i) {
          dec_picture& p = stores_[i];
          if (!p.decoding && p.mark == RefMark::kLongTerm &&
              p.long_term_pic_num == static_cast<int64_t>(c.long_term_pic_num))
            p.mark = RefMark::kUnused;
        }
        break;
      case 3: {
        // The index is not held to MaxLongTermFrameIdx: streams of older builds of our encoder mark long-term
        // pictures without first raising it (operation 4), and they still decode. It stays within the frame
        // stores. The same holds for operation 6.
        if (c.long_term_frame_idx >= static_cast<uint32_t>(kMaxRefFrames)) return false;
        dec_picture* p = find_short(c);
        if (p == nullptr) break;
        // A long-term index may belong to one picture only, so its previous holder is released
        // before the index is handed over.
        unmark_long_term_frame_idx(c.long_term_frame_idx, p);
        p->mark = RefMark::kLongTerm;
        p->long_term_frame_idx = static_cast<int32_t>(c.long_term_frame_idx);
        // Set at once because UpdatePicNums has already run, and a later operation 2 in the same
        // slice may look this number up.
        p->long_term_pic_num = p->long_term_frame_idx;
        break;
      }
      case 4: {
        if (c.max_long_term_frame_idx_plus1 > static_cast<uint32_t>(kMaxRefFrames)) return false;
        // A coded 0 gives -1, meaning no long-term indices, so the loop below drops all long-term
        // pictures. A coded 2 gives 1 and drops indices 2 and above.
        max_long_term_frame_idx_ = static_cast<int>(c.max_long_term_frame_idx_plus1) - 1;
        for (int i = 0; i < count_; ++i) {
          dec_picture& p = stores_[i];
          if (p.mark == RefMark::kLongTerm && p.long_term_frame_idx > max_long_term_frame_idx_)
            p.mark = RefMark::kUnused;
        }
        break;
      }
      case 5:
        for (int i = 0; i < count_; ++i)
          if (!stores_[i].decoding) stores_[i].mark = RefMark::kUnused;
        max_long_term_frame_idx_ = -1;
        break;
      case 6:
        if (c.long_term_frame_idx >= static_cast<uint32_t>(kMaxRefFrames)) return false;
        unmark_long_term_frame_idx(c.long_term_frame_idx, &current);
        current.mark = RefMark::kLongTerm;
        current.long_term_frame_idx = static_cast<int32_t>(c.long_term_frame_idx);
        current.long_term_pic_num = current.long_term_frame_idx;
        break;
      default:
        return false;
    }
  }
  (void)sps;
  return true;
}

// Each pass unmarks one picture, so the loop ends once a store is no longer a reference or nothing
// is left to drop. The current picture counts as used but is never the victim.
void PictureBuffer::KeepOneStoreFree(const dec_picture& current) {
  // A stream that marks more references than num_ref_frames allows would leave no store for the next
  // picture: drop the oldest short-term reference, else the lowest long-term index.
  for (;;) {
    int used = 0;
    dec_picture* oldest_short = nullptr;
    dec_picture* lowest_long = nullptr;
    for (int i = 0; i < count_; ++i) {
      dec_picture& p = stores_[i];
      if (!p.is_reference()) continue;
      ++used;
      if (&p == &current) continue;
      if (p.mark == RefMark::kShortTerm && (oldest_short == nullptr || p.frame_num_wrap < oldest_short->frame_num_wrap))
        oldest_short = &p;
      if (p.mark == RefMark::kLongTerm &&
          (lowest_long == nullptr || p.long_term_frame_idx < lowest_long->long_term_frame_idx))
        lowest_long = &p;
    }
    if (used < count_) return;
    dec_picture* victim = oldest_short != nullptr ? oldest_short : lowest_long;
    if (victim == nullptr) return;
    victim->mark = RefMark::kUnused;
  }
}

// Marks the finished picture and updates the older references. On a failed command the current
// picture is still marked and a store still freed, so decoding can go on; only the return value
// tells of the inconsistency.
bool PictureBuffer::MarkDecodedPicture(dec_picture& current, const SliceHeader& sh, const Sps& sps) {
  const uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
  current.decoding = false;
  if (sh.nal_ref_idc == 0) {
    current.mark = RefMark::kUnused;
    return true;
  }
  if (sh.idr()) {
    for (int i = 0; i < count_; ++i)
      if (&stores_[i] != &current) stores_[i].mark = RefMark::kUnused;
    if (sh.long_term_reference) {
      current.mark = RefMark::kLongTerm;
      current.long_term_frame_idx = 0;
      current.long_term_pic_num = 0;
      max_long_term_frame_idx_ = 0;
    } else {
      current.mark = RefMark::kShortTerm;
      max_long_term_frame_idx_ = -1;
    }
    current.frame_num_wrap = current.pic_num = static_cast<int32_t>(current.frame_num);
    return true;
  }
  UpdatePicNums(sh.frame_num, max_frame_num);
  // Keeps the current picture out of the sliding window count and lets the check after the
  // commands tell whether operation 6 made it long-term.
  current.mark = RefMark::kUnused;
  bool ok = true;
  if (sh.adaptive_marking) {
    ok = apply_mmco(current, sh, sps);
  } else {
    SlidingWindow(sps.num_ref_frames);
  }
  if (current.mark != RefMark::kLongTerm) {
    current.mark = RefMark::kShortTerm;
    if (current.had_mmco5) current.frame_num = 0;
    current.frame_num_wrap = current.pic_num = static_cast<int32_t>(current.frame_num);
  }
  KeepOneStoreFree(current);
  return ok;
}

namespace {

// Modification of list 0 (8.2.4.3): each command moves one picture to the next index of `work`, which
// holds `size` entries and one more for the shift. False when a command names no reference picture.
bool reorder_ref_pic_list(const SliceHeader& sh, uint32_t max_frame_num, std::span<dec_picture* const> shorts,
                          std::span<dec_picture* const> longs, dec_picture** work, int size) {
  const int64_t max_pic_num = max_frame_num;
  const int64_t curr_pic_num = sh.frame_num;
  int64_t pred = curr_pic_num;
  int ref_idx = 0;
  for (int c = 0; c < sh.reorder_count && ref_idx < size; ++c) {
    const ReorderCommand& cmd = sh.reorder[c];
    dec_picture* pic = nullptr;
    bool long_term = false;
    int64_t pic_num = 0;
    if (cmd.idc < 2) {
      const int64_t abs_diff = int64_t{cmd.value} + 1;
      int64_t no_wrap = cmd.idc == 0 ? pred - abs_diff : pred + abs_diff;
      // Wraps the prediction into 0 to max_pic_num - 1, then maps values above the current number
      // to negative ones as UpdatePicNums does. With max 16, current 2 and a coded value of 3 for
      // idc 0: 2 - 4 = -2 wraps to 14, and pic_num is -2. The prediction keeps 14 for the next
      // command.
      if (cmd.idc == 0 && no_wrap < 0) no_wrap += max_pic_num;
      if (cmd.idc == 1 && no_wrap >= max_pic_num) no_wrap -= max_pic_num;
      pred = no_wrap;
      pic_num = no_wrap > curr_pic_num ? no_wrap - max_pic_num : no_wrap;
      for (dec_picture* p : shorts)
        if (p->pic_num == pic_num) pic = p;
    } else {
      long_term = true;
      pic_num = cmd.value;
      for (dec_picture* p : longs)
        if (p->long_term_pic_num == pic_num) pic = p;
    }
    if (pic == nullptr) return false;
    // Insert, then close the gap left by the old entry. Moving C to the front of A B C gives C A B
    // C with the spare slot, and the loop below removes the later C. It starts after the insertion
    // point, so a picture placed by an earlier command stays and may appear twice.
    for (int i = size; i > ref_idx; --i) work[i] = work[i - 1];
    work[ref_idx++] = pic;
    int next = ref_idx;
    for (int i = ref_idx; i <= size; ++i) {
      dec_picture* p = work[i];
      // The mark is compared as well as the number, since a short-term and a long-term picture can
      // carry the same value.
      const bool same = p != nullptr && (long_term ? (p->mark == RefMark::kLongTerm && p->long_term_pic_num == pic_num)
                                                   : (p->mark == RefMark::kShortTerm && p->pic_num == pic_num));
      if (!same) work[next++] = p;
    }
  }
  return true;
}

// Applies the slice's modification commands to the initial list 0 in `work` and hands out its `size` entries.
// False when a command names no reference picture or list 0 is left empty.
bool reorder_ref_pic_lists(const SliceHeader& sh, uint32_t max_frame_num, std::span<dec_picture* const> shorts,
                           std::span<dec_picture* const> longs, dec_picture** work, int size, dec_picture** list) {
  if (!reorder_ref_pic_list(sh, max_frame_num, shorts, longs, work, size)) return false;
  for (int i = 0; i < size; ++i) list[i] = work[i];
  return list[0] != nullptr;
}

}  // namespace

// Refreshes the picture numbers for this slice, builds the default order and applies the slice's
// changes. Pictures still being decoded are left out. Entries past the available references stay
// null in the output, and num_ref_idx_active may be at most kMaxRefListSize.
bool PictureBuffer::init_ref_pic_list(const SliceHeader& sh, const Sps& sps, dec_picture** list) {
  const uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
  UpdatePicNums(sh.frame_num, max_frame_num);
  dec_picture* shorts[kMaxFrameStores];
  dec_picture* longs[kMaxFrameStores];
  int short_count = 0;
  int long_count = 0;
  for (int i = 0; i < count_; ++i) {
    dec_picture& p = stores_[i];
    if (p.decoding) continue;
    if (p.mark == RefMark::kShortTerm) shorts[short_count++] = &p;
    if (p.mark == RefMark::kLongTerm) longs[long_count++] = &p;
  }
  // The newest short-term pictures come first, followed by long-term ones by rising number.
  std::sort(shorts, shorts + short_count,
            [](const dec_picture* a, const dec_picture* b) { return a->pic_num > b->pic_num; });
  std::sort(longs, longs + long_count,
            [](const dec_picture* a, const dec_picture* b) { return a->long_term_pic_num < b->long_term_pic_num; });
  const int size = sh.num_ref_idx_active;
  dec_picture* work[kMaxRefListSize + 1] = {};
  int n = 0;
  // References beyond the active size are cut from the list here, but the commands search the full
  // spans and can still bring them in.
  for (int i = 0; i < short_count && n < size; ++i) work[n++] = shorts[i];
  for (int i = 0; i < long_count && n < size; ++i) work[n++] = longs[i];

  const std::span<dec_picture* const> short_refs(shorts, static_cast<size_t>(short_count));
  const std::span<dec_picture* const> long_refs(longs, static_cast<size_t>(long_count));
  return reorder_ref_pic_lists(sh, max_frame_num, short_refs, long_refs, work, size, list);
}

void PictureSequence::BeginSlice(const SliceHeader& sh) {
  if (sh.idr()) prev_ref_frame_num_ = prev_frame_num_ = 0;
  // When decoding begins at a picture with non-zero frame_num, pretend its predecessor was seen: a
  // first frame_num of 5 sets the history to 4, so FrameNumGap reports nothing.
  if (!ever_started_ && sh.frame_num != 0) prev_ref_frame_num_ = prev_frame_num_ = sh.frame_num - 1;
}

bool PictureSequence::FrameNumGap(const SliceHeader& sh, const Sps& sps) const {
  const uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
  // Equal numbers are allowed because a non-reference picture does not advance
  // prev_ref_frame_num_. The modulo accepts the wrap, such as 15 to 0 with max_frame_num 16. Ask
  // before Start, which overwrites the history for reference pictures.
  return sh.frame_num != prev_ref_frame_num_ && sh.frame_num != (prev_ref_frame_num_ + 1) % max_frame_num;
}

dec_picture* PictureSequence::Start(const SliceHeader& sh, const PocResult& poc) {
  // An IDR picture releases the old references before the search, so their stores can be reused
  // for it.
  if (sh.idr()) dpb_.ClearReferences();
  dec_picture* pic = dpb_.get_free_frame_store();
  // With no free store the frame_num history stays as it was, and the caller gets null.
  if (pic == nullptr) return nullptr;
  pic->decoding = true;
  pic->mark = RefMark::kUnused;
  pic->frame_num = sh.frame_num;
  pic->frame_num_wrap = pic->pic_num = static_cast<int32_t>(sh.frame_num);
  pic->poc = poc.poc;
  pic->top_poc = poc.top;
  pic->had_mmco5 = sh.has_mmco5();
  pic->long_term_frame_idx = 0;
  ever_started_ = true;
  if (sh.nal_ref_idc != 0) prev_ref_frame_num_ = sh.frame_num;
  prev_frame_num_ = sh.frame_num;
  return pic;
}

bool PictureSequence::Finish(dec_picture& pic, const SliceHeader& sh, const Sps& sps, const PocResult& poc) {
  const bool mmco5 = pic.had_mmco5;
  const bool consistent = dpb_.MarkDecodedPicture(pic, sh, sps);
  // Type 0 prediction needs this value after operation 5. With top 20 and poc 18, it becomes 2 and
  // the picture's own poc 0; the subtraction must therefore come before poc is cleared.
  int32_t top_after = pic.top_poc;
  if (mmco5) {
    // The picture now counts as frame_num 0 with its order count moved to 0 (8.2.1).
    top_after = Saturate(int64_t{pic.top_poc} - pic.poc);
    pic.poc = 0;
    pic.top_poc = top_after;
    prev_ref_frame_num_ = 0;
    prev_frame_num_ = 0;
  }
  UpdatePocState(sh, poc, mmco5, top_after, poc_);
  if (sh.idr()) prev_ref_frame_num_ = 0;
  return consistent;
}

}  // namespace ovx_h264d
