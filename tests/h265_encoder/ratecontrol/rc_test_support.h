#pragma once
// A pool and a log for driving rate control and the lookahead outside an encoder instance.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "h265_encoder/ratecontrol/encoder_log.h"

namespace ovx_h265e::test {

// Zeroed blocks that live as long as the pool; optionally fails from the n-th request on.
class TestPool {
 public:
  EncoderAlloc Alloc() { return EncoderAlloc{&TestPool::Get, this}; }
  void FailFrom(int n) { fail_from_ = n; }
  int Requests() const { return requests_; }

 private:
  static void* Get(void* user, unsigned bytes) {
    auto* self = static_cast<TestPool*>(user);
    if (self->fail_from_ >= 0 && self->requests_ >= self->fail_from_) return nullptr;
    ++self->requests_;
    self->blocks_.push_back(std::make_unique<uint8_t[]>(bytes));
    std::memset(self->blocks_.back().get(), 0, bytes);
    return self->blocks_.back().get();
  }
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  int requests_ = 0;
  int fail_from_ = -1;
};

// Keeps every line at or below a level.
class TestLog {
 public:
  explicit TestLog(int max_level = 3) : max_level_(max_level) {}
  EncoderLog Log() { return EncoderLog{&TestLog::Print, this}; }
  const std::vector<std::string>& Lines() const { return lines_; }
  int Count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  static void Print(void* user, int level, const char* format, va_list args) {
    auto* self = static_cast<TestLog*>(user);
    if (level > self->max_level_) return;
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    self->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
  int max_level_;
};

}  // namespace ovx_h265e::test
