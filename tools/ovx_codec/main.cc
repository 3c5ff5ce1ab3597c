// ovx_codec: a small developer's program over the codec libraries.
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"

namespace ovx_codec {
namespace {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

// The usage, on standard output when it was asked for and on standard error after a mistake.
int Usage(std::FILE* to = stderr) {
  std::fprintf(to, "usage:\n");
  for (const auto& c : Commands())
    std::fprintf(to, "  ovx_codec %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
  return to == stderr ? 2 : 0;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { Commands().push_back(command); }

}  // namespace ovx_codec

int main(int argc, char** argv) {
  using namespace ovx_codec;
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0)
    return Usage(stdout);
  for (const auto& c : Commands())
    if (c.name == argv[1]) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "ovx_codec: unknown command '%s'\n", argv[1]);
  return Usage();
}
