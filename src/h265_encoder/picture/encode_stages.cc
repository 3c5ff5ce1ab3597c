#include "h265_encoder/picture/encode_stages.h"

namespace ovx_h265e {

// Each part of the encoder puts its entry points here as it joins the build.
H265E_STAGES WiredStages() {
  H265E_STAGES stStages{};
  return stStages;
}

}  // namespace ovx_h265e
