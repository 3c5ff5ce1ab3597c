// ovx_pages: the project's desktop pages as files.
//
//   ovx_pages page NAME OUT.png|OUT.yuv
//   ovx_pages clip NAME OUT.y4m [--size WxH] [--frames N] [--fps N]
//                  [--motion still|scroll:PX|pan:PX|drag:PX|jump:N] [--cursor] [--video RAW.yuv:WxH:X,Y]
//
// NAME is document, code, sheet or slides. A page is written as a PNG picture (to look at) or as raw I420.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_pages/clip.h"
#include "desktop_pages/pages.h"

namespace {

constexpr const char* kUsage =
    "usage: ovx_pages page NAME OUT.png|OUT.yuv\n"
    "       ovx_pages clip NAME OUT.y4m [--size WxH] [--frames N] [--fps N]\n"
    "                      [--motion still|scroll:PX|pan:PX|drag:PX|jump:N] [--cursor] [--video RAW.yuv:WxH:X,Y]\n"
    "NAME: document, code, sheet or slides (each 1920x3240). The clip's view is the top left WxH of the page\n"
    "(default 1920x1080, 60 frames at 30 fps) and moves by --motion:\n"
    "  still       the same picture every frame\n"
    "  scroll:PX   down PX lines a frame (wrapping at the end of the page)\n"
    "  pan:PX      right and down PX a frame, the whole view moving\n"
    "  drag:PX     a window (the page's top left, 5/8 of the view each way) moved PX right and PX down a frame\n"
    "              over a plain desktop, turning back at the edges\n"
    "  jump:N      a new view every N frames, as slides changing\n"
    "--cursor draws a moving pointer; --video pastes the frames of a raw I420 clip (looped) at X,Y.\n";

// The CRC-32 that PNG uses, one bit at a time. The term 0u - (crc & 1) is all ones when the low
// bit is set and zero otherwise, which applies the polynomial without a branch.
uint32_t Crc(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Most significant byte first, the order PNG wants for lengths, sizes and checksums.
void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  // The length counts the data alone, while the checksum covers the type and the data; `start` is
  // therefore taken after the length is written.
  Be32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Be32(png, Crc(png, start));
}

// An RGB PNG of the page, its image data in stored (uncompressed) deflate blocks.
std::vector<uint8_t> Png(const ovx_pages::I420Image& page) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(page.height) * (page.width * 3 + 1));
  for (int j = 0; j < page.height; ++j) {
    // Each row opens with its filter type, 0 for unfiltered bytes.
    raw.push_back(0);
    for (int i = 0; i < page.width; ++i) {
      // Four luma samples share a chroma sample: column 5, row 3 reads column 2, row 1.
      const size_t c = static_cast<size_t>(j / 2) * (page.width / 2) + i / 2;
      // Fixed-point BT.601 with 8 fraction bits, where 298 / 256 stretches 16..235 to the full
      // range. White, Y = 235 with neutral chroma, gives 298 * 219 = 65262, which rounds to 255
      // below.
      const int y = 298 * (page.y[static_cast<size_t>(j) * page.width + i] - 16);
      const int u = page.u[c] - 128, v = page.v[c] - 128;
      for (const int value : {y + 409 * v, y - 100 * u - 208 * v, y + 516 * u}) {
        // Adding 128 rounds the shift to nearest. Strong chroma can push a channel outside 0..255,
        // so it is clamped before the cast.
        raw.push_back(static_cast<uint8_t>(std::min(255, std::max(0, (value + 128) >> 8))));
      }
    }
  }
  // The two bytes of the zlib header; together they must be a multiple of 31.
  std::vector<uint8_t> z = {0x78, 0x01};
  // A stored block holds its length in 16 bits, hence the limit. A 1920x3240 page has 3240 * 5761
  // = 18665640 bytes and takes 285 blocks.
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    // The first byte is 1 on the last block and 0 before it; the length follows low byte first,
    // then its complement, which decoders check.
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // Adler-32 over the uncompressed bytes, which closes the zlib stream after the last block.
  uint32_t a = 1, b = 0;
  for (const uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  Be32(z, b << 16 | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Be32(header, static_cast<uint32_t>(page.width));
  Be32(header, static_cast<uint32_t>(page.height));
  // 8 bits a channel, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

// Returns the exit code: 2 for an unknown page, found before the output file is opened, and 1 when
// writing fails.
int WritePage(const std::string& name, const std::string& out) {
  const auto kind = ovx_pages::PageNamed(name);
  if (!kind) {
    std::fprintf(stderr, "ovx_pages: no page %s (document, code, sheet, slides)\n", name.c_str());
    return 2;
  }
  const ovx_pages::I420Image page = ovx_pages::MakePage(*kind);
  std::ofstream file(out, std::ios::binary);
  // The match is case-sensitive and needs a name before the suffix; any other name gets the planes
  // Y, U, V one after the other.
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
    const std::vector<uint8_t> png = Png(page);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  } else {
    for (const auto* plane : {&page.y, &page.u, &page.v})
      file.write(reinterpret_cast<const char*>(plane->data()), static_cast<std::streamsize>(plane->size()));
  }
  // Closed before the test so that a failed flush is reported.
  file.close();
  if (!file) {
    std::fprintf(stderr, "ovx_pages: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 3 && args[0] == "page") return WritePage(args[1], args[2]);
  if (args.size() >= 3 && args[0] == "clip") {
    std::string request = args[1];
    // The options are joined into one string, "document --size 640x360" for example, and split
    // again at blanks by WriteRequestedClip; an argument with a blank inside arrives as two.
    for (size_t i = 3; i < args.size(); ++i) request += " " + args[i];
    std::string error;
    // A bad option and an unwritable file both end with 2 here.
    if (!ovx_pages::WriteRequestedClip(request, args[2], error)) {
      std::fprintf(stderr, "ovx_pages: %s\n", error.c_str());
      return 2;
    }
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
