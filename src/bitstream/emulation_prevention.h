#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovx_bitstream {

// Removes emulation_prevention_three_byte (00 00 03 -> 00 00) in place and returns the RBSP length.
// The byte after a removed 03 is copied whatever its value; a final 00 00 03 loses its 03.
size_t RemoveEmulationPrevention(std::span<uint8_t> data);

// Copying form, for callers that must not change their input. `out` is resized to the RBSP.
void RemoveEmulationPrevention(std::span<const uint8_t> in, std::vector<uint8_t>& out);

// Appends `rbsp` to `out` as a NAL unit payload: a 03 is inserted wherever two zero bytes would be
// followed by a byte of 00 to 03, and after a final zero byte (an RBSP that ends in cabac_zero_words).
void InsertEmulationPrevention(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out);

// The number of bytes InsertEmulationPrevention would append.
size_t EscapedSize(std::span<const uint8_t> rbsp);

}  // namespace ovx_bitstream
