#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "utility/rtp_rtcp_save_to_pcap.h"

namespace {

namespace fs = std::filesystem;

// A packet analyser must read what we write and find the IP header checksum good.
TEST(PcapAnalyser, TsharkReadsTheFile) {
  if (std::system("tshark -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  // Other builds of this test may run at the same time.
  const fs::path path = fs::temp_directory_path() / ("ovx_pcap_analyser_test_" + std::to_string(getpid()) + ".pcap");
  {
    ovx_engine::RtpRtcpSaveToPcap pcap;
    ASSERT_EQ(pcap.OpenFile(path.string()), 0);
    std::vector<uint8_t> rtp(100);
    rtp[0] = 0x80;
    rtp[1] = 96;
    ASSERT_EQ(pcap.SavePacketToPcap(rtp), 0);
  }
  const std::string command = "tshark -r " + path.string() +
                              " -o ip.check_checksum:TRUE -T fields -e ip.checksum.status -e udp.length 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  const size_t n = std::fread(out, 1, sizeof out - 1, p);
  pclose(p);
  fs::remove(path);
  EXPECT_EQ(std::string(out, n), "1\t108\n");  // checksum status 1: good
}

}  // namespace
