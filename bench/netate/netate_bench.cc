// Throughput of the send and receive paths on one core, and what each protection kind delivers over
// lossy links in simulated time: frames delivered, bytes sent over media bytes, mean frame delay.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netate/call_harness.h"

namespace {

using namespace ovx_v_netate;

// Joins one sender and one receiver directly in memory. Each iteration puts a frame in, hands the
// sender's packets to the receiver one by one, asks for a finished frame and moves the simulated
// clock on. No packet is dropped or delayed in between, so the measured time is the work of both
// paths on the calling thread. The benchmark argument is the protection type given to both ends.
void BM_SendReceivePackets(benchmark::State& state) {
  ovx_test::SimulatedClock clock;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{
      ovx_test::GetSettings, ovx_test::SetSettings, ovx_test::KeyFrameRequest, &clock, nullptr, ovx_test::Reserved};
  ovx_test::Endpoint context;
  void *send_object = nullptr, *recv_object = nullptr;
  NetATELock *send_lock = nullptr, *recv_lock = nullptr;
  // The fourth argument picks the side: 0 for the object cast below to the sender, 1 for the
  // receiver. The deletes at the end pass the same value with the matching lock.
  OVX_V_NetATE_Adapt_Create(&context, &send_object, &send_lock, 0, &cb, 0);
  OVX_V_NetATE_Adapt_Create(&context, &recv_object, &recv_lock, 1, &cb, 0);
  auto* send = static_cast<OVXVideoSendNetATE*>(send_object);
  auto* recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  // Starts from the sender's current parameters, so the fields not set below go back as they were
  // read.
  send->GetSendParams(&p);
  p.eCodecType = 1;
  p.eProtectType = static_cast<uint32_t>(state.range(0));
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1400;
  p.ucKeyFrameFecRate = p.ucNonKeyFrameFecRate = 30;
  p.ucPayloadType = 96;
  p.uiCurBandWidth = 100000;
  send->SetSendParams(&p);
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  rp.eCodecType = 1;
  rp.uiPayloadType = 96;
  rp.eProtectType = p.eProtectType;
  recv->SetRecvParams(&rp);
  // A key frame first, then delta frames of 20 packets.
  std::vector<uint8_t> frame(26000, 0x5A);
  // The bytes 0, 0, 0, 1 are an H.264 start code, which makes the byte at index 4 the NAL unit
  // header.
  frame[0] = frame[1] = frame[2] = 0;
  frame[3] = 1;
  std::vector<uint8_t> out(1 << 20);
  uint8_t packet[1500];
  uint32_t ts = 9000;
  uint64_t packets = 0, frames = 0;
  for ([[maybe_unused]] auto _ : state) {
    // 0x65 is the header of an IDR slice and 0x41 that of a non-IDR reference slice. The test is
    // on frames taken out of the receiver, so key frames are sent until the first one has come
    // out.
    frame[4] = frames == 0 ? 0x65 : 0x41;
    NetATEFrameInfo info{frames == 0 ? 3u : 4u, ts, 1280, 720, 0, 0, 0};
    uint32_t drop = 0;
    send->Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop);
    for (;;) {
      // Zeroed before each call, so a call that leaves it alone also ends the loop.
      uint32_t n = 0;
      send->Send_GetRTP(packet, &n);
      if (n == 0) break;
      recv->Recv_PutRTP(packet, n, static_cast<uint32_t>(clock.NowMs()), 0);
      ++packets;
    }
    uint32_t size = 0, second = 0;
    recv->Recv_GetFrameSize(&size, 4, &second);  // the width a decoder reports once it has the SPS
    if (size) {
      NetATEFrameOut fo{};
      uint32_t capacity = static_cast<uint32_t>(out.size());
      recv->Recv_GetFrame(out.data(), &capacity, &fo, 0);
      ++frames;
    }
    clock.AdvanceMs(33);
    // 3000 ticks of the 90 kHz video clock are 33.3 ms, in step with the 33 ms the simulated clock
    // has just moved.
    ts += 3000;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames);
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
}
BENCHMARK(BM_SendReceivePackets)->Arg(20)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);

