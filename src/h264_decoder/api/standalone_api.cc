// Header parsers that work without a decoder instance: picture size, profile and level from an SPS and
// PPS, and the slice position from a slice header. They read a private copy: the caller's bytes stay.
#include <algorithm>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/h264_decoder_api.h"
#include "h264_decoder/headers/parameter_sets.h"

namespace ovx_h264d {
namespace {

using ovx_bitstream::BitReader;

constexpr uint32_t kStandaloneContext = 0xAF001AB0;
constexpr int kSpsCopyLimit = 2050;
constexpr int kPpsCopyLimit = 10000;
constexpr int kSliceCopyLimit = 32;

// The start code length of a unit that must begin with one, or 0.
int StartCodeLength(const uint8_t* p, int size) {
  if (size < 3 || p[0] != 0 || p[1] != 0) return 0;
  if (p[2] == 1) return 3;
  if (size >= 4 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

// Lenient SPS reader: any profile; keeps what the result record needs. Returns false on refusal.
bool DecodeSPS(BitReader& r, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const int profile = static_cast<int>(r.ReadBits(8));
  r.ReadBits(8);  // constraint flags and reserved bits
  const int level = static_cast<int>(r.ReadBits(8));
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
  const uint32_t id = r.ReadUe();
  if (id > 31) {
    log.Error("DecodeSPS : sps_id %d ,exceeds 31!\n", static_cast<int>(id));
    return false;
  }
  info.iProfile = profile;
  info.iLevel = level;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    const uint32_t chroma = r.ReadUe();
    if (chroma == 3) r.ReadBit();
    r.ReadUe();
    r.ReadUe();
    r.ReadBit();
    const bool matrix = r.ReadFlag();
    info.bScalingMatrix = matrix;
    if (matrix) {
      for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
        if (!r.ReadFlag()) continue;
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
  const uint32_t log2_frame = r.ReadUe();
  if (log2_frame > 12) {
    log.Error("DecodeSPS : log2_max_frame_num_minus4 is %d,exceeds 12!\n", static_cast<int>(log2_frame));
    return false;
  }
  info.iLog2MaxFrameNumMinus4 = static_cast<int32_t>(log2_frame);
  const uint32_t poc_type = r.ReadUe();
  if (poc_type == 0) {
    const uint32_t lsb = r.ReadUe();
    if (lsb > 12) {
      log.Error("DecodeSPS : log2_max_pic_order_cnt_lsb_minus4 is %d,exceeds 12!\n", static_cast<int>(lsb));
      return false;
    }
  } else if (poc_type == 1) {
    r.ReadBit();
    r.ReadSe();
    r.ReadSe();
    const uint32_t cycle = r.ReadUe();
    if (cycle > 255) {
      log.Error("DecodeSPS : num_ref_frames_in_pic_order_cnt_cycle is %d,exceeds 255!\n", static_cast<int>(cycle));
      return false;
    }
    for (uint32_t i = 0; i < cycle; ++i) r.ReadSe();
    if (r.failed()) {
      log.Error("DecodeSPS : offset_for_ref_frame can't be decoded!\n");
      return false;
    }
  }
  const uint32_t refs = r.ReadUe();
  if (refs > 16) {
    log.Error("DecodeSPS : num_ref_frames is %d, exceeds 16!\n", static_cast<int>(refs));
    return false;
  }
  info.iRefFrames = static_cast<int32_t>(refs);
  r.ReadBit();
  const uint32_t w = r.ReadUe(), h = r.ReadUe();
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
  const bool frame_mbs_only = r.ReadFlag();
  if (!frame_mbs_only) r.ReadBit();
  r.ReadBit();
  uint32_t crop[4] = {};
  bool ok = true;
  if (r.ReadFlag()) {
    for (auto& c : crop) c = r.ReadUe();
    if (uint64_t{crop[0]} + crop[1] >= 8u * info.iMbWidth || uint64_t{crop[2]} + crop[3] >= 8u * info.iMbHeight) {
      log.Error("decode_sps : crop offsets exceeds limits!\n");
      ok = false;
    }
  }
  const int field_factor = frame_mbs_only ? 1 : 2;
  info.iWidth = static_cast<int32_t>(16 * info.iMbWidth - 2 * static_cast<int64_t>(crop[0] + crop[1]));
  info.iHeight =
      static_cast<int32_t>(field_factor * (16 * info.iMbHeight - 2 * static_cast<int64_t>(crop[2] + crop[3])));
  r.ReadBit();  // vui_parameters_present_flag; the VUI is not needed here
  if (r.failed()) {
    log.Error("DecodeSPS : vui_parameters_present_flag can't be decoded!\n");
    return false;
  }
  return ok;
}

bool DecodePPS(BitReader& r, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const uint32_t pps_id = r.ReadUe();
  if (pps_id > 255) {
    log.Error("DecodePPS : pps_id is %d, exceeds 255!\n", static_cast<int>(pps_id));
    return false;
  }
  const uint32_t sps_id = r.ReadUe();
  if (sps_id > 31) {
    log.Error("DecodePPS : sps_id is %d, exceeds 31!\n", static_cast<int>(sps_id));
    return false;
  }
  info.bCabac = r.ReadBit();
  r.ReadBit();
  const uint32_t groups = r.ReadUe();
  if (groups > 7) {
    log.Error("DecodePPS : num_slice_groups_minus1 is %d, exceeds 7!\n", static_cast<int>(groups));
    return false;
  }
  if (groups > 0) {
    const uint32_t type = r.ReadUe();
    if (type == 0) {
      for (uint32_t i = 0; i <= groups; ++i) r.ReadUe();
    } else if (type == 2) {
      for (uint32_t i = 0; i < groups; ++i) {
        r.ReadUe();
        r.ReadUe();
      }
    } else if (type >= 3 && type <= 5) {
      r.ReadBit();
      r.ReadUe();
    } else if (type == 6) {
      const uint32_t units = r.ReadUe() + 1;
      int bits = 0;
      while ((1u << bits) < groups + 1) ++bits;
      if (units > 9000 * 9001u) return false;
      for (uint32_t i = 0; i < units && !r.failed(); ++i) r.ReadBits(bits);
    }
    if (r.failed()) {
      log.Error("DecodePPS : slice_group_id can't be decoded!\n");
      return false;
    }
  }
  if (r.ReadUe() > 31) {
    log.Error("DecodePPS : num_ref_idx_l0_active_minus1 exceeds 31!\n");
    return false;
  }
  if (r.ReadUe() > 31) {
    log.Error("DecodePPS : num_ref_idx_l1_active_minus1 exceeds 31!\n");
    return false;
  }
  r.ReadBits(3);  // weighted prediction flags
  const int32_t qp = r.ReadSe(), qs = r.ReadSe();
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25) {
    log.Error("DecodePPS : pic_init_qp_minus26 exceeds range!\n");
    return false;
  }
  const int32_t offset = r.ReadSe();
  if (offset < -12 || offset > 12) {
    log.Error("DecodePPS : chroma_qp_index_offset exceeds range!\n");
    return false;
  }
  r.ReadBits(3);
  if (r.failed()) {
    log.Error(
        "DecodePPS : deblocking_filter_control_present_flag or constrained_intra_pred_flag or "
        "redundant_pic_cnt_present_flag can't be decoded!\n");
    return false;
  }
  int transform8x8 = 0, matrix = 0;
  if (r.MoreRbspData()) {
    transform8x8 = r.ReadBit();
    matrix = r.ReadBit();
  }
  info.bTransform8x8 = transform8x8;
  info.bScalingMatrix |= matrix;
  return true;
}

// The payload after the NAL header byte, rewritten in place: its refusals all reach the caller as kSlice.
int32_t KV264D_DecodeSpsNal(uint8_t* payload, size_t size, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const size_t rbsp = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(payload, size));
  BitReader reader(std::span<const uint8_t>(payload, rbsp));
  return DecodeSPS(reader, log, info) ? result::kOk : result::kSlice;
}
int32_t KV264D_DecodePpsNal(uint8_t* payload, size_t size, const Logger& log, IH264D_SPS_PPS_INFO& info) {
  const size_t rbsp = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(payload, size));
  BitReader reader(std::span<const uint8_t>(payload, rbsp));
  return DecodePPS(reader, log, info) ? result::kOk : result::kSlice;
}

}  // namespace
}  // namespace ovx_h264d

