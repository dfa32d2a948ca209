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
#include "readers/MyDPXFile.h"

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

void BM_ReadFrameToBuffer(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto h = static_cast<uint32_t>(state.range(1));
  const std::string path = makeFrame(w, h);
  MyDPXFile reader(path, true);
  UniqueHandle buffer(NewHandleClear(Size{w} * h * 4));
  for (auto _ : state) {
    if (reader.readFrameToBuffer(buffer.get()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(**buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
  std::remove(path.c_str());
}

void BM_OpenAndReadFrame(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto h = static_cast<uint32_t>(state.range(1));
  const std::string path = makeFrame(w, h);
  UniqueHandle buffer(NewHandleClear(Size{w} * h * 4));
  for (auto _ : state) {
    MyDPXFile reader(path, true);
    if (!reader.fileOK() || reader.readFrameToBuffer(buffer.get()) != 0) state.SkipWithError("read failed");
    reader.closeFile();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
  std::remove(path.c_str());
}

void BM_Preview(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto h = static_cast<uint32_t>(state.range(1));
  const std::string path = makeFrame(w, h);
  UniqueHandle buffer(NewHandleClear(Size{w} * h * 4));
  for (auto _ : state) {
    // The preview is made once per reader, so each round needs a new one.
    MyDPXFile reader(path, true);
    if (reader.imageWithFrameBuffer(buffer.get()) == nullptr) state.SkipWithError("preview failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_ReadFrameToBuffer)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK(BM_OpenAndReadFrame)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK(BM_Preview)->Args({2048, 1556})->Args({4096, 3112});
BENCHMARK_MAIN();
