#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/api/memory_pool.h"
#include "h265_decoder/api/self_test.h"
#include "h265_decoder/picture/frame.h"
#include "ovx/h265_decoder.h"

namespace ovx_h265d {
namespace {

namespace fs = std::filesystem;

// An allocator that fills its blocks with garbage, keeps count of what is out and refuses on request.
struct Allocator {
  std::map<void*, uint32_t> live;
  long calls = 0;
  long refuse_at = -1;  // the call that fails, counted from 1
  uint32_t refuse_above = std::numeric_limits<uint32_t>::max();
  size_t bytes = 0;

  static void* Take(void* context, uint32_t size) {
    auto& a = *static_cast<Allocator*>(context);
    if (++a.calls == a.refuse_at || size > a.refuse_above) return nullptr;
    void* block = std::malloc(size);
    std::memset(block, 0xA5, size);
    a.live[block] = size;
    a.bytes += size;
    return block;
  }
  static void Give(void* context, void* block) {
    auto& a = *static_cast<Allocator*>(context);
    ASSERT_EQ(a.live.erase(block), 1u) << "a block the allocator never gave";
    std::free(block);
  }
  // The log shares the creation parameter's context.
  std::vector<std::string> messages;
  static void Log(void* context, int32_t, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    static_cast<Allocator*>(context)->messages.push_back(text);
  }
};

TEST(MemoryPoolTest, GivesAlignedZeroedBlocksAndTakesThemAllBack) {
  Allocator a;
  {
    H265D_MEM_POOL pool(&a, &Allocator::Take, &Allocator::Give);
    for (size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
      const uint8_t* block = pool.PoolAlloc(size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % H265D_MEM_POOL::kAlignment, 0u);
      EXPECT_EQ(std::count(block, block + size, 0), static_cast<long>(size)) << size;
    }
    EXPECT_TRUE(pool.ok());
    EXPECT_EQ(a.live.size(), 4u);
    pool.PoolFreeAll();
    EXPECT_TRUE(a.live.empty());
    ASSERT_NE(pool.PoolAlloc(8), nullptr);
  }
  EXPECT_TRUE(a.live.empty()) << "the pool gives its blocks back when it goes";
}

TEST(MemoryPoolTest, AFailedRequestFailsEveryLaterOne) {
  struct Case {
    const char* name;
    long refuse_at;
    size_t size;
    long calls;  // allocator calls of the failing request
  };
  const Case cases[] = {
      {"allocator refuses", 2, 100, 1},
      {"beyond a 32-bit size", -1, size_t{std::numeric_limits<int32_t>::max()} - 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allocator a;
    a.refuse_at = c.refuse_at;
    H265D_MEM_POOL pool(&a, &Allocator::Take, &Allocator::Give);
    ASSERT_NE(pool.PoolAlloc(100), nullptr);
    const long before = a.calls;
    EXPECT_EQ(pool.PoolAlloc(c.size), nullptr);
    EXPECT_EQ(a.calls - before, c.calls);
    EXPECT_FALSE(pool.ok());
    EXPECT_EQ(pool.PoolAlloc(100), nullptr);
    EXPECT_EQ(a.live.size(), 1u);
    pool.PoolFreeAll();
    EXPECT_TRUE(a.live.empty());
  }
}

TEST(MemoryPoolTest, KeepsAtMostItsBlockCount) {
  Allocator a;
  H265D_MEM_POOL pool(&a, &Allocator::Take, &Allocator::Give);
  for (int i = 0; i < H265D_MEM_POOL::kMaxBlocks; ++i) ASSERT_NE(pool.PoolAlloc(1), nullptr);
  EXPECT_EQ(pool.PoolAlloc(1), nullptr);
  EXPECT_EQ(a.calls, H265D_MEM_POOL::kMaxBlocks);
  pool.PoolFreeAll();
  EXPECT_TRUE(a.live.empty());
}

TEST(MemoryPoolTest, AlignedBlocksLeaveRoomForTheirDistanceAndGoBackWhole) {
  Allocator a;
  std::vector<void*> blocks;
  for (int i = 0; i < 32; ++i) {
    void* block = AllocAligned(&Allocator::Take, &a, static_cast<size_t>(i) + 1, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(block)[i], 0) << "zeroed";
    blocks.push_back(block);
  }
  EXPECT_EQ(AllocAligned(&Allocator::Take, &a, size_t{std::numeric_limits<int32_t>::max()}, 16), nullptr);
  for (void* block : blocks) FreeAligned(&Allocator::Give, &a, block);
  FreeAligned(&Allocator::Give, &a, nullptr);
  EXPECT_TRUE(a.live.empty());
}

// Small blocks come from a few chunks of the caller's and, once given back, serve the next request of their
// size; larger ones, and those with wide alignments, go to the caller one by one.
TEST(CallerMemoryTest, CarvesSmallBlocksAndReusesWhatIsGivenBack) {
  Allocator a;
  {
    CallerMemory memory(&a, &Allocator::Take, &Allocator::Give);
    struct Block {
      void* at;
      size_t bytes, alignment;
    };
    std::vector<Block> blocks;
    auto take_all = [&] {
      for (size_t i = 0; i < 300; ++i) {
        const size_t bytes = i % 25 == 0 ? CallerMemory::kLargestCarvedBlock : 1 + i * 37 % 9000;
        const size_t alignment = size_t{8} << (i % 4);
        void* at = memory.allocate(bytes, alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % alignment, 0u);
        std::memset(at, static_cast<int>(i), bytes);
        blocks.push_back({at, bytes, alignment});
      }
      for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t*>(blocks[i].at)[blocks[i].bytes - 1], static_cast<uint8_t>(i)) << "overlap";
    };
    take_all();
    const long first_calls = a.calls;
    EXPECT_LE(first_calls, 12) << "one call per block";
    for (const Block& b : blocks) memory.deallocate(b.at, b.bytes, b.alignment);
    blocks.clear();
    EXPECT_EQ(a.live.size(), static_cast<size_t>(first_calls)) << "the chunks stay";
    take_all();
    EXPECT_EQ(a.calls, first_calls) << "given-back blocks serve the same sizes again";
    for (const Block& b : blocks) memory.deallocate(b.at, b.bytes, b.alignment);

    // Not carved: above the size, or aligned wider than the carving grain.
    for (const auto& [bytes, alignment] :
         {std::pair{CallerMemory::kLargestCarvedBlock + 1, size_t{8}}, std::pair{size_t{100}, size_t{128}}}) {
      const long calls = a.calls;
      void* at = memory.allocate(bytes, alignment);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % alignment, 0u);
      EXPECT_EQ(a.calls, calls + 1);
      memory.deallocate(at, bytes, alignment);
      EXPECT_EQ(a.live.size(), static_cast<size_t>(first_calls));
    }
  }
  EXPECT_TRUE(a.live.empty());
}

// A resource whose blocks start `skew` bytes past a multiple of 64, each block exactly as large as asked.
class SkewedMemory final : public std::pmr::memory_resource {
 public:
  explicit SkewedMemory(size_t skew) : skew_(skew) {}

