// Out of memory through the shipped library: every allocation of the calling thread fails after a chosen
// count, and creating the engine and its objects must then fail with the out-of-memory code (or succeed),
// never throw out of an exported call or crash; once memory is back the engine exits and starts again. The
// same holds while a call runs and allocations fail on every thread of the process: the engine's threads
// live through it, and once memory is back the call delivers pictures again.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "api/allocation_hook.h"
#include "ovx/pvc.h"
#include "ovx/video_engine.h"

namespace {

// Allocations left before the calling thread's next one fails; negative while the hook is off. Only the
// test's own thread is armed: the engine's threads keep their memory, so that what fails is the call.
thread_local long t_allocations_left = -1;
thread_local long t_allocations = 0;
// The same for every thread of the process together.
std::atomic<long> g_allocations_left{-1};

}  // namespace

bool ovx_test::RefuseAllocation() {
  ++t_allocations;
  long left = g_allocations_left.load(std::memory_order_relaxed);
  while (left > 0 && !g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) return true;
  if (t_allocations_left < 0) return false;
  if (t_allocations_left == 0) return true;
  --t_allocations_left;
  return false;
}

namespace {

std::string LogFolder() {
#ifdef _WIN32
  const int process = _getpid();
#else
  const int process = getpid();
#endif
  return (std::filesystem::temp_directory_path() / ("ovx_api_memory_test_" + std::to_string(process))).string();
}

// A result of a call made while memory may run out: success, or the out-of-memory code.
::testing::AssertionResult SucceededOrOutOfMemory(const char* call, int32_t result) {
  if (result == 0 || result == OVX_V_ERR_NO_MEMORY_MCU) return ::testing::AssertionSuccess();
  t_allocations_left = -1;  // the report itself needs memory
  g_allocations_left = -1;
  return ::testing::AssertionFailure() << call << " returned " << result;
}

struct Objects {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE recorder = nullptr;
  OVX_V_HANDLE h265_encoder = nullptr;
  OVX_V_HANDLE h265_decoder = nullptr;
  OVX_V_HANDLE capture = nullptr;
  OVX_V_HANDLE render = nullptr;
  PVC_HANDLE pvc = nullptr;
};
int g_window = 0;  // a window the engine only compares

// The pre-analysis library takes its memory from the caller: here from the hooked allocator.
void* PvcAllocate(uintptr_t, uintptr_t, uint32_t size) { return ::operator new(size, std::nothrow); }
void PvcRelease(uintptr_t, uintptr_t, void* block) { ::operator delete(block); }

// Starts the engine (KRTP or NetATE) and creates an H.264 encoder, a decoder declared at 1920x1088, a recorder
// of the decoder, an H.265 encoder and decoder, an external capture, a windowless renderer showing the decoder, a
// pre-analysis handle and, with KRTP, a connection, stopping at the first refusal. Every result is checked on the way;
// a thrown exception fails the test.
bool CreateAll(const std::string& logs, bool krtp, Objects& objects) {
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 1;
  init.uiLogSize = 1024 * 1024;
  std::strncpy(init.szLogDirectory, logs.c_str(), sizeof(init.szLogDirectory) - 1);
  OVX_V_Engine_SetNetAdaptMode_MCU(krtp ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
  int32_t result = OVX_V_Engine_Init_MCU(&init);
  EXPECT_TRUE(SucceededOrOutOfMemory("Engine_Init", result));
  if (result != 0) return false;

  result = OVX_V_Encoder_Create_MCU(&objects.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  EXPECT_TRUE(SucceededOrOutOfMemory("Encoder_Create", result));
  if (result != 0) return false;
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 60;
  enc.uiWidth = 640;
  enc.uiHeight = 360;
  enc.fFrameRate = 15.0f;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 1400;
  result = OVX_V_Encoder_SetParams_MCU(objects.encoder, &enc);
  EXPECT_TRUE(SucceededOrOutOfMemory("Encoder_SetParams", result));
  if (result != 0) return false;

  result = OVX_V_Decoder_Create_MCU(&objects.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_Create", result));
  if (result != 0) return false;
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  result = OVX_V_Decoder_SetParams_MCU(objects.decoder, &dec);
  EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_SetParams", result));
  if (result != 0) return false;

  result = OVX_V_Recorder_Create_MCU(&objects.recorder);
  EXPECT_TRUE(SucceededOrOutOfMemory("Recorder_Create", result));
  if (result != 0) return false;
  OVX_V_RECORDER_PARAMS_MCU record{};
  record.bVideoOnly = 1;
  std::snprintf(record.cFileName, sizeof(record.cFileName), "%s/decoder.avi", logs.c_str());
  record.uiMaxFileSize = 10u * 1024 * 1024;
  record.hVideoChannel = objects.decoder;
  result = OVX_V_Recorder_SetParams_MCU(objects.recorder, &record);
  EXPECT_TRUE(SucceededOrOutOfMemory("Recorder_SetParams", result));
  if (result != 0) return false;
  result = OVX_V_Recorder_Start_MCU(objects.recorder);
  EXPECT_TRUE(SucceededOrOutOfMemory("Recorder_Start", result));
  if (result != 0) return false;

  result = OVX_V_Encoder_Create_MCU(&objects.h265_encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  EXPECT_TRUE(SucceededOrOutOfMemory("Encoder_Create (H.265)", result));
  if (result != 0) return false;
  enc.eCodecType = OVX_V_ENCODER_H265_SCC_SW_MCU;
  enc.uiWidth = 416;
  enc.uiHeight = 240;
  result = OVX_V_Encoder_SetParams_MCU(objects.h265_encoder, &enc);
  EXPECT_TRUE(SucceededOrOutOfMemory("Encoder_SetParams (H.265)", result));
  if (result != 0) return false;
  result = OVX_V_Decoder_Create_MCU(&objects.h265_decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_Create (H.265)", result));
  if (result != 0) return false;
  dec.eCodecType = OVX_V_DECODER_H265_SW_MCU;
  result = OVX_V_Decoder_SetParams_MCU(objects.h265_decoder, &dec);
  EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_SetParams (H.265)", result));
  if (result != 0) return false;

  result = OVX_V_Capture_Create_MCU(&objects.capture, nullptr, 0);
  EXPECT_TRUE(SucceededOrOutOfMemory("Capture_Create", result));
  if (result != 0) return false;
  result = OVX_V_Render_Create_MCU(&objects.render, &g_window, OVX_V_RENDER_MODE_33_MCU);
  EXPECT_TRUE(SucceededOrOutOfMemory("Render_Create", result));
  if (result != 0) return false;
  result = OVX_V_Render_AddStream_MCU(objects.render, objects.decoder);
  EXPECT_TRUE(SucceededOrOutOfMemory("Render_AddStream", result));
  if (result != 0) return false;
  PVC_INIT_PARAM pvc{};
  pvc.iMaxWidth = 640;
  pvc.iMaxHeight = 360;
  pvc.sceneMode = 2;
  pvc.MallocFxn = &PvcAllocate;
  pvc.FreeFxn = &PvcRelease;
  result = PVC_Create(&objects.pvc, &pvc);
  if (result != PVC_OK) {
    EXPECT_EQ(result, PVC_ERR_MEMORY) << "PVC_Create";
    EXPECT_EQ(objects.pvc, nullptr);
    return false;
  }
  if (krtp) {
    uint32_t connection = 0;
    result = OVX_V_Connection_Create_MCU(&connection, 1);
    EXPECT_TRUE(SucceededOrOutOfMemory("Connection_Create", result));
  }
  return result == 0;
}

// Deletes what was made and stops the engine, with memory back.
void DeleteAll(Objects& objects) {
  if (objects.pvc) {
    EXPECT_EQ(PVC_Delete(objects.pvc), PVC_OK);
  }
  if (objects.render) {
    EXPECT_EQ(OVX_V_Render_Delete_MCU(objects.render), 0);
  }
  if (objects.capture) {
    EXPECT_EQ(OVX_V_Capture_Delete_MCU(objects.capture), 0);
  }
  if (objects.h265_decoder) {
    EXPECT_EQ(OVX_V_Decoder_Delete_MCU(objects.h265_decoder), 0);
  }
  if (objects.h265_encoder) {
    EXPECT_EQ(OVX_V_Encoder_Delete_MCU(objects.h265_encoder), 0);
  }
  if (objects.recorder) {
    EXPECT_EQ(OVX_V_Recorder_Delete_MCU(objects.recorder), 0);
  }
  if (objects.decoder) {
    EXPECT_EQ(OVX_V_Decoder_Delete_MCU(objects.decoder), 0);
  }
  if (objects.encoder) {
    EXPECT_EQ(OVX_V_Encoder_Delete_MCU(objects.encoder), 0);
  }
  int32_t count = 0;
  OVX_V_Engine_GetInitCount_MCU(&count);
  while (count-- > 0) EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  OVX_V_Engine_GetInitCount_MCU(&count);
  EXPECT_EQ(count, 0);
}

class OutOfMemoryTest : public testing::TestWithParam<bool> {};

TEST_P(OutOfMemoryTest, CreatingFailsCleanlyAtAnyAllocation) {
  ASSERT_TRUE(ovx_test::InstallAllocationHook());
  const std::string logs = LogFolder();
  std::filesystem::create_directories(logs);
  const bool krtp = GetParam();

  // A clean run counts the allocations the whole creation makes.
  Objects clean;
  t_allocations = 0;
  ASSERT_TRUE(CreateAll(logs, krtp, clean));
  const long total = t_allocations;
  DeleteAll(clean);
  ASSERT_GT(total, 10);

  // Every count of the creation, a few hundred: a count drawn at random misses the one allocation that a call
  // makes before its frame takes over (a copy of a name, say), which then escapes as an exception. The first
  // creation also builds what the process keeps, so its total bounds the later ones.
  std::vector<long> counts;
  for (long n = 0; n < total; ++n) counts.push_back(n);

  int refused = 0;
  for (long count : counts) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(count));
    Objects objects;
    bool created = false;
    t_allocations_left = count;
    try {
      created = CreateAll(logs, krtp, objects);
    } catch (const std::exception& e) {
      t_allocations_left = -1;
      ADD_FAILURE() << "an exception left an exported call: " << e.what();
    }
    t_allocations_left = -1;
    if (!created) ++refused;
    DeleteAll(objects);
    if (HasFailure()) break;
  }
  EXPECT_GT(refused, 0);

  // With memory back the engine starts and makes everything again.
  Objects again;
  EXPECT_TRUE(CreateAll(logs, krtp, again));
  DeleteAll(again);
  std::filesystem::remove_all(logs);
}

INSTANTIATE_TEST_SUITE_P(Modes, OutOfMemoryTest, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Krtp" : "Netate"); });

// Packets from encoders to decoders on a thread of the test, through a ring that never allocates: the
// engine's threads call in while allocations fail.
struct Relay {
  struct Packet {
    OVX_V_HANDLE target = nullptr;
    int32_t rtcp = 0;
    uint32_t length = 0;
    std::array<uint8_t, OVX_V_MAX_PACKET_LEN_MCU> bytes{};
  };
  std::mutex lock;
  std::condition_variable wake;
  std::array<Packet, 512> ring;
  size_t head = 0;
  size_t count = 0;
  bool stop = false;
  OVX_V_HANDLE to_receiver = nullptr;
  OVX_V_HANDLE to_sender = nullptr;

  // The target is read under the lock: the test sets and clears it while the engine's threads send.
  void Push(OVX_V_HANDLE Relay::*which, int32_t type, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock);
    OVX_V_HANDLE target = this->*which;
    if (target == nullptr || count == ring.size() || length > OVX_V_MAX_PACKET_LEN_MCU) return;
    Packet& p = ring[(head + count++) % ring.size()];
    p.target = target;
    p.rtcp = type == 1 ? 1 : 0;
    p.length = length;
    std::memcpy(p.bytes.data(), data, length);
    wake.notify_one();
  }
  void Run() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stop) {
      if (count == 0) {
        wake.wait(guard);
        continue;
      }
      Packet& p = ring[head];
      guard.unlock();
      OVX_V_Decoder_InputPacket_MCU(p.target, p.bytes.data(), static_cast<int32_t>(p.length), p.rtcp);
      guard.lock();
      head = (head + 1) % ring.size();
      --count;
    }
  }
};
Relay relay;
std::atomic<int> decoded{0};

int32_t OVX_V_CALL ToReceiver(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(&Relay::to_receiver, type, data, length);
  return 0;
}
int32_t OVX_V_CALL ToSender(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(&Relay::to_sender, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  if (data->pcData != nullptr) ++decoded;
  return 0;
}
// The other hooks of the call only look: each makes the engine copy or convert what it hands over.
int32_t OVX_V_CALL OnLooked(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU*) { return 0; }

// A call between two ends of one engine (KRTP or NetATE, H.264 or H.265): a capture fed by the test, its
// encoder, the receiving decoder with a windowless renderer, and the reports back.
class RunningCallMemoryTest : public testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  static constexpr uint32_t kWidth = 416;
  static constexpr uint32_t kHeight = 240;

  bool krtp() const { return std::get<0>(GetParam()); }
  bool h265() const { return std::get<1>(GetParam()); }

  void StartCall() {
    OVX_V_INIT_PARAMS_MCU init{};
    init.eLogLevel = 1;
    init.uiLogSize = 1024 * 1024;
    std::strncpy(init.szLogDirectory, logs_.c_str(), sizeof(init.szLogDirectory) - 1);
    OVX_V_Engine_SetNetAdaptMode_MCU(krtp() ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
    ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
    const int32_t reports = krtp() ? OVX_V_DATATYPE_ONLY_RTCP_MCU : OVX_V_DATATYPE_RTP_RTCP_MCU;
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&sender_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&sender_reports_, 1, reports), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&receiver_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&receiver_reports_, 1, reports), 0);
    ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(receiver_, &DecoderParams()), 0);
    if (!krtp()) {
      ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(sender_reports_, &DecoderParams()), 0);
    }
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(sender_, &EncoderParams()), 0);
    if (!krtp()) {
      ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(receiver_reports_, &EncoderParams()), 0);
    }
    OVX_V_RTCP_PARAMS_MCU rtcp{};
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(sender_, &rtcp), 0);
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(receiver_reports_, &rtcp), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(sender_, 0, ToReceiver), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(receiver_reports_, 0, ToSender), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(sender_, sender_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(receiver_reports_, receiver_), 0);
    if (krtp()) {
      uint32_t send = 0, receive = 0;
      ASSERT_EQ(OVX_V_Connection_Create_MCU(&send, 0), 0);
      ASSERT_EQ(OVX_V_Connection_Create_MCU(&receive, 1), 0);
      ASSERT_EQ(OVX_V_Connection_AddStream_MCU(send, 0, sender_, sender_reports_), 0);
      ASSERT_EQ(OVX_V_Connection_AddStream_MCU(receive, 1, receiver_reports_, receiver_), 0);
    }
    {
      std::lock_guard<std::mutex> guard(relay.lock);
      relay.stop = false;
      relay.head = relay.count = 0;
      relay.to_receiver = receiver_;
      relay.to_sender = sender_reports_;
    }
    relay_thread_ = std::thread([] { relay.Run(); });
    ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture_, nullptr, 0), 0);
    ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture_, sender_), 0);
    ASSERT_EQ(OVX_V_Capture_Start_MCU(capture_), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(receiver_, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded), 0);
    for (const int32_t hook : {OVX_V_HOOK_RECEIVE_MCU, OVX_V_HOOK_DECODER_INPUT_MCU, OVX_V_HOOK_DECODER_OUTPUT_MCU,
                               OVX_V_HOOK_DECODER_OUTPUT_RGB_MCU, OVX_V_HOOK_DECODER_OUTPUT_YUY2_MCU,
                               OVX_V_HOOK_DECODER_OUTPUT_RGBA_MCU, OVX_V_HOOK_DECODER_OUTPUT_BGRA_MCU}) {
      ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(receiver_, 0, hook, OnLooked), 0);
    }
    for (const int32_t hook : {OVX_V_HOOK_ENCODER_INPUT_MCU, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OVX_V_HOOK_SEND_MCU}) {
      ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(sender_, 0, hook, OnLooked), 0);
    }
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture_, 0, OVX_V_HOOK_CAPTURE_OUTPUT_MCU, OnLooked), 0);
    // Recordings of both ends: the sender's coded stream and the receiver's.
    for (OVX_V_HANDLE* recorder : {&sender_recorder_, &receiver_recorder_}) {
      const bool sending = recorder == &sender_recorder_;
      ASSERT_EQ(OVX_V_Recorder_Create_MCU(recorder), 0);
      OVX_V_RECORDER_PARAMS_MCU record{};
      record.bVideoOnly = 1;
      std::snprintf(record.cFileName, sizeof(record.cFileName), "%s/%s.avi", logs_.c_str(),
                    sending ? "sender" : "receiver");
      record.uiMaxFileSize = 10u * 1024 * 1024;
      record.hVideoChannel = sending ? sender_ : receiver_;
      ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(*recorder, &record), 0);
      ASSERT_EQ(OVX_V_Recorder_Start_MCU(*recorder), 0);
    }
    ASSERT_EQ(OVX_V_Render_Create_MCU(&render_, &window_, OVX_V_RENDER_MODE_33_MCU), 0);
    ASSERT_EQ(OVX_V_Render_AddStream_MCU(render_, receiver_), 0);
    ASSERT_EQ(OVX_V_Render_Start_MCU(render_), 0);
    ASSERT_EQ(OVX_V_Decoder_Start_MCU(receiver_), 0);
    ASSERT_EQ(OVX_V_Decoder_Start_MCU(sender_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(receiver_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(sender_), 0);
  }

  OVX_V_DEC_PARAMS_MCU& DecoderParams() {
    dec_ = {};
    dec_.eCodecType = h265() ? OVX_V_DECODER_H265_SW_MCU : OVX_V_DECODER_H264_SW_MCU;
    dec_.uiPayloadType = 96;
    dec_.uiMaxWidth = 1920;
    dec_.uiMaxHeight = 1088;
    return dec_;
  }
  OVX_V_ENC_PARAMS_MCU& EncoderParams() {
    enc_ = {};
    enc_.eCodecType = h265() ? OVX_V_ENCODER_H265_SCC_SW_MCU : OVX_V_ENCODER_H264_SW_MCU;
    enc_.uiPayloadType = 96;
    enc_.uiKeyInterval = 15;  // a key frame a second: the receiver recovers without asking
    enc_.uiWidth = kWidth;
    enc_.uiHeight = kHeight;
    enc_.fFrameRate = 15.0f;
    enc_.eRCType = OVX_V_RC_VBR_MCU;
    enc_.uiBitRate = enc_.uiMaxBitRate = enc_.uiSendBitRate = 600;
    enc_.uiMaxPktLen = 1200;
    return enc_;
  }

  // Feeds pictures at 15 a second until `done` holds or `limit` passes; every result is checked.
  template <typename Done>
  bool Feed(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      for (size_t i = 0; i < kWidth * kHeight; ++i)
        picture_[i] = static_cast<uint8_t>(i * 3 + number_ * 5 + i / kWidth);
      ++number_;
      OVX_V_IMAGE_FRAME_MCU frame{};
      frame.eFormat = OVX_V_IMAGE_I420_MCU;
      frame.uiWidth = kWidth;
      frame.uiHeight = kHeight;
      frame.pcData = picture_.data();
      frame.uiDataLen = static_cast<uint32_t>(picture_.size());
      const int32_t result = OVX_V_Capture_InputData_MCU(capture_, &frame);
      if (!SucceededOrOutOfMemory("Capture_InputData", result)) {
        ADD_FAILURE() << "Capture_InputData returned " << result;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(66));
    }
    return done();
  }

  void EndCall() {
    g_allocations_left = -1;
    {
      std::lock_guard<std::mutex> guard(relay.lock);
      relay.stop = true;
      relay.to_receiver = relay.to_sender = nullptr;
      relay.wake.notify_all();
    }
    if (relay_thread_.joinable()) relay_thread_.join();
    int32_t count = 0;
    OVX_V_Engine_GetInitCount_MCU(&count);
    while (count-- > 0) EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    OVX_V_Engine_GetInitCount_MCU(&count);
    EXPECT_EQ(count, 0);
  }

  const std::string logs_ = LogFolder() + "_call";
  OVX_V_DEC_PARAMS_MCU dec_{};
  OVX_V_ENC_PARAMS_MCU enc_{};
  OVX_V_HANDLE sender_ = nullptr, sender_reports_ = nullptr, receiver_ = nullptr, receiver_reports_ = nullptr;
  OVX_V_HANDLE capture_ = nullptr, render_ = nullptr;
  OVX_V_HANDLE sender_recorder_ = nullptr, receiver_recorder_ = nullptr;
  int window_ = 0;  // a window the engine only compares
  std::thread relay_thread_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2, 128);
  uint32_t number_ = 0;
};

