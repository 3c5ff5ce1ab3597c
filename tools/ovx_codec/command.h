#pragma once
#include <string_view>

namespace ovx_codec {

// A subcommand of the developer program. Each lives in its own file and registers itself with a
// static CommandRegistration, so that adding one touches no other file.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

class CommandRegistration {
 public:
  explicit CommandRegistration(const Command& command);
};

}  // namespace ovx_codec