 private:
  void* do_allocate(size_t bytes, size_t) override {
    auto* base = static_cast<uint8_t*>(::operator new (bytes + skew_, std::align_val_t{64}));
    return base + skew_;
  }
  void do_deallocate(void* p, size_t, size_t) override {
    ::operator delete (static_cast<uint8_t*>(p) - skew_, std::align_val_t{64});
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  size_t skew_;
};

TEST(FrameLayoutTest, PlanesWithMarginsStartEveryRowAtAMultipleOf64) {
  for (const size_t skew : {size_t{0}, size_t{1}, size_t{16}, size_t{48}}) {
    SkewedMemory memory(skew);
    Frame frame{Frame::allocator_type(&memory)};
    frame.Allocate(200, 72, true);
    for (Plane& plane : frame.planes) {
      for (const int y : {-plane.margin_y, 0, 1, plane.height - 1, plane.height + plane.margin_y - 1}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.Row(y)) % 64, 0u) << "skew " << skew << " row " << y;
        // The whole row, margins included, lies in the plane's block (the sanitizers check the bounds).
        const size_t row_bytes = static_cast<size_t>(plane.width) + 2 * static_cast<size_t>(plane.margin_x);
        std::memset(plane.At(-plane.margin_x, y), 0x5A, row_bytes);
      }
    }
  }
}

