#include "h265_decoder/decoder/decoder.h"

#include <algorithm>
#include <new>

#include "bitstream/emulation_prevention.h"
#include "h265_decoder/bitstream/nal_unit.h"
#include "h265_decoder/bitstream/rbsp_reader.h"
#include "h265_decoder/ctu/slice_decoder.h"
#include "h265_decoder/filter/loop_filters.h"

#if defined(__SANITIZE_ADDRESS__)
#define OVX_H265D_POISON_SPARE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVX_H265D_POISON_SPARE 1
#endif
#endif
#if defined(OVX_H265D_POISON_SPARE)
#include <sanitizer/asan_interface.h>
#endif

namespace ovx_h265d {
namespace {

using ovx_h265::NalType;

bool IsRasl(uint8_t type) { return type == 8 || type == 9; }
bool IsRadl(uint8_t type) { return type == 6 || type == 7; }
bool IsBla(uint8_t type) { return type >= 16 && type <= 18; }

// POC arithmetic wraps instead of overflowing on garbage input.
int32_t WrapAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The long-term entries of a slice after derivation (8.3.2): a full POC, or the POC's low bits.
struct H265D_LT_INFO {
  uint32_t count = 0;
  std::array<int32_t, kMaxLongTermPics> pocLt{};
  std::array<bool, kMaxLongTermPics> full{};  // delta_poc_msb_present_flag
  std::array<bool, kMaxLongTermPics> used{};  // used_by_curr_pic_lt_flag
};

H265D_LT_INFO DeriveLongTermPocs(int32_t poc, const H265D_SPS& sps, const H265D_SLICE_HEADER& h) {
  const int32_t max_lsb = 1 << sps.log2_max_pic_order_cnt_lsb;
  H265D_LT_INFO lt;
  lt.count = std::min<uint32_t>(h.num_long_term_sps + h.num_long_term_pics, kMaxLongTermPics);
  for (uint32_t i = 0; i < lt.count; ++i) {
    int32_t value = static_cast<int32_t>(h.poc_lsb_lt[i]);
    lt.full[i] = h.delta_poc_msb_present_flag[i] != 0;
    if (lt.full[i]) {
      value = WrapAdd(WrapAdd(value, poc),
                      -(static_cast<int64_t>(h.delta_poc_msb_cycle_lt[i]) * max_lsb) - (poc & (max_lsb - 1)));
    }
    lt.pocLt[i] = value;
    lt.used[i] = h.used_by_curr_pic_lt_flag[i] != 0;
  }
  return lt;
}

// The unit buffer keeps its room between units, so a read a few bytes past a short unit's end would stay
// inside it. Under AddressSanitizer that room is poisoned while a unit is decoded, and made whole again
// before the buffer is written or given back.
void PoisonSpareRoom([[maybe_unused]] const std::pmr::vector<uint8_t>& buffer) {
#if defined(OVX_H265D_POISON_SPARE)
  ASAN_POISON_MEMORY_REGION(buffer.data() + buffer.size(), buffer.capacity() - buffer.size());
#endif
}

void UnpoisonSpareRoom([[maybe_unused]] const std::pmr::vector<uint8_t>& buffer) {
#if defined(OVX_H265D_POISON_SPARE)
  ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.capacity());
#endif
}

}  // namespace

H265D_DEC_OBJ::H265D_DEC_OBJ(const ParamLimits& limits, const ParamLog& log, const ovx_engine::CpuInfo& cpu,
                             int workers, const PictureMemory* memory, const DecoderAllocator& alloc)
    : limits_(limits),
      log_(log),
      alloc_(alloc),
      apstVps(static_cast<size_t>(limits.max_vps), alloc),
      apstSps(static_cast<size_t>(limits.max_sps), alloc),
      apstPps(static_cast<size_t>(limits.max_pps), alloc),
      rbsp_(alloc),
      dpb_(kMaxDpbSize + 1, alloc),
      usable_dpb_(dpb_),
      state_(alloc),
      active_sets_{H265D_PIC_GEOMETRY(alloc), H265D_PIC_GEOMETRY(alloc)},
      immediate_ops_(alloc),
      snapshots_(alloc),
      filtered_(alloc),
      SaoCopyPlane(alloc),
      loop_filter_(alloc) {
  cpu_flags_ = KernelTableInit(dsp_, cpu);
  if (memory) {
    memory_ = *memory;
    // No parameter set may describe a picture larger than the buffers.
    limits_.max_width = std::min(limits_.max_width, memory_.layout.max_width);
    limits_.max_height = std::min(limits_.max_height, memory_.layout.max_height);
    usable_dpb_ = usable_dpb_.first(std::min(memory_.picture_count, dpb_.size()));
    Reserve();
  }
  if (workers > 0) ThreadsStart(workers);
}

void H265D_DEC_OBJ::ThreadsStart(int workers) {
  pool_ = std::make_unique<H265D_THREAD_POOL>(workers);
  rows_ = std::make_unique<ReconRows>(*pool_);
}

void H265D_DEC_OBJ::ThreadsStop() {
  if (!rows_) return;
  rows_->Finish();
  rows_.reset();
  pool_.reset();
}

