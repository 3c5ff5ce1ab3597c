// The H.265 adapter against a stand-in library, for the results and states that real streams do not reach
// (h265_stream_test.cc decodes third-party streams on the built-in library).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/simulated_clock.h"
#include "system_wrappers/trace.h"
#include "video_coding/codecs/h265_decoder.h"
#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_engine {
namespace {

struct FakeLibrary {
  int32_t result = 0;
  IH265D_DECODE_STATUS status = IH265D_PIC_OUTPUT;
  uint32_t width = 64, height = 32;
  std::vector<uint8_t> y, u, v;
  int creates = 0, deletes = 0;
  bool out_of_memory = false;  // Create fails as the library does when memory runs out
};
FakeLibrary g_lib;
int g_handle = 0;

int32_t FakeCreate(IH265DEC_HANDLE* handle, IH265D_INIT_PARAM* init) {
  if (init->eOutputOrder != IH265D_DECODE_ORDER || init->iMaxRefNum != 4) return IH265D_ERR_REF_NUM;
  if (g_lib.out_of_memory) return IH265D_ERR_MEMORY;
  ++g_lib.creates;
  *handle = &g_handle;
  return 0;
}
int32_t FakeDecodeAU(IH265DEC_HANDLE, const IH265D_INARGS* in, IH265D_OUTARGS* out) {
  out->eDecodeStatus = g_lib.status;
  if (g_lib.status == IH265D_PIC_OUTPUT) {
    const uint32_t stride = g_lib.width + 32;
    g_lib.y.assign(stride * g_lib.height, static_cast<uint8_t>(in->ulTimeStamp));
    g_lib.u.assign(stride / 2 * g_lib.height / 2, 128);
    g_lib.v.assign(stride / 2 * g_lib.height / 2, 129);
    out->uiDecWidth = g_lib.width;
    out->uiDecHeight = g_lib.height;
    out->uiYStride = stride;
    out->uiUVStride = stride / 2;
    out->pucOutY = g_lib.y.data();
    out->pucOutU = g_lib.u.data();
    out->pucOutV = g_lib.v.data();
  }
  return g_lib.result;
}
int32_t FakeDelete(IH265DEC_HANDLE) {
  ++g_lib.deletes;
  return 0;
}

class Pictures : public DecodedImageCallback {
 public:
  int32_t Decoded(RawImage& image) override {
    got.push_back(image);
    first_bytes.push_back(image.buffer[0]);
    last_bytes.push_back(image.buffer[image.length - 1]);
    return 0;
  }
  std::vector<RawImage> got;
  std::vector<uint8_t> first_bytes, last_bytes;
};

class H265AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lib = FakeLibrary{};
    auto& slots = H265DecoderSlots();
    slots.g_pfnIKV265D_Create = &FakeCreate;
    slots.g_pfnIKV265D_DecodeAU = &FakeDecodeAU;
    slots.g_pfnIKV265D_Delete = &FakeDelete;
    slots.g_pfnIKV265D_GetVersion = nullptr;
    slots.g_bH265DecoderBound = true;
    VideoCodec codec;
    codec.codecType = kVideoCodecH265Dec;
    codec.width = 128;
    codec.height = 64;
    ASSERT_EQ(decoder_.InitDecode(&codec, 1), 0);
    decoder_.RegisterDecodeCompleteCallback(&pictures_);
  }
  void TearDown() override { H265DecoderSlots().g_bH265DecoderBound = false; }
  int32_t Decode(uint32_t ts, uint16_t orientation = 0, int64_t render_time = 0) {
    EncodedImage image(au_, sizeof(au_), sizeof(au_));
    image._timeStamp = ts;
    image._completeFrame = 1;
    image._frameType = kEncKeyFrame;
    image._orientation = orientation;
    return decoder_.Decode(image, &size_, nullptr, nullptr, render_time, 0);
  }

  ovx_test::SimulatedClock clock_;
  H265SoftDecoder decoder_{clock_, 0};
  Pictures pictures_;
  DecodedSizeInfo size_;
  uint8_t au_[8] = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x80};
};

TEST_F(H265AdapterTest, DeliversThePictureInOnePlane) {
  EXPECT_EQ(Decode(7, 270), 0);
  ASSERT_EQ(pictures_.got.size(), 1u);
  const RawImage& picture = pictures_.got[0];
  EXPECT_EQ(picture.width, 64u);
  EXPECT_EQ(picture.length, 64u * 32 * 3 / 2);
  EXPECT_EQ(picture.time_stamp, 7u);
  EXPECT_EQ(pictures_.first_bytes[0], 7);   // luma
  EXPECT_EQ(pictures_.last_bytes[0], 129);  // the last chroma plane, packed without stride
  EXPECT_EQ(size_.width, 32u);              // turned by 270 degrees
  EXPECT_EQ(size_.height, 64u);
}

TEST_F(H265AdapterTest, ResultsAndStatus) {
  struct Row {
    int32_t result;
    IH265D_DECODE_STATUS status;
    int32_t expected;
    size_t delivered;
  };
  const Row rows[] = {
      {0, IH265D_PIC_OUTPUT, 0, 1},
      {IH265D_WARN_REF_LOST, IH265D_PIC_OUTPUT, 0, 1},  // a warning is a success
      {0, IH265D_NEED_MORE_DATA, 0, 0},                 // no picture: nothing is delivered
      {IH265D_ERR_MEMORY, IH265D_NO_PIC_OUTPUT, kCodecNeedsReset, 0},
      {IH265D_ERR_SLICE_DATA, IH265D_NO_PIC_OUTPUT, kCodecError, 0},
      {IH265D_ERR_SLICE_DATA, IH265D_PIC_OUTPUT, 0, 0},  // a failed picture is not shown
  };
  for (const Row& row : rows) {
    pictures_.got.clear();
    g_lib.result = row.result;
    g_lib.status = row.status;
    EXPECT_EQ(Decode(1), row.expected) << std::hex << row.result;
    EXPECT_EQ(pictures_.got.size(), row.delivered) << std::hex << row.result;
  }
}

