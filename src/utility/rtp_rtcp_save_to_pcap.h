#pragma once
// Writes RTP and RTCP packets into a classic pcap file that packet analysers open. The real addresses are not
// known at the dump points, so every packet is wrapped in a fixed Ethernet, IPv4 and UDP header.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace ovx_engine {

class RtpRtcpSaveToPcap {
 public:
  static constexpr size_t kGlobalHeaderBytes = 24;
  static constexpr size_t kRecordHeaderBytes = 58;  // pcap record 16 + Ethernet 14 + IPv4 20 + UDP 8
  static constexpr size_t kMaxPacketBytes = 1742;
  static constexpr uint16_t kSourcePort = 2222;
  static constexpr uint16_t kDestinationPort = 4444;

  RtpRtcpSaveToPcap() = default;
  ~RtpRtcpSaveToPcap();
  RtpRtcpSaveToPcap(const RtpRtcpSaveToPcap&) = delete;
  RtpRtcpSaveToPcap& operator=(const RtpRtcpSaveToPcap&) = delete;

  // Creates the file (replacing one of that name) and writes the global header; a second call does nothing.
  int32_t OpenFile(std::string_view path);
  // 0 when the record was written whole.
  int32_t SavePacketToPcap(std::span<const uint8_t> packet);

  // Builds one record (header and packet) for the given time; exposed for tests.
  static size_t BuildRecord(std::span<const uint8_t> packet, uint32_t seconds, uint32_t microseconds,
                            std::span<uint8_t, kRecordHeaderBytes + kMaxPacketBytes> out);

 private:
  std::FILE* file_ = nullptr;
  bool needs_open_ = true;
};

// RFC 1071 checksum over an even-length header.
uint16_t InternetChecksum(std::span<const uint8_t> bytes);

}  // namespace ovx_engine
