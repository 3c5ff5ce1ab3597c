// The Media SDK runtime DLL, loaded at run time so that the engine imports nothing of it: where the
// runtime is absent, LoadMsdkRuntime answers null and hardware encoding is not offered.
#include <windows.h>

#include <array>
#include <memory>

#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {
namespace {

#if defined(_WIN64)
// The name follows the bitness of the build, because a 64-bit process cannot load a 32-bit DLL,
// nor a 32-bit process a 64-bit one.
constexpr const wchar_t* kRuntimeDll = L"libmfxhw64.dll";
#else
constexpr const wchar_t* kRuntimeDll = L"libmfxhw32.dll";
#endif

// The runtime's entry points we call.
struct MfxFunctions {
  // decltype does not evaluate its operand, so the SDK headers give these pointers their exact
  // signatures without the linker needing the functions. A field stays null when the DLL lacks the
  // export, so a wrapper tests its pointer before calling through it.
  decltype(&::MFXInitEx) InitEx = nullptr;
  decltype(&::MFXClose) Close = nullptr;
  decltype(&::MFXQueryIMPL) QueryIMPL = nullptr;
  decltype(&::MFXQueryVersion) QueryVersion = nullptr;
  decltype(&::MFXVideoCORE_QueryPlatform) QueryPlatform = nullptr;
  decltype(&::MFXVideoCORE_SetFrameAllocator) SetFrameAllocator = nullptr;
  decltype(&::MFXVideoCORE_SetHandle) SetHandle = nullptr;
  decltype(&::MFXVideoCORE_SyncOperation) SyncOperation = nullptr;
  decltype(&::MFXVideoENCODE_Query) EncodeQuery = nullptr;
  decltype(&::MFXVideoENCODE_QueryIOSurf) EncodeQueryIOSurf = nullptr;
  decltype(&::MFXVideoENCODE_Init) EncodeInit = nullptr;
  decltype(&::MFXVideoENCODE_Reset) EncodeReset = nullptr;
  decltype(&::MFXVideoENCODE_Close) EncodeClose = nullptr;
  decltype(&::MFXVideoENCODE_GetVideoParam) EncodeGetVideoParam = nullptr;
  decltype(&::MFXVideoENCODE_EncodeFrameAsync) EncodeFrameAsync = nullptr;
  decltype(&::MFXVideoVPP_Query) VppQuery = nullptr;
  decltype(&::MFXVideoVPP_QueryIOSurf) VppQueryIOSurf = nullptr;
  decltype(&::MFXVideoVPP_Init) VppInit = nullptr;
  decltype(&::MFXVideoVPP_Close) VppClose = nullptr;
  decltype(&::MFXVideoVPP_RunFrameVPPAsync) RunFrameVPPAsync = nullptr;
};

// F is deduced from the field passed in, so the cast takes that field's signature. GetProcAddress
// answers null for a name the DLL does not export, and the field then holds null. Nothing checks
// that name and field belong together; a mismatched pair would call one function through another's
// signature.
template <typename F>
void Resolve(HMODULE module, const char* name, F& function) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The encoder half of a session. It borrows both the function table and the session handle, so it
// has to be destroyed before the session that created it, and the runtime that holds the table has
// to outlive both.
class WindowsEncode final : public MsdkEncode {
 public:
  WindowsEncode(const MfxFunctions& f, mfxSession session) : f_(f), session_(session) {}
  ~WindowsEncode() override {
    // Closes only what an Init through this object opened; an object used just for Query leaves
    // the session's encoder alone.
    if (initialised_ && f_.EncodeClose) f_.EncodeClose(session_);
  }
  mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
    return f_.EncodeQuery ? f_.EncodeQuery(session_, in, out) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override {
    return f_.EncodeQueryIOSurf ? f_.EncodeQueryIOSurf(session_, params, request) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus Init(mfxVideoParam* params) override {
    if (!f_.EncodeInit) return MFX_ERR_INVALID_HANDLE;
    const mfxStatus status = f_.EncodeInit(session_, params);
    // Media SDK errors are negative and warnings positive, so an Init that ends in a warning has
    // still opened the encoder and needs the Close. The flag is only ever raised: a second Init
    // that fails does not cancel the Close owed for the first.
    initialised_ = initialised_ || status >= MFX_ERR_NONE;
    return status;
  }
  mfxStatus Reset(mfxVideoParam* params) override {
    return f_.EncodeReset ? f_.EncodeReset(session_, params) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus GetVideoParam(mfxVideoParam* params) override {
    return f_.EncodeGetVideoParam ? f_.EncodeGetVideoParam(session_, params) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                             mfxSyncPoint* sync_point) override {
    return f_.EncodeFrameAsync ? f_.EncodeFrameAsync(session_, ctrl, surface, bitstream, sync_point)
                               : MFX_ERR_INVALID_HANDLE;
  }

 private:
  const MfxFunctions& f_;
  mfxSession session_;
  bool initialised_ = false;
};

// The video-processing half of a session, with the same borrowing and lifetime rules as
// WindowsEncode.
class WindowsVpp final : public MsdkVpp {
 public:
  WindowsVpp(const MfxFunctions& f, mfxSession session) : f_(f), session_(session) {}
  ~WindowsVpp() override {
    if (initialised_ && f_.VppClose) f_.VppClose(session_);
  }
  mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
    return f_.VppQuery ? f_.VppQuery(session_, in, out) : MFX_ERR_INVALID_HANDLE;
  }
  // The library fills two requests here, the first for the input surfaces and the second for the
  // output surfaces, so the caller must pass an array of two.
  mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest request[2]) override {
    return f_.VppQueryIOSurf ? f_.VppQueryIOSurf(session_, params, request) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus Init(mfxVideoParam* params) override {
    if (!f_.VppInit) return MFX_ERR_INVALID_HANDLE;
    const mfxStatus status = f_.VppInit(session_, params);
    // As for the encoder, a warning counts as opened, and a later failure does not clear the flag.
    initialised_ = initialised_ || status >= MFX_ERR_NONE;
    return status;
  }
  mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                             mfxSyncPoint* sync_point) override {
    return f_.RunFrameVPPAsync ? f_.RunFrameVPPAsync(session_, in, out, aux, sync_point) : MFX_ERR_INVALID_HANDLE;
  }

