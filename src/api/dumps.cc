#include "api/dumps.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/engine_factory.h"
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
  explicit DataPreRecode(const ovx_engine::Clock& clock) : clock_(clock) {}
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
    const int64_t now_ms = clock_.NowMs();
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
    if (*LogDirectory() == '\0') return {};  // no log folder in use: no dump either, rather than one at the root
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

  const ovx_engine::Clock& clock_;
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

using Cap = VideoCaptureHandle;
using Enc = EncoderChannelHandle;
using Dec = DecoderChannelHandle;
using Ren = VideoRenderHandle;

// One dump point of a family: its kind, the handle field of its dump object, the engine operation that
// attaches (or, given null, detaches) it, and the error line of a refused attach.
template <typename Handle>
struct DumpPoint {
  int32_t kind;
  DumpRecorder& (*field)(Handle&);
  int32_t (*attach)(Handle&, ovx_engine::DataHook*);
  const char* attach_failed;
};

int32_t ExternalTarget(const Cap& c) { return c.eCaptureType == OVX_V_CAPTURE_EXTERNAL ? 1 : 0; }

// The points of each family, in the order of their kinds.
constexpr DumpPoint<Cap> kCapturePoints[] = {
    {kCaptureIn, [](Cap& c) -> DumpRecorder& { return c.pstCapInPreRecord; },
     [](Cap& c, ovx_engine::DataHook* h) { return Capture().SetCapInputPreRecord(c.iCaptureId, h, ExternalTarget(c)); },
     "SetCapInputPreRecord failed!"},
    {kCaptureOut, [](Cap& c) -> DumpRecorder& { return c.pstCapOutPreRecode; },
     [](Cap& c, ovx_engine::DataHook* h) { return Capture().SetCapOutPreRecord(c.iCaptureId, h); },
     "SetCapOutPreRecord failed!"},
};
constexpr DumpPoint<Enc> kEncoderPoints[] = {
    {kEncoderIn, [](Enc& e) -> DumpRecorder& { return e.pstEncInPreRecord; },
     [](Enc& e, ovx_engine::DataHook* h) { return Codec().SetEncInPreRecord(e.iChannelId, h); },
     "SetEncInPreRecord failed!"},
    {kEncoderOut, [](Enc& e) -> DumpRecorder& { return e.pstEncOutPreRecord; },
     [](Enc& e, ovx_engine::DataHook* h) { return Codec().SetEncOutPreRecord(e.iChannelId, h); },
     "SetEncOutPreRecord failed!"},
    {kSend, [](Enc& e) -> DumpRecorder& { return e.pstSendPreRecord; },
     [](Enc& e, ovx_engine::DataHook* h) { return Network().SetSendPreRecord(e.iChannelId, h); },
     "SetSendPreRecord failed!"},
};
constexpr DumpPoint<Dec> kDecoderPoints[] = {
    {kReceive, [](Dec& d) -> DumpRecorder& { return d.pstRecvPreRecord; },
     [](Dec& d, ovx_engine::DataHook* h) { return Network().SetRecvPreRecord(d.iChannelId, h); },
     "SetRecvPreRecord failed!"},
    {kDecoderIn, [](Dec& d) -> DumpRecorder& { return d.pstDecInPreRecord; },
     [](Dec& d, ovx_engine::DataHook* h) { return Codec().SetDecInPreRecord(d.iChannelId, h); },
     "SetDecInPreRecord failed!"},
    {kDecoderOut, [](Dec& d) -> DumpRecorder& { return d.pstDecOutPreRecord; },
     [](Dec& d, ovx_engine::DataHook* h) { return Codec().SetDecOutPreRecord(d.iChannelId, h); },
     "SetDecOutPreRecord failed!"},
};
constexpr DumpPoint<Ren> kRenderPoints[] = {
    {kRenderIn, [](Ren& r) -> DumpRecorder& { return r.pstRenderInPreRecord; },
     [](Ren& r, ovx_engine::DataHook* h) {
       return Render().SetRenderInPreRecord(static_cast<uint32_t>(r.iStreamId), r.pWnd, h);
     },
     "SetRenderInPreRecord failed!"},
    {kRenderOut, [](Ren& r) -> DumpRecorder& { return r.pstRenderOutPreRecord; },
     [](Ren& r, ovx_engine::DataHook* h) { return Render().SetRenderOutPreRecord(r.pWnd, h); },
     "SetRenderOutPreRecord failed!"},
};

std::span<const DumpPoint<Cap>> DumpPoints(const Cap&) { return kCapturePoints; }
std::span<const DumpPoint<Enc>> DumpPoints(const Enc&) { return kEncoderPoints; }
std::span<const DumpPoint<Dec>> DumpPoints(const Dec&) { return kDecoderPoints; }
std::span<const DumpPoint<Ren>> DumpPoints(const Ren&) { return kRenderPoints; }

const ovx_engine::Clock& DumpClock() {
  EngineFactory* factory = GetEngineFactory();
  return factory != nullptr ? factory->EngineClock() : ovx_engine::RealClock();
}

// Attaches each point of a handle that has not started, its dump object made at the point's first use and set
// to the user id; the first refusal ends the set with its error line.
template <typename Handle>
int32_t AttachDumps(Handle& handle, uint64_t user_id) {
  for (const DumpPoint<Handle>& point : DumpPoints(handle)) {
    DumpRecorder& recorder = point.field(handle);
    if (!recorder) recorder.reset(new DataPreRecode(DumpClock()));
    recorder->Set(user_id, point.kind);
    if (const int32_t result = point.attach(handle, recorder.get()); result != 0) {
      OVX_API_ERROR("%s", point.attach_failed);
      return result;
    }
  }
  return 0;
}

}  // namespace

template <typename Handle>
void ArmDumps(Handle& handle) {
  for (const DumpPoint<Handle>& point : DumpPoints(handle)) {
    if (DumpRecorder& recorder = point.field(handle)) recorder->Arm();
  }
}
template <typename Handle>
void ResetDumps(Handle& handle) {
  for (const DumpPoint<Handle>& point : DumpPoints(handle)) {
    if (DumpRecorder& recorder = point.field(handle)) recorder->Reset();
  }
}
template <typename Handle>
void DetachDumps(Handle& handle) {
  for (const DumpPoint<Handle>& point : DumpPoints(handle)) {
    DumpRecorder& recorder = point.field(handle);
    if (recorder) point.attach(handle, nullptr);
    recorder.reset();
  }
}
template void ArmDumps(Cap&);
template void ArmDumps(Enc&);
template void ArmDumps(Dec&);
template void ArmDumps(Ren&);
template void ResetDumps(Cap&);
template void ResetDumps(Enc&);
template void ResetDumps(Dec&);
template void ResetDumps(Ren&);
void RemoveDumps(Cap& c) { DetachDumps(c); }
void RemoveDumps(Enc& e) { DetachDumps(e); }
void RemoveDumps(Dec& d) { DetachDumps(d); }
void RemoveDumps(Ren& r) { DetachDumps(r); }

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
    auto set = [&](auto& handle) { return handle.bStarted ? started() : AttachDumps(handle, uiUserID); };
    if (VideoCaptureHandle* c = context.pstCapHandle.Find(hHandle)) return set(*c);
    if (EncoderChannelHandle* e = context.pstEncHandle.Find(hHandle)) return set(*e);
    if (DecoderChannelHandle* d = context.pstDecHandle.Find(hHandle)) return set(*d);
    if (VideoRenderHandle* r = context.pstRenHandle.Find(hHandle)) return set(*r);
    return 0;  // a handle of no family changes nothing
  });
}
