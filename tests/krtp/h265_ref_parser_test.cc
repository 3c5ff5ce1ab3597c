#include "krtp/h265_parser/h265_ref_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "h265_decoder/inter_writer.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>* g_log = nullptr;

void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Release(void*, void* block) { std::free(block); }
void Log(void*, int32_t, const char* format, ...) {
  if (g_log == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_log->push_back(text);
}

IH265D_INIT_PARAM Defaults() {
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 4096;
  p.iMaxHeight = 2160;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = 16;
  p.iMaxSPSNum = 16;
  p.iMaxPPSNum = 16;
  p.iBitDepth = 8;
  p.eOutputOrder = 1;
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Release;
  p.LogFxn = &Log;
  return p;
}

class Parser {
 public:
  explicit Parser(IH265D_INIT_PARAM param = Defaults()) { EXPECT_EQ(IKV265DRef_Create(&handle_, &param), 0u); }
  ~Parser() { EXPECT_EQ(IKV265DRef_Delete(handle_), 0u); }
  // Copies the input into a buffer of exactly its size, so that reading past it is caught.
  uint32_t Decode(const std::vector<uint8_t>& bytes) {
    buffer_ = bytes;
    IH265D_INARGS in{buffer_.data(), static_cast<int32_t>(buffer_.size()), 0, 0, 7};
    out_ = IH265DRef_OUTARGS{};
    const uint32_t r = IKV265DRef_Decode(handle_, &in, &out_);
    EXPECT_EQ(in.DecodeMode, 0);
    return r;
  }
  const IH265DRef_OUTARGS& out() const { return out_; }
  IH265DRef_PICTURE_STATE Save() const {
    IH265DRef_PICTURE_STATE state{};
    EXPECT_EQ(IKV265DRef_SavePictureState(handle_, &state), 0u);
    return state;
  }
  uint32_t Load(const IH265DRef_PICTURE_STATE& state) { return IKV265DRef_LoadPictureState(handle_, &state); }

 private:
  void* handle_ = nullptr;
  std::vector<uint8_t> buffer_;
  IH265DRef_OUTARGS out_{};
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Splits a byte stream into access units: a unit starts at a parameter set, prefix SEI or delimiter, or
// at a first slice segment, once the current unit holds a slice.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  }
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> au;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k];
    const size_t e = k + 1 < starts.size() ? starts[k + 1] : s.size();
    const int type = (s[b + 3] >> 1) & 0x3F;
    const bool slice = type < 32;
    const bool first = slice && b + 5 < e && (s[b + 5] & 0x80) != 0;
    const bool opens = (type >= 32 && type <= 35) || type == 39 || first;
    if (opens && has_slice) {
      units.push_back(au);
      au.clear();
      has_slice = false;
    }
    au.insert(au.end(), s.begin() + static_cast<long>(b), s.begin() + static_cast<long>(e));
    has_slice = has_slice || slice;
  }
  if (!au.empty()) units.push_back(au);
  return units;
}

bool HasUpperLayer(const std::vector<uint8_t>& au) {
  for (size_t i = 0; i + 4 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (((au[i + 3] & 1) << 5) | (au[i + 4] >> 3)) != 0) return true;
  }
  return false;
}

const char* ConformanceDir() { return std::getenv("OVX_CONFORMANCE_DIR"); }

