#pragma once
// The engine object: the shared data and the nine interface implementations over it.
#include <memory>

#include "utility/process_thread.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/interfaces/shared_data.h"
#include "video_engine/interfaces/video_engine.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/network/socket_transport.h"

namespace ovx_engine {

class ViEBaseImpl;
class ViENetworkImpl;
class ViERTP_RTCPImpl;
class ViEEncryptionImpl;
class ViECaptureImpl;
class ViECodecImpl;
class ViERenderImpl;
class ViEFileImpl;
class ViEImageProcessImpl;

// What an engine is built from: its clock, the transport mode's channel state and the sockets. Create uses
// the process's real clock, the mode set by SetNetAdaptMode and the platform's UDP sockets; tests pass their
// own.
struct EngineParts {
  Clock* clock = nullptr;
  std::unique_ptr<ChannelTransportFactory> transport;
  SocketTransportFactory sockets = nullptr;
  CaptureProcessorFactory processors = nullptr;
  // The module thread that runs the coding modules' periodic work; the engine stops it last.
  std::unique_ptr<ProcessThread> process_thread;
  // Makes the render module of a window; empty uses the platform's.
  RenderModuleFactory render_modules;
  // The camera list and the capture modules; empty uses the platform's.
  CaptureModuleFactory capture_modules;
};

class VideoEngineImpl : public VideoEngine {
 public:
  explicit VideoEngineImpl(EngineParts parts);
  ~VideoEngineImpl() override;

  ViESharedData& shared() { return *shared_; }
  ViEBaseImpl& base() { return *base_; }
  ViENetworkImpl& network() { return *network_; }
  ViERTP_RTCPImpl& rtp_rtcp() { return *rtp_rtcp_; }
  ViEEncryptionImpl& encryption() { return *encryption_; }
  ViECaptureImpl& capture() { return *capture_; }
  ViECodecImpl& codec() { return *codec_; }
  ViERenderImpl& render() { return *render_; }
  ViEFileImpl& file() { return *file_; }
  ViEImageProcessImpl& image_process() { return *image_process_; }

  // False (and nothing changes) while any interface is held.
  bool Deletable() const;

 private:
  std::unique_ptr<ViESharedData> shared_;
  std::unique_ptr<ViEBaseImpl> base_;
  std::unique_ptr<ViENetworkImpl> network_;
  std::unique_ptr<ViERTP_RTCPImpl> rtp_rtcp_;
  std::unique_ptr<ViEEncryptionImpl> encryption_;
  std::unique_ptr<ViECaptureImpl> capture_;
  std::unique_ptr<ViECodecImpl> codec_;
  std::unique_ptr<ViERenderImpl> render_;
  std::unique_ptr<ViEFileImpl> file_;
  std::unique_ptr<ViEImageProcessImpl> image_process_;
};

// Builds an engine from the given parts; the instance id is taken from the process-wide counter.
VideoEngineImpl* CreateVideoEngine(EngineParts parts);

}  // namespace ovx_engine