using namespace ovx_h264d;

extern "C" int32_t IKV264D_DecodeSpsPps(const uint8_t* pSps, int32_t iSpsLen, const uint8_t* pPps, int32_t iPpsLen,
                                        IH264D_SPS_PPS_INFO* pstInfo, IKV264D_LOG_FXN LogFxn) {
  if (pSps == nullptr || pPps == nullptr || pstInfo == nullptr || LogFxn == nullptr) return result::kNullPointer;
  const Logger log{kStandaloneContext, 0, LogFxn};
  if (iSpsLen <= 6) {
    log.Error("IKV264D_DecodeSpsPps : sps_len is %d, should be larger than 6!\n", iSpsLen);
    return result::kSps;
  }
  if (iPpsLen <= 6) {
    log.Error("IKV264D_DecodeSpsPps : pps_len is %d, should be larger than 6!\n", iPpsLen);
    return result::kPps;
  }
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

extern "C" int32_t IKV264D_DecodeSliceHeader(const uint8_t* pNal, int32_t iNalLen, int32_t iLog2MaxFrameNumMinus4,
                                             IH264D_SLICE_INFO* pstInfo, IKV264D_LOG_FXN LogFxn) {
  if (pNal == nullptr || pstInfo == nullptr || LogFxn == nullptr) return result::kNullPointer;
  const Logger log{kStandaloneContext, 0, LogFxn};
  if (iNalLen <= 4) {
    log.Error("IKV264D_DecodeSliceHeader : nal_len is %d, should be larger than 4!\n", iNalLen);
    return result::kSliceInfo;
  }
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
  const size_t payload = static_cast<size_t>(length - sc - 1);
  std::memcpy(copy, pNal + sc + 1, payload);
  const size_t rbsp = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(copy, payload));
  BitReader r(std::span<const uint8_t>(copy, rbsp));
  pstInfo->iFirstMbInSlice = r.ReadUe();
  uint32_t slice_type = r.ReadUe();
  if (slice_type > 4) slice_type -= 5;
  if (slice_type != 0 && slice_type != 2) {
    log.Error("DecodeSliceHeader : slice type should be I or P slice!\n");
    return result::kSlice;
  }
  const uint32_t pps_id = r.ReadUe();
  if (pps_id > 255) {
    log.Error("DecodeSliceHeader : pps_id is %d ,exceeds 255!\n", static_cast<int>(pps_id));
    return result::kSlice;
  }
  const uint32_t frame_num = r.ReadBits(iLog2MaxFrameNumMinus4 + 4);
  if (r.failed()) {
    log.Error("DecodeSliceHeader : frame_num can't be decoded!\n");
    return result::kSlice;
  }
  pstInfo->iFrameNum = frame_num;
  return result::kOk;
}