std::vector<fs::path> Streams() {
  std::vector<fs::path> out;
  const char* dir = ConformanceDir();
  if (dir == nullptr || !fs::exists(fs::path(dir) / "h265")) return out;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "h265")) {
    if (e.path().extension() == ".265") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(H265RefParserCreate, RefusesBadRecords) {
  struct Case {
    void (*change)(IH265D_INIT_PARAM&);
    uint32_t code;
  } cases[] = {
      {[](IH265D_INIT_PARAM& p) { p.LogFxn = nullptr; }, IH265D_ERR_NO_LOG},
      {[](IH265D_INIT_PARAM& p) { p.MallocFxn = nullptr; }, IH265D_ERR_NO_MALLOC},
      {[](IH265D_INIT_PARAM& p) { p.FreeFxn = nullptr; }, IH265D_ERR_NO_FREE},
      {[](IH265D_INIT_PARAM& p) { p.iMaxWidth = 7; }, IH265D_ERR_WIDTH},
      {[](IH265D_INIT_PARAM& p) { p.iMaxHeight = 16385; }, IH265D_ERR_HEIGHT},
      {[](IH265D_INIT_PARAM& p) { p.iMaxRefNum = 16; }, IH265D_ERR_REFNUM},
      {[](IH265D_INIT_PARAM& p) { p.iMaxVPSNum = 0; }, IH265D_ERR_VPSNUM},
      {[](IH265D_INIT_PARAM& p) { p.iMaxSPSNum = 17; }, IH265D_ERR_SPSNUM},
      {[](IH265D_INIT_PARAM& p) { p.iMaxPPSNum = 65; }, IH265D_ERR_PPSNUM},
      {[](IH265D_INIT_PARAM& p) { p.iBitDepth = 9; }, IH265D_ERR_REFNUM},
      {[](IH265D_INIT_PARAM& p) { p.eThreadType = 2; }, IH265D_ERR_THREAD},
      {[](IH265D_INIT_PARAM& p) { p.MallocFxn = [](void*, uint32_t) -> void* { return nullptr; }; }, IH265D_ERR_MALLOC},
  };
  for (const Case& c : cases) {
    IH265D_INIT_PARAM p = Defaults();
    c.change(p);
    void* h = nullptr;
    EXPECT_EQ(IKV265DRef_Create(&h, &p), c.code);
    EXPECT_EQ(h, nullptr);
  }
  IH265D_INIT_PARAM p = Defaults();
  p.eOutputOrder = 5;
  void* h = nullptr;
  ASSERT_EQ(IKV265DRef_Create(&h, &p), 0u);
  EXPECT_EQ(p.eOutputOrder, 1);
  EXPECT_EQ(IKV265DRef_Delete(h), 0u);
  EXPECT_EQ(IKV265DRef_Delete(nullptr), IH265D_ERR_NULL);
  int not_a_handle[8] = {};
  EXPECT_EQ(IKV265DRef_Delete(not_a_handle), IH265D_ERR_HANDLE);
}

TEST(H265RefParserDecode, RefusesDamagedNalUnits) {
  Parser parser;
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t code;
  } cases[] = {
      {{0, 0}, IH265D_ERR_NULL},                        // too short for a start code
      {{1, 2, 3, 4, 5, 6}, IH265D_ERR_NULL},            // no start code
      {{0, 0, 1, 0x40}, IH265D_ERR_NAL},                // a NAL unit shorter than its header
      {{0, 0, 1, 0x46, 0x01, 0x50}, IH265D_ERR_NAL},    // access unit delimiter
      {{0, 0, 1, 0x40, 0x00, 0x0C}, IH265D_ERR_NAL},    // nuh_temporal_id_plus1 of 0
      {{0, 0, 1, 0x7E, 0x01, 0x00}, IH265D_ERR_NAL},    // reserved type 63
      {{0, 0, 1, 0x42, 0x01, 0x01}, IH265D_ERR_SPS},    // an SPS cut short
      {{0, 0, 1, 0x02, 0x01, 0xD0}, IH265D_ERR_SLICE},  // a slice without parameter sets
  };
  for (const Case& c : cases) EXPECT_EQ(parser.Decode(c.bytes), c.code) << c.bytes.size();
  // A set forbidden_zero_bit only warns; an end of sequence is accepted.
  EXPECT_EQ(parser.Decode({0, 0, 1, 0xC9 & 0x4B, 0x01}), 0u);
  std::vector<std::string> log;
  g_log = &log;
  EXPECT_EQ(parser.Decode({0, 0, 1, 0x80 | 0x4A, 0x01}), 0u);
  g_log = nullptr;
  EXPECT_EQ(parser.out().eNalKind, IH265D_NAL_EOS);
  bool warned = false;
  for (const auto& l : log) warned = warned || l.find("forbidden_zero_bit") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST(H265RefParserDecode, SeiSizesStopAtTheEndOfTheData) {
  Parser parser;
  // payloadType 5, then a payloadSize of 0xFF runs and a size far past the unit; and a unit that ends
  // inside the size bytes.
  EXPECT_EQ(parser.Decode({0, 0, 1, 0x4E, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0x10, 0x01}), 0u);
  EXPECT_EQ(parser.out().eNalKind, IH265D_NAL_SEI);
  EXPECT_EQ(parser.Decode({0, 0, 1, 0x50, 0x01, 0xFF, 0xFF}), 0u);
  EXPECT_EQ(parser.out().eNalKind, IH265D_NAL_SEI);
  // An emulation prevention byte at the very end is dropped and nothing beyond the unit is read.
  EXPECT_EQ(parser.Decode({0, 0, 1, 0x4E, 0x01, 0x00, 0x00, 0x03}), 0u);
}

// Every access unit of the third-party streams parses, each picture's POC is new within its coded video
// sequence and every reference is a picture seen before in it.
TEST(H265RefParserConformance, PocsAndReferencesAreConsistent) {
  const auto streams = Streams();
  if (streams.empty()) GTEST_SKIP() << "no H.265 conformance streams (OVX_CONFORMANCE_DIR)";
  int with_refs = 0;
  for (const fs::path& path : streams) {
    SCOPED_TRACE(path.filename().string());
    Parser parser;
    std::set<int32_t> seen;
    int pictures = 0;
    bool multi_layer = false;
    for (const auto& au : AccessUnits(ReadFile(path))) {
      const uint32_t r = parser.Decode(au);
      // A multi-layer stream is refused at its first unit of an upper layer, and an access unit stops at
      // its first failure, so the rest of such a stream is not checked.
      multi_layer = multi_layer || HasUpperLayer(au);
      if (multi_layer) continue;
      ASSERT_TRUE(r == 0 || r == IH265D_WARN_MISSING_REF || r == IH265D_WARN_NO_USED_REF) << std::hex << r;
      const IH265DRef_OUTARGS& o = parser.out();
      if (o.eNalKind != IH265D_NAL_SLICE && o.eNalKind != IH265D_NAL_SEI) continue;
      if (o.iPoc == 0 && o.iRefCount == 0) seen.clear();  // an IDR opens a new sequence
      ++pictures;
      ASSERT_LE(o.iRefCount, 15);
      if (o.iRefCount > 0 && r == 0) {
        ++with_refs;
        for (int i = 0; i < o.iRefCount; ++i) EXPECT_TRUE(seen.count(o.aiRefPoc[i])) << "POC " << o.iPoc;
      }
      seen.insert(o.iPoc);
      EXPECT_GE(o.iWidth, 8);
      EXPECT_LE(o.eFrameType, 3);
    }
    if (!multi_layer) {
      EXPECT_GE(pictures, 1);
    }
  }
  EXPECT_GT(with_refs, 0);
}

// A sequence larger than the creation limits is refused at its SPS, so no PPS or slice is read against it.
TEST(H265RefParserConformance, OversizedSequenceFailsAtTheSps) {
  const auto streams = Streams();
  if (streams.empty()) GTEST_SKIP() << "no H.265 conformance streams (OVX_CONFORMANCE_DIR)";
  IH265D_INIT_PARAM p = Defaults();
  p.iMaxWidth = 64;
  p.iMaxHeight = 64;
  Parser parser(p);
  const auto units = AccessUnits(ReadFile(streams.front()));
  EXPECT_EQ(parser.Decode(units.front()), IH265D_ERR_SPS);
  EXPECT_EQ(parser.out().eNalKind, IH265D_NAL_SPS);
}

// Damaged copies of real access units (bytes flipped, units cut) are refused or parsed, never read outside
// their buffer; the parser keeps working on the clean stream afterwards.
TEST(H265RefParserConformance, DamagedAccessUnitsAreSafe) {
  const auto streams = Streams();
  if (streams.empty()) GTEST_SKIP() << "no H.265 conformance streams (OVX_CONFORMANCE_DIR)";
  uint32_t seed = 1;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const fs::path& path : streams) {
    Parser parser;
    const auto units = AccessUnits(ReadFile(path));
    for (size_t n = 0; n < units.size() && n < 40; ++n) {
      for (int round = 0; round < 8; ++round) {
        std::vector<uint8_t> au = units[n];
        for (int k = 0; k < 4; ++k) au[3 + next() % (au.size() - 3)] ^= static_cast<uint8_t>(1u << (next() % 8));
        if (round & 1) au.resize(3 + next() % (au.size() - 2));
        parser.Decode(au);
      }
      parser.Decode(units[n]);
    }
  }
}

}  // namespace

