/*
 * Turns loss, round-trip time, bitrate and frame rate into protection settings for retransmission,
 * FEC or both. VCMLossProtectionLogic owns the methods, holds peaks of the loss and smooths the
 * packet counts; UpdateMethod copies these into one parameter set and hands it to each registered
 * method. The FEC method reads packet counts and factors from the tables, while the combined
 * method scales its factors by the round trip. Results stay in the method objects, and current_
 * points at the method handled last.
 */
#include "video_coding/media_opt/media_opt_util.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/clock.h"
#include "video_coding/media_opt/fec_tables.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr float kLossGain = 1.1f;       // the FEC methods protect a little more loss than reported
constexpr uint32_t kDecaySeconds = 20;  // seconds of lower loss before the held loss starts to fall
constexpr float kLowBitrateKbps = 96.0f;
constexpr uint32_t kMultiFrameMaxDelayMs = 250;
constexpr uint32_t kNackFecMinRttMs = 20;  // below: NACK repairs everything in time
constexpr uint32_t kNackFecScaleRttMs = 100;

uint8_t ToLossByte(float loss_pr, float gain) {
  return static_cast<uint8_t>(static_cast<int>(loss_pr * 255.0f * gain));
}

// The cap is applied to the int, before narrowing to a byte: a loss of 0.6 with gain 1 gives 153
// and returns 128.
uint8_t CappedLossByte(float loss_pr, float gain) {
  return static_cast<uint8_t>(std::min(static_cast<int>(loss_pr * 255.0f * gain), kFecMaxLossByte));
}

// Frame size in kbit; a zero frame rate gives 0, which the table clamps.
uint16_t FrameKbit(float bit_rate, float frame_rate) {
  if (frame_rate <= 0.0f) return 0;
  return static_cast<uint16_t>(static_cast<int>(bit_rate / frame_rate));
}

// A factor in loss-rate form (share of the group that may be lost) in overhead form (repair per media).
uint8_t OverheadForm(uint8_t factor) {
  // A share f of the whole group, m / (k + m), becomes m / k = f / (1 - f). 51, one packet in
  // five, gives 63.75 and rounds to 64; 128 computes to 257 and is held at 255. A factor of 255
  // would divide by zero and returns 0.
  if (factor == 255) return 0;
  return static_cast<uint8_t>(std::min(255.0, factor * 255.0 / (255 - factor) + 0.5));
}

}  // namespace

// Has to run before UpdateParameters. It stores the loss with its margin in loss_byte_ and, when
// an encoder callback is set, passes 0 to both of its settings; the callback is optional.
int32_t VCMProtectionMethod::PreparingForUpdateParameters(const VCMProtectionParameters& parameters) {
  loss_byte_ = ToLossByte(parameters.lossPr, kLossGain);
  VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# input lossrat: %3.2f bitrate: %3.2fkbps _bPeriodKeyFrame %d",
         parameters.lossPr, parameters.bitRate, period_key_frame_);
  if (parameters.bitRate < kLowBitrateKbps && loss_byte_ > 12) {
    VcmLog(VcmLogLevel::kInfo, owner_id_,
           "#fec# adapting lossrate to 0 because actual lossrat: %3.2f bitrate: %3.2fkbps", parameters.lossPr,
           parameters.bitRate);
  }
  if (encoder_setting_ == nullptr) return 0;
  encoder_setting_->SetKeyFramePeriodAtLowBitrate(0);
  encoder_setting_->SetCodecHighQuality(0);
  VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# bitrate is enough!!croll back key frame internal and coding quality!");
  return 0;
}

