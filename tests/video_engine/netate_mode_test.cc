// The engine in the NetATE mode: its bandwidth estimator runs on the module thread that the engine hands to
// the channel manager, measures the packets of the network interface and reports through the base
// interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "rtp_common/byte_reader.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"
#include "utility/process_thread.h"
#include "video_engine/interfaces/base_impl.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/managers/netate_transport.h"

namespace ovx_engine {
namespace {

// A module thread that the test turns by hand; what it was asked to do outlives it.
struct ThreadLog {
  std::vector<Module*> registered;
  std::vector<const Module*> deregistered;
  bool started = false;
  bool stopped = false;
};

class ManualThread : public ProcessThread {
 public:
  explicit ManualThread(std::shared_ptr<ThreadLog> log) : log_(std::move(log)) {}
  int32_t Start() override {
    log_->started = true;
    return 0;
  }
  int32_t Stop() override {
    log_->stopped = true;
    return 0;
  }
  int32_t RegisterModule(Module* module) override {
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
    modules_.push_back(module);
    log_->registered.push_back(module);
    return 0;
  }
  int32_t DeRegisterModule(const Module* module) override {
    auto it = std::find(modules_.begin(), modules_.end(), module);
    if (it == modules_.end()) return -1;
    modules_.erase(it);
    log_->deregistered.push_back(module);
    return 0;
  }
  void RunDue() {
    for (Module* module : modules_) {
      if (module->TimeUntilNextProcess() <= 0) module->Process();
    }
  }

 private:
  std::shared_ptr<ThreadLog> log_;
  std::vector<Module*> modules_;
};

struct RateRecorder : BWEChangedCallback {
  void OnBWEChanged(uint32_t kbps, const char* text) override {
    last = kbps;
    ++calls;
    if (text == nullptr) ++null_texts;
  }
  uint32_t last = 0;
  int calls = 0;
  int null_texts = 0;
};

class NetateModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineParts parts;
    parts.clock = &clock_;
    auto thread = std::make_unique<ManualThread>(log_);
    thread_ = thread.get();
    parts.process_thread = std::move(thread);
    parts.transport = std::make_unique<VieNetateChannelManager>(clock_);
    engine_ = CreateVideoEngine(std::move(parts));
    base_ = ViEBase::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
  }
  void TearDown() override {
    if (engine_ == nullptr) return;
    base_->Release();
    network_->Release();
    VideoEngine* engine = engine_;
    ASSERT_TRUE(VideoEngine::Delete(engine));
  }

  // One millisecond of a sender that sends 1250-byte packets at the reported rate (or `start_kbps`) over
  // `link`, its send time in the HARQ element (id 5); the engine's module thread turns as it would.
  void Step(ovx_test::SimulatedLink& link, const RateRecorder& rates, uint32_t start_kbps) {
    clock_.AdvanceMs(1);
    credit_bits_ += rates.calls ? rates.last : start_kbps;
    if (credit_bits_ >= 10000) {
      credit_bits_ -= 10000;
      uint8_t p[1250] = {0x90, 96};
      ovx_rtp::PutU16(p + 2, sequence_++);
      ovx_rtp::PutU32(p + 4, static_cast<uint32_t>(clock_.NowMs() * 90));
      p[12] = 0xBE;
      p[13] = 0xDE;
      p[15] = 3;
      p[16] = 0x5A;
      ovx_rtp::PutU32(p + 20, static_cast<uint32_t>(clock_.NowMs()));
      link.Send(p);
    }
    link.Deliver([&](std::span<const uint8_t> packet, int64_t) {
      EXPECT_EQ(network_->IncomingPacket(packet.data(), static_cast<int32_t>(packet.size()), 0, 5, false), 0);
    });
    thread_->RunDue();
  }

  ovx_test::SimulatedClock clock_;
  std::shared_ptr<ThreadLog> log_ = std::make_shared<ThreadLog>();
  ManualThread* thread_ = nullptr;
  VideoEngineImpl* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViENetwork* network_ = nullptr;
  double credit_bits_ = 0;
  uint16_t sequence_ = 0;
};

TEST_F(NetateModeTest, TheEstimatorLivesOnTheModuleThreadFromStartToDelete) {
  EXPECT_EQ(engine_->shared().channel_manager().module_process_thread(), thread_);
  // The estimator and the device monitor, registered before the thread started.
  ASSERT_EQ(log_->registered.size(), 2u);
  EXPECT_TRUE(log_->started);
  Module* estimator = log_->registered.front();
  base_->Release();
  network_->Release();
  VideoEngine* engine = engine_;
  ASSERT_TRUE(VideoEngine::Delete(engine));
  engine_ = nullptr;
  EXPECT_NE(std::find(log_->deregistered.begin(), log_->deregistered.end(), estimator), log_->deregistered.end());
  EXPECT_TRUE(log_->stopped);
}

// Over a 1 Mbit/s bottleneck the sender that follows the reports settles below it; the statistics show the
// newest net state; a cleared callback hears nothing more.
TEST_F(NetateModeTest, PacketsOfTheNetworkInterfaceDriveTheReportedRate) {
  RateRecorder rates;
  ASSERT_EQ(base_->RegisterBWEChangedCallback(&rates), 0);
  BweParams params;
  params.start_kbps = 2000;
  params.min_kbps = 100;
  params.max_kbps = 3000;
  ASSERT_EQ(base_->SetBweParams(params), 0);
  ovx_test::LinkConfig config;
  config.rate_kbps = 1000;
  ovx_test::SimulatedLink link(clock_, 4, config);
  NetInfoStatistics before;
  before.receive_kbps = 12345;
  base_->GetNetInfoStatistics(before);
  EXPECT_EQ(before.receive_kbps, 0u);  // nothing measured yet
  for (int ms = 0; ms < 30000; ++ms) Step(link, rates, 2000);
  EXPECT_GT(rates.calls, 0);
  EXPECT_EQ(rates.null_texts, 0);
  EXPECT_LE(rates.last, 1000u);
  EXPECT_GE(rates.last, 500u);
  NetInfoStatistics stats;
  base_->GetNetInfoStatistics(stats);
  EXPECT_GT(stats.receive_kbps, 300u);
  EXPECT_LE(stats.receive_kbps, 1100u);

  // Packets without payload are refused, yet the interface answers 0.
  const uint8_t header_only[12] = {0x80, 96};
  EXPECT_EQ(network_->IncomingPacket(header_only, 12, 0, 5, false), 0);
  EXPECT_EQ(network_->IncomingPacket(nullptr, 100, 0, 5, false), 0);

  ASSERT_EQ(base_->RegisterBWEChangedCallback(nullptr), 0);
  const int calls = rates.calls;
  // A new start rate makes the next estimate a change; nobody hears it.
  params.start_kbps = 3000;
  base_->SetBweParams(params);
  for (int ms = 0; ms < 5000; ++ms) Step(link, rates, 3000);
  EXPECT_EQ(rates.calls, calls);
}

}  // namespace
}  // namespace ovx_engine
