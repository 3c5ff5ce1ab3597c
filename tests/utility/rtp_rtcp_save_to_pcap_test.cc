/*
 * Checks the bytes of one pcap record and the size of a file with one packet in it. The record is
 * built in memory from a fixed time, so its fields can be compared at fixed offsets, while the
 * file test goes through OpenFile and SavePacketToPcap.
 */
#include "utility/rtp_rtcp_save_to_pcap.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_path.h"

namespace {

using ovx_engine::RtpRtcpSaveToPcap;
namespace fs = std::filesystem;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The top byte is widened before its shift, since a value of 0x80 or more would not fit a signed
// int after it.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

TEST(Pcap, RecordLayout) {
  std::vector<uint8_t> packet(100, 0x80);
  std::array<uint8_t, RtpRtcpSaveToPcap::kRecordHeaderBytes + RtpRtcpSaveToPcap::kMaxPacketBytes> out{};
  // 16 bytes of record header, 14 of Ethernet, 20 of IPv4, 8 of UDP and the 100 of the packet make
  // 158. The two lengths in the record header leave out its own 16 bytes: 142.
  ASSERT_EQ(RtpRtcpSaveToPcap::BuildRecord(packet, 7, 250'000, out), 158u);
  EXPECT_EQ(Le32(&out[0]), 7u);
  EXPECT_EQ(Le32(&out[4]), 250'000u);
  EXPECT_EQ(Le32(&out[8]), 142u);
  EXPECT_EQ(Le32(&out[12]), 142u);
  EXPECT_EQ(Be16(&out[28]), 0x0800);
  EXPECT_EQ(Be16(&out[32]), 128);  // IPv4 total length
  EXPECT_EQ(Be16(&out[54]), 108);  // UDP length
  EXPECT_EQ(Be16(&out[50]), 2222);
  EXPECT_EQ(Be16(&out[52]), 4444);
  EXPECT_EQ(ovx_engine::InternetChecksum({&out[30], 20}), 0);  // verifies over the whole header
}

TEST(Pcap, FileOfOnePacketAndTheLimit) {
  const fs::path path = ovx_test::TempPath("ovx_pcap_test.pcap");
  {
    RtpRtcpSaveToPcap pcap;
    EXPECT_EQ(pcap.SavePacketToPcap(std::vector<uint8_t>(10)), -1);  // not open
    ASSERT_EQ(pcap.OpenFile(path.string()), 0);
    ASSERT_EQ(pcap.OpenFile(path.string()), 0);  // the header is written once
    std::vector<uint8_t> rtp(100);
    rtp[0] = 0x80;
    rtp[1] = 96;
    EXPECT_EQ(pcap.SavePacketToPcap(rtp), 0);
    EXPECT_EQ(pcap.SavePacketToPcap(std::vector<uint8_t>(1743)), -1);
  }
  // 24 bytes of file header and one record of 158. A second file header or any byte of the refused
  // packet would show here.
  EXPECT_EQ(fs::file_size(path), 182u);

  fs::remove(path);
}

}  // namespace
