#pragma once
// The vector kernels of the in-loop filters, built once per instruction set that has them (filter/simd.cmake)
// and installed by the primitive table's set-up: DeblockLumaVerEdge_Sse4, DeblockLumaHorEdge_Sse4 and the
// SaoStats*_Sse4 rows are the sse41 members below. Each gives exactly the result of its plain kernel.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e::sse41 {

int32_t DeblockLumaVerEdge(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                           ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                           int8_t p_protected, int8_t q_protected);
int32_t DeblockLumaHorEdge(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                           ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                           int8_t p_protected, int8_t q_protected);

void SaoStatsBo(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE0(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE1(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE2(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE3(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                int32_t width, int32_t height, int32_t* sums, int32_t* counts);

}  // namespace ovx_h265e::sse41

namespace ovx_h265e {

// The names of the rows that install them (stored under the SSE4.1 processor flag).
inline constexpr auto DeblockLumaVerEdge_Sse4 = &sse41::DeblockLumaVerEdge;
inline constexpr auto DeblockLumaHorEdge_Sse4 = &sse41::DeblockLumaHorEdge;
inline constexpr auto SaoStatsBo_Sse4 = &sse41::SaoStatsBo;
inline constexpr auto SaoStatsE0_Sse4 = &sse41::SaoStatsE0;
inline constexpr auto SaoStatsE1_Sse4 = &sse41::SaoStatsE1;
inline constexpr auto SaoStatsE2_Sse4 = &sse41::SaoStatsE2;
inline constexpr auto SaoStatsE3_Sse4 = &sse41::SaoStatsE3;

}  // namespace ovx_h265e
