// The exported IKV265D_* entry points over the decoder: argument checks, the caller's allocator and log
// function, whole access units or pieces of a byte stream in, at most one picture out per call.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/api/memory_pool.h"
#include "h265_decoder/api/self_test.h"
#include "h265_decoder/decoder/decoder.h"
#include "ovx/h265_decoder.h"

namespace ovx_h265d {
namespace {

constexpr int kMinSize = 8;
constexpr int kMaxSize = 16384;
constexpr int kMaxRefNum = 15;
constexpr int kWorkerThreads = 4;  // with IH265D_MULTI_THREAD
constexpr uint64_t kNoTimeStamp = ~uint64_t{0};
constexpr size_t kHandleAlignment = 16;
// The stream buffer of IKV265D_DecodeFrame holds three bytes a luma sample of the largest picture, and
// never less than 3,133,440 bytes.
constexpr size_t kMinStreamBuffer = 3133440;
constexpr size_t kLargePictureArea = 2088960;

static_assert(sizeof(void*) != 4 || sizeof(IH265D_INIT_PARAM) == 60, "IH265D_INIT_PARAM is 15 words");
static_assert(sizeof(void*) != 4 || sizeof(IH265D_OUTARGS) == 232, "IH265D_OUTARGS is 58 words");
static_assert(sizeof(CODEC_VERSION_INFO) == 80, "CODEC_VERSION_INFO is 80 bytes");

// A decoded picture kept for the caller until a later call reuses its buffer.
struct OutputPicture {
  explicit OutputPicture(const DecoderAllocator& alloc) : frame(alloc), user_data(alloc) {}
  Frame frame;
  std::pmr::vector<uint8_t> user_data;
  DecodedPicture info;
};

// Deletes an object that DecoderAllocator::new_object made.
struct DeleteObject {
  DecoderAllocator alloc;
  template <typename T>
  void operator()(T* object) {
    alloc.delete_object(object);
  }
};

template <size_t... I>
std::array<OutputPicture, sizeof...(I)> MakeRing(const DecoderAllocator& alloc, std::index_sequence<I...>) {
  return {((void)I, OutputPicture(alloc))...};
}

// The bytes of IKV265D_DecodeFrame between calls: the incomplete last NAL unit and, while a picture waits
// to be handed out, the units after it. The buffer takes at most `limit` bytes (what the largest picture
// allows), but its storage grows with what the stream holds in it, from the caller's allocator: a handle
// declared for 1080p whose units are small, or that is fed whole access units, never commits the limit.
class StreamBuffer {
 public:
  // The first storage taken; it grows by doubling, up to the limit.
  static constexpr size_t kFirstBytes = 64 * 1024;

  explicit StreamBuffer(const DecoderAllocator& alloc) : data_(alloc) {}
  void SetLimit(size_t limit) {
    limit_ = limit;
    size_ = 0;
  }
  std::span<const uint8_t> bytes() const { return {data_.data(), size_}; }
  size_t size() const { return size_; }
  size_t capacity() const { return limit_; }
  size_t room() const { return limit_ - size_; }
  size_t committed() const { return data_.size(); }
  // At most room() bytes. Throws std::bad_alloc, with the buffer as it was, when its storage cannot grow.
  void Append(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (size_ + n > data_.size()) data_.resize(std::min(limit_, std::max({size_ + n, 2 * data_.size(), kFirstBytes})));
    std::memcpy(data_.data() + size_, bytes, n);
    size_ += n;
  }
  void DropFront(size_t n) {
    if (n == 0) return;
    std::memmove(data_.data(), data_.data() + n, size_ - n);
    size_ -= n;
  }