// Allocations fail on every thread from a count drawn at random for a second of the call, while the test
// feeds pictures and tries to make more objects; each refused call gives the out-of-memory code, nothing
// crashes, and once memory is back the receiver shows pictures again.
TEST_P(RunningCallMemoryTest, EveryThreadLivesThroughFailuresAndTheCallRecovers) {
  ASSERT_TRUE(ovx_test::InstallAllocationHook());
  std::filesystem::create_directories(logs_);
  // Counted from this call on: the first failures must find the receiver decoding, not yet to be made.
  decoded = 0;
  ASSERT_NO_FATAL_FAILURE(StartCall());
  using std::chrono::seconds;
  ASSERT_TRUE(
      Feed([] { return decoded.load() >= 5; }, std::chrono::duration_cast<std::chrono::milliseconds>(seconds(60))))
      << "the call delivers nothing even with memory";
  std::mt19937 random(777 + (krtp() ? 1 : 0) + (h265() ? 2 : 0));
  std::vector<long> counts{0};
  for (const long below : {50, 200, 1000, 5000, 20000}) counts.push_back(static_cast<long>(random() % below));
  for (const long count : counts) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(count));
    g_allocations_left = count;
    Feed([] { return false; }, std::chrono::milliseconds(500));
    OVX_V_HANDLE decoder = nullptr;
    OVX_V_HANDLE render = nullptr;
    int32_t result = OVX_V_Decoder_Create_MCU(&decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
    EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_Create", result));
    if (result == 0) {
      EXPECT_TRUE(SucceededOrOutOfMemory("Decoder_SetParams", OVX_V_Decoder_SetParams_MCU(decoder, &DecoderParams())));
    }
    result = OVX_V_Render_Create_MCU(&render, &window_, OVX_V_RENDER_MODE_33_MCU);
    EXPECT_TRUE(SucceededOrOutOfMemory("Render_Create", result));
    if (krtp()) {
      uint32_t connection = 0;
      EXPECT_TRUE(SucceededOrOutOfMemory("Connection_Create", OVX_V_Connection_Create_MCU(&connection, 1)));
    }
    // The receiver's recording rolls over to a new file while memory is out.
    EXPECT_TRUE(SucceededOrOutOfMemory("Recorder_Stop", OVX_V_Recorder_Stop_MCU(receiver_recorder_)));
    EXPECT_TRUE(SucceededOrOutOfMemory("Recorder_Start", OVX_V_Recorder_Start_MCU(receiver_recorder_)));
    Feed([] { return false; }, std::chrono::milliseconds(500));
    g_allocations_left = -1;
    if (render) {
      EXPECT_EQ(OVX_V_Render_Delete_MCU(render), 0);
    }
    if (decoder) {
      EXPECT_EQ(OVX_V_Decoder_Delete_MCU(decoder), 0);
    }
    const int before = decoded.load();
    EXPECT_TRUE(Feed([&] { return decoded.load() >= before + 5; },
                     std::chrono::duration_cast<std::chrono::milliseconds>(seconds(60))))
        << "no pictures once memory was back";
    if (HasFailure()) break;
  }
  EndCall();
  std::filesystem::remove_all(logs_);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunningCallMemoryTest, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Krtp" : "Netate") +
                                  (std::get<1>(info.param) ? "H265" : "H264");
                         });

}  // namespace
