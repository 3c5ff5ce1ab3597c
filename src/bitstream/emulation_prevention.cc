#include "bitstream/emulation_prevention.h"

namespace ovx_bitstream {

size_t RemoveEmulationPrevention(std::span<uint8_t> data) {
  const size_t size = data.size();
  size_t read = 0;
  size_t write = 0;
  int zeros = 0;
  while (read < size) {
    const uint8_t byte = data[read];
    if (zeros == 2 && byte == 0x03) {
      ++read;
      if (read >= size) break;
      data[write++] = data[read++];
      zeros = data[write - 1] == 0 ? 1 : 0;
      continue;
    }
    data[write++] = byte;
    ++read;
    zeros = byte == 0 ? zeros + 1 : 0;
    if (zeros > 2) zeros = 2;
  }
  return write;
}

void RemoveEmulationPrevention(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  out.assign(in.begin(), in.end());
  out.resize(RemoveEmulationPrevention(std::span<uint8_t>(out)));
}

void InsertEmulationPrevention(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out) {
  out.reserve(out.size() + EscapedSize(rbsp));
  int zeros = 0;
  for (const uint8_t byte : rbsp) {
    if (zeros == 2 && byte <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) out.push_back(0x03);
}

size_t EscapedSize(std::span<const uint8_t> rbsp) {
  size_t n = rbsp.size();
  int zeros = 0;
  for (const uint8_t byte : rbsp) {
    if (zeros == 2 && byte <= 0x03) {
      ++n;
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) ++n;
  return n;
}

}  // namespace ovx_bitstream
