// How the engine scales with the number of calls: processor time, memory and threads for 1, 2, 4 and 6
// simultaneous 720p calls, and for one 640x360 stream into 1, 9 and 25 decoders; and what one object adds.
//
//   video_engine_call_scaling_bench [--seconds N] [--fps N] [--calls N | --decoders N] [--in-process 1]
//                                   [--codec h264|h265] [--size WxH] [--encoders-only 1]
//                                   [--renders N --render-mode M]
//   video_engine_call_scaling_bench --object engine|encoder|decoder|renderer|recorder|krtp|krtp-further
//                                   [--seconds N] [--fps N] [--codec h264|h265] [--size WxH] [--render-mode M]
//
// Each call is built over the exported interface as ovx_call builds one: an external capture feeds an
// encoder whose packets an application thread hands to the decoder of the other end, whose reports go back
// the same way. On Linux every row runs in a child process of its own, so that one row's memory is not
// another's (--in-process 1 keeps them in this one, for profilers that follow no child); on Windows the rows
// run one after another in this process, each with an engine of its own. --codec and --size choose the
// codec of the encoders and decoders and the size of the chosen group; --encoders-only 1 makes calls without their
// receiving decoders, to weigh the sending side alone; --renders N draws the first N decoders' pictures into windows of
// their own with render mode M (Windows only), to weigh the renderers. Memory is the resident set on Linux and the
// committed private memory on Windows, beyond the idle process and beyond the started engine with its capture. The
// figures are printed; nothing is asserted, since the machine's speed is not the engine's.
//
// --object weighs one object, one to a process: what is needed around it is made and run first (a started
// capture fed pictures of the size; for a decoder, the encoder of its stream; for a renderer or a recorder, a
// 640x360 stream and its decoder; for a KRTP connection, an engine in the KRTP mode with the encoder and report
// decoder of its stream, and for a further one the first connection and a second stream), and once that has
// settled the object is made and run for --seconds with pictures flowing; a new decoder or recording has the
// encoder send a key frame, as a receiver that joins asks for one. Its figures are the memory and threads at the
// end of the run, and at their peak, beyond those just before it was made; for the engine, beyond the process
// before Engine_Init. A recorder's line also gives the bytes its file holds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "ovx/video_engine.h"
#include "parse_number.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxEnds = 32;  // decoders of one stream, or calls

struct Row {
  const char* name;
  uint32_t width, height, bitrate_kbps;
  int calls;     // independent calls, each its own encoder and decoder pair
  int decoders;  // decoders that one stream of the first call fans out to
  int32_t codec = OVX_V_ENCODER_H264_SW_MCU;
  bool encoders_only = false;  // calls without their receiving decoders
  int renders = 0;             // renderers drawing the first decoders' pictures
  int32_t render_mode = 12;
};

struct Figures {
  double cpu_percent = 0;   // processor time, all threads, per second of the call
  double memory_mb = 0;     // peak memory while the calls run, beyond that of the idle process
  double engine_mb = 0;     // the same, beyond the started engine with its capture
  int threads = 0;          // peak threads while the calls run, beyond those of the started engine
  double received_fps = 0;  // pictures decoded per second, summed over decoders
  int ok = 0;
};

// The packets of every end pass through one application thread: a callback may not call an export.
struct Packet {
  std::vector<uint8_t> bytes;
  bool rtcp;
  int first, count;  // targets[first .. first + count)
};

struct Relay {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Packet> queue;
  std::vector<std::vector<uint8_t>> spare;  // byte buffers of delivered packets, reused
  bool stop = false;
  OVX_V_HANDLE targets[2 * kMaxEnds] = {};
  // forward[i]: the decoders that encoder i's media reaches; backward[i]: the decoder its reports reach.
  int forward_first[kMaxEnds] = {}, forward_count[kMaxEnds] = {};
  int backward[kMaxEnds] = {};
};
Relay relay;

void Enqueue(int first, int count, int32_t type, const uint8_t* data, uint32_t length) {
  if (count == 0) return;
  std::lock_guard<std::mutex> guard(relay.lock);
  std::vector<uint8_t> bytes;
  if (!relay.spare.empty()) {
    bytes = std::move(relay.spare.back());
    relay.spare.pop_back();
  }
  bytes.assign(data, data + length);
  relay.queue.push_back(Packet{std::move(bytes), type == 1, first, count});
  relay.wake.notify_one();
}

