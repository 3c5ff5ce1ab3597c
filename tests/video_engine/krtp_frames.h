#pragma once
// H.264 access units for the KRTP tests: real parameter sets and slice headers, so the stack can read each
// frame's order and references, with random slice data behind them.
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace ovx_engine {

// Exp-Golomb and fixed-width fields of H.264 headers (7.2), escaped for the byte stream (7.4.1).
class Bits {
 public:
  Bits& U(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  Bits& Ue(uint32_t value) {
    const uint32_t code = value + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    return U(0, bits).U(code, bits + 1);
  }
  Bits& Se(int32_t value) {
    return Ue(value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 2 * static_cast<uint32_t>(-value));
  }
  // Ends the header: a stop bit, then zero bits to the byte.
  std::vector<uint8_t> Close() {
    Bit(1);
    while (count_ % 8 != 0) Bit(0);
    return bytes_;
  }

 private:
  void Bit(uint32_t bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (7 - count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// A start code and the NAL unit header (one byte for H.264, two for H.265), then the escaped payload.
inline void AppendUnit(std::vector<uint8_t>& frame, std::initializer_list<uint8_t> header,
                       const std::vector<uint8_t>& rbsp) {
  const uint8_t start[4] = {0, 0, 0, 1};
  frame.insert(frame.end(), start, start + 4);
  frame.insert(frame.end(), header.begin(), header.end());
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros == 2 && byte <= 3) {
      frame.push_back(3);
      zeros = 0;
    }
    frame.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

// One H.264 access unit of about `bytes` bytes, 320x240 baseline with frame_num-derived order: parameter
// sets and an IDR slice, or a P slice of the given frame number. Slice data are random non-zero bytes.
inline std::vector<uint8_t> Frame(uint32_t number, uint32_t bytes, bool key, uint32_t frame_num = 0) {
  std::mt19937 random(number);
  std::vector<uint8_t> frame;
  if (key) {
    Bits sps;
    sps.U(66, 8).U(0xC0, 8).U(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).U(0, 1).Ue(19).Ue(14).U(1, 1).U(1, 1).U(0, 1).U(0, 1);
    AppendUnit(frame, {0x67}, sps.Close());
    Bits pps;
    pps.Ue(0).Ue(0).U(0, 1).U(0, 1).Ue(0).Ue(0).Ue(0).U(0, 1).U(0, 2).Ue(1).Ue(1).Ue(1).U(1, 1).U(0, 1).U(0, 1);
    AppendUnit(frame, {0x68}, pps.Close());
  }
  Bits slice;
  slice.Ue(0).Ue(key ? 7 : 5).Ue(0).U(frame_num % 16, 4);
  if (key) {
    slice.Ue(0).U(0, 1).U(0, 1);
  } else {
    slice.U(0, 1).U(0, 1).U(0, 1);
  }
  slice.Ue(1).Ue(1);
  std::vector<uint8_t> rbsp = slice.Close();
  const size_t used = frame.size() + 5 + rbsp.size();
  for (size_t i = used; i < bytes; ++i) rbsp.push_back(static_cast<uint8_t>(random() % 250 + 4));
  AppendUnit(frame, {static_cast<uint8_t>(key ? 0x65 : 0x41)}, rbsp);
  return frame;
}

// The NAL units of an Annex B byte stream, without their start codes: the stack may rebuild a frame with
// start codes of another length.
inline std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0, begin = std::string::npos;
  while (i + 3 <= stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (begin != std::string::npos) {
        size_t end = i;
        while (end > begin && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + begin, stream.begin() + end);
      }
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != std::string::npos) units.emplace_back(stream.begin() + begin, stream.end());
  return units;
}

// H.265 (7.3.3): Main profile, level 2, no sub-layers.
inline void H265ProfileTierLevel(Bits& bits) {
  bits.U(0, 2).U(0, 1).U(1, 5).U(0x60000000, 32).U(1, 1).U(0, 1).U(0, 1).U(1, 1).U(0, 32).U(0, 12).U(60, 8);
}

// One H.265 access unit of about `bytes` bytes, 320x240 with 16x16 coding tree blocks and one short-term
// reference set of the previous picture: VPS, SPS, PPS and an IDR slice, or a P slice (TRAIL_R) of the given
// picture order count. Slice data are random non-zero bytes.
inline std::vector<uint8_t> H265Frame(uint32_t number, uint32_t bytes, bool key, uint32_t poc = 0) {
  std::mt19937 random(number);
  std::vector<uint8_t> frame;
  if (key) {
    Bits vps;
    vps.U(0, 4).U(1, 1).U(1, 1).U(0, 6).U(0, 3).U(1, 1).U(0xFFFF, 16);
    H265ProfileTierLevel(vps);
    vps.U(1, 1).Ue(1).Ue(0).Ue(0).U(0, 6).Ue(0).U(0, 1).U(0, 1);
    AppendUnit(frame, {32 << 1, 1}, vps.Close());
    Bits sps;
    sps.U(0, 4).U(0, 3).U(1, 1);
    H265ProfileTierLevel(sps);
    sps.Ue(0).Ue(1).Ue(320).Ue(240).U(0, 1).Ue(0).Ue(0).Ue(4).U(1, 1).Ue(1).Ue(0).Ue(0);
    sps.Ue(0).Ue(1).Ue(0).Ue(2).Ue(0).Ue(0).U(0, 1).U(0, 1).U(0, 1).U(0, 1);
    sps.Ue(1).Ue(1).Ue(0).Ue(0).U(1, 1);  // one set: the picture before, used
    sps.U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1);
    AppendUnit(frame, {33 << 1, 1}, sps.Close());
    Bits pps;
    pps.Ue(0).Ue(0).U(0, 1).U(0, 1).U(0, 3).U(0, 1).U(0, 1).Ue(0).Ue(0).Se(0).U(0, 1).U(0, 1).U(0, 1);
    pps.Se(0).Se(0).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).U(0, 1).Ue(0);
    pps.U(0, 1).U(0, 1);
    AppendUnit(frame, {34 << 1, 1}, pps.Close());
  }
  Bits slice;
  if (key) {
    slice.U(1, 1).U(0, 1).Ue(0).Ue(2).Se(0);
  } else {
    slice.U(1, 1).Ue(0).Ue(1).U(poc % 256, 8).U(1, 1).U(0, 1).Ue(0).Se(0);
  }
  std::vector<uint8_t> rbsp = slice.Close();
  const size_t used = frame.size() + 6 + rbsp.size();
  for (size_t i = used; i < bytes; ++i) rbsp.push_back(static_cast<uint8_t>(random() % 250 + 4));
  AppendUnit(frame, {static_cast<uint8_t>((key ? 19 : 1) << 1), 1}, rbsp);
  return frame;
}

}  // namespace ovx_engine
