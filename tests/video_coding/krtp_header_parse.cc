// The KRTP header-only parser's view of one access unit, in a file of its own: its records share names with
// the decoder's public header.
#include "krtp_header_parse.h"

#include <cstdlib>

#include "krtp/h265_parser/h265_ref_parser.h"

namespace {
void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Free(void*, void* block) { std::free(block); }
void Log(void*, int32_t, const char*, ...) {}
}  // namespace

KrtpParsed KrtpParseAccessUnit(std::vector<uint8_t> access_unit) {
  IH265D_INIT_PARAM param{};
  param.iMaxWidth = 4096;
  param.iMaxHeight = 2160;
  param.iMaxRefNum = 4;
  param.iMaxVPSNum = 16;
  param.iMaxSPSNum = 16;
  param.iMaxPPSNum = 64;
  param.iBitDepth = 8;
  param.eOutputOrder = IH265D_DECODE_ORDER;
  param.MallocFxn = &Allocate;
  param.FreeFxn = &Free;
  param.LogFxn = &Log;
  void* handle = nullptr;
  KrtpParsed parsed;
  if (IKV265DRef_Create(&handle, &param) != 0) return parsed;
  IH265D_INARGS in{access_unit.data(), static_cast<int32_t>(access_unit.size()), 0, 0, 0};
  IH265DRef_OUTARGS out{};
  parsed.result = IKV265DRef_Decode(handle, &in, &out);
  parsed.nal_kind = out.eNalKind;
  parsed.width = out.iWidth;
  parsed.height = out.iHeight;
  IKV265DRef_Delete(handle);
  return parsed;
}
