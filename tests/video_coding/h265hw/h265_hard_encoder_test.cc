// The hardware H.265 encoder over a scripted Media SDK: set-up and its refusals, the picture's road to the
// callback, key frames after losses, re-creation on size changes, and clean refusal of every failing call.
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bitstream/emulation_prevention.h"
#include "fake_msdk.h"
#include "param_writer.h"
#include "support/simulated_clock.h"
#include "support/wait.h"
#include "system_wrappers/trace.h"
#include "video_coding/codecs/h265/msdk/msdk_platform.h"
#include "video_coding/codecs/h265/param_set_rewriter.h"

namespace ovx_engine {
namespace {

using ovx_test::FakeMsdkRuntime;
using ovx_test::FakeMsdkScript;

uint32_t IntelEncTaskBytes() { return 1500000; }

constexpr const char* kIntelGpu = "Intel(R) UHD Graphics 630";

struct Delivered {
  int32_t frame_type;
  uint32_t codec_variant;
  uint32_t width, height, time_stamp;
  std::vector<uint8_t> bytes;
};

class Collector final : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    std::lock_guard lock(lock_);
    frames_.push_back({image._frameType, image._codecVariant, image._width, image._height, image._timeStamp,
                       std::vector<uint8_t>(image._buffer, image._buffer + image._length)});
    return result_;
  }
  int32_t KeyFrameQuery() override { return want_idr_.exchange(0); }
  size_t count() {
    std::lock_guard lock(lock_);
    return frames_.size();
  }
  Delivered at(size_t i) {
    std::lock_guard lock(lock_);
    return frames_.at(i);
  }
  bool WaitFor(size_t n) {
    return ovx_test::WaitUntil([&] { return count() >= n; });
  }
  std::atomic<int32_t> want_idr_{0};
  std::atomic<int32_t> result_{0};

 private:
  std::mutex lock_;
  std::vector<Delivered> frames_;
};

// Counts the frames the encode thread has finished with, whatever became of them.
class EncodeTimes final : public EncodeChrCallback {
 public:
  void ChrCallback(uint32_t hardware, int64_t, int64_t) override {
    if (hardware == 1) ++frames_;
  }
  bool WaitFor(int n) {
    return ovx_test::WaitUntil([&] { return frames_ >= n; });
  }

 private:
  std::atomic<int> frames_{0};
};

// A platform over the scripted runtime, with an Intel adapter on a supported system.
struct Rig {
  explicit Rig(std::string os = "Microsoft Windows 10 Pro",
               DisplayAdapterTable adapters = {{kIntelGpu, "27.20.100.9316"}})
      : script(std::make_shared<FakeMsdkScript>()),
        platform(std::make_unique<FakeMsdkRuntime>(script), clock,
                 [os, adapters](std::string& os_name, DisplayAdapterTable& table) {
                   os_name = os;
                   table = adapters;
                 }) {}
  ovx_test::SimulatedClock clock;
  std::shared_ptr<FakeMsdkScript> script;
  MsdkPlatform platform;
};

VideoCodec HardSettings(uint16_t width = 640, uint16_t height = 360) {
  VideoCodec s;
  s.codecType = kVideoCodecH265Hard;
  s.width = width;
  s.height = height;
  s.startBitrate = s.maxBitrate = s.minBitrate = s.sendBitrate = 800;
  s.maxFramerate = 30;
  s.codecSpecific.H265Hard.profile = 1;
  s.codecSpecific.H265Hard.level = 51;
  return s;
}

// An I420 picture whose planes hold constant values, with room for exactly its planes.
struct Picture {
  Picture(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v, uint32_t stamp) : bytes(w * h * 3 / 2) {
    std::fill(bytes.begin(), bytes.begin() + w * h, y);
    std::fill(bytes.begin() + w * h, bytes.begin() + w * h * 5 / 4, u);
    std::fill(bytes.begin() + w * h * 5 / 4, bytes.end(), v);
    image.width = w;
    image.height = h;
    image.time_stamp = stamp;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
  }
  std::vector<uint8_t> bytes;
  RawImage image;
};

int32_t EncodeOne(H265HardEncoder& encoder, uint32_t w, uint32_t h, uint32_t stamp, int32_t type_in = 3,
                  int32_t* type_out = nullptr) {
  Picture picture(w, h, static_cast<uint8_t>(stamp), 0x40, 0xC0, stamp);
  int32_t type = type_in;
  const int32_t result = encoder.Encode(picture.image, nullptr, &type, 0);
  if (type_out != nullptr) *type_out = type;
  return result;
}

