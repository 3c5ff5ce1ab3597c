#pragma once
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "h265_decoder/params/param_log.h"

// Writers of small parameter sets for the parser tests, and a log sink that keeps the errors.
namespace ovx_h265d::test {

using ovx_bitstream::BitWriter;

struct Messages {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  ParamLog log() {
    ParamLog l;
    l.context = this;
    l.write = [](void* context, int level, const char* format, va_list args) {
      char text[512];
      vsnprintf(text, sizeof text, format, args);
      auto* self = static_cast<Messages*>(context);
      if (level == kLogError) self->errors.emplace_back(text);
      if (level == kLogWarning) self->warnings.emplace_back(text);
    };
    return l;
  }
};

inline void WritePtl(BitWriter& w, int profile_idc) {
  w.PutBits(0, 2);
  w.PutBit(false);
  w.PutBits(static_cast<uint32_t>(profile_idc), 5);
  w.PutBits(1u << (31 - profile_idc), 32);
  w.PutBits(0x9, 4);  // progressive, frame only
  w.PutBits(0, 32);
  w.PutBits(0, 12);
  w.PutBits(93, 8);  // level 3.1
}

// With a tick, the VPS carries timing information.
inline std::vector<uint8_t> MakeVps(uint32_t num_units_in_tick = 0, uint32_t time_scale = 0) {
  BitWriter w;
  w.PutBits(0, 4);
  w.PutBits(3, 2);
  w.PutBits(0, 6);
  w.PutBits(0, 3);
  w.PutBit(true);
  w.PutBits(0xFFFF, 16);
  WritePtl(w, 1);
  w.PutBit(true);
  w.PutUe(4);  // dpb 5
  w.PutUe(2);
  w.PutUe(0);
  w.PutBits(0, 6);
  w.PutUe(0);
  w.PutBit(num_units_in_tick != 0);  // vps_timing_info_present_flag
  if (num_units_in_tick != 0) {
    w.PutBits(num_units_in_tick, 32);
    w.PutBits(time_scale, 32);
    w.PutBit(false);  // vps_poc_proportional_to_timing_flag
    w.PutUe(0);       // vps_num_hrd_parameters
  }
  w.PutBit(false);
  w.PutTrailingBits();
  return {w.bytes().begin(), w.bytes().end()};
}

// One list of scaling_list_data(): predicted (the default list for a delta of 0, else the list `delta`
// matrices back, with its DC value) or explicit, with entries in coded (up-right diagonal) order and, for
// 16x16 and 32x32, its DC value.
struct ScalingListEntry {
  bool explicit_list = false;
  uint32_t pred_matrix_id_delta = 0;
  std::vector<uint8_t> coefs;
  int dc = 16;
};

// Indexed [sizeId][matrixId]; 32x32 has matrixId 0 (intra) and 3 (inter) only, and its deltas count in
// steps of those two.
struct ScalingListData {
  std::array<std::array<ScalingListEntry, 6>, 4> lists;
};

inline void WriteScalingListData(BitWriter& w, const ScalingListData& data) {
  for (int size_id = 0; size_id < 4; ++size_id)
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      const ScalingListEntry& e = data.lists[static_cast<size_t>(size_id)][static_cast<size_t>(matrix_id)];
      w.PutBit(e.explicit_list);
      if (!e.explicit_list) {
        w.PutUe(e.pred_matrix_id_delta);
        continue;
      }
      int next = 8;
      if (size_id >= 2) {
        w.PutSe(e.dc - 8);
        next = e.dc;
      }
      for (const uint8_t coef : e.coefs) {
        int delta = coef - next;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        w.PutSe(delta);
        next = coef;
      }
    }
}

// The fields of a small Main-profile SPS that the cases below vary.
struct SpsFields {
  uint32_t chroma_format_idc = 1;
  uint32_t width = 416;
  uint32_t height = 240;
  std::array<uint32_t, 4> conf_win{};  // conformance window offsets: left, right, top, bottom
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t dpb_minus1 = 4;
  uint32_t log2_min_cb_minus3 = 0;
  uint32_t log2_diff_cb = 3;
  uint32_t log2_min_tb_minus2 = 0;
  uint32_t log2_diff_tb = 3;
  bool pcm = false;
  uint32_t log2_min_pcm_minus3 = 0;
  uint32_t log2_diff_pcm = 2;
  bool pcm_loop_filter_disabled = false;
  bool scaling_lists = false;
  bool sps_scaling_list_data = true;  // with scaling_lists: whether the SPS carries lists
  // The lists an SPS with data carries; without, an explicit 8x8 intra luma list, a copy of it and
  // defaults.
  std::optional<ScalingListData> scaling_list_data;
  bool sao = true;  // sample_adaptive_offset_enabled_flag
  std::function<void(BitWriter&)> short_term_sets = [](BitWriter& w) {
    w.PutUe(2);
    w.PutUe(1);  // set 0: one picture before
    w.PutUe(0);
    w.PutUe(0);
    w.PutBit(true);
    w.PutBit(true);  // set 1: predicted from set 0 moved by -1
    w.PutBit(true);
    w.PutUe(0);
    w.PutBit(true);
    w.PutBit(true);
  };
  bool truncate = false;
  // The screen content coding extension; the profile becomes the screen-extended one.
  bool scc = false;
  bool curr_pic_ref = false;
  bool palette = false;
  uint32_t palette_max_size = 63;
  uint32_t delta_palette_max_predictor_size = 65;
  std::vector<std::array<uint8_t, 3>> palette_initializers;
  uint32_t mv_resolution_control_idc = 0;  // 2: each slice says whether its vectors are whole-sample
  // The nine flags of a range extension, transform_skip_rotation_enabled_flag in bit 8; with any set,
  // the profile becomes the format range extensions one unless `profile` says otherwise.
  uint32_t range_extension_flags = 0;
  uint32_t profile = 0;  // general_profile_idc when not 0
};