 private:
  std::pmr::vector<uint8_t> data_;
  size_t limit_ = 0;
  size_t size_ = 0;
};

struct Handle {
  explicit Handle(const IH265D_INIT_PARAM& p)
      : params(p),
        pool(p.pUserContext, p.MallocFxn, p.FreeFxn),
        memory(p.pUserContext, p.MallocFxn, p.FreeFxn),
        decoder(nullptr, DeleteObject{&memory}),
        ring(MakeRing(&memory, std::make_index_sequence<kMaxDpbSize + 2>())),
        ready(&memory),
        stream(&memory) {}
  uint32_t tag = 0;
  IH265D_INIT_PARAM params{};
  // The picture buffers and the stream buffer, and the caller's allocator for everything else; the
  // decoder and the copies, which use them, go first.
  H265D_MEM_POOL pool;
  CallerMemory memory;
  std::unique_ptr<H265D_DEC_OBJ, DeleteObject> decoder;
  // Pictures ready for the caller, oldest first, and the buffers they are copied into.
  std::array<OutputPicture, kMaxDpbSize + 2> ring;
  size_t ring_next = 0;
  std::pmr::vector<size_t> ready;
  StreamBuffer stream;
  size_t scanned = 0;  // bytes at the front of `stream` searched for start codes already
  std::array<uint64_t, 4> time_stamps{kNoTimeStamp, kNoTimeStamp, kNoTimeStamp, kNoTimeStamp};
  bool damaged = false;
};

void LogLine(const IH265D_INIT_PARAM& p, int level, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  p.LogFxn(p.pUserContext, level, "%s\n", text);
}

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void Log(const IH265D_INIT_PARAM& p, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(p, level, format, args);
  va_end(args);
}

void ParamSink(void* context, int level, const char* format, va_list args) {
  LogLine(*static_cast<const IH265D_INIT_PARAM*>(context), level, format, args);
}

template <typename E>
int32_t EnumWord(const E& value) {
  static_assert(sizeof(E) == sizeof(int32_t));
  int32_t word;
  std::memcpy(&word, &value, sizeof(word));
  return word;
}

Handle* Checked(IH265DEC_HANDLE h, int32_t& code) {
  if (!h) {
    code = IH265D_ERR_NULL_PTR;
    return nullptr;
  }
  auto* handle = static_cast<Handle*>(h);
  if (handle->tag != H265D_TAG_WORD) {
    code = IH265D_ERR_HANDLE;
    return nullptr;
  }
  code = IH265D_OK;
  return handle;
}

int32_t CheckDecodeArgs(IH265DEC_HANDLE h, const IH265D_INARGS* in, const IH265D_OUTARGS* out, Handle*& handle) {
  int32_t code;
  handle = Checked(h, code);
  if (!handle) return code;
  const IH265D_INIT_PARAM& p = handle->params;
  if (!in) {
    Log(p, 0, "IKV265D_Decode : pstInArgs is NULL !");
    return IH265D_ERR_NULL_PTR;
  }
  if (!in->pStream) {
    Log(p, 0, "IKV265D_Decode : pstInArgs->pStream is NULL !");
    return IH265D_ERR_NULL_PTR;
  }
  if (!out) {
    Log(p, 0, "IKV265D_Decode : pstOutArgs is NULL !");
    return IH265D_ERR_NULL_PTR;
  }
  if (in->DecodeMode != 0 && in->DecodeMode != 1) {
    Log(p, 0, "IKV265D_Decode : DecodeMode input is error !");
    return IH265D_ERR_NULL_PTR;
  }
  return IH265D_OK;
}

// Queues a copy of a picture leaving the decoder. A picture that did not decode completely is dropped:
// the caller never sees it, and no later picture predicts from it.
void Keep(Handle& h, const DecodedPicture& p) {
  if (!p.complete) return;
  OutputPicture& slot = h.ring[h.ring_next];
  if (std::find(h.ready.begin(), h.ready.end(), h.ring_next) != h.ready.end()) return;  // caller is far behind
  const Frame& src = *p.frame;
  if (slot.frame.width() != src.width() || slot.frame.height() != src.height())
    slot.frame.Fit(src.width(), src.height());
  for (size_t c = 0; c < 3; ++c) {
    for (int y = 0; y < src.planes[c].height; ++y)
      std::memcpy(slot.frame.planes[c].Row(y), src.planes[c].Row(y), static_cast<size_t>(src.planes[c].width));
  }
  slot.user_data.assign(p.user_data.begin(), p.user_data.end());
  slot.info = p;
  slot.info.frame = &slot.frame;
  slot.info.user_data = slot.user_data;
  h.ready.push_back(h.ring_next);
  h.ring_next = (h.ring_next + 1) % h.ring.size();
}

void FillOutput(Handle& h, IH265D_OUTARGS& out) {
  const size_t index = h.ready.front();
  h.ready.erase(h.ready.begin());
  const OutputPicture& pic = h.ring[index];
  const DecodedPicture& d = pic.info;
  const Frame& f = pic.frame;
  out.pUserContext = h.params.pUserContext;
  out.ulTimeStamp = d.time_stamp;
  out.eFrameType = d.poc == 0 ? IH265D_FRAME_I : static_cast<IH265D_FRAME_TYPE>(2 - d.lowest_slice_type);
  out.eDecodeStatus = IH265D_PIC_OUTPUT;
  out.uiDecWidth = static_cast<uint32_t>(f.width() - d.crop_left - d.crop_right);
  out.uiDecHeight = static_cast<uint32_t>(f.height() - d.crop_top - d.crop_bottom);
  out.uiYStride = static_cast<uint32_t>(f.planes[0].stride);
  out.uiUVStride = static_cast<uint32_t>(f.planes[1].stride);
  out.uiBitDepthY = 8;
  out.uiBitDepthC = 8;
  const H265D_SEI_STORE& sei = h.decoder->sei();
  for (size_t i = 0; i < 3; ++i) {
    out.auiDisplayPrimariesX[i] = sei.display_primaries_x[i];
    out.auiDisplayPrimariesY[i] = sei.display_primaries_y[i];
  }
  out.uiWhitePointX = sei.white_point_x;
  out.uiWhitePointY = sei.white_point_y;
  out.uiMaxDisplayLuminance = sei.max_display_mastering_luminance;
  out.uiMinDisplayLuminance = sei.min_display_mastering_luminance;
  out.uiMaxContentLightLevel = sei.max_content_light_level;
  out.uiMaxPicAverageLightLevel = sei.max_pic_average_light_level;
  out.pucOutY = const_cast<uint8_t*>(f.planes[0].At(d.crop_left, d.crop_top));
  out.pucOutU = const_cast<uint8_t*>(f.planes[1].At(d.crop_left / 2, d.crop_top / 2));
  out.pucOutV = const_cast<uint8_t*>(f.planes[2].At(d.crop_left / 2, d.crop_top / 2));
  out.uiStreamBytes = d.stream_bytes;
  out.uiUserDataLen = static_cast<uint32_t>(pic.user_data.size());
  out.pucUserData = pic.user_data.empty() ? nullptr : const_cast<uint8_t*>(pic.user_data.data());
  out.uiAspectRatioIdc = d.vui.aspect_ratio_idc;
  out.uiSarWidth = d.vui.sar_width;
  out.uiSarHeight = d.vui.sar_height;
  out.uiNumUnitsInTick = d.vui.num_units_in_tick;
  out.uiTimeScale = d.vui.time_scale;
  static_assert(std::size(decltype(out.auiCuCount){}) == kCuCountKinds);
  std::copy(d.cu_count.begin(), d.cu_count.end(), std::begin(out.auiCuCount));
  out.bErrorBefore = d.error_before ? 1 : 0;
  out.iLayerId = 0;
  out.iPoc = d.poc;
}

int32_t CodeOf(NalStatus status, uint8_t nal_type) {
  switch (status) {
    case NalStatus::kOk:
    case NalStatus::kSkipped:
    case NalStatus::kMissingReference:
      return IH265D_OK;
    case NalStatus::kBadNal:
      return IH265D_ERR_NAL;
    case NalStatus::kBadParameterSet:
      return nal_type == 32 ? IH265D_ERR_VPS : nal_type == 33 ? IH265D_ERR_SPS : IH265D_ERR_PPS;
    case NalStatus::kBadSei:
      return IH265D_ERR_USER_DATA;
    case NalStatus::kBadSlice:
      return IH265D_ERR_SLICE_HEADER;
    case NalStatus::kTooManyReferences:
      return IH265D_ERR_REF_NUM;
    case NalStatus::kNoMemory:
      return IH265D_ERR_MEMORY;
    default:
      return IH265D_ERR_SLICE_DATA;
  }
}

// Decodes one NAL unit (start code removed) and records what the output record reports about it.
int32_t DecodeUnit(Handle& h, std::span<const uint8_t> unit, size_t start_code_bytes) {
  const uint8_t type = unit.empty() ? 0 : static_cast<uint8_t>((unit[0] >> 1) & 0x3F);
  const uint32_t vcl_bytes = type < 32 ? static_cast<uint32_t>(unit.size() + start_code_bytes) : 0;
  h.decoder->CountStreamBytes(vcl_bytes);
  NalStatus status;
  try {
    status = h.decoder->DecodeNalUnit(unit);
  } catch (const std::bad_alloc&) {
    h.decoder->UncountStreamBytes(vcl_bytes);  // the unit is to be decoded again, and counted then
    throw;
  }
  if (status == NalStatus::kMissingReference) h.damaged = true;
  const int32_t code = CodeOf(status, type);
  if (code != IH265D_OK) h.decoder->NoteError();
  return code;
}

// Whether a NAL unit begins a new picture: a slice segment with first_slice_segment_in_pic_flag.
bool BeginsPicture(std::span<const uint8_t> unit) {
  if (unit.size() < 3) return false;
  const uint8_t type = static_cast<uint8_t>((unit[0] >> 1) & 0x3F);
  return ovx_h265::IsSliceSegment(type) && (unit[0] & 1) == 0 && (unit[1] >> 3) == 0 && (unit[2] & 0x80);
}

// Decodes the complete NAL units of the stream buffer of IKV265D_DecodeFrame (with `final`, the last one
// runs to the end of the buffer) until a picture is ready; keeps what is left for the next call.
int32_t DecodeBuffered(Handle& h, bool final) {
  const std::span<const uint8_t> buf = h.stream.bytes();
  auto first = ovx_bitstream::FindStartCode(buf);
  if (!first) {
    // No start code at all: only the last bytes can still begin one.
    if (h.stream.room() == 0 || final) h.stream.DropFront(buf.size() - std::min<size_t>(buf.size(), 3));
    h.scanned = h.stream.size();
    return IH265D_OK;
  }
  size_t search = std::max(first->payload(), h.scanned > 3 ? h.scanned - 3 : 0);
  size_t keep_from = first->offset;
  int32_t code = IH265D_OK;
  for (;;) {
    const auto next = ovx_bitstream::FindStartCode(buf, search);
    if (!next && !final) break;
    const size_t end = next ? next->offset : buf.size();
    const auto unit = ovx_bitstream::TrimTrailingZeros(buf.subspan(first->payload(), end - first->payload()));
    if (!unit.empty()) {
      try {
        if (BeginsPicture(unit)) {
          h.decoder->FinishCurrent();  // the previous picture is complete
          // In decoding order the oldest waiting picture leaves at every picture boundary.
          if (h.params.eOutputOrder == IH265D_DECODE_ORDER && h.ready.empty()) h.decoder->SelectOutputPicture();
        }
        if (!h.ready.empty()) break;  // hand it out first; this unit waits
        code = DecodeUnit(h, unit, first->length);
      } catch (const std::bad_alloc&) {
        // Memory ran out before this unit changed anything: the units before it are done and go, and the
        // next call tries this one again, never those. Once the buffer is full it goes too, so that a
        // caller whose memory stays short still gets through the stream.
        h.stream.DropFront(h.stream.room() == 0 ? end : keep_from);
        h.scanned = 0;
        throw;
      }
    }
    keep_from = end;
    if (!next || code != IH265D_OK) break;
    first = next;
    search = first->payload();
  }
  if (keep_from == 0 && h.stream.room() == 0) keep_from = buf.size() - 3;  // a unit larger than the buffer
  h.stream.DropFront(keep_from);
  // Units that wait for a ready picture are complete: their start codes must be found again.
  h.scanned = h.ready.empty() ? h.stream.size() : 0;
  return code;
}

}  // namespace
}  // namespace ovx_h265d

