// The padding-data trailer and the service-stream-id element that KRTP channels add to their packets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/allocator_bytes.h"
#include "support/simulated_clock.h"
#include "video_engine/krtp/krtp_channel.h"
#include "video_engine/krtp/krtp_packet.h"
#include "video_engine/krtp/vie_connection.h"

namespace ovx_engine {
namespace {

// An RTP packet: `block` is the extension block's element bytes (a multiple of 4; empty for none).
std::vector<uint8_t> RtpPacket(std::vector<uint8_t> block, size_t payload_bytes) {
  std::vector<uint8_t> p(12 + (block.empty() ? 0 : 4 + block.size()) + payload_bytes);
  const uint8_t header[12] = {0x80, 96, 0x12, 0x34, 0, 0, 0x10, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  std::copy(header, header + 12, p.begin());
  size_t at = 12;
  if (!block.empty()) {
    p[0] |= 0x10;
    p[12] = 0xBE;
    p[13] = 0xDE;
    p[15] = static_cast<uint8_t>(block.size() / 4);
    std::copy(block.begin(), block.end(), p.begin() + 16);
    at = 16 + block.size();
  }
  p.resize(at);
  for (size_t i = 0; i < payload_bytes; ++i) p.push_back(static_cast<uint8_t>(i * 7 + 1));
  return p;
}

TEST(KrtpStreamIdElement, GrowsTheStacksBlockOrMakesOne) {
  // CVO (4 bytes) and the reference element (8): a 16-byte block that becomes 28 bytes.
  const std::vector<uint8_t> cvo_and_ref = {0x12, 0, 0, 0, 0x47, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> packet = RtpPacket(cvo_and_ref, 40);
  std::vector<uint8_t> out(kKrtpMaxPacketBytes);
  const uint32_t length = InsertStreamIdElement(packet, 5, 0x0102030405060708ull, out);
  ASSERT_EQ(length, packet.size() + 12);
  EXPECT_EQ(out[14], 0x00);
  EXPECT_EQ(out[15], 0x06);
  EXPECT_EQ(RtpHeaderBytes(std::span<const uint8_t>(out.data(), length)), 12u + 28u);
  EXPECT_TRUE(std::equal(cvo_and_ref.begin(), cvo_and_ref.end(), out.begin() + 16));
  const std::vector<uint8_t> element = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
  EXPECT_TRUE(std::equal(element.begin(), element.end(), out.begin() + 28));
  EXPECT_TRUE(std::equal(packet.begin() + 28, packet.end(), out.begin() + 40));

  // Without a block the packet gets one, and its X bit.
  const std::vector<uint8_t> bare = RtpPacket({}, 30);
  const uint32_t bare_length = InsertStreamIdElement(bare, 5, 42, out);
  ASSERT_EQ(bare_length, bare.size() + 16);
  EXPECT_EQ(out[0] & 0x10, 0x10);
  EXPECT_EQ(RtpHeaderBytes(std::span<const uint8_t>(out.data(), bare_length)), 28u);
  EXPECT_TRUE(std::equal(bare.begin() + 12, bare.end(), out.begin() + 28));

  // What cannot take the element: too long, another profile, a block longer than the packet.
  EXPECT_EQ(InsertStreamIdElement(RtpPacket({}, kKrtpMaxPacketBytes - 20), 5, 1, out), 0u);
  std::vector<uint8_t> two_byte = RtpPacket({1, 2, 3, 4}, 10);
  two_byte[13] = 0x00;
  EXPECT_EQ(InsertStreamIdElement(two_byte, 5, 1, out), 0u);
  std::vector<uint8_t> overlong = RtpPacket({1, 2, 3, 4}, 4);
  overlong[15] = 9;
  EXPECT_EQ(InsertStreamIdElement(overlong, 5, 1, out), 0u);
}

TEST(KrtpPadding, TrailerCarriesTheSlotsDue) {
  PaddingStore store;
  const uint8_t id1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t type = 1;
  ASSERT_EQ(store.SetPaddingData(1, id1, 8), 0);
  ASSERT_EQ(store.SetPaddingData(2, &type, 1), 0);
  EXPECT_EQ(store.SetPaddingData(0, &type, 1), -1);
  EXPECT_EQ(store.SetPaddingData(16, &type, 1), -1);
  EXPECT_EQ(store.SetPaddingData(3, id1, 16), -1);
  EXPECT_EQ(store.SetPaddingData(3, nullptr, 2), -1);

  std::vector<uint8_t> packet = RtpPacket({}, 20);
  const uint32_t length = static_cast<uint32_t>(packet.size());
  packet.resize(kKrtpMaxPacketBytes);
  // Off: nothing is appended.
  EXPECT_EQ(store.AddPaddingData(packet.data(), length, kKrtpMaxPacketBytes, true), length);
  store.SetPaddingSwitch(1);
  // A delta-frame packet carries id 2 only; a key-frame packet id 1 as well.
  const uint32_t delta = store.AddPaddingData(packet.data(), length, kKrtpMaxPacketBytes, false);
  ASSERT_EQ(delta, length + 5);
  EXPECT_EQ(packet[0] & 0x20, 0x20);
  const std::vector<uint8_t> delta_trailer = {0xBE, 0xDE, 0x21, 1, 5};
  EXPECT_TRUE(std::equal(delta_trailer.begin(), delta_trailer.end(), packet.begin() + length));

  packet[0] &= ~0x20;
  const uint32_t key = store.AddPaddingData(packet.data(), length, kKrtpMaxPacketBytes, true);
  ASSERT_EQ(key, length + 14);
  EXPECT_EQ(packet[length + 2], 0x18);
  EXPECT_EQ(packet[key - 1], 14);
  // A trailer that would not fit leaves the packet alone.
  packet[0] &= ~0x20;
  EXPECT_EQ(store.AddPaddingData(packet.data(), length, length + 13, true), length);
  // Nor does a packet the stack padded itself get a second trailer.
  packet[0] |= 0x20;
  EXPECT_EQ(store.AddPaddingData(packet.data(), length, kKrtpMaxPacketBytes, true), length);

  // The receiving side reads what was sent and clears the rest.
  PaddingStore received;
  const uint8_t stale = 9;
  received.SetPaddingData(7, &stale, 1);
  packet[0] |= 0x20;
  ASSERT_TRUE(ParseRTPPadding(std::span<const uint8_t>(packet.data(), key), received));
  std::array<uint8_t, kPaddingMaxBytes> copy;
  EXPECT_EQ(received.Get(1, copy).size(), 8u);
  EXPECT_EQ(copy[7], 8);
  ASSERT_EQ(received.Get(2, copy).size(), 1u);
  EXPECT_EQ(copy[0], 1);
  EXPECT_TRUE(received.Get(7, copy).empty());
}

TEST(KrtpPadding, MalformedTrailersChangeNothing) {
  const uint8_t value = 2;
  struct Case {
    const char* name;
    uint8_t count;
    bool marker;
  };
  // The packet below has 12 header bytes and 10 payload bytes.
  const Case cases[] = {
      {"count below the smallest trailer", 2, true},
      {"count reaching into the header", 14, true},
      {"count past the packet", 200, true},
      {"no marker", 5, false},
  };
  for (const Case& c : cases) {
    PaddingStore store;
    store.SetPaddingData(2, &value, 1);
    std::vector<uint8_t> packet = RtpPacket({}, 10);
    packet[0] |= 0x20;
    // A header that looks like a trailer: the marker right where a count of 14 would point.
    packet[8] = 0xBE;
    packet[9] = 0xDE;
    if (c.marker) {
      packet[packet.size() - 5] = 0xBE;
      packet[packet.size() - 4] = 0xDE;
    }
    packet.back() = c.count;
    EXPECT_FALSE(ParseRTPPadding(packet, store)) << c.name;
    std::array<uint8_t, kPaddingMaxBytes> copy;
    EXPECT_EQ(store.Get(2, copy).size(), 1u) << c.name;
  }
  // A packet without padding clears every slot.
  PaddingStore store;
  store.SetPaddingData(2, &value, 1);
  EXPECT_FALSE(ParseRTPPadding(RtpPacket({}, 10), store));
  std::array<uint8_t, kPaddingMaxBytes> copy;
  EXPECT_TRUE(store.Get(2, copy).empty());
}

struct PaddingChanges : PaddingDataChangeNotifyCallback {
  void PaddingDataChangeNotify(int32_t id, const uint8_t* data, uint32_t length) override {
    ++calls;
    last_id = id;
    last_length = length;
  }
  int calls = 0;
  int32_t last_id = 0;
  uint32_t last_length = 0;
};

TEST(KrtpPadding, ChangeCallbackRunsOncePerChange) {
  PaddingStore store;
  PaddingChanges changes;
  EXPECT_EQ(store.SetChangeCallback(0, &changes), -1);
  EXPECT_EQ(store.SetChangeCallback(16, &changes), -1);
  store.SetChangeCallback(2, &changes);
  int& calls = changes.calls;
  const uint8_t a = 1, b = 2;
  store.SetPaddingData(2, &a, 1);
  store.SetPaddingData(2, &a, 1);
  store.SetPaddingData(2, &b, 1);
  store.SetPaddingData(2, nullptr, 0);
  store.SetPaddingData(2, nullptr, 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(changes.last_id, 2);
  EXPECT_EQ(changes.last_length, 0u);
  // Another id's change is not this callback's; a removed callback hears nothing.
  store.SetPaddingData(3, &a, 1);
  store.SetChangeCallback(2, nullptr);
  store.SetPaddingData(2, &a, 1);
  EXPECT_EQ(calls, 3);
}

// A padded packet cut anywhere, with any count byte: the parse stays inside the packet (the vector's exact size
// lets the address checker see a read past it) and takes nothing from a trailer that does not fit.
TEST(KrtpPadding, TruncatedOrMiscountedPacketsAreReadWithinTheirBytes) {
  PaddingStore sender;
  const uint8_t type = 1;
  const uint8_t id3[4] = {9, 8, 7, 6};
  sender.SetPaddingData(2, &type, 1);
  sender.SetPaddingData(3, id3, 4);
  sender.SetPaddingSwitch(1);
  std::vector<uint8_t> packet = RtpPacket({0x12, 0, 0, 0}, 6);
  const uint32_t length = static_cast<uint32_t>(packet.size());
  packet.resize(kKrtpMaxPacketBytes);
  const uint32_t padded = sender.AddPaddingData(packet.data(), length, kKrtpMaxPacketBytes, false);
  ASSERT_EQ(padded, length + 2 + 2 + 5 + 1);
  std::array<uint8_t, kPaddingMaxBytes> copy;
  for (uint32_t cut = 0; cut <= padded; ++cut) {
    for (int count : {-1, 0, 3, 9, 10, 11, 255}) {
      std::vector<uint8_t> bytes(packet.begin(), packet.begin() + cut);
      if (count >= 0 && !bytes.empty()) bytes.back() = static_cast<uint8_t>(count);
      PaddingStore received;
      const bool read = ParseRTPPadding(bytes, received);
      if (cut == padded && (count == -1 || count == 10)) {
        EXPECT_TRUE(read);
        EXPECT_EQ(received.Get(3, copy).size(), 4u);
      } else if (cut < padded && !read) {
        EXPECT_TRUE(received.Get(3, copy).empty()) << cut << " " << count;
      }
    }
  }
  // An element that claims more bytes than the trailer holds ends the walk; those before it are kept.
  std::vector<uint8_t> overlong(packet.begin(), packet.begin() + padded);
  overlong[length + 4] = 0x3F;
  PaddingStore received;
  EXPECT_TRUE(ParseRTPPadding(overlong, received));
  EXPECT_EQ(received.Get(2, copy).size(), 1u);
  EXPECT_TRUE(received.Get(3, copy).empty());
}

TEST(KrtpProtection, ProtectionTypesMapToFecAndArq) {
  struct Row {
    uint32_t type;
    int32_t fec;
    bool arq;
  };
  const Row rows[] = {{0, 0, false}, {10, 1, false}, {12, 1, false}, {20, 0, true}, {23, 0, true},
                      {30, 1, true}, {34, 1, true},  {40, 2, true},  {41, 1, true}, {99, 1, true}};
  for (const Row& row : rows) {
    const KrtpProtection p = MapProtection(row.type);
    EXPECT_EQ(p.fec_type, row.fec) << row.type;
    EXPECT_EQ(p.arq, row.arq) << row.type;
  }
}

// A connection's packet pool (over 800 KiB) comes through the engine's allocation functions: from system pages,
// so that it leaves with the connection instead of staying in the arena of the thread that made it.
TEST(KrtpConnectionMemory, PacketPoolLivesOutsideTheAllocatorsHeap) {
  if (!ovx_test::AllocatorBytesInUse()) GTEST_SKIP() << "the allocator cannot tell what it holds here";
  InitKrtpStack();
  ovx_test::SimulatedClock clock;
  const uint64_t before = *ovx_test::AllocatorBytesInUse();
  std::unique_ptr<KrtpConnection> connection = MakeKrtpConnection(1, kKrtpReceive, clock);
  ASSERT_NE(connection, nullptr);
  EXPECT_LT(*ovx_test::AllocatorBytesInUse(), before + 256 * 1024);
}

}  // namespace
}  // namespace ovx_engine
