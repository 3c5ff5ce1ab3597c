// A video call from one endpoint to another in one process, with the statistics of what arrived.
//
//   ovx_call [--mode netate|krtp] [--size WxH] [--fps N] [--bitrate KBPS] [--seconds N] [--input F.y4m]
//            [--output F.y4m] [--snapshot F.jpg] [--protection N] [--loss PERCENT] [--delay MS] [--srtp]
//            [--record F.avi] [--window]
//
// --window (Windows only) also shows the received video in a window of its own.
//
// Every sent picture carries its number in a row of blocks at its top, so each received picture is compared
// with the one that was sent and its latency runs from input to decoded picture. With --loss or --delay the
// packets go through a relay of the application (external send); otherwise over UDP on loopback.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call_platform.h"
#include "ovx/video_engine.h"

// After the C library headers: it needs FILE and size_t declared.
#include <jpeglib.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode = "netate";
  uint32_t width = 640;
  uint32_t height = 360;
  uint32_t fps = 15;
  uint32_t bitrate = 600;
  uint32_t seconds = 10;
  std::string input, output, snapshot, record;
  int32_t protection = 0;
  double loss = 0;
  uint32_t delay_ms = 0;
  bool srtp = false;
  bool window = false;
};

// A whole number from min to max, with nothing after it.
bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

template <typename T>
bool ParseNumber(const char* text, long min, long max, T& out) {
  long value = 0;
  if (!ParseNumber(text, min, max, value)) return false;
  out = static_cast<T>(value);
  return true;
}

bool ParseSize(const char* text, uint32_t& width, uint32_t& height) {
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  const std::string w(text, x);
  return ParseNumber(w.c_str(), 90, INT32_MAX, width) && ParseNumber(x + 1, 90, INT32_MAX, height) && width % 16 == 0 &&
         height % 2 == 0;
}

// One option that takes a value.
bool ParseValue(const std::string& a, const char* v, Options& o) {
  if (a == "--mode") {
    o.mode = v;
    return o.mode == "netate" || o.mode == "krtp";
  }
  if (a == "--size") return ParseSize(v, o.width, o.height);
  if (a == "--fps") return ParseNumber(v, 1, 30, o.fps);
  if (a == "--bitrate") return ParseNumber(v, 12, 30000, o.bitrate);
  if (a == "--seconds") return ParseNumber(v, 1, INT32_MAX, o.seconds);
  if (a == "--protection") return ParseNumber(v, INT32_MIN, INT32_MAX, o.protection);
  if (a == "--delay") return ParseNumber(v, 0, INT32_MAX, o.delay_ms);
  if (a == "--loss") {
    char* end = nullptr;
    o.loss = std::strtod(v, &end);
    return end != v && *end == '\0' && o.loss >= 0 && o.loss <= 100;
  }
  std::string* text = a == "--input"      ? &o.input
                      : a == "--output"   ? &o.output
                      : a == "--snapshot" ? &o.snapshot
                      : a == "--record"   ? &o.record
                                          : nullptr;
  if (text == nullptr) return false;
  *text = v;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--srtp") {
      o.srtp = true;
    } else if (a == "--window") {
      o.window = true;
    } else if (i + 1 >= argc || !ParseValue(a, argv[++i], o)) {
      return false;
    }
  }
  return true;
}

// Pictures: the built-in moving scene or a Y4M file (4:2:0 of the same size), with the picture number in
// a row of 32 blocks of 16x16 at the top (black 0, white 1), which survives the coding.
constexpr int kMarkBits = 24;
constexpr int kMarkBlock = 16;

class PictureSource {
 public:
  explicit PictureSource(const Options& o) : width_(o.width), height_(o.height) {
    if (!o.input.empty()) {
      file_ = std::fopen(o.input.c_str(), "rb");
      char header[256] = {};
      if (file_ == nullptr || std::fgets(header, sizeof(header), file_) == nullptr ||
          std::strncmp(header, "YUV4MPEG2", 9) != 0) {
        ok_ = false;
        return;
      }
      uint32_t w = 0, h = 0;
      for (char* token = std::strtok(header, " \n"); token; token = std::strtok(nullptr, " \n")) {
        if (token[0] == 'W') ParseNumber(token + 1, 1, INT32_MAX, w);
        if (token[0] == 'H') ParseNumber(token + 1, 1, INT32_MAX, h);
      }
      ok_ = w == width_ && h == height_;
    }
  }
  ~PictureSource() {
    if (file_) std::fclose(file_);
  }
  bool ok() const { return ok_; }

