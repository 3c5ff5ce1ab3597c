// KRTP connections on their own threads: streams, channels and connections removed while frames flow.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "system_wrappers/clock.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/krtp/krtp_transport_factory.h"
#include "video_engine/krtp/vie_connection.h"
#include "video_engine/krtp_frames.h"

namespace ovx_engine {
namespace {

using namespace std::chrono_literals;

struct Wire : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override { return Push(packet, length, false); }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override { return Push(packet, length, true); }
  int32_t Push(const uint8_t* packet, uint32_t length, bool rtcp) {
    std::lock_guard lock(mutex);
    queue.push_back({std::vector<uint8_t>(packet, packet + length), rtcp});
    return static_cast<int32_t>(length);
  }
  std::mutex mutex;
  std::deque<std::pair<std::vector<uint8_t>, bool>> queue;
};

std::vector<uint8_t> KeyFrame(uint32_t bytes) { return Frame(1, bytes, true); }

// Stands in for the coding module: counts the pictures and the key frames asked for.
struct CountingCoder : EncoderCoding {
  int32_t Encode(const VideoFrame&) override {
    pictures.fetch_add(1);
    return 0;
  }
  int32_t RequestKeyFrame() override {
    key_frames.fetch_add(1);
    return 0;
  }
  int32_t RequestResyncKeyFrame() override {
    resync_key_frames.fetch_add(1);
    return 0;
  }
  int32_t StopEncoding() override { return 0; }
  int32_t RegisterSendCodec(VideoCodec&) override { return 0; }
  std::atomic<int> pictures{0};
  std::atomic<int> key_frames{0};
  std::atomic<int> resync_key_frames{0};
};

class KrtpThreadsTest : public ::testing::Test {
 protected:
  KrtpThreadsTest() : factory_(RealClock(), nullptr, Options()) {}
  static KrtpModeOptions Options() {
    KrtpModeOptions options;
    options.with_coding = false;
    return options;
  }
  std::unique_ptr<ViEChannel> NewChannel(int32_t id, bool decoder, ChannelDataType type) {
    ChannelConfig config;
    config.channel_id = id;
    config.decoder = decoder;
    config.data_type = type;
    auto channel = std::make_unique<ViEChannel>(config, RealClock(), nullptr);
    channel->SetTransport(decoder ? factory_.CreateReceive(*channel, type) : factory_.CreateSend(*channel, type));
    channel->Init();
    return channel;
  }
  static ViEKrtpChannel& T(ViEChannel& channel) { return static_cast<ViEKrtpChannel&>(*channel.transport()); }
  template <class Pred>
  static bool WaitFor(Pred pred) {
    return ovx_test::WaitUntil(pred);
  }

