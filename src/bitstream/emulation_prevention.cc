#include "bitstream/emulation_prevention.h"

#include <cstring>

namespace ovx_bitstream {

size_t RemoveEmulationPrevention(std::span<uint8_t> data) {
  // Only a 03 can be removed, so the scan looks for 03 bytes (rare in coded data) and tests the two bytes
  // before each. The bytes between removed 03s move down as whole runs, and a unit with none stays put.
  uint8_t* const base = data.data();
  const size_t size = data.size();
  size_t write = 0;  // RBSP bytes in place so far
  size_t run = 0;    // first byte not yet moved: the one after the last removed 03
  size_t from = 2;   // a 03 is removed only after two zero bytes that come at or after `run`
  while (from < size) {
    const void* hit = std::memchr(base + from, 0x03, size - from);
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
    if (base[at - 1] != 0 || base[at - 2] != 0) {
      from = at + 1;
      continue;
    }
    const size_t n = at - run;
    if (write != run) std::memmove(base + write, base + run, n);
    write += n;
    run = at + 1;  // the byte after a removed 03 is kept whatever its value
    from = run + 2;
  }
  const size_t n = size - run;
  if (write != run) std::memmove(base + write, base + run, n);
  return write + n;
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