  void Next(uint32_t number, std::vector<uint8_t>& picture) {
    const size_t luma = static_cast<size_t>(width_) * height_;
    picture.resize(luma * 3 / 2);
    if (file_ != nullptr) {
      char line[64];
      if (std::fgets(line, sizeof(line), file_) == nullptr ||
          std::fread(picture.data(), 1, picture.size(), file_) != picture.size()) {
        std::rewind(file_);
        char header[256];
        std::fgets(header, sizeof(header), file_);
        std::fgets(line, sizeof(line), file_);
        std::fread(picture.data(), 1, picture.size(), file_);
      }
    } else {
      // A moving gradient with a bar that sweeps across: enough motion and texture to be coded honestly.
      // Every row is the same ramp shifted, so rows are copied out of one longer ramp: the scene costs the
      // sending end little beside the engine it measures.
      if (ramp_.empty()) {
        ramp_.resize(width_ + 256);
        for (size_t x = 0; x < ramp_.size(); ++x) ramp_[x] = static_cast<uint8_t>(16 + (x & 0xFF) * 219 / 255);
      }
      const uint32_t bar = width_ - (number * 6) % width_;  // where (x + 6n) mod width wraps to 0
      for (uint32_t y = 0; y < height_; ++y) {
        uint8_t* row = &picture[static_cast<size_t>(y) * width_];
        std::memcpy(row, &ramp_[(y + number * 4) & 0xFF], width_);
        for (uint32_t x = bar; x < bar + 40; ++x) row[x % width_] = 235;
      }
      for (size_t i = 0; i < luma / 2; i += width_) {
        std::memset(&picture[luma + i], 96 + static_cast<int>((i / width_ + number) % 64),
                    std::min<size_t>(width_, luma / 2 - i));
      }
    }
    for (int bit = 0; bit < kMarkBits && (bit + 1) * kMarkBlock <= static_cast<int>(width_); ++bit) {
      const uint8_t value = ((number >> bit) & 1) ? 235 : 16;
      for (int y = 0; y < kMarkBlock; ++y) {
        std::memset(&picture[y * width_ + bit * kMarkBlock], value, kMarkBlock);
      }
    }
  }

 private:
  uint32_t width_, height_;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
  std::vector<uint8_t> ramp_;
};

uint32_t ReadMark(const uint8_t* luma, uint32_t width) {
  uint32_t number = 0;
  for (int bit = 0; bit < kMarkBits && (bit + 1) * kMarkBlock <= static_cast<int>(width); ++bit) {
    uint32_t sum = 0;
    for (int y = 4; y < 12; ++y) {
      for (int x = 4; x < 12; ++x) sum += luma[y * width + bit * kMarkBlock + x];
    }
    if (sum / 64 > 128) number |= 1u << bit;
  }
  return number;
}

// The row loop is written to be vectorised; GCC does so at -O3 only.
#if defined(__GNUC__) && !defined(__clang__)
#define OVX_CALL_VECTORISE __attribute__((optimize("O3")))
#else
#define OVX_CALL_VECTORISE
#endif

OVX_CALL_VECTORISE double PsnrY(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
  // Whole numbers, a row at a time: the measurement runs on the engine's decoding thread and should cost it
  // little. The marker rows are left out: they are the same in every test of the call.
  uint64_t squared = 0;
  for (uint32_t y = kMarkBlock; y < height; ++y) {
    const uint8_t* ra = a + static_cast<size_t>(y) * width;
    const uint8_t* rb = b + static_cast<size_t>(y) * width;
    uint32_t row = 0;  // at most 255 * 255 * width: fits for widths up to 66000
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t d = static_cast<int32_t>(ra[x]) - rb[x];
      row += static_cast<uint32_t>(d * d);
    }
    squared += row;
  }
  const double mse = static_cast<double>(squared) / (static_cast<double>(width) * (height - kMarkBlock));
  return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What the receiving end measures.
