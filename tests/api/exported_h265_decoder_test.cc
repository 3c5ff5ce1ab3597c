// The H.265 decoder as an application meets it in the shipped library: the library opened at run time, the
// decoder reached through its five exported names alone, a third-party stream decoded to the picture hashes
// it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "api/shared_library.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "md5.h"
#include "ovx/h265_decoder.h"

namespace {

namespace fs = std::filesystem;

using Digest = std::array<uint8_t, 16>;
using PictureHash = std::array<Digest, 3>;

struct Entries {
  decltype(&IKV265D_Create) create = nullptr;
  decltype(&IKV265D_DecodeAU) decode_au = nullptr;
  decltype(&IKV265D_DecodeFrame) decode_frame = nullptr;
  decltype(&IKV265D_Delete) destroy = nullptr;
  decltype(&IKV265D_GetVersion) get_version = nullptr;
};

template <typename F>
void Bind(const ovx_test::SharedLibrary& library, const char* name, F& entry) {
  entry = reinterpret_cast<F>(library.Find(name));
  EXPECT_NE(entry, nullptr) << name << " is not exported";
}

// What the callbacks saw (from the caller's thread or the decoder's workers): every block the decoder asked for
// is given back by Delete.
struct Callbacks {
  std::atomic<int64_t> live_blocks{0};
  std::mutex mutex;
  std::vector<std::string> errors;
};

void* IH265D_CALL Allocate(void* context, uint32_t size) {
  ++static_cast<Callbacks*>(context)->live_blocks;
  return std::malloc(size);
}
void IH265D_CALL Release(void* context, void* block) {
  if (block) --static_cast<Callbacks*>(context)->live_blocks;
  std::free(block);
}
void IH265D_CALL Log(void* context, int32_t level, const char* format, ...) {
  if (level != 0) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Callbacks& callbacks = *static_cast<Callbacks*>(context);
  std::lock_guard lock(callbacks.mutex);
  callbacks.errors.push_back(text);
}

// The MD5 picture hashes of the stream's suffix SEI units, one per picture, in decoding order.
std::vector<PictureHash> ExpectedHashes(const std::vector<uint8_t>& stream) {
  std::vector<PictureHash> out;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::vector<uint8_t> rbsp;
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 3 || ((nal->bytes[0] >> 1) & 0x3F) != 40) continue;
    ovx_bitstream::RemoveEmulationPrevention(nal->bytes.subspan(2), rbsp);
    if (rbsp.size() >= 51 && rbsp[0] == 132 && rbsp[2] == 0) {
      PictureHash hash;
      for (size_t c = 0; c < 3; ++c)
        std::copy_n(rbsp.begin() + static_cast<ptrdiff_t>(3 + 16 * c), 16, hash[c].begin());
      out.push_back(hash);
    }
  }
  return out;
}

PictureHash HashOf(const IH265D_OUTARGS& out) {
  PictureHash hash;
  const uint8_t* planes[3] = {out.pucOutY, out.pucOutU, out.pucOutV};
  for (size_t c = 0; c < 3; ++c) {
    const uint32_t w = c ? out.uiDecWidth / 2 : out.uiDecWidth;
    const uint32_t h = c ? out.uiDecHeight / 2 : out.uiDecHeight;
    const uint32_t stride = c ? out.uiUVStride : out.uiYStride;
    ovx_codec::Md5 md5;
    for (uint32_t y = 0; y < h; ++y) md5.Update(planes[c] + static_cast<size_t>(y) * stride, w);
    hash[c] = md5.Finish();
  }
  return hash;
}

// Access units: a new one starts at a parameter set, prefix SEI or delimiter after a slice, or at a slice that
// begins a picture.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  bool vcl_seen = false;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    const int type = (nal->bytes[0] >> 1) & 0x3F;
    const bool vcl = type < 32;
    const bool starts = vcl ? (nal->bytes.size() > 2 && (nal->bytes[2] & 0x80)) : (type <= 35 || type == 39);
    if (units.empty() || (starts && vcl_seen)) {
      units.emplace_back();
      vcl_seen = false;
    }
    vcl_seen |= vcl;
    units.back().insert(units.back().end(), {0, 0, 0, 1});
    units.back().insert(units.back().end(), nal->bytes.begin(), nal->bytes.end());
  }
  return units;
}

// A conformance stream, and what decoding it must show beside its picture hashes.
struct Stream {
  const char* name;
  size_t predicted;         // pictures that are not intra
  size_t waiting_at_flush;  // at least: pictures still waiting when the stream's end is flushed
};

class ExportedH265DecoderTest : public ::testing::TestWithParam<std::tuple<Stream, IH265D_THREAD_TYPE>> {
 protected:
  void SetUp() override {
    std::string error;
    library_ = ovx_test::SharedLibrary::OpenEngine(error);
    ASSERT_NE(library_, nullptr) << error;
    Bind(*library_, "IKV265D_Create", entries_.create);
    Bind(*library_, "IKV265D_DecodeAU", entries_.decode_au);
    Bind(*library_, "IKV265D_DecodeFrame", entries_.decode_frame);
    Bind(*library_, "IKV265D_Delete", entries_.destroy);
    Bind(*library_, "IKV265D_GetVersion", entries_.get_version);
    ASSERT_FALSE(HasFailure());
  }

