#pragma once
// What the H.265 encoder adapter needs of the two encoders behind it, beyond the common encoder interface:
// the size each one codes now, the encode entry that carries the per-picture extras, and the slot for the
// encode-time callback. The adapter owns one of each kind and reaches them only through these faces.
#include <cstdint>

#include "video_coding/codec_interface.h"

namespace ovx_engine {

struct H265WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// What the caller knows of the shared screen for one picture.
struct EncoderWindowInfo {
  int32_t iPlayerWindowsIdx = 0;  // -1 none, 0 a player window (stPlayerWindow) shows video
  H265WindowRect stPlayerWindow;
  H265WindowRect stForegroundWindow;  // all 0 for the desktop and the task bar
  int32_t IsForegroundWindowMoving = 0;
};

class H265SoftEncoderFace : public VideoEncoder {
 public:
  // Encode with the window information of this picture; a non-zero `idr` asks for a key frame.
  virtual int32_t EncodeWithPlayerWindow(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                         int32_t extra, const EncoderWindowInfo* window, int32_t idr) = 0;
  // The picture size the encoder codes now; -4 for a missing pointer.
  virtual int32_t GetCodecResolution(uint32_t* width, uint32_t* height) = 0;
  // Encode times go to `callback` once it is set.
  virtual void SetEncodeChrCallback(EncodeChrCallback* callback) = 0;
};

class H265HardEncoderFace : public VideoEncoder {
 public:
  // Encode with the adapter's key-frame request (0 or 1) and the QP chosen for this picture.
  virtual int32_t EncodeWithPvcInfo(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                    int32_t extra, int32_t key_frame_request, int32_t qp) = 0;
  virtual int32_t GetCodecResolution(uint32_t* width, uint32_t* height) = 0;
  virtual void SetEncodeChrCallback(EncodeChrCallback* callback) = 0;
};

}  // namespace ovx_engine
