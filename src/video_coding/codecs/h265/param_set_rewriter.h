#pragma once
// The hardware encoder's key frames carry Main-profile parameter sets; receivers of screen sharing expect
// the screen-content extension to be declared. The rewriter gives the SPS and the PPS of a key frame that
// extension with every tool off and leaves every other bit of the access unit as it was.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovx_engine {

// Parameter sets (and their rewritten forms with start code and header) larger than this are left alone.
constexpr size_t kMaxRewrittenParamSetBytes = 300;

// A start code of an Annex B stream: the offset of its first byte and its length (3 or 4); offset -1 and
// length 0 when there is none.
struct HevcStartCode {
  ptrdiff_t offset = -1;
  int length = 0;
};
HevcStartCode HevcFindStartCode(std::span<const uint8_t> data);

// Appends `rbsp` to `out` with emulation prevention and returns the number of 0x03 bytes inserted.
size_t HevcAddEmulationPrevention(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out);

// The position of sps_extension_present_flag / pps_extension_present_flag in an RBSP, found by parsing the
// set up to it. False when the set does not parse or already carries extensions (nothing to add then).
struct HevcExtensionFlagPosition {
  size_t bit = 0;  // the flag's bit index from the start of the RBSP
};
bool ParseHevcSps(std::span<const uint8_t> rbsp, HevcExtensionFlagPosition& position);
bool ParseHevcPps(std::span<const uint8_t> rbsp, HevcExtensionFlagPosition& position);

// One parameter set NAL unit (two header bytes and payload, no start code) in, the rewritten unit with a
// four-byte start code out. False, with `out` untouched, when the set cannot be rewritten.
bool RewriteHevcSps(std::span<const uint8_t> nal, std::vector<uint8_t>& out);
bool RewriteHevcPps(std::span<const uint8_t> nal, std::vector<uint8_t>& out);

// Rewrites the SPS and PPS of one key-frame access unit in place: `buffer` holds the access unit in its
// first `length` bytes and has room up to its size. Expects the SPS, the PPS and the IDR slice adjacent, in
// that order; anything else (no IDR slice, other units between them, a set that does not parse or already
// has extensions, too little room) leaves the access unit unchanged. True when rewritten.
bool RewriteHevcParamSets(std::span<uint8_t> buffer, uint32_t& length);

}  // namespace ovx_engine
