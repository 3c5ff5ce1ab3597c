#pragma once
// How the interface layer gets its engine: the engine object and the interfaces it takes one reference on at
// start-up. The shipped library uses the real engine; tests put a fake one in its place.
#include <cstdint>

#include "system_wrappers/clock.h"

namespace ovx_engine {
class VideoEngine;
class ViEBase;
class ViECapture;
class ViERTP_RTCP;
class ViERender;
class ViECodec;
class ViEImageProcess;
class ViENetwork;
class ViEFile;
class ViEEncryption;
}  // namespace ovx_engine

namespace ovx_api {

struct EngineInterfaces {
  ovx_engine::VideoEngine* pVideoEngine = nullptr;
  ovx_engine::ViEBase* pViEBase = nullptr;
  ovx_engine::ViECapture* pViECapture = nullptr;
  ovx_engine::ViERTP_RTCP* pViERtpRtcp = nullptr;
  ovx_engine::ViERender* pViERender = nullptr;
  ovx_engine::ViECodec* pViECodec = nullptr;
  ovx_engine::ViEImageProcess* pViEImageProcess = nullptr;
  ovx_engine::ViENetwork* pViENetwork = nullptr;
  ovx_engine::ViEFile* pViEFile = nullptr;
  ovx_engine::ViEEncryption* pViEEncryption = nullptr;  // taken by the first SRTP enable
};

class EngineFactory {
 public:
  virtual ~EngineFactory() = default;
  virtual ovx_engine::VideoEngine* CreateEngine() = 0;
  // False (and nothing deleted) while an interface is still held.
  virtual bool DeleteEngine(ovx_engine::VideoEngine*& engine) = 0;
  virtual ovx_engine::ViEBase* Base(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViECapture* Capture(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViERTP_RTCP* RtpRtcp(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViERender* Render(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViECodec* Codec(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViEImageProcess* ImageProcess(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViENetwork* Network(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViEFile* File(ovx_engine::VideoEngine* engine) = 0;
  virtual ovx_engine::ViEEncryption* Encryption(ovx_engine::VideoEngine* engine) = 0;
  // The SRTP library's process-wide start and shut-down.
  virtual int32_t InitSrtp() = 0;
  virtual int32_t DeinitSrtp() = 0;
  virtual void SetNetAdaptMode(int32_t mode) = 0;
  // Whether engines of the transport mode can be made.
  virtual bool NetAdaptModeAvailable(int32_t mode) { return true; }
  // The time of what the interface layer times itself (the length of a dump).
  virtual ovx_engine::Clock& EngineClock() { return ovx_engine::RealClock(); }
};

// The factory the next first init uses; null until the real engine registers itself or a test installs one.
void SetEngineFactory(EngineFactory* factory);
EngineFactory* GetEngineFactory();

}  // namespace ovx_api
