// The Media SDK support code over a scripted runtime: the support decision and its probe, sessions,
// default parameters and the surface pools.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fake_msdk.h"
#include "support/simulated_clock.h"
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"
#include "video_coding/codecs/h265/msdk/frame_allocator.h"
#include "video_coding/codecs/h265/msdk/msdk_platform.h"

namespace ovx_engine {
namespace {

using ovx_test::FakeMsdkRuntime;
using ovx_test::FakeMsdkScript;

// The runtime is handed over to the platform, so the test keeps its own shared hold on the script
// to change answers and read counters later. Members are built in the order declared: the clock
// and the script must come before the platform that takes them, and they outlive it.
struct Rig {
  Rig(std::string os, DisplayAdapterTable adapters, bool runtime = true)
      : script(std::make_shared<FakeMsdkScript>()),
        platform(runtime ? std::make_unique<FakeMsdkRuntime>(script) : nullptr, clock,
                 [os, adapters](std::string& os_name, DisplayAdapterTable& table) {
                   os_name = os;
                   table = adapters;
                 }) {}
  ovx_test::SimulatedClock clock;
  std::shared_ptr<FakeMsdkScript> script;
  MsdkPlatform platform;
};

// Some rows pair up on close cases. The listed driver 25.20.100.6615 rules out an Intel adapter,
// but 25.20.100.66150 passes although it starts with the same text, so the match is on the whole
// version. The listed text on another vendor's adapter does not count against the Intel one beside
// it.
TEST(HwEncodeSupport, AdaptersDriversSystemAndProbeDecide) {
  struct Case {
    const char* what;
    DisplayAdapterTable adapters;
    std::string os;
    bool runtime;
    bool supported;
    bool probed;
  } cases[] = {
      {"good Intel", {{"Intel(R) Iris(R) Xe Graphics", "30.0.101.1191"}}, "Microsoft Windows 10 Pro", true, true, true},
      {"black-listed driver",
       {{"Intel(R) UHD Graphics", "25.20.100.6615"}},
       "Microsoft Windows 10",
       true,
       false,
       false},
      {"longer driver text", {{"Intel(R) UHD Graphics", "25.20.100.66150"}}, "Microsoft Windows 10", true, true, true},
      {"listed driver on another vendor",
       {{"Other Vendor GPU", "25.20.100.6615"}, {"Intel(R) HD Graphics", "26.20.100.7000"}},
       "Microsoft Windows 11",
       true,
       true,
       true},
      {"Windows 8.1", {{"Intel(R) HD Graphics", "20.19.15.4531"}}, "Microsoft Windows 8.1 Pro", true, false, false},
      {"Windows 7", {{"Intel(R) HD Graphics", "20.19.15.4531"}}, "Microsoft Windows 7", true, false, false},
      {"no Intel adapter", {{"Other Vendor GPU", "1.0"}}, "Microsoft Windows 10", true, false, false},
      {"no runtime", {{"Intel(R) HD Graphics", "27.20.100.1"}}, "Microsoft Windows 10", false, false, true},
  };
  for (const Case& c : cases) {
    Rig rig(c.os, c.adapters, c.runtime);
    EXPECT_EQ(H265HardEncoder::SupporHwEncode(rig.platform), c.supported) << c.what;
    // The row without a runtime reaches the probe, but no fake is there to count a call, so both
    // flags are needed to expect one.
    EXPECT_EQ(rig.script->init_ex_calls > 0, c.probed && c.runtime) << c.what;
    const int calls = rig.script->init_ex_calls;
    EXPECT_EQ(H265HardEncoder::SupporHwEncode(rig.platform), c.supported) << c.what;
    EXPECT_EQ(rig.script->init_ex_calls, calls) << "the answer is kept: " << c.what;
  }
}

TEST(HwEncodeSupport, ProbeFailsOnEachBadRuntimeFact) {
  struct Case {
    const char* what;
    void (*spoil)(FakeMsdkScript&);
  } cases[] = {
      {"InitEx fails", [](FakeMsdkScript& s) { s.init_ex = MFX_ERR_UNSUPPORTED; }},
      {"software implementation", [](FakeMsdkScript& s) { s.impl = MFX_IMPL_SOFTWARE; }},
      {"one function missing", [](FakeMsdkScript& s) { s.missing = {"MFXVideoUSER_GetPlugin"}; }},
      {"API major 0", [](FakeMsdkScript& s) { s.version.Major = 0; }},
      {"encode Init rejects the defaults", [](FakeMsdkScript& s) { s.enc_init = MFX_ERR_INVALID_VIDEO_PARAM; }},
      {"encode Query rejects the defaults", [](FakeMsdkScript& s) { s.enc_query = MFX_ERR_UNSUPPORTED; }},
      {"VPP Query rejects the defaults", [](FakeMsdkScript& s) { s.vpp_query = MFX_ERR_UNSUPPORTED; }},
      {"no VPP component", [](FakeMsdkScript& s) { s.no_vpp = true; }},
  };
  for (const Case& c : cases) {
    Rig rig("Microsoft Windows 10", {{"Intel(R) HD Graphics", "27.20.100.1"}});
    c.spoil(*rig.script);
    EXPECT_EQ(rig.platform.SupportMsdkEncoder(), 0) << c.what;
  }
  // The same rig with nothing spoiled must pass; without this, the zeros above could come from a
  // set-up that fails for every row.
  Rig good("Microsoft Windows 10", {{"Intel(R) HD Graphics", "27.20.100.1"}});
  EXPECT_EQ(good.platform.SupportMsdkEncoder(), 1);
  EXPECT_EQ(good.script->live_components, 0) << "the proofs close what they made";
}

// A runtime that hangs in its session set-up costs the caller one second, and its late answer counts for
// nobody.
TEST(HwEncodeSupport, AHangingProbeTimesOutAndItsLateAnswerIsIgnored) {
  Rig rig("Microsoft Windows 10", {{"Intel(R) HD Graphics", "27.20.100.1"}});
  std::promise<void> release;
  // The hook captures this by copy, which a plain future does not allow; each copy waits on the
  // same release.
  std::shared_future<void> released = release.get_future().share();
  rig.script->on_init_ex = [released] { released.wait(); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.platform.SupportMsdkEncoder(), 0);
  // Measured on the real clock, as the simulated one is not advanced here: the caller waited out
  // the limit and was not refused early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(MsdkPlatform::kProbeWaitMs));
  {
    // The first probe is still held in the hook on another thread, so the script is changed under
    // its lock.
    std::lock_guard lock(rig.script->lock);
    rig.script->on_init_ex = nullptr;
  }
  release.set_value();  // the first probe finishes now, successfully, for a caller long gone
  // The next call probes afresh; the sessions the late probe made serve it.
  EXPECT_EQ(rig.platform.SupportMsdkEncoder(), 1);
}

TEST(MsdkSessions, OneSessionPerMemoryTypeAndProfileOneDefaults) {
  Rig rig("Microsoft Windows 10", {{"Intel(R) HD Graphics", "27.20.100.1"}});
  IntelMsdkSessionFactory& sessions = rig.platform.sessions();
  // The value 5 only borrows the system-memory session: null while there is none, the same pointer
  // once it exists. It makes none itself, which the single InitEx call below confirms.
  EXPECT_EQ(sessions.Instance(5), nullptr) << "no system-memory session yet, none made";
  IntelMsdkSession* system = sessions.Instance(SYSTEM_MEMORY);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(sessions.Instance(SYSTEM_MEMORY), system);
  EXPECT_EQ(sessions.Instance(5), system);
  EXPECT_EQ(rig.script->init_ex_calls, 1);
  // No Direct3D device of our own: the video-memory types are refused, and a later call tries again.
  EXPECT_EQ(sessions.Instance(D3D9_MEMORY), nullptr);
  EXPECT_EQ(sessions.Instance(D3D9_MEMORY), nullptr);
  // One call for the system session and one for each refused D3D9 request, 1 + 2 = 3; a remembered
  // refusal would have left the count at 2.
  EXPECT_EQ(rig.script->init_ex_calls, 3);
  mfxPlatform platform{};
  mfxVersion version{};
  system->QueryBasicInfo(&platform, &version);
  EXPECT_EQ(version.Major, 1);
  EXPECT_EQ(version.Minor, 35);
  EXPECT_EQ(platform.CodeName, MFX_PLATFORM_ICELAKE);

  VidParamsProviderFactory& providers = rig.platform.providers();
  EXPECT_EQ(providers.GetDefaultEncParams(D3D9_MEMORY), nullptr);
  const MfxVideoParams* params = providers.GetDefaultEncParams(SYSTEM_MEMORY);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->param().mfx.CodecProfile, MFX_PROFILE_HEVC_MAIN) << "H.265 Main, never the H.264 profile 100";
  EXPECT_EQ(params->param().mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_HEVC));
  EXPECT_EQ(params->param().NumExtParam, 3);
  EXPECT_EQ(providers.GetDefaultEncProvider(D3D11_MEMORY), providers.GetDefaultEncProvider(SYSTEM_MEMORY));
  const MfxVideoParams* vpp = providers.GetDefaultVppParams(SYSTEM_MEMORY);
  ASSERT_NE(vpp, nullptr);
  EXPECT_EQ(vpp->param().NumExtParam, 0) << "the do-not-use list is only for the proof";
  // Media SDK frame heights go in multiples of 16, and 1088 is 68 x 16.
  EXPECT_EQ(vpp->param().vpp.Out.Height, 1088);
}

