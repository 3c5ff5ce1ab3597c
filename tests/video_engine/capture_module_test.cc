// Capturers over capture modules: the module's callbacks and observer follow each start and stop, a failed
// start leaves nothing registered, pictures from the module reach the capturer's hooks, and a camera's
// back-end is chosen by the device list at each start, switched on failure and by the mode watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_capture/video_capture_impl.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/managers/input_manager.h"

namespace ovx_engine {
namespace {

// A camera below the capture module base: starts fail while `failing_starts` lasts, with `fail_code`.
class ScriptedCamera final : public VideoCaptureImpl {
 public:
  ScriptedCamera(int32_t id, const Clock& clock) : VideoCaptureImpl(id, clock) { CVS_SetFrameRate(1, 60); }
  // Each attempt is counted before its outcome is decided, so `starts` includes the failed ones. A
  // scripted failure uses up one of `failing_starts` and returns before the base class hears of
  // the start.
  int32_t StartCapture(const VideoCaptureCapability& capability) override {
    starts.fetch_add(1);
    last_start = capability;
    if (failing_starts > 0) {
      --failing_starts;
      return fail_code;
    }
    VideoCaptureImpl::StartCapture(capability);
    started = true;
    return 0;
  }
  // Stopping clears the flag alone: the base class is not told, and `starts` keeps its count
  // across stops.
  int32_t StopCapture() override {
    started = false;
    return 0;
  }
  bool CaptureStarted() override { return started; }
  // The pointer is kept so that a test can play the mode watch by calling it directly, and the
  // base class still gets the registration.
  int32_t RegisterRestartCaptureCallback(RestartCaptureCallback* callback) override {
    restart = callback;
    return VideoCaptureImpl::RegisterRestartCaptureCallback(callback);
  }
  // Sends a flat picture with every byte at 77. An I420 picture takes one and a half bytes per
  // pixel, so 64x48 makes 64 * 48 * 3 / 2 = 4608 bytes.
  int32_t Push(uint32_t width, uint32_t height) {
    std::vector<uint8_t> picture(width * height * 3 / 2, 77);
    return Push(picture, width, height);
  }
  // The picture is passed on as writable memory, so a caller that compares contents afterwards
  // must keep its own copy.
  int32_t Push(std::vector<uint8_t>& picture, uint32_t width, uint32_t height) {
    VideoCaptureCapability info;
    info.width = width;
    info.height = height;
    info.rawType = RawVideoType::kI420;
    return IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), info, 0, 0);
  }

  // The counters and pointers that a test polls while a restart runs are atomic. The plain fields,
  // such as `failing_starts` and `fail_code`, are set by a test before the call that reads them.
  std::atomic<int> starts{0};
  VideoCaptureCapability last_start;
  int failing_starts = 0;
  int32_t fail_code = -1;
  std::atomic<bool> started{false};
  std::atomic<RestartCaptureCallback*> restart{nullptr};
  int32_t capture_type = 1;
  int32_t GetCaptureType() const override { return capture_type; }
  // The bytes are copied because the image belongs to the caller and may be gone when the test
  // looks at them.
  int32_t SetDeviceImage(const VideoFrame& image, int32_t frame_rate) override {
    image_width = image.Width();
    image_height = image.Height();
    image_bytes.assign(image.Buffer(), image.Buffer() + image.Length());
    return VideoCaptureImpl::SetDeviceImage(image, frame_rate);
  }
  int32_t image_width = 0, image_height = 0;
  std::vector<uint8_t> image_bytes;
  // Records the width of each request and answers success without passing it to the base class, so
  // a test can tell whether an encoder's size reached this module.
  int32_t CVS_SetResolution(uint16_t, uint32_t width, uint32_t) override {
    asked_widths.push_back(width);
    return 0;
  }
  std::vector<uint32_t> asked_widths;
};

// The width is stored before the count rises, so a test that has waited for `calls` reads the
// width of a picture already counted.
struct Hook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    width.store(info->width);
    calls.fetch_add(1);
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> width{0};
};

// Keeps a copy of the last picture it was shown.
struct CopyingHook : DataHook {
  // The count rises after the bytes are in place and under the same lock, so once `calls` is 1 or
  // more, Last() returns a complete picture.
  int32_t OnHookData(DataHookFrameInfo* info) override {
    std::lock_guard lock(mutex);
    bytes.assign(info->data, info->data + info->length);
    calls.fetch_add(1);
    return 0;
  }
  std::vector<uint8_t> Last() {
    std::lock_guard lock(mutex);
    return bytes;
  }
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  std::atomic<int> calls{0};
};

// As in the hook, the id is stored before the count, so a counted report has its id in place.
struct Observer : CaptureObserver {
  void ReportFrameRate(int32_t id, uint8_t) override {
    capture_id.store(id);
    rates.fetch_add(1);
  }
  void ReportNoPicture(int32_t, int32_t) override {}
  std::atomic<int> rates{0};
  std::atomic<int32_t> capture_id{0};
};

template <class Pred>
bool WaitFor(Pred pred) {
  return ovx_test::WaitUntil(pred);
}