TEST(SelfTestTest, EveryByteCounts) {
  EXPECT_TRUE(EntropyTablesIntact());
  std::vector<uint8_t> table(1536);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7);
  const std::array<std::span<const uint8_t>, 1> tables = {table};
  const uint32_t sum = ByteSum(tables);
  table[1535] ^= 0x10;
  EXPECT_NE(ByteSum(tables), sum);
}

// Creation parameters of a handle of the caller's allocator `a`, declared for pictures of up to width x height.
IH265D_INIT_PARAM InitFor(Allocator& a, int width, int height, IH265D_OUTPUT_ORDER order = IH265D_DISPLAY_ORDER,
                          IH265D_THREAD_TYPE threads = IH265D_SINGLE_THREAD) {
  IH265D_INIT_PARAM p{};
  p.pUserContext = &a;
  p.iMaxWidth = width;
  p.iMaxHeight = height;
  p.iMaxRefNum = 2;
  p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eOutputOrder = order;
  p.eThreadType = threads;
  p.MallocFxn = &Allocator::Take;
  p.FreeFxn = &Allocator::Give;
  p.LogFxn = &Allocator::Log;
  return p;
}

IH265DEC_HANDLE CreateFor(Allocator& a, int width, int height, IH265D_OUTPUT_ORDER order = IH265D_DISPLAY_ORDER,
                          IH265D_THREAD_TYPE threads = IH265D_SINGLE_THREAD) {
  IH265D_INIT_PARAM p = InitFor(a, width, height, order, threads);
  IH265DEC_HANDLE h = nullptr;
  EXPECT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  return h;
}

