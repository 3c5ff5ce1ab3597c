#pragma once
// The decoder's bit reader: the shared RBSP reader of bitstream/, under the operations its parsers call.
// A read past the end serves zero bits and sets the reader's sticky failure flag, which the parsers test
// once a syntax structure is read; the Exp-Golomb forms decode the whole 32-bit range.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"

namespace ovx_h264d {

using bitstream = ovx_bitstream::BitReader;

// Removes the emulation-prevention bytes of `payload` in place and starts `bs` on the RBSP left.
inline void bs_init(bitstream& bs, uint8_t* payload, size_t size) {
  const size_t rbsp = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(payload, size));
  bs.Reset(std::span<const uint8_t>(payload, rbsp));
}

inline uint32_t bs_read_bit(bitstream& bs) { return bs.ReadBit(); }
inline bool bs_read_flag(bitstream& bs) { return bs.ReadFlag(); }
// u(n), n from 0 to 32.
inline uint32_t bs_read_bits(bitstream& bs, int n) { return bs.ReadBits(n); }
// The next n bits (0 to 32), not consumed.
inline uint32_t bs_show_bits(bitstream& bs, int n) { return bs.PeekBits(n); }
inline void bs_skip_bits(bitstream& bs, size_t n) { bs.SkipBits(n); }
inline void bs_byte_align(bitstream& bs) { bs.ByteAlign(); }
inline bool more_rbsp_data(const bitstream& bs) { return bs.MoreRbspData(); }
inline uint32_t bs_read_ue(bitstream& bs) { return bs.ReadUe(); }
inline int32_t bs_read_se(bitstream& bs) { return bs.ReadSe(); }
// The order-count offsets and deltas: se(v) over the full 32-bit range, a failure left in the reader's flag.
inline int32_t bs_read_se_checked(bitstream& bs) { return bs.ReadSe(); }
inline uint32_t bs_read_te(bitstream& bs, uint32_t range) { return bs.ReadTe(range); }

}  // namespace ovx_h264d
