// The H.265 software encoder adapter over a scripted library, plus one run through the real library.
#include "video_coding/codecs/h265/soft/h265_soft_encoder.h"
#include "video_coding/codecs/h265/adapter/h265_encoder_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_coding/codec_database.h"
#include "video_coding/codecs/h265_encoder_entries.h"

namespace {

using namespace ovx_h265e;  // NOLINT(google-build-using-namespace)
using ovx_engine::H265SoftEncoder;
using ovx_engine::RawImage;
using ovx_engine::VideoCodec;

// A scripted library: it records what the adapter asks and answers as told.
struct FakeLibrary {
  // Guards the whole record, which is written by the coding thread inside the fake calls and read
  // or rescripted by the test thread.
  std::mutex lock;
  // Signalled when a picture enters H265E_Process and when hold changes; both sides wait on it
  // with their own condition.
  std::condition_variable changed;
  int creates = 0, deletes = 0, controls = 0, processes = 0;
  bool fail_create = false;
  int32_t control_result = 0;
  std::vector<H265E_CREATE_PARAM> created;
  H265E_CONTROL_PARAM last_control{};
  std::vector<H265E_INPUT> inputs;
  std::vector<uint32_t> first_luma;  // the first luma byte of every coded picture
  // What the next pictures come out as.
  int32_t frame_type = FRAME_TYPE_IDR;
  // Both the size of the fake stream and the length reported for it; 0 stands for a picture that
  // produced no data.
  int32_t stream_bytes = 32;
  // The coding thread waits inside H265E_Process while `hold` is set.
  bool hold = false;
  bool in_process = false;
  // Set when the handle is deleted while a picture is still inside the library, which the adapter
  // must never let happen.
  bool deleted_during_process = false;
  ovx_test::SimulatedClock* clock = nullptr;
  // How far the simulated clock moves during each coded picture, so the measured encode time is
  // exact.
  int64_t process_ms = 0;
  std::vector<uint8_t> stream;
  // Only its address matters: it serves as the non-null handle that FakeCreate returns.
  int handle_token = 0;
};
// The library's entry points are plain functions with no context argument, so the fakes find the
// running test's record here. It is set only between SetUp and TearDown.
FakeLibrary* g_fake = nullptr;

H265E_HANDLE FakeCreate(const H265E_CREATE_PARAM* param) {
  std::lock_guard<std::mutex> guard(g_fake->lock);
  ++g_fake->creates;
  // The parameters are recorded and the call counted even when the create is told to fail.
  g_fake->created.push_back(*param);
  return g_fake->fail_create ? nullptr : &g_fake->handle_token;
}
int32_t FakeControl(H265E_HANDLE, int32_t, const H265E_CONTROL_PARAM* param, H265E_STATUS*) {
  std::lock_guard<std::mutex> guard(g_fake->lock);
  ++g_fake->controls;
  // The record is kept also when the call is refused, so last_control shows the last values asked
  // for and not the last accepted.
  g_fake->last_control = *param;
  return g_fake->control_result;
}
int32_t FakeProcess(H265E_HANDLE, const H265E_INPUT* in, H265E_OUTPUT* out) {
  std::unique_lock<std::mutex> guard(g_fake->lock);
  g_fake->in_process = true;
  g_fake->changed.notify_all();
  // Waiting releases the lock, so while a picture is held the test can queue more pictures or
  // clear hold, and FakeDelete can run and see in_process still set.
  g_fake->changed.wait(guard, [] { return !g_fake->hold; });
  ++g_fake->processes;
  g_fake->inputs.push_back(*in);
  // The sample is copied now, because the recorded input keeps only a pointer to the picture.
  g_fake->first_luma.push_back(in->stYuv.pucPixel[0][0]);
  // Time moves inside the call, so a time taken before it and one taken after it differ by exactly
  // process_ms.
  if (g_fake->clock != nullptr) g_fake->clock->AdvanceMs(g_fake->process_ms);
  // Like the real library, the stream comes back in a buffer of its own.
  g_fake->stream.assign(static_cast<size_t>(g_fake->stream_bytes), 0x40);
  if (!g_fake->stream.empty())
    std::memcpy(g_fake->stream.data(), "\0\0\0\1", std::min<size_t>(4, g_fake->stream.size()));
  out->eFrameType = g_fake->frame_type;
  out->bVideoContent = 1;
  // The buffer belongs to the fake and is overwritten by the next picture, so the adapter has to
  // use or copy it before then.
  out->pucStream = g_fake->stream.data();
  out->iStreamLen = g_fake->stream_bytes;
  g_fake->in_process = false;
  return 0;
}
int32_t FakeDelete(H265E_HANDLE) {
  std::lock_guard<std::mutex> guard(g_fake->lock);
  ++g_fake->deletes;
  // The lock alone would not reveal an overlap, since a held picture gives it up while waiting;
  // the in_process flag does.
  if (g_fake->in_process) g_fake->deleted_during_process = true;
  return 0;
}
int32_t FakeVersion(char* text) {
  std::strcpy(text, "fake");
  return 0;
}

struct Delivered {
  uint32_t time_stamp;
  int32_t frame_type;
  uint32_t length, width, height;
};

class Sink : public ovx_engine::EncodedImageCallback {
 public:
  int32_t Encoded(ovx_engine::EncodedImage& image, const ovx_engine::CodecSpecificInfo*,
                  const ovx_engine::FragmentationHeader*) override {
    std::lock_guard<std::mutex> guard(lock);
    frames.push_back({image._timeStamp, image._frameType, image._length, image._width, image._height});
    return 0;
  }
  // Takes the lock for the size alone, so tests can poll it while pictures are still being
  // delivered.
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return frames.size();
  }
  std::mutex lock;
  std::vector<Delivered> frames;
};