struct Receiver {
  std::mutex lock;
  uint32_t width = 0, height = 0;
  // The luma of the recent sent pictures, a ring of two seconds and twice the one-way delay, indexed by picture
  // number; its buffers are reused. Only luma is compared, and a later picture is counted but not compared.
  struct Sent {
    uint32_t number = UINT32_MAX;
    Clock::time_point time;
    std::vector<uint8_t> picture;
  };
  std::vector<Sent> sent;
  const Sent* FindSent(uint32_t number) const {
    if (sent.empty()) return nullptr;
    const Sent& slot = sent[number % sent.size()];
    return slot.number == number ? &slot : nullptr;
  }
  uint32_t received = 0;
  uint32_t received_this_second = 0;
  double psnr_sum = 0;
  uint32_t psnr_count = 0;
  std::vector<double> latencies_ms;
  uint32_t freezes = 0;
  Clock::time_point last_picture{};
  std::FILE* output = nullptr;
  bool keep_last = false;
  std::vector<uint8_t> last;  // the newest received picture, for the snapshot
};
Receiver receiver;

// Writes an I420 picture as a baseline JPEG of the given quality; false when the file cannot be written.
bool WriteJpeg(const char* path, const uint8_t* i420, uint32_t width, uint32_t height, int quality) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const uint8_t* u_plane = i420 + static_cast<size_t>(width) * height;
  const uint8_t* v_plane = u_plane + static_cast<size_t>(width / 2) * (height / 2);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  while (info.next_scanline < height) {
    const uint32_t y = info.next_scanline;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = i420[static_cast<size_t>(y) * width + x];
      row[3 * x + 1] = u_plane[static_cast<size_t>(y / 2) * (width / 2) + x / 2];
      row[3 * x + 2] = v_plane[static_cast<size_t>(y / 2) * (width / 2) + x / 2];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}
double freeze_gap_ms = 200;

int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(receiver.lock);
  if (data->pcData == nullptr || data->uiWidth != receiver.width || data->uiHeight != receiver.height) return 0;
  ++receiver.received;
  ++receiver.received_this_second;
  if (receiver.last_picture != Clock::time_point{} &&
      std::chrono::duration<double, std::milli>(now - receiver.last_picture).count() > freeze_gap_ms) {
    ++receiver.freezes;
  }
  receiver.last_picture = now;
  const uint32_t number = ReadMark(data->pcData, data->uiWidth);
  if (const Receiver::Sent* it = receiver.FindSent(number)) {
    receiver.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->time).count());
    receiver.psnr_sum += PsnrY(it->picture.data(), data->pcData, data->uiWidth, data->uiHeight);
    ++receiver.psnr_count;
  }
  if (receiver.keep_last) {
    receiver.last.assign(data->pcData, data->pcData + static_cast<size_t>(data->uiWidth) * data->uiHeight * 3 / 2);
  }
  if (receiver.output != nullptr) {
    std::fputs("FRAME\n", receiver.output);
    std::fwrite(data->pcData, 1, static_cast<size_t>(data->uiWidth) * data->uiHeight * 3 / 2, receiver.output);
  }
  return 0;
}

// The relay of external send: packets of the sending end reach the receiving end after the delay, less the
// lost ones, on a thread of the application.
struct Packet {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  bool rtcp;
  OVX_V_HANDLE target;
};
struct Relay {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Packet> queue;
  std::mt19937 random{12345};
  double loss = 0;
  uint32_t delay_ms = 0;
  bool stop = false;
  OVX_V_HANDLE forward_target = nullptr;   // the decoder of the receiving end
  OVX_V_HANDLE backward_target = nullptr;  // the decoder of the sending end (RTCP feedback)
};
Relay relay;

void Enqueue(OVX_V_HANDLE target, int32_t type, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(relay.lock);
  if (relay.loss > 0 && std::uniform_real_distribution<double>(0, 100)(relay.random) < relay.loss) return;
  relay.queue.push_back(Packet{Clock::now() + std::chrono::milliseconds(relay.delay_ms),
                               std::vector<uint8_t>(data, data + length), type == 1, target});
  relay.wake.notify_one();
}

// Hook point 5 shows every packet the sending end sends, whichever road it takes.
std::atomic<uint64_t> sent_bytes{0};