// The handle takes the decoder's records, sized for the largest picture, from the caller's allocator when it
// is created. The pictures of the decoded picture buffer, the frame the loop filters write into, the SAO copy,
// the copies of output pictures handed to the caller, the stream buffer and the unescaped payload of a unit
// grow to what the stream needs while it is decoded, not to the largest picture: a stream smaller than the
// handle allows costs only its own size. Once each has held a picture of the stream's size decoding asks for
// no more, and Delete gives everything back.
TEST(MemoryPlanTest, CreateTakesTheRecordsAndDecodingOnlyPicturesOfTheStreamsSize) {
  Allocator a;
  // Room for 1080p; B010 is 1280x720.
  IH265D_INIT_PARAM p = InitFor(a, 1920, 1088);
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  // Besides the handle's record, only blocks of 64 KiB or more: the decoder's small records are carved from them.
  EXPECT_LE(std::count_if(a.live.begin(), a.live.end(), [](const auto& block) { return block.second < 64 * 1024; }), 1);
  // No picture is taken yet, neither the (2 + 3) of the picture buffer nor the filtered frame or the SAO copy,
  // whose (1920 + 256) x (1088 + 160) x 3 / 2 bytes each a stream of that size would need; nor the output
  // copies, nor the 3,133,440 bytes that the stream buffer and the unescaped payload may each grow to; nor
  // the block state, motion fields and scan tables, which follow the stream's parameter sets (about 5 MB
  // for 1920x1088).
  EXPECT_LT(a.bytes, size_t{1} << 20);
  if (const char* dir = std::getenv("OVX_CONFORMANCE_DIR")) {
    const fs::path path = fs::path(dir) / "h265" / "B010.265";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty()) << path;
    const size_t created = a.bytes;
    // Memory that cannot be had (the stream's storage or its working state) fails the call with the memory
    // code and leaves the handle to decode the bytes it took once memory is there again.
    a.refuse_above = 16 * 1024;
    size_t pos = 0;
    int32_t code = 1;
    while (code == 1 && pos < stream.size()) {
      IH265D_INARGS args{stream.data() + pos, static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - pos)), 0, 0};
      IH265D_OUTARGS out{};
      code = IKV265D_DecodeFrame(h, &args, &out);
      pos += out.uiBytesUsed;
      EXPECT_NE(out.eDecodeStatus, IH265D_PIC_OUTPUT);
    }
    EXPECT_EQ(code, IH265D_ERR_MEMORY);
    a.refuse_above = std::numeric_limits<uint32_t>::max();
    uint32_t width = 0, height = 0;
    std::vector<size_t> bytes_after_picture;
    for (int pass = 0; pass < 3; ++pass, pos = 0) {
      while (pos < stream.size()) {
        IH265D_INARGS args{stream.data() + pos, static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - pos)), 0,
                           0};
        IH265D_OUTARGS out{};
        ASSERT_GE(IKV265D_DecodeFrame(h, &args, &out), 0);
        pos += out.uiBytesUsed;
        if (out.eDecodeStatus == IH265D_PIC_OUTPUT) {
          width = out.uiDecWidth;
          height = out.uiDecHeight;
          bytes_after_picture.push_back(a.bytes);
        }
      }
    }
    ASSERT_GT(bytes_after_picture.size(), 40u)
        << "three times over, the stream puts out more pictures than there are copies";
    // The pictures at the stream's size, with their margins (the (2 + 3) of the picture buffer, the filtered
    // frame and the SAO copy at most), twenty copies of the stream's picture at most, and none after the
    // twentieth picture; beside them the stream buffer and the payload storage, each grown by doubling to
    // this stream's units (every block they took counted, under 1 MiB each), and the working state of a
    // picture of this size.
    const size_t stream_picture = size_t{width + 256} * (height + 160) * 3 / 2 + 3 * 64;
    const size_t working = size_t{width} * height / 16 * 40;  // per 4x4 block: state, motion, edges, scans
    EXPECT_LE(a.bytes - created,
              7 * stream_picture + 20 * (size_t{width} * height * 3 / 2 + 3 * 64) + 2 * 1024 * 1024 + working);
    EXPECT_EQ(bytes_after_picture.back(), bytes_after_picture[19])
        << "decoding took memory once the copies held pictures";
  }
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  EXPECT_TRUE(a.live.empty());

  // A plan that does not fit fails the creation, with every block given back.
  a.refuse_above = 64 * 1024;
  h = nullptr;
  EXPECT_EQ(IKV265D_Create(&h, &p), IH265D_ERR_MEMORY);
  EXPECT_EQ(h, nullptr);
  ASSERT_FALSE(a.messages.empty());
  EXPECT_EQ(a.messages.back(), "IKV265D_Create : malloc failed!\n");
  EXPECT_TRUE(a.live.empty());
}

// Visible samples of each picture put out, plane after plane.
using Pictures = std::vector<std::vector<uint8_t>>;

void TakeOutput(const IH265D_OUTARGS& out, Pictures& pictures) {
  if (out.eDecodeStatus != IH265D_PIC_OUTPUT) return;
  std::vector<uint8_t> bytes;
  const auto plane = [&](const uint8_t* at, uint32_t stride, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y)
      bytes.insert(bytes.end(), at + size_t{y} * stride, at + size_t{y} * stride + width);
  };
  plane(out.pucOutY, out.uiYStride, out.uiDecWidth, out.uiDecHeight);
  plane(out.pucOutU, out.uiUVStride, out.uiDecWidth / 2, out.uiDecHeight / 2);
  plane(out.pucOutV, out.uiUVStride, out.uiDecWidth / 2, out.uiDecHeight / 2);
  pictures.push_back(std::move(bytes));
}

// Hands `stream` to the handle a chunk at a time, as a caller does, keeping the codes and the pictures.
void Feed(IH265DEC_HANDLE h, std::vector<uint8_t> stream, std::vector<int32_t>& codes, Pictures& pictures) {
  size_t pos = 0;
  for (int call = 0; pos < stream.size() && call < 10000; ++call) {
    IH265D_INARGS args{stream.data() + pos, static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - pos)), 0, 0};
    IH265D_OUTARGS out{};
    codes.push_back(IKV265D_DecodeFrame(h, &args, &out));
    pos += out.uiBytesUsed;
    TakeOutput(out, pictures);
  }
  ASSERT_EQ(pos, stream.size());
}