int32_t VCMNackMethod::UpdateParameters(const VCMProtectionParameters& parameters) {
  effective_loss_ = parameters.rtt >= rtt_limit_ms_ ? ToLossByte(parameters.lossPr, 1.0f) : 0;
  // The total bitrate is taken to include the repeats, so 550 kbps at a loss of 0.1 holds 50 kbps
  // of repair.
  efficiency_ = parameters.bitRate * parameters.lossPr / (parameters.lossPr + 1.0f);
  VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# bitRate %f ,  parameters->lossPr %f ,_efficiency %f", parameters.bitRate,
         parameters.lossPr, efficiency_);
  if (parameters.rtt > rtt_limit_ms_) {
    // Retransmissions arrive too late to help.
    efficiency_copy_ = 0.0f;
    return 0;
  }
  efficiency_copy_ = efficiency_;
  return 1;
}

// Brings a frame size in kbit into the range of the chosen table: 1 to 70 for type 0, 3 to 198 for
// type 1. Type 2 has no size dimension and passes it through, as does an unknown type after
// logging an error.
uint16_t VCMFecMethod::CheckFramesize(uint32_t fec_type, uint16_t frame_size) const {
  uint16_t checked = frame_size;
  switch (fec_type) {
    case 0:
      checked = std::clamp<uint16_t>(frame_size, kFec0MinFrameKbit, kFec0MaxFrameKbit);
      break;
    case 1:
      checked = std::clamp<uint16_t>(frame_size, 3, 3 * kFec1Classes);
      break;
    case 2:
      break;
    default:
      VcmLog(VcmLogLevel::kError, owner_id_, "#fec# wrong fectype %u", fec_type);
      break;
  }
  if (checked != frame_size) {
    VcmLog(VcmLogLevel::kDebug, owner_id_, "#fec# init framesize %u changed to %u", frame_size, checked);
  }
  return checked;
}

// The one lookup behind the four getters below. For type 1 the result also depends on multi_frame_
// and max_multiframe_num_, so equal arguments can give different answers during UpdateParameters.
// An unknown type or group size logs an error and returns a default Lookup.
VCMFecMethod::Lookup VCMFecMethod::TableEntry(uint32_t fec_type, uint8_t contilos, uint16_t frame_size,
                                              uint8_t loss_byte) const {
  Lookup result;
  switch (fec_type) {
    case 0: {
      const FecEntry e = Fec0Entry(contilos, frame_size, loss_byte);
      result = {e.media_packets, e.factor, e.third, 1};
      break;
    }
    case 1: {
      const int size_class = static_cast<int>(std::lround(frame_size / 3.0 - 1.0));
      if (!multi_frame_) {
        const FecEntry e = Fec1Entry(1, size_class, contilos, loss_byte / 3);
        result = {e.media_packets, e.factor, e.third, 1};
      } else if (max_multiframe_num_ == 2 || max_multiframe_num_ == 3) {
        const FecEntry e = Fec1Entry(max_multiframe_num_, size_class, contilos, loss_byte / 3);
        // In the multi-frame tables the third field is the frame count of the group, so it goes to
        // frames and the residual is fixed at 1.
        result = {e.media_packets, e.factor, 1, e.third};
      } else {
        VcmLog(VcmLogLevel::kError, owner_id_, "#fec# wrong _maxMultiframeNum %u", max_multiframe_num_);
      }
      break;
    }
    case 2:
      // Few packets per frame: a fixed strength by loss.
      if (loss_byte < 2) {
        result = {0, 0, 0, 1};
      } else if (loss_byte <= 8) {
        result = {10, 102, 0, 1};
      } else {
        result = {7, 255, 0, 1};
      }
      break;
    default:
      VcmLog(VcmLogLevel::kError, owner_id_, "#fec# wrong fectype %u", fec_type);
      break;
  }
  return result;
}

uint8_t VCMFecMethod::GetTargetPacketNum(uint32_t fec_type, uint8_t contilos, uint16_t frame_size,
                                         uint8_t loss_byte) const {
  return TableEntry(fec_type, contilos, frame_size, loss_byte).packets;
}

uint8_t VCMFecMethod::GetProtectionFactor(uint32_t fec_type, uint8_t contilos, uint16_t frame_size,
                                          uint8_t loss_byte) const {
  return TableEntry(fec_type, contilos, frame_size, loss_byte).factor;
}