// User id: the end's index; media encoders are 0.., report encoders kMaxEnds...
int32_t OVX_V_CALL OnPacket(uint64_t user, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  const int index = static_cast<int>(user);
  if (index < kMaxEnds) {
    Enqueue(relay.forward_first[index], relay.forward_count[index], type, data, length);
  } else {
    Enqueue(relay.backward[index - kMaxEnds], 1, type, data, length);
  }
  return 0;
}

void RunRelay() {
  std::unique_lock<std::mutex> guard(relay.lock);
  while (!relay.stop) {
    if (relay.queue.empty()) {
      relay.wake.wait_for(guard, std::chrono::milliseconds(20));
      continue;
    }
    Packet packet = std::move(relay.queue.front());
    relay.queue.pop_front();
    guard.unlock();
    for (int i = 0; i < packet.count; ++i) {
      OVX_V_Decoder_InputPacket_MCU(relay.targets[packet.first + i], packet.bytes.data(),
                                    static_cast<int32_t>(packet.bytes.size()), packet.rtcp ? 1 : 0);
    }
    guard.lock();
    relay.spare.push_back(std::move(packet.bytes));
  }
}

std::atomic<uint32_t> decoded{0};
int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  if (data->pcData != nullptr) decoded.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

bool Ok(int32_t result, const char* what) {
  if (result != 0) std::fprintf(stderr, "call_scaling_bench: %s failed: 0x%08x\n", what, static_cast<unsigned>(result));
  return result == 0;
}

bool SetUpDecoder(const Row& row, int32_t data_type, OVX_V_HANDLE& decoder) {
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = row.codec == OVX_V_ENCODER_H265_SCC_SW_MCU ? OVX_V_DECODER_H265_SW_MCU : OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = std::max<uint32_t>(row.width, 1920);
  dec.uiMaxHeight = std::max<uint32_t>(row.height, 1088);
  // A decoder of reports only takes no codec parameters.
  return Ok(OVX_V_Decoder_Create_MCU(&decoder, 1, data_type), "Decoder_Create") &&
         (data_type == OVX_V_DATATYPE_ONLY_RTCP_MCU ||
          Ok(OVX_V_Decoder_SetParams_MCU(decoder, &dec), "Decoder_SetParams"));
}

bool SetUpEncoder(const Row& row, uint32_t fps, int32_t data_type, int user, OVX_V_HANDLE& encoder) {
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = static_cast<decltype(enc.eCodecType)>(row.codec);
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 4;
  enc.uiWidth = row.width;
  enc.uiHeight = row.height;
  enc.fFrameRate = static_cast<float>(fps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = row.bitrate_kbps;
  enc.uiMaxBitRate = row.bitrate_kbps;
  enc.uiSendBitRate = row.bitrate_kbps;
  enc.uiMaxPktLen = 1400;
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  return Ok(OVX_V_Encoder_Create_MCU(&encoder, 1, data_type), "Encoder_Create") &&
         (data_type == OVX_V_DATATYPE_ONLY_RTCP_MCU ||
          Ok(OVX_V_Encoder_SetParams_MCU(encoder, &enc), "Encoder_SetParams")) &&
         Ok(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), "Encoder_SetRtcpParams") &&
         Ok(OVX_V_Encoder_SetPktCallBack_MCU(encoder, static_cast<uint64_t>(user), OnPacket), "SetPktCallBack");
}

// The pictures: every row the same ramp shifted, with a bar that sweeps across, so that the coding has motion
// and texture while making them costs the process little.
class Scene {
 public:
  Scene(uint32_t width, uint32_t height) : width_(width), height_(height), ramp_(width + 256) {
    for (size_t x = 0; x < ramp_.size(); ++x) ramp_[x] = static_cast<uint8_t>(16 + (x & 0xFF) * 219 / 255);
    picture_.resize(static_cast<size_t>(width) * height * 3 / 2);
  }
  const std::vector<uint8_t>& Next(uint32_t number) {
    const size_t luma = static_cast<size_t>(width_) * height_;
    const uint32_t bar = width_ - (number * 6) % width_;
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* row = &picture_[static_cast<size_t>(y) * width_];
      std::memcpy(row, &ramp_[(y + number * 4) & 0xFF], width_);
      for (uint32_t x = bar; x < bar + 40; ++x) row[x % width_] = 235;
    }
    std::memset(&picture_[luma], static_cast<int>(96 + number % 64), luma / 2);
    return picture_;
  }

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> ramp_;
  std::vector<uint8_t> picture_;
};