namespace {

// A small stream of the project's own: parameter sets, an IDR picture and a P picture that references it.
TEST(H265RefParserDecode, ReportsPocReferencesAndFrameTypes) {
  const auto units = AccessUnits(ReadFile(fs::path(OVX_SOURCE_ROOT) / "fuzz/corpus/h265_decoder/byte_stream"));
  ASSERT_EQ(units.size(), 2u);
  Parser parser;
  EXPECT_EQ(parser.Decode(units[0]), 0u);
  EXPECT_EQ(parser.out().eNalKind, IH265D_NAL_SLICE);
  EXPECT_EQ(parser.out().iPoc, 0);
  EXPECT_EQ(parser.out().iRefCount, 0);
  EXPECT_EQ(parser.out().eFrameType, 0);  // the IDR picture released as I
  EXPECT_GT(parser.out().iWidth, 0);
  EXPECT_EQ(parser.Decode(units[1]), 0u);
  EXPECT_EQ(parser.out().iPoc, 1);
  ASSERT_EQ(parser.out().iRefCount, 1);
  EXPECT_EQ(parser.out().aiRefPoc[0], 0);
  EXPECT_EQ(parser.out().eFrameType, 1);  // released as P
}

// A stream of pictures of four PCM blocks in a pattern of three layers: every fourth picture refers to the one
// four before, the second of four to the first of its group, the others to the picture in front of them (the
// last also keeping the first of its group).
std::vector<std::vector<uint8_t>> LayeredPictures(int count) {
  namespace t = ovx_h265d::test;
  const t::SeqSyntax seq;
  std::vector<std::vector<uint8_t>> units;
  for (int poc = 0; poc < count; ++poc) {
    t::SliceSyntax slice;
    for (int i = 0; i < 4; ++i) {
      t::CuSyntax cu;
      cu.x = i % 2 * 32;
      cu.y = i / 2 * 32;
      cu.pcm = {std::vector<uint8_t>(32 * 32, static_cast<uint8_t>(40 + poc)), std::vector<uint8_t>(16 * 16, 128),
                std::vector<uint8_t>(16 * 16, 128)};
      slice.cus.push_back(cu);
    }
    std::vector<uint8_t> au;
    if (poc == 0) {
      t::AppendInterNal(au, 32, t::MakeVps());
      t::AppendInterNal(au, 33, t::MakeInterSps(seq));
      t::AppendInterNal(au, 34, t::MakeInterPps(seq));
      slice.nal_type = 19;
    } else {
      slice.slice_type = 1;
      slice.poc_lsb = poc;
      const int q = poc % 4;
      slice.short_term = q == 0   ? std::vector<std::array<int, 2>>{{-4, 1}}
                         : q == 2 ? std::vector<std::array<int, 2>>{{-2, 1}}
                         : q == 3 ? std::vector<std::array<int, 2>>{{-1, 1}, {-3, 0}}
                                  : std::vector<std::array<int, 2>>{{-1, 1}};
    }
    t::AppendInterNal(au, slice.nal_type, t::WriteInterSlice(seq, slice));
    units.push_back(au);
  }
  return units;
}

// A picture read ahead of its predecessor, and the predecessor then read from the state kept after the picture
// in front of it, give the predecessor exactly the result it has in stream order, and leave the same state: the
// record holds everything that carries from one picture to the next.
TEST(H265RefParserDecode, KeptStateReadsAPictureAsInStreamOrder) {
  const auto units = LayeredPictures(14);
  Parser in_order;
  std::vector<uint32_t> results;
  std::vector<IH265DRef_OUTARGS> outs;
  std::vector<IH265DRef_PICTURE_STATE> states;
  for (const auto& au : units) {
    results.push_back(in_order.Decode(au));
    outs.push_back(in_order.out());
    states.push_back(in_order.Save());
  }
  for (size_t k = 1; k < units.size(); ++k) {
    EXPECT_EQ(results[k], 0u) << k;
    EXPECT_EQ(outs[k].iRefCount, 1) << k;
  }
  Parser late;
  ASSERT_EQ(late.Decode(units[0]), 0u);
  for (size_t k = 1; k + 1 < units.size(); ++k) {
    SCOPED_TRACE(k);
    // The successor first, read after its own predecessor, so that it takes a picture slot and drops the
    // references it no longer needs.
    ASSERT_EQ(late.Load(states[k]), 0u);
    EXPECT_EQ(late.Decode(units[k + 1]), 0u);
    ASSERT_EQ(late.Load(states[k - 1]), 0u);
    EXPECT_EQ(late.Decode(units[k]), results[k]);
    EXPECT_EQ(std::memcmp(&late.out(), &outs[k], sizeof outs[k]), 0) << "POC " << outs[k].iPoc;
    const IH265DRef_PICTURE_STATE after = late.Save();
    EXPECT_EQ(std::memcmp(&after, &states[k], sizeof after), 0);
  }
  // Read in arrival order without the kept state, the late picture finds its reference gone.
  Parser plain;
  for (size_t k = 0; k < 3; ++k) plain.Decode(units[k]);
  EXPECT_EQ(plain.Decode(units[4]), 0u);
  EXPECT_NE(plain.Decode(units[3]), 0u);
}

// The current picture is among its own references only when its picture parameter set enables that:
// a sequence that allows it with a picture set that does not gives a P picture just its short-term
// reference.
TEST(H265RefParserDecode, CurrentPictureReferenceFollowsThePictureParameterSet) {
  namespace t = ovx_h265d::test;
  struct Case {
    bool pps_flag;
    int num_ref;
    std::vector<int32_t> refs;
  };
  for (const Case& c : {Case{false, 1, {0}}, Case{true, 2, {0, 1}}}) {
    SCOPED_TRACE(c.pps_flag);
    t::SeqSyntax seq;
    seq.curr_pic_ref = true;
    t::SeqSyntax pic = seq;  // what the picture parameter set enables
    pic.curr_pic_ref = c.pps_flag;
    std::vector<uint8_t> header;
    t::AppendInterNal(header, 32, t::MakeVps());
    t::AppendInterNal(header, 33, t::MakeInterSps(seq));
    t::AppendInterNal(header, 34, t::MakeInterPps(pic));
    // Both pictures are PCM blocks of 32 (the parser reads only the slice headers).
    std::vector<t::CuSyntax> blocks;
    for (int i = 0; i < 4; ++i) {
      t::CuSyntax cu;
      cu.x = i % 2 * 32;
      cu.y = i / 2 * 32;
      cu.pcm = {std::vector<uint8_t>(32 * 32, 128), std::vector<uint8_t>(16 * 16, 128),
                std::vector<uint8_t>(16 * 16, 128)};
      blocks.push_back(cu);
    }
    t::SliceSyntax idr;
    idr.nal_type = 19;
    idr.cus = blocks;
    std::vector<uint8_t> first = header;
    t::AppendInterNal(first, idr.nal_type, t::WriteInterSlice(pic, idr));
    t::SliceSyntax p;
    p.slice_type = 1;
    p.poc_lsb = 1;
    p.short_term = {{-1, 1}};
    p.num_ref = {c.num_ref, 1};
    p.cus = blocks;
    std::vector<uint8_t> second;
    t::AppendInterNal(second, p.nal_type, t::WriteInterSlice(pic, p));

    Parser parser;
    ASSERT_EQ(parser.Decode(first), 0u);
    ASSERT_EQ(parser.Decode(second), 0u);
    EXPECT_EQ(parser.out().iPoc, 1);
    ASSERT_EQ(parser.out().iRefCount, static_cast<int32_t>(c.refs.size()));
    for (size_t i = 0; i < c.refs.size(); ++i) EXPECT_EQ(parser.out().aiRefPoc[i], c.refs[i]) << i;
    EXPECT_EQ(parser.out().eFrameType, 1);
  }
}

}  // namespace
