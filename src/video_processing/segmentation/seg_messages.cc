/*
 * Packs and unpacks the four message kinds as flat byte buffers with fixed offsets. The builders
 * start from zeroed buffers, so padding and text terminators need no writing of their own. Numbers
 * are copied in the machine's own byte order, which suits two processes on one host. The parsers
 * check the payload size before reading a field and return nullopt when it does not fit.
 */
#include "video_processing/segmentation/seg_messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovx_engine::seg {
namespace {

// memcpy allows offsets of any alignment. These four helpers check no bounds; callers size or
// check the buffer first.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
uint16_t Get16(std::span<const uint8_t> in, size_t at) {
  uint16_t v;
  std::memcpy(&v, in.data() + at, 2);
  return v;
}
uint32_t Get32(std::span<const uint8_t> in, size_t at) {
  uint32_t v;
  std::memcpy(&v, in.data() + at, 4);
  return v;
}

// A zero-terminated text field of at most kPathBytes - 1 characters.
void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text) {
  // At most 255 characters are copied, so the field's last byte keeps its zero; longer text is
  // cut.
  const size_t n = std::min(text.size(), kPathBytes - 1);
  std::memcpy(out.data() + at, text.data(), n);
}
std::string GetText(std::span<const uint8_t> in, size_t at) {
  const auto* p = reinterpret_cast<const char*>(in.data() + at);
  // Stops after 255 characters when no terminator is found, so reading stays inside the field.
  return std::string(p, strnlen(p, kPathBytes - 1));
}

}  // namespace

void PutFrameHeader(const FrameHeader& header, std::span<uint8_t, kFrameHeaderBytes> out) {
  const uint16_t format = 1, reserved = 0;  // planar blue, green, red
  std::memcpy(out.data(), &header.width, 2);
  std::memcpy(out.data() + 2, &header.height, 2);
  std::memcpy(out.data() + 4, &format, 2);
  std::memcpy(out.data() + 6, &reserved, 2);
  // Width, height, format and reserved take two bytes each, which puts the sequence at 8 and the
  // end at 12.
  std::memcpy(out.data() + 8, &header.sequence, 4);
}

std::vector<uint8_t> BuildFrameMessage(const FrameHeader& header, std::span<const uint8_t> bgr_planes) {
  std::vector<uint8_t> out(kFrameMessageBytes, 0);
  PutFrameHeader(header, std::span<uint8_t, kFrameHeaderBytes>(out.data(), kFrameHeaderBytes));
  // Short input leaves the remaining plane bytes at 0, and anything beyond 172,800 bytes is
  // dropped.
  std::memcpy(out.data() + kFrameHeaderBytes, bgr_planes.data(), std::min(bgr_planes.size(), 3 * kSegPlane));
  return out;
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> payload) {
  // The whole message has to be exactly 172,812 bytes, though just the header is decoded; the
  // format field is not looked at.
  if (payload.size() != kFrameMessageBytes) return std::nullopt;
  return FrameHeader{Get16(payload, 0), Get16(payload, 2), Get32(payload, 8)};
}

std::vector<uint8_t> BuildMaskMessage(uint16_t width, uint16_t height, uint32_t sequence,
                                      std::span<const float> values) {
  // Bytes 4 to 7 of the header stay zero. A 320 x 180 mask has 57,600 values, giving 230,412
  // bytes.
  std::vector<uint8_t> out(kMaskHeaderBytes + values.size() * 4, 0);
  Put16(out, 0, width);
  Put16(out, 2, height);
  Put32(out, 8, sequence);
  std::memcpy(out.data() + kMaskHeaderBytes, values.data(), values.size() * 4);
  return out;
}

std::optional<Mask> ParseMaskMessage(std::span<const uint8_t> payload, uint16_t expected_width,
                                     uint16_t expected_height) {
  // Has to come first: the subtraction further down would wrap around on a shorter payload.
  if (payload.size() < kMaskHeaderBytes) return std::nullopt;
  Mask mask;
  mask.width = Get16(payload, 0);
  mask.height = Get16(payload, 2);
  mask.sequence = Get32(payload, 8);
  if (mask.width < 2 || mask.height < 2) return std::nullopt;
  // An expected width of 0 switches off both comparisons, height included.
  if (expected_width != 0 && (mask.width != expected_width || mask.height != expected_height)) return std::nullopt;
  const size_t samples = size_t{mask.width} * mask.height;
  // Checked before the resize, so the sizes claimed in the header cannot cause an allocation
  // larger than the payload supports. Surplus bytes are ignored.
  if (payload.size() - kMaskHeaderBytes < samples * 4) return std::nullopt;
  mask.values.resize(samples);
  std::memcpy(mask.values.data(), payload.data() + kMaskHeaderBytes, samples * 4);
  // std::clamp would pass a NaN through, as its comparisons are false, so NaN is replaced first.
  for (float& v : mask.values) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return mask;
}

std::vector<uint8_t> BuildCallbackMessage(CallbackKind kind, const std::string& text) {
  // One byte for the kind and one for the terminator: "ok" takes 4 bytes.
  std::vector<uint8_t> out(text.size() + 2, 0);
  out[0] = kind;
  std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

std::optional<CallbackMessage> ParseCallbackMessage(std::span<const uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  CallbackMessage m;
  // Kept as a raw byte, so the caller must expect values outside CallbackKind.
  m.kind = payload[0];
  const auto* text = reinterpret_cast<const char*>(payload.data() + 1);
  m.text.assign(text, strnlen(text, payload.size() - 1));  // a missing terminator ends at the payload
  return m;
}

std::vector<uint8_t> BuildCommandMessage(const CommandMessage& c) {
  std::vector<uint8_t> out(kCommandBytes, 0);
  out[0] = c.command;
  // Still the full 532 bytes, because the parser refuses other lengths; the remaining fields read
  // back as empty or 0.
  if (c.command == kUninitialise) return out;
  out[4] = c.capability;
  PutText(out, 5, c.coordinate_path);
  // The two 256-byte text fields cover 5 to 260 and 261 to 516. Bytes 517 to 519 are padding
  // before the numbers.
  PutText(out, 261, c.model_path);
  Put32(out, 520, c.engine_process);
  Put32(out, 524, c.process_event);
  Put32(out, 528, c.post_event);
  return out;
}

std::optional<CommandMessage> ParseCommandMessage(std::span<const uint8_t> payload) {
  if (payload.size() != kCommandBytes) return std::nullopt;
  CommandMessage c;
  c.command = payload[0];
  c.capability = payload[4];
  c.coordinate_path = GetText(payload, 5);
  c.model_path = GetText(payload, 261);
  c.engine_process = Get32(payload, 520);
  c.process_event = Get32(payload, 524);
  c.post_event = Get32(payload, 528);
  return c;
}

}  // namespace ovx_engine::seg
