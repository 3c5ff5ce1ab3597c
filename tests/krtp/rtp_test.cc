#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/allocator_bytes.h"

long GlobalNewCount();

namespace krtp {
namespace {

std::vector<std::string> g_lines;
void Collect(const char* text, int32_t length) { g_lines.emplace_back(text, static_cast<size_t>(length)); }

TEST(KrtpLogTest, LevelsContextAndFunctionNames) {
  KrtpGlobalParams params;
  params.logCallback = Collect;
  params.logLevel = kLogInfo;
  KrtpGlobalInit(params);
  g_lines.clear();
  KrtpLog(kLogDebug, "f", 1, "dropped");
  KrtpLogWithContext(kLogError, "int krtp::Thing::Do(int)", 7, LogContext{3, 9}, "x=%d", 5);
  KrtpLogWithContext(kLogInfo, "*Go(void)", 8, LogContext{4, kNoId}, "y");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].rfind("Error ", 0), 0u);
  EXPECT_NE(g_lines[0].find("[krtp::Thing::Do 7]x=5, stream 9, connection 3"), std::string::npos) << g_lines[0];
  EXPECT_NE(g_lines[1].find("[Go 8]y, connection 4"), std::string::npos) << g_lines[1];
  // A message far longer than a line buffer is cut, never delivered at 2048 bytes or more.
  const std::string longText(5000, 'a');
  KrtpLog(kLogError, "f", 1, "%s", longText.c_str());
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_LT(g_lines[2].size(), 2048u);
  KrtpGlobalInit(KrtpGlobalParams{});
}

TEST(BufferPoolTest, CapReuseAndShrink) {
  BufferPool pool;
  EXPECT_EQ(pool.allocatedCount(), 500u);
  pool.SetMaxCount(600);
  std::vector<BufferWrapper*> taken;
  while (BufferWrapper* w = pool.AcquireBuffer(3)) {
    w->AddRef();
    taken.push_back(w);
  }
  EXPECT_EQ(taken.size(), 600u);
  taken.back()->Release();
  taken.pop_back();
  BufferWrapper* again = pool.AcquireBuffer(3);  // the freed one comes back
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pool.AcquireBuffer(64), nullptr);  // no such slot
  pool.SetMaxCount(5000);
  for (int i = 0; i < 500; ++i) {
    BufferWrapper* w = pool.AcquireBuffer(3);
    w->AddRef();
    taken.push_back(w);
  }
  for (BufferWrapper* w : taken) w->Release();
  // More than a thousand idle buffers: they go back to the system a hundred at a time.
  EXPECT_LE(pool.freeCount(), 1000u);
  EXPECT_EQ(pool.allocatedCount(), pool.freeCount() + 1);  // one still acquired above, never referenced
  pool.ReleaseBuffer(again);
}

// Packets go out and come back on the network threads many times a second: once the pool holds enough, that
// takes no memory at all, neither records nor bookkeeping. The records themselves come in blocks from the
// system, not one by one from the arenas of the threads that make connections.
TEST(BufferPoolTest, ASteadyFlowTakesNoMemory) {
  const std::optional<uint64_t> held = ovx_test::AllocatorBytesInUse();
  BufferPool pool;
  if (held) {
    EXPECT_LT(*ovx_test::AllocatorBytesInUse(), *held + 64 * 1024);
  }
  std::vector<PacketRef> inFlight;
  inFlight.reserve(300);
  pool.Acquire(1).reset();  // the slot's lock is made on first use
  const long before = GlobalNewCount();
  for (int round = 0; round < 50; ++round) {
    while (inFlight.size() < 300) inFlight.push_back(pool.Acquire(1));
    for (size_t i = 0; i < inFlight.size(); i += 2) inFlight[i].reset();
    std::erase_if(inFlight, [](const PacketRef& p) { return !p; });
    if (round % 5 == 4) inFlight.clear();
  }
  EXPECT_EQ(GlobalNewCount(), before);
  EXPECT_EQ(pool.allocatedCount(), 500u);
  inFlight.clear();
  EXPECT_EQ(pool.freeCount(), 500u);
}

