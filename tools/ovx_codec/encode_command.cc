// Registers the encoder's subcommand, which lives in encode.cc.
#include "command.h"
#include "encode.h"

namespace ovx_codec {
namespace {

const CommandRegistration kEncode(
    {"encode",
     "encode IN.y4m|pattern:WxH:FRAMES OUT.264|OUT.265 [--bitrate KBPS] [--profile 66|77|100] "
     "[--cabac] [--threads N] [--layers N] [--rc 0|1|2] [--desktop] [--cpu c|best] [--recon OUT.yuv] "
     "[--level 3|4] [--qp N] [--rate-mode cqp|vbr|abr|crf] [--stats]",
     &RunEncode});

}  // namespace
}  // namespace ovx_codec