// What does not grow with the picture is taken now. What does (the block state, the motion fields, the
// scan and filter tables) is taken for the stream's pictures as their parameter sets take effect
// (GrowWorkingState): the decoder then asks for no memory while it decodes pictures of a size it has seen,
// in up to kReservedSlices slices, but for the unescaped payload of a unit larger than any before it.
void H265D_DEC_OBJ::Reserve() {
  for (H265D_PICTURE& e : usable_dpb_) e.user_data.reserve(kMaxUserDataBytes);
  // The unescaped payload of a NAL unit grows with the units the stream carries (a picture's slice can
  // take up to a raw picture's size, which a small stream never nears).
  rbsp_.reserve(kFirstRbspBytes);
  // The most steps a 64x64 CTU can record: intra prediction and a residual block for every 4x4 luma
  // block and each chroma block of every 8x8, and two prediction blocks for every 8x8.
  immediate_ops_.ops.reserve(4096 / 16 * 2 + 4096 / 64 * 4 + 4096 / 64 * 2);
  immediate_ops_.coeffs.reserve(3 * 4096 / 2);
  for (int i = 0; i < kReservedSlices; ++i) snapshots_.emplace_back();
}

// A handle declared for large pictures that receives small ones holds working state for the small ones
// only. Everything is reserved before the new picture changes anything, so that a refusal (the caller's
// allocator out of memory) leaves the decoder as it was, to try again with the next picture.
void H265D_DEC_OBJ::GrowWorkingState(int width, int height) {
  // Whole CTBs of the largest size: the block arrays cover the CTBs that overhang the picture.
  constexpr int kMaxCtbSize = 64;
  const auto whole = [](int v) { return (v + kMaxCtbSize - 1) / kMaxCtbSize * kMaxCtbSize; };
  const int w = std::max(whole(width), grown_width_);
  const int h = std::max(whole(height), grown_height_);
  if (w == grown_width_ && h == grown_height_) return;
  state_.Reserve(w, h);
  for (H265D_PICTURE& e : usable_dpb_) e.pMotionField.Reserve(w, h);
  ParamLimits grown = limits_;
  grown.max_width = w;
  grown.max_height = h;
  for (H265D_PIC_GEOMETRY& sets : active_sets_) {
    sets.tiles.Reserve(grown);
    sets.min_tb_addr_zs.reserve(static_cast<size_t>(w / 4) * (h / 4));
  }
  loop_filter_.Reserve(w, h);
  grown_width_ = w;
  grown_height_ = h;
}

H265D_DEC_OBJ::~H265D_DEC_OBJ() {
  ThreadsStop();
  UnpoisonSpareRoom(rbsp_);
}

NalStatus H265D_DEC_OBJ::DecodeNalUnit(std::span<const uint8_t> unit) {
  const NalUnitInfo info = ClassifyNalUnit(unit);
  if (info.action == NalAction::kRefuse) return NalStatus::kBadNal;
  const uint8_t type = info.header.nal_unit_type;
  if (info.action == NalAction::kSkip) {
    // After an end of sequence or of bitstream the next picture starts decoding afresh; one of another
    // layer ends nothing of the base layer.
    if (info.header.nuh_layer_id == 0 &&
        (type == static_cast<uint8_t>(NalType::kEos) || type == static_cast<uint8_t>(NalType::kEob))) {
      FinishPicture();
      after_eos_ = true;
    }
    return NalStatus::kSkipped;
  }
  EbspToRbsp(info.payload);
  H265D_BITSTREAM reader;
  BitReaderInit(reader, rbsp_);
  switch (static_cast<NalType>(type)) {
    case NalType::kVps:
      return ParseVps(reader, info.header.temporal_id(), limits_, apstVps.data(), log_) ? NalStatus::kOk
                                                                                        : NalStatus::kBadParameterSet;
    case NalType::kSps:
      return ParseSps(reader, info.header.nuh_layer_id, limits_, apstVps.data(), apstSps.data(), log_)
                 ? NalStatus::kOk
                 : NalStatus::kBadParameterSet;
    case NalType::kPps:
      return ParsePps(reader, limits_, apstPps.data(), log_) ? NalStatus::kOk : NalStatus::kBadParameterSet;
    case NalType::kPrefixSei:
    case NalType::kSuffixSei:
      return ParseSei(rbsp_, pstSeiStore, log_) ? NalStatus::kOk : NalStatus::kBadSei;
    default:
      break;
  }
  if (ovx_h265::IsSliceSegment(type)) return DecodeSlice(info.header, rbsp_);
  return NalStatus::kSkipped;
}

void H265D_DEC_OBJ::EbspToRbsp(std::span<const uint8_t> payload) {
  UnpoisonSpareRoom(rbsp_);
  // Doubling, so that a stream whose units grow a little at a time does not copy each time; a failure
  // leaves the buffer as it was and the unit undecoded.
  if (payload.size() > rbsp_.capacity()) rbsp_.reserve(std::max(payload.size(), 2 * rbsp_.capacity()));
  rbsp_.assign(payload.begin(), payload.end());
  rbsp_.resize(ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(rbsp_)));
  PoisonSpareRoom(rbsp_);
}