// Runs 25 simulated seconds and takes the timestamp after the first five as a mark. Frame delivery
// and FEC groups are counted from that mark, which keeps the start of the call out of them; the
// other counters are read without it.
void BM_LossyCall(benchmark::State& state, uint32_t protect, double loss, int64_t rtt_ms) {
  for ([[maybe_unused]] auto _ : state) {
    ovx_test::CallConfig c;
    c.protect = protect;
    c.auto_fec = 1;
    ovx_test::LinkConfig link;
    link.loss = loss;
    // Half the round trip each way: an rtt_ms of 200 gives 100 ms on each link. Both links get the
    // same settings, loss included.
    link.delay_ms = rtt_ms / 2;
    ovx_test::Call call(c, 21, link, link);
    call.TrackFecGroups();
    call.Run(5000);
    const uint32_t from = call.now_ts();
    call.Run(20000);
    auto [got, sent] = call.DeliveredSince(from);
    state.counters["delivered%"] = sent ? 100.0 * static_cast<double>(got) / static_cast<double>(sent) : 0;
    state.counters["frames"] = static_cast<double>(sent);
    state.counters["key_requests"] = static_cast<double>(call.a().encoder.key_requests);
    state.counters["kbps"] = static_cast<double>(call.a().encoder.bitrate_kbps);
    // FEC groups that lost packets and still came out whole (by FEC, or retransmission where there is).
    auto [hit, whole] = call.FecGroupsRebuiltSince(from);
    // Without a damaged group, as on a link with no loss, there is nothing to divide by and the
    // row reports 100.
    state.counters["groups_whole%"] = hit ? 100.0 * static_cast<double>(whole) / static_cast<double>(hit) : 100.0;
    state.counters["overhead%"] =
        100.0 * (static_cast<double>(call.bytes_sent_a()) / static_cast<double>(call.media_bytes()) - 1.0);
    state.counters["delay_ms"] = call.MeanDelayMs();
    state.counters["wrong"] = static_cast<double>(call.wrong_frames());
  }
}

// Resident memory in kilobytes, from the process's own statistics.
long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // NOLINTNEXTLINE(cert-err34-c): the kernel writes these numbers; they never overflow a long.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // Counts a page as 4 KB: 2560 resident pages give 10240. A file that cannot be opened gives 0.
  return resident * 4;
}

// A simulated hour of a call over a lossy, jittery link: memory after the first minutes and at the end.
void BM_SimulatedHour(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    ovx_test::CallConfig c;
    c.protect = 30;
    c.auto_fec = 1;
    ovx_test::LinkConfig link;
    link.loss = 0.05;
    link.delay_ms = 40;
    link.jitter_ms = 20;
    link.reorder = 0.01;
    link.reorder_ms = 10;
    ovx_test::Call call(c, 31, link, link);
    call.Run(5 * 60 * 1000);
    // Read after five minutes, when the buffers of a running call have had time to fill, so that
    // growth from here to the end stands out. The same call then runs on for 55 minutes.
    const long early = ResidentKb();
    const int64_t early_netate = ovx_test::AllocationCounter::bytes();
    call.Run(55 * 60 * 1000);
    state.counters["rss_kb_at_5min"] = static_cast<double>(early);
    state.counters["rss_kb_at_60min"] = static_cast<double>(ResidentKb());
    state.counters["netate_kb_at_5min"] = static_cast<double>(early_netate) / 1024;
    state.counters["netate_kb_at_60min"] = static_cast<double>(ovx_test::AllocationCounter::bytes()) / 1024;
    state.counters["wrong"] = static_cast<double>(call.wrong_frames());
    auto [got, sent] = call.DeliveredSince(90000);
    state.counters["delivered%"] = sent ? 100.0 * static_cast<double>(got) / static_cast<double>(sent) : 0;
  }
}
BENCHMARK(BM_SimulatedHour)->Iterations(1)->Unit(benchmark::kSecond);

// The initialiser runs before main, so the rows exist when the library looks for them. 8 types, 6
// loss rates and 3 round trips make 144 rows, with names such as LossyCall/type30/loss20/rtt200.
const bool kRegistered = [] {
  for (uint32_t protect : {0u, 20u, 12u, 23u, 30u, 31u, 32u, 33u}) {
    for (double loss : {0.0, 0.05, 0.1, 0.2, 0.3, 0.4}) {
      for (int64_t rtt : {50, 200, 500}) {
        const std::string name = "LossyCall/type" + std::to_string(protect) + "/loss" +
                                 std::to_string(static_cast<int>(loss * 100)) + "/rtt" + std::to_string(rtt);
        benchmark::RegisterBenchmark(name.c_str(), BM_LossyCall, protect, loss, rtt)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