class Chr : public ovx_engine::EncodeChrCallback {
 public:
  void ChrCallback(uint32_t hardware, int64_t before_ms, int64_t after_ms) override {
    last_hardware = hardware;
    last_elapsed = after_ms - before_ms;
  }
  // Starts at 9 so that the 0 expected for software coding can only have come from a callback.
  std::atomic<uint32_t> last_hardware{9};
  std::atomic<int64_t> last_elapsed{0};
};

VideoCodec Settings(uint16_t width, uint16_t height) {
  VideoCodec codec;
  codec.codecType = ovx_engine::kVideoCodecH265Soft;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = 1500;
  codec.maxBitrate = 3000;
  codec.maxFramerate = 15;
  codec.targetFramerate = 15;
  codec.codecSpecific.H265.maxWidth = 4096;
  codec.codecSpecific.H265.maxHeight = 2176;
  return codec;
}

class H265SoftEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record has to be in place before the slots point at the fakes, since each fake uses it
    // without a check.
    g_fake = &fake_;
    fake_.clock = &clock_;
    auto& slots = ovx_engine::H265EncoderSlots();
    // The slots are shared by the whole process, so their former values are kept and put back in
    // TearDown; other tests may need the real library there.
    saved_create_ = slots.g_pfnH265E_Create;
    saved_control_ = slots.g_pfnH265E_Control;
    saved_process_ = slots.g_pfnH265E_Process;
    saved_delete_ = slots.g_pfnH265E_Delete;
    saved_version_ = slots.g_pfnH265E_GetVersion;
    saved_bound_ = slots.g_bH265EncoderBound.load();
    slots.g_pfnH265E_Create = &FakeCreate;
    slots.g_pfnH265E_Control = &FakeControl;
    slots.g_pfnH265E_Process = &FakeProcess;
    slots.g_pfnH265E_Delete = &FakeDelete;
    slots.g_pfnH265E_GetVersion = &FakeVersion;
    slots.g_bH265EncoderBound = true;
    // Built only after the slots hold the fakes, so that this encoder never sees the former entry
    // points.
    encoder_ = std::make_unique<H265SoftEncoder>(clock_, 7);
    encoder_->RegisterEncodeCompleteCallback(&sink_);
  }
  void TearDown() override {
    // The encoder goes first: its shutdown may still call the library, which needs the fakes in
    // the slots and g_fake set.
    encoder_.reset();
    auto& slots = ovx_engine::H265EncoderSlots();
    slots.g_pfnH265E_Create = saved_create_;
    slots.g_pfnH265E_Control = saved_control_;
    slots.g_pfnH265E_Process = saved_process_;
    slots.g_pfnH265E_Delete = saved_delete_;
    slots.g_pfnH265E_GetVersion = saved_version_;
    slots.g_bH265EncoderBound = saved_bound_;
    g_fake = nullptr;
  }

  // Hands in an I420 picture whose bytes all hold `fill`.
  int32_t Send(uint32_t width, uint32_t height, uint32_t time_stamp, uint8_t fill = 0x10) {
    // Each picture is kept until the test object is destroyed, so its pixels stay valid however
    // late the coding thread reads them. A deque does not move its elements when it grows at the
    // end.
    std::vector<uint8_t>& bytes = pictures_.emplace_back(static_cast<size_t>(width) * height * 3 / 2, fill);
    RawImage image;
    image.width = width;
    image.height = height;
    image.time_stamp = time_stamp;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    // A delta frame is always requested here, so an IDR request seen by the fake library was the
    // adapter's own decision.
    int32_t type = ovx_engine::kEncDeltaFrame;
    return encoder_->Encode(image, nullptr, &type, 0);
  }
  bool WaitFrames(size_t n) {
    return ovx_test::WaitUntil([&] { return sink_.count() >= n; });
  }
  // The flag changes under the lock and is then signalled, so a coding thread waiting in
  // FakeProcess wakes as soon as the hold ends.
  void Hold(bool on) {
    std::lock_guard<std::mutex> guard(fake_.lock);
    fake_.hold = on;
    fake_.changed.notify_all();
  }
  // Returns once a picture is inside the library. Use it with the hold on and a picture already
  // sent: the wait has no time limit, and without the hold the flag may be set and cleared unseen.
  void WaitInProcess() {
    std::unique_lock<std::mutex> guard(fake_.lock);
    fake_.changed.wait(guard, [&] { return fake_.in_process; });
  }

  FakeLibrary fake_;
  ovx_test::SimulatedClock clock_;
  Sink sink_;
  std::unique_ptr<H265SoftEncoder> encoder_;
  std::deque<std::vector<uint8_t>> pictures_;

 private:
  decltype(ovx_engine::H265EncoderEntries::g_pfnH265E_Create) saved_create_ = nullptr;
  decltype(ovx_engine::H265EncoderEntries::g_pfnH265E_Control) saved_control_ = nullptr;
  decltype(ovx_engine::H265EncoderEntries::g_pfnH265E_Process) saved_process_ = nullptr;
  decltype(ovx_engine::H265EncoderEntries::g_pfnH265E_Delete) saved_delete_ = nullptr;
  decltype(ovx_engine::H265EncoderEntries::g_pfnH265E_GetVersion) saved_version_ = nullptr;
  bool saved_bound_ = false;
};

