#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtp_common/byte_reader.h"
#include "rtp_common/fec_sei.h"
#include "rtp_common/resend_budget.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"

namespace ovx_rtp {
namespace {

TEST(Sequence, DifferencesWrap) {
  struct Case {
    uint16_t a, b;
    int32_t diff;
  } cases[] = {{1, 0, 1}, {0, 65535, 1}, {65535, 0, -1}, {32767, 0, 32767}, {32768, 0, -32768}, {5, 5, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SeqDiff(c.a, c.b), c.diff) << c.a << " " << c.b;
    EXPECT_EQ(SeqNewer(c.a, c.b), c.diff > 0);
  }
  EXPECT_TRUE(TimeNewer(5, 0xFFFFFFF0u));
}

TEST(Sequence, UnwrapperStaysOrderedAcrossWrapsAndJumps) {
  SequenceUnwrapper u;
  EXPECT_EQ(u.Unwrap(65530), 65530);
  EXPECT_EQ(u.Unwrap(2), 65538);      // across the wrap
  EXPECT_EQ(u.Unwrap(65534), 65534);  // a late packet from before it
  int64_t last = u.Unwrap(0);
  // Many jumps of 30000 keep increasing: a plain 16-bit comparison would lose the order here.
  for (int i = 0; i < 10; ++i) {
    const int64_t next = u.Unwrap(static_cast<uint16_t>(last + 30000));
    EXPECT_EQ(next, last + 30000);
    last = next;
  }
}

TEST(ByteReader, ReadsPastTheEndFailStickily) {
  const uint8_t data[] = {1, 2, 3};
  ByteReader r(data, sizeof(data));
  EXPECT_EQ(r.U16(), 0x0102);
  EXPECT_EQ(r.U16(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // even a byte that is there is refused after a failure
}

std::vector<uint8_t> Packet(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST(RtpHeader, ParsesExtensionCsrcAndPadding) {
  // V=2, P=1, X=1, CC=1; marker, PT 96; seq 0x1234; ts; ssrc; one CSRC; extension of one word; payload 2
  // bytes; padding of 3 bytes.
  auto p = Packet({0xB1, 0xE0, 0x12, 0x34, 0,    0,    0,    9,    0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3,
                   4,    0xBE, 0xDE, 0x00, 0x01, 0x10, 0x55, 0x00, 0x00, 0x77, 0x88, 0,    0, 3});
  auto h = ParseRtpHeader(p);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->payload_type, 96);
  EXPECT_EQ(h->sequence_number, 0x1234);
  EXPECT_EQ(h->timestamp, 9u);
  EXPECT_EQ(h->header_length, 24u);
  ASSERT_EQ(h->payload.size(), 2u);
  EXPECT_EQ(h->payload[0], 0x77);
  auto e = FindExtensionElement(*h, 1);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->data.size(), 1u);
  EXPECT_EQ(e->data[0], 0x55);
}

TEST(RtpHeader, RefusesEveryPartThatRunsPastThePacket) {
  const std::vector<uint8_t> cases[] = {
      {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},                                   // short fixed header
      {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},                                // version 1
      {0x82, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},                    // two CSRCs, room for one
      {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2, 0, 0, 0, 0},  // extension too long
      {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE},                          // extension header cut
      {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 5},                          // padding beyond the payload
      {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0},                          // padding count 0
      {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},                                // padding without a byte
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseRtpHeader(c)) << c.size();
}

TEST(RtpHeader, ExtensionWalkerStopsAtAnElementThatOverruns) {
  const uint8_t area[] = {0x20, 0xAA, 0x00, 0x13, 0x01};  // id 2 (1 byte), padding, id 1 claims 4 bytes
  OneByteExtensionWalker w(area);
  auto e = w.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 2);
  EXPECT_FALSE(w.Next());
}

// How much of a second's first sends may go again: all of it at the start, before any report; afterwards
// what the reports about the stream allow, and nothing once they stop or never came.
TEST(ResendBudget, FollowsTheReportsAboutTheStream) {
  struct Case {
    const char* name;
    int report_at_ms;  // -1: none
    uint8_t fraction;
    uint64_t ask_at_ms;
    uint64_t allowed;  // of 100 packets of 1000 bytes sent over the second before
    ResendBudget::Asker asker = ResendBudget::Asker::kPeer;
  };
  const Case cases[] = {
      {"the start, before any report", -1, 0, 3000, 100000},
      {"after the start, never a report", -1, 0, 6000, 0},
      {"a report of nothing lost", 5500, 0, 6000, 50000},
      {"a fifth lost", 5500, 51, 6000, 70000},
      {"a third lost", 5500, 85, 6000, 100000},
      {"a report that is too old", 5500, 51, 11000, 0},
      // An MCU's NACK comes without reports about our stream: it keeps the share of the start.
      {"an MCU, never a report", -1, 0, 6000, 100000, ResendBudget::Asker::kMcu},
      {"an MCU, a report of nothing lost", 5500, 0, 6000, 100000, ResendBudget::Asker::kMcu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResendBudget b;
    b.NoteSent(1, 100);
    uint64_t now = 1;
    // One packet every 10 ms: each second's window holds 100 of them.
    for (; now <= c.ask_at_ms; now += 10) {
      if (c.report_at_ms >= 0 && now / 10 == static_cast<uint64_t>(c.report_at_ms) / 10) b.NoteReport(now, c.fraction);
      b.NoteSent(now, 1000);
    }
    now -= 10;
    const uint64_t allowed = b.Allowed(now, c.asker);
    EXPECT_NEAR(static_cast<double>(allowed), static_cast<double>(c.allowed), 1500.0);
    uint64_t taken = 0;
    while (b.TakeResend(now, 500, c.asker)) taken += 500;
    EXPECT_EQ(taken, allowed / 500 * 500);
  }
}

// The loss counted is the highest of the last seconds' reports: one good second does not close it.
TEST(ResendBudget, KeepsTheHighestRecentLoss) {
  ResendBudget b;
  uint64_t now = 1;
  for (; now <= 10000; now += 10) {
    if (now % 1000 == 1) b.NoteReport(now, now == 8001 ? 85 : now > 8001 ? 0 : 26);
    b.NoteSent(now, 1000);
  }
  EXPECT_NEAR(static_cast<double>(b.Allowed(now - 10)), 100000.0, 1500.0);  // the third lost two seconds ago
  for (; now <= 14000; now += 10) {
    if (now % 1000 == 1) b.NoteReport(now, 0);
    b.NoteSent(now, 1000);
  }
  EXPECT_NEAR(static_cast<double>(b.Allowed(now - 10)), 50000.0, 1500.0);
}

// A stream that resumes after a pause long enough for the peer's reports about it to stop, or whose clock
// went back, may resend its first packets again as at its start, until the next report comes; one that kept
// sending, however little, does not start again.
TEST(ResendBudget, StartsAgainAfterAPauseOrAClockThatWentBack) {
  struct Case {
    const char* name;
    uint64_t resume_at_ms;  // the ten sends after the reports stopped (below 10000: the clock went back)
    bool trickle;           // a packet a second in the meantime
    uint64_t allowed;
  };
  const Case cases[] = {
      {"after a pause of six seconds", 16000, false, 10000},
      {"sending a packet a second meanwhile", 16000, true, 0},
      {"the clock went back", 2000, false, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResendBudget b;
    uint64_t now = 1;
    for (; now <= 10000; now += 10) {
      if (now % 1000 == 1) b.NoteReport(now, 26);
      b.NoteSent(now, 1000);
    }
    if (c.trickle)
      for (; now < c.resume_at_ms; now += 1000) b.NoteSent(now, 1000);
    now = c.resume_at_ms;
    for (int i = 0; i < 10; ++i, now += 10) b.NoteSent(now, 1000);
    EXPECT_EQ(b.Allowed(now - 10), c.allowed);
  }
}

TEST(FecSei, RoundTripsWithEscapingAndLongSizes) {
  for (size_t len : {0u, 3u, 248u, 293u, 1200u}) {
    for (bool h265 : {false, true}) {
      std::vector<uint8_t> repair(len, 0);
      for (size_t i = 0; i < len; i += 7) repair[i] = static_cast<uint8_t>(i % 4);  // 00 00 0x runs
      const uint8_t trailer[8] = {0, 0x43, 1, 0x21, 0, 0, 10, 0x80};
      std::vector<uint8_t> body, scratch;
      BuildFecSei(h265, repair, trailer, true, scratch, body);
      std::vector<uint8_t> plain = body;
      plain.resize(0);
      // Unescape as a receiver does.
      for (size_t i = 0, zeros = 0; i < body.size(); ++i) {
        if (zeros >= 2 && body[i] == 3) {
          zeros = 0;
          continue;
        }
        zeros = body[i] == 0 ? zeros + 1 : 0;
        plain.push_back(body[i]);
      }
      auto v = ParseFecSei(h265, plain);
      ASSERT_TRUE(v) << len;
      EXPECT_EQ(std::vector<uint8_t>(v->repair.begin(), v->repair.end()), repair);
      EXPECT_EQ(v->trailer[1], 0x43);
      plain.pop_back();  // one byte short of the coded size
      EXPECT_FALSE(ParseFecSei(h265, plain));
    }
  }
  // S = 255 codes as FF 00.
  std::vector<uint8_t> body, scratch;
  const uint8_t trailer[8] = {};
  BuildFecSei(false, std::vector<uint8_t>(248, 1), trailer, false, scratch, body);
  EXPECT_EQ(body[2], 0xFF);
  EXPECT_EQ(body[3], 0x00);
}

}  // namespace
}  // namespace ovx_rtp
