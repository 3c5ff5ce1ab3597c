#pragma once
// Default encoder and VPP parameters that the hardware of this machine has already accepted. A provider
// builds the parameters for one memory type and proves them in its constructor (encode: Query, Init and
// Close of a real component; VPP: a Query); the factory keeps one provider of each kind per memory type and
// hands out copies of the proven parameters. Lock order: the factory's lock before the session factory's.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {

class IntelMsdkSessionFactory;

// An mfxVideoParam with the extended buffers it owns. Copies duplicate every buffer.
class MfxVideoParamsWrapper {
 public:
  static constexpr size_t kMaxExtBuffers = 126;

  MfxVideoParamsWrapper() = default;
  MfxVideoParamsWrapper(const MfxVideoParamsWrapper& other) { *this = other; }
  MfxVideoParamsWrapper& operator=(const MfxVideoParamsWrapper& other);

  mfxVideoParam& param() { return param_; }
  const mfxVideoParam& param() const { return param_; }
  mfxVideoParam* get() { return &param_; }

  // The buffer of this kind, added zeroed with its header when absent; null when the list is full.
  template <typename T>
  T* Add(mfxU32 id) {
    if (T* found = Find<T>(id)) return found;
    return static_cast<T*>(AddBuffer(id, sizeof(T)));
  }
  template <typename T>
  T* Find(mfxU32 id) {
    return static_cast<T*>(FindBuffer(id));
  }
  bool Has(mfxU32 id) { return FindBuffer(id) != nullptr; }
  void Remove(mfxU32 id);
  size_t size() const { return list_.size(); }

 private:
  void* AddBuffer(mfxU32 id, size_t bytes);
  void* FindBuffer(mfxU32 id);
  void Sync();

  mfxVideoParam param_{};
  std::vector<std::unique_ptr<uint64_t[]>> storage_;  // 8-byte aligned buffer bodies
  std::vector<size_t> sizes_;
  std::vector<mfxExtBuffer*> list_;
};

class EncParamsProvider {
 public:
  static constexpr uint32_t kWidth = 1920, kHeight = 1080, kBitrateKbps = 10240, kFrameRate = 60;
  static constexpr uint16_t kLevel = 41;

  EncParamsProvider(IntelMsdkSessionFactory& sessions, int32_t memory_type, uint16_t profile);
  int IsSuccess();
  // 1 with a copy of the proven parameters, 0 when the proof failed.
  int GetParams(MfxVideoParamsWrapper& out);

 private:
  void Init(IntelMsdkSessionFactory& sessions);

  MfxVideoParamsWrapper params_;
  const int32_t memory_type_;
  const uint16_t profile_;
  bool initialised_ = false;
  int success_ = 0;
  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable initialised_changed_;
};

class VppParamsProvider {
 public:
  static constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrameRate = 60;

  VppParamsProvider(IntelMsdkSessionFactory& sessions, int32_t memory_type);
  int IsSuccess();
  int GetParams(MfxVideoParamsWrapper& out);

 private:
  void Init(IntelMsdkSessionFactory& sessions);

  MfxVideoParamsWrapper params_;
  const int32_t memory_type_;
  int success_ = 0;
  std::vector<mfxU32> do_not_use_;
  ovx_engine::Mutex mutex_;
};

class VidParamsProviderFactory {
 public:
  explicit VidParamsProviderFactory(IntelMsdkSessionFactory& sessions) : sessions_(sessions) {}
  ~VidParamsProviderFactory() { ReleaseAll(); }

  // Memory types 0 and 2 only; null for others or when the proof failed (nothing is cached then).
  const MfxVideoParamsWrapper* GetDefaultEncParams(int32_t memory_type);
  const MfxVideoParamsWrapper* GetDefaultVppParams(int32_t memory_type);
  // The system-memory providers, whatever the memory type asked for.
  EncParamsProvider* GetDefaultEncProvider(int32_t memory_type = 0);
  VppParamsProvider* GetDefaultVppProvider(int32_t memory_type = 0);
  void ReleaseAll();

 private:
  static int Slot(int32_t memory_type) { return memory_type == 0 ? 0 : memory_type == 2 ? 1 : -1; }

  IntelMsdkSessionFactory& sessions_;
  std::unique_ptr<EncParamsProvider> enc_providers_[2];
  std::unique_ptr<VppParamsProvider> vpp_providers_[2];
  std::unique_ptr<MfxVideoParamsWrapper> enc_params_[2];
  std::unique_ptr<MfxVideoParamsWrapper> vpp_params_[2];
  ovx_engine::Mutex mutex_;
};

// The SDK's frame-rate conversion for whole rates: n frames a second is n/1.
void ConvertFrameRate(double frame_rate, mfxU32& numerator, mfxU32& denominator);

}  // namespace ovx_engine