using ovx_h265d::Handle;
static_assert(alignof(Handle) <= ovx_h265d::kHandleAlignment, "the handle's block is aligned to 16 bytes");

extern "C" int32_t IH265D_CALL IKV265D_Create(IH265DEC_HANDLE* phDecoder, IH265D_INIT_PARAM* p) {
  if (!ovx_h265d::EntropyTablesIntact()) return IH265D_ERR_NULL_PTR;
  if (!phDecoder || !p) return IH265D_ERR_NULL_PTR;
  if (!p->LogFxn) return IH265D_ERR_LOG_FXN;
  using ovx_h265d::Log;
  if (!p->MallocFxn) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->MallocFxn is NULL !");
    return IH265D_ERR_MALLOC_FXN;
  }
  if (!p->FreeFxn) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->FreeFxn is NULL !");
    return IH265D_ERR_FREE_FXN;
  }
  // The enumerations come from C callers and may hold any value: read them as the words they are.
  const int32_t output_order = ovx_h265d::EnumWord(p->eOutputOrder);
  const int32_t thread_type = ovx_h265d::EnumWord(p->eThreadType);
  if (output_order != IH265D_DECODE_ORDER && output_order != IH265D_DISPLAY_ORDER) {
    Log(*p, 1, "IKV265D_Create : pstInitParam->eOutputOrder is invalid, default to be IH265D_DISPLAY_ORDER!");
    p->eOutputOrder = IH265D_DISPLAY_ORDER;
  }
  using ovx_h265d::kMaxSize;
  using ovx_h265d::kMinSize;
  if (p->iMaxWidth < kMinSize || p->iMaxWidth > kMaxSize) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxWidth should be in the range of %d ~ %d !", kMinSize, kMaxSize);
    return IH265D_ERR_WIDTH;
  }
  if (p->iMaxHeight < kMinSize || p->iMaxHeight > kMaxSize) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxHeight should be in the range of %d ~ %d !", kMinSize, kMaxSize);
    return IH265D_ERR_HEIGHT;
  }
  if (p->iMaxRefNum < 0 || p->iMaxRefNum > ovx_h265d::kMaxRefNum) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxRefNum should be in the range of 0 ~ %d !", ovx_h265d::kMaxRefNum);
    return IH265D_ERR_REF_NUM;
  }
  if (p->iMaxVPSNum < 1 || p->iMaxVPSNum > 16) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxVPSNum should be in the range of 1 ~ %d !", 16);
    return IH265D_ERR_VPS_NUM;
  }
  if (p->iMaxSPSNum < 1 || p->iMaxSPSNum > 16) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxSPSNum should be in the range of 1 ~ %d !", 16);
    return IH265D_ERR_SPS_NUM;
  }
  if (p->iMaxPPSNum < 1 || p->iMaxPPSNum > 64) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iMaxPPSNum should be in the range of 1 ~ %d !", 64);
    return IH265D_ERR_PPS_NUM;
  }
  if (p->iBitDepth != 8 && p->iBitDepth != 10) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->iBitDepth should be 8 or 10 !");
    return IH265D_ERR_REF_NUM;
  }
  if (thread_type != IH265D_SINGLE_THREAD && thread_type != IH265D_MULTI_THREAD) {
    Log(*p, 0, "IKV265D_Create : pstInitParam->eThreadType should be 0 or 1 !");
    return IH265D_ERR_THREAD_TYPE;
  }
  void* block = ovx_h265d::AllocAligned(p->MallocFxn, p->pUserContext, sizeof(Handle), ovx_h265d::kHandleAlignment);
  if (!block) {
    Log(*p, 0, "IKV265D_Create : p_dec_obj malloc failed!");
    return IH265D_ERR_MEMORY;
  }
  Handle* h = nullptr;
  const auto fail = [&](int32_t code, const char* message) {
    if (h) h->~Handle();
    ovx_h265d::FreeAligned(p->FreeFxn, p->pUserContext, block);
    Log(*p, 0, "%s", message);
    return code;
  };
  try {
    h = new (block) Handle(*p);
    ovx_h265d::ParamLimits limits;
    limits.max_vps = p->iMaxVPSNum;
    limits.max_sps = p->iMaxSPSNum;
    limits.max_pps = p->iMaxPPSNum;
    limits.max_width = (p->iMaxWidth + 63) & ~63;
    limits.max_height = (p->iMaxHeight + 63) & ~63;
    limits.max_refs = p->iMaxRefNum;
    // The memory plan: room for a picture of the declared size in each entry of the decoded picture buffer
    // (the references, the current picture and two waiting for output), besides the one that the loop
    // filters write into and the copy that SAO filters from; the stream buffer's limit, whose storage
    // grows as the stream fills it. The pictures themselves take their memory at the size of the stream's
    // pictures when a parameter set first asks for it: a handle declared for 1080p that receives 360p
    // would otherwise hold nine 1080p pictures it never fills. A picture that cannot be had fails the call
    // with the memory code.
    ovx_h265d::PictureMemory memory;
    memory.layout = {limits.max_width, limits.max_height};
    for (int i = 0; i < p->iMaxRefNum + 3; ++i) memory.Add(nullptr);
    const size_t area = static_cast<size_t>(limits.max_width) * static_cast<size_t>(limits.max_height);
    const size_t stream_bytes = area > ovx_h265d::kLargePictureArea ? 3 * area : ovx_h265d::kMinStreamBuffer;
    h->stream.SetLimit(stream_bytes);
    if (!h->pool.ok()) return fail(IH265D_ERR_MEMORY, "IKV265D_Create : malloc failed!");
    ovx_h265d::ParamLog log{&h->params, &ovx_h265d::ParamSink};
    const int workers = thread_type == IH265D_MULTI_THREAD ? ovx_h265d::kWorkerThreads : 0;
    ovx_h265d::DecoderAllocator alloc(&h->memory);
    h->decoder.reset(
        alloc.new_object<ovx_h265d::H265D_DEC_OBJ>(limits, log, ovx_engine::DetectCpu(), workers, &memory, alloc));
    // The copies handed to the caller grow to the pictures the stream puts out, the first time each slot
    // takes one of a new size, not to the largest picture the handle allows: a handle declared for 1080p
    // that receives 360p would otherwise hold twenty 1080p copies it never fills. Once the stream's size is
    // reached decoding asks for nothing more; a copy that cannot be had fails the call with the memory code.
    h->ready.reserve(h->ring.size());
    for (ovx_h265d::OutputPicture& slot : h->ring) slot.user_data.reserve(ovx_h265d::kMaxUserDataBytes);
    Handle* raw = h;
    const auto keep = [raw](const ovx_h265d::DecodedPicture& d) { ovx_h265d::Keep(*raw, d); };
    // Pictures leave through the output rule in either order: in decoding order it is forced at every
    // picture boundary, so that pictures that are not to be output never are.
    h->decoder->on_output = keep;
  } catch (const std::bad_alloc&) {
    return fail(IH265D_ERR_MEMORY, "IKV265D_Create : malloc failed!");
  } catch (const std::system_error&) {
    return fail(IH265D_WARN_THREAD, "IKV265D_Create : thread create failed!");
  }
  h->tag = H265D_TAG_WORD;
  *phDecoder = h;
  return IH265D_OK;
}