NalStatus H265D_DEC_OBJ::DecodeSlice(const H265D_NAL_HEADER& nal, std::span<const uint8_t> rbsp) {
  H265D_BITSTREAM reader;
  BitReaderInit(reader, rbsp);
  H265D_SLICE_HEADER h;
  // The first slice segment of a picture may not continue anything.
  const bool first_bit = !rbsp.empty() && (rbsp[0] & 0x80);
  if (first_bit) FinishPicture();
  if (!ParseSliceSegmentHeader(reader, nal, limits_, apstVps.data(), apstSps.data(), apstPps.data(),
                               independent_valid_ ? &independent_ : nullptr, h, log_)) {
    if (!first_bit && current_) picture_failed_ = true;
    return NalStatus::kBadSlice;
  }
  // The pictures other than this one that the slice may predict from; none are counted for I slices.
  const H265D_PPS& slot = apstPps[h.slice_pic_parameter_set_id];
  const bool current_ref =
      slot.pps_curr_pic_ref_enabled_flag && PpsExtensionsApply(apstSps[slot.pps_seq_parameter_set_id]);
  const uint32_t refs = h.num_pic_total_curr - (current_ref ? 1 : 0);
  if (!h.IsIntra() && refs > static_cast<uint32_t>(limits_.max_refs)) {
    LogMessage(log_, kLogError, "IKV265D_Decode : The value of RefPic is %u, should be less than or equal to %d!", refs,
               limits_.max_refs);
    if (!first_bit && current_) picture_failed_ = true;
    return NalStatus::kTooManyReferences;
  }
  if (h.first_slice_segment_in_pic_flag) {
    const NalStatus status = StartPicture(nal, h);
    if (status != NalStatus::kOk) return status;
  } else if (!current_ || h.slice_pic_parameter_set_id != sets_->pps.pps_pic_parameter_set_id) {
    if (current_) picture_failed_ = true;
    return NalStatus::kBadSlice;  // no picture to continue, or one of another PPS
  } else if (std::optional<H265D_PPS> scratch;
             apstSps[slot.pps_seq_parameter_set_id] != sets_->sps ||
             EffectivePps(slot, apstSps[slot.pps_seq_parameter_set_id], scratch) != sets_->pps) {
    // A set of the picture was replaced by other contents since its first slice segment: this header was
    // read with sets that its CTUs are not decoded with.
    LogMessage(log_, kLogError, "IKV265D_Decode : the parameter sets changed within a picture!");
    picture_failed_ = true;
    return NalStatus::kBadSlice;
  } else if (nal.temporal_id() != picture_temporal_id_) {
    LogMessage(log_, kLogError,
               "IKV265D_Decode : the value of nuh_temporal_id is %d, it is not equal to firstSliceSegment "
               "nuh_temporal_id!",
               nal.temporal_id());
    picture_failed_ = true;
    return NalStatus::kBadSlice;
  }
  // A picture that lost a slice segment cannot go on: its CTUs would not continue where the last
  // decoded ones ended.
  if (picture_failed_) return NalStatus::kBadSliceData;
  // The slice's record is had before the slice changes anything, so that a refusal leaves it to be sent again.
  if (snapshots_used_ == snapshots_.size()) snapshots_.emplace_back();
  if (!h.dependent_slice_segment_flag) {
    independent_ = h;
    independent_valid_ = true;
    if (!h.first_slice_segment_in_pic_flag) {
      ++slice_index_;
      ApplyRps(nal, h, current_->poc);
      CheckRefSizes();
    }
    if (!BuildRefLists(h)) {
      LogMessage(log_, kLogError, "IKV265D_Decode : some of the refrence frames is not exist!");
      missing_reference_ = true;
      picture_failed_ = true;  // the picture is abandoned, and dropped like any other that did not complete
      return NalStatus::kBadSlice;
    }
    BuildInterRefs(h);
  }
  pstSliceHeader = h;
  current_->iMinSliceType = std::min<int>(current_->iMinSliceType, static_cast<int>(h.slice_type));
  const size_t start = h.header_bits / 8;
  if (start > rbsp.size()) {
    picture_failed_ = true;
    return NalStatus::kBadSlice;
  }
  // The slice segment must go on where the previous one ended: the loop filters of each CTU need its
  // left and upper neighbours done.
  const auto ctbs_in_pic = sets_->sps.pic_width_in_ctbs * sets_->sps.pic_height_in_ctbs;
  if (h.slice_segment_address >= ctbs_in_pic || sets_->tiles.ctb_addr_rs_to_ts[h.slice_segment_address] != LcuCnt) {
    picture_failed_ = true;
    return NalStatus::kBadSliceData;
  }
  SliceSnapshot& snapshot = snapshots_[snapshots_used_++];
  snapshot.header = pstSliceHeader;
  snapshot.refs = inter_refs_;
  SliceResult result;
  try {
    result = slice_decoder_->DecodeSliceData(snapshot.header, slice_index_, rbsp.subspan(start), snapshot.refs);
  } catch (const std::bad_alloc&) {
    // Its CTUs are decoded in part: the picture cannot go on, and the slice is not to be decoded again.
    picture_failed_ = true;
    return NalStatus::kNoMemory;
  }
  if (result != SliceResult::kOk) {
    // A slice that does not decode abandons the picture: its CTBs would otherwise be decoded again.
    picture_failed_ = true;
    return result == SliceResult::kUnsupported ? NalStatus::kUnsupported : NalStatus::kBadSliceData;
  }
  const int ctbs = static_cast<int>(sets_->sps.pic_width_in_ctbs * sets_->sps.pic_height_in_ctbs);
  LcuCnt = static_cast<int>(std::count(state_.ctb_decoded.begin(), state_.ctb_decoded.end(), 1));
  if (LcuCnt == ctbs) {
    try {
      FinishPicture();
    } catch (const std::bad_alloc&) {
      return NalStatus::kNoMemory;  // the picture is done; one that could not be put out waits for the next call
    }
  }
  return missing_reference_ ? NalStatus::kMissingReference : NalStatus::kOk;
}