// The receiving decoder asks for a key frame when it cannot go on; a callback must not call an export, so the
// request is taken up by the sending loop.
std::atomic<bool> key_frame_wanted{false};
int32_t OVX_V_CALL OnDecoderIdrRequest(uint64_t, int32_t, void*) {
  key_frame_wanted.store(true);
  return 0;
}
// In --mode krtp the receiving connection estimates the link; the sending loop hands the estimate to the
// sender's stream.
std::atomic<uint32_t> link_estimate_kbps{0};
int32_t OVX_V_CALL OnBandwidth(uint64_t, int32_t, void* data) {
  if (data != nullptr) link_estimate_kbps.store(static_cast<const OVX_V_BWE_CHANGE_MSG*>(data)->uiBandwidth);
  return 0;
}
int32_t OVX_V_CALL OnSent(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  sent_bytes += data->uiDataLen;
  return 0;
}

int32_t OVX_V_CALL OnForwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.forward_target, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnBackwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.backward_target, type, data, length);
  return 0;
}

void RunRelay() {
  std::unique_lock<std::mutex> guard(relay.lock);
  while (!relay.stop) {
    if (relay.queue.empty()) {
      relay.wake.wait_for(guard, std::chrono::milliseconds(20));
      continue;
    }
    Packet& next = relay.queue.front();
    if (Clock::now() < next.due) {
      relay.wake.wait_until(guard, next.due);
      continue;
    }
    Packet packet = std::move(next);
    relay.queue.pop_front();
    guard.unlock();
    // Called from the application's own thread, never from a callback.
    OVX_V_Decoder_InputPacket_MCU(packet.target, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size()),
                                  packet.rtcp ? 1 : 0);
    guard.lock();
  }
}

// One end of the call: an encoder fed by an external capture and a decoder, paired for feedback.
struct Endpoint {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE capture = nullptr;
};