TEST_F(H265SoftEncoderTest, CallDefaultsReachTheLibrary) {
  struct Case {
    uint32_t effect_priority;
    int32_t create_min_qp, control_max_qp;
  };
  // Priority 2 raises the lowest QP at creation from 12 to 30 and cuts the highest in the control
  // record from 47 to 43. The highest QP at creation stays 47 for both.
  for (const Case& c : {Case{0, 12, 47}, Case{2, 30, 43}}) {
    SCOPED_TRACE(c.effect_priority);
    // A fresh encoder for each case makes sure the library is created again with that case's
    // values.
    encoder_ = std::make_unique<H265SoftEncoder>(clock_, 7);
    VideoCodec settings = Settings(1920, 1080);
    settings.effectPriority = c.effect_priority;
    ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
    // No picture has been sent, so no coding call is changing the record and it can be read
    // without the lock.
    const H265E_CREATE_PARAM& cfg = fake_.created.back();
    // The instance is created four samples larger than the picture in each direction: 1920 becomes
    // 1924 and 1080 becomes 1084.
    EXPECT_EQ(1924, cfg.iMaxWidth);
    EXPECT_EQ(1084, cfg.iMaxHeight);
    EXPECT_EQ(1600000, cfg.iIntraPeriod);
    EXPECT_EQ(1u, cfg.uiAdaptive_IFrame);  // scene cuts
    EXPECT_EQ(1u, cfg.stThreadProperty.uiWppThreadNum);
    EXPECT_EQ(4, cfg.eQualityLevel);
    EXPECT_EQ(H265E_RC_CRF, cfg.RcParam.eRCMode);
    EXPECT_EQ(1, cfg.RcParam.iAdaptRcModeEn);
    EXPECT_EQ(30, cfg.RcParam.iCrf);
    EXPECT_EQ(c.create_min_qp, cfg.RcParam.iMinQP);
    EXPECT_EQ(47, cfg.RcParam.iMaxQP);
    const H265E_CONTROL_PARAM& ctl = fake_.last_control;
    EXPECT_EQ(1920, ctl.iPicWidth);
    EXPECT_EQ(1500, ctl.iBitRate);
    // The frame rate is passed in thousandths, so 15 frames a second become 15000.
    EXPECT_EQ(15000, ctl.iFrameRateArg);
    EXPECT_EQ(c.control_max_qp, ctl.RcParam.iMaxQP);
    EXPECT_EQ(0, ctl.bSAOLuma);
    EXPECT_EQ(0, ctl.bSAOChroma);
  }
}

