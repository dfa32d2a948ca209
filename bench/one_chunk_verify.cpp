// Verifying a movie whose one chunk holds 2 M samples (a small crafted file
// can say so): the walk locates each sample from the last one, so the time
// grows with the samples, not with their square.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inspection/MovieVerification.h"
#include "SmallVideoMovie.h"
#include "platform/Digest.h"
#include "toolbox/Toolbox.h"
#include "translator/FrameManifest.h"

namespace {

// A self-contained movie of n one-byte samples in a single chunk, and its
// manifest (xxh128: the checksums are not what is measured).
std::string oneChunkMovie(int64_t n) {
  const std::string path = "/tmp/bench-one-chunk-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".mov";
  if (::access(path.c_str(), R_OK) == 0) return path;
  SmallVideoMovie out(path);
  Handle samples = NewHandleClear(static_cast<Size>(n));
  for (int64_t i = 0; i < n; ++i) (*samples)[i] = static_cast<char>(i % 251);
  // One call with n samples makes one chunk of them.
  AddMediaSample(out.media(), samples, 0, static_cast<unsigned long>(n), 1, out.description(), static_cast<long>(n), 0,
                 nullptr);
  out.finish();

  fixity::FrameManifest manifest;
  manifest.algorithm = fixity::DigestAlgorithm::xxh128;
  manifest.movieName = path.substr(path.rfind('/') + 1);
  manifest.codec = "R10k";
  manifest.width = 8;
  manifest.height = 4;
  manifest.entries.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    fixity::Digest digest(fixity::DigestAlgorithm::xxh128);
    digest.update(*samples + i, 1);
    manifest.entries.push_back({*fixity::FrameChecksum::fromHex(digest.finishHex()), i + 1, "f." + std::to_string(i + 1) + ".dpx"});
  }
  std::string problem;
  fixity::writeManifest(manifest, fixity::manifestPathForMovie(path, fixity::DigestAlgorithm::xxh128), &problem);
  DisposeHandle(samples);
  return path;
}

void BM_VerifyOneChunk(benchmark::State& state) {
  const std::string path = oneChunkMovie(state.range(0));
  for (auto _ : state) {
    fixity::VerifyRequest request;
    request.moviePath = path;
    const fixity::VerifyReport report = fixity::VerifyMovie(request);
    if (!report.allMatch()) state.SkipWithError(("verify failed: " + report.failure).c_str());
    benchmark::DoNotOptimize(report.verified);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::remove(fixity::manifestPathForMovie(path, fixity::DigestAlgorithm::xxh128).c_str());
  std::remove(path.c_str());
}
BENCHMARK(BM_VerifyOneChunk)->Arg(300000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The part of the above that is reading the manifest's lines.
void BM_ReadManifestOnly(benchmark::State& state) {
  const std::string path = oneChunkMovie(state.range(0));
  const std::string manifest = fixity::manifestPathForMovie(path, fixity::DigestAlgorithm::xxh128);
  for (auto _ : state) {
    std::string problem;
    const auto read = fixity::readManifest(manifest, &problem);
    if (!read) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(read);
  }
  std::remove(manifest.c_str());
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadManifestOnly)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