 private:
  const MfxFunctions& f_;
  mfxSession session_;
  bool initialised_ = false;
};

// Owns the session handle and closes it on destruction. The encode and processing objects it
// creates keep a plain copy of that handle, so they must be gone by then: their destructors still
// call into the session.
class WindowsSession final : public MsdkSession {
 public:
  WindowsSession(const MfxFunctions& f, HMODULE module, mfxSession session)
      : f_(f), module_(module), session_(session) {}
  ~WindowsSession() override {
    if (session_ != nullptr && f_.Close) f_.Close(session_);
  }
  mfxStatus QueryIMPL(mfxIMPL* impl) override {
    return f_.QueryIMPL ? f_.QueryIMPL(session_, impl) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus QueryVersion(mfxVersion* version) override {
    return f_.QueryVersion ? f_.QueryVersion(session_, version) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus QueryPlatform(mfxPlatform* platform) override {
    // An absent platform query is reported as unsupported, where the other wrappers report an
    // invalid handle, so a caller can tell a runtime without the query from a bad session.
    return f_.QueryPlatform ? f_.QueryPlatform(session_, platform) : MFX_ERR_UNSUPPORTED;
  }
  // Asks the module itself for each listed name instead of reading the function table, so the
  // answer follows kMsdkFunctionNames even where that list and the table differ. The result keeps
  // the order of the list and is empty when nothing is missing.
  std::vector<std::string> MissingFunctions() override {
    std::vector<std::string> missing;
    for (const char* name : kMsdkFunctionNames) {
      if (GetProcAddress(module_, name) == nullptr) missing.emplace_back(name);
    }
    return missing;
  }
  bool HasHandle() override { return session_ != nullptr; }
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override {
    return f_.SetFrameAllocator ? f_.SetFrameAllocator(session_, allocator) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) override {
    return f_.SetHandle ? f_.SetHandle(session_, type, handle) : MFX_ERR_INVALID_HANDLE;
  }
  mfxStatus SyncOperation(mfxSyncPoint sync_point, mfxU32 wait_ms) override {
    return f_.SyncOperation ? f_.SyncOperation(session_, sync_point, wait_ms) : MFX_ERR_INVALID_HANDLE;
  }
  // The new object is not initialised yet; the caller still has to run its Init.
  std::unique_ptr<MsdkEncode> CreateEncode() override { return std::make_unique<WindowsEncode>(f_, session_); }
  std::unique_ptr<MsdkVpp> CreateVpp() override { return std::make_unique<WindowsVpp>(f_, session_); }

 private:
  const MfxFunctions& f_;
  HMODULE module_;
  mfxSession session_;
};

// Holds the loaded module and the one function table that its sessions, and the objects made from
// them, refer to.
class WindowsRuntime final : public MsdkRuntime {
 public:
  explicit WindowsRuntime(HMODULE module) : module_(module) {
    // Exports that cannot be found do not fail the construction; they surface later as an error
    // status from the wrapper concerned or as a name in MissingFunctions.
    Resolve(module, "MFXInitEx", f_.InitEx);
    Resolve(module, "MFXClose", f_.Close);
    Resolve(module, "MFXQueryIMPL", f_.QueryIMPL);
    Resolve(module, "MFXQueryVersion", f_.QueryVersion);
    Resolve(module, "MFXVideoCORE_QueryPlatform", f_.QueryPlatform);
    Resolve(module, "MFXVideoCORE_SetFrameAllocator", f_.SetFrameAllocator);
    Resolve(module, "MFXVideoCORE_SetHandle", f_.SetHandle);
    Resolve(module, "MFXVideoCORE_SyncOperation", f_.SyncOperation);
    Resolve(module, "MFXVideoENCODE_Query", f_.EncodeQuery);
    Resolve(module, "MFXVideoENCODE_QueryIOSurf", f_.EncodeQueryIOSurf);
    Resolve(module, "MFXVideoENCODE_Init", f_.EncodeInit);
    Resolve(module, "MFXVideoENCODE_Reset", f_.EncodeReset);
    Resolve(module, "MFXVideoENCODE_Close", f_.EncodeClose);
    Resolve(module, "MFXVideoENCODE_GetVideoParam", f_.EncodeGetVideoParam);
    Resolve(module, "MFXVideoENCODE_EncodeFrameAsync", f_.EncodeFrameAsync);
    Resolve(module, "MFXVideoVPP_Query", f_.VppQuery);
    Resolve(module, "MFXVideoVPP_QueryIOSurf", f_.VppQueryIOSurf);
    Resolve(module, "MFXVideoVPP_Init", f_.VppInit);
    Resolve(module, "MFXVideoVPP_Close", f_.VppClose);
    Resolve(module, "MFXVideoVPP_RunFrameVPPAsync", f_.RunFrameVPPAsync);
  }
  // Sessions may outlive nothing of ours: the module stays loaded for the process.
  std::unique_ptr<MsdkSession> InitEx(const mfxInitParam& params, mfxStatus& status) override {
    // Without this entry point no session can exist, so the status is set here as well; the caller
    // finds it filled on each path.
    if (f_.InitEx == nullptr) {
      status = MFX_ERR_UNSUPPORTED;
      return nullptr;
    }
    mfxSession session = nullptr;
    status = f_.InitEx(params, &session);
    // The handle is tested besides the status, so a caller must check the returned pointer and not
    // rely on the status alone.
    if (status != MFX_ERR_NONE || session == nullptr) return nullptr;
    return std::make_unique<WindowsSession>(f_, module_, session);
  }

 private:
  HMODULE module_;
  // Handed out by reference, so this object must stay alive and in place while a session made from
  // it exists.
  MfxFunctions f_;
};

}  // namespace

// Null means that no load attempt gave a module. A module that loads but lacks some exports still
// gives a runtime.
std::unique_ptr<MsdkRuntime> LoadMsdkRuntime() {
  HMODULE module = LoadLibraryExW(kRuntimeDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) module = LoadLibraryW(kRuntimeDll);
  if (module == nullptr) return nullptr;
  return std::make_unique<WindowsRuntime>(module);
}

}  // namespace ovx_engine