TEST(H265HardEncoder, SettingsOutsideTheHardwareAreRefusedBeforeAnythingIsMade) {
  Rig rig;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  struct Case {
    const char* what;
    void (*edit)(VideoCodec&);
  } cases[] = {
      {"frame rate 0", [](VideoCodec& s) { s.maxFramerate = 0; }},
      {"frame rate 61", [](VideoCodec& s) { s.maxFramerate = 61; }},
      {"no width", [](VideoCodec& s) { s.width = 0; }},
      {"profile 2", [](VideoCodec& s) { s.codecSpecific.H265Hard.profile = 2; }},
      {"software type", [](VideoCodec& s) { s.codecType = kVideoCodecH265Soft; }},
  };
  for (const Case& c : cases) {
    VideoCodec s = HardSettings();
    c.edit(s);
    EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), -4) << c.what;
  }
  EXPECT_EQ(encoder.InitEncode(nullptr, 1, 1200, 0), -4);
  EXPECT_EQ(rig.script->enc_inits, 1) << "only the default-parameter proof made a component";
  VideoCodec s = HardSettings();
  s.maxFramerate = 60;
  EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
}

// The machine's own Media SDK: absent here and under Wine, so the hardware path refuses and stays harmless.
TEST(H265HardEncoder, WithoutTheRuntimeInitEncodeRefusesCleanly) {
  ovx_test::SimulatedClock clock;
  for (uint32_t type : {kVideoCodecH265Hard, kVideoCodecH265Auto}) {
    Collector out;
    H265HardEncoder encoder(clock, 0);
    encoder.RegisterEncodeCompleteCallback(&out);
    VideoCodec s = HardSettings();
    s.codecType = type;
    if (type == kVideoCodecH265Auto) s.codecSpecific.H265.hardProfile = 1;
    EXPECT_LT(encoder.InitEncode(&s, 1, 1200, 0), 0) << type;
    EXPECT_NE(encoder.InitEncode(&s, 1, 1200, 0), -4) << "refused for the machine, not the settings";
    EXPECT_EQ(EncodeOne(encoder, 640, 360, 1), -7);
    EXPECT_EQ(encoder.SetRates(1000, 15), -7);
    EXPECT_EQ(encoder.Release(), -1);
    EXPECT_LT(encoder.InitEncode(&s, 1, 1200, 0), 0) << "a retry refuses the same way";
    EXPECT_EQ(out.count(), 0u);
  }
  EXPECT_FALSE(H265HardEncoder::SupporHwEncode());
}

TEST(H265HardEncoder, SettingsBecomeTheHardwareParameters) {
  struct Case {
    const char* what;
    uint32_t key_interval, hierarchy, hardware_rc;
    mfxU16 gop, rate_control, ref_active;
    std::vector<mfxU16> scales;
  } cases[] = {
      {"defaults", 0, 0, 0, 65535, MFX_RATECONTROL_CQP, 0, {}},
      {"interval above 65535", 70000, 0, 0, 65535, MFX_RATECONTROL_CQP, 0, {}},
      {"interval 300, own rate control", 300, 0, 1, 300, MFX_RATECONTROL_VBR, 0, {}},
      {"three layers", 0, 3, 0, 65535, MFX_RATECONTROL_CQP, 1, {1, 2, 4, 0, 0, 0, 0, 0}},
      {"two layers add nothing", 0, 2, 0, 65535, MFX_RATECONTROL_CQP, 0, {}},
  };
  for (const Case& c : cases) {
    Rig rig;
    H265HardEncoder encoder(rig.clock, 0, &rig.platform);
    VideoCodec s = HardSettings();
    s.codecSpecific.H265Hard.keyInterval = c.key_interval;
    s.codecSpecific.H265Hard.temporalLayerNum = c.hierarchy;
    s.codecSpecific.H265Hard.internalBitrateCtrl = c.hardware_rc;
    s.codecSpecific.H265Hard.rcMode = MFX_RATECONTROL_VBR;
    ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0) << c.what;
    std::lock_guard lock(rig.script->lock);
    const FakeMsdkScript::InitFacts& f = rig.script->enc_init_facts.back();
    EXPECT_EQ(f.gop_pic_size, c.gop) << c.what;
    EXPECT_EQ(f.gop_ref_dist, 1) << c.what;
    EXPECT_EQ(f.rate_control, c.rate_control) << c.what;
    EXPECT_EQ(f.num_ref_frame, 2) << c.what;
    EXPECT_EQ(f.target_kbps, 800) << c.what;
    EXPECT_EQ(f.io_pattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY) << c.what;
    EXPECT_EQ(f.transform_skip, MFX_CODINGOPTION_ON) << c.what;
    EXPECT_EQ(f.gpb, MFX_CODINGOPTION_OFF) << c.what;
    EXPECT_EQ(f.num_ref_active_p_last, c.ref_active) << c.what;
    EXPECT_EQ(f.layer_scales, c.scales) << c.what;
  }
}