uint8_t VCMFecMethod::GetResidulPktLoss(uint32_t fec_type, uint8_t contilos, uint16_t frame_size,
                                        uint8_t loss_byte) const {
  return TableEntry(fec_type, contilos, frame_size, loss_byte).residual;
}

uint8_t VCMFecMethod::GetMultiFrameNum(uint32_t fec_type, uint8_t contilos, uint16_t frame_size,
                                       uint8_t loss_byte) const {
  return TableEntry(fec_type, contilos, frame_size, loss_byte).frames;
}

int32_t VCMFecMethod::EffectivePacketLoss(const VCMProtectionParameters& parameters) {
  const uint8_t loss = ToLossByte(parameters.lossPr, 1.0f);
  residual_loss_ = loss / 255.0f;
  VcmLog(VcmLogLevel::kDebug, owner_id_, "EffectivePacketLoss avgfecCov %f resi %f", 0.0, residual_loss_);
  // A nonzero loss byte is raised to at least 6, so a small loss still counts, while zero stays
  // zero.
  effective_loss_ = loss == 0 ? 0 : std::max<uint8_t>(loss, 6);
  return 1;
}

// Works in two passes over the same tables: delta frames first, grouped over several frames where
// that applies, then key frames as single-frame groups. multi_frame_ and contilos_ switch between
// the passes, so the order of the steps matters.
int32_t VCMFecMethod::UpdateParameters(const VCMProtectionParameters& parameters) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# UpdateParameters fecMethod type %d enableMultiframe %d enableMulRef %d!",
         parameters.fecType, parameters.enableMultiframe, parameters.enableMulRef);
  contilos_ = parameters.contilos[0];
  fec_type_ = parameters.fecType;
  multi_frame_ = parameters.enableMultiframe != 0;

  if (multi_frame_) {
    // Group as many frames as fit in the delay budget, at most three.
    const int frames = static_cast<int>(parameters.frameRate * kMultiFrameMaxDelayMs / 1000.0f + 0.5f);
    max_multiframe_num_ = static_cast<uint8_t>(std::min(frames, 3));
    if (max_multiframe_num_ < 2) {
      max_multiframe_num_ = 1;
      multi_frame_ = false;
    } else {
      contilos_ = parameters.contilos[max_multiframe_num_ - 1];
    }
    VcmLog(VcmLogLevel::kInfo, owner_id_,
           "#fec# choosemultiframe num!maxdelay %u framerate %2.0f maxMulFrmNum %d enalbe %d maxlostNum %d",
           kMultiFrameMaxDelayMs, parameters.frameRate, max_multiframe_num_, multi_frame_ ? 1 : 0, contilos_);
  }

  int loss = static_cast<int>(parameters.lossPr * 255.0f * kLossGain);
  if (loss > kFecMaxLossByte) {
    VcmLog(VcmLogLevel::kInfo, owner_id_,
           "VCMFecMethod::UpdateParameters ~~~bps: %f fps:%f lossrate:%f lossrate %d ~~~", parameters.bitRate,
           parameters.frameRate, parameters.lossPr, loss);
    loss = kFecMaxLossByte;
  }
  const uint8_t loss_byte = static_cast<uint8_t>(loss);
  const uint16_t frame_size = CheckFramesize(fec_type_, FrameKbit(parameters.bitRate, parameters.frameRate));

  // These lookups must come before multi_frame_ is cleared below, or they would read the
  // single-frame table.
  media_pkt_ = GetTargetPacketNum(fec_type_, contilos_, frame_size, loss_byte);
  factor_d_ = GetProtectionFactor(fec_type_, contilos_, frame_size, loss_byte);
  residual_loss_ = GetResidulPktLoss(fec_type_, contilos_, frame_size, loss_byte);
  multi_frm_num_ = GetMultiFrameNum(fec_type_, contilos_, frame_size, loss_byte);

  // Non-reference delta frames: later frames do not need them, so they get less protection at low loss.
  if (parameters.enableMulRef == 0) {  // NOLINT(bugprone-branch-clone): the cases in the order the rule gives them
    media_num_nrd_ = 0;
    factor_nrd_ = 0;
  } else if (parameters.frameRate < 8.0f || loss_byte > 25) {
    media_num_nrd_ = media_pkt_;
    factor_nrd_ = factor_d_;
  } else if (loss_byte >= 13) {
    // From loss byte 13 to 25, at 8 fps or more, these frames get the entry for zero loss; below
    // 13 they get none.
    media_num_nrd_ = GetTargetPacketNum(fec_type_, contilos_, frame_size, 0);
    factor_nrd_ = GetProtectionFactor(fec_type_, contilos_, frame_size, 0);
  } else {
    media_num_nrd_ = 0;
    factor_nrd_ = 0;
  }
  if (parameters.enableMulRef != 0 && multi_frame_ && fec_type_ == 1) {
    media_num_nrd_ = media_pkt_;
    factor_nrd_ = factor_d_;
  }

  // Key frames form a group of their own, so both fields go back to their single-frame values
  // before the key lookups.
  multi_frame_ = false;
  contilos_ = parameters.contilos[0];

  // A key frame is taken as 2.5 times the delta size and clamped again: 40 kbit becomes 100, which
  // type 0 cuts to 70.
  const uint16_t key_size = CheckFramesize(fec_type_, static_cast<uint16_t>(static_cast<int>(frame_size * 2.5)));
  factor_key_ = GetProtectionFactor(fec_type_, contilos_, key_size, loss_byte);
  media_num_key_ = GetTargetPacketNum(fec_type_, contilos_, key_size, loss_byte);

  // The tables of types 0 and 1 hold nonzero factors even for loss 0, so FEC is switched off here;
  // the media packet counts stay as looked up.
  if (loss_byte == 0) {
    factor_key_ = 0;
    factor_d_ = 0;
    factor_nrd_ = 0;
  }

  const float d = factor_d_ / 255.0f;
  const float n = factor_nrd_ / 255.0f;
  if (parameters.enableMulRef != 0) {
    // Delta frames weigh r against 1 for non-reference frames, so media is r + 1 parts and repair
    // r * d + n. With r = 2, d = 0.5 and n = 0, repair takes 1 of 4 parts of the bitrate.
    const float r = parameters.lenRatio;
    efficiency_ = (r * d + n) * parameters.bitRate / (r * d + r + 1.0f + n);
  } else {
    efficiency_ = parameters.bitRate * d / (d + 1.0f);
  }
  efficiency_copy_ = efficiency_;
  VcmLog(VcmLogLevel::kInfo, owner_id_,
         "#fec# input paras: enableLayer %d kbps: %4.2f fps:%2.2f los:%2.2f framesize:%d flter_loss:%d contilos:%d "
         "lenRatio:%2.2f fecType %d _maxMultiframeNum %d",
         parameters.enableMulRef, parameters.bitRate, parameters.frameRate, parameters.lossPr, frame_size, loss_byte,
         contilos_, parameters.lenRatio, fec_type_, max_multiframe_num_);
  VcmLog(VcmLogLevel::kInfo, owner_id_,
         "#fec# calc results:factorD:%d media_Pkt:%d factorNRD:%u mediaNumNRD:%u mediaNumKey %d multiFrmNum:%d "
         "_efficiency:%3.2f",
         factor_d_, media_pkt_, factor_nrd_, media_num_nrd_, media_num_key_, multi_frm_num_, efficiency_);
  return 1;
}

