// Feeds RTCP compounds to a channel's receiver with SRTP on RTP (SRTCP on or off) in front of a NetATE
// receive object paired with a send object, as a decoder channel reads what arrives. The compounds mix
// bytes as they come, the engine's own NACK ("\x01ARQ") and application blocks "KVGG" of subtype 23 that
// carry resends, some protected with the RTP context's key, some not; under SRTCP a compound goes out
// protected or, as a forger would send it, clear. Whatever the receiver hands on, the parser must find no
// resend in it that was not protected, and under SRTCP nothing clear may reach the receive object at all.
//
// Input: a byte of switches (bit 0 SRTCP, bit 1 a 4-byte MKI, bit 2 resends of kind 31 rather than 23),
// then steps, each a byte whose low two bits choose: 0 raw bytes (a length byte, the bytes), 1 a protected
// resend and 2 a plain one (a 16-bit sequence number, a length byte, the payload), 3 send the compound
// (bit 2 set: without SRTCP protection) or, with bit 3 set, add an 84-byte "\x01ARQ" NACK (a 32-bit first
// missing number and a 32-bit mask follow): after an empty report of a peer (bit 4) or of our own paired
// sender (bit 5), naming the stream that sender sends unless bit 6 is set. Under SRTCP a NACK reaches the
// receive object only after a report of a peer and only for our stream.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "netate/netate.h"
#include "netate/rtcp/rtcp_compound.h"
#include "netate/rtcp/rtcp_parser.h"
#include "rtp_common/byte_order.h"
#include "support/fixed_random_source.h"
#include "support/simulated_clock.h"
#include "video_engine/network/vie_receiver.h"

namespace {

using namespace ovx_v_netate;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSsrc = 0x5EED0001u;
constexpr uint8_t kMki[4] = {9, 8, 7, 6};

int32_t GetSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyFrame(void*) { return 0; }
int32_t Reserved() { return -1; }

ovx_engine::SrtpParams Params(const uint8_t* key, bool rtp, bool sender) {
  ovx_engine::SrtpParams p;
  p.cipher_type = 1;
  p.cipher_key_len = 30;
  p.auth_type = 3;
  p.auth_key_len = 20;
  p.auth_tag_len = 10;
  p.key = key;
  p.rtp = rtp;
  p.sender = sender;
  p.allow_repeat = false;
  p.replay_window = 128;
  return p;
}

// The receive object behind the receiver, with the check of what reaches it.
struct Sink : ovx_engine::ReceivePacketSink {
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t) override {}
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms) override {
    return recv->Recv_PutRTP(packet, length, arrival_ms, 0);
  }
  int32_t PutRtcp(const uint8_t* packet, uint32_t length) override {
    if (srtcp && !in_flight_protected) __builtin_trap();
    if (srtcp && !NackOfAPeerForOurStream(std::span<const uint8_t>(packet, length))) __builtin_trap();
    auto info = std::make_unique<RTCPPacketInformation>();
    if (ParseRtcpCompound(std::span<const uint8_t>(packet, length), true, 0, info.get()) && (info->flags & kRtcpApp) &&
        info->app_subtype == kCarriedRtpSubtype) {
      const Bytes carried(info->app_data, info->app_data + info->app_length);
      if (std::find(checked.begin(), checked.end(), carried) == checked.end()) __builtin_trap();
    }
    uint32_t n = length;
    return recv->Recv_PutRTCP(packet, &n);
  }
  std::optional<ovx_engine::LocalSsrcs> AnsweringStream() override {
    NetATELocalSSRC ssrc;
    if (!recv->GetPairedLocalSSRC(&ssrc)) return std::nullopt;
    return ovx_engine::LocalSsrcs{ssrc.rtp, ssrc.rtcp};
  }
  // True unless the compound holds an MCU NACK that is not after a peer's report or not for our stream.
  bool NackOfAPeerForOurStream(std::span<const uint8_t> compound) {
    const std::optional<ovx_engine::LocalSsrcs> ours = AnsweringStream();
    const uint8_t* report = nullptr;
    bool fine = true;
    ForEachRtcpBlock(compound, [&](const RtcpBlock& block) {
      if (block.offset == 0 && (block.type == 200 || block.type == 201)) report = compound.data();
      if (block.type != kMcuNackBlockType) return true;
      if (report == nullptr || block.length < 84 || !ours) {
        fine = false;
        return false;
      }
      const uint32_t sender = ovx_rtp::GetU32(report + 4);
      const uint32_t named = ovx_rtp::GetU32(compound.data() + block.offset + 40);
      fine = sender != ours->rtp && sender != ours->rtcp && named == ours->rtp;
      return false;
    });
    return fine;
  }
  OVXVideoRecvNetATE* recv = nullptr;
  bool srtcp = false;
  bool in_flight_protected = false;  // the compound being handed in went out under SRTCP
  std::vector<Bytes> checked;        // the resends this harness protected, in the clear
};

void AppendCarried(Bytes& compound, const Bytes& rtp) {
  const size_t pad = (4 - rtp.size() % 4) % 4;
  const size_t block = 12 + rtp.size() + pad;
  const size_t words = block / 4 - 1;
  const uint8_t head[12] = {static_cast<uint8_t>(0x80 | (pad ? 0x20 : 0) | kCarriedRtpSubtype),
                            204,
                            static_cast<uint8_t>(words >> 8),
                            static_cast<uint8_t>(words),
                            0x5E,
                            0xED,
                            0,
                            2,
                            'K',
                            'V',
                            'G',
                            'G'};
  compound.insert(compound.end(), head, head + 12);
  compound.insert(compound.end(), rtp.begin(), rtp.end());
  for (size_t i = 1; i < pad; ++i) compound.push_back(0);
  if (pad) compound.push_back(static_cast<uint8_t>(pad));
}

