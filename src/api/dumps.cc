#include "api/dumps.h"
#include "api/engine_access.h"

#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "api/call_frame.h"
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
  explicit DataPreRecode(int32_t kind) : kind_(kind) {}
  ~DataPreRecode() override { Reset(); }

  void Set(uint64_t user_id) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    user_id_ = user_id;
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
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    pcap_.reset();
  }

  int32_t OnHookData(ovx_engine::DataHookFrameInfo* info) override {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    if (done_ || info == nullptr || info->data == nullptr) return 0;
    const std::string path = Path(*info);
    const uint32_t length =
        info->length <= info->buffer_size || info->buffer_size == 0 ? info->length : info->buffer_size;
    if (IsPicture(kind_)) {
      done_ = true;
      std::FILE* file = ovx_engine::CreateCanonicalPrivateFile(path);
      if (file == nullptr) return 0;
      if (std::fwrite(info->data, 1, length, file) != length) OVX_API_ERROR("fwrite failed");
      std::fclose(file);
      return 0;
    }
    if (IsPackets(kind_)) {
      if (!pcap_) {
        pcap_ = std::make_unique<ovx_engine::RtpRtcpSaveToPcap>();
        if (pcap_->OpenFile(path) != 0) {
          pcap_.reset();
          done_ = true;
          return 0;
        }
      }
      pcap_->SavePacketToPcap(std::span<const uint8_t>(info->data, length));
    } else {
      if (stream_ == nullptr) stream_ = ovx_engine::CreateCanonicalPrivateFile(path);
      if (stream_ == nullptr) {
        done_ = true;
        return 0;
      }
      if (std::fwrite(info->data, 1, length, stream_) != length) OVX_API_ERROR("fwrite failed");
    }
    const int64_t now_ms = ovx_engine::RealClock().NowMs();
    if (first_) {
      first_ = false;
      start_ms_ = now_ms;
    } else if (now_ms - start_ms_ > kStreamDumpMs) {
      // A forgotten dump ends by itself.
      done_ = true;
      if (stream_ != nullptr) std::fclose(stream_);
      stream_ = nullptr;
      pcap_.reset();
    }
    return 0;
  }

 private:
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
    if (IsPicture(kind_)) {
      std::snprintf(path, sizeof(path), kFormats[kind_], LogDirectory(), static_cast<unsigned>(info.width),
                    static_cast<unsigned>(info.height), user, extension);
    } else {
      std::snprintf(path, sizeof(path), kFormats[kind_], LogDirectory(), user, extension);
    }
    return path;
  }

  const int32_t kind_;
  ovx_engine::Mutex lock_;
  uint64_t user_id_ = 0;
  bool done_ = false;
  bool first_ = true;
  int64_t start_ms_ = 0;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<ovx_engine::RtpRtcpSaveToPcap> pcap_;
};

DumpSet::DumpSet() = default;
DumpSet::~DumpSet() = default;

void ArmDumps(DumpSet& dumps) {
  for (auto& recorder : dumps.recorders) {
    if (recorder) recorder->Arm();
  }
}

void ResetDumps(DumpSet& dumps) {
  for (auto& recorder : dumps.recorders) {
    if (recorder) recorder->Reset();
  }
}

namespace {

DataPreRecode* Prepare(DumpSet& dumps, int index, int32_t kind, uint64_t user_id) {
  auto& recorder = dumps.recorders[index];
  if (!recorder) recorder = std::make_unique<DataPreRecode>(kind);
  recorder->Set(user_id);
  return recorder.get();
}

int32_t Attached(int32_t result, const char* failure) {
  if (result == 0) return 0;
  OVX_API_ERROR("%s", failure);
  return result;
}

}  // namespace