CaptureCapability Vga() {
  CaptureCapability capability;
  capability.width = 640;
  capability.height = 480;
  capability.max_fps = 30;
  return capability;
}

// The same push, clock step and Process() call are repeated after a failed start, a good start and
// a stop. Only the middle round may produce a report, which shows that registration follows the
// start and not the order in which the application made its calls.
TEST(CaptureModuleTest, AnAttachedModuleRegistersAtEachStartAndAFailedStartLeavesItClean) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
  // The capturer must exist first, since the source takes the callbacks it provides. The camera is
  // declared before the capturer, so it is destroyed after it and outlives the source that uses
  // it.
  capturer.SetModuleSource(std::make_unique<CaptureModuleSource>(4097, CaptureBackend::Attached(camera), nullptr,
                                                                 capturer.ModuleCallbacks()));
  ASSERT_EQ(capturer.Init(), 0);
  Hook hook;
  capturer.RegisterCapDataHook(&hook);
  Observer observer;
  ASSERT_EQ(capturer.RegisterObserver(&observer), 0);  // before any start: applied when capture starts
  ASSERT_EQ(capturer.SetCaptureParam(Vga()), 0);

  // One failure is scripted, so it is used up by the next call and the start after it succeeds
  // without further setup.
  camera.failing_starts = 1;
  EXPECT_NE(capturer.StartProc(), 0);
  EXPECT_FALSE(capturer.Started());
  camera.Push(64, 48);  // nobody listens after the failed start
  // After a good start this same step of 1500 ms makes a frame rate report due, so a count of zero
  // here means that the observer was not left registered.
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 0);

  // A screen or attached module takes no back-end choice: the next start simply runs.
  ASSERT_EQ(capturer.StartProc(), 0);
  // The size was set once, before the failed start, and must still be there for the second
  // attempt.
  EXPECT_EQ(camera.last_start.width, 640u);
  // One failed attempt and one good one; a hidden retry would make this 3.
  EXPECT_EQ(camera.starts.load(), 2);
  // The module's decimator drops the second and third picture of its life.
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(33);
    ASSERT_EQ(camera.Push(64, 48), 0);
  }
  // The hook can be called after Push() has returned, so the test waits for the count instead of
  // reading it at once.
  ASSERT_TRUE(WaitFor([&] { return hook.calls.load() >= 1; }));
  EXPECT_EQ(hook.width.load(), 64u);
  // With the second and third pictures dropped, the count is settled once the first has arrived,
  // so it can serve as the baseline for the check after the stop.
  const int delivered = hook.calls.load();
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 1);
  EXPECT_EQ(observer.capture_id.load(), 4097);

  ASSERT_EQ(capturer.StopProc(), 0);
  clock.AdvanceMs(33);
  camera.Push(64, 48);
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 1);
  // Something that must not happen cannot be waited for, so a short real pause gives a stray
  // picture the time to show up. The simulated clock would not help here, as the other threads run
  // in real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(hook.calls.load(), delivered);
  // The hook is declared after the capturer and so is destroyed before it; it has to be taken out
  // while both still exist.
  capturer.DeregisterCapDataHook();
}

// An I420 picture whose luma is 50 and whose chroma rows (width / 2 bytes each) are 90 then 170.
struct DeviceImage : VideoFrame {
  DeviceImage(uint32_t width, uint32_t height) {
    // The chroma size is worked out from left to right, which matters for odd heights: 636x479
    // gives 318 * 479 / 2 = 76161 bytes per plane, not 318 * 239 = 76002. For 638x480 the planes
    // take 306240 and twice 76560 bytes.
    const uint32_t luma = width * height;
    const uint32_t chroma = width / 2 * height / 2;
    VerifyAndAllocate(luma + 2 * chroma);
    std::memset(Buffer(), 50, luma);
    std::memset(Buffer() + luma, 90, chroma);
    std::memset(Buffer() + luma + chroma, 170, chroma);
    SetLength(luma + 2 * chroma);
    SetWidth(static_cast<int32_t>(width));
    SetHeight(static_cast<int32_t>(height));
  }
};