// 8.3.1: the picture order count of the picture that the slice segment starts.
int32_t H265D_DEC_OBJ::DecodePicOrderCnt(const H265D_SLICE_HEADER& h, const H265D_SPS& sps, bool irap) const {
  const int32_t max_lsb = 1 << sps.log2_max_pic_order_cnt_lsb;
  const int32_t lsb = static_cast<int32_t>(h.slice_pic_order_cnt_lsb);
  int32_t msb = 0;
  if (!(irap && no_rasl_output_)) {
    const int32_t prev_lsb = prev_tid0_poc_ & (max_lsb - 1);
    const int32_t prev_msb = WrapAdd(prev_tid0_poc_, -prev_lsb);
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = WrapAdd(prev_msb, max_lsb);
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = WrapAdd(prev_msb, -max_lsb);
    } else {
      msb = prev_msb;
    }
  }
  return WrapAdd(msb, lsb);
}

// prevTid0Pic (8.3.1): the last picture of temporal layer 0 that is no RASL, RADL or sub-layer
// non-reference picture.
void H265D_DEC_OBJ::UpdatePrevTid0State(const H265D_NAL_HEADER& nal, int32_t poc) {
  const uint8_t type = nal.nal_unit_type;
  if (nal.temporal_id() == 0 && !IsRasl(type) && !IsRadl(type) && !ovx_h265::IsSubLayerNonReference(type))
    prev_tid0_poc_ = poc;
}

// C.5.2.2: the record the new picture takes, once the reference picture set has marked the buffer: a
// free one, else one that bumping pictures out frees, else (every slot holds a picture of the set) that
// of the oldest picture, so the stream can go on.
H265D_PICTURE* H265D_DEC_OBJ::AllocCurrentPicture() {
  const auto free_slot = [this]() -> H265D_PICTURE* {
    for (auto& e : usable_dpb_)
      if (!e.in_use) return &e;
    return nullptr;
  };
  H265D_PICTURE* slot = free_slot();
  for (int attempt = 0; attempt <= kMaxDpbSize && !slot; ++attempt) {
    Bump();
    RemoveUnused();
    slot = free_slot();
  }
  if (!slot) {
    // Every slot still holds a picture of the set: drop the oldest so the stream can go on. The lists
    // that name it see a missing picture, not the new one in its slot.
    slot = &*std::min_element(usable_dpb_.begin(), usable_dpb_.end(),
                              [](const H265D_PICTURE& a, const H265D_PICTURE& b) { return a.poc < b.poc; });
    if (slot->needed_for_output) ++dropped_;
    const int evicted = static_cast<int>(slot - dpb_.data());
    for (const int l : {ST_CURR_BEF, ST_CURR_AFT, LT_CURR}) {
      const std::span<int8_t> pics = pstRpsList[static_cast<size_t>(l)].Pics();
      std::replace(pics.begin(), pics.end(), static_cast<int8_t>(evicted), int8_t{-1});
    }
  }
  return slot;
}

bool H265D_DEC_OBJ::DerivePicGeometry(const H265D_SPS& sps, const H265D_PPS& pps) {
  // The tables derived from the sets are kept while the sets stay the same, field for field (the PPS as
  // its SPS reads it).
  std::optional<H265D_PPS> scratch;
  if (sets_ && sets_->sps == sps && sets_->pps == EffectivePps(pps, sps, scratch)) return true;
  GrowWorkingState(static_cast<int>(sps.pic_width_in_luma_samples), static_cast<int>(sps.pic_height_in_luma_samples));
  H265D_PIC_GEOMETRY* sets = sets_ == &active_sets_[0] ? &active_sets_[1] : &active_sets_[0];
  sets->sps = sps;
  sets->pps = pps;
  if (!ActivatePps(sets->pps, sets->sps, sets->tiles, log_)) return false;
  BuildScalingFactors(ActiveScalingList(sets->pps, sets->sps), sets->scaling);
  BuildZscanTable(*sets);
  sets_ = sets;
  return true;
}

