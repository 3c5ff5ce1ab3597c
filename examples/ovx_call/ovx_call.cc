// A video call from one endpoint to another in one process, with the statistics of what arrived.
//
//   ovx_call [--mode netate|krtp] [--codec h264|h265|svc] [--layers N] [--ltr] [--workers N] [--size WxH] [--fps N]
//            [--bitrate KBPS] [--seconds N] [--input F.y4m]
//            [--output F.y4m] [--snapshot F.jpg] [--protection N] [--loss PERCENT] [--delay MS] [--seed N]
//            [--srtp] [--record F.avi] [--window] [--switch-every SECONDS] [--resize-every SECONDS] [--log DIR]
//            [--log-level 0-4] [--capacity KBPS[,SECONDS:KBPS...]] [--queue-ms MS]
//            [--feedback-capacity KBPS[,SECONDS:KBPS...]] [--help]
//
// --codec h265 sends with the screen-content H.265 encoder (--workers: its wavefront workers, 1 to 4), H.264
// otherwise, with the SVC codec type for --codec svc (whose picture sides the engine rounds up to multiples of
// 16). --layers gives either codec's temporal layers, 1 to 3; --ltr has H.264 mark long-term references and
// repair loss from those the receiver has. --switch-every switches the call to the other
// codec and back in mid-call, the other one on a payload type of its own; --resize-every sends the top left
// quarter of each picture (half the width and height) and the whole picture in turn. --input takes the picture size
// from the file, whose pictures are sent again from the first at its end. --window (Windows only) also shows the
// received video in a window of its own. The engine's log files go into --log DIR (made when missing), by default the
// user's own folder ovx_call-UID in the system's temporary folder (ovx_call on Windows, whose temporary folder is
// the user's), made for the user alone and refused when another user has it. --help also lists the protection kinds of
// each mode; a bad value, or an option the mode cannot carry (a kind of the other mode, --srtp with --mode krtp), is
// refused with the argument named before the call starts; so is a size that a codec of the call cannot take (the half
// size too with --resize-every, both codecs with --switch-every), with the codec's limit. A call that a refused
// switch or resize stops early exits with 1.
//
// Every sent picture carries its number in a row of blocks at its top, so each received picture is compared
// with the one that was sent and its latency runs from input to decoded picture. With --loss or --delay the
// packets go through a relay of the application (external send); otherwise over UDP on loopback. The relay
// draws the fate of each packet from --seed (or a new seed each run, printed with the results) and the packet's
// place in its direction's order sent. --capacity puts a bottleneck on the sending direction: a link of that many
// kbit/s, changing at the given seconds of the call, behind a drop-tail queue of --queue-ms of its capacity (300
// by default); --feedback-capacity does the same for the other direction. The results give the longest time
// without a picture after the call's first second and, with a bottleneck, the mean capacity, the 95th percentile
// of the time media packets waited in its queue and the packets its full queue dropped.
//
// The call is set up in call_setup.cc (both ends, --mode netate) and krtp_call.cc (--mode krtp); relay.cc
// carries the packets of external send, statistics.cc measures what arrives and pictures.cc makes and marks
// what is sent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call_end.h"
#include "call_platform.h"
#include "call_setup.h"
#include "options.h"
#include "ovx/video_engine.h"
#include "pictures.h"
#include "relay.h"
#include "snapshot.h"
#include "statistics.h"

