/*
 * Handles one NAL unit per call. Decode() finds and classifies the unit, stores parameter sets in
 * `sets_`, and passes slice units to DecodeSlice() once both an SPS and a PPS have arrived.
 * DecodeSlice() parses the header, checks that the picture continues the sequence, takes a frame
 * store from `seq_`, builds list 0 and marks the picture at once, so the next slice sees the
 * references a full decode would leave. `poc_` and `frame_num_` outlive the call, so a slice
 * refused early still reports the picture before it.
 */
#include "h264_decoder/ref_analysis/ref_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "h264_decoder/decoder.h"

namespace ovx_h264d {

ref_dec_obj::ref_dec_obj(const IH264DRef_INIT_PARAM& init)
    : mem_(init.uiUserCtx0, init.uiUserCtx1, init.MallocFxn, init.FreeFxn), free_fxn_(init.FreeFxn) {
  log_ = Logger{init.uiUserCtx0, init.uiUserCtx1, init.LogFxn};
}

int32_t ref_dec_obj::Decode(const IH264D_INARGS& in, IH264DRef_OUTARGS& out) {
  NalLocation nal;
  if (find_start_code(in.pStream, in.iStreamSize, in.bSingleNal == 1, nal) != 0) return result::kNal;
  NalHeader header;
  if (parse_nal_header(nal.unit, nal.size, header) != 0) {
    out.eNalType = -1;
    return result::kNal;
  }
  const int nal_ref_idc = header.nal_ref_idc;
  const int type = header.nal_unit_type;
  out.eNalType = type;
  if (type < 1 || (type > 12 && type != 14)) {
    if (nal_ref_idc > 0) log_.Error("IKV264DRef_Decode :ref nal type err,waiting for I slice!\n");
    return result::kNal;
  }
  uint8_t* payload = nal.unit + 1;
  const size_t payload_size = static_cast<size_t>(nal.size - 1);
  // Clears the output before filling it, so a parameter set unit leaves no order count or
  // reference data from an earlier call.
  auto summary = [&] {
    std::memset(&out, 0, sizeof(out));
    out.eNalType = type;
    out.iWidth = width_;
    out.iHeight = height_;
    out.eFrameType = 3;
  };
  if (type == 7 || type == 8) {
    if (type == 7 && header.forbidden_zero_bit != 0) {
      log_.Error("decode_sps_nal : forbidden_bit is not 0!\n");
      return result::kNal;
    }
    bs_init(reader_, payload, payload_size);
    if (type == 7) {
      const Sps* sps = nullptr;
      const int32_t r = sets_.ReceiveSps(reader_, log_, false, sps);
      if (r != 0) return r;
      sps_seen_ = true;
      // A new SPS unit lifts the rule in DecodeSlice() that ties later slices to the SPS already
      // in use.
      pictures_since_sps_ = 0;
      width_ = sps->cropped_width();
      height_ = sps->cropped_height();
    } else {
      const int32_t r = sets_.ReceivePps(reader_, log_);
      if (r != 0) return r;
      pps_seen_ = true;
    }
    summary();
    return result::kOk;
  }
  // Other accepted unit types succeed with nothing but `eNalType` written.
  if (type != 1 && type != 5) return result::kOk;
  if (!sps_seen_) return result::kNoSps;
  if (!pps_seen_) return result::kNoPps;
  return DecodeSlice(payload, static_cast<int>(payload_size), type, nal_ref_idc, out);
}

bool ref_dec_obj::Continues(const SliceHeader& sh, const Sps& sps, int32_t poc) {
  const uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
  const uint32_t f = sh.frame_num, p = seq_.prev_ref_frame_num();
  const int64_t step = int64_t{poc} - prev_poc;
  // Learnt once from a non-reference picture 1 or 2 order counts after the previous picture:
  // whether such pictures repeat the reference's frame_num or advance it. The setting then holds
  // until an IDR picture clears it.
  if (!nonref_pattern_set && sh.nal_ref_idc == 0 && (step == 1 || step == 2)) {
    if (f == p) {
      nonref_same_frame_num = true;
      nonref_pattern_set = true;
    } else if (f == p + 1) {
      nonref_same_frame_num = false;
      nonref_pattern_set = true;
    }
  }
  if (f == p) return true;
  if (f == (p + 1) % max_frame_num) return !(sh.nal_ref_idc == 0 && nonref_same_frame_num);
  // Distance modulo the frame_num range: with a range of 16, going from 15 to 1 gives 1 + 16 - 15
  // = 2.
  const uint32_t distance = f >= p ? f - p : f + max_frame_num - p;
  // A distance of 2 passes only if the slice also modifies list 0 and either carries marking
  // commands or opens with a short-term modification of value 1.
  const bool marking_accounts =
      sh.adaptive_marking || (sh.reorder_count > 0 && sh.reorder[0].idc < 2 && sh.reorder[0].value == 1);
  return distance <= 2 && sh.reorder_l0 && marking_accounts;
}

int32_t ref_dec_obj::DecodeSlice(uint8_t* payload, int size, int nal_unit_type, int nal_ref_idc,
                                 IH264DRef_OUTARGS& out) {
  bs_init(reader_, payload, static_cast<size_t>(size));
  auto report = [&](bool frame_type) {
    out.iPoc = poc_;
    out.iFrameNum = static_cast<int32_t>(frame_num_);
    if (frame_type) out.eFrameType = nal_unit_type == 5 ? 3 : 0;
  };
  // Only the first slice of a picture is analysed.
  if (bs_show_bits(reader_, 1) == 0) {
    log_.Error("decode_slice_header : not first slice!\n");
    report(true);
    return result::kNotFirstSlice;
  }
  SliceHeader sh;
  const int32_t hr = ParseSliceHeader(reader_, log_, nal_unit_type, nal_ref_idc, sets_.sps, sets_.pps, sh);
  if (hr != 0) {
    report(true);
    return hr;
  }
  const Pps& pps = sets_.pps[sh.pps_id];
  const Sps& sps = sets_.sps[pps.sps_id];
  // Once a picture has started, switching to another SPS needs that SPS sent again first.
  if (pictures_since_sps_ > 0 && pps.sps_id != last_sps_id_) {
    log_.Error("decode_slice_header : more than 1 sps in one frame!\n");
    report(true);
    return result::kSlice;
  }
  last_sps_id_ = pps.sps_id;
  // Resetting empties the frame stores, so it happens only when the picture size or reference
  // count changes, not for each repeated SPS. The initial -1 in `configured_ref_frames_` makes the
  // first slice configure them.
  if (sps.width_mbs != configured_width_mbs_ || sps.height_mbs != configured_height_mbs_ ||
      sps.num_ref_frames != configured_ref_frames_) {
    configured_width_mbs_ = sps.width_mbs;
    configured_height_mbs_ = sps.height_mbs;
    configured_ref_frames_ = sps.num_ref_frames;
    seq_.Reset(stores_, std::min(sps.frame_stores(), kMaxFrameStores));
  }
  if (sh.idr()) nonref_pattern_set = nonref_same_frame_num = false;
  seq_.BeginSlice(sh);
  const PocResult poc = seq_.OrderCount(sh, sps);
  poc_ = poc.poc;
  frame_num_ = sh.frame_num;
  report(true);
  // Both refusals come before Start(), so a refused picture takes no frame store and leaves
  // `prev_poc` alone. Order count 0 is exempt because successive IDR pictures can share it.
  if (poc.poc != 0 && poc.poc == prev_poc && seq_.started()) return result::kRepeatedPoc;
  if (!sh.idr() && !Continues(sh, sps, poc.poc)) return result::kFrameNumGap;
  // Start the picture, build its list, and store it at once as though it had been decoded.
  dec_picture* pic = seq_.Start(sh, poc);
  if (pic == nullptr) return result::kSlice;
  ++pictures_since_sps_;
  prev_poc = poc.poc;
  dec_picture* list[kMaxRefListSize] = {};
  ref_count_ = 0;
  if (sh.slice_type == SliceType::kP) {
    if (!seq_.dpb().init_ref_pic_list(sh, sps, list)) {
      // Gives the store back: in_use() holds while `decoding` is set, and Finish() is not reached
      // on this path.
      pic->decoding = false;
      return result::kSlice;
    }
    ref_count_ = sh.num_ref_idx_active;
  }
  // Copied before Finish(), whose marking can change the stores that `list` points to. Empty
  // entries and those past the list report 0.
  for (int i = 0; i < 16; ++i) ref_poc_[i] = i < ref_count_ && list[i] != nullptr ? list[i]->poc : 0;
  seq_.Finish(*pic, sh, sps, poc);
  out.iRefNum = ref_count_;
  std::memcpy(out.iRefPoc, ref_poc_, sizeof(ref_poc_));
  return result::kOk;
}

}  // namespace ovx_h264d