void Flush(IH265DEC_HANDLE h, Pictures& pictures) {
  for (int i = 0; i < 64; ++i) {
    uint8_t none = 0;
    IH265D_INARGS args{&none, 0, 0, 1};
    IH265D_OUTARGS out{};
    if (IKV265D_DecodeFrame(h, &args, &out) != IH265D_OK || out.eDecodeStatus != IH265D_PIC_OUTPUT) return;
    TakeOutput(out, pictures);
  }
}

// A handle declared for 1080p grows its state when a 640x360 sequence follows a 128x72 one. Whichever of
// the allocations of that growth fails, in either output order and with or without workers, one call says
// so with the memory code, nothing crashes, no picture is lost (the unit that could not start its picture
// is decoded again by the next call; one that could not be put out comes out later), the same sequence
// sent again decodes as it does with nothing refused, and Delete gives every block back. A sequence larger
// than the handle was declared for is refused at its SPS, and one that fits decodes after it.
TEST(MemoryPlanTest, ALargerSequenceGrowsTheStateAndSurvivesAFailureHalfWay) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const auto read = [&](const char* name) {
    std::ifstream in(fs::path(dir) / "h265" / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> small = read("B007.265");  // 128x72
  const std::vector<uint8_t> large = read("B008.265");  // 640x360
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());

  // Refuses the n-th allocation after the small sequence (none for 0); the allocations the large one took.
  IH265D_OUTPUT_ORDER order = IH265D_DISPLAY_ORDER;
  IH265D_THREAD_TYPE threads = IH265D_SINGLE_THREAD;
  const auto run = [&](long n, Pictures& pictures) {
    Allocator a;
    IH265DEC_HANDLE h = CreateFor(a, 1920, 1088, order, threads);
    std::vector<int32_t> codes;
    Feed(h, small, codes, pictures);
    const long before = a.calls;
    if (n > 0) a.refuse_at = before + n;
    Feed(h, large, codes, pictures);
    const long taken = a.calls - before;
    a.refuse_at = -1;
    Feed(h, large, codes, pictures);
    Flush(h, pictures);
    EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
    EXPECT_TRUE(a.live.empty());
    for (const int32_t code : codes) {
      EXPECT_TRUE(code == IH265D_OK || code == 1 || (n > 0 && code == IH265D_ERR_MEMORY)) << std::hex << code;
    }
    if (n > 0) {
      EXPECT_EQ(std::count(codes.begin(), codes.end(), IH265D_ERR_MEMORY), 1);
    }
    return taken;
  };
  for (const auto& [o, t] :
       {std::pair{IH265D_DISPLAY_ORDER, IH265D_SINGLE_THREAD}, std::pair{IH265D_DECODE_ORDER, IH265D_MULTI_THREAD}}) {
    order = o;
    threads = t;
    SCOPED_TRACE(testing::Message() << "order " << order << ", threads " << threads);
    Pictures clean;
    const long growth = run(0, clean);
    ASSERT_EQ(clean.size(), 12u);  // ten small pictures, the large one twice
    EXPECT_EQ(clean[10], clean[11]);
    ASSERT_GT(growth, 3);
    for (long n = 1; n <= growth; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << growth << " refused");
      Pictures pictures;
      run(n, pictures);
      EXPECT_TRUE(pictures == clean) << pictures.size() << " pictures";
    }
  }

  Pictures clean;
  order = IH265D_DISPLAY_ORDER;
  threads = IH265D_SINGLE_THREAD;
  run(0, clean);
  Allocator a;
  IH265DEC_HANDLE h = CreateFor(a, 320, 180);
  std::vector<int32_t> codes;
  Pictures pictures;
  Feed(h, large, codes, pictures);
  EXPECT_NE(std::find(codes.begin(), codes.end(), IH265D_ERR_SPS), codes.end());
  EXPECT_TRUE(pictures.empty());
  codes.clear();
  Feed(h, small, codes, pictures);
  Flush(h, pictures);
  EXPECT_EQ(pictures.size(), 10u);
  EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), clean.begin()));
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  EXPECT_TRUE(a.live.empty());
}

}  // namespace
}  // namespace ovx_h265d