  VieKrtpChannelManager factory_;
};

TEST_F(KrtpThreadsTest, RemovingStreamsChannelsAndConnectionsUnderTrafficIsClean) {
  std::unique_ptr<ViEChannel> encoder = NewChannel(0, false, ChannelDataType::kRtpAndRtcp);
  std::unique_ptr<ViEChannel> reports = NewChannel(1, true, ChannelDataType::kRtcpOnly);
  std::unique_ptr<ViEChannel> report_sender = NewChannel(2, false, ChannelDataType::kRtcpOnly);
  std::unique_ptr<ViEChannel> decoder = NewChannel(3, true, ChannelDataType::kRtpAndRtcp);
  Wire forward, backward;
  encoder->sender().RegisterSendTransport(&forward);
  report_sender->sender().RegisterSendTransport(&backward);
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  send.ucPayloadType = 96;
  send.uiMaxPktLen = 1200;
  send.eProtectType = 20;
  send.eCodecType = 1;
  T(*encoder).SetSendParams(send);
  OVX_V_NetATE_RECV_PARAMS_STRU recv{};
  recv.uiPayloadType = 96;
  recv.eCodecType = 1;
  recv.eProtectType = 20;
  T(*decoder).SetRecvParams(recv);
  uint32_t send_id = 0, receive_id = 0;
  ASSERT_EQ(factory_.CreateConnection(0, send_id), 0);
  ASSERT_EQ(factory_.CreateConnection(1, receive_id), 0);
  ASSERT_EQ(factory_.AddConnectionStream(0, 1, 0, send_id), 0);
  ASSERT_EQ(factory_.AddConnectionStream(2, 3, 1, receive_id), 0);
  T(*encoder).SetSending(true);

  // Channels the relay and the decoding loop may still use; they go under this lock.
  std::mutex live;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread sender([&] {
    uint32_t timestamp = 0;
    const std::vector<uint8_t> frame = KeyFrame(3000);
    while (!stop.load()) {
      EncodedFrameInfo info;
      info.frame_type = kEncodedKeyFrame;
      info.time_stamp = timestamp += 3000;
      bool drop = false;
      T(*encoder).PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, drop);
      std::this_thread::sleep_for(33ms);
    }
  });
  std::thread relay([&] {
    std::vector<uint8_t> buffer(KrtpFrameDecoder::kFrameBufferBytes);
    while (!stop.load()) {
      std::deque<std::pair<std::vector<uint8_t>, bool>> f, b;
      {
        std::lock_guard lock(forward.mutex);
        f.swap(forward.queue);
      }
      {
        std::lock_guard lock(backward.mutex);
        b.swap(backward.queue);
      }
      std::lock_guard lock(live);
      for (auto& [p, rtcp] : f) {
        if (!decoder) break;
        const auto n = static_cast<uint32_t>(p.size());
        rtcp ? decoder->receiver().InsertRTCPPacket(p.data(), n) : decoder->receiver().InsertRTPPacket(p.data(), n);
      }
      for (auto& [p, rtcp] : b) {
        if (reports) reports->receiver().InsertRTCPPacket(p.data(), static_cast<uint32_t>(p.size()));
      }
      KrtpFrameInfo out;
      while (decoder && T(*decoder).GetFrame(buffer.data(), static_cast<uint32_t>(buffer.size()), out) == 1) {
        frames.fetch_add(1);
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  // The threads end with the test, whatever it finds.
  struct Join {
    ~Join() {
      stop.store(true);
      for (std::thread* t : threads) t->join();
    }
    std::atomic<bool>& stop;
    std::vector<std::thread*> threads;
  } join{stop, {&sender, &relay}};
  ASSERT_TRUE(WaitFor([&] { return frames.load() >= 10; }));
  // A stream removed and made again keeps the call going.
  ASSERT_EQ(factory_.RemoveConnectionStream(2, 3, 1, receive_id), 0);
  ASSERT_EQ(factory_.AddConnectionStream(2, 3, 1, receive_id), 0);
  const int before = frames.load();
  EXPECT_TRUE(WaitFor([&] { return frames.load() >= before + 10; }));
  // The receive connection goes with its stream in use, then the report channel of the send side, then the
  // send connection itself, all while frames are put in.
  ASSERT_EQ(factory_.DeleteConnection(1, receive_id), 0);
  EXPECT_EQ(T(*decoder).GetKrtpStream(), nullptr);
  {
    std::lock_guard lock(live);
    reports.reset();
  }
  EXPECT_EQ(T(*encoder).GetKrtpStream(), nullptr);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(factory_.DeleteConnection(0, send_id), 0);
  {
    std::lock_guard lock(live);
    decoder.reset();
  }
  bool drop = false;
  EncodedFrameInfo info;
  const std::vector<uint8_t> frame = KeyFrame(100);
  EXPECT_EQ(T(*encoder).PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, drop), -1);
}

TEST_F(KrtpThreadsTest, TheBandwidthProbeHoldsNeitherTheEncoderNorTheChannel) {
  std::unique_ptr<ViEChannel> encoder = NewChannel(0, false, ChannelDataType::kRtpAndRtcp);
  std::unique_ptr<ViEChannel> reports = NewChannel(1, true, ChannelDataType::kRtcpOnly);
  Wire wire;
  encoder->sender().RegisterSendTransport(&wire);
  // The connection's thread paces packets out until the test's end and beyond: the wire leaves the channel
  // (which waits for a send under way) before it goes.
  struct Unplug {
    ~Unplug() { sender.DeregisterSendTransport(); }
    ViESender& sender;
  } unplug{encoder->sender()};
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  send.ucPayloadType = 96;
  send.uiMaxPktLen = 1200;
  send.eCodecType = 1;
  T(*encoder).SetSendParams(send);
  uint32_t id = 0;
  ASSERT_EQ(factory_.CreateConnection(0, id), 0);
  ASSERT_EQ(factory_.AddConnectionStream(0, 1, 0, id), 0);
  ViEEncoder coder(0, 0, 1, RealClock(), encoder.get());
  auto owned = std::make_unique<CountingCoder>();
  CountingCoder& counting = *owned;
  coder.SetCodingModule(std::move(owned));
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 320;
  codec.height = 240;
  codec.maxFramerate = 30;
  codec.startBitrate = codec.maxBitrate = 1000;
  ASSERT_EQ(coder.SetEncoder(codec), 0);
  coder.AttachChannel(encoder.get(), encoder->transport());
  encoder->RegisterSendEncoder(&coder);
  struct Unpair {
    ~Unpair() { channel.RegisterSendEncoder(nullptr); }
    ViEChannel& channel;
  } unpair{*encoder};
  T(*encoder).SetSending(true);
  T(*encoder).SetFlowCtrlBitrate(3000);
  const auto wire_size = [&] {
    std::lock_guard lock(wire.mutex);
    return wire.queue.size();
  };

  // The key frame starts the probe, and the encoder's hand-over answers while the probe goes on.
  const std::vector<uint8_t> key = KeyFrame(3000);
  EncodedFrameInfo info;
  info.frame_type = kEncodedKeyFrame;
  info.time_stamp = 9000;
  std::atomic<bool> returned{false};
  std::atomic<int32_t> result{0};
  std::thread encoding([&] {
    result.store(coder.SendData(key.data(), static_cast<uint32_t>(key.size()), info));
    returned.store(true);
  });
  struct Join {
    ~Join() {
      transport.SetSending(false);
      thread.join();
    }
    ViEKrtpChannel& transport;
    std::thread& thread;
  } join{T(*encoder), encoding};
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  EXPECT_EQ(result.load(), -2);
  ASSERT_TRUE(WaitFor([&] { return wire_size() >= 80; }));
  ASSERT_TRUE(T(*encoder).bandwidth_probe_running());

  // Mid-way through the probe, calls that take the encoder's channel lock and the send lock return, and an
  // encoded frame is held back rather than waiting.
  coder.DetachChannel(encoder.get());
  coder.AttachChannel(encoder.get(), encoder->transport());
  EXPECT_EQ(T(*encoder).SetSendBandwidth(1500), 0);
  EncodedFrameInfo delta;
  delta.frame_type = kEncodedDeltaFrame;
  delta.time_stamp = 12000;
  const std::vector<uint8_t> next = Frame(2, 500, false);
  EXPECT_EQ(coder.SendData(next.data(), static_cast<uint32_t>(next.size()), delta), -2);
  // The encoder is told to code no picture until the probe is over.
  EXPECT_TRUE(coder.GetDropNextFrame());
  EXPECT_TRUE(coder.GetDropNextFrame());
  // The probe is still going: more of it reaches the wire after those calls.
  const size_t after_calls = wire_size();
  EXPECT_TRUE(WaitFor([&] { return wire_size() >= after_calls + 80; }));
  EXPECT_TRUE(T(*encoder).bandwidth_probe_running());

  // StopSend ends it and waits for its thread.
  T(*encoder).SetSending(false);
  EXPECT_FALSE(T(*encoder).bandwidth_probe_running());
  EXPECT_FALSE(coder.GetDropNextFrame());
  // Each step sends the padded key frame again, 70000 ticks later.
  std::vector<uint32_t> stamps;
  {
    std::lock_guard lock(wire.mutex);
    for (const auto& [packet, rtcp] : wire.queue) {
      if (rtcp || packet.size() < 12) continue;
      const uint32_t stamp = static_cast<uint32_t>(packet[4] << 24 | packet[5] << 16 | packet[6] << 8 | packet[7]);
      if (stamps.empty() || stamps.back() != stamp) stamps.push_back(stamp);
    }
  }
  ASSERT_GE(stamps.size(), 3u);
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], 9000 + 70000 * (i + 1)) << i;

  // The delta frame that the probe held back is lost to the peer: the next picture is coded as a key frame,
  // whatever the age of the last one.
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  picture.SetRenderTime(1000);
  coder.DeliverFrame(0, picture, nullptr);
  EXPECT_EQ(counting.pictures.load(), 1);
  EXPECT_EQ(counting.resync_key_frames.load(), 1);

  // Once it has ended frames go in again; a key frame too large to probe with ends detection and is sent.
  T(*encoder).SetSending(true);
  EXPECT_EQ(coder.SendData(next.data(), static_cast<uint32_t>(next.size()), delta), 0);
  T(*encoder).SetFlowCtrlBitrate(3000);
  const std::vector<uint8_t> large = KeyFrame(ViEKrtpChannel::kDetectFrameBytes + 100);
  EXPECT_EQ(coder.SendData(large.data(), static_cast<uint32_t>(large.size()), info), 0);
  EXPECT_FALSE(T(*encoder).bandwidth_probe_running());
}

// A connection of the stack that counts the passes the engine gives it; the pass of one id can be held inside
// until released, that of another can throw, and that of a receive connection can delete it from its table.
class CountedConnection : public KrtpConnection {
 public:
  static constexpr uint32_t kMaxIds = 8;
  static std::array<std::atomic<int>, kMaxIds>& passes() {
    static std::array<std::atomic<int>, kMaxIds> counts{};
    return counts;
  }
  static std::atomic<uint32_t>& held() {
    static std::atomic<uint32_t> id{0};
    return id;
  }
  static std::atomic<uint32_t>& throwing() {
    static std::atomic<uint32_t> id{0};
    return id;
  }
  static std::atomic<bool>& inside() {
    static std::atomic<bool> in{false};
    return in;
  }
  struct SelfDelete {
    std::atomic<ConnectionTable*> table{nullptr};
    std::atomic<uint32_t> id{0};
    std::atomic<int32_t> result{1};
  };
  static SelfDelete& self_delete() {
    static SelfDelete deletion;
    return deletion;
  }
  static std::unique_ptr<KrtpConnection> Make(uint32_t id, int32_t direction, const Clock& clock) {
    return std::make_unique<CountedConnection>(id, MakeKrtpConnection(id, direction, clock));
  }
  CountedConnection(uint32_t id, std::unique_ptr<KrtpConnection> real) : id_(id), real_(std::move(real)) {}
  int32_t SetBweParams(const KrtpBweParams& p) override { return real_->SetBweParams(p); }
  int32_t InputBweRlData(const uint8_t* d, uint32_t n) override { return real_->InputBweRlData(d, n); }
  int32_t SetRlModel(const uint8_t* d, uint32_t n) override { return real_->SetRlModel(d, n); }
  int32_t SetPacingParams(const KrtpPacingParams& p) override { return real_->SetPacingParams(p); }
  int32_t SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& p) override {
    return real_->SetPacingPriorityParams(priority, p);
  }
  KrtpStream* CreateStream(uint32_t id, const KrtpStreamConfig& c) override { return real_->CreateStream(id, c); }
  KrtpStream* CreateDefaultStream(uint32_t id) override { return real_->CreateDefaultStream(id); }
  int32_t DeleteStream(KrtpStream* stream) override { return real_->DeleteStream(stream); }
  int32_t InputRtpPacket(KrtpStream* s, const KrtpInputPacket& p) override { return real_->InputRtpPacket(s, p); }
  int32_t RegisterOutputCallback(ConnectionOutputCallback* c) override { return real_->RegisterOutputCallback(c); }
  void RegisterEventCallback(const KrtpEventMask& mask, ConnectionNotifyCallback* callback) override {
    real_->RegisterEventCallback(mask, callback);
  }
  void ProcessInternalEvent(KrtpStream* s, uint32_t mask) override {
    passes()[id_ % kMaxIds].fetch_add(1);
    if (held().load() == id_) {
      inside() = true;
      while (held().load() == id_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      inside() = false;
    }
    if (throwing().load() == id_) throw std::bad_alloc();
    if (self_delete().id.load() == id_) {
      self_delete().id = 0;
      self_delete().result = self_delete().table.load()->Delete(ConnectionType::kReceive, id_);
    }
    real_->ProcessInternalEvent(s, mask);
  }
  int32_t GetSendNetInfoStatistics(KrtpSendNetInfo& i) override { return real_->GetSendNetInfoStatistics(i); }
  int32_t GetRecvNetInfoStatistics(KrtpRecvNetInfo& i) override { return real_->GetRecvNetInfoStatistics(i); }

 private:
  const uint32_t id_;
  std::unique_ptr<KrtpConnection> real_;
};

// One process thread serves every connection of a table: it starts with the first connection, processes each
// about once a millisecond, never processes one after its deletion has returned, and ends with the last.
TEST(KrtpConnectionTable, OneProcessThreadServesEveryConnection) {
  for (auto& count : CountedConnection::passes()) count.store(0);
  ConnectionTable table(RealClock(), &CountedConnection::Make, true);
  EXPECT_FALSE(table.thread_running());
  uint32_t ids[3] = {};
  ASSERT_NE(table.Create(ConnectionType::kSend, ids[0]), nullptr);
  ASSERT_NE(table.Create(ConnectionType::kReceive, ids[1]), nullptr);
  ASSERT_NE(table.Create(ConnectionType::kReceive, ids[2]), nullptr);
  EXPECT_TRUE(table.thread_running());
  auto& passes = CountedConnection::passes();
  EXPECT_TRUE(ovx_test::WaitUntil(
      [&] { return passes[ids[0]].load() >= 5 && passes[ids[1]].load() >= 5 && passes[ids[2]].load() >= 5; }));

  ASSERT_EQ(table.Delete(ConnectionType::kReceive, ids[1]), 0);
  const int after_delete = passes[ids[1]].load();
  const int others = passes[ids[2]].load();
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return passes[ids[2]].load() >= others + 5; }));
  EXPECT_EQ(passes[ids[1]].load(), after_delete);
  EXPECT_TRUE(table.thread_running());
  EXPECT_EQ(table.Delete(ConnectionType::kReceive, ids[1]), -1);

  ASSERT_EQ(table.Delete(ConnectionType::kSend, ids[0]), 0);
  ASSERT_EQ(table.Delete(ConnectionType::kReceive, ids[2]), 0);
  EXPECT_FALSE(table.thread_running());
  // A new connection brings the thread back.
  uint32_t again = 0;
  ASSERT_NE(table.Create(ConnectionType::kSend, again), nullptr);
  EXPECT_TRUE(table.thread_running());
  const int before = passes[again % CountedConnection::kMaxIds].load();
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return passes[again % CountedConnection::kMaxIds].load() > before; }));
}