TEST(H265HardEncoder, PicturesLeaveAsNv12AccessUnitsKeyFrameFirstWithoutTrailingZeros) {
  Rig rig;
  rig.script->trailing_zeros = 3;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  EncoderStatistics before;
  ASSERT_EQ(encoder.GetEncoderStatistics(&before), 0);
  int32_t type = -1;
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 100, 3, &type), 0);
  EXPECT_EQ(type, 0) << "the first picture is a key frame";
  ASSERT_TRUE(out.WaitFor(1));
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 101, 3, &type), 0);
  EXPECT_EQ(type, 3);
  ASSERT_TRUE(out.WaitFor(2));
  const Delivered key = out.at(0), delta = out.at(1);
  EXPECT_EQ(key.frame_type, 0);
  EXPECT_EQ(delta.frame_type, 3);
  EXPECT_EQ(key.codec_variant, 1u);
  EXPECT_EQ(key.width, 640u);
  EXPECT_EQ(key.time_stamp, 100u);
  ASSERT_EQ(key.bytes.size(), 16u) << "trailing zeros dropped";
  // The fake echoes the first luma sample and the interleaved U and V of the surface.
  EXPECT_EQ(key.bytes[6], 100);
  EXPECT_EQ(key.bytes[7], 0x40);
  EXPECT_EQ(key.bytes[8], 0xC0);
  // The delivered bytes join the process-wide byte total (counted once the picture is handed on).
  const uint64_t bytes = key.bytes.size() + delta.bytes.size();
  EncoderStatistics after;
  EXPECT_TRUE(ovx_test::WaitUntil([&] {
    encoder.GetEncoderStatistics(&after);
    return after.bufferData - before.bufferData >= bytes;
  }));
  EXPECT_EQ(after.bufferData - before.bufferData, bytes);
  EXPECT_EQ(after.encFrameCounts - before.encFrameCounts, 2u);
  std::lock_guard lock(rig.script->lock);
  EXPECT_EQ(rig.script->submitted_frame_types[0], MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
  EXPECT_EQ(rig.script->submitted_frame_types[1], 0);
}

TEST(H265HardEncoder, KeyFrameRequestsReachTheHardware) {
  Rig rig;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
  ASSERT_TRUE(out.WaitFor(2));
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 3, 0), 0);  // the coding module asks
  ASSERT_TRUE(out.WaitFor(3));
  out.want_idr_ = 1;  // the recorder asks
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 4), 0);
  ASSERT_TRUE(out.WaitFor(4));
  Picture picture(640, 360, 1, 2, 3, 5);
  int32_t type = 3;
  ASSERT_EQ(encoder.EncodeWithPvcInfo(picture.image, nullptr, &type, 0, 1, 27), 0);  // the adapter asks
  ASSERT_TRUE(out.WaitFor(5));
  const int32_t expected[] = {0, 3, 0, 0, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(out.at(i).frame_type, expected[i]) << i;
}

