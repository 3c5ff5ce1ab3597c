// Decoding speed of a third-party H.265 stream (OVX_CONFORMANCE_DIR/h265/B010.265 by default, or the file
// named by OVX_H265_BENCH_STREAM), with the C kernels and with the best the machine has, without and with
// four worker threads.
// Reports pictures a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"

namespace {

std::vector<uint8_t> Stream() {
  std::string path;
  if (const char* file = std::getenv("OVX_H265_BENCH_STREAM")) {
    path = file;
  } else if (const char* dir = std::getenv("OVX_CONFORMANCE_DIR")) {
    path = std::string(dir) + "/h265/B010.265";
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Decode(benchmark::State& state, bool simd, int workers) {
  const std::vector<uint8_t> stream = Stream();
  if (stream.empty()) {
    state.SkipWithError("set OVX_CONFORMANCE_DIR or OVX_H265_BENCH_STREAM");
    return;
  }
  const ovx_engine::CpuInfo cpu = simd ? ovx_engine::DetectCpu() : ovx_engine::CpuInfo::Baseline();
  // One decoder for the whole run, as a call keeps its decoder: the stream starts with an IDR picture, so
  // every pass decodes it afresh, in memory that the first pass took.
  int64_t pictures = 0;
  ovx_h265d::H265D_DEC_OBJ decoder({}, {}, cpu, workers);
  decoder.on_decoded = [&](const ovx_h265d::DecodedPicture&) { ++pictures; };
  for ([[maybe_unused]] auto _ : state) {
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto unit = splitter.Next()) decoder.DecodeNalUnit(unit->bytes);
    decoder.Flush();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Decode, c, false, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, best, true, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, best_4_workers, true, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