void AppendU32(Bytes& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendEmptyReport(Bytes& compound, uint32_t ssrc) {
  compound.insert(compound.end(), {0x80, 201, 0, 1});
  AppendU32(compound, ssrc);
}

void AppendArq(Bytes& compound, const uint8_t* fields, uint32_t stream) {
  Bytes arq(84, 0);
  arq[0] = 0x01, arq[1] = 'A', arq[2] = 'R', arq[3] = 'Q', arq[5] = 84;
  std::memcpy(&arq[32], fields, 8);
  ovx_rtp::PutU32(&arq[40], stream);
  compound.insert(compound.end(), arq.begin(), arq.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = ovx_engine::SrtpLibraryInit() == 0;
  if (!ready) return 0;
  const bool srtcp = data[0] & 1, mki = data[0] & 2;
  static const uint8_t key[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  int32_t error = 0;
  auto rtp_out = ovx_engine::SrtpSession::Create(Params(key, true, true), error);
  auto rtcp_out = ovx_engine::SrtpSession::Create(Params(key, false, true), error);
  auto rtp_in = ovx_engine::SrtpSession::Create(Params(key, true, false), error);
  auto rtcp_in = ovx_engine::SrtpSession::Create(Params(key, false, false), error);
  if (!rtp_out || !rtcp_out || !rtp_in || !rtcp_in) return 0;
  ovx_engine::Mki out_mki;
  if (mki) out_mki.Set(kMki);

  ovx_test::SimulatedClock clock(5'000);
  const ovx_test::FixedRandomSource random_source;  // the same SSRC and sequence numbers for every input
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrame, &clock, nullptr, Reserved};
  void *send_object = nullptr, *recv_object = nullptr;
  NetATELock *send_lock = nullptr, *recv_lock = nullptr;
  if (OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0) != 0) return 0;
  if (OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0) != 0) return 0;
  auto* send = static_cast<OVXVideoSendNetATE*>(send_object);
  auto* recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
  send->ConnectRecvNetATE(recv);
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  recv->GetRecvParams(&rp);
  rp.eCodecType = 1;
  rp.eProtectType = (data[0] & 4) ? 31 : 23;
  rp.uiPayloadType = 96;
  recv->SetRecvParams(&rp);

  {
    Sink sink;
    sink.recv = recv;
    sink.srtcp = srtcp;
    ovx_engine::ViEReceiver receiver(0, 1, clock);
    receiver.SetRecvNetATE(&sink);
    receiver.SetSrtpSession(std::move(rtp_in));
    if (srtcp) receiver.RegisterSrtcpSession(std::move(rtcp_in));
    if (mki) receiver.SetSRTPMKI(kMki);
    const NetATELocalSSRC ours = send->GetLocalSSRC();

    Bytes compound;
    const auto flush = [&](bool clear) {
      std::array<uint8_t, ovx_engine::kSrtpWorkBytes> buffer{};
      uint32_t n = static_cast<uint32_t>(std::min(compound.size(), buffer.size() - 200));
      if (n != 0) std::memcpy(buffer.data(), compound.data(), n);
      compound.clear();
      const bool protect = srtcp && !clear;
      if (protect && rtcp_out->ProtectRtcp(buffer.data(), n, static_cast<uint32_t>(buffer.size())) != 0) return;
      sink.in_flight_protected = protect;
      receiver.InsertRTCPPacket(buffer.data(), n);
      clock.AdvanceMs(20);
    };
    size_t pos = 1;
    while (pos < size) {
      const uint8_t op = data[pos++];
      if ((op & 3) == 3) {
        if (op & 8) {
          if (pos + 8 > size) break;
          if (op & 0x10) AppendEmptyReport(compound, kSsrc + 1);
          if (op & 0x20) AppendEmptyReport(compound, ours.rtcp);
          AppendArq(compound, data + pos, (op & 0x40) ? kSsrc : ours.rtp);
          pos += 8;
        } else {
          flush(op & 4);
        }
        continue;
      }
      if ((op & 3) == 0) {
        if (pos >= size) break;
        const size_t wanted = data[pos++];
        const size_t n = std::min(wanted, size - pos);
        compound.insert(compound.end(), data + pos, data + pos + n);
        pos += n;
        continue;
      }
      if (pos + 3 > size) break;
      const uint16_t seq = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
      const size_t n = std::min<size_t>(data[pos + 2], size - pos - 3);
      Bytes rtp = {0x80,
                   96,
                   static_cast<uint8_t>(seq >> 8),
                   static_cast<uint8_t>(seq),
                   0,
                   0,
                   0x23,
                   0x28,
                   static_cast<uint8_t>(kSsrc >> 24),
                   static_cast<uint8_t>(kSsrc >> 16),
                   static_cast<uint8_t>(kSsrc >> 8),
                   static_cast<uint8_t>(kSsrc)};
      rtp.insert(rtp.end(), data + pos + 3, data + pos + 3 + n);
      pos += 3 + n;
      if ((op & 3) == 1) {
        std::array<uint8_t, ovx_engine::kSrtpWorkBytes> buffer{};
        std::memcpy(buffer.data(), rtp.data(), rtp.size());
        uint32_t length = static_cast<uint32_t>(rtp.size());
        if (rtp_out->ProtectRtp(buffer.data(), length, static_cast<uint32_t>(buffer.size()) - 16) != 0) continue;
        if (!out_mki.Insert(buffer.data(), length, static_cast<uint32_t>(buffer.size()), 3, 10)) continue;
        sink.checked.push_back(rtp);
        rtp.assign(buffer.data(), buffer.data() + length);
      }
      AppendCarried(compound, rtp);
    }
    if (!compound.empty()) flush(false);
  }
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  return 0;
}