// Derives starting factors from an assumed loss in percent: 10 percent becomes loss byte 28. Only
// the three factors are written; packet counts and efficiency keep their values.
int32_t VCMFecMethod::SetIniteLossRate(uint32_t fec_scheme, float loss_percent, uint32_t frame_size) {
  int loss = static_cast<int>(loss_percent * 2.55f * kLossGain);
  if (loss > kFecMaxLossByte) {
    VcmLog(VcmLogLevel::kInfo, owner_id_, "VCMFecMethod::SetIniteLossRate, lossrate %d", loss);
    loss = kFecMaxLossByte;
  }
  const uint32_t type = fec_scheme == 1 ? 0 : (fec_scheme == 31 ? 2 : 1);
  constexpr uint8_t kInitialContilos = 4;
  const uint16_t size = CheckFramesize(type, static_cast<uint16_t>(frame_size));
  factor_d_ = GetProtectionFactor(type, kInitialContilos, size, static_cast<uint8_t>(loss));
  factor_nrd_ = factor_d_;
  const uint16_t key_size = CheckFramesize(type, static_cast<uint16_t>(frame_size * 5 / 2));
  factor_key_ = GetProtectionFactor(type, kInitialContilos, key_size, static_cast<uint8_t>(loss));
  if (loss == 0) {
    factor_d_ = 0;
    factor_nrd_ = 0;
    factor_key_ = 0;
  }
  return 1;
}