namespace call {
namespace {

constexpr char kUsage[] =
    "usage: ovx_call [--mode netate|krtp] [--codec h264|h265|svc] [--layers N] [--ltr] [--workers N]\n"
    "                [--size WxH] [--fps N] [--bitrate KBPS] [--seconds N]\n"
    "                [--input F.y4m] [--output F.y4m] [--snapshot F.jpg] [--protection N]\n"
    "                [--loss PERCENT] [--delay MS] [--seed N] [--srtp] [--record F.avi] [--window] [--log DIR]\n"
    "                [--log-level 0-4] [--switch-every SECONDS] [--resize-every SECONDS]\n"
    "                [--capacity KBPS[,SECONDS:KBPS...]] [--queue-ms MS]\n"
    "                [--feedback-capacity KBPS[,SECONDS:KBPS...]] [--help]\n"
    "--capacity: the sending direction's link rate, changing at the given seconds of the call (1000,40:2500);\n"
    "            --queue-ms: its drop-tail queue, in milliseconds of the rate (300); --feedback-capacity: the other\n"
    "            direction's, the same way and with the same queue. Both go through the relay with --loss and --delay\n"
    "--log DIR: folder of the engine's log files, made when missing (default: the user's own ovx_call-UID in\n"
    "           the temporary folder, ovx_call in the user's temporary folder on Windows; refused when it is\n"
    "           another user's)\n"
    "--log-level: 2 by default; 4 also logs each picture's road through the sender\n"
    "--codec svc: H.264 with the SVC codec type; --layers N: temporal layers (1 to 3) of any codec;\n"
    "            --ltr: H.264 with long-term references\n";

// The folder the engine logs into, made when missing; empty (with the reason) when it cannot be made, is too
// long, or is the default one and not the user's own.
std::string LogFolder(const std::string& requested, std::string& reason) {
  std::error_code error;
  std::filesystem::path folder = requested;
  if (folder.empty()) {
    folder = std::filesystem::temp_directory_path(error) / DefaultLogFolderName();
    if (error || !MakeOwnFolder(folder, reason)) return {};
  }
  std::filesystem::create_directories(folder, error);
  const std::u8string utf8 = folder.u8string();  // the engine takes UTF-8
  std::string text(utf8.begin(), utf8.end());
  if (error || text.size() >= sizeof(OVX_V_INIT_PARAMS_MCU{}.szLogDirectory)) return {};
  return text;
}

// The rate the link allows the call now: what the transport last set the encoder to. A codec switch or a
// size change starts the new encoder there rather than at the asked rate, which the link may not carry: over
// KRTP the new encoder's first second would overrun the pacer, and the connection would drop its pictures
// until the stack's next rate notification.
uint32_t LinkRate(OVX_V_HANDLE encoder) {
  OVX_V_ENC_CHR_STATISTICS_MCU stats{};
  return OVX_V_Encoder_GetChrStatistics_MCU(encoder, &stats) == 0 ? stats.uiEncCurrentBitRateSet : 0;
}

// The receiving end learns the next codec and its payload type just before the sender switches to it; the
// codec asked for on the command line keeps payload type 96.
bool SwitchCodec(const Options& o, uint32_t switch_number, const Endpoint& alice, const Endpoint& bob, bool krtp) {
  Options now = o;
  const bool other = switch_number % 2 == 1;
  if (other) now.codec = o.codec == "h265" ? "h264" : "h265";
  now.start_bitrate = LinkRate(alice.encoder);
  const uint32_t payload_type = other ? kSwitchedPayloadType : kPayloadType;
  OVX_V_DEC_PARAMS_MCU dec = DecoderParams(now, payload_type);
  CHECK(OVX_V_Decoder_SetParams_MCU(bob.decoder, &dec));
  if (!SetEncoderParams(now, alice.encoder, krtp ? kKrtpMaxPacket : kUdpMaxPacket, payload_type)) return false;
  std::printf("switched to %s on payload type %u\n", now.codec.c_str(), payload_type);
  return true;
}

// The top left part of an I420 picture, of an even size.
void CropI420(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height, uint32_t crop_width,
              uint32_t crop_height, std::vector<uint8_t>& out) {
  out.resize(size_t{crop_width} * crop_height * 3 / 2);
  uint8_t* to = out.data();
  const uint8_t* from = picture.data();
  for (uint32_t y = 0; y < crop_height; ++y, to += crop_width) std::memcpy(to, from + size_t{y} * width, crop_width);
  from += size_t{width} * height;
  for (int plane = 0; plane < 2; ++plane, from += size_t{width / 2} * (height / 2)) {
    for (uint32_t y = 0; y < crop_height / 2; ++y, to += crop_width / 2) {
      std::memcpy(to, from + size_t{y} * (width / 2), crop_width / 2);
    }
  }
}

// The sender changes its size in mid-call; the receiving end follows the stream.
bool ResizeSender(const Options& o, bool half, const Endpoint& alice, bool krtp) {
  Options now = o;
  now.start_bitrate = LinkRate(alice.encoder);
  if (half) {
    now.width = HalfSide(o.width);
    now.height = HalfSide(o.height);
  }
  if (!SetEncoderParams(now, alice.encoder, krtp ? kKrtpMaxPacket : kUdpMaxPacket, kPayloadType)) return false;
  std::printf("resized to %ux%u\n", now.width, now.height);
  return true;
}

int RunCall(int argc, char** argv) {
  Options o;
  std::string complaint = ParseOptions(argc, argv, o);
  if (complaint.empty() && o.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kProtectionHelp, stdout);
    return 0;
  }
  if (complaint.empty()) complaint = CheckCombination(o);
  if (!complaint.empty()) {
    std::fprintf(stderr, "ovx_call: %s\n%s--protection N: a loss protection kind of the mode; --help lists them\n",
                 complaint.c_str(), kUsage);
    return 1;
  }
  std::string reason = "cannot be made";
  const std::string log_folder = LogFolder(o.log, reason);
  if (log_folder.empty()) {
    std::fprintf(stderr, "ovx_call: the log folder %s %s\n", o.log.empty() ? DefaultLogFolderName() : o.log.c_str(),
                 reason.c_str());
    return 1;
  }
  if (!o.input.empty()) {
    uint32_t width = 0, height = 0;
    if (!ReadY4mSize(o.input, width, height) || (o.have_size && (width != o.width || height != o.height))) {
      std::fprintf(stderr, "ovx_call: %s is not a 4:2:0 Y4M file%s\n", o.input.c_str(),
                   o.have_size ? " of the asked size" : "");
      return 1;
    }
    o.width = width;
    o.height = height;
  }
  if (const std::string refused = CheckSizes(o); !refused.empty()) {
    std::fprintf(stderr, "ovx_call: %s\n", refused.c_str());
    return 1;
  }
  PictureSource source(o);
  if (!source.ok()) {
    std::fprintf(stderr, "ovx_call: %s cannot be read\n", o.input.c_str());
    return 1;
  }
  const bool krtp = o.mode == "krtp";
  // The KRTP mode always relays: its connections carry no sockets of their own here.
  const bool external = krtp || o.loss > 0 || o.delay_ms > 0 || !o.capacity.empty() || !o.feedback_capacity.empty();
  const uint32_t seed = o.have_seed ? o.seed : std::random_device{}();
  relay.seed = seed;
  relay.loss = o.loss;
  relay.delay_ms = o.delay_ms;
  const auto schedule = [](const std::vector<std::pair<uint32_t, uint32_t>>& steps) {
    ovx_link::CapacitySchedule made;
    for (const auto& [second, kbps] : steps) made.steps.push_back({int64_t{second} * 1000000, kbps});
    return made;
  };
  const ovx_link::CapacitySchedule capacity = schedule(o.capacity);
  relay.forward.bottleneck = ovx_link::Bottleneck(capacity, o.queue_ms);
  relay.backward.bottleneck = ovx_link::Bottleneck(schedule(o.feedback_capacity), o.queue_ms);
  receiver.width = o.width;
  receiver.height = o.height;
  if (o.resize_every != 0) {
    receiver.half_width = HalfSide(o.width);
    receiver.half_height = HalfSide(o.height);
  }
  freeze_gap_ms = 200.0 + 3000.0 / o.fps;
  receiver.keep_last = !o.snapshot.empty();
  if (!o.output.empty()) {
    receiver.output = std::fopen(o.output.c_str(), "wb");
    if (receiver.output == nullptr) {
      std::fprintf(stderr, "ovx_call: cannot write %s\n", o.output.c_str());
      return 1;
    }
    std::fprintf(receiver.output, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n", o.width, o.height, o.fps);
  }

  void* window = nullptr;
  if (o.window && (window = OpenCallWindow(o.width, o.height)) == nullptr) {
    std::fprintf(stderr, "ovx_call: --window needs a platform with windows (Windows)\n");
    return 1;
  }

  OVX_V_Engine_SetNetAdaptMode_MCU(o.mode == "krtp" ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = o.log_level;
  init.uiLogSize = 16 * 1024 * 1024;
  std::memcpy(init.szLogDirectory, log_folder.c_str(), log_folder.size() + 1);
  if (OVX_V_Engine_Init_MCU(&init) != 0) {
    char reason[OVX_V_LAST_ERROR_LEN_MCU] = {};
    OVX_V_DFX_GetLastErrorMsg_MCU(reason, sizeof(reason));
    std::fprintf(stderr, "ovx_call: the engine did not start in --mode %s: %s\n", o.mode.c_str(), reason);
    return 1;
  }
  // Alice sends the pictures, Bob receives them; each end also has the other direction for its feedback.
  Endpoint alice, bob;
  OVX_V_HANDLE recorder = nullptr;
  std::thread relay_thread;
  const uint32_t base = FreePortBase();
  KrtpCall krtp_call;
  bool ready = krtp ? SetUpKrtp(o, alice, bob, krtp_call)
                    : SetUp(o, external, alice, base, base + 10, OnForwardPacket, true) &&
                          SetUp(o, external, bob, base + 10, base, OnBackwardPacket, false);
  if (ready) {
    relay.forward.target = bob.decoder;
    relay.backward.target = krtp ? krtp_call.report_decoder : alice.decoder;
    if (external) relay_thread = std::thread(RunRelay);
    ready =
        OVX_V_DFX_SetHookCallback_MCU(bob.decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded) == 0 &&
        OVX_V_DFX_SetHookCallback_MCU(alice.encoder, 0, OVX_V_HOOK_SEND_MCU, OnSent) == 0 &&
        OVX_V_DFX_SetHookCallback_MCU(alice.encoder, 0, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OnCoded) == 0 &&
        OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_DECODER_IDR_REQUEST_MCU, bob.decoder, OnDecoderIdrRequest) == 0 &&
        (krtp ? StartKrtp(alice, bob, krtp_call) : Start(bob, alice)) && StartRecording(o, bob, recorder) &&
        StartWindow(window, bob);
  }
  uint32_t sent = 0;
  bool recorded = true;
  bool stopped = false;  // a codec switch or a resize was refused: the call ended before its last picture
  if (ready) {
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = OVX_V_IMAGE_I420_MCU;
    frame.uiWidth = o.width;
    frame.uiHeight = o.height;
    const Clock::time_point start = Clock::now();
    {
      std::lock_guard<std::mutex> guard(receiver.lock);
      receiver.steady_from = start + std::chrono::seconds(1);
    }
    {
      std::lock_guard<std::mutex> guard(relay.lock);
      relay.origin = start;
    }
    uint64_t bytes_at_line = 0;
    const double cpu_start = ProcessCpuSeconds();
    Clock::time_point next_line = start + std::chrono::seconds(1);
    std::vector<uint8_t> picture, cropped;
    for (uint32_t n = 0; n < o.fps * o.seconds; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ll * n / o.fps));
      source.Next(n, picture);
      const bool half = o.resize_every != 0 && n / (o.resize_every * o.fps) % 2 == 1;
      if (half) CropI420(picture, o.width, o.height, receiver.half_width, receiver.half_height, cropped);
      const std::vector<uint8_t>& sending = half ? cropped : picture;
      frame.uiWidth = half ? receiver.half_width : o.width;
      frame.uiHeight = half ? receiver.half_height : o.height;
      {
        std::lock_guard<std::mutex> guard(receiver.lock);
        if (receiver.sent.empty()) receiver.sent.resize(o.fps * (2u + (2u * o.delay_ms + 999u) / 1000u));
        Receiver::Sent& slot = receiver.sent[n % receiver.sent.size()];
        slot.number = n;
        slot.time = Clock::now();
        slot.width = frame.uiWidth;
        slot.picture.assign(sending.begin(),
                            sending.begin() + static_cast<std::ptrdiff_t>(frame.uiWidth) * frame.uiHeight);
      }
      frame.pcData = const_cast<uint8_t*>(sending.data());
      frame.uiDataLen = static_cast<uint32_t>(sending.size());
      if (o.switch_every != 0 && n != 0 && n % (o.switch_every * o.fps) == 0 &&
          !SwitchCodec(o, n / (o.switch_every * o.fps), alice, bob, krtp)) {
        stopped = true;
        break;
      }
      if (o.resize_every != 0 && n != 0 && n % (o.resize_every * o.fps) == 0 && !ResizeSender(o, half, alice, krtp)) {
        stopped = true;
        break;
      }
      if (OVX_V_Capture_InputData_MCU(alice.capture, &frame) == 0) ++sent;
      if (key_frame_wanted.exchange(false)) OVX_V_Decoder_RequestIDR_MCU(bob.decoder);
      if (const uint32_t estimate = link_estimate_kbps.exchange(0); krtp && estimate != 0) {
        OVX_V_Decoder_SetAssignedTMMBR_MCU(krtp_call.report_decoder, estimate);
      }
      PumpCallWindow();
      if (Clock::now() >= next_line) {
        std::lock_guard<std::mutex> guard(receiver.lock);
        const unsigned second = static_cast<unsigned>((n + 1) / o.fps);
        // What the sender put on the link in the second that ended, against the link's capacity then.
        const uint64_t bytes = sent_bytes.load();
        std::printf("t=%us sent=%u received=%u fps=%u kbps=%.0f", second, sent, receiver.received,
                    receiver.received_this_second, static_cast<double>(bytes - bytes_at_line) * 8.0 / 1000.0);
        bytes_at_line = bytes;
        if (capacity.limited()) {
          std::printf(" capacity_kbps=%u", capacity.KbpsAt(int64_t{second} * 1000000 - 500000));
        }
        std::printf("\n");
        std::fflush(stdout);
        receiver.received_this_second = 0;
        next_line += std::chrono::seconds(1);
      }
    }
    {
      // The time from the last picture to the end of sending counts as well.
      std::lock_guard<std::mutex> guard(receiver.lock);
      receiver.NoteEnd(Clock::now(), freeze_gap_ms);
    }
    // Pictures still on their way arrive: the call ends once every coded picture is in, or when none has
    // come for a second and two round trips (the time of the last repairs), and after ten seconds at most.
    // A paced key frame or a repaired one may arrive well over a second after it was sent.
    {
      const auto quiet = std::chrono::milliseconds(1000 + 4 * o.delay_ms);
      const auto settle = std::chrono::milliseconds(std::max(200u, 3000u / o.fps));
      CallEnd end(Clock::now(), quiet, settle, std::chrono::seconds(10));
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(receiver.lock);
        if (end.Over(Clock::now(), coded_pictures.load(), receiver.received, receiver.last_picture)) break;
      }
    }
    const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu_percent = 100.0 * (ProcessCpuSeconds() - cpu_start) / wall_s;
    if (!o.snapshot.empty()) {
      // The snapshot is the newest picture the receiving end decoded.
      std::lock_guard<std::mutex> guard(receiver.lock);
      if (receiver.last.empty()) {
        std::fprintf(stderr, "ovx_call: no picture was received; %s not written\n", o.snapshot.c_str());
      } else if (!WriteJpeg(o.snapshot.c_str(), receiver.last.data(), o.width, o.height, 90)) {
        std::fprintf(stderr, "ovx_call: cannot write %s\n", o.snapshot.c_str());
      } else {
        std::printf("snapshot=%s\n", o.snapshot.c_str());
      }
    }
    if (recorder != nullptr) {
      OVX_V_RECORDER_STATISTICS_MCU written{};
      OVX_V_Recorder_GetStatistics_MCU(recorder, &written);
      if (OVX_V_Recorder_Stop_MCU(recorder) != 0) {
        std::fprintf(stderr, "ovx_call: the recording %s did not close\n", o.record.c_str());
        recorded = false;
      } else if (record_failed) {
        std::fprintf(stderr, "ovx_call: the recording %s could not be made or written\n", o.record.c_str());
        recorded = false;
      } else if (written.uiWriteVideoLength == 0) {
        std::fprintf(stderr, "ovx_call: nothing was recorded into %s\n", o.record.c_str());
        recorded = false;
      } else {
        std::printf("record=%s video_bytes=%u\n", o.record.c_str(), written.uiWriteVideoLength);
      }
    }
    OVX_V_Engine_Exit_MCU();
    {
      std::lock_guard<std::mutex> guard(relay.lock);
      relay.stop = true;
      relay.wake.notify_all();
    }
    if (relay_thread.joinable()) relay_thread.join();
    std::lock_guard<std::mutex> guard(receiver.lock);
    std::printf(
        "sent=%u coded=%u received=%u psnr_y=%.2f latency_ms_p50=%.1f latency_ms_p95=%.1f freezes=%u kbps=%.0f "
        "cpu_percent=%.1f longest_gap_ms=%.0f seed=%u",
        sent, coded_pictures.load(), receiver.received,
        receiver.psnr_count ? receiver.psnr_sum / receiver.psnr_count : 0.0, Percentile(receiver.latencies_ms, 50),
        Percentile(receiver.latencies_ms, 95), receiver.freezes, sent_bytes.load() * 8.0 / 1000.0 / wall_s, cpu_percent,
        receiver.longest_gap_ms, seed);
    if (receiver.smaller != 0) std::printf(" smaller=%u", receiver.smaller);
    if (capacity.limited()) {
      // The capacity over the time pictures were sent, the queue's waits and drops over the whole call.
      std::printf(" capacity_kbps=%.0f queue_ms_p95=%.1f queue_drops=%llu",
                  capacity.MeanKbps(int64_t{o.seconds} * 1000000), Percentile(relay.forward.media_waits_ms, 95),
                  static_cast<unsigned long long>(relay.forward.bottleneck.drops()));
    }
    std::printf("\n");
  } else {
    OVX_V_Engine_Exit_MCU();
    relay.stop = true;
    if (relay_thread.joinable()) relay_thread.join();
  }
  CloseCallWindow(window);
  if (receiver.output) std::fclose(receiver.output);
  if (!ready || !recorded) return 1;
  if (stopped) {
    std::fprintf(stderr, "ovx_call: the call stopped after %u of %u pictures\n", sent, o.fps * o.seconds);
    return 1;
  }
  if (receiver.received == 0) {
    std::fprintf(stderr, "ovx_call: no picture was received\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace call

int main(int argc, char** argv) {
  try {
    return call::RunCall(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ovx_call: %s\n", error.what());
    return 1;
  }
}
