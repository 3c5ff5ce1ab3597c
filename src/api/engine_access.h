#pragma once
// The running engine's interfaces, as the families of the interface layer call them. Valid between a
// successful start-up and the shut-down that ends it; every caller runs under the API lock.
#include "api/handles.h"

namespace ovx_engine {
class ViEBase;
class ViECapture;
class ViECodec;
class ViEFile;
class ViENetwork;
class ViERender;
class ViERTP_RTCP;
}  // namespace ovx_engine

namespace ovx_api {

inline ovx_engine::ViEBase& Base() { return *Context().vie.pViEBase; }
inline ovx_engine::ViECapture& Capture() { return *Context().vie.pViECapture; }
inline ovx_engine::ViECodec& Codec() { return *Context().vie.pViECodec; }
inline ovx_engine::ViEFile& File() { return *Context().vie.pViEFile; }
inline ovx_engine::ViENetwork& Network() { return *Context().vie.pViENetwork; }
inline ovx_engine::ViERender& Render() { return *Context().vie.pViERender; }
inline ovx_engine::ViERTP_RTCP& RtpRtcp() { return *Context().vie.pViERtpRtcp; }

}  // namespace ovx_api