TEST_F(H265SoftEncoderTest, InitEncodeRebuildsOnlyWhenTheInstanceChanges) {
  VideoCodec settings = Settings(1280, 720);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  // The same settings again keep the instance and only send the control record once more.
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  EXPECT_EQ(1, fake_.creates);
  EXPECT_EQ(2, fake_.controls);
  EXPECT_EQ(0, fake_.deletes);
  // The thread count is part of the create parameters, so a change of it needs a new instance and
  // the old one is deleted.
  settings.codecSpecific.H265.wppThreadNum = 2;
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  EXPECT_EQ(2, fake_.creates);
  EXPECT_EQ(1, fake_.deletes);

  VideoCodec bad = settings;
  bad.maxFramerate = 61;
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->InitEncode(&bad, 1, 1200, 0));
  bad = settings;
  // The start bitrate is still 1500, so a maximum of 100 contradicts it and the settings are
  // refused.
  bad.maxBitrate = 100;
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->InitEncode(&bad, 1, 1200, 0));
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->InitEncode(&settings, 0, 1200, 0));
}

TEST_F(H265SoftEncoderTest, FailedSetUpLeavesNoHandleAndIsRetriedWhole) {
  fake_.fail_create = true;
  VideoCodec settings = Settings(640, 360);
  EXPECT_EQ(ovx_engine::kCodecError, encoder_->InitEncode(&settings, 1, 1200, 0));
  EXPECT_EQ(0, encoder_->Release());
  EXPECT_EQ(0, fake_.deletes);  // nothing was created, so nothing is deleted
  fake_.fail_create = false;
  // A refused control record leaves an instance but no thread; the next set-up starts over and codes.
  fake_.control_result = -1;
  EXPECT_EQ(ovx_engine::kCodecError, encoder_->InitEncode(&settings, 1, 1200, 0));
  fake_.control_result = 0;
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  // The one delete is for the instance whose control record was refused. The failed create had no
  // handle to give back.
  EXPECT_EQ(1, fake_.deletes);
  ASSERT_EQ(0, Send(640, 360, 0));
  ASSERT_TRUE(WaitFrames(1));
}