// Key frames leave with the screen-content extension declared in their SPS and PPS; delta frames untouched.
TEST(H265HardEncoder, KeyFramesGetTheirParameterSetsRewritten) {
  std::vector<uint8_t> au;
  const auto append = [&](uint8_t type, const std::vector<uint8_t>& rbsp) {
    au.insert(au.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
    ovx_bitstream::InsertEmulationPrevention(rbsp, au);
  };
  append(32, ovx_h265d::test::MakeVps());
  append(33, ovx_h265d::test::MakeSps(ovx_h265d::test::SpsFields{}));
  append(34, ovx_h265d::test::MakePps(ovx_h265d::test::PpsFields{}));
  append(19, std::vector<uint8_t>(64, 0xA5));
  std::vector<uint8_t> rewritten(au.size() + 64);
  std::copy(au.begin(), au.end(), rewritten.begin());
  uint32_t rewritten_length = static_cast<uint32_t>(au.size());
  ASSERT_TRUE(RewriteHevcParamSets(rewritten, rewritten_length));
  rewritten.resize(rewritten_length);

  Rig rig;
  rig.script->access_unit = au;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
  ASSERT_TRUE(out.WaitFor(2));
  EXPECT_EQ(out.at(0).bytes, rewritten);
  EXPECT_EQ(out.at(1).bytes, au) << "a delta frame is left as it came";
}

// A frame lost on the GPU leaves the receiver without its reference: the next picture must be an IDR.
TEST(H265HardEncoder, LostFramesAskForAnIdr) {
  struct Loss {
    std::deque<mfxStatus> encode, sync;
  };
  // Time-out, a synchronisation that only warns, hung GPU, aborted task; and a submission that only ever asks
  // for more room, which leaves the task without anything to synchronise.
  const Loss losses[] = {{{}, {MFX_WRN_IN_EXECUTION}},
                         {{}, {MFX_WRN_DEVICE_BUSY}},
                         {{}, {MFX_ERR_GPU_HANG}},
                         {{}, {MFX_ERR_ABORTED}},
                         {std::deque<mfxStatus>(5, MFX_ERR_NOT_ENOUGH_BUFFER), {}}};
  for (const Loss& loss : losses) {
    Rig rig;
    rig.script->enc_surfaces = 1;  // a surface the lost frame kept would starve the next picture
    Collector out;
    EncodeTimes times;
    H265HardEncoder encoder(rig.clock, 0, &rig.platform);
    encoder.RegisterEncodeCompleteCallback(&out);
    encoder.SetEncodeChrCallback(&times);
    VideoCodec s = HardSettings();
    ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
    ASSERT_TRUE(out.WaitFor(1));
    {
      std::lock_guard lock(rig.script->lock);
      rig.script->encode_results = loss.encode;
      rig.script->sync_results = loss.sync;
    }
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
    ASSERT_TRUE(times.WaitFor(2));
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 3), 0);
    ASSERT_TRUE(out.WaitFor(2));
    const Delivered after = out.at(1);
    const mfxStatus status = loss.sync.empty() ? loss.encode.front() : loss.sync.front();
    EXPECT_EQ(after.time_stamp, 3u) << status;
    EXPECT_EQ(after.frame_type, 0) << "status " << status;
  }
}

// The encode thread gives a lost frame's task back while the caller may already be claiming the next one.
TEST(H265HardEncoder, ATaskGivenBackAfterALossIsClaimedSafely) {
  // Holds the encode thread once it is done with a frame. The flag is relaxed on purpose: the test must not
  // order the two threads itself, so that the race detector judges the encoder's own locking.
  class Hold final : public EncodeChrCallback {
   public:
    explicit Hold(std::shared_future<void> opened) : opened_(std::move(opened)) {}
    void ChrCallback(uint32_t, int64_t, int64_t) override {
      reached.store(true, std::memory_order_relaxed);
      opened_.wait();
    }
    std::atomic<bool> reached{false};

   private:
    std::shared_future<void> opened_;
  };
  Rig rig;
  Collector out;
  std::promise<void> gate;
  Hold hold(gate.get_future().share());
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  encoder.SetEncodeChrCallback(&hold);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->sync_results.push_back(MFX_ERR_ABORTED);
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  while (!hold.reached.load(std::memory_order_relaxed)) std::this_thread::yield();
  EXPECT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
  gate.set_value();
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(out.at(0).time_stamp, 2u);
  EXPECT_EQ(out.at(0).frame_type, 0);
}

// The runtime's offset and length are not taken on trust: a unit said to reach past the buffer is dropped.
TEST(H265HardEncoder, ABitstreamReachingPastItsBufferIsDropped) {
  Rig rig;
  Collector out;
  EncodeTimes times;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  encoder.SetEncodeChrCallback(&times);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->data_offset = IntelEncTaskBytes() - 8;  // 16 bytes from here end 8 bytes past the buffer
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
  ASSERT_TRUE(times.WaitFor(2));
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->data_offset = 0;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 3), 0);
  ASSERT_TRUE(out.WaitFor(2));
  EXPECT_EQ(out.at(1).time_stamp, 3u);
  EXPECT_EQ(out.at(1).frame_type, 0);
}

TEST(H265HardEncoder, OversizedFramesAreDroppedAndTheNextIsAKeyFrame) {
  Rig rig;
  Collector out;
  EncodeTimes times;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  encoder.SetEncodeChrCallback(&times);
  VideoCodec s = HardSettings();
  s.startBitrate = 4000;  // the bitstream buffer takes the frame whole
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->output_bytes = H265HardEncoder::kMaxEncodedBytes;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(out.at(0).bytes.size(), H265HardEncoder::kMaxEncodedBytes) << "the largest frame still goes";
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->output_bytes = H265HardEncoder::kMaxEncodedBytes + 1;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
  ASSERT_TRUE(times.WaitFor(2));
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->output_bytes = 16;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 3), 0);
  ASSERT_TRUE(out.WaitFor(2));
  EXPECT_EQ(out.at(1).time_stamp, 3u);
  EXPECT_EQ(out.at(1).frame_type, 0);
  // Larger than the task's buffer: the buffer grows to the encoder's own size, and the frame is still too big.
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->output_bytes = IntelEncTaskBytes() + 100000;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 4), 0);
  ASSERT_TRUE(ovx_test::WaitUntil([&] {
    std::lock_guard lock(rig.script->lock);
    return rig.script->submitted_frame_types.size() == 4;
  }));
  ASSERT_TRUE(times.WaitFor(4));
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->output_bytes = 16;
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 5), 0);
  ASSERT_TRUE(out.WaitFor(3));
  EXPECT_EQ(out.at(2).time_stamp, 5u) << out.at(2).bytes.size();
  EXPECT_EQ(out.at(2).frame_type, 0);
}

