#pragma once
// One engine lifetime of the soak: every handle the limits allow, in slots that the operation threads, the
// relay and the picture feeder share. Whoever calls the interface on a slot's handles holds the slot's lock,
// so a handle is never deleted under another thread's call and a refused live handle is a fault.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ovx/video_engine.h"

namespace soak {

// The soak's picture-sized buffers come straight from the system's pages, never from the C library's
// allocator: a freed block of 128 KiB or more there raises the size from which that allocator maps blocks of its
// own, and with it the free memory each of its arenas may keep (twice that size) even after a trim. The figures
// are the engine's; the soak's own buffers must not move them. Under AddressSanitizer they stay with its
// allocator, so that a read past a picture the soak hands in is caught.
void* MapPictureBytes(size_t bytes);
void UnmapPictureBytes(void* bytes, size_t size);
template <typename T>
struct PictureAllocator {
  using value_type = T;
  PictureAllocator() = default;
  template <typename U>
  PictureAllocator(const PictureAllocator<U>&) {}
  T* allocate(size_t count) {
    void* bytes = MapPictureBytes(count * sizeof(T));
    if (bytes == nullptr) throw std::bad_alloc();
    return static_cast<T*>(bytes);
  }
  void deallocate(T* bytes, size_t count) { UnmapPictureBytes(bytes, count * sizeof(T)); }
  friend bool operator==(const PictureAllocator&, const PictureAllocator&) { return true; }
};
using PictureBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

struct CaptureSlot {
  std::mutex lock;
  OVX_V_HANDLE handle = nullptr;
  bool started = false;
  uint32_t width = 320, height = 180;
  uint32_t number = 0;  // pictures handed in
  PictureBytes picture;
};

struct EncoderSlot {
  std::mutex lock;
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE report_decoder = nullptr;  // KRTP: the RTCP-only decoder of the send connection
  uint32_t connection = 0;
  bool has_connection = false;
  bool started = false;
  std::atomic<uint32_t> generation{0};
  int32_t protection = 0;
  bool srtp = false;
  // The last call on the encoder that failed since it started: a failed setter may leave it stopped.
  const char* failure = nullptr;
  int32_t failure_code = 0;
};

struct DecoderSlot {
  std::mutex lock;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE report_encoder = nullptr;  // KRTP: the RTCP-only encoder of the receive connection
  uint32_t connection = 0;
  bool has_connection = false;
  bool started = false;
  std::atomic<uint32_t> generation{0};
  int source = 0;  // the encoder slot whose packets it takes
};

struct RenderSlot {
  std::mutex lock;
  OVX_V_HANDLE render = nullptr;
  void* window = nullptr;
  bool started = false;
  int stream = -1;  // decoder slot attached, as far as this slot knows
};

struct RecorderSlot {
  std::mutex lock;
  OVX_V_HANDLE recorder = nullptr;
  bool configured = false;
  bool audio = false;
  uint32_t files = 0;
};

struct Options {
  uint64_t seed = 1;
  double seconds = 10;
  double round_seconds = 0;  // 0: one round per mode
  double interval = 10;      // seconds between memory lines
  int threads = 4;
  bool netate = true, krtp = true;
  // Kinds of handle the soak makes; one left out at a time shows which one a growth comes with.
  bool captures = true, renders = true, recorders = true, hooks = true;
  // The render modes to choose from; empty: every mode the platform offers.
  std::vector<int32_t> render_modes;
  // Renders made at most at once: only the first this many slots get one (the choices drawn stay the same).
  int render_slots = OVX_V_MAX_RENDER_HANDLES_MCU;
  // Hands the allocator's free memory back before each memory line.
  bool trim = false;
  // The allocator's arenas at most, chosen by the program before its first thread (0: the allocator's own).
  int arenas = 0;
};

class World {
 public:
  World(const Options& options, bool krtp, uint64_t seed, const std::string& directory);
  // Fills every slot, starts what should run.
  void Populate();
  // One random operation of an operation thread.
  void RandomOperation(std::mt19937_64& random);
  // Hands one packet of the relay to its receivers.
  void Deliver(const struct Packet& packet, std::mt19937_64& random);
  // Hands a picture to every started capture.
  void Feed();
  // Deletes every handle; false when a deletion failed.
  bool Clear();
  // Creates every kind of handle up to its limit and deletes them again: a slot the engine lost shows here.
  bool ProbeLimits();

 private:
  int decoders() const;

  // Each takes the slot's lock already held.
  void CreateCapture(CaptureSlot& slot, std::mt19937_64& random);
  void DeleteCapture(CaptureSlot& slot);
  void CreateEncoder(int index, std::mt19937_64& random);
  bool DeleteEncoder(int index);
  void ConfigureEncoder(EncoderSlot& slot, std::mt19937_64& random, bool first);
  void StartEncoder(EncoderSlot& slot);
  void StopEncoder(EncoderSlot& slot);
  void CreateDecoder(int index, std::mt19937_64& random);
  bool DeleteDecoder(int index);
  void ConfigureDecoder(DecoderSlot& slot, std::mt19937_64& random);
  void StartDecoder(DecoderSlot& slot);
  void StopDecoder(DecoderSlot& slot);
  void CreateRender(int index, std::mt19937_64& random);
  bool DeleteRender(int index);
  void CreateRecorder(int index);
  bool DeleteRecorder(int index);
  void ConfigureRecorder(int index, std::mt19937_64& random);

  void OpCapture(std::mt19937_64& random);
  void OpEncoder(std::mt19937_64& random);
  void OpEncoderConfigure(std::mt19937_64& random);
  void OpCaptureConnect(std::mt19937_64& random);
  void OpDecoder(std::mt19937_64& random);
  void OpDecoderConfigure(std::mt19937_64& random);
  void OpPair(std::mt19937_64& random);
  void OpRender(std::mt19937_64& random);
  void OpRecorder(std::mt19937_64& random);
  void OpHook(std::mt19937_64& random);
  void OpMessage(std::mt19937_64& random);
  void OpEngine(std::mt19937_64& random);

  const Options& options_;
  const bool krtp_;
  const std::string directory_;
  std::array<CaptureSlot, 2> captures_;
  std::array<EncoderSlot, OVX_V_MAX_MEDIA_ENCODERS_MCU> encoders_;
  std::array<DecoderSlot, OVX_V_MAX_DECODER_HANDLES_MCU> decoders_;
  std::array<RenderSlot, OVX_V_MAX_RENDER_HANDLES_MCU> renders_;
  std::array<RecorderSlot, OVX_V_MAX_RECORDER_HANDLES_MCU> recorders_;
  std::mt19937_64 setup_random_;
  std::vector<uint8_t> deliver_bytes_;  // the relay thread's copy of the packet it hands on, kept
};

}  // namespace soak
