/* The exported decoder header must stay plain C. */
#include "ovx/h265_decoder.h"

int ovx_h265_header_is_c(void) {
  IH265D_INIT_PARAM init = {0};
  IH265D_OUTARGS out = {0};
  init.eOutputOrder = IH265D_DISPLAY_ORDER;
  return (int)init.eOutputOrder + (int)out.eDecodeStatus;
}