// The capture size makes a temporal denoiser only for a module that hands out raw pictures; the raw pictures
// of a module that also codes its own pass unfiltered.
TEST(CaptureModuleTest, OnlyARawModuleGetsATemporalDenoiserForTheCaptureSize) {
  // Type 1 is the module with raw pictures only, and type 2 the one that also delivers coded
  // pictures. Each round builds a new camera and capturer, so no decimator or denoiser state is
  // carried over.
  for (const int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    ovx_test::SimulatedClock clock;
    ScriptedCamera camera(7, clock);
    camera.capture_type = type;
    ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
    capturer.SetModuleSource(std::make_unique<CaptureModuleSource>(4097, CaptureBackend::Attached(camera), nullptr,
                                                                   capturer.ModuleCallbacks()));
    ASSERT_EQ(capturer.Init(), 0);
    CopyingHook hook;
    capturer.RegisterCapDataHook(&hook);
    CaptureProcessParams params;
    params.denoise = 1;
    capturer.SetProcessParams(params);
    CaptureCapability capability = Vga();
    // The capture size is made equal to the size of the pushed picture, so that a denoiser made
    // for the capture size fits what arrives.
    capability.width = 64;
    capability.height = 48;
    ASSERT_EQ(capturer.SetCaptureParam(capability), 0);
    ASSERT_EQ(capturer.StartProc(), 0);
    // The fixed seed gives the same noise in each run. The values lie between 100 and 108, since
    // the remainder by 9 is 0 to 8.
    std::mt19937 random(3);
    std::vector<uint8_t> picture(64 * 48 * 3 / 2);
    for (auto& p : picture) p = static_cast<uint8_t>(100 + random() % 9);  // noise the denoiser smooths
    // Taken before the push, because the pushed buffer itself is handed over as writable and could
    // not serve as the reference.
    const std::vector<uint8_t> pushed = picture;
    // One picture is enough: it is the first in this camera's life, and the decimator starts
    // dropping with the second.
    ASSERT_EQ(camera.Push(picture, 64, 48), 0);
    ASSERT_TRUE(WaitFor([&] { return hook.calls.load() >= 1; }));
    const auto shown = hook.Last();
    // The hook may see more bytes than were pushed, so the comparison covers the first 4608. This
    // check keeps std::equal from reading past the end of a shorter picture.
    ASSERT_GE(shown.size(), pushed.size());
    // For type 1 the bytes must differ, which shows that the denoiser ran; for type 2 they must
    // match exactly.
    EXPECT_EQ(std::equal(pushed.begin(), pushed.end(), shown.begin()), type != 1);
    ASSERT_EQ(capturer.StopProc(), 0);
  }
}

// A width of 638 is two short of a multiple of four, so the image becomes 640 wide. The two planes
// kinds are padded differently: luma gains one column on each side, while chroma gains its single
// column on the right.
TEST(CaptureModuleTest, DeviceImagesAreWidenedToWholeGroupsOfFourColumns) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
  capturer.SetModuleSource(std::make_unique<CaptureModuleSource>(4097, CaptureBackend::Attached(camera), nullptr,
                                                                 capturer.ModuleCallbacks()));
  ASSERT_EQ(capturer.Init(), 0);

  ASSERT_EQ(capturer.SetCaptureDeviceImage(DeviceImage(638, 480)), 0);
  ASSERT_EQ(camera.image_width, 640);
  ASSERT_EQ(camera.image_height, 480);
  // 640 * 480 * 3 / 2 = 460800 bytes, against 459360 in the image that was given.
  ASSERT_EQ(camera.image_bytes.size(), 640u * 480 * 3 / 2);
  const uint8_t* luma = camera.image_bytes.data();
  // The first and last rows are both checked: a wrong stride would still pass in row 0 but would
  // have drifted by row 479. The added luma columns, 0 and 639, are black and the picture fills 1
  // to 638.
  for (uint32_t row : {0u, 479u}) {
    EXPECT_EQ(luma[row * 640], 0);
    EXPECT_EQ(luma[row * 640 + 1], 50);
    EXPECT_EQ(luma[row * 640 + 638], 50);
    EXPECT_EQ(luma[row * 640 + 639], 0);
  }
  // The first chroma plane begins at byte 307200 and its rows are now 320 bytes, of which the
  // first 319 come from the image.
  const uint8_t* chroma = luma + 640 * 480;
  EXPECT_EQ(chroma[0], 90);
  EXPECT_EQ(chroma[318], 90);
  EXPECT_EQ(chroma[319], 128);  // the added chroma column stays grey, at the right
  // The second chroma plane begins after 240 rows of 320 bytes, so its own value must appear
  // exactly there.
  EXPECT_EQ(chroma[240 * 320], 170);

  // Only the width decides: a width of whole groups goes through as it is.
  ASSERT_EQ(capturer.SetCaptureDeviceImage(DeviceImage(636, 479)), 0);
  // 636 is 159 groups of four, so nothing is added, and the odd height of 479 is not rounded
  // either.
  EXPECT_EQ(camera.image_width, 636);
  EXPECT_EQ(camera.image_height, 479);

  // This capturer was given no module source, so there is nothing to hand the image to and the
  // call fails.
  ViECapturer external(4098, 1, ViECapturer::Kind::kPushExternal, clock, nullptr);
  ASSERT_EQ(external.Init(), 0);
  EXPECT_EQ(external.SetCaptureDeviceImage(DeviceImage(64, 48)), -1);
}

