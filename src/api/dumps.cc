#include "api/dumps.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/file_wrapper.h"
#include "system_wrappers/mutex.h"
#include "utility/rtp_rtcp_save_to_pcap.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"

namespace ovx_api {
namespace {

// The dump kinds, one per point.
enum DumpKind : int32_t {
  kCaptureIn = 1,
  kCaptureOut = 2,
  kEncoderIn = 3,
  kEncoderOut = 4,
  kSend = 5,
  kReceive = 6,
  kDecoderIn = 7,
  kDecoderOut = 8,
  kRenderIn = 9,
  kRenderOut = 10,
};
constexpr int64_t kStreamDumpMs = 30000;

const char* RawTypeName(int32_t raw_type) {
  static const char* const kNames[] = {"I420",   "YV12",     "YUY2",     "UYVY",  "IYUV", "ARGB", "RGB24",
                                       "RGB565", "ARGB4444", "ARGB1555", "MJPEG", "NV12", "NV21"};
  return raw_type >= 0 && raw_type < 13 ? kNames[raw_type] : "unknown";
}

bool IsPicture(int32_t kind) {
  return kind == kCaptureIn || kind == kCaptureOut || kind == kEncoderIn || kind == kDecoderOut || kind == kRenderIn ||
         kind == kRenderOut;
}
bool IsPackets(int32_t kind) { return kind == kSend || kind == kReceive; }

}  // namespace

class DataPreRecode final : public ovx_engine::DataHook {
 public:
  DataPreRecode() = default;
  ~DataPreRecode() override { Reset(); }

  void Set(uint64_t user_id, int32_t kind) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    user_id_ = user_id;
    kind_ = kind;
  }

  // A start opens the dumps anew; a stop closes them, and what the channel still hands over after it (a picture
  // that was in flight) is not written, so that it cannot truncate the file just closed.
  void Arm() {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    done_ = false;
    first_ = true;
  }

  void Reset() {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    done_ = true;
    first_ = true;
    CloseOutputs();
  }

  int32_t OnHookData(ovx_engine::DataHookFrameInfo* info) override {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    if (info != nullptr && info->data != nullptr) OutputHookData(*info);
    return 0;
  }

 private:
  // One block of the point: the picture of a start, or one more frame or packet of the 30 s. File errors stay
  // here: the engine's media path goes on.
  void OutputHookData(const ovx_engine::DataHookFrameInfo& info) {
    if (done_) return;
    const std::string path = Path(info);
    const uint32_t length = info.length <= info.buffer_size || info.buffer_size == 0 ? info.length : info.buffer_size;
    const std::span<const uint8_t> block(info.data, length);
    if (IsPicture(kind_)) {
      done_ = true;
      std::FILE* file = ovx_engine::CreateCanonicalPrivateFile(path);
      if (file == nullptr) {
        Log(LogKind::kApi, LogLevel::kDebug, "file:%s open failed", path.c_str());
        return;
      }
      Write(file, block);
      std::fclose(file);
      return;
    }
    if (IsPackets(kind_)) {
      if (!pcap_) {
        pcap_ = std::make_unique<ovx_engine::RtpRtcpSaveToPcap>();
        if (pcap_->OpenFile(path) != 0) {
          Log(LogKind::kApi, LogLevel::kDebug, "file:%s open failed", path.c_str());
          pcap_.reset();
          done_ = true;
          return;
        }
      }
      pcap_->SavePacketToPcap(block);
    } else {
      if (stream_ == nullptr) stream_ = ovx_engine::CreateCanonicalPrivateFile(path);
      if (stream_ == nullptr) {
        Log(LogKind::kApi, LogLevel::kDebug, "file:%s open failed", path.c_str());
        done_ = true;
        return;
      }
      Write(stream_, block);
    }
    const int64_t now_ms = ovx_engine::RealClock().NowMs();
    if (first_) {
      first_ = false;
      start_ms_ = now_ms;
    } else if (now_ms - start_ms_ > kStreamDumpMs) {
      // A forgotten dump ends by itself.
      done_ = true;
      CloseOutputs();
    }
  }

