/* The public header compiled as C99: the record layouts C sees, for the C++ side of the test to compare. */
#include "ovx/video_engine.h"

#include "header_layout.h"

#define OVX_LAYOUT_ROW(type) {#type, sizeof(type)},

static const OvxRecordSize kCSizes[] = {OVX_PUBLIC_RECORDS(OVX_LAYOUT_ROW)};

const OvxRecordSize* OvxCRecordSizes(size_t* count) {
  *count = sizeof(kCSizes) / sizeof(kCSizes[0]);
  return kCSizes;
}
