#pragma once
// Parameter sets and slice headers of an H.264 access unit, read without a decoder instance.
// Every read is bounded by the span it is given.
#include <cstdint>
#include <span>

namespace ovx_engine {

// The SPS and PPS of an access unit, start codes included; empty spans when absent.
struct ParameterSets {
  std::span<const uint8_t> sps;
  std::span<const uint8_t> pps;
};
// 0, or -1 for an empty stream or one without a start code.
int32_t _Dec_ParseSpsPps(std::span<const uint8_t> stream, ParameterSets* sets);

struct SpsInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t profile = 0;
  int32_t level = 0;
  int32_t log2_max_frame_num = 0;  // 0 when the stream carries no SPS and PPS pair
  int64_t first_slice_offset = 0;  // the whole length when there is no slice
};
int32_t _Dec_ParseSpsInfo(std::span<const uint8_t> stream, SpsInfo* info);

struct SliceInfo {
  uint32_t first_mb = 0;
  uint32_t frame_num = 0;
};
// Parses the first slice header of the stream. -1 without a slice, before any key frame or on a bad header.
int32_t _DecodeSliceHeader(std::span<const uint8_t> stream, int32_t log2_max_frame_num_minus4, bool key_frame_seen,
                           SliceInfo* info);

// True when the NAL unit after the first start code is a reference (nal_ref_idc non-zero).
bool IsReferenceNal(std::span<const uint8_t> data);

}  // namespace ovx_engine