NalStatus H265D_DEC_OBJ::StartPicture(const H265D_NAL_HEADER& nal, const H265D_SLICE_HEADER& h) {
  const H265D_PPS& pps = apstPps[h.slice_pic_parameter_set_id];
  const H265D_SPS& sps = apstSps[pps.pps_seq_parameter_set_id];
  const uint8_t type = nal.nal_unit_type;
  const bool irap = ovx_h265::IsIrap(type);
  if (irap) no_rasl_output_ = ovx_h265::IsIdr(type) || IsBla(type) || iFirstPicPending || after_eos_;
  if (iFirstPicPending && !irap) return NalStatus::kBadSlice;  // nothing to predict from yet
  // RASL pictures of an IRAP that starts decoding refer to pictures that were never received.
  if (IsRasl(type) && no_rasl_output_) return NalStatus::kSkipped;

  if (!DerivePicGeometry(sps, pps)) return NalStatus::kBadParameterSet;
  max_num_reorder_ = sps.temporal_layer[sps.sps_max_sub_layers_minus1].sps_max_num_reorder_pics;

  const int32_t poc = DecodePicOrderCnt(h, sps, irap);
  UpdatePrevTid0State(nal, poc);

  // C.5.2.2: an IRAP picture that starts a new sequence empties the buffer first.
  // A CRA picture here follows an end of sequence: its earlier pictures go without output, whatever
  // no_output_of_prior_pics_flag says (C.5.2.2).
  if (irap && no_rasl_output_ && !iFirstPicPending) {
    if (!h.no_output_of_prior_pics_flag && type != static_cast<uint8_t>(NalType::kCraNut)) OutputAll();
    for (auto& e : dpb_) e.in_use = e.short_term = e.long_term = e.needed_for_output = false;
  }

  // C.5.2.2: the picture's reference picture set marks the buffer before a slot is chosen, so that
  // the pictures it drops (and those that never completed) leave first. Only then are pictures bumped
  // out until one is free.
  missing_reference_ = false;
  ApplyRps(nal, h, poc);
  RemoveUnused();
  H265D_PICTURE* const slot = AllocCurrentPicture();
  // Everything up to here can be done again for the same slice segment: the memory of the picture is
  // taken before it takes the slot, so that a refusal (or one in putting out the pictures bumped above)
  // leaves the slot free and the stream's state as it was, and the same slice segment starts it again.
  TakePictureMemory(*slot, sps);
  iFirstPicPending = false;
  after_eos_ = false;
  slot->in_use = true;
  slot->poc = poc;
  slot->short_term = slot->long_term = false;
  slot->needed_for_output = h.pic_output_flag && !(IsRasl(type) && no_rasl_output_);
  slot->iDecoded = false;
  slot->iMinSliceType = 2;
  slot->time_stamp = time_stamp_;
  slot->stream_bytes = stream_bytes_;
  stream_bytes_ = 0;
  slot->error_before = error_before_;
  error_before_ = false;
  slot->vui = PictureVui{};
  if (sps.vui.aspect_ratio_info_present_flag) slot->vui.aspect_ratio_idc = sps.vui.aspect_ratio_idc;
  slot->vui.sar_width = sps.vui.sar_width;
  slot->vui.sar_height = sps.vui.sar_height;
  if (const H265D_VPS* vps = active_vps()) {
    slot->vui.num_units_in_tick = vps->vps_num_units_in_tick;
    slot->vui.time_scale = vps->vps_time_scale;
  }
  // Pictures still waiting when another SPS takes over keep the window of their own.
  slot->crop = {};
  if (sps.conformance_window_flag) {
    slot->crop = {static_cast<int>(sps.conf_win_left_offset) * 2, static_cast<int>(sps.conf_win_right_offset) * 2,
                  static_cast<int>(sps.conf_win_top_offset) * 2, static_cast<int>(sps.conf_win_bottom_offset) * 2};
  }
  // User data sent before the picture belong to it.
  slot->user_data.assign(
      pstSeiStore.user_data.begin(),
      pstSeiStore.user_data.begin() + std::min<size_t>(pstSeiStore.user_data_length, pstSeiStore.user_data.size()));
  pstSeiStore.user_data_length = 0;
  // With workers, they clear the picture's arrays while the calling thread takes a share.
  if (pool_) {
    state_.Resize(*sets_);
    const int parts = 4 * pool_->size();
    pool_->Run(parts, [this, parts](int part) {
      state_.ClearPart(static_cast<size_t>(part), static_cast<size_t>(parts));
      return true;
    });
  } else {
    state_.Reset(*sets_);
  }
  state_.poc = poc;
  slot->pMotionField.Reset(static_cast<int>(sps.pic_width_in_luma_samples),
                           static_cast<int>(sps.pic_height_in_luma_samples), poc);
  current_ = slot;
  picture_temporal_id_ = nal.temporal_id();
  snapshots_used_ = 0;
  // A picture that predicts from itself reads its own samples as they are made: it is made in parsing
  // order on this thread.
  CtuSink* sink;
  const bool by_rows = rows_ && !sets_->pps.pps_curr_pic_ref_enabled_flag;
  loop_filter_.Start(*sets_, state_, dsp_, current_->frame, filtered_, SaoCopyPlane, by_rows);
  if (by_rows) {
    rows_->DecodePictureThreaded(*sets_, state_, current_->frame, dsp_, loop_filter_);
    sink = rows_.get();
  } else {
    immediate_.emplace(*sets_, state_, current_->frame, dsp_, immediate_ops_, loop_filter_);
    sink = &*immediate_;
  }
  slice_decoder_.emplace(*sets_, state_, current_->pMotionField, current_->frame, dsp_, *sink, log_);
  slice_index_ = 0;
  LcuCnt = 0;
  picture_failed_ = false;
  CheckRefSizes();
  return NalStatus::kOk;
}

