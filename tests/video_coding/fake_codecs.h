/*
 * Stands in for a video encoder and for the transport behind it, so that tests can steer results
 * and inspect what arrived. The encoder answers Encode on the calling thread by handing a fixed
 * payload to the registered callback, and the packetizer stores what SendData brings. Public
 * fields serve both ways: tests set the results and drop answers beforehand and read the records
 * afterwards. Only SendData and count() take the packetizer's lock.
 */
#pragma once
// Test doubles of the codec adapters: they record what the coding module asks of them.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "video_coding/codec_interface.h"
#include "video_coding/video_coding.h"

namespace ovx_test {

class FakeEncoder : public ovx_engine::VideoEncoder {
 public:
  // Counts the call and copies the settings before returning init_result, so an initialisation
  // made to fail is recorded too.
  int32_t InitEncode(const ovx_engine::VideoCodec* settings, int32_t, uint32_t, uint32_t) override {
    ++init_calls;
    last_settings = *settings;
    return init_result;
  }
  int32_t Encode(const ovx_engine::RawImage& frame, const ovx_engine::CodecSpecificInfo*, int32_t* frame_type,
                 int32_t extra) override {
    // Recorded before the hook runs, so during_encode already finds this frame's type at the back
    // of the list.
    requested.push_back(*frame_type);
    if (during_encode) during_encode();
    last_extra = extra;
    last_frame = frame;
    // Without a callback or a pixel buffer no image is delivered, yet encode_result is still
    // returned. An encode_result that signals failure does not hold back the image either.
    if (callback != nullptr && frame.buffer != nullptr) {
      ovx_engine::EncodedImage image(payload, sizeof(payload), sizeof(payload));
      image._frameType = *frame_type;
      image._width = frame.width;
      image._height = frame.height;
      image._timeStamp = frame.time_stamp;
      callback->Encoded(image, nullptr, nullptr);
    }
    return encode_result;
  }
  int32_t RegisterEncodeCompleteCallback(ovx_engine::EncodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    last_rate = kbps;
    last_fps = fps;
    return 0;
  }

  int init_calls = 0;
  int32_t init_result = 0;
  int32_t encode_result = 0;
  int32_t last_extra = 0;
  uint32_t last_rate = 0, last_fps = 0;
  ovx_engine::VideoCodec last_settings;
  ovx_engine::RawImage last_frame;
  std::vector<int32_t> requested;
  std::function<void()> during_encode;  // runs inside each Encode, as a request from another thread would
  ovx_engine::EncodedImageCallback* callback = nullptr;
  // A four-byte start code and 0x65, the H.264 header byte of an IDR slice; the other 59 bytes are
  // zero. All 64 are delivered whatever type was requested.
  uint8_t payload[64] = {0, 0, 0, 1, 0x65};
};

// A packetiser that records the frames it is given.
class RecordingPacketizer : public ovx_engine::VCMPacketizationCallback {
 public:
  void TrafficShapingDrop(uint32_t* drop) override { *drop = shaping_drop; }
  int32_t DataConfDrop(uint32_t, uint32_t interval_ms) override {
    intervals.push_back(interval_ms);
    return data_conf_drop;
  }
  int32_t SendData(ovx_engine::FrameType frame_type, uint8_t payload_type, uint32_t time_stamp, uint32_t, uint32_t,
                   uint32_t, const uint8_t* payload, uint16_t, uint8_t, uint8_t, uint32_t length, uint32_t size_class,
                   uint32_t, uint32_t* drop_request, uint32_t, uint32_t width, uint32_t height) override {
    // Frames may arrive on an encoding thread while the test thread polls count().
    std::lock_guard<std::mutex> guard(lock);
    types.push_back(frame_type);
    size_classes.push_back(size_class);
    last_payload_type = payload_type;
    last_time_stamp = time_stamp;
    last_width = width;
    last_height = height;
    // Copies the bytes, so the record does not depend on the caller's buffer after the call.
    frames.emplace_back(payload, payload + length);
    *drop_request = request_drop;
    return send_result;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return frames.size();
  }

  std::mutex lock;
  uint32_t shaping_drop = 0;
  int32_t data_conf_drop = 0;
  uint32_t request_drop = 0;
  int32_t send_result = 0;
  std::vector<ovx_engine::FrameType> types;
  std::vector<uint32_t> size_classes;
  std::vector<uint32_t> intervals;
  std::vector<std::vector<uint8_t>> frames;
  uint8_t last_payload_type = 0;
  uint32_t last_time_stamp = 0, last_width = 0, last_height = 0;
};

}  // namespace ovx_test
