#pragma once
#include <cstdint>

#include "h264_decoder/common/bitstream.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/common/memory_list.h"
#include "h264_decoder/h264_decoder_api.h"
#include "h264_decoder/headers/parameter_sets.h"
#include "h264_decoder/headers/slice_header.h"
#include "h264_decoder/picture/picture_buffer.h"

namespace ovx_h264d {

// Follows a stream through its parameter sets and first slice headers without decoding samples, and
// reports each picture's order count, frame_num and the order counts of its list 0. It shares the
// header, order-count, marking and list code of the decoder; its pictures have no planes.
class ref_dec_obj {
 public:
  explicit ref_dec_obj(const IH264DRef_INIT_PARAM& init);
  int32_t Decode(const IH264D_INARGS& in, IH264DRef_OUTARGS& out);

  uint32_t tag = 0;
  const Logger& logger() const { return log_; }
  IKV264D_FREE_FXN free_fxn() const { return free_fxn_; }

 private:
  int32_t DecodeSlice(uint8_t* payload, int size, int nal_unit_type, int nal_ref_idc, IH264DRef_OUTARGS& out);
  // frame_num continuity from the last reference picture; false refuses the picture.
  bool Continues(const SliceHeader& sh, const Sps& sps, int32_t poc);

  mem_list mem_;
  Logger log_;
  IKV264D_FREE_FXN free_fxn_;
  bitstream reader_;
  ParameterSets sets_;
  bool sps_seen_ = false;
  bool pps_seen_ = false;
  int width_ = 0;  // cropped size of the last SPS unit
  int height_ = 0;
  int configured_width_mbs_ = 0;
  int configured_height_mbs_ = 0;
  int configured_ref_frames_ = -1;
  int pictures_since_sps_ = 0;  // pictures started since the last SPS unit
  int last_sps_id_ = -1;        // the SPS the previous analysed slice selected
  frame_store stores_[kMaxFrameStores];
  PictureSequence seq_;
  int32_t prev_poc = 0;
  bool nonref_pattern_set = false;
  bool nonref_same_frame_num = false;
  // What the last analysed picture reports.
  int32_t poc_ = 0;
  uint32_t frame_num_ = 0;
  int ref_count_ = 0;
  int32_t ref_poc_[16] = {};
};

}  // namespace ovx_h264d
