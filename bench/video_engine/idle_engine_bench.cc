// CPU time an idle engine spends with started channels: encoder channels sending and decoder channels
// receiving and decoding, capturers started, but no pictures and no packets.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "system_wrappers/clock.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/managers/netate_transport.h"

namespace ovx_engine {
namespace {

// Measures how much processor time a running but idle engine burns. The benchmark builds an
// engine, starts the requested number of encoder and decoder channel pairs, then sleeps while the
// engine's own threads run. Process CPU time read before and after each sleep, divided by elapsed
// time, gives the reported load. The transport discards whatever a channel sends and returns its
// full length, so the sender sees success without a socket.
struct NullTransport : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
  int32_t SendRtcp(int32_t, const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and kernel time of all threads together. The microsecond sum may pass one million: 700000
  // + 600000 simply adds 1.3 s.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// state.range(1): 0 the transport alone, 1 the engine as the interface layer makes it, coding modules included.
void BM_IdleEngine(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  VideoEngine* engine = nullptr;
  if (state.range(1) == 0) {
    EngineParts parts;
    parts.clock = &RealClock();
    parts.transport = std::make_unique<VieNetateChannelManager>(RealClock());
    engine = CreateVideoEngine(std::move(parts));
  } else {
    engine = VideoEngine::Create();
  }
  ViEBase* base = ViEBase::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  base->Init();
  // Sized once, so no element moves after it is registered with a channel.
  std::vector<NullTransport> transports(static_cast<size_t>(pairs));
  for (int i = 0; i < pairs; ++i) {
    int32_t enc = -1, dec = -1, capture_id = -1;
    ViEExternalCapture* external = nullptr;
    base->CreateChannel(enc, ChannelDataType::kRtpAndRtcp);
    base->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp);
    network->RegisterSendTransport(enc, transports[static_cast<size_t>(i)]);
    network->SetReceiveType(dec, 1, 0);
    base->StartSend(enc, ChannelDataType::kRtpAndRtcp);
    base->StartReceive(dec);
    capture->AllocateExternalCaptureDevice(capture_id, external);
    capture->ConnectCaptureDevice(capture_id, enc);
    capture->StartCapture(capture_id);
  }
  for ([[maybe_unused]] auto _ : state) {
    const double cpu_before = ProcessCpuSeconds();
    // The sleep can overrun, so the load is divided by measured time, not by a nominal second.
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // 100 means one full core: 0.02 s of CPU over 1.0 s gives 2, and several busy threads can
    // exceed 100. Each iteration overwrites the counter, so the last one is reported.
    state.counters["core_percent"] = 100.0 * (ProcessCpuSeconds() - cpu_before) / wall;
  }
  capture->Release();
  network->Release();
  base->Release();
  VideoEngine::Delete(engine);
}
// Arguments are pairs, then engine kind. The iteration count is fixed because a sleeping thread
// gathers almost no CPU time, from which the library would otherwise pick a very large count.
BENCHMARK(BM_IdleEngine)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovx_engine

BENCHMARK_MAIN();