#define CHECK(call)                                                                           \
  do {                                                                                        \
    const int32_t r = (call);                                                                 \
    if (r != 0) {                                                                             \
      std::fprintf(stderr, "ovx_call: %s failed: 0x%08x\n", #call, static_cast<unsigned>(r)); \
      return false;                                                                           \
    }                                                                                         \
  } while (0)

OVX_V_SRTP_PARAMS_MCU SrtpKey() {
  OVX_V_SRTP_PARAMS_MCU srtp{};
  srtp.eCipherType = CIPHER_AES128;
  srtp.uiCipherKeyLen = 30;
  srtp.eAuthType = AUTH_HMACSHAL;
  srtp.uiAuthKeyLen = 20;
  srtp.uiAuthTagLen = 10;
  std::memcpy(srtp.aucSrtpKey, "0123456789abcdefghijklmnopqrst", 30);
  srtp.uiWindowSize = 1024;
  return srtp;
}

// The ports of both ends start at a base: each end receives RTP and RTCP on base and base + 1 (Bob on
// base + 10 and base + 11) and sends from 100 above. Calls that run side by side take different bases.
uint32_t FreePortBase() {
  static const uint16_t kOffsets[] = {0, 1, 10, 11, 100, 101, 110, 111};
  for (uint32_t base = 24000; base < 34000; base += 200) {
    bool free = true;
    for (uint16_t offset : kOffsets) free = free && LoopbackUdpPortFree(static_cast<uint16_t>(base + offset));
    if (free) return base;
  }
  return 24000;
}

// The largest RTP packet the encoder makes in each transport mode.
constexpr uint32_t kUdpMaxPacket = 1400;
constexpr uint32_t kKrtpMaxPacket = 1200;

// Both modes send H.264 on payload type 96 at the asked size, rate and protection.
OVX_V_DEC_PARAMS_MCU DecoderParams(const Options& o) {
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = std::max<uint32_t>(o.width, 1920);
  dec.uiMaxHeight = std::max<uint32_t>(o.height, 1088);
  dec.eAntiPktLoss = o.protection;
  return dec;
}

OVX_V_ENC_PARAMS_MCU EncoderParams(const Options& o, uint32_t max_packet) {
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 4;
  enc.uiWidth = o.width;
  enc.uiHeight = o.height;
  enc.fFrameRate = static_cast<float>(o.fps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = o.bitrate;
  enc.uiMaxBitRate = o.bitrate;
  enc.uiSendBitRate = o.bitrate;
  enc.uiMaxPktLen = max_packet;
  enc.eAntiPktLoss = o.protection;
  return enc;
}

bool SetUp(const Options& o, bool external, Endpoint& end, uint32_t receive_port, uint32_t send_port,
           OVX_V_PKT_CALLBACK packets, bool media) {
  CHECK(OVX_V_Decoder_Create_MCU(&end.decoder, external ? 1 : 0, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Encoder_Create_MCU(&end.encoder, external ? 1 : 0, OVX_V_DATATYPE_RTP_RTCP_MCU));
  OVX_V_DEC_PARAMS_MCU dec = DecoderParams(o);
  CHECK(OVX_V_Decoder_SetParams_MCU(end.decoder, &dec));
  if (!external) {
    OVX_V_RECV_PARAMS_MCU recv{};
    std::strcpy(recv.szLocalIPAddr, "127.0.0.1");
    recv.uiRtpLocalPort = receive_port;
    CHECK(OVX_V_Decoder_SetRecvParam_MCU(end.decoder, &recv));
  }
  OVX_V_ENC_PARAMS_MCU enc = EncoderParams(o, kUdpMaxPacket);
  CHECK(OVX_V_Encoder_SetParams_MCU(end.encoder, &enc));
  // A call follows its link: the rate adapts to what the receiver reports, between a fifth of the asked rate
  // and all of it. Size and frame rate stay as asked, so every received picture can be compared.
  OVX_V_ARS_PARAMS_MCU ars{};
  ars.uiMaxBitRate = o.bitrate;
  ars.uiMinBitRate = std::max<uint32_t>(12, o.bitrate / 5);
  ars.uiMaxFrameRate = std::min<uint32_t>(o.fps, 30);
  ars.uiMinFrameRate = ars.uiMaxFrameRate;
  CHECK(OVX_V_Encoder_SetArsParams_MCU(end.encoder, 1, &ars));
  // The FEC kinds protect against the loss the application expects: here the relay's.
  const int32_t p = o.protection;
  if (p == 12 || (p >= 30 && p <= 34)) {
    OVX_V_FEC_PARAMS_MCU fec{};
    fec.fLossRate = static_cast<float>(o.loss);
    CHECK(OVX_V_Encoder_SetFecParams_MCU(end.encoder, &fec));
  }
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(end.encoder, &rtcp));
  if (external) {
    CHECK(OVX_V_Encoder_SetPktCallBack_MCU(end.encoder, 0, packets));
  } else {
    OVX_V_SEND_PARAMS_MCU send{};
    std::strcpy(send.szRemoteIP, "127.0.0.1");
    send.uiRemotePort = send_port;
    send.uiLocalPort = receive_port + 100;
    send.iTos = -1;
    CHECK(OVX_V_Encoder_SetSendParams_MCU(end.encoder, &send));
  }
  if (o.srtp) {
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    CHECK(OVX_V_Encoder_SetSrtpParams_MCU(end.encoder, 1, &key));
    key = SrtpKey();
    CHECK(OVX_V_Decoder_SetSrtpParams_MCU(end.decoder, 1, &key));
  }
  CHECK(OVX_V_Encoder_Connect_MCU(end.encoder, end.decoder));
  if (media) {
    CHECK(OVX_V_Capture_Create_MCU(&end.capture, nullptr, 0));
    CHECK(OVX_V_Capture_Connect_MCU(end.capture, end.encoder));
    CHECK(OVX_V_Capture_Start_MCU(end.capture));
  }
  return true;
}

// In --mode krtp every direction of a call is a stream of a KRTP connection, between an encoder and a
// decoder that each carry one half of it. Alice sends media on a send connection (her encoder with an
// RTCP-only decoder that hears Bob's reports); Bob receives it on a receive connection (his decoder with an
// RTCP-only encoder that sends the reports). The application relays each encoder's packets.
struct KrtpCall {
  OVX_V_HANDLE report_decoder = nullptr;  // Alice's: takes Bob's reports
  OVX_V_HANDLE report_encoder = nullptr;  // Bob's: sends them
  uint32_t send_connection = 0;
  uint32_t receive_connection = 0;
};

bool SetUpKrtp(const Options& o, Endpoint& alice, Endpoint& bob, KrtpCall& call) {
  CHECK(OVX_V_Encoder_Create_MCU(&alice.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Decoder_Create_MCU(&call.report_decoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU));
  CHECK(OVX_V_Decoder_Create_MCU(&bob.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Encoder_Create_MCU(&call.report_encoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU));
  OVX_V_DEC_PARAMS_MCU dec = DecoderParams(o);
  CHECK(OVX_V_Decoder_SetParams_MCU(bob.decoder, &dec));
  OVX_V_ENC_PARAMS_MCU enc = EncoderParams(o, kKrtpMaxPacket);
  CHECK(OVX_V_Encoder_SetParams_MCU(alice.encoder, &enc));
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(alice.encoder, &rtcp));
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(call.report_encoder, &rtcp));
  CHECK(OVX_V_Encoder_SetPktCallBack_MCU(alice.encoder, 0, OnForwardPacket));
  CHECK(OVX_V_Encoder_SetPktCallBack_MCU(call.report_encoder, 0, OnBackwardPacket));
  CHECK(OVX_V_Encoder_Connect_MCU(alice.encoder, call.report_decoder));
  CHECK(OVX_V_Encoder_Connect_MCU(call.report_encoder, bob.decoder));
  CHECK(OVX_V_Connection_Create_MCU(&call.send_connection, 0));
  CHECK(OVX_V_Connection_Create_MCU(&call.receive_connection, 1));
  CHECK(OVX_V_Connection_AddStream_MCU(call.send_connection, 0, alice.encoder, call.report_decoder));
  CHECK(OVX_V_Connection_AddStream_MCU(call.receive_connection, 1, call.report_encoder, bob.decoder));
  // The bandwidth event of a connection names it by its number in place of a handle.
  const auto connection = reinterpret_cast<OVX_V_HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(call.receive_connection));
  CHECK(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_BWE_CHANGE_MCU, connection, OnBandwidth));
  CHECK(OVX_V_Capture_Create_MCU(&alice.capture, nullptr, 0));
  CHECK(OVX_V_Capture_Connect_MCU(alice.capture, alice.encoder));
  CHECK(OVX_V_Capture_Start_MCU(alice.capture));
  return true;
}

