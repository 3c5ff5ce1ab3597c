#include "utility/rtp_rtcp_save_to_pcap.h"

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "system_wrappers/file_wrapper.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// Private addresses of the wrapper: 10.0.0.1 sends to 10.0.0.2.
constexpr uint8_t kSourceIp[4] = {10, 0, 0, 1};
constexpr uint8_t kDestinationIp[4] = {10, 0, 0, 2};

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

uint16_t InternetChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (bytes.size() % 2) sum += uint32_t{bytes.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

RtpRtcpSaveToPcap::~RtpRtcpSaveToPcap() {
  if (file_) std::fclose(file_);
}

int32_t RtpRtcpSaveToPcap::OpenFile(std::string_view path) {
  if (!needs_open_) return 0;
  // The packets may be those that the wire carries encrypted: the file is its owner's alone.
  file_ = CreateCanonicalPrivateFile(path);
  if (!file_) return -1;
  std::array<uint8_t, kGlobalHeaderBytes> header{};
  PutLe32(&header[0], 0xA1B2C3D4);
  PutLe16(&header[4], 2);
  PutLe16(&header[6], 4);
  PutLe32(&header[16], 65535);
  PutLe32(&header[20], 1);  // Ethernet
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    std::fclose(file_);
    file_ = nullptr;
    return -1;
  }
  needs_open_ = false;
  return 0;
}

size_t RtpRtcpSaveToPcap::BuildRecord(std::span<const uint8_t> packet, uint32_t seconds, uint32_t microseconds,
                                      std::span<uint8_t, kRecordHeaderBytes + kMaxPacketBytes> out) {
  const auto n = static_cast<uint16_t>(packet.size());
  uint8_t* r = out.data();
  std::memset(r, 0, kRecordHeaderBytes);
  PutLe32(r + 0, seconds);
  PutLe32(r + 4, microseconds);
  PutLe32(r + 8, n + 42u);
  PutLe32(r + 12, n + 42u);
  PutBe16(r + 28, 0x0800);  // IPv4; both MAC addresses stay zero
  uint8_t* ip = r + 30;
  ip[0] = 0x45;
  PutBe16(ip + 2, static_cast<uint16_t>(n + 28));
  ip[8] = 128;  // time to live
  ip[9] = 17;   // UDP
  std::memcpy(ip + 12, kSourceIp, 4);
  std::memcpy(ip + 16, kDestinationIp, 4);
  PutBe16(ip + 10, InternetChecksum({ip, 20}));
  uint8_t* udp = r + 50;
  PutBe16(udp + 0, kSourcePort);
  PutBe16(udp + 2, kDestinationPort);
  PutBe16(udp + 4, static_cast<uint16_t>(n + 8));  // no UDP checksum
  std::memcpy(r + kRecordHeaderBytes, packet.data(), packet.size());
  return kRecordHeaderBytes + packet.size();
}

int32_t RtpRtcpSaveToPcap::SavePacketToPcap(std::span<const uint8_t> packet) {
  if (packet.size() > kMaxPacketBytes || !file_) return -1;
  std::vector<uint8_t> record(kRecordHeaderBytes + kMaxPacketBytes);
  // One clock reading for both fields, so the microseconds belong to the seconds.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  const size_t size = BuildRecord(packet, static_cast<uint32_t>(us / 1'000'000), static_cast<uint32_t>(us % 1'000'000),
                                  std::span<uint8_t, kRecordHeaderBytes + kMaxPacketBytes>(record));
  const size_t written = std::fwrite(record.data(), 1, size, file_);
  if (written != size) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "save cap fail, iWtLen %zu, sourceLen: %zu", written,
              packet.size());
    return -1;
  }
  return 0;
}

}  // namespace ovx_engine
