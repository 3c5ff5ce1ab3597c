#include "video_engine/interfaces/channel_call.h"

#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
void Missing(ViESharedData& shared, int32_t channel_id, int32_t error, const char* missing) {
  if (missing != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    VIE_LOG(kError, shared.TraceId(channel_id), missing, channel_id);
#pragma GCC diagnostic pop
  }
  if (error != 0) shared.SetLastError(error);
}
}  // namespace

ViEChannel* ChannelCall::Channel(int32_t channel_id, int32_t error, const char* missing) const {
  ViEChannel* channel = scope_.Channel(channel_id);
  if (channel == nullptr) Missing(shared_, channel_id, error, missing);
  return channel;
}

ViEEncoder* ChannelCall::Encoder(int32_t channel_id, int32_t error, const char* missing) const {
  ViEEncoder* encoder = scope_.Encoder(channel_id);
  if (encoder == nullptr) Missing(shared_, channel_id, error, missing);
  return encoder;
}

}  // namespace ovx_engine
