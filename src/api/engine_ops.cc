// The engine family: start-up and shut-down, the configuration of the log files, version and error texts.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <list>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "api/adapters.h"
#include "api/api_log.h"
#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/dumps.h"
#include "api/internal.h"
#include "api/process_exit.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/free_memory.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "utility/log_file_writer.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_image_process.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"
#include "video_processing/segmentation/bg_segment.h"

namespace ovx_api {
namespace {

// With kMaxLogSize this bounds the size that SetInitParam applies: 0x800000 is 8 MiB and
// 0x20000000 is 512 MiB. A request of 0 is raised to the first, one of 1 GiB is cut to the second.
constexpr uint32_t kMinLogSize = 0x800000;
constexpr uint32_t kMaxLogSize = 0x20000000;
// Includes the terminator, so a normalised folder path may have at most 471 characters.
constexpr size_t kLogDirSize = 472;

// Process-wide configuration: it survives exit, except what init clears.
struct LogConfig {
  // The level as the application gave it, kept apart from applied_level, which stays within 0 to
  // 4: a request of 7 is kept here as 7 and applied as 3.
  int32_t requested_level = 3;
  int32_t applied_level = 3;
  // The raw request, which OVX_V_Engine_SetParams_MCU compares with the next one; stored_size is
  // the clamped size, or 0 at level 0.
  uint32_t requested_size = 0;
  uint32_t stored_size = 0;
  char directory[kLogDirSize] = {};
  // The share of the log size for each kind of log. Entry 0 is held at 0, and QuotaSum skips it.
  uint32_t quotas[kLogKindCount] = {};
  OVX_V_LOG_ENCRYPT_CALLBACK encrypt = nullptr;
  void* encrypt_context1 = nullptr;
  void* encrypt_context2 = nullptr;
  // The files every trace line goes to, while an engine runs.
  ovx_engine::LogFileWriter files;
};

LogConfig& Config() {
  // Never destroyed: engine threads that an application leaves running when it calls exit() still log.
  static LogConfig* const config = new LogConfig;
  return *config;
}

int32_t g_engineInitCount = 0;  // under the API lock

// The application's log-encryption function with its two contexts, as the log writer calls it.
struct EncryptTarget {
  OVX_V_LOG_ENCRYPT_CALLBACK function;
  void* context1;
  void* context2;
};

// One target for each function and contexts, under the API lock. Never destroyed: the log writer may be
// inside a call of one while another is set.
EncryptTarget* EncryptTargetOf(OVX_V_LOG_ENCRYPT_CALLBACK function, void* context1, void* context2) {
  // A list keeps its elements in place as it grows, and the log writer holds pointers to them; a
  // vector would move them. Setting the same function and contexts again finds the first entry, so
  // the list grows only with new combinations.
  static auto* targets = new std::list<EncryptTarget>();
  auto found = std::find_if(targets->begin(), targets->end(), [&](const EncryptTarget& t) {
    return t.function == function && t.context1 == context1 && t.context2 == context2;
  });
  if (found != targets->end()) return &*found;
  return &targets->emplace_back(EncryptTarget{function, context1, context2});
}

// Every line passes through the application's function, marked as a callback on its thread: an operation
// from it is refused, since it would write lines through the function again, often inside a call that holds
// the API lock. The lines written from inside the function (such a refusal) are dropped, never written as
// they are.
int32_t EncryptLine(void* target, void*, const char* text, uint32_t length, char* output, uint32_t* output_length) {
  // Has to come before the scope below is entered, since otherwise it would find its own mark and
  // refuse every line.
  if (CallbackScope::RunsRegistration(nullptr, kLogEncryptCallbackRegistration)) return -1;
  const auto* encrypt = static_cast<const EncryptTarget*>(target);
  CallbackScope scope(nullptr, kLogEncryptCallbackRegistration);
  return encrypt->function(encrypt->context1, encrypt->context2, text, length, output, output_length);
}
// The mode for the next start. It may be changed while an engine runs, and engine_net_adapt_mode
// then still tells what that engine was given.
int32_t g_netAdaptMode = 0;
int32_t engine_net_adapt_mode = 0;  // the mode the running engine was made with

// Accepts 0 and the single bits from 1 to 16; a combination such as 3 is not valid, and
// SetInitParam then stores 0.
bool ValidCpuOptimization(uint32_t value) {
  return value == 0 || value == 1 || value == 2 || value == 4 || value == 8 || value == 16;
}

// Applies an initialisation record to the log configuration.
void SetInitParam(const OVX_V_INIT_PARAMS_MCU& params) {
  // The last error text is wiped here, so an error that the application should find afterwards
  // must be logged after this function, as StartEngine does for an unusable folder.
  ClearLastErrorMessage();
  VideoEngineContext& context = Context();
  context.uiCpuLoadThreshold = params.uiCpuLoadThreshold;
  context.uiCpuLoadOptimization = ValidCpuOptimization(params.uiCpuLoadOptimization) ? params.uiCpuLoadOptimization : 0;
  LogConfig& config = Config();
  config.requested_size = params.uiLogSize;
  std::string directory = FixedText(params.szLogDirectory, sizeof(params.szLogDirectory));
  // Clearing the whole array provides the terminator, and it lets OVX_V_Engine_SetParams_MCU
  // compare folders over all their bytes.
  std::memset(config.directory, 0, sizeof(config.directory));
  std::memcpy(config.directory, directory.data(), directory.size());
  uint32_t size = params.uiLogSize < kMinLogSize ? kMinLogSize : params.uiLogSize;
  if (size > kMaxLogSize) size = kMaxLogSize;
  // A level outside 0 to 4 falls back to 3, so -1 and 9 both log at level 3.
  config.applied_level = (params.eLogLevel >= 0 && params.eLogLevel <= 4) ? params.eLogLevel : 3;
  config.stored_size = config.applied_level == 0 ? 0 : size;
  const auto quotas = ovx_engine::LogFileWriter::Quotas(static_cast<uint32_t>(config.applied_level), size);
  for (int kind = 0; kind < kLogKindCount; ++kind) config.quotas[kind] = kind == 0 ? 0 : quotas[kind];
  SetLogThreshold(config.applied_level);
  // The files follow the configuration; the trace writes to them from now on.
  config.files.Configure(directory, static_cast<uint32_t>(config.applied_level), size);
  ovx_engine::Trace::SetLevel(static_cast<uint32_t>(config.applied_level));
  OVX_Video_BindCodecLibraries();
}

// This sum, not the requested size, is what OVX_V_Engine_GetInitParams_MCU reports as uiLogSize.
uint32_t QuotaSum() {
  uint32_t sum = 0;
  for (int kind = 1; kind < kLogKindCount; ++kind) sum += Config().quotas[kind];
  return sum;
}

void DumpInitParams(ApiCall& call, const OVX_V_INIT_PARAMS_MCU& params) {
  call.In("bEnableOnlineDebug", params.bEnableOnlineDebug)
      .In("eLogLevel", params.eLogLevel)
      .In("uiCpuLoadOptimization", params.uiCpuLoadOptimization)
      .In("uiCpuLoadThreshold", params.uiCpuLoadThreshold)
      .In("uiLogSize", params.uiLogSize);
}

// Takes every interface of a new engine; false after logging which failed.
bool OpenEngine(EngineFactory& factory, EngineInterfaces& vie) {
  vie.pVideoEngine = factory.CreateEngine();
  if (vie.pVideoEngine == nullptr) {
    OVX_API_ERROR("VideoEngine::Create() failed!");
    return false;
  }
  vie.pViEBase = factory.Base(vie.pVideoEngine);
  // If Init fails, pViEBase stays set, so CloseEngine still gives its reference back.
  if (vie.pViEBase == nullptr || vie.pViEBase->Init() != 0) {
    OVX_API_ERROR("ViEBase::GetInterface() failed!");
    return false;
  }
  struct Step {
    bool ok;
    const char* failure;
  };
  // All seven interfaces are requested while this array is built, in the order written, even when
  // an early one fails. The loop below then logs the first failure only.
  const Step steps[] = {
      {(vie.pViECapture = factory.Capture(vie.pVideoEngine)) != nullptr, "ViECapture::GetInterface() failed!"},
      {(vie.pViERtpRtcp = factory.RtpRtcp(vie.pVideoEngine)) != nullptr, "ViERTP_RTCP::GetInterface() failed!"},
      {(vie.pViERender = factory.Render(vie.pVideoEngine)) != nullptr, "ViERender::GetInterface() failed!"},
      {(vie.pViECodec = factory.Codec(vie.pVideoEngine)) != nullptr, "ViECodec::GetInterface() failed!"},
      {(vie.pViEImageProcess = factory.ImageProcess(vie.pVideoEngine)) != nullptr,
       "ViEImageProcess::GetInterface() failed!"},
      {(vie.pViENetwork = factory.Network(vie.pVideoEngine)) != nullptr, "ViENetwork::GetInterface() failed!"},
      {(vie.pViEFile = factory.File(vie.pVideoEngine)) != nullptr, "ViEFile::GetInterface() failed!"},
  };
  for (const Step& step : steps) {
    if (!step.ok) {
      OVX_API_ERROR("%s", step.failure);
      return false;
    }
  }
  return true;
}

// Gives every interface back and deletes the engine; false when the engine refuses.
bool CloseEngine(EngineFactory& factory, EngineInterfaces& vie) {
  if (vie.pViECapture) vie.pViECapture->Release();
  if (vie.pViERtpRtcp) vie.pViERtpRtcp->Release();
  if (vie.pViERender) vie.pViERender->Release();
  if (vie.pViECodec) vie.pViECodec->Release();
  if (vie.pViEImageProcess) vie.pViEImageProcess->Release();
  if (vie.pViENetwork) vie.pViENetwork->Release();
  if (vie.pViEFile) vie.pViEFile->Release();
  // The SRTP library is shut down only if the encryption interface was taken. A failure there is
  // logged but does not change the result.
  if (vie.pViEEncryption) {
    int32_t result = factory.DeinitSrtp();
    if (result != 0) OVX_API_ERROR("srtp_shutdown failed with error code:%d!", result);
    vie.pViEEncryption->Release();
  }
  if (vie.pViEBase) vie.pViEBase->Release();
  OVX_API_INFO("--> OVX_VideoEngine exit OK");
  bool deleted = true;
  if (vie.pVideoEngine != nullptr && !factory.DeleteEngine(vie.pVideoEngine)) {
    OVX_API_ERROR("VideoEngine::Delete() failed!");
    deleted = false;
  }
  // Cleared even when the engine refused to be deleted, because the interfaces have been released
  // and must not be used again.
  vie = EngineInterfaces{};
  return deleted;
}

// Takes the log files out of the trace, closes them and gives the trace back.
void CloseTrace() {
  // Detached first, so that no trace line is sent to files that are being closed. ReturnTrace
  // comes last and pairs with CreateTrace in StartEngine.
  ovx_engine::Trace::SetTraceCallback(nullptr);
  Config().files.OVX_Video_CloseLogFiles();
  ovx_engine::Trace::ReturnTrace();
}

// Stops the background-segmentation helper and lets go of its status adapter.
void StopSegmentation() {
  DropSegmentationStatus();
  ovx_engine::SegmentationService::Instance().StopSegProcessManagerThread();
}

// The light exit leaves the segmentation helper running, with its status adapter.
int32_t Exit(const char* name, bool light) {
  ApiCall call(name);
  // A call that was not admitted ends here, before the count is touched.
  if (!call.ok()) return call.status();
  // Inits and exits are counted: after two inits the first exit takes the count from 2 to 1 and
  // returns 0 with the engine still running, and the second takes it to 0 and goes on to the
  // shut-down.
  if (g_engineInitCount > 0) --g_engineInitCount;
  call.In("iReferenceCount", g_engineInitCount);
  if (g_engineInitCount > 0) {
    call.Unlock();
    return 0;
  }
  return call.Run([&] {
    const int32_t result = ShutDownEngine();
    if (!light) StopSegmentation();
    // Every thread of the engine has been joined (a light exit leaves only the segmentation helper running):
    // what they freed sits in the allocator's arenas, and nothing will reuse it until the next engine, which
    // makes its own threads (and arenas) anew.
    ovx_engine::ReturnFreeMemory();
    return result;
  });
}

}  // namespace

// The mode of the engine last started, which can differ from the one last requested through
// OVX_V_Engine_SetNetAdaptMode_MCU.
int32_t CurrentNetAdaptMode() { return engine_net_adapt_mode; }
// Points into the process-wide configuration, so the text changes with the next SetInitParam; a
// caller that needs it for longer should copy it.
const char* LogDirectory() { return Config().directory; }

const char* ProductLine() { return "OVX Zorav WINDOWS Tarsio "; }
const char* VersionTag() { return "LOG-Tarsio Zorav Standard 1.2.3.B010"; }
std::string BuildDateTime() { return std::string(__DATE__) + " " + __TIME__; }

// Reads a fixed-size text field that need not be terminated. Four bytes holding "ab", a terminator
// and "d" give "ab"; "abcd" with no terminator gives "abc", as the last byte is reserved for one.
// A null field or zero capacity gives an empty text.
std::string FixedText(const char* field, size_t capacity) {
  if (field == nullptr || capacity == 0) return {};
  const void* end = std::memchr(field, '\0', capacity);
  size_t length = end != nullptr ? static_cast<const char*>(end) - field : capacity - 1;
  return std::string(field, length);
}

// Normalises a path as text, without touching the disk: a/./b/../c becomes a/c, with the
// platform's separators. It returns false and leaves destination alone for null arguments, for
// more than 518 characters and for a result that does not fit with its terminator. An empty source
// succeeds and gives an empty text.
bool CheckPath(char* destination, size_t capacity, const char* source) {
  constexpr size_t kMaxPathUnits = 518;
  if (destination == nullptr || source == nullptr) return false;
  // Looks at most one character past the limit, which is enough to tell a text of 518 from a
  // longer one without scanning to its end.
  std::string text(source, strnlen(source, kMaxPathUnits + 1));
  if (text.size() > kMaxPathUnits) return false;
  std::error_code error;
  std::string canonical = std::filesystem::path(text).lexically_normal().string();
  if (canonical.size() + 1 > capacity) return false;
  std::memcpy(destination, canonical.c_str(), canonical.size() + 1);
  return true;
}

// Goes on after each failure, so that one channel that cannot be deleted does not keep the rest
// alive; the failure is remembered in result. Init also uses it after running out of memory, so
// the steps cope with empty slots, null interfaces and an absent factory.
int32_t ShutDownEngine() {
  VideoEngineContext& context = Context();
  int32_t result = 0;
  for (int i = 0; i < kRecorderSlots; ++i) {
    VideoRecorderHandle* recorder = context.pstRecHandle.At(i);
    if (recorder != nullptr && VideoRecorder_Delete_Internal(recorder) != 0) {
      OVX_API_ERROR("Delete recorder channel failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(recorder));
      result = -1;
    }
  }
  for (int i = 0; i < kCaptureSlots; ++i) {
    VideoCaptureHandle* capture = context.pstCapHandle.At(i);
    if (capture != nullptr && VideoCapture_Delete_Internal(capture) != 0) {
      OVX_API_ERROR("Delete capture channel failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(capture));
      result = -1;
    }
  }
  // Every started decoder and encoder is asked to stop before any of them is deleted, which is why
  // stopping and deleting are separate loops.
  for (int i = 0; i < kDecoderSlots; ++i) {
    DecoderChannelHandle* decoder = context.pstDecHandle.At(i);
    if (decoder != nullptr && decoder->bStarted && DecoderChannel_Stop_Internal(*decoder) != 0) {
      OVX_API_ERROR("DecoderChannel_Stop_Internal failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(decoder));
      result = -1;
    }
  }
  for (int i = 0; i < kEncoderSlots; ++i) {
    EncoderChannelHandle* encoder = context.pstEncHandle.At(i);
    if (encoder != nullptr && encoder->bStarted && EncoderChannel_Stop_Internal(*encoder) != 0) {
      OVX_API_ERROR("EncoderChannel_Stop_Internal failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(encoder));
      result = -1;
    }
  }
  for (int i = 0; i < kDecoderSlots; ++i) {
    DecoderChannelHandle* decoder = context.pstDecHandle.At(i);
    if (decoder != nullptr && DecoderChannel_Delete_Internal(decoder) != 0) {
      OVX_API_ERROR("Delete decoder channel failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(decoder));
      result = -1;
    }
  }
  for (int i = 0; i < kEncoderSlots; ++i) {
    EncoderChannelHandle* encoder = context.pstEncHandle.At(i);
    if (encoder == nullptr) continue;
    // The code of the deletion itself is kept as the result, where the other loops use -1; a later
    // failure replaces it.
    int32_t deleted = EncoderChannel_Delete_Internal(encoder);
    if (deleted != 0) {
      OVX_API_ERROR("Delete encoder channel failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(encoder));
      result = deleted;
    }
  }
  for (int i = 0; i < kRenderSlots; ++i) {
    VideoRenderHandle* render = context.pstRenHandle.At(i);
    if (render != nullptr && VideoRender_Delete_Internal(render) != 0) {
      OVX_API_ERROR("Delete Render channel failed, ChannelID=%d, handle=%p!", i, static_cast<void*>(render));
      result = -1;
    }
  }
  EngineFactory* factory = GetEngineFactory();
  // The engine drops its pointer to the adapter before the reset below destroys the adapter. This
  // needs the capture interface, so it must come before CloseEngine.
  if (context.pCapDeviceChangeCB && context.vie.pViECapture != nullptr) {
    context.vie.pViECapture->DeregisterDeviceChangeCallback(
        static_cast<VideoCaptureDeviceChangeImpl*>(context.pCapDeviceChangeCB.get()));
  }
  context.pCapDeviceChangeCB.reset();
  // Also has to precede CloseEngine, which releases pViEBase and clears the record.
  if (context.vie.pViEBase != nullptr) context.vie.pViEBase->RegisterBWEChangedCallback(nullptr);
  if (factory != nullptr && !CloseEngine(*factory, context.vie)) result = -1;
  // The engine is gone, so no engine thread can call an adapter any more; the trace lets go of its two.
  ovx_engine::Trace::SetTraceReportCallback(nullptr);
  ovx_engine::Trace::SetTraceKeyLogCB(nullptr);
  // Must follow the two calls above, because the context owns the adapters that the trace was
  // pointing at.
  ResetContext();
  SetEngineInited(false);
  // Comes last so that errors logged during the shut-down can still reach the log files.
  CloseTrace();
  return result;
}

namespace {

// The start of the engine, under the API lock; trace_open tells the caller that the trace has been made.
int32_t StartEngine(const OVX_V_INIT_PARAMS_MCU* pstInitParams, int64_t start_ms, bool& trace_open) {
  // A copy, as the folder may be blanked below and the application's record must stay as it was.
  OVX_V_INIT_PARAMS_MCU params = *pstInitParams;
  const std::string given = FixedText(params.szLogDirectory, sizeof(params.szLogDirectory));
  char canonical[kLogDirSize] = {};
  const bool checked = CheckPath(canonical, sizeof(canonical), given.c_str());
  if (!checked) OVX_API_ERROR("checkPath(CANONICAL_FILEPATH) failed");
  // A folder that is not there (or none at all), or one where no log file can be made, takes no log files.
  // Start-up goes on, as callers that log nothing expect, but without a folder: the record reads back with
  // none, and the last error says why. At level 0 nothing is written, so nothing is made to find out.
  std::error_code error;
  const bool usable = checked && std::filesystem::is_directory(canonical, error) &&
                      (params.eLogLevel == 0 || ovx_engine::LogFileWriter::DirectoryWritable(canonical));
  if (!usable) std::memset(params.szLogDirectory, 0, sizeof(params.szLogDirectory));
  WatchProcessExit();
  ResetContext();
  SetAutoTestLog(params.bEnableAutoTestLog != 0);
  LogConfig& config = Config();
  // An encryption function does not carry over into a new engine: one set before this start is
  // dropped here, so the application has to set it after init.
  config.encrypt = nullptr;
  config.files.SetEncryptCallback(nullptr, nullptr, nullptr);
  config.requested_level = params.eLogLevel;
  ovx_engine::Trace::CreateTrace();
  // Set at once after CreateTrace: if a later step runs out of memory, the catch in
  // OVX_V_Engine_Init_MCU then knows that there is a trace to close.
  trace_open = true;
  SetInitParam(params);
  ovx_engine::Trace::SetTraceCallback(&config.files);
  // Logged at this point because SetInitParam has just cleared the last error text; the same
  // message before that call would be lost to OVX_V_DFX_GetLastErrorMsg_MCU.
  if (!usable) OVX_API_ERROR("log directory \"%s\" cannot be used: no log files are written", given.c_str());
  OVX_API_INFO("Fxn IN  OVX_V_Engine_Init_MCU");
  OVX_API_INFO("In: %-37s%d", "bEnableOnlineDebug", params.bEnableOnlineDebug);
  OVX_API_INFO("    %-37s%d %-37s%u %-37s%u %-37s%u", "eLogLevel", params.eLogLevel, "uiCpuLoadOptimization",
               params.uiCpuLoadOptimization, "uiCpuLoadThreshold", params.uiCpuLoadThreshold, "uiLogSize",
               params.uiLogSize);
  EngineFactory* factory = GetEngineFactory();
  VideoEngineContext& context = Context();
  if (factory == nullptr) {
    OVX_API_ERROR("VideoEngine::Create() failed!");
    CloseTrace();
    return -1;
  }
  // This is where the requested mode is first checked, as the setter takes any number.
  if (!factory->NetAdaptModeAvailable(g_netAdaptMode)) {
    OVX_API_ERROR("eNetAdaptMode %d: this transport mode is not available in this build!", g_netAdaptMode);
    ResetContext();
    CloseTrace();
    return -1;
  }
  // The mode is handed over before OpenEngine creates the engine, and the copy below is what
  // CurrentNetAdaptMode reports until the next start.
  factory->SetNetAdaptMode(g_netAdaptMode);
  engine_net_adapt_mode = g_netAdaptMode;
  if (!OpenEngine(*factory, context.vie)) {
    // Undo what was built; a failed start-up does not count as an init.
    CloseEngine(*factory, context.vie);
    StopSegmentation();
    ResetContext();
    CloseTrace();
    return -1;
  }
  context.pBWEChangedCB = std::make_unique<BWEChangedCallbackImpl>();
  context.vie.pViEBase->RegisterBWEChangedCallback(static_cast<BWEChangedCallbackImpl*>(context.pBWEChangedCB.get()));
  // Both adapters are made before either is registered: if the second allocation throws, the trace
  // holds no pointer to a destroyed first one. Moving them into the context below passes on
  // ownership only, so the registered pointers stay valid.
  auto report = std::make_unique<TraceReportCallbackImpl>();
  auto key_log = std::make_unique<TraceKeyLogCBImpl>();
  ovx_engine::Trace::SetTraceReportCallback(report.get());
  ovx_engine::Trace::SetTraceKeyLogCB(key_log.get());
  context.pTraceReportCB = std::move(report);
  context.pTraceKeyLogCB = std::move(key_log);
  // start_ms was taken before the API lock, so a wait for the lock counts too. As grades, 150 ms
  // gives 0, 850 gives 1, 2000 gives 3 and 5000 gives 4.
  const int64_t elapsed_ms = ovx_engine::RealClock().NowMs() - start_ms;
  const int grade = elapsed_ms < 200 ? 0 : elapsed_ms < 1000 ? 1 : elapsed_ms < 2000 ? 2 : elapsed_ms < 5000 ? 3 : 4;
  ovx_engine::Trace::AddReport("BUILD_TIME_TAG", "mcu init time: %d lev:%d ", static_cast<int>(elapsed_ms), grade);
  // Assigned and not incremented, since this path runs only when no engine is up. The failure
  // returns above do not reach it and so do not count as inits.
  g_engineInitCount = 1;
  SetEngineInited(true);
  OVX_API_INFO("Conf: %-37s%d %-37s%u %-37s%u %-37s%u %-37s%d", "eLogLevel", config.applied_level, "uiLogSize",
               config.stored_size, "uiCpuLoadOptimization", context.uiCpuLoadOptimization, "uiCpuLoadThreshold",
               context.uiCpuLoadThreshold, "bEnableOnlineDebug", 0);
  OVX_API_INFO("Out: %-37s%s %s %s", "OS and version", ProductLine(), VersionTag(), BuildDateTime().c_str());
  OVX_API_INFO("Out: %-37s%u", "NumberOfCores", std::thread::hardware_concurrency());
  OVX_API_INFO("Fxn Out OVX_V_Engine_Init_MCU");
  return 0;
}

}  // namespace

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Init_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams) {
  if (pstInitParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  // Refused before the lock is requested, since a callback that waited for the lock could be
  // waiting for the very call it runs in.
  if (CallsWaitForThemselves()) return RefuseFromCallback(__func__, nullptr);
  const int64_t start_ms = ovx_engine::RealClock().NowMs();
  std::lock_guard<ApiMutex> lock(ApiLock());
  // A further init only raises the count: its parameters are ignored, and it needs an exit of its
  // own.
  if (EngineInited()) {
    ++g_engineInitCount;
    return 0;
  }
  bool trace_open = false;
  // Keeps an allocation failure from leaving through the C interface as an exception; the
  // application gets an error code.
  try {
    return StartEngine(pstInitParams, start_ms, trace_open);
  } catch (const std::bad_alloc&) {
    // Undo what was built: no handle exists yet, so this is the shut-down of a partly made engine.
    OVX_API_ERROR("OVX_V_Engine_Init_MCU: out of memory!");
    if (trace_open) {
      ShutDownEngine();
      StopSegmentation();
    }
    g_engineInitCount = 0;
    return OVX_V_ERR_NO_MEMORY_MCU;
  }
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Exit_MCU(void) { return Exit(__func__, false); }
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Exit_Light_MCU(void) { return Exit(__func__, true); }

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetParams_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams) {
  if (pstInitParams == nullptr) {
    OVX_API_ERROR("pstInitParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  DumpInitParams(call, *pstInitParams);
  return call.Run([&] {
    char canonical[kLogDirSize] = {};
    std::string directory = FixedText(pstInitParams->szLogDirectory, sizeof(pstInitParams->szLogDirectory));
    if (!CheckPath(canonical, sizeof(canonical), directory.c_str())) {
      OVX_API_ERROR("checkPath(CANONICAL_FILEPATH) failed");
      return OVX_V_ERR_PARAM_MCU;
    }
    std::error_code error;
    // Init starts without log files when the folder is not there; this call refuses such a folder,
    // at level 0 too, and leaves the configuration as it was.
    if (!std::filesystem::is_directory(canonical, error)) return OVX_V_ERR_PARAM_MCU;
    LogConfig& config = Config();
    config.requested_level = pstInitParams->eLogLevel;
    SetAutoTestLog(pstInitParams->bEnableAutoTestLog != 0);
    // Both buffers are zero-filled past their text, so comparing all bytes compares the texts. The
    // level is compared with the applied one: a request of 7, applied as 3, never matches and is
    // applied anew each time.
    if (std::memcmp(canonical, config.directory, sizeof(canonical)) == 0 &&
        pstInitParams->eLogLevel == config.applied_level && pstInitParams->uiLogSize == config.requested_size) {
      OVX_API_INFO("isSameDirectory");
      return 0;
    }
    OVX_V_INIT_PARAMS_MCU params = *pstInitParams;
    std::memcpy(params.szLogDirectory, canonical, sizeof(params.szLogDirectory));
    SetInitParam(params);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetInitParams_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams) {
  if (pstInitParams == nullptr) {
    OVX_API_ERROR("pstInitParams is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.Run([&] {
    const LogConfig& config = Config();
    pstInitParams->eLogLevel =
        (config.requested_level >= 0 && config.requested_level <= 4) ? config.requested_level : 3;
    pstInitParams->uiLogSize = QuotaSum();
    pstInitParams->uiCpuLoadOptimization = Context().uiCpuLoadOptimization;
    pstInitParams->bEnableOnlineDebug = 0;
    pstInitParams->uiCpuLoadThreshold = Context().uiCpuLoadThreshold;
    std::memcpy(pstInitParams->szLogDirectory, config.directory, sizeof(pstInitParams->szLogDirectory));
    call.Out("eLogLevel", pstInitParams->eLogLevel).Out("uiLogSize", pstInitParams->uiLogSize);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetInitCount_MCU(int32_t* piCount) {
  if (piCount == nullptr) {
    OVX_API_ERROR("OVX_V_Engine_GetCountOfInit---INVALID PARAM:piCount:%p", static_cast<void*>(piCount));
    return OVX_V_ERR_PARAM_MCU;
  }
  // The lock is taken directly and there is no test for a running engine, so the call also answers
  // before the first init, with 0.
  if (CallsWaitForThemselves()) return RefuseFromCallback(__func__, nullptr);
  std::lock_guard<ApiMutex> lock(ApiLock());
  *piCount = g_engineInitCount;
  OVX_API_INFO("Out: %-37s%d", "piCount", *piCount);
  return 0;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetAdaptMode_MCU(int32_t eNetAdaptMode) {
  OVX_API_INFO("In: %-37s%d", "eNetAdaptMode", eNetAdaptMode);
  if (CallsWaitForThemselves()) return RefuseFromCallback(__func__, nullptr);
  std::lock_guard<ApiMutex> lock(ApiLock());
  // Has no effect on a running engine: the value waits for the next start, which fails if the
  // factory has no such mode.
  g_netAdaptMode = eNetAdaptMode;
  return 0;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetVersion_MCU(char* pszVersion, uint32_t uiVersionLength) {
  if (pszVersion == nullptr) {
    OVX_API_ERROR("pszVersion is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (uiVersionLength < OVX_V_VERSION_LEN_MCU) {
    OVX_API_ERROR("uiVersionLength[%u] is < %d!", uiVersionLength, OVX_V_VERSION_LEN_MCU);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The zero fill defines every byte that is copied out, and snprintf cuts a text that is too
  // long. If the caller's buffer is larger than OVX_V_VERSION_LEN_MCU, the bytes beyond that are
  // left alone.
  char version[OVX_V_VERSION_LEN_MCU] = {};
  std::snprintf(version, sizeof(version), "%s%s %s %s", ProductLine(), VersionTag(), __DATE__, __TIME__);
  std::memcpy(pszVersion, version, OVX_V_VERSION_LEN_MCU - 1);
  pszVersion[OVX_V_VERSION_LEN_MCU - 1] = '\0';
  return 0;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetLogEncryptCallback_MCU(void* pContext1, void* pContext2,
                                                                    OVX_V_LOG_ENCRYPT_CALLBACK fxnCallback) {
  if (CallsWaitForThemselves()) return RefuseFromCallback(__func__, nullptr);
  std::lock_guard<ApiMutex> lock(ApiLock());
  LogConfig& config = Config();
  config.encrypt = fxnCallback;
  config.encrypt_context1 = pContext1;
  config.encrypt_context2 = pContext2;
  // Null has to be handled apart: the writer would otherwise be given EncryptLine, which calls
  // through the target's function pointer for each line.
  if (fxnCallback == nullptr) {
    config.files.SetEncryptCallback(nullptr, nullptr, nullptr);
  } else {
    config.files.SetEncryptCallback(&EncryptLine, EncryptTargetOf(fxnCallback, pContext1, pContext2), nullptr);
  }
  return 0;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_GetLastErrorMsg_MCU(char* pszMsg, uint32_t uiLength) {
  if (uiLength < OVX_V_LAST_ERROR_LEN_MCU) {
    OVX_API_ERROR("uiVersionLength < %d", OVX_V_LAST_ERROR_LEN_MCU);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pszMsg == nullptr) {
    OVX_API_ERROR("pszMsg is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  try {
    const std::string message = LastErrorMessage();
    // copy() writes no terminator, so the cleared buffer and the limit of one character less
    // provide it; a longer message is cut.
    std::memset(pszMsg, 0, OVX_V_LAST_ERROR_LEN_MCU);
    message.copy(pszMsg, OVX_V_LAST_ERROR_LEN_MCU - 1);
  } catch (const std::bad_alloc&) {
    return OVX_V_ERR_NO_MEMORY_MCU;
  }
  return 0;
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetCameraMode_MCU(int32_t cameraMode) {
  OVX_API_INFO("In: %-37s%d", "cameraMode", cameraMode);
  return 0;
}

}  // extern "C"
