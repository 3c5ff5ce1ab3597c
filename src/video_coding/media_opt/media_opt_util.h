/*
 * Gathers what the sender knows about loss and traffic and turns it into protection settings.
 * VCMLossProtectionLogic takes the inputs through its Update setters, owns the listed
 * VCMProtectionMethod objects and exposes one of them through SelectedMethod(). A method receives
 * a VCMProtectionParameters record in UpdateParameters(), and callers read the outcome through its
 * getters. The inline setters only store a value, so the selected method sees nothing new until a
 * separate step such as UpdateMethod() runs. Nothing here takes a lock: callers must serialise
 * access, as VCMMediaOptimization does with its own.
 */
#pragma once
// Loss protection: the NACK, FEC and NACK-with-FEC methods and the logic that smooths the reported loss and
// updates the methods. The results are FEC factors in 1/255 units, media packet counts per FEC group, a
// multi-frame grouping count and the bit rate the protection costs.
#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "video_coding/media_opt/exp_filter.h"
#include "video_coding/media_opt/qm_select.h"

namespace ovx_engine {

class Clock;

// Implemented by the coding module: the low-bit-rate strategy's hooks into the encoder.
class VCMEncoderSettingCallback {
 public:
  virtual int32_t SetKeyFramePeriodAtLowBitrate(int32_t enable) = 0;
  virtual int32_t SetCodecHighQuality(int32_t enable) = 0;
  virtual int32_t GetEncResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times, uint32_t* out_width,
                                         uint32_t* out_height) = 0;

 protected:
  // Protected and non-virtual, so the hooks cannot be deleted through this interface; their
  // lifetime stays with the implementer.
  ~VCMEncoderSettingCallback() = default;
};

// VCMMediaOptimization sets its NACK flag for every type but kFec, so a new enumerator would get
// that flag by default. It would also need a case in EnableProtectionMethod().
enum class VCMProtectionMethodEnum : int32_t { kNack = 0, kFec = 1, kNackFec = 2 };

struct VCMProtectionParameters {
  uint32_t rtt = 0;  // ms
  float lossPr = 0.0f;
  float bitRate = 0.0f;  // kbit/s
  float packetsPerFrame = 0.0f;
  float packetsPerFrameKey = 0.0f;
  float frameRate = 0.0f;
  uint32_t fecType = 0;
  uint32_t enableMultiframe = 0;
  std::array<uint8_t, 3> contilos = {3, 3, 3};  // for one-, two- and three-frame groups
  uint32_t enableMulRef = 0;
  float lenRatio = 1.0f;
};

class VCMProtectionMethod {
 public:
  // VCMMediaOptimization starts with the same payload size in a field of its own. Its
  // SetMaxPayloadSize() changes only that field, so the two values can differ afterwards.
  static constexpr uint16_t kMaxPayload = 1440;

  VCMProtectionMethod(VCMProtectionMethodEnum type, int32_t owner_id) : type_(type), owner_id_(owner_id) {}
  // Virtual because the methods are owned and destroyed through
  // std::unique_ptr<VCMProtectionMethod>.
  virtual ~VCMProtectionMethod() = default;

  virtual int32_t UpdateParameters(const VCMProtectionParameters& parameters) = 0;
  // Default for methods without an initial loss rate: the arguments are ignored and 1 comes back.
  // Of the methods here only VCMFecMethod overrides it. The loss comes before the frame size, the
  // reverse of VCMMediaOptimization::SetInitLossRate(), and swapped numbers would still compile.
  virtual int32_t SetIniteLossRate(uint32_t /*fec_scheme*/, float /*loss_percent*/, uint32_t /*frame_size*/) {
    return 1;
  }
  int32_t PreparingForUpdateParameters(const VCMProtectionParameters& parameters);
  // The pointer is borrowed and may be null; it has to stay valid for as long as the method can
  // use it.
  int32_t SetEncoderSettingCallback(VCMEncoderSettingCallback* callback) {
    encoder_setting_ = callback;
    return 0;
  }

  VCMProtectionMethodEnum Type() const { return type_; }
  float RequiredBitRate() const { return efficiency_; }
  uint8_t RequiredPacketLossER() const { return effective_loss_; }
  // The factors are fractions of 255, not percentages: 51 stands for 51 / 255 = 20 %.
  uint8_t factorKey() const { return factor_key_; }
  uint8_t factorD() const { return factor_d_; }
  uint8_t factorNRD() const { return factor_nrd_; }
  uint16_t MaxPayload() const { return max_payload_; }
  uint8_t MediaPackets() const { return media_pkt_; }
  uint8_t MediaPacketsNRD() const { return media_num_nrd_; }
  uint8_t MediaPacketsKey() const { return media_num_key_; }
  uint8_t MultiFrameNum() const { return multi_frm_num_; }
  uint8_t LossByte() const { return loss_byte_; }
  uint8_t Contilos() const { return contilos_; }
  float EfficiencyCopy() const { return efficiency_copy_; }
  float ResidualLoss() const { return residual_loss_; }