TEST_F(H265SoftEncoderTest, PicturesFlowWithKeyFramesSkipsAndTimes) {
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  Chr chr;
  encoder_->SetEncodeChrCallback(&chr);
  fake_.process_ms = 36;
  // A first time stamp of 0 is a picture like any other.
  ASSERT_EQ(0, Send(320, 180, 0));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(36, chr.last_elapsed.load());
  EXPECT_EQ(0u, chr.last_hardware.load());
  {
    std::lock_guard<std::mutex> guard(fake_.lock);
    fake_.frame_type = FRAME_TYPE_STATIC_DROPPED;
    fake_.stream_bytes = 0;
  }
  ASSERT_EQ(0, Send(320, 180, 3000));
  // An unchanged picture delivers nothing, so the test watches the library's count and not the
  // sink. FakeProcess keeps the lock from the increment to its return, so once 2 is seen the
  // scripted values have been used and may be changed.
  ASSERT_TRUE(ovx_test::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(fake_.lock);
    return fake_.processes == 2;
  }));
  {
    std::lock_guard<std::mutex> guard(fake_.lock);
    fake_.frame_type = FRAME_TYPE_P;
    fake_.stream_bytes = 100;
  }
  ASSERT_EQ(0, Send(320, 180, 6000));
  ASSERT_TRUE(WaitFrames(2));
  std::lock_guard<std::mutex> guard(sink_.lock);
  ASSERT_EQ(2u, sink_.frames.size());  // the static picture delivered nothing
  EXPECT_EQ(0u, sink_.frames[0].time_stamp);
  EXPECT_EQ(ovx_engine::kEncKeyFrame, sink_.frames[0].frame_type);
  EXPECT_EQ(6000u, sink_.frames[1].time_stamp);
  EXPECT_EQ(ovx_engine::kEncRefDeltaFrame, sink_.frames[1].frame_type);
  EXPECT_EQ(100u, sink_.frames[1].length);
  std::lock_guard<std::mutex> fake_guard(fake_.lock);
  // The first picture is requested as an IDR although the caller asked for a delta frame.
  EXPECT_EQ(1, fake_.inputs[0].bForceIdr);
  EXPECT_EQ(0, fake_.inputs[2].bForceIdr);  // the key frame cleared the request
  // Strides follow from the picture width: 320 for luma and half of that, 160, for chroma.
  EXPECT_EQ(320, fake_.inputs[0].stYuv.iStride[0]);
  EXPECT_EQ(160, fake_.inputs[0].stYuv.iStride[1]);
  EXPECT_EQ(1, encoder_->GetEncoderState());
}

TEST_F(H265SoftEncoderTest, OnlyTheNewestWaitingPictureIsCoded) {
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  Hold(true);
  ASSERT_EQ(0, Send(320, 180, 100, 1));
  // The first picture must be inside the library before the others are sent; otherwise it could
  // itself be replaced while waiting.
  WaitInProcess();
  ASSERT_EQ(0, Send(320, 180, 200, 2));
  // This picture takes the place of the one stamped 200, which the coding thread has not picked up
  // yet.
  ASSERT_EQ(0, Send(320, 180, 300, 3));
  Hold(false);
  ASSERT_TRUE(WaitFrames(2));
  // The thread may still take the second announcement: it finds the delivered picture and codes nothing.
  encoder_->Release();
  std::lock_guard<std::mutex> guard(sink_.lock);
  ASSERT_EQ(2u, sink_.frames.size());
  EXPECT_EQ(100u, sink_.frames[0].time_stamp);
  EXPECT_EQ(300u, sink_.frames[1].time_stamp);
  // The fill values show which pixels were coded: 1 for the held picture and 3 for the newest. The
  // 2 of the replaced picture never reached the library.
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), fake_.first_luma);
}