// Release gives up after its drain wait and leaves the encoder running; the destructor still stops both
// threads (under ASan and TSan a thread left over a destroyed encoder fails here).
TEST(H265HardEncoder, AStuckQueueFailsReleaseButNotTheDestructor) {
  Rig rig;
  Collector out;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::thread opener;
  {
    H265HardEncoder encoder(rig.clock, 0, &rig.platform);
    encoder.RegisterEncodeCompleteCallback(&out);
    VideoCodec s = HardSettings();
    ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
    {
      std::lock_guard lock(rig.script->lock);
      rig.script->on_sync = [opened] { opened.wait(); };
    }
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
    EXPECT_EQ(encoder.Release(), -6);
    EXPECT_EQ(EncodeOne(encoder, 640, 360, 3), 0) << "everything keeps running";
    gate.set_value();
    EXPECT_TRUE(out.WaitFor(3)) << "the encoder kept running after the failed release";
    // Stuck again: the destructor's own drain gives up too, and it still stops both threads.
    std::promise<void> second_gate;
    std::shared_future<void> second = second_gate.get_future().share();
    {
      std::lock_guard lock(rig.script->lock);
      rig.script->on_sync = [second] { second.wait(); };
    }
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 4), 0);
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 5), 0);
    opener = std::thread([second_gate = std::move(second_gate)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(6000));
      second_gate.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(rig.script->live_components, 0);
}

TEST(H265HardEncoder, SameSettingsChangeNothingAndRatesResetInPlace) {
  Rig rig;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  EXPECT_EQ(encoder.SetRates(900, 30), -7);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  const int inits = rig.script->enc_inits;
  EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  s.startBitrate = 1200;  // without the hardware's own rate control nothing follows the rate
  EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  EXPECT_EQ(rig.script->enc_inits, inits);
  EXPECT_EQ(rig.script->enc_resets, 0);
  s.codecSpecific.H265Hard.internalBitrateCtrl = 1;
  s.startBitrate = 1500;
  EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  EXPECT_EQ(rig.script->enc_resets, 1);
  EXPECT_EQ(encoder.SetRates(1500, 30), -4) << "nothing changed";
  EXPECT_EQ(encoder.SetRates(1500, 61), -4);
  EXPECT_EQ(encoder.SetRates(2000, 15), 0);
  EXPECT_EQ(rig.script->enc_resets, 2);
  rig.script->enc_reset = MFX_ERR_DEVICE_FAILED;  // falls back to rebuilding every component
  EXPECT_EQ(encoder.SetRates(2500, 15), 0);
  EXPECT_EQ(rig.script->enc_inits, inits + 1);
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(out.at(0).frame_type, 0);
}

// The surfaces always hold the real picture: a turned or larger picture re-creates the encoder at its own
// size (under ASan an overrun of the copy fails here).
TEST(H265HardEncoder, ChangedPictureSizesRecreateAtTheRealSize) {
  Rig rig;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings(640, 360);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  struct Step {
    uint32_t w, h;
  } steps[] = {{640, 360}, {1280, 720}, {720, 1280}, {1280, 720}, {644, 362}};
  uint32_t stamp = 1;
  for (const Step& step : steps) {
    ASSERT_EQ(EncodeOne(encoder, step.w, step.h, stamp), 0) << step.w << "x" << step.h;
    ASSERT_TRUE(out.WaitFor(stamp));
    const Delivered d = out.at(stamp - 1);
    EXPECT_EQ(d.width, step.w);
    EXPECT_EQ(d.height, step.h);
    EXPECT_EQ(d.bytes[6], static_cast<uint8_t>(stamp));
    EXPECT_EQ(d.frame_type, 0) << "the first picture and every new size start with an IDR";
    std::lock_guard lock(rig.script->lock);
    EXPECT_EQ(rig.script->enc_init_info.back().Width, (step.w + 15) & ~15u);
    EXPECT_EQ(rig.script->enc_init_info.back().CropH, step.h);
    ++stamp;
  }
  uint32_t w = 0, h = 0;
  EXPECT_EQ(encoder.GetCodecResolution(&w, &h), 0);
  EXPECT_EQ(w, 644u);
  EXPECT_EQ(h, 362u);
  EXPECT_EQ(encoder.GetCodecResolution(nullptr, &h), -4);
}

