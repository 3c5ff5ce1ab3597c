#pragma once
// The messages between the engine and the segmentation helper, as they travel through the rings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovx_engine::seg {

enum MessageType : uint8_t { kFrameMessage = 0, kMaskMessage = 1, kCallbackMessage = 2, kCommandMessage = 3 };
enum CallbackKind : uint8_t { kPrepared = 0, kLogText = 1, kErrorText = 2 };
enum Command : uint8_t { kInitialise = 0, kUninitialise = 1 };

// Frames go to the helper as 320 x 180 planar blue, green and red.
constexpr int kSegWidth = 320, kSegHeight = 180;
constexpr size_t kSegPlane = size_t{kSegWidth} * kSegHeight;
constexpr size_t kFrameHeaderBytes = 12;
constexpr size_t kFrameMessageBytes = kFrameHeaderBytes + 3 * kSegPlane;  // 172,812
constexpr size_t kMaskHeaderBytes = 12;
constexpr size_t kCommandBytes = 532;
constexpr size_t kPathBytes = 256;

struct FrameHeader {
  uint16_t width = 0;  // of the captured frame before scaling
  uint16_t height = 0;
  uint32_t sequence = 0;
};
// Header and the three planes, blue first.
std::vector<uint8_t> BuildFrameMessage(const FrameHeader& header, std::span<const uint8_t> bgr_planes);
// Writes the header into the first kFrameHeaderBytes of a frame message whose planes are already in place.
void PutFrameHeader(const FrameHeader& header, std::span<uint8_t, kFrameHeaderBytes> out);
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> payload);

struct Mask {
  uint16_t width = 0, height = 0;
  uint32_t sequence = 0;
  std::vector<float> values;  // row by row, each in 0..1
};
std::vector<uint8_t> BuildMaskMessage(uint16_t width, uint16_t height, uint32_t sequence,
                                      std::span<const float> values);
// A mask whose sizes are under 2, whose payload does not hold its samples, or whose sizes are not the
// expected ones (when given) is refused; samples that are not numbers count as background and the rest are
// clamped to 0..1.
std::optional<Mask> ParseMaskMessage(std::span<const uint8_t> payload, uint16_t expected_width = 0,
                                     uint16_t expected_height = 0);

std::vector<uint8_t> BuildCallbackMessage(CallbackKind kind, const std::string& text);
struct CallbackMessage {
  uint8_t kind = 0;
  std::string text;
};
std::optional<CallbackMessage> ParseCallbackMessage(std::span<const uint8_t> payload);

struct CommandMessage {
  uint8_t command = kInitialise;
  uint8_t capability = 0;
  std::string coordinate_path;
  std::string model_path;
  // Handles valid inside the helper on Windows; the POSIX helper opens the events by name instead.
  uint32_t engine_process = 0, process_event = 0, post_event = 0;
};
std::vector<uint8_t> BuildCommandMessage(const CommandMessage& command);
std::optional<CommandMessage> ParseCommandMessage(std::span<const uint8_t> payload);

// Names of the two events of one helper run, from its GUID text.
inline std::string ProcessEventName(const std::string& guid) { return "ZuRER_SegProcessEvent" + guid; }
inline std::string PostEventName(const std::string& guid) { return "ZuRER_SegPostEvent" + guid; }

}  // namespace ovx_engine::seg