  static void Write(std::FILE* file, std::span<const uint8_t> block) {
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) OVX_API_ERROR("fwrite failed");
  }

  void CloseOutputs() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    pcap_.reset();
  }

  std::string Path(const ovx_engine::DataHookFrameInfo& info) const {
    static const char* const kFormats[] = {nullptr,
                                           "%s/CapIn%ux%u_%llu.%s",
                                           "%s/CapOut%ux%u_%llu.%s",
                                           "%s/EncIn%ux%u_%llu.%s",
                                           "%s/EncOut_%llu.%s",
                                           "%s/EncSend_%llu.%s",
                                           "%s/DecRecv_%llu.%s",
                                           "%s/DecIn_%llu.%s",
                                           "%s/DecOut%ux%u_%llu.%s",
                                           "%s/RenderIn%ux%u_%llu.%s",
                                           "%s/RenderOut%ux%u_%llu.%s"};
    const char* extension = kind_ == kEncoderOut || kind_ == kDecoderIn ? "h264"
                            : IsPackets(kind_)                          ? "pcap"
                            : kind_ == kCaptureOut || kind_ == kDecoderOut || kind_ == kRenderIn
                                ? "I420"
                                : RawTypeName(info.raw_video_type);
    char path[512] = {};
    const unsigned long long user = static_cast<unsigned long long>(user_id_);
    const int written =
        IsPicture(kind_)
            ? std::snprintf(path, sizeof(path), kFormats[kind_], LogDirectory(), static_cast<unsigned>(info.width),
                            static_cast<unsigned>(info.height), user, extension)
            : std::snprintf(path, sizeof(path), kFormats[kind_], LogDirectory(), user, extension);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(path)) OVX_API_ERROR("snprintf_s fails.");
    return path;
  }

  ovx_engine::Mutex lock_;
  int32_t kind_ = kCaptureIn;
  uint64_t user_id_ = 0;
  bool done_ = false;
  bool first_ = true;
  int64_t start_ms_ = 0;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<ovx_engine::RtpRtcpSaveToPcap> pcap_;
};

void DataPreRecodeDeleter::operator()(DataPreRecode* recorder) const { delete recorder; }

namespace {

// The dump objects of each family, in the order of their kinds.
std::array<DumpRecorder*, 2> DumpPoints(VideoCaptureHandle& c) { return {&c.pstCapInPreRecord, &c.pstCapOutPreRecode}; }
std::array<DumpRecorder*, 3> DumpPoints(EncoderChannelHandle& e) {
  return {&e.pstEncInPreRecord, &e.pstEncOutPreRecord, &e.pstSendPreRecord};
}
std::array<DumpRecorder*, 3> DumpPoints(DecoderChannelHandle& d) {
  return {&d.pstRecvPreRecord, &d.pstDecInPreRecord, &d.pstDecOutPreRecord};
}
std::array<DumpRecorder*, 2> DumpPoints(VideoRenderHandle& r) {
  return {&r.pstRenderInPreRecord, &r.pstRenderOutPreRecord};
}

// The point's dump object, made at its first use, set to the user id and kind.
DataPreRecode* Prepare(DumpRecorder& recorder, int32_t kind, uint64_t user_id) {
  if (!recorder) recorder.reset(new DataPreRecode());
  recorder->Set(user_id, kind);
  return recorder.get();
}

int32_t Attached(int32_t result, const char* failure) {
  if (result == 0) return 0;
  OVX_API_ERROR("%s", failure);
  return result;
}

}  // namespace

template <typename Handle>
void ArmDumps(Handle& handle) {
  for (DumpRecorder* recorder : DumpPoints(handle)) {
    if (*recorder) (*recorder)->Arm();
  }
}
template <typename Handle>
void ResetDumps(Handle& handle) {
  for (DumpRecorder* recorder : DumpPoints(handle)) {
    if (*recorder) (*recorder)->Reset();
  }
}
template void ArmDumps(VideoCaptureHandle&);
template void ArmDumps(EncoderChannelHandle&);
template void ArmDumps(DecoderChannelHandle&);
template void ArmDumps(VideoRenderHandle&);
template void ResetDumps(VideoCaptureHandle&);
template void ResetDumps(EncoderChannelHandle&);
template void ResetDumps(DecoderChannelHandle&);
template void ResetDumps(VideoRenderHandle&);

