// Drives one PVC handle with whatever records the bytes make: the create record, then pre-analyses, QP
// decisions and coded sizes in any order, with any field values, on planes of exactly the size the picture
// claims and content taken from the input. Every call must succeed or refuse, never touch memory it was not
// given, and leave the handle usable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovx/pvc.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | U8();
    return static_cast<int32_t>(v);
  }
  // A value near the edges of a field's range more often than not.
  int32_t Near(int32_t lo, int32_t hi) {
    const uint8_t k = U8();
    switch (k % 4) {
      case 0:
        return lo + (k >> 2) % 3 - 1;
      case 1:
        return hi + (k >> 2) % 3 - 1;
      case 2:
        return lo + static_cast<int32_t>((static_cast<uint32_t>(I32()) % (static_cast<uint32_t>(hi - lo) + 1)));
      default:
        return I32();
    }
  }
  void Fill(std::vector<uint8_t>& v) {
    for (auto& b : v) b = U8();
  }
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void* Malloc(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Free(uintptr_t, uintptr_t, void* p) { std::free(p); }
void Log(uintptr_t, uintptr_t, int32_t, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  PVC_INIT_PARAM init{};
  init.iMaxWidth = in.Near(64, 256);
  init.iMaxHeight = in.Near(64, 192);
  init.sceneMode = in.U8() % 4;
  init.MallocFxn = &Malloc;
  init.FreeFxn = &Free;
  init.LogFxn = (in.U8() & 1) ? &Log : nullptr;
  if (init.iMaxWidth > 512 || init.iMaxHeight > 512) return 0;  // keep each run short
  PVC_HANDLE h = nullptr;
  if (PVC_Create(&h, &init) != PVC_OK) return 0;
  for (int op = 0; op < 40 && !in.done(); ++op) {
    switch (in.U8() % 4) {
      case 0:
      case 1: {
        PVC_PREA_INARGS a{};
        a.PicWidth = in.Near(64, init.iMaxWidth + 16);
        a.PicHeight = in.Near(64, init.iMaxHeight + 16);
        a.keyFrame = static_cast<uint32_t>(in.Near(0, 1));
        a.bitrate = in.Near(0, 50000000);
        a.framerate = in.Near(1, 60);
        a.videoAreaRatioPar = in.Near(0, 100);
        const uint8_t switches = in.U8();
        a.enableActivity = switches & 1;
        a.enableSkinDetect = switches & 2;
        a.enableBlockQp = switches & 4;
        a.enableScrollCheck = switches & 8;
        // Planes of exactly the claimed size (none for sizes that cannot be allocated sensibly).
        const bool plausible = a.PicWidth > 0 && a.PicHeight > 0 && a.PicWidth <= 1024 && a.PicHeight <= 1024;
        std::vector<uint8_t> y(plausible ? static_cast<size_t>(a.PicWidth) * a.PicHeight : 1);
        std::vector<uint8_t> u(plausible ? static_cast<size_t>(a.PicWidth / 2) * (a.PicHeight / 2) : 1), v(u.size());
        in.Fill(y);
        std::fill(u.begin(), u.end(), in.U8());
        std::fill(v.begin(), v.end(), in.U8());
        a.pY = (switches & 16) ? nullptr : y.data();
        a.pU = u.data();
        a.pV = v.data();
        if (!plausible) a.pY = nullptr;
        PVC_PREA_OUTARGS out{};
        PVC_PreAnalyse(h, &a, (switches & 32) ? nullptr : &out);
        // Repeat the picture a few times, so the motion search, the region and the rings move on.
        for (int i = (switches >> 6) & 3; i > 0; --i) PVC_PreAnalyse(h, &a, &out);
        break;
      }
      case 2: {
        PVC_QP_INARGS q{};
        q.keyFrame = static_cast<uint32_t>(in.Near(0, 1));
        q.bitrate = in.Near(0, 2000000000);
        q.framerate = in.Near(1, 60);
        q.hierarchyFlag = in.Near(0, 1);
        q.i3PpDiffRatioMode = in.Near(0, 3);
        q.sceneMode = in.Near(0, 2);
        q.rcType = in.Near(0, 3);
        q.slideWindowPeriod = in.Near(1, 60);
        q.enableStrictRc = static_cast<int8_t>(in.Near(0, 1));
        const int32_t ratio_bits = in.I32();
        std::memcpy(&q.maxFrameSizeRatio, &ratio_bits, sizeof ratio_bits);
        PVC_QP_OUTARGS out{};
        PVC_CalQPInfo(h, &q, &out);
        break;
      }
      default:
        PVC_RcNewPostProcess(h, in.Near(0, 8000000));
    }
  }
  PVC_Delete(h);
  return 0;
}
