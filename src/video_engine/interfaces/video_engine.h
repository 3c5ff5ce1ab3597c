#pragma once
// The engine object: one per Init of the interface layer. Its nine interfaces are obtained with
// <Interface>::GetInterface(engine) and given back with Release; Delete refuses while any is held.
#include <cstdint>

namespace ovx_engine {

class Clock;

// Transport mode of the engines created from now on: 1 the KRTP stack, any other value NetATE.
constexpr int32_t kNetAdaptKrtp = 1;
void SetNetAdaptMode(int32_t mode);
int32_t NetAdaptMode();
// Whether this build can make engines of the mode. The KRTP stack is not part of it yet: an engine asked
// for that mode is refused rather than run over another transport behind the caller's back.
bool NetAdaptModeAvailable(int32_t mode);

class VideoEngine {
 public:
  // A new engine in the transport mode set by SetNetAdaptMode; null when it cannot be built.
  static VideoEngine* Create();
  // Deletes the engine and clears the pointer; false (and nothing deleted) while an interface is held.
  static bool Delete(VideoEngine*& engine);

 protected:
  VideoEngine() = default;
  virtual ~VideoEngine() = default;
};

}  // namespace ovx_engine
