// Send side: loss protection and the rate-adaptation ranges and counters.
#include "video_coding/video_coding_impl.h"

#include <algorithm>

#include "system_wrappers/recursive_mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

// Only the values 31 and 32 act, and both switch kFec on. Any other value leaves the protection
// method as it was and still returns 0, so the result does not tell whether the type was taken.
int32_t VideoCodingModuleImpl::SetFecType(int32_t fec_type) {
  VcmLog(VcmLogLevel::kInfo, id_, "fecType: %d", fec_type);
  if (fec_type == 31 || fec_type == 32) media_.EnableProtectionMethod(true, VCMProtectionMethodEnum::kFec);
  return 0;
}

int32_t VideoCodingModuleImpl::EnableMultiFrameSEC(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "EnableMultiFrameSEC: %d", enable);
  return 0;
}

// Applies one method under send_lock_. The lock has to be recursive because the kProtectionNackAll
// case calls this method again while holding it.
int32_t VideoCodingModuleImpl::SetVideoProtection(int32_t method, int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "videoProtection: %d  enable: %d", method, enable);
  std::lock_guard<RecursiveMutex> send(send_lock_);
  switch (method) {
    case kProtectionNackAll:
      // The sender half can drop its result because that case has no failing path; the caller gets
      // the receiver half's result.
      SetVideoProtection(kProtectionNackSender, enable);
      return SetVideoProtection(kProtectionNackReceiver, enable);
    case kProtectionNackSender:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kNack);
      break;
    // Accepted without any change on the send side, so that it does not fall into the default case
    // and return kVcmBadArgument.
    case kProtectionNackReceiver:
      break;
    case kProtectionFec:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kFec);
      break;
    case kProtectionNackFec:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kNackFec);
      break;
    default:
      VcmLog(VcmLogLevel::kError, id_, "failed.");
      return kVcmBadArgument;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd) {
  // The factors are shares of 255, as the log line shows: 51 stands for 51/255, or 20 percent.
  const int32_t result = media_.SetInitFecFactor(key, delta, nrd);
  VcmLog(VcmLogLevel::kInfo, id_, "set init fec factor!iRet %d key %u(/255) delta %u(/255) NRD %u(/255)", result, key,
         delta, nrd);
  return result;
}

int32_t VideoCodingModuleImpl::SetFECLossRate(int32_t fec_type, float loss_percent, int32_t frame_size) {
  // A negative frame size becomes 0 first; cast directly, -1 would turn into 4294967295.
  media_.SetInitLossRate(static_cast<uint32_t>(fec_type), static_cast<uint32_t>(std::max(frame_size, 0)), loss_percent);
  return 0;
}

int32_t VideoCodingModuleImpl::EnableProtectionType(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "_enableProtectionType %d", enable);
  return 0;
}

int32_t VideoCodingModuleImpl::SetARSFramerateRange(uint32_t max_fps, uint32_t min_fps) {
  media_.WithQm([&](VCMQmResolution& qm) {
    // The range is taken only while frame rate control is on and 0 < min_fps <= max_fps. The pair
    // 30, 10 passes; 10, 30 or a minimum of 0 keeps the old range, and the caller still gets 0.
    if (qm.frame_rate_control() && min_fps != 0 && min_fps <= max_fps) qm.SetFrameRateRange(max_fps, min_fps);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::SetARSFramesizeRange(uint32_t count, const uint32_t* widths, const uint32_t* heights,
                                                    const uint32_t* min_frame_rates, const uint32_t* max_frame_rates) {
  // All four arrays must be present, even for a count of 0, and each must hold as many entries as
  // the loop below reads.
  if (widths == nullptr || heights == nullptr || min_frame_rates == nullptr || max_frame_rates == nullptr) {
    return kVcmBadArgument;
  }
  VCMResolutionScope scope;
  // The limit is applied before narrowing, since a count of 256 cast straight to uint8_t would
  // become 0. Entries past kMaxScopeEntries are dropped without an error.
  scope.listSize = static_cast<uint8_t>(std::min<uint32_t>(count, kMaxScopeEntries));
  for (int i = 0; i < scope.listSize; ++i) {
    scope.widthList[i] = static_cast<uint16_t>(widths[i]);
    scope.heigthList[i] = static_cast<uint16_t>(heights[i]);
    scope.minFrameRate[i] = static_cast<uint16_t>(min_frame_rates[i]);
    scope.maxFrameRate[i] = static_cast<uint16_t>(max_frame_rates[i]);
  }
  // The scope is built on the stack first, so the lock covers only the handover.
  std::lock_guard<RecursiveMutex> send(send_lock_);
  resolution_scope_.SetScope(scope);
  return 0;
}

int32_t VideoCodingModuleImpl::EnableARSCtrlFrameSize(int32_t enable) {
  VcmLog(VcmLogLevel::kDebug, id_, "---ARS-currently,size-changed not allowed! 2012-3-24");
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableFrameSize(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::EnableARSCtrlFrameRate(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "---ARS--- EnableARSCtrlFrameRate %d!", enable);
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableFrameRate(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::EnableComplementVideoARS(int32_t enable) {
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableComplementVideo(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::GetCurrentSendRates(int32_t kind, int32_t* frame_rate, int32_t* bitrate_kbps,
                                                   int32_t* interval_ms) {
  const float kbps = media_.GetStatisticsInterval(interval_ms, kind);
  // Adding 0.5 rounds to the nearest whole number for rates of 0 and up: 499.6 becomes 500 and
  // 499.4 becomes 499.
  if (bitrate_kbps != nullptr) *bitrate_kbps = static_cast<int32_t>(kbps + 0.5f);
  // The frame rate does not depend on kind, which selects only the bitrate figure.
  if (frame_rate != nullptr) *frame_rate = static_cast<int32_t>(frames_last_second_);
  return 0;
}

int32_t VideoCodingModuleImpl::GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps) {
  media_.GetEncodingFpsAndRate(interval_ms, fps, rate_kbps);
  // Logged after the call so that the filled values appear; a null output pointer is printed as 0.
  VcmLog(VcmLogLevel::kInfo, id_, "senderTimeInterval %u ucTxFps %d, usTxBrRaw %d", interval_ms, fps ? *fps : 0,
         rate_kbps ? *rate_kbps : 0);
  return 0;
}

}  // namespace ovx_engine
