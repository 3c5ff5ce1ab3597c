#pragma once
// Drives a PVC handle as the H.265 encoder front does (pre-analysis, QP, the coded size reported back), over
// pictures from the built-in test scene, Y4M clips or decoded H.264 streams, with an allocator that counts
// and can refuse.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovx/pvc.h"
#include "support/test_pictures.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc_test {

// The caller's allocator and log of a handle. Context word 0 is the address of this object.
struct TestAllocator {
  int64_t calls = 0;
  int64_t live = 0;
  int64_t fail_at = -1;     // refuse this request (counting from 0)
  bool keep_freed = false;  // hold released blocks until destruction, so a deleted handle stays readable
  std::vector<void*> freed;
  std::vector<std::string> log;
  ~TestAllocator();
  PVC_INIT_PARAM Init(int max_width, int max_height, int scene_mode = 2);
};

struct Step {
  PVC_PREA_OUTARGS pre{};
  PVC_QP_OUTARGS qp{};
};

// One handle fed picture after picture with the encoder front's parameters.
class FrontDriver {
 public:
  FrontDriver(int width, int height, const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu());
  ~FrontDriver();
  FrontDriver(const FrontDriver&) = delete;
  FrontDriver& operator=(const FrontDriver&) = delete;

  Step Run(const ovx_test::I420Picture& picture);
  PVC_HANDLE handle() const { return handle_; }
  TestAllocator& allocator() { return alloc_; }
  int pictures() const { return pictures_; }
  int32_t bitrate = 2000000;
  int32_t framerate = 30;
  bool scroll_check = true;

 private:
  TestAllocator alloc_;
  PVC_HANDLE handle_ = nullptr;
  int pictures_ = 0;
  int scene_ = 1;
};

// The front's pre-analysis arguments for a picture.
PVC_PREA_INARGS FrontArgs(const ovx_test::I420Picture& picture, int32_t bitrate, int32_t framerate);
// The front's QP arguments.
PVC_QP_INARGS FrontQpArgs(bool key_frame, int scene_mode, int32_t bitrate, int32_t framerate);

// Every picture of a 4:2:0 Y4M file (empty when it cannot be read).
std::vector<ovx_test::I420Picture> ReadY4m(const std::string& path);
// A clip cut by the desktop-page clip maker (none when it cannot be had).
std::optional<std::vector<ovx_test::I420Picture>> MakeContentClip(const std::string& page, const std::string& args);
// The first `limit` pictures of an H.264 stream of the folder named by OVX_CONFORMANCE_DIR (none without it).
std::optional<std::vector<ovx_test::I420Picture>> DecodeConformance(const std::string& name, int limit);

}  // namespace ovx_pvc_test
