#pragma once
// Resends that the NetATE transport carries inside RTCP (its protection kinds 23 and 31): an application
// packet named "KVGG" of subtype 23 whose data is the whole RTP packet sent again. Under SRTP the carried
// packet is protected and unprotected as the RTP packet it is, so that a resend never crosses the network in
// the clear, whether or not the RTCP around it is protected.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "netate/rtcp/rtcp_compound.h"
#include "video_engine/network/srtp_session.h"

namespace ovx_engine {

using ovx_v_netate::kRtcpAppHeaderBytes;

struct CarriedChange {
  bool well_formed = false;  // false: the compound's packets do not add up to it, and nothing was changed
  uint32_t removed = 0;      // blocks taken out
};

// Calls change(rtp, rtp_length, rtp_capacity) -> bool on the packet carried by each such block of
// compound[0, length) and rewrites the block's length and padding (RFC 3550 6.4.1) around what it leaves.
// A block whose change fails, or that would no longer fit in `capacity` bytes, is taken out of the compound.
// The compound is read as the RTCP parser reads it (netate/rtcp/rtcp_compound.h): one whose packets do not
// fill it exactly is left alone and reported, so that no block reaches the parser that this walk skipped.
template <class Change>
CarriedChange ChangeCarriedRtp(uint8_t* compound, uint32_t& length, uint32_t capacity, Change&& change) {
  CarriedChange result;
  if (!ovx_v_netate::IsWellFormedRtcpCompound(std::span<const uint8_t>(compound, length))) return result;
  result.well_formed = true;
  uint32_t at = 0;
  while (at < length) {
    // The blocks behind the one changed keep their bytes, so each is read where the first reading found it.
    const std::span<const uint8_t> whole(compound, length);
    ovx_v_netate::RtcpBlock block;
    block.offset = at;
    if (ovx_v_netate::StartsMcuNack(whole.subspan(at)) || !ovx_v_netate::ReadRtcpHeader(whole.subspan(at), &block))
      break;
    const auto carried_span = ovx_v_netate::CarriedRtpOf(whole, block);
    const auto size = static_cast<uint32_t>(block.length);
    if (!carried_span) {
      at += size;
      continue;
    }
    std::array<uint8_t, kSrtpWorkBytes> carried;
    uint32_t n = static_cast<uint32_t>(carried_span->size());
    bool kept = n <= carried.size();
    if (kept) {
      std::memcpy(carried.data(), carried_span->data(), n);
      kept = change(carried.data(), n, static_cast<uint32_t>(carried.size()));
    }
    const uint8_t first = compound[at];
    const uint32_t pad = (4 - n % 4) % 4;
    const uint32_t tail = length - at - size;
    if (kept && at + kRtcpAppHeaderBytes + n + pad + tail > capacity) kept = false;
    const uint32_t new_block = kept ? static_cast<uint32_t>(kRtcpAppHeaderBytes) + n + pad : 0;
    std::memmove(compound + at + new_block, compound + at + size, tail);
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
      ++result.removed;
    }
    length = at + new_block + tail;
    at += new_block;
  }
  return result;
}

}  // namespace ovx_engine
