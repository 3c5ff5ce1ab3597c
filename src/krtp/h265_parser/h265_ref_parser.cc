/*
 * Reads H.265 access units only as far as the slice headers and models the decoded picture buffer,
 * so that a caller learns a picture's order count and its references without decoding it.
 * IKV265DRef_Decode splits the stream into units; HandleNal stores parameter sets in the parser's
 * tables and sends slices to ParseSlice, which derives the POC, matches the reference set against
 * the model and builds list 0. All steps share the Parser behind the handle, so parameter sets
 * must come before the slices that name them. The picture state, without the parameter sets, can
 * be saved and loaded between access units.
 */
#include "krtp/h265_parser/h265_ref_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/nal_types.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/slice/slice_header.h"
#include "system_wrappers/large_block.h"

namespace {

using ovx_h265d::Pps;
using ovx_h265d::Sps;
using ovx_h265d::Vps;

constexpr uint32_t kTag = 0x11335577u;
constexpr int kMaxBlocks = 512;
constexpr uint32_t kMaxUserData = 2048;
constexpr int kMaxMissing = ovx_h265d::kMaxDpbSize;
constexpr int kMaxRpsList = ovx_h265d::kMaxDpbSize + ovx_h265d::kMaxLongTermPics;
constexpr const char* kPrefix = "IKV265D_Decode : ";

struct RefEntry {
  int32_t poc = 0;
  int32_t index = 0;
  bool long_term = false;
};

struct RpsList {
  int count = 0;
  RefEntry entry[kMaxRpsList];
  void Add(int32_t poc, int32_t index, bool lt) {
    if (count < kMaxRpsList) entry[count++] = RefEntry{poc, index, lt};
  }
};

// One picture of the model, without samples. POCs start again with each coded video sequence, so
// two of them compare only when cvs is equal. in_use turns true once a slice of the picture has
// parsed, or at once for a picture that references itself; ManageDpb clears the flags of an entry
// without it.
struct Descriptor {
  bool in_use = false;
  uint32_t ts_low = 0;
  uint32_t ts_high = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t cvs = 0;
  int temporal_id = 0;
  int32_t poc = 0;
  uint32_t flags = 0;  // bit 0 needed for output, bit 1 used for reference
  // Slice types are 0 for B, 1 for P and 2 for I; the minimum over the picture's slices is kept.
  uint32_t lowest_slice_type = 2;
};

constexpr uint32_t kOutput = 1;
constexpr uint32_t kReference = 2;

struct Parser {
  uint32_t tag = 0;
  void* user = nullptr;
  IH265D_MallocFxn malloc_fxn = nullptr;
  IH265D_FreeFxn free_fxn = nullptr;
  IH265D_LogFxn log_fxn = nullptr;
  int max_ref = 0;
  ovx_h265d::ParamLimits limits;
  ovx_h265d::ParamLog log;

  Vps* vps = nullptr;
  Sps* sps = nullptr;
  Pps* pps = nullptr;
  ovx_h265d::TileTables tiles{ovx_h265d::TileTables::allocator_type(ovx_engine::LargeBlockResource())};
  ovx_h265d::SliceHeader* slice = nullptr;        // the current slice segment header
  ovx_h265d::SliceHeader* independent = nullptr;  // the last independent one of the picture
  bool independent_parsed = false;

  void* blocks[kMaxBlocks] = {};
  int block_count = 0;
  // Stays set after the first failure, so that IKV265DRef_Create can allocate its tables in a row
  // and check once.
  bool block_failed = false;

  uint32_t ts_low = 0;
  uint32_t ts_high = 0;
  ovx_h265::NalHeader nal;

  // Picture order and the DPB model.
  int32_t prev_poc_tid0 = 0;
  // True at the start and after an end-of-sequence unit: the next picture then opens a new
  // sequence even if it is a CRA.
  bool first_picture = true;
  bool no_rasl_output = false;
  uint32_t cvs = 0;
  uint8_t prev_nal_type = 0;
  bool first_slice_parsed = false;
  int first_slice_tid = 0;
  int32_t poc = 0;
  RpsList st_curr_before, st_curr_after, st_foll, lt_curr, lt_foll;
  int32_t missing[kMaxMissing] = {};
  int missing_count = 0;
  // Set by DeriveRps when the reference set yields no picture the current one may use, whether it
  // is empty or its pictures are gone.
  bool no_used_ref = false;
  RefEntry ref_list0[ovx_h265d::kMaxRefIdx];
  int ref_count0 = 0;
  bool missing_ref = false;
  const Sps* active_sps = nullptr;
  // The current picture is one of its own references: pps_curr_pic_ref_enabled_flag of the slice's
  // picture parameter set.
  bool cur_ref = false;
  Descriptor dpb[17];
  int dpb_size = 2;
  int current = -1;

  // What the last slice reported, repeated by the SEI that follows it.
  int32_t last_poc = 0;
  int32_t last_refs[15] = {};
  int32_t last_ref_count = 0;
  int32_t last_frame_type = 3;

