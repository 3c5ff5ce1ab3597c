// Header parsers that work without a decoder instance: picture size, profile and level from an SPS and
// PPS, and the slice position from a slice header. They read a private copy: the caller's bytes stay.
#include <algorithm>
#include <cstring>

#include "h264_decoder/common/bitstream.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/h264_decoder_api.h"
#include "h264_decoder/headers/parameter_sets.h"

namespace ovx_h264d {
namespace {

// First context word for the log callback in this API, where no instance supplies one; the second
// word is 0.
constexpr uint32_t kStandaloneContext = 0xAF001AB0;
// The copy limits count the start code and the header byte too. A longer unit is cut, not refused;
// a parser that runs past the cut reads zeros and finds the reader's failure flag set.
constexpr int kSpsCopyLimit = 2050;
constexpr int kPpsCopyLimit = 10000;
// With a 4-byte start code this leaves 27 payload bytes, for a parse that takes three Exp-Golomb
// values and at most 16 further bits.
constexpr int kSliceCopyLimit = 32;

// The start code length of a unit that must begin with one, or 0.
int StartCodeLength(const uint8_t* p, int size) {
  // Nothing is searched for: the unit must start at `p`. 00 00 01 gives 3 and 00 00 00 01 gives 4,
  // while a third leading zero that is not followed by 01 gives 0.
  if (size < 3 || p[0] != 0 || p[1] != 0) return 0;
  if (p[2] == 1) return 3;
  if (size >= 4 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

// Lenient SPS reader: any profile; keeps what the result record needs. Returns false on refusal.
bool DecodeSPS(bitstream& r, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const int profile = static_cast<int>(bs_read_bits(r, 8));
  bs_read_bits(r, 8);  // constraint flags and reserved bits
  const int level = static_cast<int>(bs_read_bits(r, 8));
  // Missing bytes read as zero, so the failure flag is tested before the level value is judged.
  if (r.failed()) {
    log.Error("DecodeSPS : level_idc can't be decoded!\n");
    return false;
  }
  if (level > 51) {
    log.Error("DecodeSPS : level_idc is %d, exceeds 51!\n", level);
    return false;
  }
  if (!IsKnownLevel(level)) {
    log.Error("DecodeSPS : level_idc is %d, the value in the h.264 white paper anex. a!\n", level);
    return false;
  }
  const uint32_t id = bs_read_ue(r);
  if (id > 31) {
    log.Error("DecodeSPS : sps_id %d ,exceeds 31!\n", static_cast<int>(id));
    return false;
  }
  // Results are stored as they are read. A refusal further down therefore leaves `info` partly
  // filled, and the caller has to go by the return code.
  info.iProfile = profile;
  info.iLevel = level;
  // These profiles put the chroma format, bit depths and scaling lists in front of the frame
  // number field. The values are mostly dropped, but each must be consumed or everything after it
  // would be read from the wrong bit.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    const uint32_t chroma = bs_read_ue(r);
    if (chroma == 3) bs_read_bit(r);
    bs_read_ue(r);
    bs_read_ue(r);
    bs_read_bit(r);
    const bool matrix = bs_read_flag(r);
    info.bScalingMatrix = matrix;
    if (matrix) {
      // Six 4x4 lists of 16 entries come first, then 8x8 lists of 64: two of them, or six with
      // chroma format 3. An absent list takes only its flag bit. The entries are parsed just to
      // move the reader past them.
      for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
        if (!bs_read_flag(r)) continue;
        uint8_t list[64];
        bool use_default = false;
        if (!ParseScalingList(r, list, i < 6 ? 16 : 64, use_default)) {
          log.Error("DecodeSPS : scaling list can't be decoded!\n");
          return false;
        }
      }
    }
    if (r.failed()) {
      log.Error("DecodeSPS : seq_scaling_matrix_present_flag can't be decoded!\n");
      return false;
    }
  }
  const uint32_t log2_frame = bs_read_ue(r);
  if (log2_frame > 12) {
    log.Error("DecodeSPS : log2_max_frame_num_minus4 is %d,exceeds 12!\n", static_cast<int>(log2_frame));
    return false;
  }
  // Kept in its coded form, without the 4 added, which is the form `IKV264D_DecodeSliceHeader`
  // takes as its argument.
  info.iLog2MaxFrameNumMinus4 = static_cast<int32_t>(log2_frame);
  const uint32_t poc_type = bs_read_ue(r);
  // Only types 0 and 1 carry further fields; with other values the reader goes straight on to the
  // reference frame count.
  if (poc_type == 0) {
    const uint32_t lsb = bs_read_ue(r);
    if (lsb > 12) {
      log.Error("DecodeSPS : log2_max_pic_order_cnt_lsb_minus4 is %d,exceeds 12!\n", static_cast<int>(lsb));
      return false;
    }
  } else if (poc_type == 1) {
    bs_read_bit(r);
    bs_read_se_checked(r);
    bs_read_se_checked(r);
    const uint32_t cycle = bs_read_ue(r);
    // Bounding the count before the loop keeps a damaged value from causing billions of reads.
    if (cycle > 255) {
      log.Error("DecodeSPS : num_ref_frames_in_pic_order_cnt_cycle is %d,exceeds 255!\n", static_cast<int>(cycle));
      return false;
    }
    for (uint32_t i = 0; i < cycle; ++i) bs_read_se_checked(r);
    if (r.failed()) {
      log.Error("DecodeSPS : offset_for_ref_frame can't be decoded!\n");
      return false;
    }
  }
  const uint32_t refs = bs_read_ue(r);
  if (refs > 16) {
    log.Error("DecodeSPS : num_ref_frames is %d, exceeds 16!\n", static_cast<int>(refs));
    return false;
  }
  info.iRefFrames = static_cast<int32_t>(refs);
  bs_read_bit(r);
  const uint32_t w = bs_read_ue(r), h = bs_read_ue(r);
  // The limit keeps the later products small: at most 16 * 9001 = 144016 samples, far inside a
  // 32-bit int.
  if (w > 9000) {
    log.Error("DecodeSPS : pic_width_in_mbs_minus1 exceeds the range!\n");
    return false;
  }
  if (h > 9000) {
    log.Error("DecodeSPS : pic_height_in_map_units_minus1 exceeds the range!\n");
    return false;
  }
  info.iMbWidth = static_cast<int32_t>(w + 1);
  info.iMbHeight = static_cast<int32_t>(h + 1);
  const bool frame_mbs_only = bs_read_flag(r);
  if (!frame_mbs_only) bs_read_bit(r);
  bs_read_bit(r);
  uint32_t crop[4] = {};
  bool ok = true;
  if (bs_read_flag(r)) {
    for (auto& c : crop) c = bs_read_ue(r);
    // Crop offsets count pairs of samples, so a macroblock of 16 samples is 8 units, and the two
    // sides together must leave part of the picture. The sum is taken in 64 bits so that two huge
    // offsets cannot wrap to a small one.
    if (uint64_t{crop[0]} + crop[1] >= 8u * info.iMbWidth || uint64_t{crop[2]} + crop[3] >= 8u * info.iMbHeight) {
      log.Error("decode_sps : crop offsets exceeds limits!\n");
      // The refusal is only remembered: the sizes are still stored and the last flag is still read
      // before false is returned.
      ok = false;
    }
  }
  // Without `frame_mbs_only` a map unit covers two macroblock rows, so the height doubles. 34 map
  // units with a bottom crop of 2 give 2 * (16 * 34 - 2 * 2) = 1080, while `iMbHeight` stays at
  // 34.
  const int field_factor = frame_mbs_only ? 1 : 2;
  info.iWidth = static_cast<int32_t>(16 * info.iMbWidth - 2 * static_cast<int64_t>(crop[0] + crop[1]));
  info.iHeight =
      static_cast<int32_t>(field_factor * (16 * info.iMbHeight - 2 * static_cast<int64_t>(crop[2] + crop[3])));
  bs_read_bit(r);  // vui_parameters_present_flag; the VUI is not needed here
  // The flag is sticky, so this one test also covers the earlier reads that were not checked on
  // their own.
  if (r.failed()) {
    log.Error("DecodeSPS : vui_parameters_present_flag can't be decoded!\n");
    return false;
  }
  return ok;
}

// Walks the PPS up to its optional tail and keeps three flags; the other fields are range-checked
// or skipped. It runs after `DecodeSPS` on the same record, because it adds to the scaling matrix
// flag set there.
bool DecodePPS(bitstream& r, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const uint32_t pps_id = bs_read_ue(r);
  if (pps_id > 255) {
    log.Error("DecodePPS : pps_id is %d, exceeds 255!\n", static_cast<int>(pps_id));
    return false;
  }
  const uint32_t sps_id = bs_read_ue(r);
  if (sps_id > 31) {
    log.Error("DecodePPS : sps_id is %d, exceeds 31!\n", static_cast<int>(sps_id));
    return false;
  }
  info.bCabac = bs_read_bit(r);
  bs_read_bit(r);
  const uint32_t groups = bs_read_ue(r);
  if (groups > 7) {
    log.Error("DecodePPS : num_slice_groups_minus1 is %d, exceeds 7!\n", static_cast<int>(groups));
    return false;
  }
  // More than one slice group brings a map whose layout depends on its type. Type 1 has no fields,
  // and the others must be consumed to reach the reference counts.
  if (groups > 0) {
    const uint32_t type = bs_read_ue(r);
    if (type == 0) {
      // One run length for each group; `groups` is the count minus 1, hence the inclusive bound.
      for (uint32_t i = 0; i <= groups; ++i) bs_read_ue(r);
    } else if (type == 2) {
      // One pair of corners for each group but the last, which takes whatever the rectangles
      // leave.
      for (uint32_t i = 0; i < groups; ++i) {
        bs_read_ue(r);
        bs_read_ue(r);
      }
    } else if (type >= 3 && type <= 5) {
      bs_read_bit(r);
      bs_read_ue(r);
    } else if (type == 6) {
      const uint32_t units = bs_read_ue(r) + 1;
      // Finds the width of a group id, the smallest number of bits that can hold all groups:
      // `groups` = 2 means three groups and gives 2 bits, 7 means eight and gives 3.
      int bits = 0;
      while ((1u << bits) < groups + 1) ++bits;
      if (units > 9000 * 9001u) return false;
      // Stopping at the failure flag ties the work to the bytes present, not to the declared
      // count.
      for (uint32_t i = 0; i < units && !r.failed(); ++i) bs_read_bits(r, bits);
    }
    if (r.failed()) {
      log.Error("DecodePPS : slice_group_id can't be decoded!\n");
      return false;
    }
  }
  if (bs_read_ue(r) > 31) {
    log.Error("DecodePPS : num_ref_idx_l0_active_minus1 exceeds 31!\n");
    return false;
  }
  if (bs_read_ue(r) > 31) {
    log.Error("DecodePPS : num_ref_idx_l1_active_minus1 exceeds 31!\n");
    return false;
  }
  bs_read_bits(r, 3);  // weighted prediction flags
  // The declarators are evaluated in order, so `qp` takes the first value and `qs` the second. The
  // range puts 26 + `qp` between 0 and 51.
  const int32_t qp = bs_read_se(r), qs = bs_read_se(r);
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25) {
    log.Error("DecodePPS : pic_init_qp_minus26 exceeds range!\n");
    return false;
  }
  const int32_t offset = bs_read_se(r);
  if (offset < -12 || offset > 12) {
    log.Error("DecodePPS : chroma_qp_index_offset exceeds range!\n");
    return false;
  }
  bs_read_bits(r, 3);
  if (r.failed()) {
    log.Error(
        "DecodePPS : deblocking_filter_control_present_flag or constrained_intra_pred_flag or "
        "redundant_pic_cnt_present_flag can't be decoded!\n");
    return false;
  }
  int transform8x8 = 0, matrix = 0;
  // These two flags are an optional tail. When the data ends before them both count as 0; when
  // they are there, parsing stops after them and any scaling lists stay unread.
  if (more_rbsp_data(r)) {
    transform8x8 = bs_read_bit(r);
    matrix = bs_read_bit(r);
  }
  info.bTransform8x8 = transform8x8;
  // Combined by OR, so that a PPS without a matrix does not clear what the SPS reported.
  info.bScalingMatrix |= matrix;
  return true;
}

// The payload after the NAL header byte, rewritten in place: its refusals all reach the caller as kSlice.
int32_t KV264D_DecodeSpsNal(uint8_t* payload, size_t size, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  bitstream reader;
  // `bs_init` removes emulation-prevention bytes in place, which is why the payload has to be a
  // writable copy.
  bs_init(reader, payload, size);
  return DecodeSPS(reader, log, info) ? result::kOk : result::kSlice;
}
int32_t KV264D_DecodePpsNal(uint8_t* payload, size_t size, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  bitstream reader;
  bs_init(reader, payload, size);
  return DecodePPS(reader, log, info) ? result::kOk : result::kSlice;
}

}  // namespace
}  // namespace ovx_h264d