// A connection whose work hangs holds itself alone: the others are processed on another thread, which comes
// by the clock with nobody looking connections up, and are deleted at once; one whose work throws loses its
// pass, not the others'.
TEST(KrtpConnectionTable, AHeldOrThrowingConnectionHoldsOnlyItself) {
  for (auto& count : CountedConnection::passes()) count.store(0);
  ConnectionTable table(RealClock(), &CountedConnection::Make, true);
  uint32_t held = 0, throwing = 0, other = 0;
  ASSERT_NE(table.Create(ConnectionType::kReceive, held), nullptr);
  CountedConnection::held() = held;
  ASSERT_TRUE(ovx_test::WaitUntil([] { return CountedConnection::inside().load(); }));
  const int held_passes = CountedConnection::passes()[held].load();
  ASSERT_NE(table.Create(ConnectionType::kReceive, throwing), nullptr);
  CountedConnection::throwing() = throwing;
  ASSERT_NE(table.Create(ConnectionType::kSend, other), nullptr);
  auto& passes = CountedConnection::passes();
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return passes[other].load() >= 5 && passes[throwing].load() >= 5; }));
  EXPECT_EQ(passes[held].load(), held_passes);
  EXPECT_GE(table.threads(), 2u);
  EXPECT_EQ(table.Delete(ConnectionType::kSend, other), 0);
  EXPECT_EQ(table.Delete(ConnectionType::kReceive, throwing), 0);
  EXPECT_TRUE(CountedConnection::inside().load());

  CountedConnection::held() = 0;
  EXPECT_EQ(table.Delete(ConnectionType::kReceive, held), 0);
  EXPECT_FALSE(CountedConnection::inside().load());
  EXPECT_FALSE(table.thread_running());
  CountedConnection::throwing() = 0;
}