TEST_F(H265AdapterTest, RefusesPicturesLargerThanCreatedAndEmptyInput) {
  g_lib.width = 256;
  EXPECT_EQ(Decode(1), kCodecError);
  EXPECT_TRUE(pictures_.got.empty());
  EncodedImage empty(au_, 0, sizeof(au_));
  EXPECT_EQ(decoder_.Decode(empty, &size_, nullptr, nullptr, 1, 0), kCodecBadArgument);
}

TEST_F(H265AdapterTest, ResetRebuildsTheInstance) {
  EXPECT_EQ(decoder_.Reset(), 0);
  EXPECT_EQ(g_lib.creates, 2);
  EXPECT_EQ(g_lib.deletes, 1);
  EXPECT_EQ(decoder_.Release(), 0);
  EXPECT_EQ(g_lib.deletes, 2);
  EXPECT_EQ(Decode(1), kCodecUninitialized);
}

// The library runs out of memory, and so does the reset it asks for: the adapter keeps its settings and asks
// for a reset with every input, and decodes again once an instance can be made.
TEST_F(H265AdapterTest, AResetThatFindsNoMemoryIsTriedAgain) {
  g_lib.result = IH265D_ERR_MEMORY;
  g_lib.status = IH265D_NO_PIC_OUTPUT;
  ASSERT_EQ(Decode(1), kCodecNeedsReset);
  g_lib.out_of_memory = true;
  EXPECT_EQ(decoder_.Reset(), kCodecError);
  g_lib.result = 0;
  g_lib.status = IH265D_PIC_OUTPUT;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Decode(2), kCodecNeedsReset);
    EXPECT_EQ(decoder_.Reset(), kCodecError);
  }
  EXPECT_TRUE(pictures_.got.empty());
  g_lib.out_of_memory = false;
  EXPECT_EQ(Decode(3), kCodecNeedsReset);
  EXPECT_EQ(decoder_.Reset(), 0);
  EXPECT_EQ(Decode(4), 0);
  ASSERT_EQ(pictures_.got.size(), 1u);
  EXPECT_EQ(pictures_.got[0].time_stamp, 4u);
  // A released adapter keeps nothing to reset with.
  EXPECT_EQ(decoder_.Release(), 0);
  EXPECT_EQ(decoder_.Reset(), kCodecUninitialized);
  EXPECT_EQ(Decode(5), kCodecUninitialized);
}

// The trace's lines and reports while it lives; Stop delivers what is still queued.
class TraceCapture : public TraceCallback, public TraceReportCallback {
 public:
  TraceCapture() {
    Trace::CreateTrace();
    Trace::SetLevel(4);
    Trace::SetTraceCallback(this);
    Trace::SetTraceReportCallback(this);
  }
  ~TraceCapture() override { Stop(); }
  void Print(int, int, char* text, int length, int) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text, static_cast<size_t>(length));
  }
  void Print(const char*, const char* text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string("report: ") + text);
  }
  // How many of the lines contain `part`, once the trace has ended.
  long Count(const std::string& part) {
    Stop();
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

 private:
  void Stop() {
    if (!live_) return;
    Trace::ReturnTrace();
    Trace::SetTraceCallback(nullptr);
    Trace::SetTraceReportCallback(nullptr);
    live_ = false;
  }
  bool live_ = true;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// While the memory stays short every frame asks for a reset that fails again: the failure is written and
// reported once for the run, not for every frame; a later run is written again.
TEST_F(H265AdapterTest, AResetThatKeepsFailingIsLoggedOnceForTheRun) {
  TraceCapture trace;
  g_lib.result = IH265D_ERR_MEMORY;
  g_lib.status = IH265D_NO_PIC_OUTPUT;
  ASSERT_EQ(Decode(1), kCodecNeedsReset);
  g_lib.out_of_memory = true;
  for (uint32_t ts = 2; ts < 12; ++ts) {
    EXPECT_EQ(decoder_.Reset(), kCodecError);
    EXPECT_EQ(Decode(ts), kCodecNeedsReset);
  }
  g_lib = FakeLibrary{};
  EXPECT_EQ(decoder_.Reset(), 0);
  EXPECT_EQ(Decode(20), 0);
  g_lib.out_of_memory = true;
  EXPECT_EQ(decoder_.Reset(), kCodecError);
  EXPECT_EQ(Decode(21), kCodecNeedsReset);
  // Error lines reach the sink twice, on the general log and on the key log: once for each run.
  EXPECT_EQ(trace.Count("IKV265D_Create Failed"), 2 * 2);
  EXPECT_EQ(trace.Count("_inited == 0"), 2 * 2);
  EXPECT_EQ(trace.Count("report: IKV265D_Create_Failed"), 2);
  EXPECT_EQ(trace.Count("Release decoder Successful"), 2);
}

}  // namespace
}  // namespace ovx_engine