inline std::vector<uint8_t> MakeSps(const SpsFields& f) {
  BitWriter w;
  w.PutBits(0, 4);
  w.PutBits(0, 3);
  w.PutBit(true);
  WritePtl(w, f.profile ? f.profile : f.scc ? 9 : f.range_extension_flags ? 4 : 1);
  w.PutUe(0);
  w.PutUe(f.chroma_format_idc);
  w.PutUe(f.width);
  w.PutUe(f.height);
  const bool window = f.conf_win != std::array<uint32_t, 4>{};
  w.PutBit(window);
  if (window)
    for (const uint32_t offset : f.conf_win) w.PutUe(offset);
  w.PutUe(f.bit_depth_luma_minus8);
  w.PutUe(0);
  w.PutUe(4);  // log2_max_pic_order_cnt_lsb 8
  w.PutBit(true);
  w.PutUe(f.dpb_minus1);
  w.PutUe(std::min<uint32_t>(2, f.dpb_minus1));  // sps_max_num_reorder_pics
  w.PutUe(0);
  w.PutUe(f.log2_min_cb_minus3);
  w.PutUe(f.log2_diff_cb);
  w.PutUe(f.log2_min_tb_minus2);
  w.PutUe(f.log2_diff_tb);
  w.PutUe(1);
  w.PutUe(1);
  w.PutBit(f.scaling_lists);
  if (f.scaling_lists && f.scaling_list_data) {
    w.PutBit(true);
    WriteScalingListData(w, *f.scaling_list_data);
  } else if (f.scaling_lists && !f.sps_scaling_list_data) {
    w.PutBit(false);
  } else if (f.scaling_lists) {
    w.PutBit(true);
    for (int size_id = 0; size_id < 4; ++size_id)
      for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
        if (size_id == 1 && matrix_id == 0) {  // explicit 8x8 intra luma: 8, 9, 10, ...
          w.PutBit(true);
          for (int i = 0; i < 64; ++i) w.PutSe(i == 0 ? 0 : 1);
        } else if (size_id == 1 && matrix_id == 1) {  // copy of matrix 0
          w.PutBit(false);
          w.PutUe(1);
        } else {
          w.PutBit(false);
          w.PutUe(0);
        }
      }
  }
  w.PutBit(false);  // amp_enabled_flag
  w.PutBit(f.sao);
  w.PutBit(f.pcm);
  if (f.pcm) {
    w.PutBits(7, 4);
    w.PutBits(7, 4);
    w.PutUe(f.log2_min_pcm_minus3);
    w.PutUe(f.log2_diff_pcm);
    w.PutBit(f.pcm_loop_filter_disabled);
  }
  f.short_term_sets(w);
  w.PutBit(false);
  w.PutBit(true);
  w.PutBit(true);
  w.PutBit(false);  // no VUI
  w.PutBit(f.scc || f.range_extension_flags);
  if (f.scc || f.range_extension_flags) {
    w.PutBit(f.range_extension_flags != 0);
    w.PutBits(0, 2);  // no multilayer or 3D extension
    w.PutBit(f.scc);
    w.PutBits(0, 4);
  }
  if (f.range_extension_flags) w.PutBits(f.range_extension_flags, 9);
  if (f.scc) {
    w.PutBit(f.curr_pic_ref);
    w.PutBit(f.palette);
    if (f.palette) {
      w.PutUe(f.palette_max_size);
      w.PutUe(f.delta_palette_max_predictor_size);
      w.PutBit(!f.palette_initializers.empty());
      if (!f.palette_initializers.empty()) {
        w.PutUe(static_cast<uint32_t>(f.palette_initializers.size() - 1));
        for (int c = 0; c < 3; ++c)
          for (const auto& e : f.palette_initializers) w.PutBits(e[static_cast<size_t>(c)], 8);
      }
    }
    w.PutBits(f.mv_resolution_control_idc, 2);
    w.PutBit(false);
  }
  w.PutTrailingBits();
  std::vector<uint8_t> bytes(w.bytes().begin(), w.bytes().end());
  if (f.truncate) bytes.resize(bytes.size() - 3);
  return bytes;
}

