#pragma once
// What the families of the interface layer call of each other. All of it runs under the API lock.
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "api/call_frame.h"
#include "api/handles.h"

namespace ovx_api {

// Engine start-up and shut-down.
int32_t ShutDownEngine();
void ResetContext();

// Family internals used across families and by shut-down.
int32_t EncoderChannel_Start_Internal(EncoderChannelHandle& encoder);
int32_t EncoderChannel_Stop_Internal(EncoderChannelHandle& encoder);
int32_t EncoderChannel_Delete_Internal(EncoderChannelHandle* encoder);
int32_t EncoderDisconnectInternal(EncoderChannelHandle& encoder, DecoderChannelHandle* decoder);
int32_t DecoderChannel_Start_Internal(DecoderChannelHandle& decoder);
int32_t DecoderChannel_Stop_Internal(DecoderChannelHandle& decoder);
int32_t DecoderChannel_Delete_Internal(DecoderChannelHandle* decoder);
int32_t VideoCapture_Delete_Internal(VideoCaptureHandle* capture);
int32_t CaptureDisconnectInternal(VideoCaptureHandle& capture, EncoderChannelHandle& encoder);
int32_t VideoRender_Stop_Internal(VideoRenderHandle& render);
int32_t VideoRender_RemoveStream_Internal(VideoRenderHandle& render);
int32_t VideoRender_Delete_Internal(VideoRenderHandle* render);
int32_t VideoRecorder_Delete_Internal(VideoRecorderHandle* recorder);
// Lets every recorder of the channel (an encoder or decoder handle about to go) know that it is gone. A
// recording keeps its state and file until it is stopped; the channel drops the hand-over now.
void DetachRecorders(const void* channel, int32_t channel_id, bool encoder);
// Keeps the application's function for recorder event 600 or 609 with the handle's entry.
int32_t RecorderRegisterMessage(VideoRecorderHandle& recorder, int32_t type, OVX_V_MSG_CALLBACK function,
                                uint64_t user_id);

// Deletes the status adapter of the background-segmentation helper, after the helper lets go of it.
void DropSegmentationStatus();

// Detaches every render handle showing the stream (a capture or decoder handle about to go).
void DetachRenders(const void* stream);
// The refusal of a detachment from a callback of a render handle showing the stream, which it would wait
// for; 0 when none runs here.
int32_t RefuseDetachFromRenderCallback(const void* stream);

// Canonical form of a UTF-8 path ("." and ".." resolved); false when it does not fit `capacity` bytes with
// its terminator or is longer than the platform allows.
bool CheckPath(char* destination, size_t capacity, const char* source);

// Bounded copy of a fixed text field of an application record: at most capacity - 1 bytes, always
// terminated, never reading past the field.
std::string FixedText(const char* field, size_t capacity);

// The FEC and RED payload types derived from a media payload type: the next two numbers, where 127 and
// above wrap to 1, so that every derived type is one the payload-type checks accept (126 gives 1 and 2,
// 125 gives 126 and 1, 127 gives 1 and 2).
inline uint32_t NextPayloadType(uint32_t type) { return type + 1 >= 127 ? 1 : type + 1; }
inline void DerivePayloadTypes(uint32_t payload_type, uint32_t& fec, uint32_t& red) {
  fec = NextPayloadType(payload_type);
  red = NextPayloadType(fec);
}

// The packet-loss protection modes (eAntiPktLoss) that encoder and decoder parameters accept.
inline bool ValidProtection(int32_t mode) {
  constexpr int32_t kModes[] = {0, 10, 11, 12, 20, 21, 22, 23, 30, 31, 32, 33, 34, 40};
  for (int32_t m : kModes) {
    if (m == mode) return true;
  }
  return false;
}

// The private FEC and RED payload types of a handle: each 1..127, and not the same (0 passes).
int32_t CheckFecPayloadTypes(uint32_t fec, uint32_t red);

// The transport mode of the running engine (1 KRTP, else NetATE).
int32_t CurrentNetAdaptMode();
constexpr int32_t kKrtpMode = 1;

// SRTP or SRTCP of one direction of an encoder (sender) or decoder (receiver) handle.
template <typename Handle>
int32_t SetSrtpParams(Handle& handle, int32_t enable, bool rtp, OVX_V_SRTP_PARAMS_MCU* params);
int32_t CodecCheckSrtpParams(const OVX_V_SRTP_PARAMS_MCU& params, bool rtp);
// Switches off every SRTP and SRTCP session of a handle that is going (results not checked).
template <typename Handle>
void DisableAllSrtp(Handle& handle);

// A change that the engine takes only while a channel is stopped. A started channel is stopped first: when
// `stop` fails (it writes its own error line), that is the result and nothing is applied. After `apply`, a
// channel that ran is handed to `restart` with the result of `apply`, and what `restart` returns is the
// result; a channel that was not running gives the result of `apply`. Each family brings its own stop and
// restart, so that its error lines and its choice of when to run again (only after a change that went in,
// or always, putting the old setting back when the channel does not run under the new one) stay its own.
template <typename Stop, typename Apply, typename Restart>
int32_t ApplyOnStoppedChannel(bool started, Stop&& stop, Apply&& apply, Restart&& restart) {
  if (started) {
    if (int32_t stopped = stop(); stopped != 0) return stopped;
  }
  const int32_t applied = apply();
  return started ? restart(applied) : applied;
}

// The handles of a table, other than `self`, for which `counts` holds.
template <typename Table, typename Record, typename Predicate>
int CountOtherHandles(const Table& table, const Record& self, Predicate&& counts) {
  int others = 0;
  for (int i = 0; i < Table::kCapacity; ++i) {
    const Record* other = table.At(i);
    if (other != nullptr && other != &self && counts(*other)) ++others;
  }
  return others;
}

// The fields of a record on the argument lines of a call, or on its result lines (which take a float as
// text).
struct ArgumentLines {
  ApiCall& call;
  template <typename T>
  void operator()(const char* name, T value) const {
    call.In(name, value);
  }
};
struct ResultLines {
  ApiCall& call;
  template <typename T>
  void operator()(const char* name, T value) const {
    if constexpr (std::is_floating_point_v<T>) {
      char text[32];
      std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
      call.Out(name, text);
    } else {
      call.Out(name, value);
    }
  }
};

// The version texts.
const char* ProductLine();
const char* VersionTag();
std::string BuildDateTime();

}  // namespace ovx_api