// A connection deleted from inside its own pass (an application's callback on the process thread calling the
// interface) is not waited for by its own thread, and lives until that pass has returned (ASan sees it when
// it does not); the others go on.
TEST(KrtpConnectionTable, AConnectionDeletedFromItsOwnPassLastsThroughIt) {
  for (auto& count : CountedConnection::passes()) count.store(0);
  ConnectionTable table(RealClock(), &CountedConnection::Make, true);
  uint32_t doomed = 0, other = 0;
  ASSERT_NE(table.Create(ConnectionType::kReceive, doomed), nullptr);
  ASSERT_NE(table.Create(ConnectionType::kSend, other), nullptr);
  auto& deletion = CountedConnection::self_delete();
  deletion.result = 1;
  deletion.table = &table;
  deletion.id = doomed;
  ASSERT_TRUE(ovx_test::WaitUntil([&] { return deletion.result.load() != 1; }));
  EXPECT_EQ(deletion.result.load(), 0);
  EXPECT_EQ(table.GetConnection(ConnectionType::kReceive, doomed), nullptr);
  auto& passes = CountedConnection::passes();
  const int doomed_passes = passes[doomed].load();
  const int other_passes = passes[other].load();
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return passes[other].load() >= other_passes + 5; }));
  EXPECT_EQ(passes[doomed].load(), doomed_passes);
  EXPECT_EQ(table.Delete(ConnectionType::kSend, other), 0);
  EXPECT_FALSE(table.thread_running());
  deletion.table = nullptr;
}

}  // namespace
}  // namespace ovx_engine
