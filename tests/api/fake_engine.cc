#include "api/fake_engine.h"

namespace ovx_test {

using testing::_;
using testing::Invoke;
using testing::Return;

FakeEngine::FakeEngine() {
  // Channels get the lowest ids in turn, as the engine's channel manager gives them.
  auto create = [this](int32_t& id, ChannelDataType) {
    id = next_channel_id++;
    return 0;
  };
  ON_CALL(base, CreateChannel(_, _)).WillByDefault(Invoke(create));
  ON_CALL(base, CreateDecChannel(_, _)).WillByDefault(Invoke(create));
  ON_CALL(render, CreateRenderer(_, _)).WillByDefault(Return(reinterpret_cast<ViERenderer*>(this)));
}

VideoEngine* FakeEngine::CreateEngine() {
  if (fail_create) return nullptr;
  ++engines_created;
  return &engine_;
}

bool FakeEngine::DeleteEngine(VideoEngine*& engine) {
  ++engines_deleted;
  engine = nullptr;
  return true;
}

}  // namespace ovx_test
