// An SRTP encoder of the shipped library, through the public header alone: its next sequence number can be
// set before it sends and ahead of what it sent, never back, whether it runs or was stopped in between, and
// no SRTP index leaves twice over different bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/call_relay.h"
#include "ovx/video_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kTagLength = 10;

std::mutex sent_lock;
std::vector<Bytes> sent;

int32_t OVX_V_CALL OnPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  if (type != 0 || data == nullptr || length < 12 + kTagLength) return 0;
  std::lock_guard<std::mutex> guard(sent_lock);
  sent.emplace_back(data, data + length);
  return 0;
}

size_t SentCount() {
  std::lock_guard<std::mutex> guard(sent_lock);
  return sent.size();
}

uint16_t Sequence(const Bytes& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }

void Feed(OVX_V_HANDLE capture, uint32_t& number, int pictures) {
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  for (int i = 0; i < pictures; ++i, ++number) {
    for (uint32_t y = 0; y < kHeight; ++y) std::memset(&picture[y * kWidth + (number * 8) % (kWidth - 32)], 235, 32);
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = OVX_V_IMAGE_I420_MCU;
    frame.uiWidth = kWidth;
    frame.uiHeight = kHeight;
    frame.pcData = picture.data();
    frame.uiDataLen = static_cast<uint32_t>(picture.size());
    EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(66));
  }
}

// Waits (long, as a hang guard only) until the encoder has sent at least `count` packets and then sends no
// more for a while.
void Drain(size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t last = SentCount();
  int quiet_ms = 0;
  while (std::chrono::steady_clock::now() < end && (last < count || quiet_ms < 300)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = SentCount();
    quiet_ms = now == last ? quiet_ms + 50 : 0;
    last = now;
  }
}

TEST(SrtpSequence, ASetBackIsRefusedRunningOrStoppedAndNoIndexCarriesTwoPayloads) {
  const std::string logs = testing::TempDir() + "/srtp_sequence_logs";
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  sent.clear();
  OVX_V_HANDLE capture = nullptr, encoder = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 60;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = 15;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 400;  // several packets to a picture
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, OnPacket), 0);
  OVX_V_SRTP_PARAMS_MCU key{};
  key.eCipherType = CIPHER_AES128;
  key.uiCipherKeyLen = 30;
  key.eAuthType = AUTH_HMACSHAL;
  key.uiAuthKeyLen = 20;
  key.uiAuthTagLen = kTagLength;
  std::memcpy(key.aucSrtpKey, "sequence-test-master-key-salt0", 30);
  key.uiWindowSize = 1024;
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  // Before anything was sent every number is fresh.
  uint16_t sequence = 1000;
  ASSERT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture, encoder), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  uint32_t number = 0;
  Feed(capture, number, 10);
  Drain(20);
  size_t before = SentCount();
  ASSERT_GE(before, 20u);
  uint16_t last = 0;
  {
    std::lock_guard<std::mutex> guard(sent_lock);
    EXPECT_EQ(Sequence(sent.front()), 1000);
    last = Sequence(sent.back());
  }

  // Running: back by half is refused, and so is the last number sent; the next one and beyond are taken.
  struct Set {
    uint16_t value;
    int32_t result;
  };
  for (const Set& s : {Set{static_cast<uint16_t>(last - (last - 1000) / 2), OVX_V_ERR_SRTP_SEQUENCE_USED_MCU},
                       Set{last, OVX_V_ERR_SRTP_SEQUENCE_USED_MCU}, Set{static_cast<uint16_t>(last + 1), 0},
                       Set{static_cast<uint16_t>(last + 100), 0}}) {
    sequence = s.value;
    EXPECT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence), s.result)
        << "set to " << s.value << " after " << last;
  }
  Feed(capture, number, 10);
  Drain(before + 10);

  // Stopped: the context lives on, and so does what it sent.
  ASSERT_EQ(OVX_V_Encoder_Stop_MCU(encoder), 0);
  before = SentCount();
  {
    std::lock_guard<std::mutex> guard(sent_lock);
    last = Sequence(sent.back());
  }
  sequence = 1000;
  EXPECT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence),
            OVX_V_ERR_SRTP_SEQUENCE_USED_MCU);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  Feed(capture, number, 10);
  Drain(before + 10);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);

  // Over the whole run: one SSRC, no index twice over different bytes, and the restart went on ahead.
  std::map<uint64_t, Bytes> payloads;
  size_t reused = 0;
  std::lock_guard<std::mutex> guard(sent_lock);
  ASSERT_GT(sent.size(), before);
  EXPECT_GT(static_cast<uint16_t>(Sequence(sent[before]) - last), 0u);
  EXPECT_LT(static_cast<uint16_t>(Sequence(sent[before]) - last), 0x8000u);
  for (const Bytes& p : sent) {
    const uint64_t index =
        uint64_t{p[8]} << 40 | uint64_t{p[9]} << 32 | uint64_t{p[10]} << 24 | uint64_t{p[11]} << 16 | Sequence(p);
    const Bytes encrypted(p.begin() + 12 + 4 * (p[0] & 0x0F), p.end() - kTagLength);
    const auto [it, first] = payloads.try_emplace(index, encrypted);
    if (!first && it->second != encrypted) ++reused;
  }
  EXPECT_EQ(reused, 0u) << "of " << sent.size() << " packets";
  std::error_code ignored;
  if (!HasFailure()) std::filesystem::remove_all(logs, ignored);
}

