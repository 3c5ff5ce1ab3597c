// Out of memory through the shipped library: every allocation of the calling thread fails after a chosen
// count, and creating the engine and its objects must then fail with the out-of-memory code (or succeed),
// never throw out of an exported call or crash; once memory is back the engine exits and starts again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "ovx/video_engine.h"

namespace {

// Allocations left before the calling thread's next one fails; negative while the hook is off. Only the
// test's own thread is armed: the engine's threads keep their memory, so that what fails is the call.
thread_local long t_allocations_left = -1;
thread_local long t_allocations = 0;

bool Refuse() {
  ++t_allocations;
  if (t_allocations_left < 0) return false;
  if (t_allocations_left == 0) return true;
  --t_allocations_left;
  return false;
}

void* Allocate(std::size_t n, std::size_t align) {
  if (Refuse()) return nullptr;
  if (align <= alignof(std::max_align_t)) return std::malloc(n != 0 ? n : 1);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = Allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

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
  return ::testing::AssertionFailure() << call << " returned " << result;
}

struct Objects {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE recorder = nullptr;
};

// Starts the engine and creates an H.264 encoder, a decoder declared at 1920x1088 and a recorder, stopping at
// the first refusal. Every result is checked on the way; a thrown exception fails the test.
bool CreateAll(const std::string& logs, Objects& objects) {
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 1;
  init.uiLogSize = 1024 * 1024;
  std::strncpy(init.szLogDirectory, logs.c_str(), sizeof(init.szLogDirectory) - 1);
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
  return result == 0;
}

// Deletes what was made and stops the engine, with memory back.
void DeleteAll(Objects& objects) {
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

TEST(OutOfMemoryTest, CreatingFailsCleanlyAtAnyAllocation) {
  const std::string logs = LogFolder();
  std::filesystem::create_directories(logs);

  // A clean run counts the allocations the whole creation makes.
  Objects clean;
  t_allocations = 0;
  ASSERT_TRUE(CreateAll(logs, clean));
  const long total = t_allocations;
  DeleteAll(clean);
  ASSERT_GT(total, 10);

  // The first allocations, where the engine itself starts, then counts drawn at random over the rest.
  std::vector<long> counts;
  for (long n = 0; n < 40 && n < total; ++n) counts.push_back(n);
  std::mt19937 random(4321);
  std::uniform_int_distribution<long> pick(0, total - 1);
  for (int i = 0; i < 300; ++i) counts.push_back(pick(random));

  int refused = 0;
  for (long count : counts) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(count));
    Objects objects;
    bool created = false;
    t_allocations_left = count;
    try {
      created = CreateAll(logs, objects);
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
  EXPECT_TRUE(CreateAll(logs, again));
  DeleteAll(again);
  std::filesystem::remove_all(logs);
}

}  // namespace
