#pragma once
// The codec settings record and the codec type numbering shared by the interface layer, the engine objects,
// the coding module and the codec adapters.
#include <cstdint>
#include <cstring>

namespace ovx_engine {

// Codec types. Types 1 to 8 are encoders, 9 to 17 decoders; the interface layer converts the public codec
// numbers into these.
enum VideoCodecType : uint32_t {
  kVideoCodecH264 = 1,       // H.264 software encoder
  kVideoCodecH264Intel = 2,  // H.264 hardware encoder ("H264_INTEL")
  kVideoCodecH264Svc = 3,    // H.264 encoder with the SVC extension
  kVideoCodecH265Soft = 6,   // H.265 screen-content software encoder
  kVideoCodecH265Hard = 7,   // H.265 hardware encoder
  kVideoCodecH265Auto = 8,   // H.265 encoder choosing software or hardware per frame
  kVideoCodecH264Dec = 9,    // H.264 decoder
  kVideoCodecH264DecHard = 10,
  kVideoCodecH264DecHard2 = 11,
  kVideoCodecH264DecHard3 = 12,
  kVideoCodecH265DecHard = 13,
  kVideoCodecH264DecAlt = 14,
  kVideoCodecH265Dec = 16,  // H.265 software decoder
  kVideoCodecH265DecHard2 = 17,
  kVideoCodecRed = 21,  // RED payload registration of the receive side; never decoded
  kVideoCodecUlpfec = 22,
  kVideoCodecUnknown = 23,
};

// The two codec families, encoders and decoders alike.
constexpr bool InH264Family(uint32_t type) {
  switch (type) {
    case kVideoCodecH264:
    case kVideoCodecH264Intel:
    case kVideoCodecH264Svc:
    case kVideoCodecH264Dec:
    case kVideoCodecH264DecHard:
    case kVideoCodecH264DecHard2:
    case kVideoCodecH264DecHard3:
    case kVideoCodecH264DecAlt:
      return true;
    default:
      return false;
  }
}

// The send codec types that code H.265.
constexpr bool IsH265Type(uint32_t type) {
  return type == kVideoCodecH265Soft || type == kVideoCodecH265Hard || type == kVideoCodecH265Auto;
}

constexpr bool InH265Family(uint32_t type) {
  switch (type) {
    case kVideoCodecH265Soft:
    case kVideoCodecH265Hard:
    case kVideoCodecH265Auto:
    case kVideoCodecH265DecHard:
    case kVideoCodecH265Dec:
    case kVideoCodecH265DecHard2:
      return true;
    default:
      return false;
  }
}

// Input data type of the encoder.
enum VideoCodecDataType : uint32_t {
  kVideoCodecDataRaw = 0,
  kVideoCodecDataTexture = 1,
  kVideoCodecDataCoded = 2,  // the capture source delivers coded frames
};

constexpr uint32_t kNoPeriodicKeyFrames = 0x7FFFFFFF;
constexpr int kPayloadNameSize = 32;

// Settings of the H.264 encoder types 1, 2 and 3. The encoder parameter conversion fills them (profile
// 66, keyInterval kNoPeriodicKeyFrames, peakRatio 2.0, refNum 1, shortTermRefFrmCnt 1 by default); a new
// record is all zero.
struct VideoCodecH264 {
  uint32_t profile;  // 66, 77 or 100
  uint32_t keyInterval;
  uint32_t sliceBytes;
  uint8_t encQuality;  // 0..2
  uint32_t fmo;
  float peakRatio;
  float skipThresh;
  uint32_t refNum;
  uint32_t cabac;
  uint32_t dct8x8;
  uint32_t scalePNum;  // temporal scalability mode 0..3; non-zero switches multi-layer protection on
  uint32_t svcExtension;
  uint32_t reservedMode;  // the layer count of multi-layer protection
  uint32_t desktopShare;
  uint32_t skipMode;
  uint32_t rcType;
  uint32_t mir;
  uint16_t maxWidth;
  uint16_t maxHeight;
  uint32_t shortTermRefFrmCnt;
  uint32_t longTermRefFrmCnt;
  uint32_t longTermRefFrmInterval;
};

// Settings of the H.265 encoder types 6 and 8.
struct VideoCodecH265 {
  uint32_t keyInterval;
  uint8_t encQuality;
  float peakRatio;
  uint16_t maxWidth;
  uint16_t maxHeight;
  uint32_t wppThreadNum;
  uint32_t qualityLevel;
  uint32_t hierarchical;
  uint32_t transformSkipOn;
  uint32_t skipStaticFrameOn;
  uint32_t temporalLayerNum;
  uint32_t hardProfile;
  uint32_t hardLevel;
  uint32_t hardRcMode;
  uint32_t hardInternalBitrateCtrl;
};

// Settings of the H.265 hardware encoder, type 7.
struct VideoCodecH265Hard {
  uint32_t profile;  // the hardware encoder accepts only 1
  uint32_t level;
  uint32_t keyInterval;
  uint32_t rcMode;
  uint32_t temporalLayerNum;
  uint32_t internalBitrateCtrl;
};

// The codec-specific part, chosen by codecType. The multi-layer protection switch reads the words at the
// positions of the H.264 `scalePNum` and `reservedMode` whatever the type.
union VideoCodecUnion {
  VideoCodecH264 H264;
  VideoCodecH265 H265;
  VideoCodecH265Hard H265Hard;
  VideoCodecUnion() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

// The codec settings record. Passed by pointer and copied whole wherever it is stored.
struct VideoCodec {
  uint32_t codecType = 0;
  uint32_t dataType = kVideoCodecDataRaw;
  char plName[kPayloadNameSize] = {};
  uint8_t plType = 0;             // 0 is refused for sending
  uint32_t keyFrameInterval = 0;  // seconds; 0 asks for key frames only
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;  // kbit/s
  uint32_t maxBitrate = 0;    // kbit/s; 0 derives it at registration
  uint32_t minBitrate = 0;    // kbit/s
  uint8_t maxFramerate = 0;   // 1..60
  uint32_t targetFramerate = 0;
  uint32_t sendBitrate = 0;  // kbit/s
  uint32_t packetizationMode = 0;
  VideoCodecUnion codecSpecific;
  uint32_t enableLtrf = 0;
  // The fields from effectPriority to bMirrorY take part in the same-encoder comparison.
  uint32_t effectPriority = 0;
  uint32_t bHardwareCodec = 0;  // 1 asks for a hardware codec; a decoder that cannot be made falls back to software
  uint32_t bUsing360p = 0;
  uint32_t streamMode = 0;
  uint32_t bMirrorY = 0;
  uint32_t bExternalResample = 0;
  uint32_t bExternalStreamCtrl = 0;
};

}  // namespace ovx_engine
