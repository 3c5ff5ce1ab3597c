#pragma once
// Resends that the NetATE transport carries inside RTCP (its protection kinds 23 and 31): an application
// packet named "KVGG" of subtype 23 whose data is the whole RTP packet sent again. Under SRTP the carried
// packet is protected and unprotected as the RTP packet it is, so that a resend never crosses the network in
// the clear, whether or not the RTCP around it is protected.
#include <array>
#include <cstdint>
#include <cstring>

#include "video_engine/network/srtp_session.h"

namespace ovx_engine {

constexpr uint8_t kRtcpAppType = 204;
constexpr uint8_t kCarriedRtpSubtype = 23;
constexpr uint32_t kRtcpAppHeaderBytes = 12;  // header, SSRC, name

// Calls change(rtp, rtp_length, rtp_capacity) -> bool on the packet carried by each such block of
// compound[0, length) and rewrites the block's length and padding (RFC 3550 6.4.1) around what it leaves.
// A block whose change fails, that is malformed, or that would no longer fit in `capacity` bytes is taken out
// of the compound. Returns the number of blocks taken out. The walk ends at the first word that is not an
// RTCP header of a block inside the compound.
template <class Change>
uint32_t ChangeCarriedRtp(uint8_t* compound, uint32_t& length, uint32_t capacity, Change&& change) {
  uint32_t removed = 0;
  uint32_t at = 0;
  while (length - at >= 4) {
    const uint8_t first = compound[at];
    if ((first >> 6) != 2) break;
    const uint32_t block = (uint32_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
    if (block > length - at) break;
    if (compound[at + 1] != kRtcpAppType || (first & 0x1F) != kCarriedRtpSubtype || block < kRtcpAppHeaderBytes ||
        std::memcmp(compound + at + 8, "KVGG", 4) != 0) {
      at += block;
      continue;
    }
    const uint32_t padding = (first & 0x20) != 0 ? compound[at + block - 1] : 0;
    std::array<uint8_t, kSrtpWorkBytes> carried;
    uint32_t n = 0;
    bool kept = padding <= block - kRtcpAppHeaderBytes && block - kRtcpAppHeaderBytes - padding <= carried.size();
    if (kept) {
      n = block - kRtcpAppHeaderBytes - padding;
      std::memcpy(carried.data(), compound + at + kRtcpAppHeaderBytes, n);
      kept = change(carried.data(), n, static_cast<uint32_t>(carried.size()));
    }
    const uint32_t pad = (4 - n % 4) % 4;
    const uint32_t tail = length - at - block;
    if (kept && at + kRtcpAppHeaderBytes + n + pad + tail > capacity) kept = false;
    const uint32_t new_block = kept ? kRtcpAppHeaderBytes + n + pad : 0;
    std::memmove(compound + at + new_block, compound + at + block, tail);
    if (kept) {
      std::memcpy(compound + at + kRtcpAppHeaderBytes, carried.data(), n);
      if (pad != 0) {
        std::memset(compound + at + kRtcpAppHeaderBytes + n, 0, pad);
        compound[at + new_block - 1] = static_cast<uint8_t>(pad);
      }
      compound[at] = static_cast<uint8_t>((first & ~0x20) | (pad != 0 ? 0x20 : 0));
      const uint32_t words = new_block / 4 - 1;
      compound[at + 2] = static_cast<uint8_t>(words >> 8);
      compound[at + 3] = static_cast<uint8_t>(words);
    } else {
      ++removed;
    }
    length = at + new_block + tail;
    at += new_block;
  }
  return removed;
}

}  // namespace ovx_engine
