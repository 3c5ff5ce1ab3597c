#pragma once
// Diagnostic dumps of a handle's media into the log directory: the first picture of each picture point, and
// 30 s of the coded stream (H.264 Annex B) or of the packets (pcap) of each stream and packet point. Each
// start of the handle may produce one set; a stop closes what is open so the next start writes anew.
#include <array>
#include <cstdint>
#include <memory>

namespace ovx_api {

class DataPreRecode;

// The dump points of one handle (at most three).
struct DumpSet {
  DumpSet();
  ~DumpSet();
  DumpSet(DumpSet&&) = default;
  DumpSet& operator=(DumpSet&&) = default;
  std::array<std::unique_ptr<DataPreRecode>, 3> recorders;
};

struct VideoCaptureHandle;
struct EncoderChannelHandle;
struct DecoderChannelHandle;
struct VideoRenderHandle;

// Closes the open dumps of a stopped handle, and takes them out of the engine before a handle goes.
void ArmDumps(DumpSet& dumps);
void ResetDumps(DumpSet& dumps);
void RemoveDumps(VideoCaptureHandle& capture);
void RemoveDumps(EncoderChannelHandle& encoder);
void RemoveDumps(DecoderChannelHandle& decoder);
void RemoveDumps(VideoRenderHandle& render);

// The directory the dumps are written to: the log directory.
const char* LogDirectory();

}  // namespace ovx_api