TEST(H265HardEncoder, ACroppedPictureGoesThroughTheVppAndItsSourceSizeIsFollowed) {
  Rig rig;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings(640, 360);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  struct Step {
    uint32_t w, h, target_w, target_h;
  } steps[] = {{640, 360, 320, 180}, {1280, 720, 320, 180}, {1280, 720, 320, 180}};
  uint32_t stamp = 1;
  for (const Step& step : steps) {
    Picture picture(step.w, step.h, 9, 8, 7, stamp);
    picture.image.encode_width = step.target_w;
    picture.image.encode_height = step.target_h;
    int32_t type = 3;
    ASSERT_EQ(encoder.Encode(picture.image, nullptr, &type, 0), 0);
    ASSERT_TRUE(out.WaitFor(stamp));
    const Delivered d = out.at(stamp - 1);
    EXPECT_EQ(d.width, step.target_w);
    EXPECT_EQ(d.bytes[6], 9);
    EXPECT_EQ(d.bytes[7], 8);
    ++stamp;
  }
  std::lock_guard lock(rig.script->lock);
  EXPECT_EQ(rig.script->enc_init_info.back().Width, 320);
  EXPECT_EQ(rig.script->enc_init_info.back().Height, 192);
  EXPECT_EQ(rig.script->vpp_inits, 2) << "one VPP for the crop, one more for the new source size";
}

// Each failing step of the set-up refuses InitEncode with its status and leaves nothing behind; the next
// InitEncode, with the fault gone, works.
TEST(H265HardEncoder, EveryFailingSetUpCallRefusesCleanlyAndARetryWorks) {
  struct Case {
    const char* what;
    void (*fail)(FakeMsdkScript&, bool);
    int32_t expected;
  } cases[] = {
      {"no encode component", [](FakeMsdkScript& s, bool on) { s.no_encode = on; }, MFX_ERR_NULL_PTR},
      {"QueryIOSurf", [](FakeMsdkScript& s, bool on) { s.enc_query_iosurf = on ? MFX_ERR_UNSUPPORTED : MFX_ERR_NONE; },
       MFX_ERR_UNSUPPORTED},
      {"too few surfaces", [](FakeMsdkScript& s, bool on) { s.enc_surfaces = on ? 0 : 3; }, MFX_ERR_MEMORY_ALLOC},
      {"encode Init", [](FakeMsdkScript& s, bool on) { s.enc_init = on ? MFX_ERR_INVALID_VIDEO_PARAM : MFX_ERR_NONE; },
       MFX_ERR_INVALID_VIDEO_PARAM},
  };
  for (const Case& c : cases) {
    Rig rig;
    Collector out;
    {
      H265HardEncoder encoder(rig.clock, 0, &rig.platform);
      encoder.RegisterEncodeCompleteCallback(&out);
      VideoCodec s = HardSettings();
      c.fail(*rig.script, true);
      EXPECT_EQ(encoder.InitEncode(&s, 1, 1200, 0), c.expected) << c.what;
      EXPECT_EQ(EncodeOne(encoder, 640, 360, 1), -7) << c.what;
      EXPECT_EQ(encoder.Release(), -1) << c.what;
      EXPECT_EQ(rig.script->live_components, 0) << c.what;
      c.fail(*rig.script, false);
      ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0) << c.what;
      ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0) << c.what;
      ASSERT_TRUE(out.WaitFor(1)) << c.what;
      EXPECT_EQ(encoder.Release(), 0);
      EXPECT_EQ(encoder.Release(), -1);
      ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0) << "a released encoder starts again: " << c.what;
      ASSERT_EQ(EncodeOne(encoder, 640, 360, 3), 0) << c.what;
      ASSERT_TRUE(out.WaitFor(2)) << c.what;
      EXPECT_EQ(out.at(1).frame_type, 0) << c.what;
    }
    EXPECT_EQ(rig.script->live_components, 0) << c.what;
  }
}