extern "C" int32_t IH265D_CALL IKV265D_DecodeAU(IH265DEC_HANDLE hDecoder, const IH265D_INARGS* pstInArgs,
                                                IH265D_OUTARGS* pstOutArgs) {
  if (!pstInArgs) return IH265D_ERR_NULL_PTR;
  IH265D_INARGS in = *pstInArgs;
  in.DecodeMode = 0;
  Handle* h = nullptr;
  const int32_t checked = ovx_h265d::CheckDecodeArgs(hDecoder, &in, pstOutArgs, h);
  if (checked != IH265D_OK) return checked;
  try {
    pstOutArgs->eDecodeStatus = IH265D_NO_PIC_OUTPUT;
    h->damaged = false;
    h->decoder->set_time_stamp(in.ulTimeStamp);
    const std::span<const uint8_t> au(in.pStream, in.uiStreamLen);
    if (!ovx_bitstream::FindStartCode(au)) return IH265D_ERR_NULL_PTR;
    bool vcl = false;
    ovx_bitstream::NalUnitSplitter splitter(au);
    while (auto unit = splitter.Next()) {
      if (!unit->bytes.empty() && ((unit->bytes[0] >> 1) & 0x3F) < 32) {
        if (!vcl) h->decoder->ClearStreamBytes();
        vcl = true;
      }
      const int32_t code = ovx_h265d::DecodeUnit(*h, unit->bytes, unit->start_code_length);
      if (code != IH265D_OK) return code;
    }
    // An access unit always hands out its picture, whatever the output order.
    if (vcl) h->decoder->FinishCurrent();
    if (vcl && h->ready.empty()) h->decoder->SelectOutputPicture();
    if (!h->ready.empty()) {
      ovx_h265d::FillOutput(*h, *pstOutArgs);
    } else if (vcl) {
      ovx_h265d::Log(h->params, 1,
                     "IKV265D_Decode : The NAL type is NAL_RASL,which is not display and not used as reference "
                     "pictures !");
    }
    return h->damaged ? IH265D_WARN_REF_LOST : IH265D_OK;
  } catch (const std::bad_alloc&) {
    return IH265D_ERR_MEMORY;
  }
}

