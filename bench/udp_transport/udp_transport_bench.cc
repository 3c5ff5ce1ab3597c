// Datagrams a second from one transport to another on loopback, beside a bare socket loop on the same machine
// in the same run. Each round sends a burst of 1200-byte datagrams as fast as the sender can and counts those
// that arrive; the rate is arrivals over the time from the first send to the last arrival, so it is what the
// receiving road delivers when the sender outruns it. Both roads keep the system's default receive buffer.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "udp_transport/udp_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kDatagramBytes = 1200;
constexpr int kBurst = 20000;
// A socket bound to a free loopback port, or -1.
int LoopbackSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  timeval timeout{0, 50'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

void BM_BareSocketLoop(benchmark::State& state) {
  uint16_t port = 0;
  const int rx = LoopbackSocket(&port);
  const int tx = LoopbackSocket(nullptr);
  if (rx < 0 || tx < 0) {
    if (rx >= 0) close(rx);
    if (tx >= 0) close(tx);
    state.SkipWithError("no loopback socket");
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::vector<uint8_t> data(kDatagramBytes, 0x80);
  int64_t received_total = 0;
  double seconds_total = 0;
  for ([[maybe_unused]] auto _ : state) {
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    Clock::time_point last;
    std::thread reader([&] {
      uint8_t buffer[2048];
      for (;;) {
        if (recv(rx, buffer, sizeof buffer, 0) > 0) {
          ++received;
          last = Clock::now();
        } else if (done) {
          break;  // timed out after the burst
        }
      }
    });
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      sendto(tx, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    reader.join();
    received_total += received;
    seconds_total += std::chrono::duration<double>(last - start).count();
  }
  state.counters["datagrams_per_s"] = benchmark::Counter(static_cast<double>(received_total) / seconds_total);
  state.counters["received"] = static_cast<double>(received_total) / static_cast<double>(state.iterations());
  close(rx);
  close(tx);
}

class Counter : public ovx_engine::UdpTransportData {
 public:
  bool IncomingRTPPacket(const uint8_t*, size_t, const char*, size_t, uint16_t) override {
    ++received;
    last = Clock::now();
    return true;
  }
  bool IncomingRTCPPacket(const uint8_t*, size_t, const char*, size_t, uint16_t) override { return true; }
  std::atomic<int> received{0};
  Clock::time_point last;
};

void BM_TwoTransports(benchmark::State& state) {
  uint8_t threads = 1;
  auto rx = ovx_engine::UdpTransport::Create(1, threads);
  auto tx = ovx_engine::UdpTransport::Create(2, threads);
  Counter counter;
  uint16_t port = 0;
  {
    const int probe = LoopbackSocket(&port);
    close(probe);
  }
  port &= 0xFFFE;
  if (rx->InitializeReceiveSockets(&counter, port, "127.0.0.1") != 0 || rx->StartReceiving(500) != 0 ||
      tx->InitializeSendSockets("127.0.0.1", port) != 0) {
    state.SkipWithError("no loopback ports");
    return;
  }
  std::vector<uint8_t> data(kDatagramBytes, 0x80);
  tx->SendPacket(0, data.data(), data.size(), 0, 0, 0);  // makes the sending socket
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t received_total = 0;
  double seconds_total = 0;
  for ([[maybe_unused]] auto _ : state) {
    counter.received = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      tx->SendPacket(0, data.data(), data.size(), 0, 0, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received_total += counter.received;
    seconds_total += std::chrono::duration<double>(counter.last - start).count();
  }
  state.counters["datagrams_per_s"] = benchmark::Counter(static_cast<double>(received_total) / seconds_total);
  state.counters["received"] = static_cast<double>(received_total) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_BareSocketLoop)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoTransports)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