// Computes delta first and key second, because the key factor builds on the finished delta factor.
// Both are shares of the whole group, and both stay 0 when the loss byte is 0.
void VCMNackFecMethod::ProtectionFactor(const VCMProtectionParameters& parameters, uint8_t* key, uint8_t* delta) {
  const uint8_t loss = CappedLossByte(parameters.lossPr, 1.0f);
  *key = 0;
  *delta = 0;
  if (loss == 0) return;
  const uint16_t f = FrameKbit(parameters.bitRate, parameters.frameRate);
  const int packets = static_cast<uint8_t>(static_cast<int>(f * 1000.0 / (max_payload_ * 8.0) + 0.5)) + 1;
  // The delta factor mixes the weight of one packet, 255 / packets, scaled by b, with the table
  // value scaled by a. Up to four packets both count half; larger frames rely more on the table.
  float a = 0.5f, b = 0.5f;
  if (packets > 6) {
    a = 1.5f;
    b = 0.0f;
  } else if (packets > 4) {
    a = 0.75f;
    b = 0.25f;
  }
  // Rows are 5 kbit wide: 25 kbit gives row 4. Below 10 kbit the all-zero row 0 is used, so a
  // factor can then come only from the mix below.
  const int row = std::clamp((f - 5) / 5, 0, kNackFecRows - 1);
  const uint8_t base = NackFecFactor(row, loss);
  int d = base;
  if (packets >= 2) {
    // At least one repair packet for a frame of few packets.
    d = static_cast<uint8_t>(static_cast<int>(b * 255.0f / packets + a * base));
    // 51 is one packet in five. Four packets with a table value of 25 mix to 44 and are raised;
    // with 51 they mix to 57 and stay.
    if (d <= 50) d = 51;
  }
  d = std::min(d, kFecMaxLossByte);
  *delta = robustness_.AdjustFecFactor(static_cast<uint8_t>(d), parameters.rtt, loss, parameters.bitRate);

  const long delta_packets = std::lround(parameters.packetsPerFrame);
  const long key_packets = std::lround(parameters.packetsPerFrameKey);
  // The zero check avoids a division by zero, and the ratio is held at 2 or more. With 4 delta and
  // 12 key packets it is 3, so 25 kbit frames lead to key row 15.
  const float ratio = std::max(2.0f, delta_packets == 0 ? 1.0f : static_cast<float>(key_packets) / delta_packets);
  const int key_row = std::clamp(static_cast<int>((ratio * f - 5.0f) / 5.0f) + 1, 0, kNackFecRows - 1);
  int k = std::max<int>(NackFecFactor(key_row, loss),
                        std::min(kFecMaxLossByte, static_cast<int>(*delta * key_factor_multiplier_)));
  k = std::max<int>(k, loss);
  *key = static_cast<uint8_t>(std::min(k, kFecMaxLossByte));
  robustness_active_ = false;
  robustness_active_copy_ = false;
}