TEST_F(H265SoftEncoderTest, InstanceFollowsThePictureSize) {
  VideoCodec settings = Settings(1920, 1080);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  struct Step {
    uint32_t width, height;
    int32_t max_width, max_height;
    int32_t stream_bytes;
  };
  // Portrait and back, then larger than the first instance: the stream of the larger one would not fit
  // the first encoded-image buffer.
  const Step steps[] = {{1080, 1920, 1084, 1924, 1000},
                        {1920, 1080, 1924, 1084, 1000},
                        {2560, 1440, 2564, 1444, 2564 * 1444 * 3 / 2 - 64}};
  // Time stamps start at 1 and rise with each picture, so no two steps share one.
  uint32_t ts = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.width);
    {
      std::lock_guard<std::mutex> guard(fake_.lock);
      // The last step's stream has 2564 * 1444 * 3 / 2 - 64 = 5553560 bytes, while a buffer of
      // that form for 1924 by 1084 holds 3128424. It is delivered whole only if the buffer grew
      // with the instance.
      fake_.stream_bytes = step.stream_bytes;
    }
    // The count is taken before sending, so the wait is for this step's picture and not an earlier
    // one.
    const size_t before = sink_.count();
    ASSERT_EQ(0, Send(step.width, step.height, ts++));
    ASSERT_TRUE(WaitFrames(before + 1));
    std::lock_guard<std::mutex> guard(fake_.lock);
    EXPECT_EQ(step.max_width, fake_.created.back().iMaxWidth);
    EXPECT_EQ(step.max_height, fake_.created.back().iMaxHeight);
    // A new instance has no earlier pictures to refer to, so each change of size has to start with
    // an IDR.
    EXPECT_EQ(1, fake_.inputs.back().bForceIdr);
    std::lock_guard<std::mutex> sink_guard(sink_.lock);
    EXPECT_EQ(step.width, sink_.frames.back().width);
    EXPECT_EQ(static_cast<uint32_t>(step.stream_bytes), sink_.frames.back().length);
  }
  uint32_t w = 0, h = 0;
  // The reported size is that of the last picture coded, not the one given to InitEncode, and
  // without the four added samples.
  EXPECT_EQ(0, encoder_->GetCodecResolution(&w, &h));
  EXPECT_EQ(2560u, w);
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->GetCodecResolution(&w, nullptr));
}

TEST_F(H265SoftEncoderTest, OversizedStreamIsDroppedAndAsksForAKeyFrame) {
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  {
    std::lock_guard<std::mutex> guard(fake_.lock);
    // One byte more than a raw 4:2:0 picture of the instance's size, 324 by 184: 89424 + 1 =
    // 89425.
    fake_.stream_bytes = 324 * 184 * 3 / 2 + 1;
    fake_.frame_type = FRAME_TYPE_P;
  }
  ASSERT_EQ(0, Send(320, 180, 1));
  // The oversized picture is never delivered, so the library's count is the sign that it has been
  // through.
  ASSERT_TRUE(ovx_test::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(fake_.lock);
    return fake_.processes == 1;
  }));
  {
    std::lock_guard<std::mutex> guard(fake_.lock);
    fake_.stream_bytes = 50;
  }
  ASSERT_EQ(0, Send(320, 180, 2));
  ASSERT_TRUE(WaitFrames(1));
  std::lock_guard<std::mutex> guard(fake_.lock);
  // The receiver never gets the dropped picture, so nothing may be predicted from it; the next one
  // has to be an IDR.
  EXPECT_EQ(1, fake_.inputs[1].bForceIdr);
  EXPECT_EQ(2u, sink_.frames[0].time_stamp);
}

