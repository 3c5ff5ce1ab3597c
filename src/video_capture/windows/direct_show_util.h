#pragma once
// Small DirectShow helpers shared by the device information and the capture module.
#include <windows.h>

#include <dshow.h>

namespace ovx_engine {

// A referenced pin of the filter with this direction (the first one when category is null, else the first of
// that pin category), or null. The caller releases it.
IPin* GetOutputPin(IBaseFilter* filter, const GUID* category);
// A referenced input pin of the filter that is not connected yet, or null. The caller releases it.
IPin* FindUnconnectedInputPin(IBaseFilter* filter);
// Routes a crossbar's composite video input to its video decoder output, where it can; a crossbar without
// such a pin is routed from its first input or to its first output.
void RouteCrossbar(IAMCrossbar& crossbar);
// Frees the format block and the held interface of a media type, leaving the record itself.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a media type record allocated by COM (as GetStreamCaps hands out), with its format block.
void DeleteMediaType(AM_MEDIA_TYPE* type);

}  // namespace ovx_engine