bool StartKrtp(const Endpoint& alice, const Endpoint& bob, const KrtpCall& call) {
  CHECK(OVX_V_Decoder_Start_MCU(bob.decoder));
  CHECK(OVX_V_Decoder_Start_MCU(call.report_decoder));
  CHECK(OVX_V_Encoder_Start_MCU(call.report_encoder));
  CHECK(OVX_V_Encoder_Start_MCU(alice.encoder));
  return true;
}

bool Start(const Endpoint& end) {
  CHECK(OVX_V_Decoder_Start_MCU(end.decoder));
  CHECK(OVX_V_Encoder_Start_MCU(end.encoder));
  return true;
}

// --window renders the receiving end's video into the window.
bool StartWindow(void* window, const Endpoint& end) {
  if (window == nullptr) return true;
  OVX_V_HANDLE render = nullptr;
  CHECK(OVX_V_Render_Create_MCU(&render, window, OVX_V_RENDER_MODE_10_MCU));
  CHECK(OVX_V_Render_AddStream_MCU(render, end.decoder));
  CHECK(OVX_V_Render_Start_MCU(render));
  return true;
}

// --record writes what the receiving end decodes into an AVI file, video only.
bool StartRecording(const Options& o, const Endpoint& end, OVX_V_HANDLE& recorder) {
  if (o.record.empty()) return true;
  OVX_V_RECORDER_PARAMS_MCU params{};
  params.bVideoOnly = 1;
  if (o.record.size() >= sizeof(params.cFileName)) {
    std::fprintf(stderr, "ovx_call: the record path is longer than %zu bytes\n", sizeof(params.cFileName) - 1);
    return false;
  }
  std::memcpy(params.cFileName, o.record.c_str(), o.record.size());
  params.uiMaxFileSize = 2000u * 1024 * 1024;
  params.hVideoChannel = end.decoder;
  CHECK(OVX_V_Recorder_Create_MCU(&recorder));
  CHECK(OVX_V_Recorder_SetParams_MCU(recorder, &params));
  CHECK(OVX_V_Recorder_Start_MCU(recorder));
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: ovx_call [--mode netate|krtp] [--size WxH] [--fps N] [--bitrate KBPS] [--seconds N]\n"
                 "                [--input F.y4m] [--output F.y4m] [--snapshot F.jpg] [--protection N]\n"
                 "                [--loss PERCENT] [--delay MS] [--srtp] [--record F.avi] [--window]\n");
    return 1;
  }
  PictureSource source(o);
  if (!source.ok()) {
    std::fprintf(stderr, "ovx_call: %s is not a 4:2:0 Y4M file of %ux%u\n", o.input.c_str(), o.width, o.height);
    return 1;
  }
  const bool krtp = o.mode == "krtp";
  // The KRTP mode always relays: its connections carry no sockets of their own here.
  const bool external = krtp || o.loss > 0 || o.delay_ms > 0;
  relay.loss = o.loss;
  relay.delay_ms = o.delay_ms;
  receiver.width = o.width;
  receiver.height = o.height;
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
  init.eLogLevel = 2;
  init.uiLogSize = 16 * 1024 * 1024;
  std::strcpy(init.szLogDirectory, ".");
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
    relay.forward_target = bob.decoder;
    relay.backward_target = krtp ? krtp_call.report_decoder : alice.decoder;
    if (external) relay_thread = std::thread(RunRelay);
    ready =
        OVX_V_DFX_SetHookCallback_MCU(bob.decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded) == 0 &&
        OVX_V_DFX_SetHookCallback_MCU(alice.encoder, 0, OVX_V_HOOK_SEND_MCU, OnSent) == 0 &&
        OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_DECODER_IDR_REQUEST_MCU, bob.decoder, OnDecoderIdrRequest) == 0 &&
        (krtp ? StartKrtp(alice, bob, krtp_call) : Start(bob) && Start(alice)) && StartRecording(o, bob, recorder) &&
        StartWindow(window, bob);
  }
  uint32_t sent = 0;
  if (ready) {
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = OVX_V_IMAGE_I420_MCU;
    frame.uiWidth = o.width;
    frame.uiHeight = o.height;
    const Clock::time_point start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    Clock::time_point next_line = start + std::chrono::seconds(1);
    std::vector<uint8_t> picture;
    for (uint32_t n = 0; n < o.fps * o.seconds; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ll * n / o.fps));
      source.Next(n, picture);
      {
        std::lock_guard<std::mutex> guard(receiver.lock);
        if (receiver.sent.empty()) receiver.sent.resize(o.fps * (2u + (2u * o.delay_ms + 999u) / 1000u));
        Receiver::Sent& slot = receiver.sent[n % receiver.sent.size()];
        slot.number = n;
        slot.time = Clock::now();
        slot.picture.assign(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(o.width) * o.height);
      }
      frame.pcData = picture.data();
      frame.uiDataLen = static_cast<uint32_t>(picture.size());
      if (OVX_V_Capture_InputData_MCU(alice.capture, &frame) == 0) ++sent;
      if (key_frame_wanted.exchange(false)) OVX_V_Decoder_RequestIDR_MCU(bob.decoder);
      if (const uint32_t estimate = link_estimate_kbps.exchange(0); krtp && estimate != 0) {
        OVX_V_Decoder_SetAssignedTMMBR_MCU(krtp_call.report_decoder, estimate);
      }
      PumpCallWindow();
      if (Clock::now() >= next_line) {
        std::lock_guard<std::mutex> guard(receiver.lock);
        std::printf("t=%us sent=%u received=%u fps=%u\n", static_cast<unsigned>((n + 1) / o.fps), sent,
                    receiver.received, receiver.received_this_second);
        std::fflush(stdout);
        receiver.received_this_second = 0;
        next_line += std::chrono::seconds(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + o.delay_ms));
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
      if (OVX_V_Recorder_Stop_MCU(recorder) == 0) {
        std::printf("record=%s video_bytes=%u\n", o.record.c_str(), written.uiWriteVideoLength);
      } else {
        std::fprintf(stderr, "ovx_call: the recording %s did not close\n", o.record.c_str());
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
        "sent=%u received=%u psnr_y=%.2f latency_ms_p50=%.1f latency_ms_p95=%.1f freezes=%u kbps=%.0f "
        "cpu_percent=%.1f\n",
        sent, receiver.received, receiver.psnr_count ? receiver.psnr_sum / receiver.psnr_count : 0.0,
        Percentile(receiver.latencies_ms, 50), Percentile(receiver.latencies_ms, 95), receiver.freezes,
        sent_bytes.load() * 8.0 / 1000.0 / wall_s, cpu_percent);
  } else {
    OVX_V_Engine_Exit_MCU();
    relay.stop = true;
    if (relay_thread.joinable()) relay_thread.join();
  }
  CloseCallWindow(window);
  if (receiver.output) std::fclose(receiver.output);
  if (!ready) return 1;
  if (receiver.received == 0) {
    std::fprintf(stderr, "ovx_call: no picture was received\n");
    return 1;
  }
  return 0;
}
