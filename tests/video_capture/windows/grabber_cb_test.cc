// The DirectShow sample callback on its own: sample checks, the input hooks, MJPEG decoding with and without
// Huffman tables, and the frame rate it hands on. A simulated clock moves one frame interval per sample.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/simulated_clock.h"
#include "system_wrappers/trace.h"
#include "video_capture/mjpeg_test_frames.h"
#include "video_capture/windows/grabber_cb.h"

namespace ovx_engine {
namespace {

using ovx_test::SimulatedClock;

// One picture or hook call kept as a copy, so a test can compare it after the call has returned.
// Owner fills the whole capability; Hook fills just rawType and width, so its other capability
// fields keep their defaults.
struct Delivered {
  std::vector<uint8_t> bytes;
  VideoCaptureCapability capability;
};

class Owner final : public VideoCaptureExternal {
 public:
  // Keeps a copy per delivered frame. The tests compare frames.size() before and after a single
  // BufferCB call, so they rely on the delivery happening inside that call, on the test's own
  // thread; that is why there is no lock here.
  int32_t IncomingFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info, int32_t,
                        int64_t) override {
    frames.push_back({std::vector<uint8_t>(data, data + length), frame_info});
    return 0;
  }
  int32_t IncomingFrameTexture(const int32_t (&)[6]) override { return 0; }
  int32_t IncomingFrameCoded(const uint8_t*, int32_t, const VideoCaptureCapability&, int32_t) override { return 0; }
  int32_t QueryConsumerMaximum(int32_t* value) override {
    *value = 0;
    return 0;
  }
  int32_t CheckDropFrame() override { return 0; }
  int32_t RequestCameraModeSwitch() override { return 0; }
  std::vector<Delivered> frames;
};

class Hook final : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    seen.push_back({std::vector<uint8_t>(info->data, info->data + info->length), {}});
    seen.back().capability.rawType = static_cast<RawVideoType>(info->raw_video_type);
    seen.back().capability.width = static_cast<uint32_t>(info->width);
    return 0;
  }
  std::vector<Delivered> seen;
};

class Reports final : public TraceReportCallback {
 public:
  // The count is changed and read under lock_, so a report may come from another thread than the
  // test's. Messages with other tags are left out, otherwise they would disturb the expected count
  // of one.
  void Print(const char* tag, const char*) override {
    std::lock_guard lock(lock_);
    if (std::string(tag) == "CAPTURE_TAG") ++count;
  }
  std::mutex lock_;
  int count = 0;
};

VideoCaptureCapability Capability(uint32_t width, uint32_t height, RawVideoType type, uint32_t fps = 30) {
  VideoCaptureCapability c;
  c.width = width;
  c.height = height;
  c.maxFps = fps;
  c.rawType = type;
  return c;
}

// The callback with the reference the test holds; released at the end of the scope.
struct Callback {
  // The owner and the clock are passed by reference, so both must be declared before this object;
  // scopes unwind in reverse, and the Release in the destructor then runs while they still exist.
  Callback(Owner& owner, const VideoCaptureCapability& capability, const Clock& clock)
      : cb(new grabberCB(owner, capability, clock)) {}
  ~Callback() { cb->Release(); }
  // Takes the bytes by value because BufferCB wants a writable pointer: whatever happens to the
  // buffer there, the caller's sample stays intact for later comparison.
  HRESULT Feed(std::vector<uint8_t> bytes) { return cb->BufferCB(0, bytes.data(), static_cast<long>(bytes.size())); }
  grabberCB* cb;
};

TEST(GrabberCallbackTest, DropsSamplesThatCannotBeUsedAndKeepsWorking) {
  SimulatedClock clock;
  Owner owner;
  Callback callback(owner, Capability(64, 48, RawVideoType::kYUY2), clock);
  // 64 * 48 * 4 = 12288 bytes, twice what a YUY2 picture of this size needs (6144). The buffer
  // below is one byte longer, so the oversized case still points at memory that exists.
  const size_t limit = 64 * 48 * 4;
  std::vector<uint8_t> bytes(limit + 1, 0x10);
  struct Case {
    BYTE* buffer;
    long length;
    bool delivered;
  } cases[] = {
      {bytes.data(), 0, false},
      {bytes.data(), -5, false},
      {nullptr, 100, false},
      {bytes.data(), static_cast<long>(limit) + 1, false},
      {bytes.data(), static_cast<long>(limit), true},  // as large as a picture of the capability can be
      {bytes.data(), 64 * 48 * 2, true},
  };
  for (const Case& c : cases) {
    const size_t before = owner.frames.size();
    // Moving 33 ms per sample keeps the arrivals near the capability's 30 fps, so a missing frame
    // is due to the sample check and not to the rate limit.
    clock.AdvanceMs(33);
    // Refused samples are answered with S_OK too; the drop shows only in the owner's frame count.
    EXPECT_EQ(callback.cb->BufferCB(0, c.buffer, c.length), S_OK);
    EXPECT_EQ(owner.frames.size() - before, c.delivered ? 1u : 0u) << c.length;
  }
  ASSERT_EQ(owner.frames.size(), 2u);
  EXPECT_EQ(owner.frames[1].bytes.size(), 64u * 48 * 2);
  EXPECT_EQ(owner.frames[1].capability.rawType, RawVideoType::kYUY2);
  // Once detached, samples reach no one.
  callback.cb->Detach();
  clock.AdvanceMs(33);
  // 100 bytes is a length within the limit, so nothing but the detaching can keep this sample from
  // the owner.
  callback.Feed(std::vector<uint8_t>(100));
  EXPECT_EQ(owner.frames.size(), 2u);
}

