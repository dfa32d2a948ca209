// Reading movies: parsing the header of a long movie and walking its video
// frames one search at a time, as opening a movie for inspection does; and
// reading sample bytes of a self-contained movie.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SmallVideoMovie.h"
#include "toolbox/Toolbox.h"

namespace {

// A self-contained movie of n 8 x 4 frames, written once per size.
std::string movieOf(int64_t n, bool varyingDurations) {
  const std::string path = "/tmp/bench-movie-reader-" + std::to_string(::getpid()) + "-" + std::to_string(n) +
                           (varyingDurations ? "v" : "c") + ".mov";
  if (::access(path.c_str(), R_OK) == 0) return path;
  SmallVideoMovie out(path);
  Handle frame = NewHandleClear(128);
  for (int64_t i = 0; i < n; ++i) {
    // Alternating durations make one duration run per frame.
    const TimeValue duration = varyingDurations ? 100 + static_cast<TimeValue>(i % 2) : 100;
    AddMediaSample(out.media(), frame, 0, 128, duration, out.description(), 1, 0, nullptr);
  }
  out.finish();
  DisposeHandle(frame);
  return path;
}

void BM_OpenAndWalkFrames(benchmark::State& state) {
  const std::string path = movieOf(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    Movie movie = nullptr;
    NewMovieFromPath(path, &movie);
    int64_t frames = 0;
    TimeValue t = 0;
    // nextTimeEdgeOK lets the search return the sample starting at time 0 itself. The searches in
    // the loop omit it, so each moves past t, until a negative time ends the walk.
    GetMovieNextInterestingTime(movie, nextTimeMediaSample | nextTimeEdgeOK, 1, &VideoMediaType, 0, 0x10000, &t,
                                nullptr);
    while (t >= 0) {
      ++frames;
      GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &VideoMediaType, t, 0x10000, &t, nullptr);
    }
    benchmark::DoNotOptimize(frames);
    DisposeMovie(movie);
  }
  // Items are frames, so the reported rate can be compared between the two movie lengths.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::remove(path.c_str());
}
BENCHMARK(BM_OpenAndWalkFrames)->Args({10000, 0})->Args({10000, 1})->Args({200000, 0})->Args({200000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ReadSamples(benchmark::State& state) {
  const std::string path = movieOf(1000, false);
  Movie movie = nullptr;
  NewMovieFromPath(path, &movie);
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  Handle data = NewHandle(0);
  TimeValue t = 0;
  for (auto _ : state) {
    long size = 0;
    GetMediaSample(media, data, 0, &size, t, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
    // 1000 frames of 100 units last 100000, so after the sample at 99900 the time wraps to 0 and
    // stays on a sample start.
    t = (t + 100) % 100000;
  }
  DisposeHandle(data);
  DisposeMovie(movie);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadSamples);

}  // namespace

BENCHMARK_MAIN();
