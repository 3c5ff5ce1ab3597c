#include "system_wrappers/clock.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/managers/netate_transport.h"

namespace ovx_engine {

VideoEngine* VideoEngine::Create() {
  EngineParts parts;
  parts.clock = &RealClock();
  // Channels in the KRTP mode are not part of this build yet: every mode runs over NetATE.
  parts.transport = std::make_unique<NetateTransportFactory>(*parts.clock);
  return CreateVideoEngine(std::move(parts));
}

}  // namespace ovx_engine
