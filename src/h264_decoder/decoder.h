#pragma once
#include <cstdint>

#include "bitstream/bit_reader.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/common/memory_list.h"
#include "h264_decoder/h264_decoder_api.h"
#include "h264_decoder/headers/parameter_sets.h"
#include "h264_decoder/headers/slice_header.h"
#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/picture/picture_buffer.h"
#include "h264_decoder/slice/slice_decoder.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {

constexpr uint32_t kInstanceTag = 0x11335577;

// Where one NAL unit lies in the caller's input.
struct NalLocation {
  uint8_t* unit = nullptr;  // NAL header byte
  int size = 0;
  int start_code_length = 0;
  int consumed = 0;  // bytes the call reports as used
};
// Finds the NAL unit to decode (single-NAL or scan mode). Returns 0 or kNal with `consumed` set.
int32_t find_start_code(uint8_t* stream, int size, bool single_nal, NalLocation& out);

// The fields of a NAL unit's header byte (H.264 7.3.1).
struct NalHeader {
  int forbidden_zero_bit = 0;
  int nal_ref_idc = 0;
  int nal_unit_type = 0;
};
// 0, or kNal for an empty unit.
int32_t parse_nal_header(const uint8_t* unit, int size, NalHeader& out);

// One decoder instance behind an IKV264D handle. Allocated and freed through the caller's callbacks.
class dec_obj {
 public:
  dec_obj(const IH264D_INIT_PARAM& init, const ovx_engine::CpuInfo& cpu);
  dec_obj(const dec_obj&) = delete;
  dec_obj& operator=(const dec_obj&) = delete;

  int32_t Decode(const IH264D_INARGS& in, IH264D_OUTARGS& out);
  void GetLongIndex(int32_t* poc, int32_t* status) const;
  // The slice decoder holds a pointer to the table, so a new one takes effect at the next call.
  void ReplaceKernels(const DspTable& kernels) { dsp_fxns = kernels; }

  uint32_t tag = 0;
  const Logger& logger() const { return log_; }
  IKV264D_FREE_FXN free_fxn() const { return free_fxn_; }

 private:
  int32_t DecodeNal(const NalLocation& nal, IH264D_OUTARGS& out);
  int32_t DecodeSps(uint8_t* payload, int size, int forbidden_bit);
  int32_t decode_pps_nal(uint8_t* payload, int size);
  int32_t DecodePrefix(const uint8_t* unit, int size, int nal_ref_idc);
  // An SEI unit: the first ue(v) of its payload is kept for IKV264D_GetLongIndex.
  int32_t decode_sei_nal(uint8_t* payload, int size);
  // 0: slice decoded, 1: picture complete, else an error.
  int32_t DecodeSliceNal(uint8_t* payload, int size, int nal_unit_type, int nal_ref_idc);
  int32_t DecodeOrderedSlice(const SliceHeader& sh, const Sps& sps, const Pps& pps);
  int32_t init_cur_picture(const SliceHeader& sh, const Sps& sps);
  int32_t configure_sequence(const Sps& sps);
  int32_t CompletePicture(const SliceHeader& sh, const Sps& sps);
  // The planes of the completed picture, cropped, into the result record.
  void output_picture(IH264D_OUTARGS& out) const;
  // The next slice may start a picture anywhere.
  void reset_mb_pos() { last_mb_ = -1; }
  void CopySummary(IH264D_OUTARGS& out) const;

  mem_list mem_;
  Logger log_;
  IKV264D_FREE_FXN free_fxn_;
  DspTable dsp_fxns;
  uint32_t cpu_flags = 0;  // what chose the kernels
  ovx_bitstream::BitReader reader_;
  ParameterSets sets_;
  bool sps_seen_ = false;
  bool pps_seen_ = false;

  // Configuration built from the active SPS.
  bool configured_ = false;
  PictureGeometry geo_;
  int configured_ref_frames_ = -1;
  uint8_t* planes_ = nullptr;  // in the block of mb_info_, which owns it
  mb_info* mb_info_ = nullptr;
  frame_store stores_[kMaxFrameStores];
  PictureSequence seq_;
  SliceDecoder slices_;

  // Stream state.
  Sps active_sps_;
  SliceHeader sh_;
  dec_picture* current_ = nullptr;
  dec_picture* list0_[kMaxRefListSize] = {};
  PocResult current_poc_;
  bool waiting_ = false;
  int last_mb_ = -1;  // last macroblock decoded in the current picture
  static constexpr int kBlockedUntilIdr = -2;
  int next_expected_ = -1;  // first macroblock the next slice must start at; -1 = any, kBlockedUntilIdr = none
  int32_t last_poc_ = 0;
  int32_t sei_value_ = 0;
  MbStatistics mb_out_info_;  // counters of the picture being decoded
  IH264D_OUTARGS summary_ = {};
};

}  // namespace ovx_h264d
