// Every public record, so that the C and C++ views of the header can be compared row by row.
#ifndef OVX_TESTS_API_HEADER_LAYOUT_H_
#define OVX_TESTS_API_HEADER_LAYOUT_H_

#include <stddef.h>

// Feeds one list of record types to two tables, one compiled as C and one as C++, so a test can
// compare sizes by index. Each side passes its own X, which turns a type into a row, and the C
// table reaches the test through OvxCRecordSizes. A record is compared only if it is listed here.
// The rows have no separators, so X must supply the comma.
#define OVX_PUBLIC_RECORDS(X)         \
  X(OVX_V_INIT_PARAMS_MCU)            \
  X(OVX_V_IMAGE_FRAME_MCU)            \
  X(OVX_V_HOOK_DATA_MCU)              \
  X(OVX_V_RENDER_INFO_MSG)            \
  X(OVX_V_BWE_CHANGE_MSG)             \
  X(OVX_V_TRACE_REPORT_MSG)           \
  X(OVX_V_KEY_LOG_MSG)                \
  X(OVX_V_MOTION_MSG)                 \
  X(OVX_V_STREAM_CHANGE_MSG)          \
  X(OVX_V_CODEC_INFO_MCU)             \
  X(OVX_V_ALGO_ABILITY_MCU)           \
  X(OVX_V_ALGO_INIT_PARAMS_MCU)       \
  X(OVX_V_BWE_PARAMS_MCU)             \
  X(OVX_V_NET_INFO_STATISTICS_MCU)    \
  X(OVX_V_SEND_NET_INFO_STATS_MCU)    \
  X(OVX_V_RECV_NET_INFO_STATS_MCU)    \
  X(OVX_V_ENC_PARAMS_MCU)             \
  X(OVX_V_H264_PARAMS_MCU)            \
  X(OVX_V_H265_PARAMS_MCU)            \
  X(OVX_V_ARS_PARAMS_MCU)             \
  X(OVX_V_QUALITY_MODE_PARAMS_MCU)    \
  X(OVX_V_PREPROCESS_PARAMS_MCU)      \
  X(OVX_V_SEND_PARAMS_MCU)            \
  X(OVX_V_RTCP_PARAMS_MCU)            \
  X(OVX_V_SRTP_PARAMS_MCU)            \
  X(OVX_V_PRIVATE_FEC_PARAMS_MCU)     \
  X(OVX_V_FEC_PARAMS_MCU)             \
  X(OVX_V_SSRC_PARAMS_MCU)            \
  X(OVX_V_LINKED_PARAMS_MCU)          \
  X(OVX_V_ENC_STREAM_ID_ATTR_MCU)     \
  X(OVX_V_ENC_STATISTICS_MCU)         \
  X(OVX_V_ENC_CHR_PARAMS_MCU)         \
  X(OVX_V_ENC_CHR_STATISTICS_MCU)     \
  X(OVX_V_DEC_PARAMS_MCU)             \
  X(OVX_V_DEC_POSTPROCESS_PARAMS_MCU) \
  X(OVX_V_RECV_PARAMS_MCU)            \
  X(OVX_V_JB_PARAMS_MCU)              \
  X(OVX_V_QRL_PARAMS_MCU)             \
  X(OVX_V_REMOTE_INFO_MCU)            \
  X(OVX_V_SEND_STATISTICS_MCU)        \
  X(OVX_V_RECV_STATISTICS_MCU)        \
  X(OVX_V_DEC_CHR_PARAMS_MCU)         \
  X(OVX_V_DEC_CHR_STATISTICS_MCU)     \
  X(OVX_V_CAMERA_INFO_MCU)            \
  X(OVX_V_CAPABILITY_MCU)             \
  X(OVX_V_CAPTURE_PARAMS_MCU)         \
  X(OVX_V_CAPTURE_PROCESS_PARAMS_MCU) \
  X(OVX_V_CAPTURE_STATE_MCU)          \
  X(OVX_V_CAPTURE_CHR_PARAMS_MCU)     \
  X(OVX_V_CAPTURE_CHR_STATISTICS_MCU) \
  X(OVX_V_RECORDER_PARAMS_MCU)        \
  X(OVX_V_RECORDER_STATISTICS_MCU)    \
  X(OVX_V_RENDER_PARAMS_MCU)          \
  X(OVX_V_RENDER_STATISTICS_MCU)

// Rows are filled by position as {#type, sizeof(type)}, so name must stay ahead of size.
typedef struct OvxRecordSize {
  // A string literal from #type, never freed; compared by text because each table has its own
  // pointer.
  const char* name;
  // In bytes, padding included, as the compiler of that table sees the type.
  size_t size;
} OvxRecordSize;

#ifdef __cplusplus
extern "C" {
#endif
// C linkage lets the C++ test link to the C definition. Count must not be null: it is written
// unchecked. The returned array is static, so the caller must not free it.
const OvxRecordSize* OvxCRecordSizes(size_t* count);
#ifdef __cplusplus
}
#endif

#endif  // OVX_TESTS_API_HEADER_LAYOUT_H_