  void Log(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
  {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_fxn(user, level, "%s%s\n", kPrefix, text);
  }

  // Hands out zeroed memory aligned to 64 bytes. At most 63 bytes are skipped, which the 64 extra
  // cover: an address 16 past a boundary moves up 48, an aligned one stays. The raw pointer is
  // recorded, since the free function must get that one back.
  void* Block(size_t size) {
    if (block_failed || block_count == kMaxBlocks) {
      block_failed = true;
      return nullptr;
    }
    void* raw = malloc_fxn(user, static_cast<uint32_t>(size + 64));
    if (raw == nullptr) {
      block_failed = true;
      return nullptr;
    }
    blocks[block_count++] = raw;
    uint8_t* aligned = static_cast<uint8_t*>(raw) + ((64 - (reinterpret_cast<uintptr_t>(raw) & 63)) & 63);
    std::memset(aligned, 0, size);
    return aligned;
  }

  template <typename T>
  T* Table(int n) {
    void* mem = Block(sizeof(T) * static_cast<size_t>(n));
    if (mem == nullptr) return nullptr;
    T* t = static_cast<T*>(mem);
    for (int i = 0; i < n; ++i) new (&t[i]) T();
    return t;
  }
};

// What IKV265DRef_SavePictureState keeps: the state that carries from one access unit to the next, apart from
// the parameter sets, which stay as they are.
struct PictureState {
  int32_t prev_poc_tid0 = 0;
  bool first_picture = true;
  bool no_rasl_output = false;
  bool first_slice_parsed = false;
  bool independent_parsed = false;
  uint32_t cvs = 0;
  uint8_t prev_nal_type = 0;
  int first_slice_tid = 0;
  int32_t poc = 0;
  // An index into dpb, not a pointer, so a saved state holds no address; -1 means no picture.
  int current = -1;
  Descriptor dpb[17];
};
// The caller keeps this state in its own IH265DRef_PICTURE_STATE through memcpy, so it must fit in
// there and be trivially copyable; a field added here may need that type to grow.
static_assert(sizeof(PictureState) <= sizeof(IH265DRef_PICTURE_STATE));
static_assert(std::is_trivially_copyable_v<PictureState>);

// Forwards the header readers' messages, which carry the prefix already, to the caller's log function.
void ForwardLog(void* context, int level, const char* format, va_list args) {
  auto* p = static_cast<Parser*>(context);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const size_t n = std::strlen(text);
  // The text goes in as an argument, not as the format, so percent signs in it are not read as
  // conversions.
  p->log_fxn(p->user, level, (n > 0 && text[n - 1] == '\n') ? "%s" : "%s\n", text);
}

Parser* FromHandle(void* handle, uint32_t& error) {
  if (handle == nullptr) {
    error = IH265D_ERR_NULL;
    return nullptr;
  }
  auto* p = static_cast<Parser*>(handle);
  if (p->tag != kTag) {
    error = IH265D_ERR_HANDLE;
    return nullptr;
  }
  return p;
}

// The free function and its context are copied out because they are needed after the destructor,
// which gives back the tile tables' memory. The byte in front of the object tells how far it lies
// from the address the allocator gave.
void ReleaseAll(Parser* p) {
  IH265D_FreeFxn free_fxn = p->free_fxn;
  void* user = p->user;
  for (int i = 0; i < p->block_count; ++i) free_fxn(user, p->blocks[i]);
  const uint8_t offset = reinterpret_cast<uint8_t*>(p)[-1];
  p->~Parser();
  free_fxn(user, reinterpret_cast<uint8_t*>(p) - offset);
}

// ---- Picture order count, reference picture set and the DPB model -------------------------------------

int FindInDpb(Parser& p, int32_t value, bool lsb_only) {
  // With 4 bits of LSB the mask is 15, and a picture of POC 37 answers to the value 5. Only
  // pictures of the current sequence still marked as reference count, so a POC left from an
  // earlier sequence cannot match.
  const int32_t mask = (1 << p.active_sps->log2_max_pic_order_cnt_lsb) - 1;
  for (int i = 0; i < p.dpb_size; ++i) {
    const Descriptor& d = p.dpb[i];
    if (d.cvs != p.cvs || (d.flags & kReference) == 0) continue;
    if (lsb_only ? (d.poc & mask) == value : d.poc == value) return i;
  }
  p.missing_ref = true;
  return -1;
}

void AddMissing(Parser& p, int32_t poc) {
  if (p.missing_count < kMaxMissing) p.missing[p.missing_count++] = poc;
}

// Sorts the pictures the slice header names into five lists: those the current picture may use,
// before it, after it and long-term, and those only kept for later pictures. Pictures not found go
// to missing. ManageDpb unmarks what is in no list, so this must run first.
void DeriveRps(Parser& p, const ovx_h265d::SliceHeader& h) {
  p.st_curr_before.count = p.st_curr_after.count = p.st_foll.count = 0;
  p.lt_curr.count = p.lt_foll.count = 0;
  p.missing_count = 0;
  if (ovx_h265::IsIdr(p.nal.nal_unit_type)) return;
  bool any_used = false;
  const ovx_h265d::StRps& rps = h.st_rps;
  const int neg = rps.num_negative_pics < ovx_h265d::kMaxDpbSize ? rps.num_negative_pics : ovx_h265d::kMaxDpbSize;
  const int pos = rps.num_positive_pics < ovx_h265d::kMaxDpbSize ? rps.num_positive_pics : ovx_h265d::kMaxDpbSize;
  for (int i = 0; i < neg; ++i) {
    // The deltas count from the current picture, not from the entry before: POC 8 with deltas -1
    // and -3 names 7 and 5.
    const int32_t poc = p.poc + rps.delta_poc_s0[i];
    const int idx = FindInDpb(p, poc, false);
    if (idx < 0) {
      AddMissing(p, poc);
    } else if (rps.used_by_curr_pic_s0[i]) {
      p.st_curr_before.Add(poc, idx, false);
      any_used = true;
    } else {
      p.st_foll.Add(poc, idx, false);
    }
  }
  for (int i = 0; i < pos; ++i) {
    const int32_t poc = p.poc + rps.delta_poc_s1[i];
    const int idx = FindInDpb(p, poc, false);
    if (idx < 0) {
      AddMissing(p, poc);
    } else if (rps.used_by_curr_pic_s1[i]) {
      p.st_curr_after.Add(poc, idx, false);
      any_used = true;
    } else {
      p.st_foll.Add(poc, idx, false);
    }
  }
  const uint32_t lt_count = h.num_long_term_sps + h.num_long_term_pics;
  const int32_t max_lsb = 1 << p.active_sps->log2_max_pic_order_cnt_lsb;
  for (uint32_t i = 0; i < lt_count && i < static_cast<uint32_t>(ovx_h265d::kMaxLongTermPics); ++i) {
    const int32_t lsb = static_cast<int32_t>(h.poc_lsb_lt[i]);
    int32_t value = lsb;
    // With the MSB cycle the full POC is rebuilt: for max_lsb 16, POC 37 (LSB 5), cycle 1 and LSB
    // 3 it is 37 - 16 - (5 - 3) = 19. Without it only the low bits are compared.
    if (h.delta_poc_msb_present_flag[i]) {
      value = p.poc - static_cast<int32_t>(h.delta_poc_msb_cycle_lt[i]) * max_lsb -
              (static_cast<int32_t>(h.slice_pic_order_cnt_lsb) - lsb);
    }
    const int idx = FindInDpb(p, value, !h.delta_poc_msb_present_flag[i]);
    if (idx < 0) {
      AddMissing(p, value);
    } else if (h.used_by_curr_pic_lt_flag[i]) {
      // The POC is taken from the model, as `value` may hold no more than the low bits.
      p.lt_curr.Add(p.dpb[idx].poc, idx, true);
      any_used = true;
    } else {
      p.lt_foll.Add(p.dpb[idx].poc, idx, true);
    }
  }
  p.no_used_ref = !any_used;
}

// Runs at a first slice, while current still names the picture before it. That picture becomes the
// anchor for DerivePoc if it is in temporal layer 0 and neither of type 0, a trailing picture its
// own layer does not reference, nor of types 6 to 14, leading and reserved ones. An IDR restarts
// the anchor at 0.
void UpdateAnchor(Parser& p) {
  const uint8_t type = p.nal.nal_unit_type;
  if (ovx_h265::IsIdr(type) || p.current < 0) {
    p.prev_poc_tid0 = 0;
    p.prev_nal_type = type;
    return;
  }
  const Descriptor& prev = p.dpb[p.current];
  const uint8_t t = p.prev_nal_type;
  if (prev.temporal_id == 0 && t != 0 && !(t >= 6 && t <= 14)) p.prev_poc_tid0 = prev.poc;
}

// Types 16 to 20 are BLA and IDR, which start a new sequence anywhere; a CRA, type 21, does so
// only as the first picture.
bool NoRaslOutput(const Parser& p) {
  return p.first_picture || (p.nal.nal_unit_type >= 16 && p.nal.nal_unit_type <= 20);
}

// Extends the LSB by the MSB that lands nearest to the anchor. With max 16 and an anchor of 30
// (MSB 16, LSB 14), LSB 1 has wrapped and gives 32 + 1 = 33; with an anchor of 33, LSB 15 lies
// behind it and gives 16 + 15 = 31.
int32_t DerivePoc(Parser& p, uint32_t lsb) {
  const int32_t max = 1 << p.active_sps->log2_max_pic_order_cnt_lsb;
  const int32_t prev_lsb = p.prev_poc_tid0 & (max - 1);
  const int32_t prev_msb = p.prev_poc_tid0 - prev_lsb;
  const int32_t l = static_cast<int32_t>(lsb);
  int32_t msb = prev_msb;
  if (l < prev_lsb && prev_lsb - l >= max / 2) {
    msb = prev_msb + max;
  } else if (l > prev_lsb && l - prev_lsb > max / 2) {
    msb = prev_msb - max;
  }
  // NoRaslOutput still sees first_picture here; ManageDpb clears it, so the POC must be derived
  // before that.
  if (ovx_h265::IsIrap(p.nal.nal_unit_type) && NoRaslOutput(p)) msb = 0;
  return msb + l;
}

bool InAnyList(const Parser& p, int index) {
  for (const RpsList* l : {&p.st_curr_before, &p.st_curr_after, &p.st_foll, &p.lt_curr, &p.lt_foll}) {
    for (int i = 0; i < l->count; ++i) {
      if (l->entry[i].index == index) return true;
    }
  }
  return false;
}

// Makes the picture's entry in the model: opens a new sequence if need be, drops marks that the
// reference set no longer backs, then takes the first free entry. An entry is free when it neither
// waits for output nor serves as a reference.
void ManageDpb(Parser& p, const ovx_h265d::SliceHeader& h) {
  const uint8_t type = p.nal.nal_unit_type;
  p.prev_nal_type = type;
  if (ovx_h265::IsIrap(type) || p.first_picture) {
    p.no_rasl_output = NoRaslOutput(p);
    p.first_picture = false;
    if (p.no_rasl_output) {
      ++p.cvs;
      // Type 21 is a CRA: when it opens a sequence it discards earlier pictures still waiting for
      // output, as the header flag does. Otherwise they lose only their reference mark.
      const bool clear_all = h.no_output_of_prior_pics_flag || type == 21;
      for (int i = 0; i < p.dpb_size; ++i) p.dpb[i].flags &= clear_all ? 0u : kOutput;
    }
  }
  uint32_t flags = h.pic_output_flag ? (kOutput | kReference) : kReference;
  // Types 8 and 9 are RASL pictures; after a sequence start their references are missing, so they
  // are neither output nor referenced, and the entry stays free for the next picture.
  if ((type == 8 || type == 9) && p.no_rasl_output) flags = 0;
  bool any_empty = false;
  for (int i = 0; i < p.dpb_size; ++i) {
    Descriptor& d = p.dpb[i];
    // By the standard a picture left out of the reference set is not referenced again, so the mark
    // can go for good.
    if (!InAnyList(p, i)) d.flags &= ~kReference;
    if (!d.in_use) d.flags = 0;
    if ((d.flags & (kOutput | kReference)) == 0) any_empty = true;
  }
  // With no free entry the first is given up, whatever it holds, so that the search below finds a
  // place.
  if (!any_empty) p.dpb[0].flags = 0;
  p.current = -1;
  for (int i = 0; i < p.dpb_size; ++i) {
    if ((p.dpb[i].flags & (kOutput | kReference)) == 0) {
      p.current = i;
      break;
    }
  }
  if (p.current < 0) return;
  Descriptor& d = p.dpb[p.current];
  const Sps& s = *p.active_sps;
  d.in_use = p.cur_ref;
  d.ts_low = p.ts_low;
  d.ts_high = p.ts_high;
  d.cvs = p.cvs;
  d.temporal_id = p.nal.temporal_id();
  d.poc = p.poc;
  d.flags = flags;
  d.width = s.pic_width_in_luma_samples - 2 * static_cast<int32_t>(s.conf_win_left_offset + s.conf_win_right_offset);
  d.height = s.pic_height_in_luma_samples - 2 * static_cast<int32_t>(s.conf_win_top_offset + s.conf_win_bottom_offset);
  d.lowest_slice_type = 2;
}

// Builds RefPicList0 from the current lists; false when an entry refers to no picture of the model.
bool BuildList0(Parser& p, const ovx_h265d::SliceHeader& h, uint32_t total) {
  RefEntry temp[ovx_h265d::kMaxDpbSize * 3 + 1];
  int n = 0;
  const bool cur_ref = p.cur_ref;
  const uint32_t active = h.num_ref_idx_l0_active;
  // The candidates repeat until the larger of the two counts is filled: POCs 7 and 9 with four
  // active entries give 7, 9, 7, 9.
  const uint32_t wanted = active > total ? active : total;
  while (n < static_cast<int>(wanted) && n < 54) {
    const int before = n;
    for (const RpsList* l : {&p.st_curr_before, &p.st_curr_after, &p.lt_curr}) {
      for (int i = 0; i < l->count && n < static_cast<int>(wanted); ++i) temp[n++] = l->entry[i];
    }
    if (cur_ref && n < static_cast<int>(wanted)) temp[n++] = RefEntry{p.poc, p.current, true};
    // A round that added nothing would repeat forever.
    if (n == before) break;
  }
  if (n == 0) return false;
  p.ref_count0 = 0;
  for (uint32_t i = 0; i < active && i < static_cast<uint32_t>(ovx_h265d::kMaxRefIdx); ++i) {
    const uint32_t src = h.ref_pic_list_modification_flag_l0 ? h.list_entry_l0[i] : i % static_cast<uint32_t>(n);
    // list_entry_l0 comes from the stream, so an index beyond the candidates is refused before
    // temp is read.
    if (src >= static_cast<uint32_t>(n)) return false;
    p.ref_list0[p.ref_count0++] = temp[src];
  }
  // A picture that may reference itself takes the last place unless the list was modified:
  // candidates 7 and 8 for POC 8 with one active entry give 7, which 8 then replaces.
  if (cur_ref && !h.ref_pic_list_modification_flag_l0 && p.ref_count0 > 0 &&
      p.ref_list0[p.ref_count0 - 1].poc != p.poc) {
    p.ref_list0[p.ref_count0 - 1] = RefEntry{p.poc, p.current, true};
  }
  // The check below refuses the picture's own POC, which is a proper entry here.
  if (cur_ref) return true;
  for (int i = 0; i < p.ref_count0; ++i) {
    const RefEntry& e = p.ref_list0[i];
    if (e.index < 0 || e.index >= p.dpb_size || e.poc == p.poc || p.dpb[e.index].cvs != p.cvs ||
        (p.dpb[e.index].flags & kReference) == 0)
      return false;
  }
  return true;
}

// Takes one slice segment from header to model in a fixed order: header, anchor, POC, reference
// set, list 0 and last the picture's entry. With ManageDpb at the end, references are looked up
// among the pictures before this one, and a slice that fails earlier leaves their marks as they
// were.
uint32_t ParseSlice(Parser& p, ovx_bitstream::BitReader& reader) {
  // HandleNal copies these into the output even when this function fails, so nothing of the slice
  // before may remain.
  p.poc = 0;
  p.ref_count0 = 0;
  p.no_used_ref = false;
  ovx_h265d::SliceHeader& h = *p.slice;
  // A dependent segment inherits fields from the last independent one, which is offered only after
  // the picture's first slice got through.
  const ovx_h265d::SliceHeader* independent = p.independent_parsed ? p.independent : nullptr;
  if (!ovx_h265d::ParseSliceSegmentHeader(reader, p.nal, p.limits, p.vps, p.sps, p.pps, independent, h, p.log)) {
    return IH265D_ERR_SLICE;
  }
  const bool first = h.first_slice_segment_in_pic_flag != 0;
  if (first) {
    // Cleared until the end of the function: if this slice fails from here on, the later segments
    // of a non-IDR picture are refused.
    p.first_slice_parsed = false;
    p.independent_parsed = false;
  } else if (p.first_slice_parsed && p.nal.temporal_id() != p.first_slice_tid) {
    p.Log(0, "the value of nuh_temporal_id is %d, it is not equal to firstSliceSegment nuh_temporal_id!",
          p.nal.temporal_id());
    return IH265D_ERR_SLICE;
  }
  const Pps& pps = p.pps[h.slice_pic_parameter_set_id];
  const Sps& sps = p.sps[pps.pps_seq_parameter_set_id];
  p.active_sps = &sps;
  p.cur_ref = pps.pps_curr_pic_ref_enabled_flag != 0;
  if (!h.dependent_slice_segment_flag) {
    *p.independent = h;
  }

  const uint8_t type = p.nal.nal_unit_type;
  if (first) UpdateAnchor(p);
  if (!ovx_h265::IsIdr(type)) {
    if (first) {
      p.poc = DerivePoc(p, h.slice_pic_order_cnt_lsb);
    } else if (!p.first_slice_parsed || p.current < 0) {
      p.Log(0, "the first slice segment in pic is not valid, can't get the poc!");
      return IH265D_ERR_SLICE;
    } else {
      p.poc = p.dpb[p.current].poc;
    }
    if (p.poc < 0) {
      p.Log(0, "the first slice segment in pic is not valid, the poc should not less than 0!");
      return IH265D_ERR_SLICE;
    }
    DeriveRps(p, h);
  } else {
    DeriveRps(p, h);
  }

  if (!h.IsIntra()) {
    uint32_t total = static_cast<uint32_t>(p.st_curr_before.count + p.st_curr_after.count + p.lt_curr.count);
    if (ovx_h265::IsIrap(type) && total >= 1) {
      p.Log(1, "The NALU Type is %d, the variable NumPocTotalCurr should be equal to 0!", type);
    }
    if (total > static_cast<uint32_t>(p.max_ref)) {
      p.Log(0, "The value of RefPic is %u, should be less than or equal to %d!", total, p.max_ref);
      return IH265D_ERR_REFNUM;
    }
    // The picture itself counts as a candidate for the list but not against max_ref.
    if (p.cur_ref) ++total;
    if (total < 1) {
      p.Log(0, "the value of NumPocTotalCurr is %u, it should be greater than or equal to 1!", total);
      return IH265D_ERR_SLICE;
    }
    if (!BuildList0(p, h, total)) {
      p.Log(0, "some of the refrence frames is not exist!");
      p.missing_ref = true;
      return IH265D_ERR_SLICE;
    }
  }

  if (first) {
    // A non-IDR picture for which no usable reference was found gets no entry: current and the
    // marks stay as they were, and the model still holds the earlier pictures.
    if (!p.no_used_ref || ovx_h265::IsIdr(type)) ManageDpb(p, h);
    if (p.current < 0) {
      p.Log(0, "failed to allocate DPB!");
      return IH265D_ERR_SLICE;
    }
    // BuildList0 ran before the picture had its entry, so its references to itself carry an older
    // index until they are set here.
    if (p.cur_ref) {
      for (int i = 0; i < p.ref_count0; ++i) {
        if (p.ref_list0[i].index < 0 || p.ref_list0[i].poc == p.poc) p.ref_list0[i].index = p.current;
      }
    }
    p.independent_parsed = true;
    p.first_slice_parsed = true;
    p.first_slice_tid = p.nal.temporal_id();
  } else if (p.current < 0) {
    p.Log(0, "it's not first slice segment and failed to allocate DPB before!");
    return IH265D_ERR_SLICE;
  }
  Descriptor& d = p.dpb[p.current];
  if (h.slice_type < d.lowest_slice_type) d.lowest_slice_type = h.slice_type;
  return 0;
}

uint32_t CheckPictureSize(Parser& p) {
  const Sps& s = *p.active_sps;
  if (s.pic_width_in_luma_samples > p.limits.max_width) {
    p.Log(0, "PicWidthInSamplesY is %d, should be less than or equal to %d!", s.pic_width_in_luma_samples,
          p.limits.max_width);
    return IH265D_ERR_WIDTH;
  }
  if (s.pic_height_in_luma_samples > p.limits.max_height) {
    p.Log(0, "PicHeightInSamplesY is %d, should be less than or equal to %d!", s.pic_height_in_luma_samples,
          p.limits.max_height);
    return IH265D_ERR_HEIGHT;
  }
  return 0;
}

// Releases at most one picture for output; false when there was none to release.
bool OutputPicture(Parser& p, IH265DRef_OUTARGS& out) {
  if (p.active_sps == nullptr) return false;
  int candidate = -1;
  int count = 0;
  for (int i = 0; i < p.dpb_size; ++i) {
    const Descriptor& d = p.dpb[i];
    if ((d.flags & kOutput) == 0) continue;
    ++count;
    // The older sequence goes first, then the lower POC: POC 40 of sequence 1 leaves before POC 0
    // of sequence 2.
    if (candidate < 0 || d.cvs < p.dpb[candidate].cvs ||
        (d.cvs == p.dpb[candidate].cvs && d.poc < p.dpb[candidate].poc))
      candidate = i;
  }
  if (count == 0) return false;
  Descriptor& d = p.dpb[candidate];
  d.flags &= ~kOutput;
  if (!d.in_use) return false;
  // Gives 0 for I, 1 for P and 2 for B, and 0 whenever the reported POC is 0. The POC and
  // references in `out` stay those of the last unit.
  out.eFrameType = out.iPoc == 0 ? 0 : static_cast<int32_t>(2 - d.lowest_slice_type);
  d.lowest_slice_type = 2;
  return true;
}

// Reports list 0, or the missing POCs when no usable reference was found. A P picture of POC 8
// whose only reference, 7, is gone has ref_count0 0 and missing {7}, so the caller learns that 7
// was wanted although the slice failed.
void FillReferences(Parser& p, IH265DRef_OUTARGS& out) {
  int count = p.ref_count0;
  for (int i = 0; i < count; ++i) out.aiRefPoc[i] = p.ref_list0[i].poc;
  if (p.no_used_ref && p.poc != 0) {
    count = p.missing_count < 15 ? p.missing_count : 15;
    for (int i = 0; i < count; ++i) out.aiRefPoc[i] = p.missing[i];
  }
  if (p.cur_ref && count > 0) out.aiRefPoc[count - 1] = p.poc;
  out.iRefCount = count;
}

// sei_rbsp(): every message is skipped by its size, never past the end of the data.
void SkipSei(Parser& p, std::span<const uint8_t> rbsp) {
  size_t pos = 0;
  const size_t n = rbsp.size();
  // A last byte of 0x80 is the stop bit with its padding, not another message.
  auto more = [&] { return pos < n && !(pos == n - 1 && rbsp[pos] == 0x80); };
  while (more()) {
    // A message starts with its type and then its size, coded alike: each 0xFF adds 255 and the
    // first other byte ends the number, so FF 05 is 260. Only the size is used to move on.
    for (int field = 0; field < 2; ++field) {
      uint32_t value = 0;
      while (pos < n && rbsp[pos] == 0xFF) {
        value += 0xFF;
        ++pos;
      }
      if (pos < n) value += rbsp[pos++];
      if (field == 1) {
        if (value > kMaxUserData) p.Log(1, "Lens of user data is bigger than MAX user data lens!");
        // Comparing with the bytes left avoids a sum that could overflow; a size too large ends at
        // n.
        pos = value < n - pos ? pos + value : n;
      }
    }
  }
}

void ReportSize(const Parser& p, IH265DRef_OUTARGS& out) {
  if (p.sps[0].valid) {
    out.iWidth = p.sps[0].pic_width_in_luma_samples;
    out.iHeight = p.sps[0].pic_height_in_luma_samples;
  }
}

uint32_t HandleNal(Parser& p, std::span<uint8_t> unit, IH265DRef_OUTARGS& out) {
  if (unit.size() < 2) {
    p.Log(0, "The NAL unit of %u bytes is shorter than its header!", static_cast<unsigned>(unit.size()));
    return IH265D_ERR_NAL;
  }
  p.missing_ref = false;
  p.Log(0, "pNalUnit[0] %d, pNalUnit[1] %d!", unit[0], unit[1]);
  p.nal = ovx_h265::ParseNalHeader(unit[0], unit[1]);
  const uint8_t type = p.nal.nal_unit_type;
  const int tid = p.nal.temporal_id();
  if (p.nal.forbidden_zero_bit) p.Log(1, "The value of forbidden_zero_bit is %d, should be 0!", 1);
  if (p.nal.nuh_layer_id > 1) {
    p.Log(1, "The value of nuh_layer_id is %d, should be equal to 0 or 1!", p.nal.nuh_layer_id);
  }
  if (tid < 0) {
    p.Log(0, "The value of nuh_temporal_id is %d, should be in the range of 0~6!", tid);
    return IH265D_ERR_NAL;
  }
  if (tid != 0 && type >= 16 && type <= 23) {
    p.Log(1,
          "The value of nuh_temporal_id is %d, it should be equal to 0 when nal_unit_type is in the range of "
          "BLA_W_LP~RSV_IRAP_VCL23!",
          tid);
  }
  if (tid == 0 && (type == 3 || type == 4)) {
    p.Log(1,
          "The value of nuh_temporal_id is %d, it should not be equal to 0 when nal_unit_type is in the range of "
          "TSA_R~STSA_N!",
          0);
  }
  if (tid != 0 && (type == 32 || type == 33 || type == 36 || type == 37)) {
    p.Log(1, "The value of nuh_temporal_id is %d, it should be equal to 0 when the NAL type is %d!", tid, type);
  }
  // Rewrites the caller's stream in place. The two header bytes stay as they are, since
  // IKV265DRef_Decode reads them once more afterwards.
  const size_t payload = ovx_bitstream::RemoveEmulationPrevention(unit.subspan(2));
  const std::span<const uint8_t> rbsp(unit.data() + 2, payload);
  ovx_bitstream::BitReader reader(rbsp);

  if (ovx_h265::IsSliceSegment(type)) {
    out.eNalKind = IH265D_NAL_SLICE;
    ReportSize(p, out);
    const uint32_t r = ParseSlice(p, reader);
    out.iPoc = p.poc;
    FillReferences(p, out);
    out.eFrameType = static_cast<int32_t>(p.slice->slice_type);
    p.last_poc = out.iPoc;
    std::memcpy(p.last_refs, out.aiRefPoc, sizeof p.last_refs);
    p.last_ref_count = out.iRefCount;
    p.last_frame_type = out.eFrameType;
    if (r != 0) return r;
    if (p.current >= 0) p.dpb[p.current].in_use = true;
    // no_used_ref is also set for an intra slice with an empty reference set, so such a picture
    // can end its access unit with this warning unless its POC is 0 or it is an IDR.
    if ((p.no_used_ref && p.poc != 0) || p.current < 0) return IH265D_WARN_NO_USED_REF;
    if ((p.dpb[p.current].flags & (kOutput | kReference)) != 0 && p.first_slice_parsed) return CheckPictureSize(p);
    return 0;
  }
  switch (type) {
    case 32:
      out.eNalKind = IH265D_NAL_VPS;
      out.eFrameType = 0;
      return ovx_h265d::ParseVps(reader, tid, p.limits, p.vps, p.log) ? 0 : IH265D_ERR_VPS;
    case 33: {
      out.eNalKind = IH265D_NAL_SPS;
      out.eFrameType = 0;
      const bool ok = ovx_h265d::ParseSps(reader, p.nal.nuh_layer_id, p.limits, p.vps, p.sps, p.log);
      ReportSize(p, out);
      return ok ? 0 : IH265D_ERR_SPS;
    }
    case 34: {
      out.eNalKind = IH265D_NAL_PPS;
      out.eFrameType = 0;
      ReportSize(p, out);
      // ParsePps consumes the reader, so the ID is read from a copy; it serves as an index only
      // after ParsePps has accepted the unit.
      ovx_bitstream::BitReader peek = reader;
      const uint32_t id = peek.ReadUe();
      if (!ovx_h265d::ParsePps(reader, p.limits, p.pps, p.log)) return IH265D_ERR_PPS;
      Pps& pps = p.pps[id];
      const Sps& sps = p.sps[pps.pps_seq_parameter_set_id];
      if (!sps.valid) {
        p.Log(0, "The ID of SPS that current PPS refered is %d, which is not exist!", pps.pps_seq_parameter_set_id);
        // A PPS needs its SPS to have come before it; one without it is marked invalid again.
        pps.valid = false;
        return IH265D_ERR_PPS;
      }
      // The checks against the SPS (tile grid, CTB sizes) run now, before a slice indexes by them.
      if (!ovx_h265d::ActivatePps(pps, sps, p.tiles, p.log)) {
        pps.valid = false;
        return IH265D_ERR_PPS;
      }
      return 0;
    }
    case 36:
    case 37:
      out.eNalKind = IH265D_NAL_EOS;
      p.first_picture = true;
      return 0;
    case 39:
    case 40:
      out.eNalKind = IH265D_NAL_SEI;
      ReportSize(p, out);
      SkipSei(p, rbsp);
      // ResetOut has cleared the output for this unit, so without the repeat an SEI behind the
      // slices would wipe the picture's result.
      out.iPoc = p.last_poc;
      std::memcpy(out.aiRefPoc, p.last_refs, sizeof p.last_refs);
      out.iRefCount = p.last_ref_count;
      out.eFrameType = p.last_frame_type;
      return 0;
    default:
      p.Log(0, "The NAL type %d is not support !", type);
      return IH265D_ERR_NAL;
  }
}

void ResetOut(IH265DRef_OUTARGS& out) {
  std::memset(&out, 0, sizeof out);
  out.eNalKind = IH265D_NAL_NONE;
  out.eFrameType = 3;
}

}  // namespace

extern "C" uint32_t IKV265DRef_Create(void** handle, IH265D_INIT_PARAM* param) {
  if (handle == nullptr || param == nullptr) return IH265D_ERR_NULL;
  if (param->LogFxn == nullptr) return IH265D_ERR_NO_LOG;
  const IH265D_LogFxn log = param->LogFxn;
  void* user = param->user_context;
  auto fail = [&](uint32_t code, const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    log(user, 0, "IKV265D_Create : %s\n", text);
    return code;
  };
  if (param->MallocFxn == nullptr) return fail(IH265D_ERR_NO_MALLOC, "%s", "pstInitParam->MallocFxn is NULL !");
  if (param->FreeFxn == nullptr) return fail(IH265D_ERR_NO_FREE, "%s", "pstInitParam->FreeFxn is NULL !");
  if (param->eOutputOrder != 0 && param->eOutputOrder != 1) {
    log(user, 1, "IKV265D_Create : pstInitParam->eOutputOrder is invalid, default to be IH265D_DISPLAY_ORDER!\n");
    // Corrected in the caller's own struct, whereas the other values out of range are refused.
    param->eOutputOrder = 1;
  }
  if (param->iMaxWidth < 8 || param->iMaxWidth > 16384)
    return fail(IH265D_ERR_WIDTH, "pstInitParam->iMaxWidth should be in the range of %d ~ %d !", 8, 16384);
  if (param->iMaxHeight < 8 || param->iMaxHeight > 16384)
    return fail(IH265D_ERR_HEIGHT, "pstInitParam->iMaxHeight should be in the range of %d ~ %d !", 8, 16384);
  if (param->iMaxRefNum < 0 || param->iMaxRefNum > 15)
    return fail(IH265D_ERR_REFNUM, "pstInitParam->iMaxRefNum should be in the range of 0 ~ %d !", 15);
  if (param->iMaxVPSNum < 1 || param->iMaxVPSNum > 16)
    return fail(IH265D_ERR_VPSNUM, "pstInitParam->iMaxVPSNum should be in the range of 1 ~ %d !", 16);
  if (param->iMaxSPSNum < 1 || param->iMaxSPSNum > 16)
    return fail(IH265D_ERR_SPSNUM, "pstInitParam->iMaxSPSNum should be in the range of 1 ~ %d !", 16);
  if (param->iMaxPPSNum < 1 || param->iMaxPPSNum > 64)
    return fail(IH265D_ERR_PPSNUM, "pstInitParam->iMaxPPSNum should be in the range of 1 ~ %d !", 64);
  if (param->iBitDepth != 8 && param->iBitDepth != 10)
    return fail(IH265D_ERR_REFNUM, "%s", "pstInitParam->iBitDepth should be 8 or 10 !");
  if (param->eThreadType != 0 && param->eThreadType != 1) {
    log(user, 0, "IKV264D_Create : pstInitParam->eThreadType should be 0 or 1 !\n");
    return IH265D_ERR_THREAD;
  }
  void* raw = param->MallocFxn(user, static_cast<uint32_t>(sizeof(Parser) + 16));
  if (raw == nullptr) return fail(IH265D_ERR_MALLOC, "%s", "p_dec_obj malloc failed!");
  // One to sixteen bytes in, so that the byte before the object can hold the distance.
  uint8_t* aligned = static_cast<uint8_t*>(raw) + (16 - (reinterpret_cast<uintptr_t>(raw) & 15));
  std::memset(aligned, 0, sizeof(Parser));
  aligned[-1] = static_cast<uint8_t>(aligned - static_cast<uint8_t*>(raw));
  Parser* p = new (aligned) Parser();
  p->user = user;
  p->malloc_fxn = param->MallocFxn;
  p->free_fxn = param->FreeFxn;
  p->log_fxn = log;
  p->max_ref = param->iMaxRefNum;
  // Gives 2 to 17 entries for 0 to 15 references, so the model never outgrows dpb.
  p->dpb_size = param->iMaxRefNum + 2;
  p->limits.max_vps = param->iMaxVPSNum;
  p->limits.max_sps = param->iMaxSPSNum;
  p->limits.max_pps = param->iMaxPPSNum;
  // Rounds up to a multiple of 64: 1080 becomes 1088, 1920 stays.
  p->limits.max_width = (param->iMaxWidth + 63) & ~63;
  p->limits.max_height = (param->iMaxHeight + 63) & ~63;
  // The tile and entry-point stores are sized for the decoder's own largest picture; never accept more.
  if (p->limits.max_width > 8192) p->limits.max_width = 8192;
  if (p->limits.max_height > 4352) p->limits.max_height = 4352;
  p->log.context = p;
  p->log.write = &ForwardLog;
  p->vps = p->Table<Vps>(p->limits.max_vps);
  p->sps = p->Table<Sps>(p->limits.max_sps);
  p->pps = p->Table<Pps>(p->limits.max_pps);
  p->slice = p->Table<ovx_h265d::SliceHeader>(1);
  p->independent = p->Table<ovx_h265d::SliceHeader>(1);
  if (p->block_failed) {
    log(user, 0, "IKV265D_Create : malloc failed!\n");
    ReleaseAll(p);
    return IH265D_ERR_MALLOC;
  }
  p->tiles.Reserve(p->limits);
  p->tag = kTag;
  *handle = p;
  return 0;
}

extern "C" uint32_t IKV265DRef_Delete(void* handle) {
  uint32_t error = 0;
  Parser* p = FromHandle(handle, error);
  if (p == nullptr) return error;
  p->tag = 0;
  ReleaseAll(p);
  return 0;
}

// Reads one access unit: its units go through HandleNal in order and, once all have passed, at
// most one picture is released for output. After an early return the output holds what the last
// unit read left in it.
extern "C" uint32_t IKV265DRef_Decode(void* handle, IH265D_INARGS* in_args, IH265DRef_OUTARGS* out_args) {
  if (in_args == nullptr) return IH265D_ERR_NULL;
  in_args->DecodeMode = 0;
  uint32_t error = 0;
  Parser* p = FromHandle(handle, error);
  if (p == nullptr) return error;
  if (in_args->pStream == nullptr) {
    p->Log(0, "pstInArgs->pStream is NULL !");
    return IH265D_ERR_NULL;
  }
  if (out_args == nullptr) {
    p->Log(0, "pstOutArgs is NULL !");
    return IH265D_ERR_NULL;
  }
  p->ts_low = in_args->uiTimeStampLow;
  p->ts_high = in_args->uiTimeStampHigh;
  if (in_args->iStreamSize < 3) return IH265D_ERR_NULL;
  const std::span<uint8_t> stream(in_args->pStream, static_cast<size_t>(in_args->iStreamSize));
  if (!ovx_bitstream::FindStartCode(stream)) return IH265D_ERR_NULL;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  bool picture = false;
  ResetOut(*out_args);
  while (auto view = splitter.Next()) {
    ResetOut(*out_args);
    // The view is mapped back to the caller's writable bytes, which HandleNal unescapes in place.
    const size_t offset = static_cast<size_t>(view->bytes.data() - stream.data());
    const std::span<uint8_t> unit = stream.subspan(offset, view->bytes.size());
    const uint32_t r = HandleNal(*p, unit, *out_args);
    // Types below 32 are slices and their reserved kin, so an access unit of parameter sets or SEI
    // alone releases no picture.
    if (unit.size() >= 2 && ovx_h265::ParseNalHeader(unit[0], unit[1]).nal_unit_type < 32) picture = true;
    if (r != 0) return r;  // a failure or warning ends the access unit; later units are not read
  }
  // A release clears one output mark; marks left standing would keep entries taken and fill the
  // model.
  if (picture && !OutputPicture(*p, *out_args)) {
    p->Log(1, "The NAL type is NAL_RASL,which is not display and not used as reference pictures !");
  }
  return p->missing_ref ? IH265D_WARN_MISSING_REF : 0;
}

// Leaves out the parameter sets, the reference lists and the values kept for SEI, so a state
// loaded later works with the parameter sets the parser holds by then.
extern "C" uint32_t IKV265DRef_SavePictureState(void* handle, IH265DRef_PICTURE_STATE* state) {
  uint32_t error = 0;
  Parser* p = FromHandle(handle, error);
  if (p == nullptr) return error;
  if (state == nullptr) return IH265D_ERR_NULL;
  PictureState s;
  s.prev_poc_tid0 = p->prev_poc_tid0;
  s.first_picture = p->first_picture;
  s.no_rasl_output = p->no_rasl_output;
  s.first_slice_parsed = p->first_slice_parsed;
  s.independent_parsed = p->independent_parsed;
  s.cvs = p->cvs;
  s.prev_nal_type = p->prev_nal_type;
  s.first_slice_tid = p->first_slice_tid;
  s.poc = p->poc;
  s.current = p->current;
  std::memcpy(s.dpb, p->dpb, sizeof s.dpb);
  std::memset(state, 0, sizeof *state);
  std::memcpy(state, &s, sizeof s);
  return 0;
}

extern "C" uint32_t IKV265DRef_LoadPictureState(void* handle, const IH265DRef_PICTURE_STATE* state) {
  uint32_t error = 0;
  Parser* p = FromHandle(handle, error);
  if (p == nullptr) return error;
  if (state == nullptr) return IH265D_ERR_NULL;
  PictureState s;
  std::memcpy(static_cast<void*>(&s), state, sizeof s);
  // A state from another handle could name a picture this one does not hold.
  if (s.current < -1 || s.current >= p->dpb_size) return IH265D_ERR_HANDLE;
  // Nothing is written before the check above, so a refused state leaves the parser as it was.
  p->prev_poc_tid0 = s.prev_poc_tid0;
  p->first_picture = s.first_picture;
  p->no_rasl_output = s.no_rasl_output;
  p->first_slice_parsed = s.first_slice_parsed;
  p->independent_parsed = s.independent_parsed;
  p->cvs = s.cvs;
  p->prev_nal_type = s.prev_nal_type;
  p->first_slice_tid = s.first_slice_tid;
  p->poc = s.poc;
  p->current = s.current;
  std::memcpy(p->dpb, s.dpb, sizeof s.dpb);
  return 0;
}