// Ends the engine, its windows and the relay that fed it.
void ExitEngine(std::thread& relay_thread) {
  OVX_V_Engine_Exit_MCU();
  CloseBenchWindows();
  {
    std::lock_guard<std::mutex> guard(relay.lock);
    relay.stop = true;
    relay.wake.notify_all();
  }
  relay_thread.join();
}

// Runs one row in this process; prints nothing.
Figures RunRow(const Row& row, uint32_t fps, uint32_t seconds) {
  Figures figures;
  const double idle_mb = ProcessMemoryMb();
  relay.stop = false;
  relay.queue.clear();
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_NETATE_MCU);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 0;
  init.uiLogSize = 1024 * 1024;
  std::error_code error;
  std::snprintf(init.szLogDirectory, sizeof(init.szLogDirectory), "%s",
                std::filesystem::temp_directory_path(error).string().c_str());
  if (!Ok(OVX_V_Engine_Init_MCU(&init), "Engine_Init")) return figures;
  // Call i: media encoder i -> decoder i, whose reports go back from report encoder i to feedback decoder i
  // (both of them RTCP only). A fanned-out stream: encoder 0 -> decoders 0..n, of which only decoder 0
  // reports, as one receiver among many would. One capture feeds every encoder, as one camera feeds the
  // calls of a client: the figures then hold its share once, whatever the number of calls.
  const int ends = std::max(row.calls, row.decoders);
  OVX_V_HANDLE encoders[kMaxEnds] = {}, feedback[kMaxEnds] = {}, decoders[kMaxEnds] = {}, reporters[kMaxEnds] = {};
  OVX_V_HANDLE capture = nullptr;
  bool ready = Ok(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), "Capture_Create");
  const double engine_mb = ProcessMemoryMb();
  const int engine_threads = ProcessThreads();
  for (int i = 0; ready && i < row.calls; ++i) {
    ready = SetUpEncoder(row, fps, OVX_V_DATATYPE_RTP_RTCP_MCU, i, encoders[i]) &&
            SetUpDecoder(row, OVX_V_DATATYPE_ONLY_RTCP_MCU, feedback[i]) &&
            Ok(OVX_V_Encoder_Connect_MCU(encoders[i], feedback[i]), "Encoder_Connect") &&
            Ok(OVX_V_Capture_Connect_MCU(capture, encoders[i]), "Capture_Connect");
    relay.forward_first[i] = i;
    relay.forward_count[i] = row.encoders_only ? 0 : row.calls > 1 ? 1 : ends;
    relay.targets[kMaxEnds + i] = feedback[i];
    relay.backward[i] = kMaxEnds + i;
  }
  const int receivers = row.encoders_only ? 0 : ends;
  for (int i = 0; ready && i < receivers; ++i) {
    ready = SetUpDecoder(row, OVX_V_DATATYPE_RTP_RTCP_MCU, decoders[i]) &&
            Ok(OVX_V_DFX_SetHookCallback_MCU(decoders[i], 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded),
               "SetHookCallback");
    if (ready && i < row.calls) {
      ready = SetUpEncoder(row, fps, OVX_V_DATATYPE_ONLY_RTCP_MCU, kMaxEnds + i, reporters[i]) &&
              Ok(OVX_V_Encoder_Connect_MCU(reporters[i], decoders[i]), "Encoder_Connect");
    }
    relay.targets[i] = decoders[i];
  }
  OVX_V_HANDLE renders[kMaxEnds] = {};
  for (int i = 0; ready && i < std::min(row.renders, receivers); ++i) {
    void* window = BenchWindow(i);
    ready = window != nullptr && Ok(OVX_V_Render_Create_MCU(&renders[i], window, row.render_mode), "Render_Create") &&
            Ok(OVX_V_Render_AddStream_MCU(renders[i], decoders[i]), "Render_AddStream") &&
            Ok(OVX_V_Render_Start_MCU(renders[i]), "Render_Start");
  }
  ready = ready && Ok(OVX_V_Capture_Start_MCU(capture), "Capture_Start");
  std::thread relay_thread(RunRelay);
  for (int i = 0; ready && i < receivers; ++i) {
    ready = Ok(OVX_V_Decoder_Start_MCU(decoders[i]), "Decoder_Start") &&
            (i >= row.calls || Ok(OVX_V_Encoder_Start_MCU(reporters[i]), "Encoder_Start"));
  }
  for (int i = 0; ready && i < row.calls; ++i) {
    ready = Ok(OVX_V_Decoder_Start_MCU(feedback[i]), "Decoder_Start") &&
            Ok(OVX_V_Encoder_Start_MCU(encoders[i]), "Encoder_Start");
  }
  if (ready) {
    Scene scene(row.width, row.height);
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = OVX_V_IMAGE_I420_MCU;
    frame.uiWidth = row.width;
    frame.uiHeight = row.height;
    // The first second is the start (key frames, buffers growing); it is left out of the figures.
    const uint32_t warm_up = fps;
    const Clock::time_point start = Clock::now();
    Clock::time_point measured_from{};
    double cpu_from = 0;
    uint32_t decoded_from = 0;
    double memory_peak = 0;
    int threads_peak = 0;
    for (uint32_t n = 0; n < fps * (seconds + 1); ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ll * n / fps));
      if (n == warm_up) {
        measured_from = Clock::now();
        cpu_from = ProcessCpuSeconds();
        decoded_from = decoded.load();
      }
      const std::vector<uint8_t>& picture = scene.Next(n);
      frame.pcData = const_cast<uint8_t*>(picture.data());
      frame.uiDataLen = static_cast<uint32_t>(picture.size());
      OVX_V_Capture_InputData_MCU(capture, &frame);
      if (n % fps == 0) {
        memory_peak = std::max(memory_peak, ProcessMemoryMb());
        threads_peak = std::max(threads_peak, ProcessThreads());
      }
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ll * fps * (seconds + 1) / fps));
    const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
    figures.cpu_percent = 100.0 * (ProcessCpuSeconds() - cpu_from) / wall;
    figures.received_fps = (decoded.load() - decoded_from) / wall;
    memory_peak = std::max(memory_peak, ProcessMemoryMb());
    figures.memory_mb = memory_peak - idle_mb;
    figures.engine_mb = memory_peak - engine_mb;
    figures.threads = std::max(threads_peak, ProcessThreads()) - engine_threads;
    figures.ok = 1;
  }
  ExitEngine(relay_thread);
  return figures;
}