// Counts the packets of sent[from, ...) whose SRTP index went out before over other encrypted bytes.
size_t ReusedIndices(size_t from) {
  std::map<uint64_t, Bytes> payloads;
  size_t reused = 0;
  std::lock_guard<std::mutex> guard(sent_lock);
  for (size_t i = 0; i < sent.size(); ++i) {
    const Bytes& p = sent[i];
    const uint64_t index =
        uint64_t{p[8]} << 40 | uint64_t{p[9]} << 32 | uint64_t{p[10]} << 24 | uint64_t{p[11]} << 16 | Sequence(p);
    const Bytes encrypted(p.begin() + 12 + 4 * (p[0] & 0x0F), p.end() - kTagLength);
    const auto [it, first] = payloads.try_emplace(index, encrypted);
    if (!first && it->second != encrypted && i >= from) ++reused;
  }
  return reused;
}

// SRTP disabled and enabled again with the same key goes on with the context that sent: a sequence number
// set back while it was off cannot give a used index to other bytes. Another key starts afresh.
TEST(SrtpSequence, AReEnableWithTheSameKeyKeepsWhatWasSent) {
  const std::string logs = testing::TempDir() + "/srtp_reenable_logs";
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  sent.clear();
  OVX_V_HANDLE capture = nullptr, encoder = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 60;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = 15;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 400;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, OnPacket), 0);
  OVX_V_SRTP_PARAMS_MCU key{};
  key.eCipherType = CIPHER_AES128;
  key.uiCipherKeyLen = 30;
  key.eAuthType = AUTH_HMACSHAL;
  key.uiAuthKeyLen = 20;
  key.uiAuthTagLen = kTagLength;
  std::memcpy(key.aucSrtpKey, "reenable-test-master-key-salt0", 30);
  key.uiWindowSize = 1024;
  OVX_V_SRTP_PARAMS_MCU other = key;
  std::memcpy(other.aucSrtpKey, "reenable-test-another-key-salt", 30);
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  uint16_t sequence = 1000;
  ASSERT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture, encoder), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  uint32_t number = 0;
  Feed(capture, number, 10);
  Drain(20);
  ASSERT_GE(SentCount(), 20u);

  // Off, back to the first number sent (nothing refuses it without SRTP), on again with the same key.
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 0, &key), 0);
  ASSERT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence), 0);
  size_t before = SentCount();
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  Feed(capture, number, 10);
  Drain(before);
  EXPECT_EQ(ReusedIndices(before), 0u) << "of " << SentCount() << " packets";

  // Another key: a fresh context, which sends.
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 0, &key), 0);
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &other), 0);
  before = SentCount();
  Feed(capture, number, 10);
  Drain(before + 10);
  EXPECT_GE(SentCount(), before + 10);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  if (!HasFailure()) std::filesystem::remove_all(logs, ignored);
}

// Encoder and key of the tests below: as in the tests above, sending through the packet callback.
OVX_V_HANDLE SrtpEncoder(OVX_V_HANDLE capture) {
  OVX_V_HANDLE encoder = nullptr;
  EXPECT_EQ(OVX_V_Encoder_Create_MCU(&encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 60;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = 15;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 400;
  EXPECT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  EXPECT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  EXPECT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, OnPacket), 0);
  EXPECT_EQ(OVX_V_Capture_Connect_MCU(capture, encoder), 0);
  return encoder;
}

OVX_V_SRTP_PARAMS_MCU SrtpKey(const char* key30, uint32_t window = 1024) {
  OVX_V_SRTP_PARAMS_MCU key{};
  key.eCipherType = CIPHER_AES128;
  key.uiCipherKeyLen = 30;
  key.eAuthType = AUTH_HMACSHAL;
  key.uiAuthKeyLen = 20;
  key.uiAuthTagLen = kTagLength;
  std::memcpy(key.aucSrtpKey, key30, 30);
  key.uiWindowSize = window;
  return key;
}

