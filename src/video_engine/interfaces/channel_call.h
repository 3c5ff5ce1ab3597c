#pragma once
// The scoped channel look-up of every per-channel engine operation: the channel manager's lock is held
// shared while the call lives, and a missing channel or encoder is logged and stored as the interface's
// error code.
#include <cstdint>

#include "video_engine/interfaces/shared_data.h"
#include "video_engine/managers/channel_manager.h"

namespace ovx_engine {

class ViEChannel;
class ViEEncoder;

class ChannelCall {
 public:
  explicit ChannelCall(ViESharedData& shared) : shared_(shared), scope_(shared.channel_manager()) {}

  // The channel, or null after logging `missing` (with the id) and storing `error` (0 stores nothing).
  ViEChannel* Channel(int32_t channel_id, int32_t error, const char* missing) const;
  ViEEncoder* Encoder(int32_t channel_id, int32_t error, const char* missing) const;
  bool EncoderShared(int32_t channel_id) const { return scope_.ChannelUsingViEEncoder(channel_id); }

 private:
  ViESharedData& shared_;
  ViEChannelManagerScoped scope_;
};

}  // namespace ovx_engine