// One object, one to a process (see the top of the file).
struct ObjectRun {
  std::string kind;
  int32_t codec = OVX_V_ENCODER_H264_SW_MCU;
  uint32_t width = 640, height = 360;
  int32_t render_mode = 12;
};

// Feeds the capture for `ms` at `fps` and keeps the peak memory and threads seen once a second.
class Feeder {
 public:
  Feeder(OVX_V_HANDLE capture, uint32_t width, uint32_t height, uint32_t fps)
      : capture_(capture), scene_(width, height), fps_(fps) {
    frame_.eFormat = OVX_V_IMAGE_I420_MCU;
    frame_.uiWidth = width;
    frame_.uiHeight = height;
  }
  void Run(uint32_t ms) {
    const Clock::time_point start = Clock::now();
    const uint32_t pictures = ms * fps_ / 1000;
    for (uint32_t n = 0; n < pictures; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ll * n / fps_));
      const std::vector<uint8_t>& picture = scene_.Next(number_++);
      frame_.pcData = const_cast<uint8_t*>(picture.data());
      frame_.uiDataLen = static_cast<uint32_t>(picture.size());
      OVX_V_Capture_InputData_MCU(capture_, &frame_);
      if (n % fps_ == 0) Sample();
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    Sample();
  }
  void Sample() {
    memory_peak_ = std::max(memory_peak_, ProcessMemoryMb());
    threads_peak_ = std::max(threads_peak_, ProcessThreads());
  }
  void ResetPeak() {
    memory_peak_ = 0;
    threads_peak_ = 0;
  }
  double memory_peak() const { return memory_peak_; }
  int threads_peak() const { return threads_peak_; }

 private:
  OVX_V_HANDLE capture_;
  Scene scene_;
  uint32_t fps_;
  uint32_t number_ = 0;
  OVX_V_IMAGE_FRAME_MCU frame_{};
  double memory_peak_ = 0;
  int threads_peak_ = 0;
};