int32_t VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters& parameters) {
  if (parameters.rtt < kNackFecMinRttMs) {
    effective_loss_ = 0;
    factor_key_ = factor_d_ = factor_nrd_ = 0;
    efficiency_copy_ = efficiency_;
    return 1;
  }
  uint8_t key = 0, delta = 0;
  ProtectionFactor(parameters, &key, &delta);
  VCMFecMethod fec(owner_id_);
  fec.EffectivePacketLoss(parameters);
  if (parameters.rtt < kNackFecScaleRttMs) {
    // With a short round trip NACK repairs most losses: FEC covers only what would arrive late.
    const uint32_t scale = RttScale(parameters.rtt);
    effective_loss_ = static_cast<uint8_t>(fec.RequiredPacketLossER() * scale / 4096);
    key = static_cast<uint8_t>(key * scale / 4096);
    delta = static_cast<uint8_t>(delta * scale / 4096);
    const float residual = fec.ResidualLoss();
    efficiency_ = parameters.bitRate * residual / (residual + 1.0f);
  } else {
    efficiency_ = parameters.bitRate * (factor_d_ / 255.0f);
  }
  VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# bitRate %f ,_efficiency %f , rtt %d", parameters.bitRate, efficiency_,
         parameters.rtt);
  efficiency_copy_ = efficiency_;
  // Conversion comes last because the scaling above works on shares of the group, and swapping the
  // two steps would change the result.
  factor_key_ = OverheadForm(key);
  factor_d_ = OverheadForm(delta);
  return 1;
}

VCMLossProtectionLogic::VCMLossProtectionLogic(const Clock& clock, int32_t owner_id)
    : clock_(clock), owner_id_(owner_id) {
  Reset();
}

VCMLossProtectionLogic::~VCMLossProtectionLogic() {
  current_ = nullptr;
  methods_.clear();
}

bool VCMLossProtectionLogic::AddMethod(std::unique_ptr<VCMProtectionMethod> method) {
  if (method == nullptr) {
    VcmLog(VcmLogLevel::kError, owner_id_, "newMethod == NULL");
    return false;
  }
  // Each type may be present once; a refused method is destroyed together with the parameter that
  // owns it.
  if (HasMethod(method->Type())) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "Methodtype is the same as before. newMethodtype:%d",
           static_cast<int>(method->Type()));
    return false;
  }
  methods_.push_back(std::move(method));
  return true;
}

bool VCMLossProtectionLogic::HasMethod(VCMProtectionMethodEnum type) const {
  return std::any_of(methods_.begin(), methods_.end(), [&](const auto& m) { return m->Type() == type; });
}

bool VCMLossProtectionLogic::RemoveMethod(VCMProtectionMethodEnum type) {
  for (auto it = methods_.begin(); it != methods_.end(); ++it) {
    if ((*it)->Type() != type) continue;
    // current_ does not own its method, so it is cleared before the erase would leave it dangling.
    if (current_ == it->get()) current_ = nullptr;
    methods_.erase(it);
    return true;
  }
  return false;
}

// Also destroys the registered methods, so they must be added, and given their encoder callback,
// again afterwards.
void VCMLossProtectionLogic::Reset() {
  const int64_t now = clock_.NowMs();
  packets_per_frame_time_ = now;
  packets_per_frame_key_time_ = now;
  packets_per_frame_.Reset(0.9999f);
  loss_pr_filter_.Reset(0.9999f);
  loss_pr_history_.fill(VCMLossProbabilitySample{});
  loss_pr_history_valid_ = false;
  current_ = nullptr;
  methods_.clear();
}

