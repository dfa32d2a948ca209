// The translator's frame loops: a self-contained movie of 2K-ish frames (one
// reused buffer, one read and one sample write per frame), a reference movie
// of many small frames (one data reference per frame), and the discovery of
// a large folder. Measured, not asserted.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "translator/SequenceTranslator.h"

namespace {

// Writes count frame files into a folder named by tag and process id and returns the folder, which
// the caller removes. One buffer serves every file: its header is filled once, and between frames
// just a few pixel words change. A file is 8192 bytes and four bytes per pixel, so 1920 x 1080
// gives 8192 + 8294400 = 8302592 bytes.
std::string makeSequence(const std::string& tag, int count, uint32_t width, uint32_t height) {
  const std::string dir = "/tmp/seq2mov-bench-" + tag + "-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> b(8192 + size_t{width} * height * 4, 0);
  bytes::storeBE32(&b[0], 0x53445058u);
  bytes::storeBE32(&b[4], 8192);
  bytes::storeBE32(&b[772], width);
  bytes::storeBE32(&b[776], height);
  bytes::storeBE32(&b[1920], 0x01000000u);
  for (int i = 0; i < count; ++i) {
    // One word in each 4096 bytes is changed, so frames differ throughout without refilling the
    // buffer: the first word is 8192 in the first file and 8193 in the second. A 16 x 16 frame has
    // 1024 pixel bytes and so gets one such word.
    for (size_t at = 8192; at + 4 <= b.size(); at += 4096) bytes::storeBE32(&b[at], static_cast<uint32_t>(at + i));
    char name[64];
    // Numbers start at 1, so that the first file is f.00001.dpx, the start frame each benchmark
    // names.
    std::snprintf(name, sizeof name, "/f.%05d.dpx", i + 1);
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return dir;
}

// The arguments are frame count, width and height. The source files are made before the loop, so
// writing them is not timed.
void BM_SelfContainedMovie(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const auto w = static_cast<uint32_t>(state.range(1));
  const auto h = static_cast<uint32_t>(state.range(2));
  const std::string dir = makeSequence("self", frames, w, h);
  const std::string out = dir + "-out";
  std::filesystem::create_directories(out);
  SequenceJob job;
  job.startFrame = dir + "/f.00001.dpx";
  job.movieName = "m";
  job.outputFolder = out;
  job.frameRateIndex = 4;
  job.sourceName = "B1";
  for (auto _ : state) benchmark::DoNotOptimize(TranslateSequence(job, nullptr));
  // The 64-bit iteration count leads the product, so the rest is 64-bit too: 24 frames of 1920 x
  // 1080 are 199065600 bytes a round.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * w * h * 4);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                  benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(out);
}

// Frames of 16 x 16 keep the pixel bytes small, so the cost per frame dominates.
void BM_ReferenceMovie(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::string dir = makeSequence("ref", frames, 16, 16);
  const std::string out = dir + "-out";
  std::filesystem::create_directories(out);
  SequenceJob job;
  job.startFrame = dir + "/f.00001.dpx";
  job.movieName = "m";
  job.outputFolder = out;
  job.referenceMovie = true;
  job.frameRateIndex = 4;
  for (auto _ : state) benchmark::DoNotOptimize(TranslateSequence(job, nullptr));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                  benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(out);
}

void BM_CountFrames(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::string dir = makeSequence("count", frames, 16, 16);
  // The folder is searched anew each round.
  for (auto _ : state) benchmark::DoNotOptimize(DiscoverSequence(dir + "/f.00001.dpx").frames.size());
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                 benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_SelfContainedMovie)->Args({24, 1920, 1080})->Args({240, 320, 240})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceMovie)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountFrames)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