// The time the set-up around an object runs before the object is made, and the state is read.
constexpr uint32_t kSettleMs = 1500;

// A KRTP stream: its encoder, the decoder that takes its reports, and, when `connect`, its send connection.
bool SetUpKrtpStream(const Row& row, uint32_t fps, int user, OVX_V_HANDLE capture, OVX_V_HANDLE& encoder,
                     OVX_V_HANDLE& report) {
  return SetUpEncoder(row, fps, OVX_V_DATATYPE_RTP_RTCP_MCU, user, encoder) &&
         SetUpDecoder(row, OVX_V_DATATYPE_ONLY_RTCP_MCU, report) &&
         Ok(OVX_V_Encoder_Connect_MCU(encoder, report), "Encoder_Connect") &&
         Ok(OVX_V_Capture_Connect_MCU(capture, encoder), "Capture_Connect") &&
         Ok(OVX_V_Decoder_Start_MCU(report), "Decoder_Start") && Ok(OVX_V_Encoder_Start_MCU(encoder), "Encoder_Start");
}

// Points the stream of encoder 0 at `decoder` and has the encoder send a key frame, as a receiver that joins
// asks for one: the decoder decodes from then on, not from the stream's next periodic key frame.
bool Receive(OVX_V_HANDLE encoder, OVX_V_HANDLE decoder) {
  {
    std::lock_guard<std::mutex> guard(relay.lock);
    relay.targets[0] = decoder;
    relay.forward_count[0] = 1;
  }
  return Ok(OVX_V_Encoder_ForceKeyFrame_MCU(encoder), "Encoder_ForceKeyFrame");
}

bool Connect(OVX_V_HANDLE encoder, OVX_V_HANDLE report) {
  uint32_t connection = 0;
  return Ok(OVX_V_Connection_Create_MCU(&connection, 0), "Connection_Create") &&
         Ok(OVX_V_Connection_AddStream_MCU(connection, 0, encoder, report), "Connection_AddStream");
}