// Stands in for the coding module and keeps what reached it.
struct RecordingCoder : EncoderCoding {
  int32_t Encode(const VideoFrame&) override {
    pictures.fetch_add(1);
    return 0;
  }
  int32_t EncodeTexture(const VideoTextureFrame& frame) override {
    std::lock_guard lock(mutex);
    textures.push_back(frame);
    return 0;
  }
  // The bytes must be copied, since the capturer takes the frame's memory back and reuses it for
  // the next one. The three vectors grow together under one lock, so one index means the same
  // frame in each of them.
  int32_t EncodeCoded(const EncodedImage& frame) override {
    std::lock_guard lock(mutex);
    coded.emplace_back(frame._buffer, frame._buffer + frame._length);
    coded_key.push_back(frame._frameType == kEncKeyFrame);
    coded_stamp.push_back(frame._timeStamp);
    return 0;
  }
  int32_t RequestKeyFrame() override { return 0; }
  int32_t StopEncoding() override { return 0; }
  int32_t RegisterSendCodec(VideoCodec&) override { return 0; }
  // Takes the mutex itself, and std::mutex is not recursive, so this must not be called by a
  // thread that already holds it.
  size_t texture_count() {
    std::lock_guard lock(mutex);
    return textures.size();
  }
  std::mutex mutex;
  std::vector<VideoTextureFrame> textures;
  std::vector<std::vector<uint8_t>> coded;
  std::vector<bool> coded_key;
  std::vector<uint32_t> coded_stamp;
  std::atomic<int> pictures{0};
};

// The data type decides which kind of input the encoder passes on; the tests switch between
// textures and coded frames by setting a new codec that differs in this field alone.
VideoCodec CodecTaking(uint32_t data_type) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 640;
  codec.height = 480;
  codec.maxFramerate = 60;
  codec.startBitrate = codec.maxBitrate = 1000;
  codec.dataType = data_type;
  return codec;
}

// Follows textures and then coded frames from the source to the coding module. Changing the
// codec's data type halfway swaps which of the two is let through, and the same capturer and
// encoder stay connected throughout.
TEST(CaptureModuleTest, TexturesAndCodedFramesReachAnEncoderWhoseCodecTakesThem) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  camera.capture_type = 2;  // raw and coded pictures
  ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
  capturer.SetModuleSource(std::make_unique<CaptureModuleSource>(4097, CaptureBackend::Attached(camera), nullptr,
                                                                 capturer.ModuleCallbacks()));
  ASSERT_EQ(capturer.Init(), 0);
  ViEEncoder encoder(1, 0, 1, clock, nullptr);
  // The reference is taken before the ownership moves to the encoder and stays usable for as long
  // as the encoder keeps this module.
  auto owned = std::make_unique<RecordingCoder>();
  RecordingCoder& coder = *owned;
  encoder.SetCodingModule(std::move(owned));
  ASSERT_EQ(encoder.SetEncoder(CodecTaking(kVideoCodecDataTexture)), 0);
  ASSERT_EQ(capturer.RegisterFrameCallback(0, &encoder), 0);
  ASSERT_EQ(capturer.SetCaptureParam(Vga()), 0);
  ASSERT_EQ(capturer.StartProc(), 0);

  // One texture through the capture thread at a time; the encoder's decimator may drop some of the first.
  auto through = [&](auto&& send) {
    // The count is read before sending, so the wait ends with a frame that came after it. Steps of
    // 20 ms make 50 frames a second, below the codec's 60. A failed ASSERT in here leaves the
    // lambda only, and the test goes on.
    const uint64_t before = encoder.frames_delivered();
    clock.AdvanceMs(20);
    send();
    ASSERT_TRUE(WaitFor([&] { return encoder.frames_delivered() > before; }));
  };
  // From the module, and pushed by the application.
  for (int32_t handle : {11, 0, 0})
    through([&] { ASSERT_EQ(camera.IncomingFrameTexture({handle, 3, 0, 640, 480, 0}), 0); });
  // For a texture the application passes no picture data; the capability carries it. The handle,
  // id and param given here come out as `handle`, `sharedHandle` and `subresource` of the texture
  // frame.
  CaptureCapability pushed = Vga();
  pushed.texture_handle = 12;
  pushed.texture_id = 4;
  pushed.texture_param = 9;
  pushed.raw_type = 17;
  through([&] { ASSERT_EQ(capturer.ViECaptureIncomingFrame(nullptr, pushed), 0); });
  // The encoder counts a frame as it takes it, before the coding module has it.
  ASSERT_TRUE(WaitFor([&] {
    // The lock lasts for a single poll, so the coding module can add its texture between two
    // polls. The check for empty must come first, because back() on an empty vector is undefined.
    std::lock_guard lock(coder.mutex);
    return !coder.textures.empty() && coder.textures.back().handle == 12u;
  }));
  // At least the first and last textures must have arrived, while those in between may have been
  // dropped. The exact number is kept to show later that no more are added.
  const size_t textures = coder.texture_count();
  ASSERT_GE(textures, 2u);
  {
    // The lock is taken after texture_count() has returned, since that call locks the same mutex.
    std::lock_guard lock(coder.mutex);
    EXPECT_EQ(coder.textures[0].handle, 11u);
    EXPECT_EQ(coder.textures[0].sharedHandle, 3u);
    const VideoTextureFrame& last = coder.textures.back();
    EXPECT_EQ(last.handle, 12u);
    EXPECT_EQ(last.sharedHandle, 4u);
    EXPECT_EQ(last.format, 1u);  // the texture-format flag of raw type 17
    EXPECT_EQ(last.subresource, 9u);
    EXPECT_EQ(last.width, 640u);
  }

  // A codec that takes the source's coding: coded frames go on, textures no longer do.
  ASSERT_EQ(encoder.SetEncoder(CodecTaking(kVideoCodecDataCoded)), 0);
  // A four-byte start code and then 0x65, whose low five bits are 5: an H.264 IDR slice, so the
  // frame must be recognised as a key frame.
  const uint8_t nal[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  VideoCaptureCapability info;
  info.width = 640;
  info.height = 480;
  info.codecType = 2;
  ASSERT_EQ(camera.IncomingFrameCoded(nal, sizeof(nal), info, 0), 0);
  // The next frame, shorter, goes into the memory the capturer handed back for the first.
  const int64_t second_ms = clock.NowMs() + 40;
  // The expected time was worked out before this step as now plus 40, so it equals the clock's
  // time when the second frame comes in.
  clock.AdvanceMs(40);
  // A three-byte start code this time, and 0x41 has 1 in its low five bits: a slice that is not
  // IDR, so no key frame. Being shorter than the first frame, it would also show leftover bytes if
  // the old length were kept.
  const uint8_t delta[] = {0, 0, 1, 0x41};
  ASSERT_EQ(camera.IncomingFrameCoded(delta, sizeof(delta), info, 1), 0);
  // A texture and then a raw picture behind it: once the picture is through, so is the texture.
  clock.AdvanceMs(20);
  ASSERT_EQ(camera.IncomingFrameTexture({13, 3, 0, 640, 480, 0}), 0);
  through([&] { ASSERT_EQ(camera.Push(64, 48), 0); });
  {
    std::lock_guard lock(coder.mutex);
    ASSERT_EQ(coder.coded.size(), 2u);  // handed on at once, on the module's thread
    EXPECT_EQ(coder.coded[0], std::vector<uint8_t>(std::begin(nal), std::end(nal)));
    EXPECT_TRUE(coder.coded_key[0]);
    EXPECT_EQ(coder.coded[1], std::vector<uint8_t>(std::begin(delta), std::end(delta)));
    EXPECT_FALSE(coder.coded_key[1]);
    // Each millisecond is 90 ticks, so 1000 ms would give 90000. The cast keeps the low 32 bits,
    // as the stamp wraps around.
    EXPECT_EQ(coder.coded_stamp[1], static_cast<uint32_t>(second_ms * 90));  // 90 kHz
    // The texture with handle 13 was sent under the new codec and must not have been added.
    EXPECT_EQ(coder.textures.size(), textures);
  }
  ASSERT_EQ(capturer.StopProc(), 0);
  // The encoder is declared after the capturer and so is destroyed first; it has to be taken out
  // of the capturer's list before that.
  ASSERT_EQ(capturer.DeregisterFrameCallback(&encoder), 0);
}