  IH265DEC_HANDLE Create(Callbacks& callbacks) {
    IH265D_INIT_PARAM p{};
    p.pUserContext = &callbacks;
    p.iMaxWidth = 1920;
    p.iMaxHeight = 1088;
    p.iMaxRefNum = 4;
    p.iMaxVPSNum = 1;
    p.iMaxSPSNum = 1;
    p.iMaxPPSNum = 1;
    p.iBitDepth = 8;
    p.eThreadType = std::get<1>(GetParam());
    p.eOutputOrder = IH265D_DISPLAY_ORDER;
    p.MallocFxn = &Allocate;
    p.FreeFxn = &Release;
    p.LogFxn = &Log;
    IH265DEC_HANDLE h = nullptr;
    EXPECT_EQ(entries_.create(&h, &p), IH265D_OK);
    return h;
  }

  std::unique_ptr<ovx_test::SharedLibrary> library_;
  Entries entries_;
};

TEST_P(ExportedH265DecoderTest, DecodesAConformanceStream) {
  CODEC_VERSION_INFO version{};
  ASSERT_EQ(entries_.get_version(&version), IH265D_OK);
  EXPECT_NE(std::memchr(version.CodecVersion, 0, sizeof(version.CodecVersion)), nullptr);
  EXPECT_GT(std::strlen(version.CodecVersion), 0u);

  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path path = fs::path(dir) / "h265" / std::get<0>(GetParam()).name;
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<PictureHash> expected = ExpectedHashes(stream);
  ASSERT_FALSE(expected.empty());

  // Whole access units; the time stamp of each comes back with its picture (low and high words).
  {
    Callbacks callbacks;
    IH265DEC_HANDLE h = Create(callbacks);
    ASSERT_NE(h, nullptr);
    std::vector<PictureHash> got;
    size_t predicted = 0;
    uint64_t stamp = 0x123456789ull;
    for (auto& au : AccessUnits(stream)) {
      IH265D_INARGS in{au.data(), static_cast<uint32_t>(au.size()), stamp++, 0};
      IH265D_OUTARGS out{};
      ASSERT_EQ(entries_.decode_au(h, &in, &out), IH265D_OK);
      if (out.eDecodeStatus != IH265D_PIC_OUTPUT) continue;
      got.push_back(HashOf(out));
      if (out.eFrameType != IH265D_FRAME_I) ++predicted;
      EXPECT_EQ(out.ulTimeStamp, stamp - 1);
      EXPECT_EQ(out.pUserContext, &callbacks);
    }
    EXPECT_EQ(entries_.destroy(h), IH265D_OK);
    EXPECT_TRUE(got == expected) << got.size() << " pictures of " << expected.size();
    EXPECT_EQ(predicted, std::get<0>(GetParam()).predicted);
    EXPECT_EQ(callbacks.live_blocks, 0);
    EXPECT_EQ(callbacks.errors, std::vector<std::string>{});
  }

  // Pieces of the byte stream, then the flush at its end.
  {
    Callbacks callbacks;
    IH265DEC_HANDLE h = Create(callbacks);
    ASSERT_NE(h, nullptr);
    std::vector<PictureHash> got;
    size_t pos = 0;
    while (pos < stream.size()) {
      const size_t n = std::min<size_t>(4099, stream.size() - pos);
      IH265D_INARGS in{const_cast<uint8_t*>(stream.data()) + pos, static_cast<uint32_t>(n), pos, 0};
      IH265D_OUTARGS out{};
      const int32_t r = entries_.decode_frame(h, &in, &out);
      ASSERT_TRUE(r == 0 || r == 1) << r;
      ASSERT_LE(out.uiBytesUsed, n);
      pos += out.uiBytesUsed;
      if (out.eDecodeStatus == IH265D_PIC_OUTPUT) got.push_back(HashOf(out));
    }
    const size_t before_flush = got.size();
    for (size_t calls = 0; calls <= expected.size(); ++calls) {
      uint8_t none = 0;
      IH265D_INARGS in{&none, 0, 0, 1};
      IH265D_OUTARGS out{};
      ASSERT_EQ(entries_.decode_frame(h, &in, &out), IH265D_OK);
      if (out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
      got.push_back(HashOf(out));
    }
    EXPECT_GE(got.size() - before_flush, std::get<0>(GetParam()).waiting_at_flush);
    EXPECT_EQ(entries_.destroy(h), IH265D_OK);
    EXPECT_TRUE(got == expected) << got.size() << " pictures of " << expected.size();
    EXPECT_EQ(callbacks.live_blocks, 0);
  }
}

// A single intra picture; ten small intra pictures, several of which a piece of the byte stream completes at
// once, so that they wait for the flush; sixteen pictures, all but the first predicted from earlier ones.
INSTANTIATE_TEST_SUITE_P(Streams, ExportedH265DecoderTest,
                         ::testing::Combine(::testing::Values(Stream{"B001.265", 0, 0}, Stream{"B007.265", 0, 2},
                                                              Stream{"B010.265", 15, 0}),
                                            ::testing::Values(IH265D_SINGLE_THREAD, IH265D_MULTI_THREAD)),
                         [](const auto& info) {
                           const std::string stream = std::get<0>(info.param).name;
                           return stream.substr(0, stream.find('.')) +
                                  (std::get<1>(info.param) ? "_Workers" : "_CallerThread");
                         });

}  // namespace