void H265D_DEC_OBJ::TakePictureMemory(H265D_PICTURE& slot, const H265D_SPS& sps) {
  if (rows_) rows_->Size(*sets_);
  if (slot.frame.width() != sps.pic_width_in_luma_samples || slot.frame.height() != sps.pic_height_in_luma_samples) {
    Lay(slot.frame, memory_.picture_count == 0 ? nullptr : memory_.pictures[static_cast<size_t>(&slot - dpb_.data())],
        sps.pic_width_in_luma_samples, sps.pic_height_in_luma_samples);
  }
  slot.frame.MarkUnextended();
  const auto fit = [&](Frame& frame, uint8_t* buffer) {
    if (frame.width() != slot.frame.width() || frame.height() != slot.frame.height())
      Lay(frame, buffer, slot.frame.width(), slot.frame.height());
    frame.MarkUnextended();
  };
  fit(filtered_, memory_.filtered);
  if (sps.sample_adaptive_offset_enabled_flag) fit(SaoCopyPlane, memory_.sao_copy);
}

void H265D_DEC_OBJ::ApplyRps(const H265D_NAL_HEADER& nal, const H265D_SLICE_HEADER& h, int32_t poc) {
  for (H265D_RPS_LIST& list : pstRpsList) list.iNumPic = 0;
  const bool irap = ovx_h265::IsIrap(nal.nal_unit_type);
  if (irap && no_rasl_output_) {
    for (auto& e : dpb_)
      if (&e != current_) e.short_term = e.long_term = false;
    FreeIncomplete();
    return;
  }
  if (ovx_h265::IsIdr(nal.nal_unit_type)) {
    FreeIncomplete();
    return;
  }
  const int32_t max_lsb = 1 << sets_->sps.log2_max_pic_order_cnt_lsb;
  std::array<bool, kMaxDpbSize + 1> keep{};
  // The reference picture with POC `value` (or with those low bits, unless `full`), as 8.3.2 finds it.
  const auto FindRefPicByPoc = [&](int32_t value, bool full, bool want_long) {
    for (size_t i = 0; i < dpb_.size(); ++i) {
      const H265D_PICTURE& e = dpb_[i];
      if (&e == current_ || !e.is_reference()) continue;
      if (want_long ? false : e.long_term) continue;
      if ((full ? e.poc : (e.poc & (max_lsb - 1))) == value) return e.iDecoded ? static_cast<int>(i) : kIncompleteRef;
    }
    return -1;
  };
  // Long-term entries first (8.3.2): they may name pictures that were short-term until now.
  const H265D_LT_INFO lt = DeriveLongTermPocs(poc, sets_->sps, h);
  for (uint32_t i = 0; i < lt.count; ++i) {
    const int idx = FindRefPicByPoc(lt.pocLt[i], lt.full[i], true);
    if (lt.used[i]) {
      pstRpsList[LT_CURR].Add(idx);
    } else {
      pstRpsList[LT_FOLL].Add(idx);
    }
  }
  const H265D_ST_RPS& rps = h.st_rps;
  for (int i = 0; i < rps.num_negative_pics; ++i) {
    const int idx = FindRefPicByPoc(WrapAdd(poc, rps.delta_poc_s0[static_cast<size_t>(i)]), true, false);
    if (rps.used_by_curr_pic_s0[static_cast<size_t>(i)]) {
      pstRpsList[ST_CURR_BEF].Add(idx);
    } else {
      pstRpsList[ST_FOLL].Add(idx);
    }
  }
  for (int i = 0; i < rps.num_positive_pics; ++i) {
    const int idx = FindRefPicByPoc(WrapAdd(poc, rps.delta_poc_s1[static_cast<size_t>(i)]), true, false);
    if (rps.used_by_curr_pic_s1[static_cast<size_t>(i)]) {
      pstRpsList[ST_CURR_AFT].Add(idx);
    } else {
      pstRpsList[ST_FOLL].Add(idx);
    }
  }
  std::array<bool, kMaxDpbSize + 1> is_long{};
  for (const int l : {LT_CURR, LT_FOLL}) {
    for (const int8_t idx : pstRpsList[static_cast<size_t>(l)].Pics())
      if (idx >= 0) keep[static_cast<size_t>(idx)] = is_long[static_cast<size_t>(idx)] = true;
  }
  for (const int l : {ST_CURR_BEF, ST_CURR_AFT, ST_FOLL}) {
    for (const int8_t idx : pstRpsList[static_cast<size_t>(l)].Pics())
      if (idx >= 0) keep[static_cast<size_t>(idx)] = true;
  }
  // The first record stands in for a missing picture that the current picture may use: it stays.
  for (const int l : {ST_CURR_BEF, ST_CURR_AFT, LT_CURR}) {
    const std::span<const int8_t> pics = std::as_const(pstRpsList[static_cast<size_t>(l)]).Pics();
    if (std::count(pics.begin(), pics.end(), int8_t{-1}) > 0) keep[0] = true;
  }
  for (size_t i = 0; i < dpb_.size(); ++i) {
    H265D_PICTURE& e = dpb_[i];
    if (&e == current_) continue;
    if (!keep[i]) {
      e.short_term = e.long_term = false;
    } else if (is_long[i]) {
      e.short_term = false;
      e.long_term = true;
    }
  }
  // Pictures that never completed were found above, so that a list naming one refuses the slice; they
  // leave the buffer now.
  FreeIncomplete();
}