using namespace ovx_h264d;

// Fills one record from both units. The SPS is parsed first, and its refusal returns at once with
// the PPS untouched.
extern "C" int32_t IKV264D_DecodeSpsPps(const uint8_t* pSps, int32_t iSpsLen, const uint8_t* pPps, int32_t iPpsLen,
                                        IH264D_SPS_PPS_INFO* pstInfo, IKV264D_LOG_FXN LogFxn) {
  if (pSps == nullptr || pPps == nullptr || pstInfo == nullptr || LogFxn == nullptr) return result::kNullPointer;
  const Logger log{kStandaloneContext, 0, LogFxn};
  // This also turns away negative lengths, so the conversions to `size_t` further down start from
  // positive values.
  if (iSpsLen <= 6) {
    log.Error("IKV264D_DecodeSpsPps : sps_len is %d, should be larger than 6!\n", iSpsLen);
    return result::kSps;
  }
  if (iPpsLen <= 6) {
    log.Error("IKV264D_DecodeSpsPps : pps_len is %d, should be larger than 6!\n", iPpsLen);
    return result::kPps;
  }
  // Both units use the same buffer one after the other, and it is sized for the larger limit.
  // Nothing of the SPS copy is needed once its results are in `pstInfo`.
  static_assert(kPpsCopyLimit >= kSpsCopyLimit);
  uint8_t copy[kPpsCopyLimit];
  auto parse = [&](const uint8_t* unit, int32_t size, int limit, int type, bool sps) -> int32_t {
    const int length = std::min<int32_t>(size, limit);
    const int sc = StartCodeLength(unit, length);
    if (sc == 0) {
      log.Error(sps ? "IKV264D_DecodeSpsPps : The start code of the sps nal is wrong!\n"
                    : "IKV264D_DecodeSpsPps : The start code of the pps nal is wrong!\n");
      return result::kSlice;
    }
    // The length test guards the read of the header byte. Its low five bits are the unit type:
    // 0x67 & 31 is 7 for an SPS, 0x68 & 31 is 8 for a PPS.
    if (length <= sc || (unit[sc] & 31) != type) {
      log.Error(sps ? "IKV264D_DecodeSpsPps : The nal type is not sps!\n"
                    : "IKV264D_DecodeSpsPps : The nal type is not pps!\n");
      return sps ? result::kSps : result::kPps;
    }
    const size_t payload = static_cast<size_t>(length - sc - 1);
    std::memcpy(copy, unit + sc + 1, payload);
    return sps ? KV264D_DecodeSpsNal(copy, payload, log, *pstInfo) : KV264D_DecodePpsNal(copy, payload, log, *pstInfo);
  };
  const int32_t r = parse(pSps, iSpsLen, kSpsCopyLimit, 7, true);
  if (r != 0) return r;
  return parse(pPps, iPpsLen, kPpsCopyLimit, 8, false);
}