void VCMLossProtectionLogic::SetEncoderSettingCallback(VCMEncoderSettingCallback* callback) {
  // Reaches only methods already added, so it has to be called after AddMethod.
  for (auto& method : methods_) method->SetEncoderSettingCallback(callback);
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float packets) {
  const int64_t now = clock_.NowMs();
  // The exponent is the elapsed milliseconds: after 1000 ms the old average keeps a weight of
  // 0.9999^1000, about 0.90, and a second update in the same millisecond leaves it unchanged.
  packets_per_frame_.Apply(static_cast<float>(now - packets_per_frame_time_), packets);
  packets_per_frame_time_ = now;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float packets) {
  const int64_t now = clock_.NowMs();
  packets_per_frame_key_.Apply(static_cast<float>(now - packets_per_frame_key_time_), packets);
  packets_per_frame_key_time_ = now;
}

void VCMLossProtectionLogic::UpdateCurrentParameter() {
  const int64_t now = clock_.NowMs();
  int64_t seconds = 1;
  // One step runs per whole elapsed second and at least one per call: 3500 ms gives 3 steps. While
  // last_update_ms_ is negative no elapsed time is computed.
  if (last_update_ms_ >= 0 && now - last_update_ms_ >= 1000) seconds = (now - last_update_ms_) / 1000;
  last_update_ms_ = now;
  // The held loss follows a rise at once and a fall only after it has lasted.
  for (int64_t i = 0; i < seconds; ++i) {
    if (last_loss_pr_ <= loss_pr_) {
      last_loss_pr_ = loss_pr_;
      decay_count_ = 0;
    } else if (++decay_count_ > kDecaySeconds) {
      // From the 21st lower step on, the held loss moves 5 percent of the way down: 0.10 with a
      // measured 0.02 becomes 0.096.
      last_loss_pr_ = 0.95f * last_loss_pr_ + 0.05f * loss_pr_;
      // A geometric fall does not reach zero by itself in reasonable time, so from 1 percent down
      // it is set to zero once the measured loss is zero.
      if (loss_pr_ == 0.0f && last_loss_pr_ <= 0.01f) last_loss_pr_ = 0.0f;
    }
  }
  VcmLog(VcmLogLevel::kDebug, owner_id_, "_fLastlossPr %f _lossPr %f", last_loss_pr_, loss_pr_);
  parameters_.rtt = rtt_;
  // The methods plan for twice the held loss: 0.05 becomes 0.10, which the FEC margin turns into
  // loss byte 28.
  parameters_.lossPr = 2.0f * last_loss_pr_;
  parameters_.bitRate = bit_rate_;
  parameters_.packetsPerFrame = packets_per_frame_.Value();
  parameters_.packetsPerFrameKey = packets_per_frame_key_.Value();
  parameters_.frameRate = frame_rate_;
  parameters_.fecType = fec_type_;
  parameters_.enableMultiframe = enable_multiframe_;
  parameters_.contilos = contilos_;
  parameters_.enableMulRef = enable_mul_ref_;
  parameters_.lenRatio = len_ratio_;
}

int32_t VCMLossProtectionLogic::UpdateMethod() {
  UpdateCurrentParameter();
  // Registration order decides which method current_ ends on; the return values of the methods are
  // ignored.
  for (auto& method : methods_) {
    current_ = method.get();
    VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# UpdateMethod select method: %d  kNACK(0),kFEC(1),kNackFec(2)",
           static_cast<int>(method->Type()));
    method->PreparingForUpdateParameters(parameters_);
    method->UpdateParameters(parameters_);
  }
  return 1;
}

void VCMLossProtectionLogic::SetIniteLossRate(uint32_t fec_scheme, float loss_percent, uint32_t frame_size) {
  for (auto& method : methods_) {
    current_ = method.get();
    VcmLog(VcmLogLevel::kInfo, owner_id_, "#fec# UpdateMethod select method: %d  kNACK(0),kFEC(1),kNackFec(2)",
           static_cast<int>(method->Type()));
    method->SetIniteLossRate(fec_scheme, loss_percent, frame_size);
  }
  // Seeds the held loss as a fraction, so a lower measured loss takes over only through the
  // gradual decay.
  last_loss_pr_ = loss_percent / 100.0f;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "_fLastlossPr %f", last_loss_pr_);
}

}  // namespace ovx_engine
