#pragma once
// The NAL table of one encoded frame: where each unit of the Annex-B stream lies, its type and its
// reference importance.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovx_v_netate {

// An encoder may cut a picture into as many slices as it has packets (a 2560x1440 key frame at 6 Mbit/s has
// some 130): room for the most slices the H.264 encoder makes of a picture (1024), its parameter sets and SEI.
constexpr int kMaxFrameNalUnits = 1024 + 16;

struct NalTable {
  int count = 0;
  const uint8_t* unit[kMaxFrameNalUnits] = {};
  uint32_t length[kMaxFrameNalUnits] = {};
  uint8_t type[kMaxFrameNalUnits] = {};
  uint8_t importance[kMaxFrameNalUnits] = {};  // 0x60 for parameter sets and IDR, else the NRI bits
};

// The NAL analysis of one encoded frame, made afresh for each frame: H264Information and H265Information read
// the unit headers of their codec into the table. The packetiser's road is one template over these two.
template <bool kH265>
class FrameInformation {
 public:
  static constexpr bool kIsH265 = kH265;

  void Reset() { table_ = NalTable{}; }
  // Splits an Annex-B frame into the table. False, with the table reset, for a frame shorter than 4 bytes,
  // without a start code, with an empty or (H.264) type-0 unit, or with more than kMaxFrameNalUnits units.
  bool AnalyseFrame(std::span<const uint8_t> frame);
  // The packetiser may put a rewritten unit in the place of one it read.
  NalTable& table() { return table_; }

 private:
  NalTable table_;
};
using H264Information = FrameInformation<false>;
using H265Information = FrameInformation<true>;
extern template class FrameInformation<false>;
extern template class FrameInformation<true>;

namespace h264 {
enum NalType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kStapA = 24,
  kFuA = 28,
  kPacsi = 30
};
}
namespace h265 {
enum NalType : uint8_t {
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kCra = 21,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kAud = 35,
  kPrefixSei = 39,
  kAp = 48,
  kFu = 49
};
}

}  // namespace ovx_v_netate