extern "C" int32_t IH265D_CALL IKV265D_DecodeFrame(IH265DEC_HANDLE hDecoder, const IH265D_INARGS* pstInArgs,
                                                   IH265D_OUTARGS* pstOutArgs) {
  Handle* h = nullptr;
  const int32_t checked = ovx_h265d::CheckDecodeArgs(hDecoder, pstInArgs, pstOutArgs, h);
  if (checked != IH265D_OK) return checked;
  try {
    // Time stamps reach the picture two calls late (three with worker threads), as callers of this
    // entry point expect.
    auto& t = h->time_stamps;
    if (t[0] == ovx_h265d::kNoTimeStamp) {
      t[0] = t[1] = t[2] = pstInArgs->ulTimeStamp;
    } else {
      t[0] = ovx_h265d::EnumWord(h->params.eThreadType) == IH265D_MULTI_THREAD ? t[3] : t[2];
    }
    t[3] = t[2];
    if (pstInArgs->DecodeMode != 1) {
      t[2] = t[1];
      t[1] = pstInArgs->ulTimeStamp;
    }
    h->decoder->set_time_stamp(t[0]);
    pstOutArgs->eDecodeStatus = IH265D_STATUS_NONE;
    pstOutArgs->uiBytesUsed = 0;
    const bool flush = pstInArgs->DecodeMode == 1;
    const uint8_t* input = pstInArgs->pStream;
    uint32_t remaining = flush ? 0 : pstInArgs->uiStreamLen;
    for (;;) {
      // A picture that became ready is returned before the NAL unit that follows it is decoded.
      if (!h->ready.empty()) {
        ovx_h265d::FillOutput(*h, *pstOutArgs);
        return IH265D_OK;
      }
      const size_t take = std::min<size_t>(h->stream.room(), remaining);
      h->stream.Append(input, take);
      input += take;
      remaining -= static_cast<uint32_t>(take);
      pstOutArgs->uiBytesUsed += static_cast<uint32_t>(take);
      const int32_t code = ovx_h265d::DecodeBuffered(*h, flush && remaining == 0);
      if (code != IH265D_OK) return code;
      if (!h->ready.empty()) continue;
      if (remaining == 0) break;
    }
    if (flush) {
      // End of stream: the pictures still waiting, one a call. Dropped pictures do not end the flush
      // early: "no picture" means that none waits any more.
      h->decoder->FinishCurrent();
      while (h->ready.empty() && h->decoder->SelectOutputPicture()) {
      }
      if (!h->ready.empty()) {
        ovx_h265d::FillOutput(*h, *pstOutArgs);
      } else {
        pstOutArgs->eDecodeStatus = IH265D_NO_PIC_OUTPUT;
      }
      return IH265D_OK;
    }
    pstOutArgs->eDecodeStatus = IH265D_NEED_MORE_DATA;
    return 1;
  } catch (const std::bad_alloc&) {
    return IH265D_ERR_MEMORY;
  }
}

extern "C" int32_t IH265D_CALL IKV265D_Delete(IH265DEC_HANDLE hDecoder) {
  int32_t code;
  Handle* h = ovx_h265d::Checked(hDecoder, code);
  if (!h) return code;
  const IH265D_INIT_PARAM params = h->params;
  h->tag = 0;
  h->~Handle();
  ovx_h265d::FreeAligned(params.FreeFxn, params.pUserContext, h);
  return IH265D_OK;
}

extern "C" int32_t IH265D_CALL IKV265D_GetVersion(CODEC_VERSION_INFO* pstVersion) {
  if (!pstVersion) return IH265D_ERR_NULL_PTR;
  CODEC_VERSION_INFO v{};
  std::snprintf(v.CodecVersion, sizeof(v.CodecVersion), "IKV265D OVX H.265 Decoder V1.0.0 build 1");
  std::snprintf(v.ReleaseTime, sizeof(v.ReleaseTime), "2026-12-28 ");
#if defined(__GNUC__)
  v.uiCompileVersion = static_cast<uint32_t>(__GNUC__ * 10000 + __GNUC_MINOR__ * 100 + __GNUC_PATCHLEVEL__);
#endif
  *pstVersion = v;
  return IH265D_OK;
}