 protected:
  // A derived class may reach protected members only through its own type. The friendship lets the
  // combined method also work on those of a separate VCMFecMethod object.
  friend class VCMNackFecMethod;

  VCMProtectionMethodEnum type_;
  int32_t owner_id_;
  uint8_t media_pkt_ = 0;
  uint8_t media_num_nrd_ = 0;
  uint8_t media_num_key_ = 0;
  // 1 means that a FEC group covers a single frame, so it has to be at least 1 even when grouping
  // is off.
  uint8_t multi_frm_num_ = 1;
  uint8_t loss_byte_ = 0;
  uint8_t contilos_ = 4;
  VCMEncoderSettingCallback* encoder_setting_ = nullptr;
  uint8_t effective_loss_ = 0;
  uint8_t factor_key_ = 0;
  uint8_t factor_d_ = 0;
  uint8_t factor_nrd_ = 0;
  float residual_loss_ = 0.0f;
  float key_factor_multiplier_ = 2.0f;
  uint16_t max_payload_ = kMaxPayload;
  VCMQmRobustness robustness_;
  bool robustness_active_ = false;
  bool robustness_active_copy_ = false;
  int32_t period_key_frame_ = 0;
  float efficiency_ = 0.0f;
  float efficiency_copy_ = 0.0f;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  static constexpr uint16_t kRttLimitMs = 200;
  explicit VCMNackMethod(int32_t owner_id) : VCMProtectionMethod(VCMProtectionMethodEnum::kNack, owner_id) {}
  int32_t UpdateParameters(const VCMProtectionParameters& parameters) override;

 private:
  uint16_t rtt_limit_ms_ = kRttLimitMs;
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  // The contilos entries exist for groups of one to three frames, so the default max_multi of 3 is
  // the largest group they describe.
  explicit VCMFecMethod(int32_t owner_id, uint32_t fec_type = 0, bool multi_frame = true, uint8_t max_multi = 3)
      : VCMProtectionMethod(VCMProtectionMethodEnum::kFec, owner_id),
        fec_type_(fec_type),
        multi_frame_(multi_frame),
        max_multiframe_num_(max_multi) {}
  int32_t UpdateParameters(const VCMProtectionParameters& parameters) override;
  int32_t SetIniteLossRate(uint32_t fec_scheme, float loss_percent, uint32_t frame_size) override;
  int32_t EffectivePacketLoss(const VCMProtectionParameters& parameters);

  uint8_t max_multiframe_num() const { return max_multiframe_num_; }

 private:
  // Friendship is not inherited: the declaration in the base class gives no access to the private
  // lookups below, so it is repeated here.
  friend class VCMNackFecMethod;
  uint16_t CheckFramesize(uint32_t fec_type, uint16_t frame_size) const;
  // The FEC table lookups, each one byte of the entry that the type, burst length, frame size and loss select.
  uint8_t GetTargetPacketNum(uint32_t fec_type, uint8_t contilos, uint16_t frame_size, uint8_t loss_byte) const;
  uint8_t GetProtectionFactor(uint32_t fec_type, uint8_t contilos, uint16_t frame_size, uint8_t loss_byte) const;
  uint8_t GetResidulPktLoss(uint32_t fec_type, uint8_t contilos, uint16_t frame_size, uint8_t loss_byte) const;
  uint8_t GetMultiFrameNum(uint32_t fec_type, uint8_t contilos, uint16_t frame_size, uint8_t loss_byte) const;
  // One decoded table entry. An untouched Lookup means no protection: no packets, factor 0 and a
  // group of one frame.
  struct Lookup {
    uint8_t packets = 0;
    uint8_t factor = 0;
    uint8_t residual = 0;
    uint8_t frames = 1;
  };
  Lookup TableEntry(uint32_t fec_type, uint8_t contilos, uint16_t frame_size, uint8_t loss_byte) const;

  uint32_t fec_type_;
  bool multi_frame_;
  uint8_t max_multiframe_num_;
};

class VCMNackFecMethod : public VCMProtectionMethod {
 public:
  explicit VCMNackFecMethod(int32_t owner_id) : VCMProtectionMethod(VCMProtectionMethodEnum::kNackFec, owner_id) {}
  int32_t UpdateParameters(const VCMProtectionParameters& parameters) override;

