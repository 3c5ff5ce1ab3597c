#pragma once
// H.264 access units for the KRTP tests: real parameter sets and slice headers, so the stack can read each
// frame's order and references, with random slice data behind them.
#include <cstdint>
#include <random>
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

inline void AppendUnit(std::vector<uint8_t>& frame, uint8_t nal_header, const std::vector<uint8_t>& rbsp) {
  const uint8_t start[5] = {0, 0, 0, 1, nal_header};
  frame.insert(frame.end(), start, start + 5);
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
    AppendUnit(frame, 0x67, sps.Close());
    Bits pps;
    pps.Ue(0).Ue(0).U(0, 1).U(0, 1).Ue(0).Ue(0).Ue(0).U(0, 1).U(0, 2).Ue(1).Ue(1).Ue(1).U(1, 1).U(0, 1).U(0, 1);
    AppendUnit(frame, 0x68, pps.Close());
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
  AppendUnit(frame, key ? 0x65 : 0x41, rbsp);
  return frame;
}

}  // namespace ovx_engine