// The encoder and camera are declared outside the inner block, so both outlive the capturer. The
// test makes no call to undo the link, so the end of the capturer alone has to break it.
TEST(CaptureModuleTest, ASourceThatCodesItselfHearsTheEncodersSizeUntilItGoes) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  ViEEncoder encoder(1, 0, 1, clock, nullptr);
  encoder.SetCodingModule(std::make_unique<RecordingCoder>());
  ASSERT_EQ(encoder.SetEncoder(CodecTaking(kVideoCodecDataCoded)), 0);
  {
    ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
    capturer.SetModuleSource(std::make_unique<CaptureModuleSource>(4097, CaptureBackend::Attached(camera), nullptr,
                                                                   capturer.ModuleCallbacks()));
    ASSERT_EQ(capturer.Init(), 0);
    ASSERT_EQ(capturer.RegisterFrameCallback(0, &encoder), 0);
    // The encoder is given the module that the capturer currently uses, and from here on a new
    // codec size is passed to it.
    encoder.RegisterControlVideoSourceCB(capturer.GetCaptureModule());
    VideoCodec smaller = CodecTaking(kVideoCodecDataCoded);
    smaller.width = 320;
    smaller.height = 240;
    ASSERT_EQ(encoder.SetEncoder(smaller), 0);
    // The check stops the test before back() is called on an empty vector. 320 is the new width,
    // where the first codec had 640.
    ASSERT_FALSE(camera.asked_widths.empty());
    EXPECT_EQ(camera.asked_widths.back(), 320u);
  }
  // The capturer is gone: the encoder no longer reaches its module.
  camera.asked_widths.clear();
  // This changes the size back from 320 to 640, so a link that was still in place would have
  // recorded a width.
  ASSERT_EQ(encoder.SetEncoder(CodecTaking(kVideoCodecDataCoded)), 0);
  EXPECT_TRUE(camera.asked_widths.empty());
}

