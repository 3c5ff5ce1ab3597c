#pragma once
// Diagnostic dumps of a handle's media into the log directory: the first picture of each picture point, and
// 30 s of the coded stream (H.264 Annex B) or of the packets (pcap) of each stream and packet point. Each
// start of the handle may produce one set; a stop closes what is open so the next start writes anew.
#include <cstdint>
#include <memory>

namespace ovx_api {

class DataPreRecode;
struct DataPreRecodeDeleter {
  void operator()(DataPreRecode* recorder) const;
};
// The dump object of one dump point of a handle; made by the first OVX_V_DFX_SetPreRecorde_MCU.
using DumpRecorder = std::unique_ptr<DataPreRecode, DataPreRecodeDeleter>;

struct VideoCaptureHandle;
struct EncoderChannelHandle;
struct DecoderChannelHandle;
struct VideoRenderHandle;

// Opens the dumps of a handle that starts, closes them when it has stopped, and takes them out of the engine
// before a handle goes.
template <typename Handle>
void ArmDumps(Handle& handle);
template <typename Handle>
void ResetDumps(Handle& handle);
void RemoveDumps(VideoCaptureHandle& capture);
void RemoveDumps(EncoderChannelHandle& encoder);
void RemoveDumps(DecoderChannelHandle& decoder);
void RemoveDumps(VideoRenderHandle& render);

// The directory the dumps are written to: the log directory.
const char* LogDirectory();

}  // namespace ovx_api