// The engine's allocation functions: every block they give is recorded, so that a release of anything else,
// or of a block twice, shows.
struct ExternalBlocks {
  static constexpr int kRoom = 64;
  void* live[kRoom] = {};
  int calls = 0;
  int liveCount = 0;
  int strayReleases = 0;
  bool failing = false;
};
ExternalBlocks g_ext;

void* ExtAllocate(uint32_t size) {
  ++g_ext.calls;
  if (g_ext.failing) return nullptr;
  void* block = std::malloc(size);
  for (void*& slot : g_ext.live) {
    if (slot == nullptr) {
      slot = block;
      ++g_ext.liveCount;
      return block;
    }
  }
  ADD_FAILURE() << "more blocks than the test has room for";
  return block;
}

void ExtRelease(void* block) {
  for (void*& slot : g_ext.live) {
    if (slot == block) {
      slot = nullptr;
      --g_ext.liveCount;
      std::free(block);
      return;
    }
  }
  ++g_ext.strayReleases;
}

// With the engine's allocator the pool takes its packets a growth step at a time, one call each, with no
// allocation of its own per packet; reuse, the cap and the shrinking are those of the system blocks.
TEST(BufferPoolTest, ExternalMemoryIsPooledAndCappedToo) {
  g_ext = ExternalBlocks{};
  KrtpGlobalParams params;
  params.allocate = ExtAllocate;
  params.release = ExtRelease;
  KrtpGlobalInit(params);
  {
    const long newsBefore = GlobalNewCount();
    BufferPool pool;
    EXPECT_LE(GlobalNewCount() - newsBefore, 2);  // the list of blocks, not one wrapper per packet
    EXPECT_EQ(g_ext.calls, 1);
    EXPECT_EQ(pool.allocatedCount(), 500u);
    PacketRef a = pool.Acquire(0);
    a.reset();
    PacketRef b = pool.Acquire(0);
    EXPECT_EQ(g_ext.calls, 1);  // reused, not allocated again
    b.reset();

    pool.SetMaxCount(1250);
    std::vector<PacketRef> all;
    while (PacketRef p = pool.Acquire(0)) all.push_back(std::move(p));
    EXPECT_EQ(all.size(), 1250u);
    EXPECT_EQ(g_ext.calls, 1 + 8);  // 500, seven steps of 100, and the last 50 up to the cap
    EXPECT_EQ(g_ext.liveCount, 9);
    const long newsHeld = GlobalNewCount();
    all.clear();
    EXPECT_EQ(GlobalNewCount(), newsHeld);
    // More than a thousand idle: whole blocks go back to the engine's release function.
    EXPECT_LE(pool.freeCount(), 1000u);
    EXPECT_EQ(pool.allocatedCount(), pool.freeCount());
    EXPECT_LT(g_ext.liveCount, 9);
  }
  EXPECT_EQ(g_ext.liveCount, 0);
  EXPECT_EQ(g_ext.strayReleases, 0);

  // An allocator that gives nothing: no packet, no crash; once it gives again, the pool grows a step.
  g_ext.failing = true;
  {
    BufferPool pool;
    EXPECT_EQ(pool.allocatedCount(), 0u);
    EXPECT_FALSE(pool.Acquire(0));
    g_ext.failing = false;
    PacketRef p = pool.Acquire(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(pool.allocatedCount(), 100u);
  }
  EXPECT_EQ(g_ext.liveCount, 0);
  EXPECT_EQ(g_ext.strayReleases, 0);
  KrtpGlobalInit(KrtpGlobalParams{});
}

RawPacket Raw(const std::vector<uint8_t>& payload, bool marker, uint32_t rotation = 0, bool key = false) {
  RawPacket raw;
  raw.pieces.push_back(PayloadPiece{payload.data(), static_cast<uint32_t>(payload.size())});
  raw.timestamp = 90000;
  raw.refTimestamp = 87000;
  raw.marker = marker;
  raw.rotation = rotation;
  raw.isKey = key;
  raw.layerId = 2;
  return raw;
}

TEST(RtpTest, HeaderRoundTripsWithEachExtensionSet) {
  struct Case {
    const char* what;
    int32_t cvo, bwe, ref;
    bool marker;
    uint32_t extensionLength;
    uint32_t refOffset;
  } cases[] = {
      {"none", 0, 0, 0, false, 0, 0},
      {"bandwidth", 0, 1, 0, false, 16, 0},
      {"bandwidth and reference", 0, 1, 1, false, 24, 29},
      {"orientation on the last packet", 1, 1, 1, true, 28, 33},
      {"orientation only on the last packet", 1, 0, 0, false, 0, 0},
  };
  const std::vector<uint8_t> payload{0x41, 0x9A, 0, 0, 1, 7};
  for (const Case& c : cases) {
    RtpSender sender{LogContext{}};
    KrtpRtpParams params;
    params.payloadType = 100;
    params.enableCvoExt = c.cvo;
    params.cvoExtId = 3;
    params.enableBweExt = c.bwe;
    params.bweExtId = 1;
    params.enableReferenceExt = c.ref;
    params.referenceExtId = 4;
    params.rtpInitSeq = 65535;
    sender.SetRtpParams(params);
    sender.SetCodecType(kKrtpCodecH265);
    sender.SetLocalSsrc(0xCAFE);
    RtpPacket packet;
    ASSERT_EQ(sender.BuildMediaPacket(Raw(payload, c.marker, 90), packet), 0) << c.what;
    EXPECT_EQ(packet.sequenceNumber, 0) << c.what;  // the first packet is the initial number plus one
    EXPECT_EQ(packet.extensionLength, c.extensionLength) << c.what;
    EXPECT_EQ(packet.refOffset, c.refOffset) << c.what;
    RtpReceiver receiver{LogContext{}};
    receiver.SetRtpParams(params);
    RtpPacket parsed;
    std::vector<uint8_t> wire(packet.data, packet.data + packet.length);
    ASSERT_EQ(receiver.InputPacket(wire.data(), static_cast<uint32_t>(wire.size()), parsed), 0);
    EXPECT_EQ(parsed.payloadLength, payload.size()) << c.what;
    EXPECT_EQ(0, std::memcmp(parsed.payload, payload.data(), payload.size())) << c.what;
    EXPECT_EQ(parsed.marker, c.marker ? 1u : 0u);
    EXPECT_EQ(parsed.payloadType, 100);
    EXPECT_EQ(parsed.ssrc, 0xCAFEu);
    if (c.ref) {
      EXPECT_EQ(parsed.refTimestamp, 87000u) << c.what;
      EXPECT_EQ(parsed.refOffset, c.refOffset) << c.what;
    }
    if (c.bwe) {
      EXPECT_EQ(parsed.layerId, 2) << c.what;
    }
    if (c.cvo && c.marker) {
      EXPECT_EQ(packet.data[17] & 3, 1) << c.what;  // 90 degrees
    }
  }
}

TEST(RtpTest, OrientationIsSentOnChangeOrKeyFrame) {
  RtpSender sender{LogContext{}};
  KrtpRtpParams params;
  params.enableCvoExt = 1;
  params.cvoExtId = 3;
  sender.SetRtpParams(params);
  const std::vector<uint8_t> payload{1, 2, 3};
  RtpPacket packet;
  sender.BuildMediaPacket(Raw(payload, true, 90), packet);
  EXPECT_EQ(packet.extensionLength, 8u);
  sender.BuildMediaPacket(Raw(payload, true, 90), packet);
  EXPECT_EQ(packet.extensionLength, 0u);
  sender.BuildMediaPacket(Raw(payload, true, 90, true), packet);
  EXPECT_EQ(packet.extensionLength, 8u);
}

TEST(RtpTest, MalformedDatagrams) {
  const std::vector<uint8_t> base{0x80, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0x41, 0x42, 0x43, 0x44};
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    int32_t result;
    uint32_t payloadLength;
  } cases[] = {
      {"plain", base, 0, 4},
      {"too short", {0x80, 96, 0, 1}, kRtpTooShort, 0},
      {"CSRC list past the end", {0x81, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4}, kRtpCsrcTooLong, 0},
      {"padding of four", {0xA0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4, 0, 0, 0, 4}, 0, 4},
      {"padding past the payload", {0xA0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 9}, kRtpPaddingTooLong, 0},
      {"padding eating the payload", {0xA0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2}, kRtpPaddingTooLong, 0},
      {"padding count of 0 takes nothing", {0xA0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 0}, 0, 4},
      {"not version 2", {0x40, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4}, kRtpBadVersion, 0},
      {"not version 2, padded", {0x60, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 9}, kRtpBadVersion, 0},
      // Extension faults are logged, the datagram is still taken.
      {"extension block past the end", {0x90, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0, 9, 1, 2}, 0, 6},
      {"padding over a valid extension",
       {0xB0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0, 1, 0, 0, 0, 0, 4},
       0,
       5},
      {"other profile skipped", {0x90, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0x10, 0x00, 0, 1, 1, 2, 3, 4, 9}, 0, 1},
      {"bandwidth element of the wrong size",
       {0x90, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0, 1, 0x19, 0, 0, 0, 5},
       0,
       1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packet = c.packet;
    RtpHeader header;
    RtpParseConfig config;
    EXPECT_EQ(RtpReceiver::ParseRtpHeader(packet.data(), static_cast<uint32_t>(packet.size()), header, config),
              c.result)
        << c.what;
    if (c.result == 0) {
      EXPECT_EQ(header.payloadLength, c.payloadLength) << c.what;
    }
  }
  // The stored copy of a padded datagram has the padding bit cleared and its length less the padding.
  std::vector<uint8_t> padded{0xA0, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4, 0, 0, 0, 4};
  RtpReceiver receiver{LogContext{}};
  RtpPacket packet;
  ASSERT_EQ(receiver.InputPacket(padded.data(), static_cast<uint32_t>(padded.size()), packet), 0);
  EXPECT_EQ(packet.length, 16u);
  EXPECT_EQ(packet.data[0] & 0x20, 0);
}

TEST(RtpTest, ServiceStreamIdNeedsItsEightBytes) {
  KrtpRtpParams params;
  params.enableServiceStreamId = 1;
  params.serviceStreamId = 5;
  RtpReceiver receiver{LogContext{}};
  receiver.SetRtpParams(params);
  // An element declaring eleven bytes and carrying the id in its first eight, as the engine writes it.
  std::vector<uint8_t> good{0x90, 96,   0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0,
                            3,    0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0,    9};
  RtpHeader header;
  ASSERT_EQ(receiver.ParseRtpHeader(good.data(), static_cast<uint32_t>(good.size()), header), 0);
  EXPECT_EQ(header.hasServiceStreamId, 1u);
  EXPECT_EQ(header.serviceStreamId, 0x0102030405060708ull);
  // An element of exactly eight data bytes carries it as well.
  std::vector<uint8_t> exact{0x90, 96,   0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0,
                             3,    0x57, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0,    9};
  RtpHeader exactHeader;
  ASSERT_EQ(receiver.ParseRtpHeader(exact.data(), static_cast<uint32_t>(exact.size()), exactHeader), 0);
  EXPECT_EQ(exactHeader.hasServiceStreamId, 1u);
  EXPECT_EQ(exactHeader.serviceStreamId, 0x0807060504030201ull);
  // A two-byte element is no id, and nothing past it is read.
  std::vector<uint8_t> shortElement{0x90, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0, 1, 0x51, 1, 2, 0, 9};
  RtpHeader other;
  ASSERT_EQ(receiver.ParseRtpHeader(shortElement.data(), static_cast<uint32_t>(shortElement.size()), other), 0);
  EXPECT_EQ(other.hasServiceStreamId, 0u);
}

TEST(RtpTest, SequenceDifferences) {
  EXPECT_EQ(SeqDiff16(0, 65535), 1);
  EXPECT_EQ(SeqDiff16(5, 65530), 11);
  EXPECT_EQ(SeqDiff16(32768, 0), 32768);
  EXPECT_EQ(SeqDiff16(0, 32768), -32768);
  EXPECT_EQ(SeqDiff32(0, 0x80000000u), INT32_MIN);
}

}  // namespace
}  // namespace krtp
