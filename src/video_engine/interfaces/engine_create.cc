#include "system_wrappers/clock.h"
#include "video_engine/capture/vpm_capture_processor.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/krtp/krtp_transport_factory.h"
#include "video_engine/managers/vcm_coding.h"
#include "video_engine/network/udp_socket_transport.h"

namespace ovx_engine {

VideoEngine* VideoEngine::Create() {
  if (!NetAdaptModeAvailable(NetAdaptMode())) {
    VIE_LOG(kError, ViETraceId(0, -1), "the transport mode %d is not part of this build", NetAdaptMode());
    return nullptr;
  }
  EngineParts parts;
  parts.clock = &RealClock();
  parts.process_thread = ProcessThread::Create();
  if (NetAdaptMode() == kNetAdaptKrtp) {
    parts.transport = std::make_unique<VieKrtpChannelManager>(*parts.clock, parts.process_thread.get());
  } else {
    parts.transport = std::make_unique<CodingTransportFactory>(*parts.clock, parts.process_thread.get());
  }
  parts.sockets = &UdpSocketTransport::Create;
  parts.processors = &CreateVpmCaptureProcessor;
  return CreateVideoEngine(std::move(parts));
}

}  // namespace ovx_engine