 private:
  // The key and delta factors in loss-rate form.
  void ProtectionFactor(const VCMProtectionParameters& parameters, uint8_t* key, uint8_t* delta);
};

// One sample of the loss history the protection logic keeps: reset with it, read by nothing yet.
struct VCMLossProbabilitySample {
  uint8_t lossPr255 = 0;
  int64_t timeMs = -1;
};

class VCMLossProtectionLogic {
 public:
  static constexpr int kLossPrHistorySize = 30;

  // The clock is kept by reference and must outlive this object.
  VCMLossProtectionLogic(const Clock& clock, int32_t owner_id);
  ~VCMLossProtectionLogic();

  // Takes the method; false when one of its type is listed already (the method is then discarded).
  bool AddMethod(std::unique_ptr<VCMProtectionMethod> method);
  bool RemoveMethod(VCMProtectionMethodEnum type);
  // Null while no method is selected, so test it before use. The object belongs to the list; do
  // not keep the pointer across RemoveMethod() or Reset().
  VCMProtectionMethod* SelectedMethod() const { return current_; }
  bool HasMethod(VCMProtectionMethodEnum type) const;
  void Reset();
  int32_t UpdateMethod();
  void SetIniteLossRate(uint32_t fec_scheme, float loss_percent, uint32_t frame_size);
  void SetEncoderSettingCallback(VCMEncoderSettingCallback* callback);

  // Inputs.
  void UpdateLossPr(float loss) { loss_pr_ = loss; }
  void UpdateRtt(uint32_t rtt_ms) { rtt_ = rtt_ms; }
  void UpdateBitRate(float kbps) { bit_rate_ = kbps; }
  void UpdateFrameRate(float fps) { frame_rate_ = fps; }
  void UpdateFrameSize(uint16_t width, uint16_t height) {
    width_ = width;
    height_ = height;
  }
  void UpdateKeyFrameSize(uint32_t bytes) { key_frame_size_ = bytes; }
  // Takes a fraction rather than a rounded packet count: a 3600-byte frame with a 1440-byte
  // payload is reported as 2.5.
  void UpdatePacketsPerFrame(float packets);
  void UpdatePacketsPerFrameKey(float packets);
  void UpdateFecType(uint32_t type) { fec_type_ = type; }
  void UpdateMultiframe(uint32_t enable) { enable_multiframe_ = enable; }
  void UpdateMulRef(uint32_t enable, uint8_t layers) {
    enable_mul_ref_ = enable;
    layers_ = layers;
  }
  void SetInitFecFactors(uint8_t key, uint8_t delta, uint8_t nrd) {
    init_key_ = key;
    init_delta_ = delta;
    init_nrd_ = nrd;
  }

  float last_loss_pr() const { return last_loss_pr_; }
  const VCMProtectionParameters& parameters() const { return parameters_; }
  uint8_t layers() const { return layers_; }
  uint32_t enable_mul_ref() const { return enable_mul_ref_; }

 private:
  void UpdateCurrentParameter();

  const Clock& clock_;
  int32_t owner_id_;
  VCMProtectionMethod* current_ = nullptr;
  // Each method is a heap object of its own, so adding or removing another entry does not move the
  // one current_ points to.
  std::list<std::unique_ptr<VCMProtectionMethod>> methods_;
  VCMProtectionParameters parameters_;
  float last_loss_pr_ = 0.0f;
  float loss_pr_ = 0.0f;
  uint32_t decay_count_ = 0;
  uint32_t rtt_ = 0;
  float bit_rate_ = 0.0f;
  float frame_rate_ = 0.0f;
  uint32_t key_frame_size_ = 0;
  // Key and delta frames have separate filters, so that the much larger key frames do not pull up
  // the delta average. VCMMediaOptimization sends golden frames to the key filter as well.
  VCMExpFilter packets_per_frame_{0.9999f};
  VCMExpFilter packets_per_frame_key_{0.9999f};
  int64_t packets_per_frame_time_ = 0;
  int64_t packets_per_frame_key_time_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint32_t fec_type_ = 0;
  uint32_t enable_multiframe_ = 0;
  std::array<uint8_t, 3> contilos_ = {3, 3, 3};
  uint32_t enable_mul_ref_ = 0;
  uint8_t layers_ = 0;
  float len_ratio_ = 1.0f;
  int64_t last_update_ms_ = -1;
  uint8_t init_key_ = 0;
  uint8_t init_delta_ = 0;
  uint8_t init_nrd_ = 0;
  std::array<VCMLossProbabilitySample, kLossPrHistorySize> loss_pr_history_{};
  bool loss_pr_history_valid_ = false;
  VCMExpFilter loss_pr_filter_{0.9999f};
};

}  // namespace ovx_engine