// Reads only as far as the frame number. The width of that field is not in the slice itself, so
// the caller passes the value that `IKV264D_DecodeSpsPps` returned for the matching SPS.
extern "C" int32_t IKV264D_DecodeSliceHeader(const uint8_t* pNal, int32_t iNalLen, int32_t iLog2MaxFrameNumMinus4,
                                             IH264D_SLICE_INFO* pstInfo, IKV264D_LOG_FXN LogFxn) {
  if (pNal == nullptr || pstInfo == nullptr || LogFxn == nullptr) return result::kNullPointer;
  const Logger log{kStandaloneContext, 0, LogFxn};
  // At least five bytes make `pNal[3]` and the header byte after a 4-byte start code readable
  // without further checks.
  if (iNalLen <= 4) {
    log.Error("IKV264D_DecodeSliceHeader : nal_len is %d, should be larger than 4!\n", iNalLen);
    return result::kSliceInfo;
  }
  // Keeps the width of the frame number read below between 4 and 16 bits.
  if (iLog2MaxFrameNumMinus4 < 0 || iLog2MaxFrameNumMinus4 > 12) {
    log.Error("IKV264D_DecodeSliceHeader : log2_max_frame_num_minus4 is wrong!\n");
    return result::kSliceInfo;
  }
  const int length = std::min<int32_t>(iNalLen, kSliceCopyLimit);
  int sc = 0;
  if (pNal[0] == 0 && pNal[1] == 0 && pNal[2] == 0 && pNal[3] == 1) {
    sc = 4;
  } else if (pNal[0] == 0 && pNal[1] == 0 && pNal[2] == 1) {
    sc = 3;
  }
  if (sc == 0) {
    log.Error("IKV264D_DecodeSliceHeader : The start code of the slice nal is wrong!\n");
    return result::kSlice;
  }
  const int type = pNal[sc] & 31;
  if (type != 1 && type != 5) {
    log.Error("KV264D_DecodeSliceNal : The nal type isn't slice nale!\n");
    return result::kSliceInfo;
  }
  uint8_t copy[kSliceCopyLimit];
  // Can be 0, for a 5-byte unit with a 4-byte start code; the reads then fail and the call is
  // refused.
  const size_t payload = static_cast<size_t>(length - sc - 1);
  std::memcpy(copy, pNal + sc + 1, payload);
  bitstream r;
  bs_init(r, copy, payload);
  // Stored before the later checks, so it may already have changed when the call returns an error.
  pstInfo->iFirstMbInSlice = bs_read_ue(r);
  uint32_t slice_type = bs_read_ue(r);
  // Types 5 to 9 repeat 0 to 4 and add that the whole picture uses that type: 7 becomes 2 (I) and
  // 5 becomes 0 (P). A 6 becomes 1 (B) and is refused.
  if (slice_type > 4) slice_type -= 5;
  if (slice_type != 0 && slice_type != 2) {
    log.Error("DecodeSliceHeader : slice type should be I or P slice!\n");
    return result::kSlice;
  }
  const uint32_t pps_id = bs_read_ue(r);
  if (pps_id > 255) {
    log.Error("DecodeSliceHeader : pps_id is %d ,exceeds 255!\n", static_cast<int>(pps_id));
    return result::kSlice;
  }
  const uint32_t frame_num = bs_read_bits(r, iLog2MaxFrameNumMinus4 + 4);
  if (r.failed()) {
    log.Error("DecodeSliceHeader : frame_num can't be decoded!\n");
    return result::kSlice;
  }
  pstInfo->iFrameNum = frame_num;
  return result::kOk;
}