TEST_F(H265SoftEncoderTest, ResetWaitsForTheRunningEncode) {
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  Hold(true);
  ASSERT_EQ(0, Send(320, 180, 1));
  WaitInProcess();
  // Starts at 1, so the 0 checked below can only come from Reset itself.
  std::atomic<int32_t> reset_result{1};
  // Reset has to run on its own thread: it waits for the held picture, and this thread is the one
  // that ends the hold.
  std::thread resetter([&] { reset_result = encoder_->Reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong Reset to go ahead
  // The hold must end before the join, or both threads would wait for ever.
  Hold(false);
  resetter.join();
  EXPECT_EQ(0, reset_result.load());
  std::lock_guard<std::mutex> guard(fake_.lock);
  EXPECT_FALSE(fake_.deleted_during_process);
  EXPECT_EQ(1, fake_.deletes);
  // One create comes from InitEncode and one from Reset, which replaces the instance it deleted.
  EXPECT_EQ(2, fake_.creates);
}

TEST_F(H265SoftEncoderTest, SetRates) {
  VideoCodec settings = Settings(1280, 720);
  settings.codecSpecific.H265.qualityLevel = 3;
  ASSERT_EQ(0, encoder_->InitEncode(&settings, 1, 1200, 0));
  // A frame rate of 0xFFFFFFFF keeps the present one, so 15000 is sent again beside the new
  // bitrate.
  EXPECT_EQ(0, encoder_->SetRates(2500, 0xFFFFFFFF));
  EXPECT_EQ(2500, fake_.last_control.iBitRate);
  EXPECT_EQ(15000, fake_.last_control.iFrameRateArg);
  EXPECT_EQ(3, fake_.last_control.eQualityLevel);
  // A bitrate of 39 and a frame rate of 61 are both out of range and are refused.
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->SetRates(39, 30));
  EXPECT_EQ(ovx_engine::kCodecBadArgument, encoder_->SetRates(500, 61));
  EXPECT_EQ(0, encoder_->SetRates(3000, 30));
  // The quality level 3 from the settings held at 2500 and 15 frames a second; the change to 3000
  // and 30 raises it to 4.
  EXPECT_EQ(4, fake_.last_control.eQualityLevel);
  EXPECT_EQ(30000, fake_.last_control.iFrameRateArg);
  const int controls = fake_.controls;
  EXPECT_EQ(0, encoder_->SetRates(3000, 30));  // unchanged: not sent again
  EXPECT_EQ(controls, fake_.controls);
  // A refused change puts the old rates back, so the same change is tried again later.
  fake_.control_result = -1;
  EXPECT_EQ(ovx_engine::kCodecError, encoder_->SetRates(1000, 10));
  fake_.control_result = 0;
  EXPECT_EQ(0, encoder_->SetRates(1000, 10));
  // The refused call and its repetition both reached the library. Had the adapter kept the refused
  // rates, the second call would have looked unchanged and not been sent.
  EXPECT_EQ(controls + 2, fake_.controls);
  EXPECT_EQ(1000, fake_.last_control.iBitRate);
}

TEST(H265SoftEncoder, ReferenceFrameByHeaderByte) {
  struct Case {
    std::vector<uint8_t> data;
    bool is_ref;
  };
  // The type is the header byte shifted right by one. 0x40 is type 32 and 0x26 is type 19, both
  // counted as reference; 0x02 is type 1 and 0x1C is type 14, both not. Either length of start
  // code has to be skipped correctly to find that byte.
  const Case cases[] = {{{0, 0, 0, 1, 0x40, 1}, true},
                        {{0, 0, 0, 1, 0x02, 1}, false},
                        {{0, 0, 1, 0x26, 1}, true},
                        {{0, 0, 1, 0x1C, 1}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.is_ref, H265SoftEncoder::IsReferenceFrame(c.data.data(), static_cast<uint32_t>(c.data.size())));
  }
}

TEST(H265SoftEncoder, CodecDatabaseMakesTheChoosingAdapterForEveryH265Type) {
  ovx_test::SimulatedClock clock;
  VideoCodec settings;
  ASSERT_EQ(0, ovx_engine::VCMCodecDataBase::Codec(23, &settings));
  EXPECT_EQ(static_cast<uint32_t>(ovx_engine::kVideoCodecH265Soft), settings.codecType);
  for (uint32_t type :
       {ovx_engine::kVideoCodecH265Soft, ovx_engine::kVideoCodecH265Hard, ovx_engine::kVideoCodecH265Auto}) {
    settings.codecType = type;
    auto encoder = ovx_engine::VCMCodecDataBase::CreateBuiltInEncoder(clock, settings, 1);
    // The cast gives null for any other class, so this checks which adapter was made and not just
    // that an encoder came back.
    EXPECT_NE(nullptr, dynamic_cast<ovx_engine::H265EncoderAdapter*>(encoder.get())) << type;
    if (type != ovx_engine::kVideoCodecH265Soft) {
      // No GPU here: the hardware types are refused, cleanly, and type 8 has no software fallback.
      EXPECT_EQ(ovx_engine::kCodecError, encoder->InitEncode(&settings, 1, 1200, 0)) << type;
      // After a refused InitEncode the encoder must count as never set up, so Reset reports that
      // and does not try to rebuild an instance.
      EXPECT_EQ(ovx_engine::kCodecUninitialized, encoder->Reset()) << type;
    }
  }
}

}  // namespace
