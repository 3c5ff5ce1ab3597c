#include "video_engine/channel/decoding_data_relay.h"

namespace ovx_engine {

int32_t DecodingDataHookImpl::OnDecodingData(VCMDecodingData* data) {
  if (data == nullptr || data->buffer == nullptr) return 0;
  DataHookFrameInfo info;
  info.raw_video_type = kHookRawCoded;
  info.codec_type = static_cast<int32_t>(data->codecType);
  info.data = data->buffer;
  info.buffer_size = data->size;
  info.length = data->length;
  // The slot keeps the old length when the hook leaves one its buffer cannot hold.
  if (const auto result = user.Run(info)) data->length = result->length;
  return 0;
}

}  // namespace ovx_engine
