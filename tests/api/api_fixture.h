/*
 * Gives each test an initialised engine API backed by its own FakeEngine. SetUp installs the
 * factory before initialising, and TearDown undoes both in reverse order, while engine_ still
 * exists.
 */
#pragma once
// A started engine on the fake engine, torn down after each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/engine_factory.h"
#include "api/fake_engine.h"
#include "ovx/video_engine.h"

namespace ovx_test {

inline OVX_V_INIT_PARAMS_MCU InitParams(int32_t level = 4) {
  OVX_V_INIT_PARAMS_MCU params{};
  params.eLogLevel = level;
  params.uiLogSize = 16 * 1024 * 1024;
  std::strcpy(params.szLogDirectory, "/tmp/ovx_api_test");
  // Made here so that the log directory exists before the engine is initialised with it.
  std::filesystem::create_directories(params.szLogDirectory);
  return params;
}

class ApiTest : public testing::Test {
 protected:
  void SetUp() override {
    ovx_api::SetEngineFactory(&engine_);
    OVX_V_INIT_PARAMS_MCU params = InitParams();
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  }
  void TearDown() override {
    int32_t count = 0;
    // Exits once per outstanding init: a test that initialised twice more leaves 3, so three exits
    // follow. A count of 0 exits none.
    OVX_V_Engine_GetInitCount_MCU(&count);
    while (count-- > 0) OVX_V_Engine_Exit_MCU();
    ovx_api::SetEngineFactory(nullptr);
  }

  OVX_V_HANDLE CreateEncoder(int32_t external = 0, uint32_t type = OVX_V_DATATYPE_RTP_RTCP_MCU) {
    OVX_V_HANDLE handle = nullptr;
    // A failed create marks the test as failed but does not stop it.
    EXPECT_EQ(OVX_V_Encoder_Create_MCU(&handle, external, type), 0);
    return handle;
  }
  OVX_V_HANDLE CreateDecoder(int32_t external = 1, uint32_t type = OVX_V_DATATYPE_RTP_RTCP_MCU) {
    OVX_V_HANDLE handle = nullptr;
    EXPECT_EQ(OVX_V_Decoder_Create_MCU(&handle, external, type), 0);
    return handle;
  }
  OVX_V_HANDLE CreateExternalCapture() {
    OVX_V_HANDLE handle = nullptr;
    EXPECT_EQ(OVX_V_Capture_Create_MCU(&handle, nullptr, 0), 0);
    return handle;
  }

  FakeEngine engine_;
};

}  // namespace ovx_test
