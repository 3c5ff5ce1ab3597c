// The real engine. Nothing refers to this file: the shipped library links the whole folder in, so the real
// factory registers itself at load time, while tests link only what they use and install their own.
#include "api/engine_factory.h"
#include "video_engine/interfaces/video_engine.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_image_process.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_api {
namespace {

using namespace ovx_engine;

// Forwards the calls of the factory interface to the engine's own static and free functions and
// keeps no state, so one object serves every start and stop of the engine. The interfaces it hands
// out are given back by CloseEngine with Release.
class RealEngineFactory final : public EngineFactory {
 public:
  VideoEngine* CreateEngine() override { return VideoEngine::Create(); }
  // The pointer is taken by reference so that the engine's Delete works on the caller's own
  // variable.
  bool DeleteEngine(VideoEngine*& engine) override { return VideoEngine::Delete(engine); }
  ViEBase* Base(VideoEngine* engine) override { return ViEBase::GetInterface(engine); }
  ViECapture* Capture(VideoEngine* engine) override { return ViECapture::GetInterface(engine); }
  ViERTP_RTCP* RtpRtcp(VideoEngine* engine) override { return ViERTP_RTCP::GetInterface(engine); }
  ViERender* Render(VideoEngine* engine) override { return ViERender::GetInterface(engine); }
  ViECodec* Codec(VideoEngine* engine) override { return ViECodec::GetInterface(engine); }
  ViEImageProcess* ImageProcess(VideoEngine* engine) override { return ViEImageProcess::GetInterface(engine); }
  ViENetwork* Network(VideoEngine* engine) override { return ViENetwork::GetInterface(engine); }
  ViEFile* File(VideoEngine* engine) override { return ViEFile::GetInterface(engine); }
  ViEEncryption* Encryption(VideoEngine* engine) override { return ViEEncryption::GetInterface(engine); }
  int32_t InitSrtp() override { return ViEEncryption::InitSrtp(); }
  int32_t DeinitSrtp() override { return ViEEncryption::DeinitSrtp(); }
  // The namespace has to be spelled out: inside the class the bare name finds this member first,
  // and the call would recurse without end. The next function needs it for the same reason.
  void SetNetAdaptMode(int32_t mode) override { ovx_engine::SetNetAdaptMode(mode); }
  bool NetAdaptModeAvailable(int32_t mode) override { return ovx_engine::NetAdaptModeAvailable(mode); }
};

RealEngineFactory real_factory;
// Relies on the order within one source file: real_factory is defined above, so it is constructed
// before it is registered. The comma expression turns the call into a value that can initialise a
// variable, which is what runs it at load time.
[[maybe_unused]] const bool registered = (SetEngineFactory(&real_factory), true);

}  // namespace
}  // namespace ovx_api