int RunObject(const ObjectRun& run, uint32_t fps, uint32_t seconds) {
  const bool krtp = run.kind == "krtp" || run.kind == "krtp-further";
  const bool known = krtp || run.kind == "engine" || run.kind == "encoder" || run.kind == "decoder" ||
                     run.kind == "renderer" || run.kind == "recorder";
  if (!known) {
    std::fprintf(stderr, "call_scaling_bench: unknown object %s\n", run.kind.c_str());
    return 1;
  }
  // The stream around a renderer, a recorder or a KRTP connection is 640x360; an encoder's and a decoder's is
  // the size asked.
  const bool sized = run.kind == "encoder" || run.kind == "decoder";
  Row row{"object", sized ? run.width : 640, sized ? run.height : 360, 600, 1, 1, run.codec};
  row.bitrate_kbps =
      std::max<uint32_t>(600, static_cast<uint32_t>(uint64_t{row.width} * row.height * 1500 / (1280 * 720)));
  relay.stop = false;
  relay.queue.clear();
  relay.forward_first[0] = 0;
  relay.forward_count[0] = 0;  // until the stream has a decoder, its packets go nowhere
  OVX_V_Engine_SetNetAdaptMode_MCU(krtp ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 0;
  init.uiLogSize = 1024 * 1024;
  std::error_code error;
  const std::string directory = std::filesystem::temp_directory_path(error).string();
  std::snprintf(init.szLogDirectory, sizeof(init.szLogDirectory), "%s", directory.c_str());

  std::thread relay_thread(RunRelay);
  double before_mb = ProcessMemoryMb();
  int before_threads = ProcessThreads();
  bool ready = Ok(OVX_V_Engine_Init_MCU(&init), "Engine_Init");
  OVX_V_HANDLE capture = nullptr;
  ready = ready && (run.kind == "engine" || (Ok(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), "Capture_Create") &&
                                             Ok(OVX_V_Capture_Start_MCU(capture), "Capture_Start")));
  Feeder feeder(capture, row.width, row.height, fps);
  OVX_V_HANDLE encoder = nullptr, feedback = nullptr, decoder = nullptr, encoder2 = nullptr, report2 = nullptr;
  // What the object needs around it.
  if (ready && run.kind != "engine" && run.kind != "encoder") {
    if (krtp) {
      ready = SetUpKrtpStream(row, fps, 0, capture, encoder, feedback);
      if (ready && run.kind == "krtp-further") {
        ready = Connect(encoder, feedback) && SetUpKrtpStream(row, fps, 1, capture, encoder2, report2);
      }
    } else {
      ready = SetUpEncoder(row, fps, OVX_V_DATATYPE_RTP_RTCP_MCU, 0, encoder) &&
              SetUpDecoder(row, OVX_V_DATATYPE_ONLY_RTCP_MCU, feedback) &&
              Ok(OVX_V_Encoder_Connect_MCU(encoder, feedback), "Encoder_Connect") &&
              Ok(OVX_V_Capture_Connect_MCU(capture, encoder), "Capture_Connect") &&
              Ok(OVX_V_Decoder_Start_MCU(feedback), "Decoder_Start") &&
              Ok(OVX_V_Encoder_Start_MCU(encoder), "Encoder_Start");
    }
    const bool needs_decoder = run.kind == "renderer" || run.kind == "recorder";
    if (ready && needs_decoder) {
      ready = SetUpDecoder(row, OVX_V_DATATYPE_RTP_RTCP_MCU, decoder) &&
              Ok(OVX_V_DFX_SetHookCallback_MCU(decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded),
                 "SetHookCallback") &&
              Ok(OVX_V_Decoder_Start_MCU(decoder), "Decoder_Start") && Receive(encoder, decoder);
    }
  }
  if (ready && run.kind != "engine") {
    feeder.Run(kSettleMs);
    before_mb = ProcessMemoryMb();
    before_threads = ProcessThreads();
  }
  // The object.
  if (ready && run.kind == "encoder") {
    ready = SetUpEncoder(row, fps, OVX_V_DATATYPE_RTP_RTCP_MCU, 0, encoder) &&
            Ok(OVX_V_Capture_Connect_MCU(capture, encoder), "Capture_Connect") &&
            Ok(OVX_V_Encoder_Start_MCU(encoder), "Encoder_Start");
  } else if (ready && run.kind == "decoder") {
    ready = SetUpDecoder(row, OVX_V_DATATYPE_RTP_RTCP_MCU, decoder) &&
            Ok(OVX_V_DFX_SetHookCallback_MCU(decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded),
               "SetHookCallback") &&
            Ok(OVX_V_Decoder_Start_MCU(decoder), "Decoder_Start") && Receive(encoder, decoder);
  } else if (ready && run.kind == "renderer") {
    OVX_V_HANDLE render = nullptr;
    void* window = BenchWindow(0);
    ready = window != nullptr && Ok(OVX_V_Render_Create_MCU(&render, window, run.render_mode), "Render_Create") &&
            Ok(OVX_V_Render_AddStream_MCU(render, decoder), "Render_AddStream") &&
            Ok(OVX_V_Render_Start_MCU(render), "Render_Start");
  } else if (ready && run.kind == "recorder") {
    OVX_V_HANDLE recorder = nullptr;
    OVX_V_RECORDER_PARAMS_MCU params{};
    params.bVideoOnly = 1;
    std::snprintf(params.cFileName, sizeof(params.cFileName), "%s",
                  (std::filesystem::temp_directory_path(error) / "call_scaling_bench.avi").string().c_str());
    params.uiMaxFileSize = 100u << 20;
    params.hVideoChannel = decoder;
    ready = Ok(OVX_V_Recorder_Create_MCU(&recorder), "Recorder_Create") &&
            Ok(OVX_V_Recorder_SetParams_MCU(recorder, &params), "Recorder_SetParams") &&
            Ok(OVX_V_Recorder_Start_MCU(recorder), "Recorder_Start") &&
            Ok(OVX_V_Encoder_ForceKeyFrame_MCU(encoder), "Encoder_ForceKeyFrame");  // a recording opens with one
  } else if (ready && run.kind == "krtp") {
    ready = Connect(encoder, feedback);
  } else if (ready && run.kind == "krtp-further") {
    ready = Connect(encoder2, report2);
  }
  feeder.ResetPeak();
  if (ready) {
    if (run.kind == "engine") {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
      feeder.Sample();
    } else {
      feeder.Run(seconds * 1000);
    }
  }
  const double after_mb = ProcessMemoryMb();
  const int after_threads = ProcessThreads();
  const uint32_t pictures = decoded.load();
  ExitEngine(relay_thread);
  // What the recording wrote, so that a recorder that writes nothing does not pass for a light one.
  uintmax_t recorded_bytes = 0;
  if (run.kind == "recorder") {
    const std::filesystem::path file = std::filesystem::temp_directory_path(error) / "call_scaling_bench.avi";
    recorded_bytes = std::filesystem::file_size(file, error);
    if (error) recorded_bytes = 0;
    std::filesystem::remove(file, error);
  }
  std::printf(
      "object=%s codec=%s size=%ux%u fps=%u: %s_mb=%.1f (peak %.1f) threads=%d (peak %d) beyond %.1f MB and %d "
      "threads before it; pictures decoded %u",
      run.kind.c_str(), run.codec == OVX_V_ENCODER_H264_SW_MCU ? "h264" : "h265", row.width, row.height, fps,
      ProcessMemoryKind(), after_mb - before_mb, feeder.memory_peak() - before_mb, after_threads - before_threads,
      feeder.threads_peak() - before_threads, before_mb, before_threads, pictures);
  if (run.kind == "recorder") std::printf("; recorded %ju bytes", recorded_bytes);
  std::printf("%s\n", ready ? "" : "  FAILED");
  return ready ? 0 : 1;
}

