#pragma once
// An encoder context with only its pool and log, for driving rate control and the lookahead outside a
// configured instance. The log keeps every printed line; allocations can be made to fail from the n-th on.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/enc_ctx.h"

namespace ovx_h265e::test {

class TestEncoder {
 public:
  explicit TestEncoder(int log_level = 3) : ctx_(std::make_unique<H265E_ENC_CTX>()) {
    Lines().clear();
    FailFrom() = -1;
    Requests() = 0;
    pool_ = static_cast<H265E_MEM_POOL*>(std::calloc(1, MemPoolBytes()));
    MemPoolReset(pool_);
    ctx_->pstPool = pool_;
    ctx_->eDbgInfo = log_level;
    ctx_->LogFunc = &TestEncoder::Log;
    ctx_->MallocFunc = &TestEncoder::Malloc;
    ctx_->FreeFunc = &std::free;
  }
  ~TestEncoder() {
    H265E_FreeMemory(ctx_.get());
    std::free(pool_);
  }
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;

  H265E_ENC_CTX* ctx() { return ctx_.get(); }
  const H265E_ENC_CTX* ctx_const() const { return ctx_.get(); }
  static void FailAllocationsFrom(int n) {
    FailFrom() = n;
    Requests() = 0;
  }
  static const std::vector<std::string>& LogLines() { return Lines(); }
  static int Count(const std::string& part) {
    int n = 0;
    for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static int& FailFrom() {
    static int n = -1;
    return n;
  }
  static int& Requests() {
    static int n = 0;
    return n;
  }
  static void Log(int32_t, int32_t, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    Lines().emplace_back(line);
  }
  static void* Malloc(uint32_t bytes) {
    if (FailFrom() >= 0 && Requests() >= FailFrom()) return nullptr;
    ++Requests();
    return std::malloc(bytes);
  }

  std::unique_ptr<H265E_ENC_CTX> ctx_;
  H265E_MEM_POOL* pool_ = nullptr;
};

}  // namespace ovx_h265e::test