// Pictures of another size cannot be predicted from; missing ones ("no reference picture") are
// replaced when the lists are built.
void H265D_DEC_OBJ::CheckRefSizes() {
  const auto check = [&](int8_t& idx) {
    if (idx == kIncompleteRef) return;
    if (idx >= 0 && (dpb_[static_cast<size_t>(idx)].frame.width() != current_->frame.width() ||
                     dpb_[static_cast<size_t>(idx)].frame.height() != current_->frame.height()))
      idx = -1;
    if (idx < 0) missing_reference_ = true;
  };
  for (const int l : {ST_CURR_BEF, ST_CURR_AFT, LT_CURR})
    for (int8_t& idx : pstRpsList[static_cast<size_t>(l)].Pics()) check(idx);
}

void H265D_DEC_OBJ::FreeIncomplete() {
  for (auto& e : dpb_) {
    if (&e == current_ || !e.in_use || e.iDecoded) continue;
    if (e.needed_for_output) ++dropped_;
    e.in_use = e.needed_for_output = e.short_term = e.long_term = false;
  }
}

bool H265D_DEC_OBJ::BuildRefLists(const H265D_SLICE_HEADER& h) {
  for (auto& list : ref_list_) list.fill(-1);
  if (h.IsIntra()) return true;
  // With current picture referencing the picture being decoded follows the other candidates.
  const bool current_ref = sets_->pps.pps_curr_pic_ref_enabled_flag != 0;
  const int current_idx = static_cast<int>(current_ - dpb_.data());
  const H265D_RPS_LIST& before = pstRpsList[ST_CURR_BEF];
  const H265D_RPS_LIST& after = pstRpsList[ST_CURR_AFT];
  const H265D_RPS_LIST& lt_curr = pstRpsList[LT_CURR];
  const int total = before.iNumPic + after.iNumPic + lt_curr.iNumPic + (current_ref ? 1 : 0);
  // A missing picture is replaced by the first record, which must then hold a complete picture of
  // this one's size.
  const H265D_PICTURE& first = dpb_[0];
  const bool stand_in_usable = &first != current_ && first.iDecoded && first.frame.width() == current_->frame.width() &&
                               first.frame.height() == current_->frame.height();
  if (total == 0) return stand_in_usable;  // every entry is missing
  bool usable = true;
  for (int l = 0; l < (h.IsB() ? 2 : 1); ++l) {
    const uint32_t active = l == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
    const int entries = std::max<int>(static_cast<int>(active), total);
    std::array<int, 64> temp{};
    int n = 0;
    while (n < entries) {
      // List 0 takes the pictures before the current one first, list 1 those after it.
      for (const H265D_RPS_LIST* list : {l == 0 ? &before : &after, l == 0 ? &after : &before, &lt_curr}) {
        for (int i = 0; i < list->iNumPic && n < entries; ++i)
          temp[static_cast<size_t>(n++)] = list->acDpbIdx[static_cast<size_t>(i)];
      }
      if (current_ref && n < entries) temp[static_cast<size_t>(n++)] = current_idx;
    }
    const bool modified = l == 0 ? h.ref_pic_list_modification_flag_l0 : h.ref_pic_list_modification_flag_l1;
    const auto& entry = l == 0 ? h.list_entry_l0 : h.list_entry_l1;
    for (uint32_t i = 0; i < std::min<uint32_t>(active, kMaxRefIdx); ++i)
      ref_list_[static_cast<size_t>(l)][i] = temp[modified ? std::min<size_t>(entry[i], 63) : i];
    // A list 0 shorter than its candidates still ends in the current picture.
    if (l == 0 && current_ref && !modified && entries > static_cast<int>(active) && active > 0 && active <= kMaxRefIdx)
      ref_list_[0][active - 1] = current_idx;
    // Only completely decoded pictures other than this one can be predicted from, and this one only with
    // current picture referencing. Missing pictures (-1) are replaced later.
    for (uint32_t i = 0; i < std::min<uint32_t>(active, kMaxRefIdx); ++i) {
      const int idx = ref_list_[static_cast<size_t>(l)][i];
      if (idx < 0) {
        if (idx == kIncompleteRef || !stand_in_usable) usable = false;
        continue;
      }
      const H265D_PICTURE& e = dpb_[static_cast<size_t>(idx)];
      if (idx == current_idx ? !current_ref : (!e.iDecoded || e.poc == current_->poc)) usable = false;
    }
  }
  return usable;
}

void H265D_DEC_OBJ::BuildInterRefs(const H265D_SLICE_HEADER& h) {
  InterRefs& r = inter_refs_;
  r = InterRefs{};
  if (h.IsIntra()) return;
  const bool weighted = h.IsB() ? sets_->pps.weighted_bipred_flag != 0 : sets_->pps.weighted_pred_flag != 0;
  bool backward = false;
  for (int l = 0; l < (h.IsB() ? 2 : 1); ++l) {
    const uint32_t active = std::min<uint32_t>(l == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active, kMaxRefIdx);
    r.refs.count[static_cast<size_t>(l)] = static_cast<int>(active);
    for (uint32_t i = 0; i < active; ++i) {
      int idx = ref_list_[static_cast<size_t>(l)][i];
      // The lists were accepted: a missing picture's stand-in, the first record, holds a picture
      // of the right size.
      if (idx < 0) {
        missing_reference_ = true;
        idx = 0;
      }
      const H265D_PICTURE& e = dpb_[static_cast<size_t>(idx)];
      RefPicInfo& info = r.refs.list[static_cast<size_t>(l)][i];
      info.poc = e.poc;
      // The current picture counts as a long-term reference while it is decoded.
      info.long_term = e.long_term || &e == current_;
      info.id = static_cast<int8_t>(&e - dpb_.data());
      r.frames[static_cast<size_t>(l)][i] = &e.frame;
      r.uni[static_cast<size_t>(l)][i] = UniReadOf(e.frame, current_->frame, weighted);
      backward |= e.poc > current_->poc;
    }
  }
  r.no_backward_pred = !backward;
  if (h.slice_temporal_mvp_enabled_flag) {
    const int l = (h.IsB() && !h.collocated_from_l0_flag) ? 1 : 0;
    const uint32_t i = h.collocated_ref_idx;
    if (i < kMaxRefIdx) {
      const int idx = ref_list_[static_cast<size_t>(l)][i];
      // Its motion is found by the current picture's luma positions: both must be of one size.
      const H265D_PICTURE* col = idx >= 0 ? &dpb_[static_cast<size_t>(idx)] : nullptr;
      if (col && col != current_ && col->pMotionField.width16 == current_->pMotionField.width16 &&
          col->pMotionField.height16 == current_->pMotionField.height16)
        r.collocated = &col->pMotionField;
    }
  }
}

