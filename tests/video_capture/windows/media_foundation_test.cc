// The Media Foundation loader and camera list as far as a machine without cameras shows them.
#include <windows.h>

#include <gtest/gtest.h>

#include <mfapi.h>

#include "video_capture/video_capture.h"
#include "video_capture/windows/device_info_mf.h"
#include "video_capture/windows/mf_loader.h"

namespace ovx_engine {
namespace {

TEST(MediaFoundationTest, LoadsAndListsNoCameraHere) {
  ASSERT_TRUE(MFManagerSingleton::Instance().Usable());
  auto info = VideoCaptureFactory::CreateDeviceInfo(1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->NumberOfDevices(), 0u);
  char name[256], id[256];
  EXPECT_EQ(info->GetDeviceName(0, name, sizeof name, id, sizeof id), -1);
  // A camera that is not listed is neither opened nor asked for its capabilities. This machine's own device
  // source is never reached: where it is missing, calling it does not return.
  EXPECT_EQ(info->NumberOfCapabilities("\\\\?\\usb#missing"), -1);
  EXPECT_EQ(VideoCaptureFactory::Create(1, "\\\\?\\usb#missing"), nullptr);
}

TEST(MediaFoundationTest, MissingEntryPointsFailInsteadOfCrashing) {
  MFManagerSingleton& mf = MFManagerSingleton::Instance();
  const MediaFoundationSlots saved = mf.Slots();
  MediaFoundationSlots partial = saved;
  partial.tenum_ex = nullptr;  // resolved but never called: still required
  mf.SetSlots(partial);
  EXPECT_FALSE(mf.Usable());
  mf.SetSlots(MediaFoundationSlots{});
  IMFAttributes* attributes = nullptr;
  EXPECT_TRUE(FAILED(mf.CallMFCreateAttributesFunc(&attributes, 1)));
  EXPECT_TRUE(FAILED(mf.CallMFStartupFunc()));
  {
    DeviceInfoWindowsMF info(2);
    EXPECT_EQ(info.NumberOfDevices(), 0u);
  }
  mf.SetSlots(saved);
  EXPECT_TRUE(mf.Usable());
}

TEST(MediaFoundationTest, SubtypesMapToRawTypes) {
  struct Case {
    DWORD code;
    RawVideoType type;
  } const cases[] = {{MAKEFOURCC('N', 'V', '1', '2'), RawVideoType::kNV12},
                     {MAKEFOURCC('Y', 'U', 'Y', '2'), RawVideoType::kYUY2},
                     {MAKEFOURCC('d', 'v', 's', 'd'), RawVideoType::kYUY2},
                     {22, RawVideoType::kARGB},
                     {20, RawVideoType::kRGB24},
                     {MAKEFOURCC('H', '2', '6', '4'), RawVideoType::kUnknown}};
  for (const Case& c : cases) {
    GUID subtype = MFVideoFormat_Base;
    subtype.Data1 = c.code;
    EXPECT_EQ(RawVideoTypeFromSubtype(subtype), c.type) << c.code;
  }
}

}  // namespace
}  // namespace ovx_engine
