#pragma once
// The soak's shared state: the handles of one engine lifetime, the counters of every call, and the relay
// between encoders and decoders.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ovx/video_engine.h"

namespace soak {

// The limits of the engine this soak fills.
constexpr int kCaptures = 2;
constexpr int kEncoders = OVX_V_MAX_MEDIA_ENCODERS_MCU;
constexpr int kRenders = OVX_V_MAX_RENDER_HANDLES_MCU;
constexpr int kRecorders = OVX_V_MAX_RECORDER_HANDLES_MCU;
// Every encoder and decoder handle takes one of the engine's 58 channels.
constexpr int kEngineChannels = 58;
// NetATE: every decoder takes media. KRTP: each encoder has an RTCP-only decoder beside it in its send
// connection, and each media decoder an RTCP-only encoder in its receive connection, within the channels.
constexpr int kNetateDecoders = OVX_V_MAX_DECODER_HANDLES_MCU;
constexpr int kKrtpDecoders = (kEngineChannels - 2 * kEncoders) / 2;
constexpr int kMaxDecoders = kNetateDecoders;

// What every soak thread is calling now and since when, so that a hang shows which threads wait in which
// exported operation, on any platform and without a debugger.
class CallBoard {
 public:
  static constexpr int kRows = 96;
  // Names the calling thread's row (its row is taken on first use and given back by Release, which a soak thread
  // calls as it ends).
  void Name(const char* name);
  void Release();
  void Enter(const char* call);
  void Leave();
  // One line for each thread that has a row: its name, the call it is in and for how long, or that it is
  // between calls.
  void Print(std::FILE* out) const;

 private:
  struct Row {
    std::atomic<bool> used{false};
    std::atomic<const char*> name{nullptr};
    std::atomic<const char*> call{nullptr};
    std::atomic<int64_t> since_ns{0};  // steady clock
    std::atomic<uint64_t> calls{0};
  };
  Row* Mine();
  Row rows_[kRows];
  // The calling thread's row. A plain pointer: a thread_local with a destructor is unsafe with MinGW, whose
  // emulated thread storage is freed before the thread's destructors run, so the row is given back by Release.
  static thread_local Row* my_row;
};

extern CallBoard board;

// Counts calls and their results, and the faults the soak can see without a crash.
class Ledger {
 public:
  // Runs one call and records its result and how long it took; returns the result.
  template <typename Call>
  int32_t Timed(const char* name, Call call) {
    const auto start = std::chrono::steady_clock::now();
    board.Enter(name);
    const int32_t result = call();
    board.Leave();
    return Note(name, result,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  int32_t Note(const char* call, int32_t result, double milliseconds);
  // A state the engine should never be in (a live handle refused, a call that should have worked).
  void Fault(const char* what, const char* call, int32_t result);
  // The result of one set of encoder parameters: spoilt on purpose, or one the engine should take.
  void NoteEncoderParams(bool spoilt, int32_t result);
  uint64_t operations() const { return operations_.load(); }
  uint64_t faults() const { return faults_.load(); }
  void Print() const;

 private:
  static bool KnownResult(int32_t result);
  mutable std::mutex lock_;
  struct CallCount {
    uint64_t count = 0;
    double max_ms = 0;
  };
  // Looked up by the call's name as it stands, without making a string of it each time.
  std::map<std::string, CallCount, std::less<>> calls_;
  std::map<std::string, std::map<int32_t, uint64_t>, std::less<>> errors_;
  std::atomic<uint64_t> operations_{0};
  // Encoder parameter sets: [spoilt][refused].
  std::atomic<uint64_t> encoder_params_[2][2] = {};
  std::atomic<uint64_t> faults_{0};
  int printed_faults_ = 0;
};

extern Ledger ledger;

#define SOAK_CALL(fn, ...) ::soak::ledger.Timed(#fn, [&]() -> int32_t { return fn(__VA_ARGS__); })

// Counters the engine's threads bump from the callbacks.
struct Counters {
  std::atomic<uint64_t> frames_encoded{0};  // encoder output hook
  std::atomic<uint64_t> frames_sent{0};     // RTP packets with the marker bit
  std::atomic<uint64_t> frames_decoded{0};  // decoder I420 output hook
  std::atomic<uint64_t> hook_calls{0};
  std::atomic<uint64_t> messages{0};
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> relay_dropped{0};
  std::atomic<uint64_t> relay_lost{0};
  std::atomic<uint64_t> relay_corrupted{0};
  std::atomic<uint64_t> relay_truncated{0};
  std::atomic<uint64_t> checksum{0};  // keeps the hooks' reads of the buffers
  uint64_t Callbacks() const { return hook_calls.load() + messages.load() + packets.load(); }
};

extern Counters counters;

// One packet on its way from an encoder to decoders.
struct Packet {
  uint32_t source;  // tag of the packet callback: slot and generation of the sender
  bool rtcp;
  std::vector<uint8_t> bytes;
};

// Packets leave the engine on its sending threads, which must not call in; the relay's own thread hands them
// to the decoders.
class Relay {
 public:
  static constexpr size_t kMaxQueued = 4000;
  static constexpr size_t kStoreBytes = 2048;  // above the largest packet the engine sends
  void Push(uint32_t source, int32_t type, const uint8_t* data, uint32_t length);
  // Waits up to 20 ms for a packet; false when none came or the relay stops.
  bool Pop(Packet& packet);
  void Stop();
  void Reset();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  // A ring of kMaxQueued packets whose byte stores are kept: a packet is copied into the store of its place
  // and handed out by exchanging stores with the taker, so that steady traffic allocates nothing (and no block
  // is allocated on a sending thread and freed on the relay's).
  std::vector<Packet> ring_ = std::vector<Packet>(kMaxQueued);
  size_t head_ = 0;
  size_t count_ = 0;
  bool stop_ = false;
};

extern Relay relay;

// Packet callback tags: sender kind, slot and a generation that changes when the slot's handle is remade, so
// that a packet of a deleted sender reaches no one.
constexpr uint32_t kMediaSender = 0;   // a media encoder
constexpr uint32_t kReportSender = 1;  // the RTCP-only encoder of a KRTP receive unit
inline uint32_t SenderTag(uint32_t kind, uint32_t slot, uint32_t generation) {
  return (kind << 31) | ((generation & 0xFFFFFu) << 8) | (slot & 0xFFu);
}

}  // namespace soak