// Goes through the public interfaces instead of a capturer of its own, so it covers the
// translation of answers into return values and last errors as well as the way down to the module.
TEST(CaptureModuleTest, TheCaptureInterfacePassesStartAnswersOnAndReachesTheModule) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  EngineParts parts;
  parts.clock = &clock;
  VideoEngineImpl* engine = CreateVideoEngine(std::move(parts));
  ViEBase* base = ViEBase::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0);
  int32_t id = -1;
  ASSERT_EQ(capture->AllocateCaptureDevice(camera, id), 0);
  ASSERT_EQ(capture->SetCaptureParams(id, Vga()), 0);

  // Two failures are scripted. The first answers -1, which becomes the interface's general start
  // error; the second answers 5, which comes back unchanged both as the result and as the last
  // error. The third attempt succeeds.
  camera.failing_starts = 2;
  EXPECT_EQ(capture->StartCapture(id), -1);
  EXPECT_EQ(base->LastError(), kViECaptureDeviceStartFailed);
  camera.fail_code = 5;  // a module's own answer
  EXPECT_EQ(capture->StartCapture(id), 5);
  EXPECT_EQ(base->LastError(), 5);
  ASSERT_EQ(capture->StartCapture(id), 0);
  const int starts = camera.starts.load();
  EXPECT_EQ(capture->StartCapture(id), 0);  // already running: nothing is started again
  EXPECT_EQ(camera.starts.load(), starts);
  // The module counts a picture later than the interval the application sets as late; its input hook sees
  // every grabbed picture until it is taken away.
  ASSERT_EQ(capture->SetChrCapStatistics(id, 50), 0);
  // The hook is set after the start, and it counts the pictures that the decimator would drop too,
  // since it sits before that step.
  Hook input;
  ASSERT_EQ(capture->SetCapInputDataHook(id, &input, 0), 0);
  // Against the limit of 50 ms, the gaps of 33 are in time and the gap of 100 is late, which gives
  // the single late picture checked below.
  for (int64_t gap_ms : {33, 33, 100}) {
    clock.AdvanceMs(gap_ms);
    ASSERT_EQ(camera.Push(64, 48), 0);
  }
  ASSERT_EQ(capture->SetCapInputDataHook(id, nullptr, 0), 0);
  clock.AdvanceMs(33);
  ASSERT_EQ(camera.Push(64, 48), 0);
  // Four pictures were pushed but the last came after the hook was removed, so the hook has 3
  // while the module's own count is 4.
  EXPECT_EQ(input.calls.load(), 3);
  EXPECT_EQ(input.width.load(), 64u);
  ChrCaptureStatistics stats;
  ASSERT_EQ(capture->GetChrCapStatistics(id, stats), 0);
  EXPECT_EQ(stats.module_frames_in, 4u);
  EXPECT_EQ(stats.module_late_frames, 1u);
  // The modules of this platform turn no camera and draw no preview of their own.
  EXPECT_EQ(capture->RotateCamera(id, 1, 0), 0);
  EXPECT_EQ(capture->SetCapturePreviewDisplayMode(id, 1), -1);
  EXPECT_EQ(base->LastError(), kViECaptureDeviceUnknownError);
  // The device is stopped and released and the interfaces are given back before the engine is
  // deleted. The camera and clock are locals of this test, so the engine must be gone before they
  // are.
  ASSERT_EQ(capture->StopCapture(id), 0);
  ASSERT_EQ(capture->ReleaseCaptureDevice(id), 0);
  base->Release();
  capture->Release();
  VideoEngine* owned = engine;
  ASSERT_TRUE(VideoEngine::Delete(owned));
}

// One camera known to both back-ends, and a second whose id begins with the first's. The mode it answers
// (0 Media Foundation, 1 DirectShow) flips once per switch request.
class ScriptedDevices final : public VideoCaptureModule::DeviceInfo {
 public:
  int32_t Init() override { return 0; }
  uint32_t NumberOfDevices() override { return count.load(); }
  int32_t GetDeviceName(uint32_t number, char* name, uint32_t name_length, char* unique_id, uint32_t id_length, char*,
                        uint32_t) override {
    // A lower `count` hides cameras from the end of the list, so at 1 the camera numbered 1,
    // "usb-cam-1", is the one that disappears.
    if (number >= count.load()) return -1;
    snprintf(name, name_length, "Camera %u", number);
    // The longer id is listed first on purpose: a search that compared only the beginning of the
    // id would stop at "usb-cam-10" when asked for "usb-cam-1".
    snprintf(unique_id, id_length, "%s", number == 0 ? "usb-cam-10" : "usb-cam-1");
    return 0;
  }
  // Both back-ends know the camera by a name of their own, and the prefix lets the fixture check
  // that each camera object was made with the name that fits its back-end.
  int32_t GetWinDeviceName(const char* unique_id, std::string& mf, std::string& ds) override {
    mf = std::string("mf:") + unique_id;
    ds = std::string("ds:") + unique_id;
    return 0;
  }
  int32_t GetCameraMode(const VideoCaptureCapability&, const char*) override { return mode.load(); }
  // 1 - mode turns 0 into 1 and 1 into 0, so a second request would lead back to the first
  // back-end.
  void RequestSwitchCameraMode(const char*) override {
    switches.fetch_add(1);
    mode.store(1 - mode.load());
  }
  int32_t NumberOfCapabilities(const char*) override { return 0; }
  int32_t GetCapability(const char*, uint32_t, VideoCaptureCapability&) override { return -1; }
  int32_t GetOrientation(const char*, int32_t& orientation) override {
    orientation = 10;
    return 0;
  }
  int32_t GetBestMatchedCapability(const char*, const VideoCaptureCapability&, VideoCaptureCapability&) override {
    return -1;
  }
  int32_t GetBestMatchedCapabilityNew(const char*, const VideoCaptureCapability&, VideoCaptureCapability&) override {
    return -1;
  }
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return -1; }

  std::atomic<int32_t> mode{0};
  std::atomic<int> switches{0};
  std::atomic<uint32_t> count{2};  // the second camera is unplugged at 1
};

