// Reading frames the size of 2K and 4K scans: one seek and one read into the
// caller's buffer, and the preview's single pass over the pixels. Measured,
// not asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Memory.h"
#include "readers/DpxFrameReader.h"

namespace {

std::string makeFrame(uint32_t width, uint32_t height) {
  const std::string path = "/tmp/seq2mov-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".dpx";
  std::vector<uint8_t> b(8192 + size_t{width} * height * 4, 0);
  bytes::storeBE32(&b[0], 0x53445058u);
  bytes::storeBE32(&b[4], 8192);
  bytes::storeBE32(&b[772], width);
  bytes::storeBE32(&b[776], height);
  for (size_t i = 8192; i + 4 <= b.size(); i += 4) bytes::storeBE32(&b[i], static_cast<uint32_t>(i * 2654435761u));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

// A frame file of the size a benchmark names (its two arguments), removed
// when done, and a buffer for its pixels.
struct FrameScan {
  explicit FrameScan(const benchmark::State& state)
      : width(static_cast<uint32_t>(state.range(0))),
        height(static_cast<uint32_t>(state.range(1))),
        path(makeFrame(width, height)),
        buffer(NewHandleClear(Size{width} * height * 4)) {}
  ~FrameScan() { std::remove(path.c_str()); }
  FrameScan(const FrameScan&) = delete;
  FrameScan& operator=(const FrameScan&) = delete;

  void reportBytes(benchmark::State& state) const {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
  }

  uint32_t width;
  uint32_t height;
  std::string path;
  UniqueHandle buffer;
};

void BM_ReadFrameToBuffer(benchmark::State& state) {
  FrameScan scan(state);
  DpxFrameReader reader(scan.path, true);
  for (auto _ : state) {
    if (reader.readFrameToBuffer(scan.buffer.get()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(**scan.buffer);
  }
  scan.reportBytes(state);
}

void BM_OpenAndReadFrame(benchmark::State& state) {
  FrameScan scan(state);
  for (auto _ : state) {
    DpxFrameReader reader(scan.path, true);
    if (!reader.fileOK() || reader.readFrameToBuffer(scan.buffer.get()) != 0) state.SkipWithError("read failed");
    reader.closeFile();
  }
  scan.reportBytes(state);
}

void BM_Preview(benchmark::State& state) {
  FrameScan scan(state);
  for (auto _ : state) {
    // The preview is made once per reader, so each round needs a new one.
    DpxFrameReader reader(scan.path, true);
    if (reader.imageWithFrameBuffer(scan.buffer.get()) == nullptr) state.SkipWithError("preview failed");
  }
  scan.reportBytes(state);
}

}  // namespace

BENCHMARK(BM_ReadFrameToBuffer)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK(BM_OpenAndReadFrame)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK(BM_Preview)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK_MAIN();