void H265D_DEC_OBJ::FinishPicture() {
  if (current_) CompletePicture();
  // C.5.2.3: output while more pictures wait than the stream allows to be reordered. Also with no picture
  // in progress: an output that could not be made (its copy's memory refused) is made at the next call.
  uint32_t waiting = 0;
  for (const auto& e : dpb_) waiting += e.in_use && e.needed_for_output;
  while (waiting > max_num_reorder_) {
    Bump();
    --waiting;
  }
}

void H265D_DEC_OBJ::CompletePicture() {
  if (rows_) rows_->Finish();
  const int ctbs = static_cast<int>(sets_->sps.pic_width_in_ctbs * sets_->sps.pic_height_in_ctbs);
  current_->iDecoded = !picture_failed_ && LcuCnt == ctbs;
  // The next picture keeps the blocks of the last one where its layout is the same, and rewrites those of
  // every CTB it decodes: the ones never decoded go back to their cleared values.
  if (!current_->iDecoded) state_.ClearUndecoded(*sets_);
  current_->cu_count = state_.cu_count;
  // The CTUs that were decoded of an abandoned picture were filtered as far as their neighbours let
  // the filters go; nothing predicts from it, so its margins are left as they are.
  if (current_->iDecoded) loop_filter_.Finish();
  SwapPictureBuffers();
  current_->short_term = true;  // the current picture is a short-term reference after decoding (8.3.2)
  if (on_decoded) on_decoded(Describe(*current_));
  current_ = nullptr;
  slice_decoder_.reset();
  immediate_.reset();
  independent_valid_ = false;
}

// Into the creator's buffer when there is one (the SPS limits keep the picture within its layout),
// otherwise into memory of the frame's own.
void H265D_DEC_OBJ::Lay(Frame& frame, uint8_t* buffer, int width, int height) {
  // Frames trade buffers as pictures finish: each keeps the one it holds.
  if (frame.buffer()) buffer = frame.buffer();
  if (buffer) {
    frame.Place(buffer, memory_.layout, width, height);
  } else {
    frame.Allocate(width, height, true);
  }
}

DecodedPicture H265D_DEC_OBJ::Describe(const H265D_PICTURE& e) const {
  DecodedPicture d;
  d.frame = &e.frame;
  d.poc = e.poc;
  d.complete = e.iDecoded;
  d.cu_count = e.cu_count;
  d.lowest_slice_type = e.iMinSliceType;
  d.time_stamp = e.time_stamp;
  d.stream_bytes = e.stream_bytes;
  d.error_before = e.error_before;
  d.vui = e.vui;
  d.user_data = e.user_data;
  d.crop_left = e.crop[0];
  d.crop_right = e.crop[1];
  d.crop_top = e.crop[2];
  d.crop_bottom = e.crop[3];
  return d;
}

void H265D_DEC_OBJ::Bump() {
  H265D_PICTURE* next = nullptr;
  for (auto& e : dpb_)
    if (e.in_use && e.needed_for_output && &e != current_ && (!next || e.poc < next->poc)) next = &e;
  if (!next) return;
  // A picture that did not decode completely is dropped here; the next picture to begin frees it.
  if (!next->iDecoded) {
    next->needed_for_output = false;
    ++dropped_;
    return;
  }
  // A picture whose output throws (no memory for the receiver's copy) still waits, to be put out next time.
  if (on_output) on_output(Describe(*next));
  next->needed_for_output = false;
}

void H265D_DEC_OBJ::OutputAll() {
  for (;;) {
    bool any = false;
    for (const auto& e : dpb_) any |= e.in_use && e.needed_for_output && &e != current_;
    if (!any) return;
    Bump();
  }
}

void H265D_DEC_OBJ::RemoveUnused() {
  for (auto& e : dpb_)
    if (&e != current_ && e.in_use && !e.needed_for_output && !e.is_reference()) e.in_use = false;
}

bool H265D_DEC_OBJ::SelectOutputPicture() {
  FinishPicture();
  for (const auto& e : dpb_) {
    if (e.in_use && e.needed_for_output) {
      Bump();
      return true;
    }
  }
  return false;
}

void H265D_DEC_OBJ::Flush() {
  FinishPicture();
  OutputAll();
}

}  // namespace ovx_h265d