void RemoveDumps(VideoCaptureHandle& c) {
  if (c.pstCapInPreRecord)
    Capture().SetCapInputPreRecord(c.iCaptureId, nullptr, c.eCaptureType == OVX_V_CAPTURE_EXTERNAL);
  if (c.pstCapOutPreRecode) Capture().SetCapOutPreRecord(c.iCaptureId, nullptr);
  c.pstCapInPreRecord.reset();
  c.pstCapOutPreRecode.reset();
}
void RemoveDumps(EncoderChannelHandle& e) {
  if (e.pstEncInPreRecord) Codec().SetEncInPreRecord(e.iChannelId, nullptr);
  if (e.pstEncOutPreRecord) Codec().SetEncOutPreRecord(e.iChannelId, nullptr);
  if (e.pstSendPreRecord) Network().SetSendPreRecord(e.iChannelId, nullptr);
  e.pstEncInPreRecord.reset();
  e.pstEncOutPreRecord.reset();
  e.pstSendPreRecord.reset();
}
void RemoveDumps(DecoderChannelHandle& d) {
  if (d.pstRecvPreRecord) Network().SetRecvPreRecord(d.iChannelId, nullptr);
  if (d.pstDecInPreRecord) Codec().SetDecInPreRecord(d.iChannelId, nullptr);
  if (d.pstDecOutPreRecord) Codec().SetDecOutPreRecord(d.iChannelId, nullptr);
  d.pstRecvPreRecord.reset();
  d.pstDecInPreRecord.reset();
  d.pstDecOutPreRecord.reset();
}
void RemoveDumps(VideoRenderHandle& r) {
  if (r.pstRenderInPreRecord) Render().SetRenderInPreRecord(static_cast<uint32_t>(r.iStreamId), r.pWnd, nullptr);
  if (r.pstRenderOutPreRecord) Render().SetRenderOutPreRecord(r.pWnd, nullptr);
  r.pstRenderInPreRecord.reset();
  r.pstRenderOutPreRecord.reset();
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetPreRecorde_MCU(OVX_V_HANDLE hHandle, uint64_t uiUserID) {
  if (hHandle == nullptr) {
    OVX_API_ERROR("hHandle is NULL");
    return OVX_V_ERR_HANDLE_MCU;
  }
  ApiCall call(__func__);
  call.In("hHandle", hHandle).In("uiUserID", uiUserID);
  return call.Run([&]() -> int32_t {
    VideoEngineContext& context = Context();
    auto started = [&] {
      OVX_API_ERROR("hHandle(%p) is already started! It must be call before start", hHandle);
      return OVX_V_ERR_ALREADY_STARTED_MCU;
    };
    if (VideoCaptureHandle* c = context.pstCapHandle.Find(hHandle)) {
      if (c->bStarted) return started();
      const int32_t id = c->iCaptureId;
      if (int32_t r = Attached(Capture().SetCapInputPreRecord(id, Prepare(c->pstCapInPreRecord, kCaptureIn, uiUserID),
                                                              c->eCaptureType == OVX_V_CAPTURE_EXTERNAL),
                               "SetCapInputPreRecord failed!"))
        return r;
      return Attached(Capture().SetCapOutPreRecord(id, Prepare(c->pstCapOutPreRecode, kCaptureOut, uiUserID)),
                      "SetCapOutPreRecord failed!");
    }
    if (EncoderChannelHandle* e = context.pstEncHandle.Find(hHandle)) {
      if (e->bStarted) return started();
      const int32_t ch = e->iChannelId;
      if (int32_t r = Attached(Codec().SetEncInPreRecord(ch, Prepare(e->pstEncInPreRecord, kEncoderIn, uiUserID)),
                               "SetEncInPreRecord failed!"))
        return r;
      if (int32_t r = Attached(Codec().SetEncOutPreRecord(ch, Prepare(e->pstEncOutPreRecord, kEncoderOut, uiUserID)),
                               "SetEncOutPreRecord failed!"))
        return r;
      return Attached(Network().SetSendPreRecord(ch, Prepare(e->pstSendPreRecord, kSend, uiUserID)),
                      "SetSendPreRecord failed!");
    }
    if (DecoderChannelHandle* d = context.pstDecHandle.Find(hHandle)) {
      if (d->bStarted) return started();
      const int32_t ch = d->iChannelId;
      if (int32_t r = Attached(Network().SetRecvPreRecord(ch, Prepare(d->pstRecvPreRecord, kReceive, uiUserID)),
                               "SetRecvPreRecord failed!"))
        return r;
      if (int32_t r = Attached(Codec().SetDecInPreRecord(ch, Prepare(d->pstDecInPreRecord, kDecoderIn, uiUserID)),
                               "SetDecInPreRecord failed!"))
        return r;
      return Attached(Codec().SetDecOutPreRecord(ch, Prepare(d->pstDecOutPreRecord, kDecoderOut, uiUserID)),
                      "SetDecOutPreRecord failed!");
    }
    if (VideoRenderHandle* r = context.pstRenHandle.Find(hHandle)) {
      if (r->bStarted) return started();
      if (int32_t res = Attached(Render().SetRenderInPreRecord(static_cast<uint32_t>(r->iStreamId), r->pWnd,
                                                               Prepare(r->pstRenderInPreRecord, kRenderIn, uiUserID)),
                                 "SetRenderInPreRecord failed!"))
        return res;
      return Attached(Render().SetRenderOutPreRecord(r->pWnd, Prepare(r->pstRenderOutPreRecord, kRenderOut, uiUserID)),
                      "SetRenderOutPreRecord failed!");
    }
    return 0;  // a handle of no family changes nothing
  });
}
