#pragma once

namespace ovx_codec {

// The "encode" subcommand: argv[0] is "encode".
int RunEncode(int argc, char** argv);

}  // namespace ovx_codec
