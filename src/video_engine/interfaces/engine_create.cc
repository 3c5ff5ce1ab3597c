#include "system_wrappers/clock.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/managers/vcm_coding.h"
#include "video_engine/network/udp_socket_transport.h"

namespace ovx_engine {

VideoEngine* VideoEngine::Create() {
  EngineParts parts;
  parts.clock = &RealClock();
  // Channels in the KRTP mode are not part of this build yet: every mode runs over NetATE.
  parts.process_thread = ProcessThread::Create();
  parts.transport = std::make_unique<CodingTransportFactory>(*parts.clock, parts.process_thread.get());
  parts.sockets = &UdpSocketTransport::Create;
  return CreateVideoEngine(std::move(parts));
}

}  // namespace ovx_engine
