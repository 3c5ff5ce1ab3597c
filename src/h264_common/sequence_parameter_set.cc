/*
 * Reads an H.264 sequence parameter set into H264Sps, writes one back, and combines both to add
 * cropping to streams whose size was padded to whole macroblocks. CropPaddedSps strips the
 * emulation prevention bytes, parses, matches the coded size against a fixed list, fills in the
 * crop fields and serialises the result. The reader and the writer walk the same syntax elements
 * in the same order, so a field added to one has to be added to the other at the same place.
 */
#include "h264_common/sequence_parameter_set.h"

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"

namespace ovx_h264 {
namespace {

// Display sizes whose coded height (or width, for portrait) is padded to the next macroblock row.
constexpr struct {
  // Landscape sizes; portrait streams are matched by swapping sides. Each width is a multiple of
  // 16 and no height is, which the rounding in CropPaddedSps relies on: a height already on a
  // macroblock boundary would be rounded up one row too far.
  uint32_t width, height;
} kPaddedSizes[] = {{1920, 1080}, {1120, 630}, {960, 540}, {800, 450}, {640, 360},
                    {480, 270},   {320, 180},  {160, 90},  {480, 360}, {160, 120}};

}  // namespace

std::optional<H264Sps> ParseH264Sps(std::span<const uint8_t> rbsp, uint32_t* error) {
  ovx_bitstream::BitReader r(rbsp);
  // A value read past the end is no value: the data ran out before it.
  auto refuse = [error, &r](uint32_t code) {
    if (error) *error = r.failed() ? kH264BadBitstream : code;
    return std::nullopt;
  };
  H264Sps s;
  s.profile_idc = r.ReadBits(8);
  s.constraint_flags = r.ReadBits(4);
  r.ReadBits(4);
  s.level_idc = r.ReadBits(8);
  s.sps_id = r.ReadUe();
  if (s.profile_idc != 66 && s.profile_idc != 77 && s.profile_idc != 100) return refuse(kH264BadProfile);
  if (s.level_idc > 51) return refuse(kH264BadLevel);
  if (s.sps_id > 31) return refuse(kH264UnsupportedSps);
  if (s.profile_idc == 100) {
    // The order of these reads is the bitstream order: chroma_format_idc, luma and chroma bit
    // depth minus 8, then the transform bypass flag. The short circuit skips the later reads only
    // when the set is refused anyway.
    if (r.ReadUe() != 1 || r.ReadUe() != 0 || r.ReadUe() != 0 || r.ReadFlag()) return refuse(kH264UnsupportedSps);
    if (r.ReadFlag()) return refuse(kH264UnsupportedSps);  // scaling matrices are not carried over
  }
  s.log2_max_frame_num_minus4 = r.ReadUe();
  s.poc_type = r.ReadUe();
  if (s.log2_max_frame_num_minus4 > 12 || s.poc_type > 2) return refuse(kH264UnsupportedSps);
  if (s.poc_type == 0) {
    s.log2_max_poc_lsb_minus4 = r.ReadUe();
    if (s.log2_max_poc_lsb_minus4 > 12) return refuse(kH264UnsupportedSps);
  } else if (s.poc_type == 1) {
    s.delta_pic_order_always_zero = r.ReadFlag();
    s.offset_for_non_ref_pic = r.ReadSe();
    s.offset_for_top_to_bottom_field = r.ReadSe();
    const uint32_t n = r.ReadUe();
    if (n == 0) return refuse(kH264BadBitstream);
    if (n > 255) return refuse(kH264UnsupportedSps);
    // Stopping on failure keeps a truncated set from filling the list with up to 255 values that
    // were never in the data.
    for (uint32_t i = 0; i < n && !r.failed(); ++i) s.offset_for_ref_frame.push_back(r.ReadSe());
  }
  s.max_num_ref_frames = r.ReadUe();
  s.gaps_allowed = r.ReadFlag();
  const uint32_t w = r.ReadUe(), h = r.ReadUe();
  if (s.max_num_ref_frames > 16) return refuse(kH264TooManyRefFrames);
  // Checked before adding 1, so that the sums cannot wrap to 0 and the product below, at most 9000
  // * 9000, fits 32 bits.
  if (w > 8999 || h > 8999) return refuse(kH264BadPictureSize);
  s.width_mbs = w + 1;
  s.height_mbs = h + 1;
  // The area limit is separate from the side limit: 1920x1088 is 120 * 68 = 8160 macroblocks and
  // passes.
  if (s.width_mbs < 2 || s.height_mbs < 2 || s.width_mbs * s.height_mbs > 9000) return refuse(kH264BadPictureSize);
  if (!r.ReadFlag()) return refuse(kH264NotFrameOnly);  // frame_mbs_only_flag
  s.direct_8x8_inference = r.ReadFlag();
  s.cropping = r.ReadFlag();
  if (s.cropping) {
    s.crop_left = r.ReadUe();
    s.crop_right = r.ReadUe();
    s.crop_top = r.ReadUe();
    s.crop_bottom = r.ReadUe();
    if (s.crop_left > 7 || s.crop_right > 7 || s.crop_top > 7 || s.crop_bottom > 7) return refuse(kH264UnsupportedSps);
  }
  // Catches data that ran out in a late field whose value still passed its range check. Parsing
  // ends here, so any VUI in the input is neither read nor kept.
  if (r.failed()) return refuse(kH264BadBitstream);
  return s;
}

std::vector<uint8_t> WriteH264SPS(const H264Sps& s) {
  ovx_bitstream::BitWriter w;
  w.PutBits(s.profile_idc, 8);
  w.PutBits(s.constraint_flags & 0xF, 4);
  w.PutBits(0, 4);
  w.PutBits(s.level_idc, 8);
  w.PutUe(s.sps_id);
  if (s.profile_idc >= 100) {
    // The High profile fields, with the only values ParseH264Sps accepts: 4:2:0, 8-bit luma and
    // chroma, no transform bypass, no scaling matrix.
    w.PutUe(1);
    w.PutUe(0);
    w.PutUe(0);
    w.PutBit(false);
    w.PutBit(false);
  }
  w.PutUe(s.log2_max_frame_num_minus4);
  w.PutUe(s.poc_type);
  if (s.poc_type == 0) {
    w.PutUe(s.log2_max_poc_lsb_minus4);
  } else if (s.poc_type == 1) {
    w.PutBit(s.delta_pic_order_always_zero);
    w.PutSe(s.offset_for_non_ref_pic);
    w.PutSe(s.offset_for_top_to_bottom_field);
    w.PutUe(static_cast<uint32_t>(s.offset_for_ref_frame.size()));
    for (int32_t o : s.offset_for_ref_frame) w.PutSe(o);
  }
  w.PutUe(s.max_num_ref_frames);
  w.PutBit(s.gaps_allowed);
  // Sizes are coded minus one, so both must be at least 1 or the unsigned subtraction wraps.
  w.PutUe(s.width_mbs - 1);
  w.PutUe(s.height_mbs - 1);
  w.PutBit(true);  // frame_mbs_only_flag
  w.PutBit(s.direct_8x8_inference);
  w.PutBit(s.cropping);
  if (s.cropping) {
    w.PutUe(s.crop_left);
    w.PutUe(s.crop_right);
    w.PutUe(s.crop_top);
    w.PutUe(s.crop_bottom);
  }
  // A fresh VUI (E.1.1): nothing but the bitstream restrictions.
  w.PutBit(true);
  for (int i = 0; i < 5; ++i) w.PutBit(false);  // aspect ratio, overscan, video signal, chroma loc, timing
  w.PutBit(false);                              // nal_hrd_parameters_present_flag
  w.PutBit(false);                              // vcl_hrd_parameters_present_flag
  w.PutBit(false);                              // pic_struct_present_flag
  w.PutBit(true);                               // bitstream_restriction_flag
  w.PutBit(true);                               // motion_vectors_over_pic_boundaries_flag
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(16);
  w.PutUe(16);
  // max_num_reorder_frames: 0 declares that output order equals decoding order, so a receiver need
  // not hold pictures back.
  w.PutUe(0);
  w.PutUe(s.max_num_ref_frames + 1);
  w.PutTrailingBits();
  return w.Take();
}

std::optional<std::vector<uint8_t>> CropPaddedSps(std::span<const uint8_t> nal) {
  // The span starts at the NAL header byte, without a start code; type 7 is an SPS.
  if (nal.size() < 4 || (nal[0] & 0x1F) != 7) return std::nullopt;
  std::vector<uint8_t> rbsp;
  ovx_bitstream::RemoveEmulationPrevention(nal.subspan(1), rbsp);
  auto sps = ParseH264Sps(rbsp);
  if (!sps || sps->cropping) return std::nullopt;
  const uint32_t coded_w = sps->width_mbs * 16, coded_h = sps->height_mbs * 16;
  const bool portrait = coded_h > coded_w;
  const uint32_t long_side = portrait ? coded_h : coded_w, short_side = portrait ? coded_w : coded_h;
  for (const auto& size : kPaddedSizes) {
    // For 1080 this expects 1080 / 16 * 16 + 16 = 1088. The extra 8 samples become a crop of 4
    // units, at the bottom for landscape and on the right for portrait.
    if (long_side != size.width || short_side != size.height / 16 * 16 + 16) continue;
    // Crop units are two luma samples in 4:2:0.
    const uint32_t extra = short_side - size.height;
    sps->cropping = true;
    if (portrait) {
      sps->crop_right = extra / 2;
    } else {
      sps->crop_bottom = extra / 2;
    }
    std::vector<uint8_t> out{nal[0]};
    // The rewritten set is escaped like any NAL unit: a run of zeros in it must not read as a start code.
    ovx_bitstream::InsertEmulationPrevention(WriteH264SPS(*sps), out);
    return out;
  }
  return std::nullopt;
}

}  // namespace ovx_h264
