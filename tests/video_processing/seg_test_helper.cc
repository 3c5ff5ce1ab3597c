// A stand-in for the application's segmentation program: it speaks the whole helper protocol over the real
// rings, and answers each frame with a colour-key mask (bright green is the person). The model path of the
// initialise command picks its behaviour: "slow" answers late, "fail" refuses the model, "silent" never
// answers the command, "die" exits after two masks, "badmask" sends masks of a wrong size first. Where the
// engine grants handles in its command (Windows), the helper signals and waits through them, and refuses
// the command when they are not usable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "video_processing/segmentation/seg_messages.h"
#include "video_processing/segmentation/share_memory_channel.h"

namespace seg = ovx_engine::seg;
using ovx_engine::ShareMemoryChannel;

namespace {

constexpr uint16_t kMaskWidth = 160, kMaskHeight = 90;  // a record over half a ring would jam it

std::vector<float> ColourKey(const std::vector<uint8_t>& frame) {
  const uint8_t* blue = frame.data() + seg::kFrameHeaderBytes;
  const uint8_t* green = blue + seg::kSegPlane;
  const uint8_t* red = green + seg::kSegPlane;
  std::vector<float> mask(size_t{kMaskWidth} * kMaskHeight);
  for (int y = 0; y < kMaskHeight; ++y) {
    for (int x = 0; x < kMaskWidth; ++x) {
      const size_t at = static_cast<size_t>(2 * y) * seg::kSegWidth + 2 * x;
      const bool person = green[at] > 128 && green[at] > red[at] + 40 && green[at] > blue[at] + 40;
      mask[static_cast<size_t>(y) * kMaskWidth + x] = person ? 1.0f : 0.0f;
    }
  }
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 2;
  const std::string guid = argv[0];  // the whole command line
  const std::string engine_ring = guid + "2";
  ShareMemoryChannel inbox(guid + "1", 1 << 20);
  if (!inbox.is_open()) return 3;
  auto process_event = seg::NamedEvent::OpenOrCreate(seg::ProcessEventName(guid));
  auto post_event = seg::NamedEvent::OpenOrCreate(seg::PostEventName(guid));
  if (process_event == nullptr || post_event == nullptr) return 4;
  auto send = [&](uint8_t type, const std::vector<uint8_t>& payload) {
    const bool ok = ShareMemoryChannel::SendToPeer(engine_ring, type, payload);
    post_event->Set();
    return ok;
  };
  send(seg::kCallbackMessage, seg::BuildCallbackMessage(seg::kLogText, "helper ring ready"));

  std::string behaviour;
  int masks_sent = 0, idle_ms = 0;
  std::vector<uint8_t> payload;
  for (;;) {
    process_event->Wait(100);
    uint8_t type = 0;
    bool any = false;
    while (inbox.ReadPacket(type, payload)) {
      any = true;
      if (type == seg::kCommandMessage) {
        const auto command = seg::ParseCommandMessage(payload);
        if (!command) continue;
        if (command->command == seg::kUninitialise) return 0;
        behaviour = command->model_path;
        // Where the engine grants handles, they must work here: from now on the events are those handles.
        if (command->engine_process != 0 || command->process_event != 0 || command->post_event != 0) {
          auto granted_process = seg::NamedEvent::FromGrantedHandle(command->process_event);
          auto granted_post = seg::NamedEvent::FromGrantedHandle(command->post_event);
          if (granted_process == nullptr || granted_post == nullptr ||
              !seg::GrantedHandleValid(command->engine_process)) {
            send(seg::kCallbackMessage, seg::BuildCallbackMessage(seg::kErrorText, "unusable handles"));
            continue;
          }
          process_event = std::move(granted_process);
          post_event = std::move(granted_post);
        }
        if (behaviour == "silent") continue;
        if (behaviour == "fail") {
          send(seg::kCallbackMessage, seg::BuildCallbackMessage(seg::kErrorText, "model cannot be loaded"));
          continue;
        }
        send(seg::kCallbackMessage, seg::BuildCallbackMessage(seg::kPrepared, ""));
      } else if (type == seg::kFrameMessage) {
        const auto header = seg::ParseFrameHeader(payload);
        if (!header) continue;
        if (behaviour == "slow") seg::SleepMs(300);
        if (behaviour == "badmask" && masks_sent == 0) {
          const float tiny[1] = {1.0f};
          send(seg::kMaskMessage, seg::BuildMaskMessage(1, 1, header->sequence, tiny));
        }
        send(seg::kMaskMessage, seg::BuildMaskMessage(kMaskWidth, kMaskHeight, header->sequence, ColourKey(payload)));
        if (++masks_sent == 2 && behaviour == "die") std::_Exit(1);
      }
    }
    // An engine that is gone leaves nobody to answer: stop after a few idle seconds without its ring, and
    // after a longer silence in any case (an engine that died leaves its ring's name behind here).
    idle_ms = any ? 0 : idle_ms + 100;
    if (idle_ms > 3000 && !ShareMemoryChannel::PeerExists(engine_ring)) return 0;
    if (idle_ms > 20000) return 0;
  }
}