struct CameraFixture : ::testing::Test {
  // The factories capture `this` and keep plain pointers to the objects they hand over. The
  // manager's side owns those objects, so the pointers are good only while it keeps them.
  CameraFixture() {
    CaptureModuleFactory factory;
    factory.device_info = [this](int32_t) {
      auto owned = std::make_unique<ScriptedDevices>();
      devices = owned.get();
      return owned;
    };
    factory.camera = [this](int32_t, const char* device_id, int32_t backend) {
      // Each camera made replaces the earlier pointer for its back-end, so after a second device
      // has been created the pointers refer to that one.
      auto camera = std::make_unique<ScriptedCamera>(9, clock);
      (backend == VideoCaptureFactory::kMediaFoundation ? media_foundation : direct_show) = camera.get();
      EXPECT_EQ(std::string(device_id).substr(0, 3), backend == VideoCaptureFactory::kMediaFoundation ? "mf:" : "ds:");
      return camera;
    };
    factory.screen = [](int32_t) { return nullptr; };
    manager = std::make_unique<ViEInputManager>(1, clock, nullptr, nullptr, std::move(factory));
  }
  // The id must come from a successful creation, as the result is dereferenced unchecked. The
  // scope ends on return, so the reference holds only while the manager keeps the capturer.
  ViECapturer& Capturer(int32_t id) {
    ViEInputManagerScoped scope(*manager);
    return *scope.Capture(id);
  }

  ovx_test::SimulatedClock clock;
  ScriptedDevices* devices = nullptr;
  ScriptedCamera* media_foundation = nullptr;
  ScriptedCamera* direct_show = nullptr;
  // Declared last and therefore destroyed first, while the clock and the pointers that its objects
  // were built with still exist.
  std::unique_ptr<ViEInputManager> manager;
};

TEST_F(CameraFixture, CamerasAreFoundByTheirWholeIdAndOpenedOnce) {
  int32_t id = -1;
  // "usb-cam" is the beginning of both ids but equal to neither, so it must not be found. The
  // number after the id is its length: 7, 9 and 10 in this test.
  EXPECT_EQ(manager->CreateCaptureDevice("usb-cam", 7, id, 0), kViECaptureDeviceDoesNotExist);
  ASSERT_EQ(manager->CreateCaptureDevice("usb-cam-1", 9, id, 0), 0);
  EXPECT_STREQ(Capturer(id).CurrentDeviceName(), "usb-cam-1");
  int32_t again = -1;
  EXPECT_EQ(manager->CreateCaptureDevice("usb-cam-1", 9, again, 0), kViECaptureDeviceAlreadyAllocated);
  ASSERT_EQ(manager->CreateCaptureDevice("usb-cam-10", 10, again, 0), 0);
  EXPECT_NE(again, id);

  EXPECT_EQ(manager->NumberOfCaptureDevices(), 2);
  char name[32], unique_id[32];
  ASSERT_EQ(manager->GetCaptureDevice(1, name, sizeof(name), unique_id, sizeof(unique_id)), 0);
  EXPECT_STREQ(unique_id, "usb-cam-1");
  int32_t degrees = -1;
  ASSERT_EQ(manager->GetOrientation("usb-cam-1", degrees), 0);
  // The device list answers with 10, and the manager turns this into 180 degrees.
  EXPECT_EQ(degrees, 180);
}

// The device list's mode carries over from one start to the next: it begins at 0, a failed start
// flips it to 1, and the last start therefore begins on DirectShow.
TEST_F(CameraFixture, TheDeviceListChoosesTheBackEndAndAFailedStartSwitchesOnceUnlessTheAnswerForbidsIt) {
  int32_t id = -1;
  ASSERT_EQ(manager->CreateCaptureDevice("usb-cam-1", 9, id, 0), 0);
  ViECapturer& capturer = Capturer(id);
  ASSERT_EQ(capturer.SetCaptureParam(Vga()), 0);
  // Both cameras exist as soon as the device is created, before any start, so a switch changes
  // which one is used and does not have to make one.
  ASSERT_NE(media_foundation, nullptr);
  ASSERT_NE(direct_show, nullptr);

  ASSERT_EQ(capturer.StartProc(), 0);
  EXPECT_TRUE(media_foundation->started.load());
  EXPECT_EQ(capturer.GetCaptureModule(), media_foundation);
  ASSERT_EQ(capturer.StopProc(), 0);
  EXPECT_FALSE(media_foundation->started.load());

  // Media Foundation fails: the device list is asked to switch and DirectShow starts.
  media_foundation->failing_starts = 1;
  // A single call covers the failure, the switch request and the second attempt, so the caller
  // sees success. The mode goes from 0 to 1 on the way.
  ASSERT_EQ(capturer.StartProc(), 0);
  EXPECT_EQ(devices->switches.load(), 1);
  EXPECT_TRUE(direct_show->started.load());
  EXPECT_EQ(capturer.GetCaptureModule(), direct_show);
  ASSERT_EQ(capturer.StopProc(), 0);

  // This answer is not retried on the other back-end.
  direct_show->failing_starts = 1;
  // The value is too large for a positive int32_t, so it is written as unsigned and cast, which
  // makes the answer negative.
  direct_show->fail_code = static_cast<int32_t>(0x80000004u);
  EXPECT_NE(capturer.StartProc(), 0);
  // The count is still the 1 from the earlier switch, so this failure asked for none, and the
  // other camera was left alone.
  EXPECT_EQ(devices->switches.load(), 1);
  EXPECT_FALSE(capturer.Started());
  EXPECT_FALSE(media_foundation->started.load());
}