TEST(GrabberCallbackTest, DecodesMjpegWithTheStandardTablesWhereTheyAreMissing) {
  SimulatedClock clock;
  Owner owner;
  Hook hook, dump;
  Callback callback(owner, Capability(64, 48, RawVideoType::kMJPEG), clock);
  callback.cb->SetDataHook(&hook);
  callback.cb->SetDumpObject(&dump);
  const std::vector<uint8_t> jpeg = ovx_test::EncodedPicture(64, 48);
  const std::vector<uint8_t> bare = ovx_test::WithoutTables(jpeg);
  // Makes sure the tables were really taken out; otherwise the bare cases would pass without
  // testing anything.
  ASSERT_LT(bare.size(), jpeg.size());
  const std::vector<uint8_t> picture = ovx_test::DecodedPicture(jpeg);
  ASSERT_FALSE(picture.empty());
  // A start-of-image marker (FF D8) with no start-of-scan marker (FF DA) after it. The last byte
  // is a lone 0xFF, which looks like the beginning of a marker just where the sample ends.
  std::vector<uint8_t> no_scan = {0xFF, 0xD8, 0x00, 0x11, 0x22, 0xFF};
  struct Case {
    const std::vector<uint8_t>* sample;
    bool delivered;
  } cases[] = {{&bare, true}, {&jpeg, true}, {&no_scan, false}, {&bare, true}};
  // The bare picture comes first, so no earlier sample can have supplied its tables, and again
  // after the one without a scan, to show that a failed decode does not spoil the next.
  for (const Case& c : cases) {
    const size_t before = owner.frames.size();
    clock.AdvanceMs(33);
    callback.Feed(*c.sample);
    ASSERT_EQ(owner.frames.size() - before, c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(owner.frames.back().bytes, picture);
      EXPECT_EQ(owner.frames.back().capability.rawType, RawVideoType::kI420);
      EXPECT_EQ(owner.frames.back().capability.width, 64u);
      EXPECT_EQ(owner.frames.back().capability.height, 48u);
    }
  }
  // The hooks saw every sample as it came, marked MJPEG even after the first decode.
  ASSERT_EQ(hook.seen.size(), 4u);
  ASSERT_EQ(dump.seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hook.seen[i].bytes, *cases[i].sample);
    EXPECT_EQ(hook.seen[i].capability.rawType, RawVideoType::kMJPEG);
  }
  callback.cb->SetDataHook(nullptr);
  callback.cb->SetDumpObject(nullptr);

  // A picture of another size than the camera was set to is taken at its own size.
  const std::vector<uint8_t> larger = ovx_test::EncodedPicture(96, 64);
  clock.AdvanceMs(33);
  callback.Feed(larger);
  // Three frames from the loop and this one.
  ASSERT_EQ(owner.frames.size(), 4u);
  EXPECT_EQ(owner.frames.back().capability.width, 96u);
  EXPECT_EQ(owner.frames.back().capability.height, 64u);
  EXPECT_EQ(owner.frames.back().bytes, ovx_test::DecodedPicture(larger));
}

TEST(GrabberCallbackTest, AFrameWithNoRoomForTheTablesIsDroppedAndReportedOnce) {
  Trace::CreateTrace();
  Reports reports;
  Trace::SetTraceReportCallback(&reports);
  SimulatedClock clock;
  Owner owner;
  // 16x16 takes samples up to 1024 bytes; the tables need 432 of them.
  Callback callback(owner, Capability(16, 16, RawVideoType::kMJPEG), clock);
  // 700 bytes pass the size check on their own, but 700 + 432 = 1132 is more than the 1024
  // allowed. The scan marker directly after the image start means that no tables are present, so
  // they would have to be added.
  std::vector<uint8_t> sample(700, 0x00);
  sample[0] = 0xFF;
  sample[1] = 0xD8;
  sample[2] = 0xFF;
  sample[3] = 0xDA;
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(33);
    callback.Feed(sample);
  }
  EXPECT_TRUE(owner.frames.empty());
  {
    std::lock_guard lock(reports.lock_);
    EXPECT_EQ(reports.count, 1);
  }
  // Taken back before reports goes out of scope, so that the trace is not left with a pointer to a
  // dead object.
  Trace::SetTraceReportCallback(nullptr);
  Trace::ReturnTrace();
}

TEST(GrabberCallbackTest, HandsOnAtMostTheRequestedRate) {
  struct Case {
    int32_t request;
    uint32_t camera_fps;
    int expected;  // of 60 frames, two seconds at 30; never more than the capability's rate
  } cases[] = {{15, 30, 30}, {0, 30, 60}, {60, 30, 60}, {-1, 30, 60}, {10, 30, 20}, {30, 15, 30}};
  // At 30 arrivals a second, a request of 15 keeps every second frame (30 of 60) and 10 every
  // third (20). Requests of 0 and -1 set no limit of their own. In the last case the camera's 15
  // fps wins over the request of 30.
  for (const Case& c : cases) {
    SimulatedClock clock;
    Owner owner;
    Callback callback(owner, Capability(64, 48, RawVideoType::kYUY2, c.camera_fps), clock);
    callback.cb->SetRequestMaxFps(c.request);
    for (int i = 0; i < 60; ++i) {
      clock.AdvanceUs(33'333);
      callback.Feed(std::vector<uint8_t>(64 * 48 * 2));
    }
    // Sixty steps of 33333 us end just short of two seconds, so a frame at the edge may fall on
    // either side; hence the tolerance of one.
    EXPECT_NEAR(static_cast<int>(owner.frames.size()), c.expected, 1) << c.request << " of " << c.camera_fps;
  }
}

}  // namespace
}  // namespace ovx_engine
