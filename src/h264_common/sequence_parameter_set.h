#pragma once
// The H.264 sequence parameter set as far as the engine's transports read and rewrite it (H.264 7.3.2.1.1):
// parsed with range checks, and written again with frame cropping and a fresh VUI so that coded sizes padded
// to whole macroblocks (1088, 368, ...) display at their true size. Both transport modes send the same
// rewritten set, so a receiver of either sees the size the application sent.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovx_h264 {

struct H264Sps {
  uint32_t profile_idc = 0;
  uint32_t constraint_flags = 0;  // constraint_set0..3, 4 bits
  uint32_t level_idc = 0;
  uint32_t sps_id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t poc_type = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;
  bool delta_pic_order_always_zero = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  std::vector<int32_t> offset_for_ref_frame;
  uint32_t max_num_ref_frames = 0;
  bool gaps_allowed = false;
  uint32_t width_mbs = 0;
  uint32_t height_mbs = 0;
  bool direct_8x8_inference = false;
  bool cropping = false;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;  // in crop units (2 luma samples)
};

// Why an H.264 parameter set or slice header was refused.
enum H264ParseError : uint32_t {
  kH264BadProfile = 0xF0204001,
  kH264BadLevel = 0xF0204002,
  kH264BadPictureSize = 0xF0204003,
  kH264TooManyRefFrames = 0xF0204005,
  kH264NotFrameOnly = 0xF0204006,
  kH264WeightedPrediction = 0xF0204007,
  kH264UnsupportedSps = 0xF0204008,
  kH264UnsupportedPps = 0xF0204009,
  kH264BadBitstream = 0xF020400B,
  kH264ShortSlice = 0xF020400E,
};

// Parses an SPS RBSP that follows the NAL header byte (emulation prevention removed). Only what the
// sender supports is accepted: profiles 66, 77, 100 with 4:2:0 8-bit, frame pictures. A refusal leaves
// its reason in `*error` when given.
std::optional<H264Sps> ParseH264Sps(std::span<const uint8_t> rbsp, uint32_t* error = nullptr);
// The SPS RBSP with trailing bits, without the NAL header byte and without emulation prevention.
std::vector<uint8_t> WriteH264SPS(const H264Sps& sps);

// When the SPS codes one of the sizes that the sender's encoders pad to whole macroblocks and has no
// cropping yet, returns the NAL unit (header byte included, emulation prevention applied) rewritten with
// cropping; otherwise nullopt.
std::optional<std::vector<uint8_t>> CropPaddedSps(std::span<const uint8_t> nal);

}  // namespace ovx_h264