// A VPP that asks for more output surfaces is drained after the picture: what it still held is encoded too.
// A VPP that wants more input drops the picture and gives its surface back.
TEST(H265HardEncoder, VppResultsAreFollowed) {
  Rig rig;
  Collector out;
  EncodeTimes times;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  encoder.SetEncodeChrCallback(&times);
  VideoCodec s = HardSettings(640, 360);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  const auto cropped = [&](uint32_t stamp) {
    Picture picture(640, 360, static_cast<uint8_t>(stamp), 6, 7, stamp);
    picture.image.encode_width = 320;
    picture.image.encode_height = 180;
    int32_t type = 3;
    return encoder.Encode(picture.image, nullptr, &type, 0);
  };
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->vpp_results = {MFX_ERR_MORE_SURFACE};
    rig.script->vpp_drain_results = {MFX_ERR_NONE, MFX_ERR_MORE_DATA};
  }
  ASSERT_EQ(cropped(1), 0);
  ASSERT_TRUE(out.WaitFor(2));
  EXPECT_EQ(out.at(0).time_stamp, 1u);
  EXPECT_EQ(out.at(1).time_stamp, 0u) << "the drained picture";
  EXPECT_EQ(out.at(1).bytes[6], 0xDD);
  ASSERT_TRUE(times.WaitFor(1));
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->vpp_results = {MFX_ERR_MORE_DATA, MFX_ERR_UNDEFINED_BEHAVIOR};
  }
  EXPECT_EQ(cropped(2), -1);
  EXPECT_EQ(cropped(3), -1);
  for (uint32_t stamp = 4; stamp < 10; ++stamp) {
    ASSERT_EQ(cropped(stamp), 0) << "surfaces and tasks of the dropped pictures came back";
    ASSERT_TRUE(out.WaitFor(stamp - 1));
  }
}

// A VPP that cannot be made or initialised refuses the cropped pictures (never copying a picture into a
// surface too small for it) until it can; then the crop works.
TEST(H265HardEncoder, AFailingVppRefusesCroppedPicturesUntilItWorks) {
  struct Case {
    const char* what;
    void (*fail)(FakeMsdkScript&, bool);
  } cases[] = {
      {"VPP Init", [](FakeMsdkScript& s, bool on) { s.vpp_init = on ? MFX_ERR_INVALID_VIDEO_PARAM : MFX_ERR_NONE; }},
      {"no VPP component", [](FakeMsdkScript& s, bool on) { s.no_vpp = on; }},
  };
  for (const Case& c : cases) {
    Rig rig;
    Collector out;
    H265HardEncoder encoder(rig.clock, 0, &rig.platform);
    encoder.RegisterEncodeCompleteCallback(&out);
    VideoCodec s = HardSettings(640, 360);
    ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
    const auto cropped = [&](uint32_t stamp) {
      Picture picture(640, 360, 5, 6, 7, stamp);
      picture.image.encode_width = 320;
      picture.image.encode_height = 180;
      int32_t type = 3;
      return encoder.Encode(picture.image, nullptr, &type, 0);
    };
    {
      std::lock_guard lock(rig.script->lock);
      c.fail(*rig.script, true);
    }
    EXPECT_LT(cropped(1), 0) << c.what;
    EXPECT_LT(cropped(2), 0) << c.what;
    {
      std::lock_guard lock(rig.script->lock);
      c.fail(*rig.script, false);
    }
    ASSERT_EQ(cropped(3), 0) << c.what;
    ASSERT_TRUE(out.WaitFor(1)) << c.what;
    EXPECT_EQ(out.at(0).width, 320u);
    EXPECT_EQ(out.at(0).bytes[6], 5);
    EXPECT_EQ(out.at(0).frame_type, 0);
  }
}

// A failed submission or a lost device makes the next picture rebuild the components first.
TEST(H265HardEncoder, FailedSubmissionsAndLostDevicesForceAReset) {
  for (bool submission : {true, false}) {
    Rig rig;
    Collector out;
    EncodeTimes times;
    H265HardEncoder encoder(rig.clock, 0, &rig.platform);
    encoder.RegisterEncodeCompleteCallback(&out);
    encoder.SetEncodeChrCallback(&times);
    VideoCodec s = HardSettings();
    ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
    const int inits = rig.script->enc_inits;
    {
      std::lock_guard lock(rig.script->lock);
      (submission ? rig.script->encode_results : rig.script->sync_results).push_back(MFX_ERR_DEVICE_FAILED);
    }
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
    ASSERT_TRUE(times.WaitFor(1));
    // The failed frame's task and surface came back: the reset drains and rebuilds.
    ASSERT_EQ(EncodeOne(encoder, 640, 360, 2), 0);
    ASSERT_TRUE(out.WaitFor(1));
    EXPECT_EQ(rig.script->enc_inits, inits + 1) << submission;
    EXPECT_EQ(out.at(0).frame_type, 0);
  }
}