TEST(MsdkSessions, RejectedDefaultsAreNeverCached) {
  Rig rig("Microsoft Windows 10", {{"Intel(R) HD Graphics", "27.20.100.1"}});
  rig.script->enc_init = MFX_ERR_INVALID_VIDEO_PARAM;
  VidParamsProviderFactory& providers = rig.platform.providers();
  EXPECT_EQ(providers.GetDefaultEncParams(SYSTEM_MEMORY), nullptr);
  EXPECT_EQ(providers.GetDefaultEncParams(SYSTEM_MEMORY), nullptr);
  // Unlike a refused session, which is tried again on the next call, a failed proof is remembered:
  // the second request gets null without another encode Init.
  EXPECT_EQ(rig.script->enc_inits, 1) << "the provider is made and proven once";
}

// ---- surfaces ----

struct Pool {
  // Members are built as declared, clock first, since the pool handle takes it; on the way out the
  // handle goes before the allocator that filled it. The tests check status before they touch the
  // pool, because a failed set-up leaves the first error there.
  explicit Pool(uint16_t count, mfxU32 fourcc = MFX_FOURCC_NV12) : pool(clock) {
    mfxFrameAllocRequest request{};
    request.Info.FourCC = fourcc;
    request.Info.Width = 64;
    request.Info.Height = 32;
    request.Info.CropW = 64;
    request.Info.CropH = 32;
    // Minimum and suggestion are equal, so the allocator has no range to pick from and a test can
    // expect to run out after this many surfaces.
    request.NumFrameSuggested = request.NumFrameMin = count;
    status = allocator.Init();
    if (status == MFX_ERR_NONE) status = allocator.AllocFrame(request, pool);
  }
  ovx_test::SimulatedClock clock;
  FrameAllocator allocator{0, SYSTEM_MEMORY};
  SurfaceHandle pool;
  mfxStatus status;
};