// Runs a row in a child process and reads its figures back through a pipe.
bool in_process = false;
struct RowRun {
  Row row;
  uint32_t fps, seconds;
};

void RunRowInto(void* result, const void* argument) {
  const auto& run = *static_cast<const RowRun*>(argument);
  *static_cast<Figures*>(result) = RunRow(run.row, run.fps, run.seconds);
}

Figures RunRowApart(const Row& row, uint32_t fps, uint32_t seconds) {
  if (in_process) return RunRow(row, fps, seconds);
  const RowRun run{row, fps, seconds};
  Figures figures;
  if (!RunInChild(RunRowInto, &run, &figures, sizeof(figures))) return RunRow(row, fps, seconds);
  return figures;
}

// One group of rows that should grow with their count; prints each row and whether the group grew no faster
// than linearly: the figure per unit of the largest row against the smallest, with room for the machine's noise.
void RunGroup(const char* unit, const std::vector<Row>& rows, uint32_t fps, uint32_t seconds) {
  constexpr double kNoise = 1.15;
  std::vector<Figures> results;
  for (const Row& row : rows) {
    const Figures f = RunRowApart(row, fps, seconds);
    const int count = std::max(row.calls, row.decoders);
    std::printf(
        "%-18s %2d %-8s cpu_percent=%6.1f (%5.1f each)  %s_mb=%6.1f (%5.1f each)  beyond_engine_mb=%6.1f  "
        "threads=%d  decoded_fps=%6.1f%s\n",
        row.name, count, unit, f.cpu_percent, f.cpu_percent / count, ProcessMemoryKind(), f.memory_mb,
        f.memory_mb / count, f.engine_mb, f.threads, f.received_fps, f.ok ? "" : "  FAILED");
    std::fflush(stdout);
    results.push_back(f);
  }
  if (results.size() < 2) return;
  for (const Figures& f : results) {
    if (f.ok == 0) {
      std::printf("%s: a row failed, no comparison\n", rows.front().name);
      return;
    }
  }
  const int first = std::max(rows.front().calls, rows.front().decoders);
  const int last = std::max(rows.back().calls, rows.back().decoders);
  const double cpu_growth = (results.back().cpu_percent / last) / (results.front().cpu_percent / first);
  const double rss_growth = (results.back().memory_mb / last) / (results.front().memory_mb / first);
  std::printf("%s: per %s, %d against %d: cpu x%.2f, memory x%.2f: %s\n", rows.front().name, unit, last, first,
              cpu_growth, rss_growth,
              cpu_growth <= kNoise && rss_growth <= kNoise ? "no faster than linear" : "FASTER THAN LINEAR");
}

}  // namespace

// "640x360" into its width and height.
bool ParseSize(const char* text, uint32_t& width, uint32_t& height) {
  const std::string size = text;
  const size_t x = size.find('x');
  return x != std::string::npos && ovx_tools::ParseWhole(size.substr(0, x).c_str(), 90u, 7680u, width) &&
         ovx_tools::ParseWhole(size.substr(x + 1).c_str(), 90u, 4320u, height);
}

