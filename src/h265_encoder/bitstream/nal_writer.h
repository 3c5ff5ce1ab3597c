#pragma once
// Header bits, NAL units and the picture's stream buffer. Every write is bounded: the bit writer and the
// NAL writer check their buffers and raise the failed flag instead of writing past them, and the picture
// is then abandoned by its caller.
#include <cstdint>

#include "h265_encoder/records/param_sets.h"

namespace ovx_h265e {

// A bounded byte buffer.
struct H265E_BYTE_BUFFER {
  uint8_t* pucData = nullptr;
  uint32_t uiCapacity = 0;
  uint32_t uiBytes = 0;
  uint8_t bOverflow = 0;
};

struct H265E_BIT_WRITER {
  uint32_t uiBitsUsed = 0;  // 0..7 bits placed in the partial byte
  uint8_t ucPartial = 0;    // from the most significant bit down
};

void BitWriteBits(uint32_t uiValue, uint32_t uiBits, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut);
void BitWriteUe(uint32_t uiValue, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut);
void BitWriteSe(int32_t iValue, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut);
// One 1 bit, then zeros to the byte boundary (rbsp_trailing_bits, or the slice header's byte alignment).
void BitWriteTrailingBits(H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut);

inline constexpr int kMaxNalUnits = 203;
inline constexpr int kMaxParamSetNalUnits = 200;  // parameter sets are written only below this count

struct H265E_NAL {
  uint32_t uiLength = 0;  // start code included
  uint8_t* pucData = nullptr;
  uint32_t eNalType = 0;
};

// The NAL units of one picture, in the stream buffer the instance owns.
struct H265E_NAL_OUTPUT {
  uint8_t* pucBuffer = nullptr;
  uint32_t uiCapacity = 0;
  uint32_t uiBytesUsed = 0;
  int32_t iNalCount = 0;
  H265E_NAL astNal[kMaxNalUnits];
  uint64_t ullRbspBits = 0;
  uint8_t bFailed = 0;  // a NAL unit did not fit: the picture's output is not usable
};

// The slice data of a picture: the substreams one after another.
struct H265E_SLICE_DATA {
  const uint8_t* pucData = nullptr;
  uint32_t uiBytes = 0;
};

// The largest RBSP a list of header elements can give, and the scratch the writer needs for it.
inline constexpr uint32_t kHeaderRbspBytes = 8192;
// Bytes of the worst-case coded LCU: 5/3 of its raw 4:2:0 samples, the standard's bound on a CTU's bits.
inline constexpr uint32_t kWorstLcuBytes = 64 * 64 * 3 / 2 * 5 / 3;
// A stream buffer that holds every NAL unit of a picture of this size at its worst: the parameter sets and
// the slice header, the slice data of its LCUs, and an emulation-prevention byte after every two bytes.
uint32_t StreamBufferBytes(int iWidth, int iHeight);

// Resets the per-picture list (buffer and capacity stay).
void NalOutputReset(H265E_NAL_OUTPUT* pOutput);

// Copies `uiLength` RBSP bytes behind the NAL unit's header, inserting emulation_prevention_three_byte;
// returns the number inserted. The zero run is carried in *piZeros between calls so that a header and its
// slice data are escaped as one payload.
uint32_t EmulationPreventionCopy(const uint8_t* pRbsp, uint32_t uiLength, int* piZeros, H265E_BYTE_BUFFER* pOut);

// Writes the VPS, SPS and PPS (slice flag 0) or the slice (1) of the header record. -1 when a unit did not fit.
int WriteHeaderNals(H265E_HEADER_RECORD* pHeaderRecord, const H265E_SLICE_DATA* pSliceData, H265E_NAL_OUTPUT* pOutput);
int WriteParamSetNal(const H265E_PS_ELEMENT* pList, int iCount, uint32_t uiNalType, H265E_NAL_OUTPUT* pOutput);
int WriteSliceNal(const H265E_SH_ELEMENT* pList, int iCount, const H265E_SLICE_DATA* pSliceData,
                  H265E_NAL_OUTPUT* pOutput, uint32_t uiNalType, uint32_t uiTemporalIdPlus1);

// The element lists of the parameter sets and the slice header. Each returns the number of elements, or -1
// when its list would overflow.
int BuildVps(const H265E_VPS* pVps, H265E_PS_ELEMENT* pList, int iCapacity);
int BuildSps(const H265E_SPS* pSps, H265E_PS_ELEMENT* pList, int iCapacity);
int BuildPps(const H265E_PPS* pPps, H265E_PS_ELEMENT* pList, int iCapacity);
int BuildSliceHeader(const H265E_SLICE_HEADER* pHeader, const H265E_SPS* pSps, const H265E_PPS* pPps,
                     H265E_SH_ELEMENT* pList, int iCapacity);
// Builds all three parameter-set lists into the header record and sets it to write them.
int BuildParamSets(const H265E_VPS* pVps, const H265E_SPS* pSps, const H265E_PPS* pPps,
                   H265E_HEADER_RECORD* pHeaderRecord);

// The kind of code of a slice-header syntax id: H265E_CODE_U, _UE or _SE.
uint32_t SliceSyntaxKind(uint32_t uiSyntaxId);

}  // namespace ovx_h265e
