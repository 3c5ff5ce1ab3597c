#pragma once
// Our decoder as the judge of what the encoder's writers produce: records as the instance set-up derives
// them, and a strict walk that parses every NAL unit of an access unit and checks that its syntax ends
// exactly at its trailing bits.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/nal_types.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/slice/slice_header.h"
#include "h265_encoder/bitstream/nal_writer.h"

namespace ovx_h265e::test {

struct Config {
  int width = 320;
  int height = 240;
  bool wpp = false;
  int layers = 1;  // three declare sub-layers
  bool transform_skip = false;
  bool sao = false;
  bool deblocking_off = false;
  bool rate_control = false;
};

struct Records {
  H265E_VPS vps;
  H265E_SPS sps;
  H265E_PPS pps;
};

// The GOP list's four reference picture sets.
inline void FillGopSets(H265E_SPS& sps) {
  const int counts[4] = {1, 1, 2, 2};
  const int deltas[4][2] = {{-1, 0}, {-2, 0}, {-1, -3}, {-1, -4}};
  const int used[4][2] = {{1, 0}, {1, 0}, {1, 0}, {0, 1}};
  sps.num_short_term_ref_pic_sets = 4;
  for (int i = 0; i < 4; ++i) {
    H265E_ST_RPS& r = sps.astStRps[i];
    r.iNumberOfPictures = counts[i];
    r.iNumberOfNegativePictures = counts[i];
    for (int k = 0; k < counts[i]; ++k) {
      r.aiDeltaPOC[k] = deltas[i][k];
      r.abUsed[k] = used[i][k];
    }
  }
}

inline Records MakeRecords(const Config& c) {
  Records r;
  const uint32_t sub = c.layers > 1 ? 2 : 0;
  r.vps.vps_max_sub_layers_minus1 = sub;
  r.vps.vps_temporal_id_nesting_flag = sub ? 0 : 1;
  r.vps.stPtl.general_level_idc = 120;
  r.vps.vps_time_scale = 30000;
  r.sps.sps_max_sub_layers_minus1 = sub;
  r.sps.sps_temporal_id_nesting_flag = r.vps.vps_temporal_id_nesting_flag;
  r.sps.stPtl = r.vps.stPtl;
  r.sps.pic_width_in_luma_samples = static_cast<uint32_t>((c.width + 7) & ~7);
  r.sps.pic_height_in_luma_samples = static_cast<uint32_t>((c.height + 7) & ~7);
  r.sps.conf_win_right_offset = (r.sps.pic_width_in_luma_samples - static_cast<uint32_t>(c.width)) / 2;
  r.sps.conf_win_bottom_offset = (r.sps.pic_height_in_luma_samples - static_cast<uint32_t>(c.height)) / 2;
  r.sps.sample_adaptive_offset_enabled_flag = c.sao;
  FillGopSets(r.sps);
  r.pps.transform_skip_enabled_flag = c.transform_skip;
  r.pps.pps_range_extension_flag = c.transform_skip;
  r.pps.diff_cu_qp_delta_depth = c.rate_control ? 3 : 0;
  r.pps.entropy_coding_sync_enabled_flag = c.wpp;
  r.pps.deblocking_filter_control_present_flag = c.deblocking_off;
  r.pps.pps_deblocking_filter_disabled_flag = c.deblocking_off;
  return r;
}

// A stream buffer of the worst-case size for a picture.
struct Stream {
  std::vector<uint8_t> buffer;
  std::unique_ptr<H265E_NAL_OUTPUT> output = std::make_unique<H265E_NAL_OUTPUT>();
  explicit Stream(uint32_t bytes) : buffer(bytes) {
    output->pucBuffer = buffer.data();
    output->uiCapacity = bytes;
  }
  std::span<const uint8_t> bytes() const { return {buffer.data(), output->uiBytesUsed}; }
};

// Collects the decoder's refusals.
struct Messages {
  std::string text;
  static void Write(void* context, int, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    static_cast<Messages*>(context)->text += line;
  }
  ovx_h265d::ParamLog log() { return {this, &Messages::Write}; }
};

// True when what is left of an RBSP is exactly rbsp_trailing_bits().
inline bool AtTrailingBits(ovx_bitstream::BitReader& r) {
  const size_t left = r.BitsLeft();
  if (left == 0 || left > 8) return false;
  return r.PeekBits(static_cast<int>(left)) == (1u << (left - 1));
}

struct ParsedUnit {
  ovx_h265::NalHeader nal;
  size_t start_code_length = 0;
  std::vector<uint8_t> rbsp;
  std::optional<ovx_h265d::SliceHeader> slice;
  size_t slice_data_offset = 0;  // in the RBSP
};

// Parses every NAL unit of an access unit in order, with the parameter sets it carries (or those of
// an earlier access unit in `state`). Each parameter set must end at its trailing bits, each slice
// header at a byte boundary.
struct Walker {
  std::vector<ovx_h265d::Vps> vps = std::vector<ovx_h265d::Vps>(16);
  std::vector<ovx_h265d::Sps> sps = std::vector<ovx_h265d::Sps>(16);
  std::vector<ovx_h265d::Pps> pps = std::vector<ovx_h265d::Pps>(64);
  ovx_h265d::ParamLimits limits;
  Messages messages;

  std::vector<ParsedUnit> Walk(std::span<const uint8_t> stream) {
    std::vector<ParsedUnit> units;
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto view = splitter.Next()) {
      ParsedUnit u;
      u.start_code_length = view->start_code_length;
      EXPECT_GE(view->bytes.size(), 3u);
      if (view->bytes.size() < 3) return units;
      u.nal = ovx_h265::ParseNalHeader(view->bytes[0], view->bytes[1]);
      ovx_bitstream::RemoveEmulationPrevention(view->bytes.subspan(2), u.rbsp);
      ovx_bitstream::BitReader r(u.rbsp);
      const int type = u.nal.nal_unit_type;
      if (type == 32) {
        EXPECT_TRUE(ovx_h265d::ParseVps(r, u.nal.temporal_id(), limits, vps.data(), messages.log())) << messages.text;
        EXPECT_TRUE(AtTrailingBits(r)) << "VPS ends at bit " << r.BitPosition() << " of " << u.rbsp.size() * 8;
      } else if (type == 33) {
        EXPECT_TRUE(ovx_h265d::ParseSps(r, 0, limits, vps.data(), sps.data(), messages.log())) << messages.text;
        EXPECT_TRUE(AtTrailingBits(r)) << "SPS ends at bit " << r.BitPosition() << " of " << u.rbsp.size() * 8;
      } else if (type == 34) {
        EXPECT_TRUE(ovx_h265d::ParsePps(r, limits, pps.data(), messages.log())) << messages.text;
        EXPECT_TRUE(AtTrailingBits(r)) << "PPS ends at bit " << r.BitPosition() << " of " << u.rbsp.size() * 8;
      } else if (ovx_h265::IsSliceSegment(static_cast<uint8_t>(type))) {
        ovx_h265d::SliceHeader h;
        EXPECT_TRUE(ovx_h265d::ParseSliceSegmentHeader(r, u.nal, limits, vps.data(), sps.data(), pps.data(), nullptr, h,
                                                       messages.log()))
            << messages.text;
        EXPECT_TRUE(r.IsByteAligned());
        u.slice_data_offset = r.BitPosition() / 8;
        u.slice = h;
      } else {
        ADD_FAILURE() << "unexpected NAL unit type " << type;
      }
      units.push_back(std::move(u));
    }
    return units;
  }
};

}  // namespace ovx_h265e::test
