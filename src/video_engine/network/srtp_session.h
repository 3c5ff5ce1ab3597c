#pragma once
// One SRTP or SRTCP context of the SRTP library, with the master key identifier this engine places between
// the encrypted payload and the authentication tag. The key is handed to the library and not kept here.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

constexpr uint32_t kMaxMkiBytes = 16;
// Room every protected packet is built in; the library adds at most its trailer to a packet.
constexpr uint32_t kSrtpWorkBytes = 2000;
// Replay window of every context, in packets: more than the 5000 packets the NetATE transport keeps for
// resending at most, so that each of them can still be protected again and taken by the receiver.
constexpr unsigned long kResendReplayWindow = 8192;

class SrtpSession {
 public:
  // Creates the context for params.rtp (SRTP) or its RTCP twin; null and the library's error otherwise.
  static std::unique_ptr<SrtpSession> Create(const SrtpParams& params, int32_t& error);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Protects packet[0, length) in place; capacity bytes are available. Returns 0 or the library's error.
  int32_t ProtectRtp(uint8_t* packet, uint32_t& length, uint32_t capacity) const;
  int32_t ProtectRtcp(uint8_t* packet, uint32_t& length, uint32_t capacity) const;
  int32_t UnprotectRtp(uint8_t* packet, uint32_t& length) const;
  int32_t UnprotectRtcp(uint8_t* packet, uint32_t& length) const;

  int32_t auth_type() const { return auth_type_; }
  uint32_t tag_length() const { return tag_length_; }

 private:
  SrtpSession(void* context, int32_t auth_type, uint32_t tag_length)
      : context_(context), auth_type_(auth_type), tag_length_(tag_length) {}
  void* context_;
  int32_t auth_type_;
  uint32_t tag_length_;
};

// The MKI of one direction and packet kind. Longer than 16 bytes is refused and leaves the MKI off.
class Mki {
 public:
  bool Set(std::span<const uint8_t> mki);
  void Clear() { length_ = 0, bytes_.fill(0); }
  uint32_t length() const { return length_; }

  // After protection: moves the tag of a packet of `length` bytes up and puts the MKI before it.
  // False when the packet would not fit in `capacity`.
  bool Insert(uint8_t* packet, uint32_t& length, uint32_t capacity, int32_t auth_type, uint32_t tag_length) const;
  // Before unprotection: takes the MKI out from before the tag. The MKI is stripped, not compared. False when
  // the packet is not longer than tag and MKI.
  bool Remove(uint8_t* packet, uint32_t& length, int32_t auth_type, uint32_t tag_length) const;

 private:
  uint32_t length_ = 0;
  std::array<uint8_t, kMaxMkiBytes> bytes_{};
};

int32_t SrtpLibraryInit();
int32_t SrtpLibraryShutdown();
const char* SrtpLibraryVersion();

}  // namespace ovx_engine