void RemoveDumps(VideoCaptureHandle& c) {
  if (c.dumps.recorders[0])
    Capture().SetCapInputPreRecord(c.iCaptureId, nullptr, c.eCaptureType == OVX_V_CAPTURE_EXTERNAL);
  if (c.dumps.recorders[1]) Capture().SetCapOutPreRecord(c.iCaptureId, nullptr);
  c.dumps = DumpSet{};
}
void RemoveDumps(EncoderChannelHandle& e) {
  if (e.dumps.recorders[0]) Codec().SetEncInPreRecord(e.iChannelId, nullptr);
  if (e.dumps.recorders[1]) Codec().SetEncOutPreRecord(e.iChannelId, nullptr);
  if (e.dumps.recorders[2]) Network().SetSendPreRecord(e.iChannelId, nullptr);
  e.dumps = DumpSet{};
}
void RemoveDumps(DecoderChannelHandle& d) {
  if (d.dumps.recorders[0]) Network().SetRecvPreRecord(d.iChannelId, nullptr);
  if (d.dumps.recorders[1]) Codec().SetDecInPreRecord(d.iChannelId, nullptr);
  if (d.dumps.recorders[2]) Codec().SetDecOutPreRecord(d.iChannelId, nullptr);
  d.dumps = DumpSet{};
}
void RemoveDumps(VideoRenderHandle& r) {
  if (r.dumps.recorders[0]) Render().SetRenderInPreRecord(static_cast<uint32_t>(r.iStreamId), r.pWnd, nullptr);
  if (r.dumps.recorders[1]) Render().SetRenderOutPreRecord(r.pWnd, nullptr);
  r.dumps = DumpSet{};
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
      if (int32_t r = Attached(Capture().SetCapInputPreRecord(id, Prepare(c->dumps, 0, 1, uiUserID),
                                                              c->eCaptureType == OVX_V_CAPTURE_EXTERNAL),
                               "SetCapInputPreRecord failed!"))
        return r;
      return Attached(Capture().SetCapOutPreRecord(id, Prepare(c->dumps, 1, 2, uiUserID)),
                      "SetCapOutPreRecord failed!");
    }
    if (EncoderChannelHandle* e = context.pstEncHandle.Find(hHandle)) {
      if (e->bStarted) return started();
      const int32_t ch = e->iChannelId;
      if (int32_t r =
              Attached(Codec().SetEncInPreRecord(ch, Prepare(e->dumps, 0, 3, uiUserID)), "SetEncInPreRecord failed!"))
        return r;
      if (int32_t r =
              Attached(Codec().SetEncOutPreRecord(ch, Prepare(e->dumps, 1, 4, uiUserID)), "SetEncOutPreRecord failed!"))
        return r;
      return Attached(Network().SetSendPreRecord(ch, Prepare(e->dumps, 2, 5, uiUserID)), "SetSendPreRecord failed!");
    }
    if (DecoderChannelHandle* d = context.pstDecHandle.Find(hHandle)) {
      if (d->bStarted) return started();
      const int32_t ch = d->iChannelId;
      if (int32_t r =
              Attached(Network().SetRecvPreRecord(ch, Prepare(d->dumps, 0, 6, uiUserID)), "SetRecvPreRecord failed!"))
        return r;
      if (int32_t r =
              Attached(Codec().SetDecInPreRecord(ch, Prepare(d->dumps, 1, 7, uiUserID)), "SetDecInPreRecord failed!"))
        return r;
      return Attached(Codec().SetDecOutPreRecord(ch, Prepare(d->dumps, 2, 8, uiUserID)), "SetDecOutPreRecord failed!");
    }
    if (VideoRenderHandle* r = context.pstRenHandle.Find(hHandle)) {
      if (r->bStarted) return started();
      if (int32_t res = Attached(Render().SetRenderInPreRecord(static_cast<uint32_t>(r->iStreamId), r->pWnd,
                                                               Prepare(r->dumps, 0, 9, uiUserID)),
                                 "SetRenderInPreRecord failed!"))
        return res;
      return Attached(Render().SetRenderOutPreRecord(r->pWnd, Prepare(r->dumps, 1, 10, uiUserID)),
                      "SetRenderOutPreRecord failed!");
    }
    return 0;  // a handle of no family changes nothing
  });
}