struct PpsFields {
  bool dependent_slices = false;
  bool tiles = false;
  bool wpp = false;
  uint32_t columns_minus1 = 1;
  uint32_t rows_minus1 = 1;
  bool uniform = true;
  std::vector<uint32_t> widths_minus1;
  std::vector<uint32_t> heights_minus1;
  bool loop_filter_across_tiles = true;
  int32_t beta_div2 = 0;
  int32_t tc_div2 = 0;
  int32_t cb_qp_offset = 0;
  int32_t cr_qp_offset = 0;
  uint32_t merge_level_minus2 = 0;
  bool transquant_bypass = false;
  bool deblocking_disabled = false;
  bool scc = false;  // a screen content extension with these flags
  bool curr_pic_ref = false;
  uint32_t num_ref_idx_l0_default_minus1 = 0;
  bool output_flag_present = false;  // slices say whether their picture is output
  bool transform_skip = false;
  // Above 0, a range extension raises the largest transform-skip block (the SPS must allow extensions).
  uint32_t log2_max_transform_skip_minus2 = 0;
  std::optional<ScalingListData> scaling_list_data;  // pps_scaling_list_data_present_flag
  bool lists_modification = false;                   // lists_modification_present_flag
  bool cu_qp_delta = false;                          // cu_qp_delta_enabled_flag ..
  uint32_t diff_cu_qp_delta_depth = 0;               // .. and its depth
  bool slice_chroma_qp_offsets = false;              // pps_slice_chroma_qp_offsets_present_flag
  // A range extension with cross_component_prediction_enabled_flag or chroma_qp_offset_list_enabled_flag
  // (the lists themselves are not written).
  bool cross_component_prediction = false;
  bool chroma_qp_offset_list = false;
};

inline std::vector<uint8_t> MakePps(const PpsFields& f) {
  BitWriter w;
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(f.dependent_slices);
  w.PutBit(f.output_flag_present);
  w.PutBits(0, 5);  // num_extra_slice_header_bits .. cabac_init_present_flag
  w.PutUe(f.num_ref_idx_l0_default_minus1);
  w.PutUe(0);
  w.PutSe(0);
  w.PutBit(false);  // constrained_intra_pred_flag
  w.PutBit(f.transform_skip);
  w.PutBit(f.cu_qp_delta);
  if (f.cu_qp_delta) w.PutUe(f.diff_cu_qp_delta_depth);
  w.PutSe(f.cb_qp_offset);
  w.PutSe(f.cr_qp_offset);
  w.PutBit(f.slice_chroma_qp_offsets);
  w.PutBits(0, 2);  // weighted prediction
  w.PutBit(f.transquant_bypass);
  w.PutBit(f.tiles);
  w.PutBit(f.wpp);
  if (f.tiles) {
    w.PutUe(f.columns_minus1);
    w.PutUe(f.rows_minus1);
    w.PutBit(f.uniform);
    if (!f.uniform) {
      for (uint32_t v : f.widths_minus1) w.PutUe(v);
      for (uint32_t v : f.heights_minus1) w.PutUe(v);
    }
    w.PutBit(f.loop_filter_across_tiles);
  }
  w.PutBit(true);
  w.PutBit(true);  // deblocking control
  w.PutBit(false);
  w.PutBit(f.deblocking_disabled);
  if (!f.deblocking_disabled) {
    w.PutSe(f.beta_div2);
    w.PutSe(f.tc_div2);
  }
  w.PutBit(f.scaling_list_data.has_value());
  if (f.scaling_list_data) WriteScalingListData(w, *f.scaling_list_data);
  w.PutBit(f.lists_modification);
  w.PutUe(f.merge_level_minus2);
  w.PutBit(false);
  const bool range = f.log2_max_transform_skip_minus2 > 0 || f.cross_component_prediction || f.chroma_qp_offset_list;
  w.PutBit(f.scc || range);
  if (range) {
    w.PutBit(true);  // the range extension
    w.PutBits(0, 2);
    w.PutBit(f.scc);
    w.PutBits(0, 4);
    if (f.transform_skip) w.PutUe(f.log2_max_transform_skip_minus2);
    w.PutBit(f.cross_component_prediction);
    w.PutBit(f.chroma_qp_offset_list);
    w.PutUe(0);  // log2_sao_offset_scale_luma
    w.PutUe(0);  // log2_sao_offset_scale_chroma
  } else if (f.scc) {
    w.PutBits(1, 4);  // the screen content extension only
    w.PutBits(0, 4);
  }
  if (f.scc) {
    w.PutBit(f.curr_pic_ref);
    w.PutBit(false);  // residual_adaptive_colour_transform_enabled_flag
    w.PutBit(false);  // no predictor initialisers
  }
  w.PutTrailingBits();
  return {w.bytes().begin(), w.bytes().end()};
}

}  // namespace ovx_h265d::test
