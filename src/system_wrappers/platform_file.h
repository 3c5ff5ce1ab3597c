#pragma once
// File-system calls under the file wrappers; posix/ and windows/ implement them.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace ovx_engine::platform {

extern const char kPathSeparator;
extern const size_t kMaxPath;

// Resolves "." and ".." in a directory path, without touching the disk; nullopt when it cannot.
std::optional<std::string> CanonicalDirectory(std::string_view directory);
// fopen of a UTF-8 path.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);
// Creates a file of a UTF-8 path for binary writing that only its owner may read or write, from its creation
// on: for dumps of media, which may hold what the wire carries encrypted. What is at the path before (a file of
// an earlier run, a link) is removed, a link itself and never its target; a file that appears there in between
// fails the call.
std::FILE* CreatePrivateFileUtf8(const std::string& path);
// Opens the file at a UTF-8 path for binary writing, keeping its content, only when it is the process user's
// own plain file with no other name: not a link, not a file of another user, not a hard link to one elsewhere.
// Its access is narrowed to its owner alone. Null for anything else, or nothing, at the path.
std::FILE* OpenOwnFileUtf8(const std::string& path);
// Cuts an open file to nothing through its handle and writes on from its start.
bool TruncateFile(std::FILE* file);

}  // namespace ovx_engine::platform