int main(int argc, char** argv) {
  uint32_t seconds = 6, fps = 30;
  int only_calls = 0, only_decoders = 0;
  int32_t codec = OVX_V_ENCODER_H264_SW_MCU;
  uint32_t width = 0, height = 0;
  bool encoders_only = false;
  int renders = 0;
  int32_t render_mode = 12;
  std::string object;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string text = argv[i + 1];
    // Anything but a whole number from 0 to a million is -1, which every numeric option refuses.
    int number = 0;
    const int value = ovx_tools::ParseWhole(argv[i + 1], 0, 1'000'000, number) ? number : -1;
    if (option == "--seconds" && value > 0) {
      seconds = static_cast<uint32_t>(value);
    } else if (option == "--fps" && value > 0 && value <= 30) {
      fps = static_cast<uint32_t>(value);
    } else if (option == "--calls" && value > 0 && value <= kMaxEnds) {
      only_calls = value;
    } else if (option == "--decoders" && value > 0 && value <= kMaxEnds) {
      only_decoders = value;
    } else if (option == "--in-process" && value >= 0) {
      in_process = value != 0;
    } else if (option == "--encoders-only" && value >= 0) {
      encoders_only = value != 0;
    } else if (option == "--renders" && value >= 0 && value <= kMaxEnds) {
      renders = value;
    } else if (option == "--render-mode" && value >= 10 && value <= 33) {
      render_mode = value;
    } else if (option == "--codec" && (text == "h264" || text == "h265")) {
      codec = text == "h264" ? OVX_V_ENCODER_H264_SW_MCU : OVX_V_ENCODER_H265_SCC_SW_MCU;
    } else if (option == "--size" && ParseSize(argv[i + 1], width, height)) {
    } else if (option == "--object") {
      object = text;
    } else {
      std::fprintf(stderr,
                   "usage: video_engine_call_scaling_bench [--seconds N] [--fps N] [--calls N | --decoders N] "
                   "[--in-process 1]\n"
                   "                                       [--codec h264|h265] [--size WxH] [--encoders-only 1]\n"
                   "                                       [--renders N --render-mode M]\n"
                   "       video_engine_call_scaling_bench --object engine|encoder|decoder|renderer|recorder|krtp|"
                   "krtp-further\n"
                   "                                       [--seconds N] [--fps N] [--codec h264|h265] [--size WxH] "
                   "[--render-mode M]\n");
      return 1;
    }
  }
  if (!object.empty()) {
    ObjectRun run{object, codec, width != 0 ? width : 640, width != 0 ? height : 360, render_mode};
    return RunObject(run, fps, seconds);
  }
  std::printf("%u s a row after 1 s of start, %u fps; cpu_percent: processor time of all threads per second\n", seconds,
              fps);
  // A size of its own keeps the rate per pixel of the 720p call, and no less than the 360p stream's.
  const auto row = [&](const char* name, uint32_t w, uint32_t h, uint32_t kbps, int calls, int decoders) {
    if (width != 0) {
      w = width;
      h = height;
      kbps = std::max<uint32_t>(600, static_cast<uint32_t>(uint64_t{w} * h * 1500 / (1280 * 720)));
    }
    return Row{name, w, h, kbps, calls, decoders, codec, encoders_only, renders, render_mode};
  };
  std::vector<Row> calls, fan_out;
  for (int n : {1, 2, 4, 6}) calls.push_back(row("720p calls", 1280, 720, 1500, n, 0));
  for (int n : {1, 9, 25}) fan_out.push_back(row("360p fan-out", 640, 360, 600, 1, n));
  if (only_calls != 0) calls = {row("720p calls", 1280, 720, 1500, only_calls, 0)};
  if (only_decoders != 0) fan_out = {row("360p fan-out", 640, 360, 600, 1, only_decoders)};
  if (width != 0) {
    for (Row& r : calls) r.name = "calls";
    for (Row& r : fan_out) r.name = "fan-out";
  }
  const bool all = only_calls == 0 && only_decoders == 0;
  if (all || only_calls != 0) RunGroup("calls", calls, fps, seconds);
  if (all || only_decoders != 0) RunGroup("decoders", fan_out, fps, seconds);
  return 0;
}