// Surface a is followed through its count: Dequeue makes it 1, ForceDequeue 2, two Queue calls
// bring it back to 0 and a third is refused. The pool can be freed only once a and b are both at
// 0.
TEST(SurfacePool, UseCountsGuardTheSurfaces) {
  Pool p(2);
  ASSERT_EQ(p.status, MFX_ERR_NONE);
  GraphicSurface* a = p.pool.Dequeue();
  GraphicSurface* b = p.pool.Dequeue();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(p.pool.Dequeue(), nullptr) << "every surface in use";
  EXPECT_EQ(p.pool.AllQueued(), 0);
  EXPECT_EQ(p.pool.Release(), kMsdkStillInUse);
  EXPECT_EQ(p.allocator.FreeFrame(p.pool), kMsdkStillInUse) << "the pool stays registered";
  uint64_t count = 0;
  EXPECT_EQ(p.pool.ForceDequeue(a, &count), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(p.pool.Queue(a), 1);
  EXPECT_EQ(p.pool.Queue(a), 1);
  EXPECT_EQ(p.pool.Queue(a), 0) << "count already 0";
  EXPECT_EQ(p.pool.Queue(b), 1);
  EXPECT_EQ(p.pool.AllQueued(), 1);
  EXPECT_EQ(p.allocator.FreeFrame(p.pool), MFX_ERR_NONE);
  EXPECT_EQ(p.allocator.FreeFrame(p.pool), MFX_ERR_NOT_FOUND);
  EXPECT_EQ(p.pool.Dequeue(), nullptr) << "not initialised";
}

TEST(SurfacePool, MapGivesTheNv12PlanesAndRefusesOtherFormats) {
  Pool p(1);
  ASSERT_EQ(p.status, MFX_ERR_NONE);
  GraphicSurface* s = p.pool.Dequeue();
  ASSERT_NE(s, nullptr);
  MappedSurfaceView view;
  ASSERT_EQ(s->Map(&view), MFX_ERR_NONE);
  EXPECT_EQ(view.format, MappedSurfaceView::kNv12);
  EXPECT_EQ(view.width, 64u);
  EXPECT_EQ(view.height, 32u);
  EXPECT_EQ(view.planes[0], s->surface().Data.Y);
  EXPECT_EQ(view.planes[2], s->surface().Data.UV);
  ASSERT_GE(view.pitch, 64u);
  // NV12 chroma has half the rows, 32 / 2 = 16, each with 64 bytes of interleaved U and V, so the
  // last byte is row 15, column 63; at a pitch of 64 that is offset 1023.
  view.planes[2][view.pitch * 15 + 63] = 1;  // the last chroma byte is inside the allocation
  s->surface().Info.FourCC = MFX_FOURCC_YUY2;
  EXPECT_EQ(s->Map(&view), MFX_ERR_UNSUPPORTED);
  p.pool.Queue(s);
}

TEST(SurfacePool, FreeSurfaceWaitEndsAtItsLimitOrWhenWoken) {
  Pool p(1);
  ASSERT_EQ(p.status, MFX_ERR_NONE);
  GraphicSurface* s = p.pool.GetFreeSurface();
  ASSERT_NE(s, nullptr);
  // GetFreeSurface leaves no use behind: the last check gets the same surface again with no Queue
  // in between. Locked is what makes it busy for the waiters.
  s->surface().Data.Locked = 1;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_EQ(p.pool.GetFreeSurface(), nullptr);
    done = true;
  });
  // Real time, to let the waiter get into its wait. The simulated clock stands still meanwhile, so
  // the limit cannot run out by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  p.clock.AdvanceMs(SurfaceHandle::kFreeSurfaceWaitMs);  // five minutes pass in no time
  waiter.join();
  // This wait has to end through Wake, because the clock is not advanced again.
  std::thread woken([&] { EXPECT_EQ(p.pool.GetFreeSurface(), nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  p.pool.Wake();
  woken.join();
  s->surface().Data.Locked = 0;
  p.pool.ClearWake();
  EXPECT_EQ(p.pool.GetFreeSurface(), s);
}

}  // namespace
}  // namespace ovx_engine
