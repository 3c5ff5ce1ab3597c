#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {

// The Media SDK exists only on Windows: here hardware encoding is never offered.
std::unique_ptr<MsdkRuntime> LoadMsdkRuntime() { return nullptr; }

}  // namespace ovx_engine