TEST_F(CameraFixture, TheModeWatchRestartsOnTheSameBackEndOrSwitchesWhenAsked) {
  int32_t id = -1;
  ASSERT_EQ(manager->CreateCaptureDevice("usb-cam-1", 9, id, 0), 0);
  ViECapturer& capturer = Capturer(id);
  ASSERT_EQ(capturer.SetCaptureParam(Vga()), 0);
  ASSERT_EQ(capturer.StartProc(), 0);
  // The camera kept the callback that the start registered; calling it plays the part of the mode
  // watch.
  RestartCaptureCallback* restart = media_foundation->restart.load();
  ASSERT_NE(restart, nullptr);

  restart->RestartCamera();
  // The restart may finish after the call has returned, so the test waits for it. Two starts are
  // the one made by StartProc() and this restart.
  ASSERT_TRUE(WaitFor([&] { return media_foundation->starts.load() == 2; }));
  EXPECT_EQ(devices->switches.load(), 0);

  restart->SwitchCameraMode();
  // Waiting for the second camera to run comes first, because the checks below describe the state
  // once the switch is over.
  ASSERT_TRUE(WaitFor([&] { return direct_show->started.load(); }));
  EXPECT_EQ(devices->switches.load(), 1);
  EXPECT_FALSE(media_foundation->started.load());
  EXPECT_TRUE(capturer.Started());
  // The module that lost the start no longer holds the capturer's callbacks.
  EXPECT_EQ(capturer.GetCaptureModule(), direct_show);
}

// The engine's device monitor polls the camera list it hands over and tells the capture interface's callback
// of a camera that went or came back; the first poll after registering, and polls after deregistering, tell
// nothing.
TEST(CaptureModuleTest, TheDeviceMonitorReportsCamerasThatGoAndCome) {
  ovx_test::SimulatedClock clock;
  ScriptedDevices* devices = nullptr;
  EngineParts parts;
  parts.clock = &clock;
  // The lambda refers to the locals of this test, so they must outlive the engine that holds it;
  // the engine is deleted at the end of the test for that reason too.
  parts.capture_modules.device_info = [&](int32_t) {
    auto owned = std::make_unique<ScriptedDevices>();
    devices = owned.get();
    return owned;
  };
  VideoEngineImpl* engine = CreateVideoEngine(std::move(parts));
  ViEBase* base = ViEBase::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0);
  ASSERT_NE(devices, nullptr);
  struct Changes : VideoCaptureDeviceChange {
    void OnCapDeviceChange() override {}
    // The id is stored as a string of its own, so the list does not depend on how long the record
    // lasts.
    void OnCapDeviceChangeHandle(const DeviceChangeRecord& record) override {
      seen.push_back({record.unique_id, record.state});
    }
    std::vector<std::pair<std::string, DeviceState>> seen;
  } changes;
  ASSERT_EQ(capture->RegisterDeviceChangeCallback(&changes), 0);
  DeviceMonitorModule& monitor = engine->shared().device_monitor();
  // The test calls Process() itself, so each poll happens at a known point between two changes of
  // the device list.
  monitor.Process();
  EXPECT_TRUE(changes.seen.empty());
  devices->count = 1;
  monitor.Process();
  devices->count = 2;
  monitor.Process();
  const std::vector<std::pair<std::string, DeviceState>> expected = {{"usb-cam-1", DeviceState::kRemoved},
                                                                     {"usb-cam-1", DeviceState::kArrived}};
  // The whole list is compared, so a missing, repeated or swapped report fails, as does any word
  // about "usb-cam-10", which stayed connected.
  EXPECT_EQ(changes.seen, expected);
  ASSERT_EQ(capture->DeregisterDeviceChangeCallback(&changes), 0);
  // The camera goes away once more, which would have been reported before; the two earlier entries
  // must remain the only ones.
  devices->count = 1;
  monitor.Process();
  EXPECT_EQ(changes.seen.size(), 2u);
  base->Release();
  capture->Release();
  VideoEngine* owned = engine;
  ASSERT_TRUE(VideoEngine::Delete(owned));
}

}  // namespace
}  // namespace ovx_engine
