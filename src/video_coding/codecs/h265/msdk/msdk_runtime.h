#pragma once
// The narrow face of the Media SDK that the hardware encoder and its support code use: a runtime that opens
// sessions, a session with its core calls, and the encode and VPP components made on a session. On Windows
// the runtime is the SDK's DLL, loaded at run time; elsewhere there is none. Tests put a scripted runtime
// in its place.
#include <mfxvideo.h>

#include <memory>
#include <string>
#include <vector>

namespace ovx_engine {

// An encode component of a session; destroying it closes it.
class MsdkEncode {
 public:
  virtual ~MsdkEncode() = default;
  virtual mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) = 0;
  virtual mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) = 0;
  virtual mfxStatus Init(mfxVideoParam* params) = 0;
  virtual mfxStatus Reset(mfxVideoParam* params) = 0;
  virtual mfxStatus GetVideoParam(mfxVideoParam* params) = 0;
  virtual mfxStatus EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                                     mfxSyncPoint* sync_point) = 0;
};

// A VPP component of a session; destroying it closes it.
class MsdkVpp {
 public:
  virtual ~MsdkVpp() = default;
  virtual mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) = 0;
  // request[0] is the input, request[1] the output.
  virtual mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest request[2]) = 0;
  virtual mfxStatus Init(mfxVideoParam* params) = 0;
  virtual mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                                     mfxSyncPoint* sync_point) = 0;
};

// One open session; destroying it closes it.
class MsdkSession {
 public:
  virtual ~MsdkSession() = default;
  virtual mfxStatus QueryIMPL(mfxIMPL* impl) = 0;
  virtual mfxStatus QueryVersion(mfxVersion* version) = 0;
  virtual mfxStatus QueryPlatform(mfxPlatform* platform) = 0;
  // Names of the SDK functions the loaded runtime lacks, in the order of the SDK's function table.
  virtual std::vector<std::string> MissingFunctions() = 0;
  virtual bool HasHandle() = 0;
  virtual mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) = 0;
  virtual mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) = 0;
  virtual mfxStatus SyncOperation(mfxSyncPoint sync_point, mfxU32 wait_ms) = 0;
  // Null when the component cannot be made.
  virtual std::unique_ptr<MsdkEncode> CreateEncode() = 0;
  virtual std::unique_ptr<MsdkVpp> CreateVpp() = 0;
};

class MsdkRuntime {
 public:
  virtual ~MsdkRuntime() = default;
  // Opens a session; null with the status in `status` when it cannot.
  virtual std::unique_ptr<MsdkSession> InitEx(const mfxInitParam& params, mfxStatus& status) = 0;
};

// The SDK functions a complete runtime offers, in the order of its dispatcher table.
extern const char* const kMsdkFunctionNames[63];

// The system's Media SDK runtime, or null where it is absent (always on systems other than Windows).
std::unique_ptr<MsdkRuntime> LoadMsdkRuntime();

}  // namespace ovx_engine
