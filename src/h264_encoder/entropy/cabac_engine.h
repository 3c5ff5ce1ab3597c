#pragma once
// The CABAC range coder of H.264 9.3.4 as the encoder runs it: pending bits queue up in `low` and leave
// as whole bytes, with runs of 0xFF held back until a later carry decides them.
#include <cstdint>

namespace ovx_h264e {

constexpr int kCabacContexts = 460;
constexpr int kCtxEndOfSlice = 276;

struct CabacEngine {
  uint32_t low = 0;
  uint32_t range = 510;
  int32_t queue = -9;
  int32_t outstanding = 0;
  uint8_t* start = nullptr;
  uint8_t* current = nullptr;
  uint8_t* end = nullptr;
  // One state per context: the standard's preCtxState (most probable symbol in bit 6).
  uint8_t states[kCabacContexts];
};
// The coder record by its other name: the same record, not a copy of it.
using AvcEncCabac = CabacEngine;

void CabacInitEngine(CabacEngine& e, uint8_t* buffer, uint8_t* end);
// Context states for a slice: model 0 for I slices, 1 + cabac_init_idc for P slices.
void CabacInitContexts(CabacEngine& e, int model, int qp);
// The decision bin, the entry every syntax writer calls, and the bypass bin.
void CabacEncodeDecision(CabacEngine& e, int ctx, int bin);
void CabacEncodeBypassKernel(CabacEngine& e, int bin);
void CabacEncodeTerminate(CabacEngine& e, int bin);
// Ends the slice data after a terminating bin of 1; the stop bit is part of it and the data ends on a
// byte boundary.
void CabacFlush(CabacEngine& e);
// The coder core by the names of the encoder's kernel lists: the same routines, not copies of them.
inline constexpr auto& CabacEncodeDecisionKernel = CabacEncodeDecision;
inline constexpr auto& AvcEncCabacEncodeDecision_X86 = CabacEncodeDecision;
inline constexpr auto& AvcEncCabacEncodeBypass_X86 = CabacEncodeBypassKernel;
// The end-of-slice bin of value 0 alone; the slice coder codes both values through CabacEncodeTerminate.
inline void AvcEncCabacEncodeTerminal_X86(AvcEncCabac& c) { CabacEncodeTerminate(c, 0); }
// Bits produced so far (differences measure macroblocks).
inline int64_t CabacBitCount(const CabacEngine& e) {
  return e.queue + 8 * (static_cast<int64_t>(e.current - e.start) + e.outstanding);
}

}  // namespace ovx_h264e
