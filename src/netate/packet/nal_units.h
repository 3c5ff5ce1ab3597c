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

// Splits an Annex-B frame. False for a frame shorter than 4 bytes, without a start code, with an empty
// or (H.264) type-0 unit, or with more than kMaxFrameNalUnits units.
bool AnalyseFrame(std::span<const uint8_t> frame, bool h265, NalTable& table);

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