TEST(H265HardEncoder, BusyEncoderDropsPicturesAndGivesEverythingBack) {
  Rig rig;
  rig.script->enc_surfaces = 1;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  // Hold the encode thread in the first synchronisation: the one surface stays in use.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> syncing{0};
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->on_sync = [&] {
      ++syncing;
      opened.wait();
    };
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(ovx_test::WaitUntil([&] { return syncing == 1; }));
  EXPECT_EQ(EncodeOne(encoder, 640, 360, 2), -4) << "no free surface";
  gate.set_value();
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(EncodeOne(encoder, 640, 360, 3), 0) << "the task of the dropped picture went back";
  ASSERT_TRUE(out.WaitFor(2));
  EXPECT_EQ(out.at(1).time_stamp, 3u);
}

class Reports final : public TraceReportCallback {
 public:
  Reports() {
    Trace::CreateTrace();
    Trace::SetTraceReportCallback(this);
  }
  ~Reports() override {
    Trace::SetTraceReportCallback(nullptr);
    Trace::ReturnTrace();
  }
  void Print(const char* tag, const char* text) override {
    std::lock_guard lock(lock_);
    lines_.push_back(std::string(tag) + "|" + text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Pictures dropped for want of a surface are counted per ten seconds; Release reports a bad window's count.
TEST(H265HardEncoder, ReleaseReportsTheWorstWindowOfMissingSurfaces) {
  Reports reports;
  Rig rig;
  rig.script->enc_surfaces = 1;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings();
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> syncing{0};
  {
    std::lock_guard lock(rig.script->lock);
    rig.script->on_sync = [&syncing, opened] {
      ++syncing;
      opened.wait();
    };
  }
  ASSERT_EQ(EncodeOne(encoder, 640, 360, 1), 0);
  ASSERT_TRUE(ovx_test::WaitUntil([&] { return syncing == 1; }));
  for (uint32_t stamp = 2; stamp <= 6; ++stamp) {
    EXPECT_EQ(EncodeOne(encoder, 640, 360, stamp), -4);
    rig.clock.AdvanceMs(1000);
  }
  rig.clock.AdvanceMs(10000);  // a new window: its one failure is no worse
  EXPECT_EQ(EncodeOne(encoder, 640, 360, 7), -4);
  gate.set_value();
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(encoder.Release(), 0);
  std::vector<std::string> tagged;
  for (const std::string& line : reports.lines()) {
    if (line.rfind("ENC_MAX_SURF_FAIL_TAG|", 0) == 0) tagged.push_back(line);
  }
  ASSERT_EQ(tagged.size(), 1u);
  EXPECT_EQ(tagged[0].rfind("ENC_MAX_SURF_FAIL_TAG|max free surface fail cnt in 10 secs[5], codeName[", 0), 0u)
      << tagged[0];
  EXPECT_NE(tagged[0].find("msdk version[1.35 "), std::string::npos) << tagged[0];
  EXPECT_NE(tagged[0].find("gpu[Intel(R) UHD Graphics 630]"), std::string::npos) << tagged[0];
}

// A VPP that keeps its input surfaces makes Encode wait for one; stopping the encoder ends that wait.
TEST(H265HardEncoder, ReleaseWakesAPictureWaitingForASurface) {
  Rig rig;
  rig.script->vpp_keeps_input_locked = true;
  rig.script->vpp_in_surfaces = 1;
  Collector out;
  H265HardEncoder encoder(rig.clock, 0, &rig.platform);
  encoder.RegisterEncodeCompleteCallback(&out);
  VideoCodec s = HardSettings(640, 360);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200, 0), 0);
  const auto cropped = [&](uint32_t stamp) {
    Picture picture(640, 360, 1, 2, 3, stamp);
    picture.image.encode_width = 320;
    picture.image.encode_height = 180;
    int32_t type = 3;
    return encoder.Encode(picture.image, nullptr, &type, 0);
  };
  ASSERT_EQ(cropped(1), 0);
  ASSERT_TRUE(out.WaitFor(1));
  std::atomic<int32_t> waiting_result{1};
  std::thread waiter([&] { waiting_result = cropped(2); });
  // The simulated clock never reaches the 300 s limit: only the release can end the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waiting_result, 1) << "still waiting";
  EXPECT_EQ(encoder.Release(), 0);
  waiter.join();
  // Woken in its wait (-4), or, on a machine slow to start the thread, refused by the released encoder.
  EXPECT_TRUE(waiting_result == -4 || waiting_result == -7) << waiting_result;
}

}  // namespace
}  // namespace ovx_engine