// Key A, then B, then A again (with another replay window): A goes on with the context that sent under it, so a
// sequence number set back is refused and nothing goes out twice under one index; A with another tag length
// is refused and leaves A on.
TEST(SrtpSequence, AKeySetAgainAfterAnotherGoesOnWithWhatItSent) {
  const std::string logs = ovx_test::CallLogFolder("srtp_rekey_logs");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  sent.clear();
  OVX_V_HANDLE capture = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  OVX_V_HANDLE encoder = SrtpEncoder(capture);
  OVX_V_SRTP_PARAMS_MCU a = SrtpKey("rekey-test-first-master-key-00");
  OVX_V_SRTP_PARAMS_MCU b = SrtpKey("rekey-test-other-master-key-00");
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &a), 0);
  uint16_t sequence = 1000;
  ASSERT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  uint32_t number = 0;
  Feed(capture, number, 8);
  Drain(16);
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &b), 0);
  size_t before = SentCount();
  Feed(capture, number, 4);
  Drain(before + 4);
  OVX_V_SRTP_PARAMS_MCU again = SrtpKey("rekey-test-first-master-key-00", 2048);
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &again), 0);
  EXPECT_EQ(OVX_V_Encoder_SetHighExtAttribute_MCU(encoder, OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU, &sequence),
            OVX_V_ERR_SRTP_SEQUENCE_USED_MCU);
  OVX_V_SRTP_PARAMS_MCU short_tag = SrtpKey("rekey-test-first-master-key-00");
  short_tag.uiAuthTagLen = 4;
  EXPECT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &short_tag), OVX_V_ERR_SRTP_KEY_USED_MCU);
  int32_t enabled = 0;
  OVX_V_SRTP_PARAMS_MCU held{};
  ASSERT_EQ(OVX_V_Encoder_GetSrtpParams_MCU(encoder, &enabled, &held), 0);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(held.uiAuthTagLen, kTagLength);
  before = SentCount();
  Feed(capture, number, 8);
  Drain(before + 8);
  EXPECT_GE(SentCount(), before + 8);  // still sending, under A
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  EXPECT_EQ(ReusedIndices(0), 0u) << "of " << SentCount() << " packets";
  std::error_code ignored;
  if (!HasFailure()) std::filesystem::remove_all(logs, ignored);
}

struct ReceiveCounts {
  uint32_t srtp_failures = 0;
  uint64_t packets = 0;
};
ReceiveCounts Counts(OVX_V_HANDLE decoder) {
  auto stats = std::make_unique<OVX_V_DEC_CHR_STATISTICS_MCU>();
  std::memset(stats.get(), 0, sizeof(*stats));
  EXPECT_EQ(OVX_V_Decoder_GetChrStatistics_MCU(decoder, stats.get()), 0);
  return ReceiveCounts{stats->uiParseSrtpFail, stats->uiRcvPkts};
}
// Waits (long, as a hang guard only) for the decoder's counts to satisfy `done`.
template <typename Done>
ReceiveCounts WaitFor(OVX_V_HANDLE decoder, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ReceiveCounts counts = Counts(decoder);
  while (!done(counts) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counts = Counts(decoder);
  }
  return counts;
}

// A decoder set again with its key, or switched off and on with it, keeps what it took: replays are refused.
TEST(SrtpSequence, ADecoderSetAgainWithItsKeyTakesNoPacketTwice) {
  const std::string logs = ovx_test::CallLogFolder("srtp_replay_logs");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  sent.clear();
  OVX_V_HANDLE capture = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  OVX_V_HANDLE encoder = SrtpEncoder(capture);
  OVX_V_SRTP_PARAMS_MCU key = SrtpKey("replay-test-master-key-salt-00");
  ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  uint32_t number = 0;
  Feed(capture, number, 4);
  Drain(8);
  ASSERT_EQ(OVX_V_Encoder_Stop_MCU(encoder), 0);
  std::vector<Bytes> packets;
  {
    std::lock_guard<std::mutex> guard(sent_lock);
    packets = sent;
  }
  const uint32_t n = static_cast<uint32_t>(packets.size());

  OVX_V_HANDLE decoder = nullptr;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  OVX_V_SRTP_PARAMS_MCU decoder_key = SrtpKey("replay-test-master-key-salt-00");
  ASSERT_EQ(OVX_V_Decoder_SetSrtpParams_MCU(decoder, 1, &decoder_key), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  const auto feed = [&] {
    for (const Bytes& p : packets)
      EXPECT_EQ(OVX_V_Decoder_InputPacket_MCU(decoder, p.data(), static_cast<uint32_t>(p.size()), 0), 0);
  };
  feed();
  ReceiveCounts counts = WaitFor(decoder, [&](const ReceiveCounts& c) { return c.packets >= n; });
  ASSERT_GE(counts.packets, n);
  EXPECT_EQ(counts.srtp_failures, 0u);
  struct Step {
    const char* name;
    bool off_first;
  };
  uint32_t refused = 0;
  for (const Step& step : {Step{"set again", false}, Step{"off and on", true}}) {
    if (step.off_first) {
      ASSERT_EQ(OVX_V_Decoder_SetSrtpParams_MCU(decoder, 0, nullptr), 0);
    }
    decoder_key = SrtpKey("replay-test-master-key-salt-00");
    ASSERT_EQ(OVX_V_Decoder_SetSrtpParams_MCU(decoder, 1, &decoder_key), 0) << step.name;
    feed();
    refused += n;
    counts = WaitFor(decoder, [&](const ReceiveCounts& c) { return c.srtp_failures >= refused; });
    EXPECT_EQ(counts.srtp_failures, refused) << step.name << ": " << n << " replays";
  }
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  if (!HasFailure()) std::filesystem::remove_all(logs, ignored);
}

}  // namespace
