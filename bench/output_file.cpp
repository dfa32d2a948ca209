// What writing a file whole or not at all costs: the same bytes written and
// closed in place, written beside the target and renamed without a flush,
// and through OutputFile (its bytes sent to the disk 32 MiB at a time as they
// come, flushed, renamed, the folder flushed).
// The flush is what a power cut needs; its price is waiting for the disk to
// take bytes it would have taken anyway.
//
// Run in the folder under test: bench_output_file --benchmark_filter=... (the
// files go into the working folder, so that the disk measured is the one asked
// for, not /tmp's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/OutputFile.h"

namespace {

const std::string kTarget = "bench-output-file.mov";

std::vector<char> payload(size_t bytes) { return std::vector<char>(bytes, 'x'); }

// Writes in 1 MiB pieces, as the movie writers do; an OutputFile is told of
// each piece, as they tell theirs.
bool writeAllTo(int fd, const std::vector<char>& data, fs_services::OutputFile* output = nullptr) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, std::min<size_t>(data.size() - done, 1 << 20),
                               static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (output != nullptr) output->wroteUpTo(done);
  }
  return true;
}

void BM_InPlace(benchmark::State& state) {
  const auto data = payload(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    const int fd = ::open(kTarget.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAllTo(fd, data)) state.SkipWithError("write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  ::unlink(kTarget.c_str());
}

void BM_RenameWithoutFlush(benchmark::State& state) {
  const auto data = payload(static_cast<size_t>(state.range(0)) << 20);
  const std::string temp = "." + kTarget + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAllTo(fd, data)) state.SkipWithError("write failed");
    ::close(fd);
    if (std::rename(temp.c_str(), kTarget.c_str()) != 0) state.SkipWithError("rename failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  ::unlink(kTarget.c_str());
}

void BM_OutputFile(benchmark::State& state) {
  const auto data = payload(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    fs_services::OutputFile out = fs_services::OutputFile::create(kTarget);
    if (!out.isOpen() || !writeAllTo(out.fd(), data, &out) || !out.commit()) state.SkipWithError(out.problem().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  ::unlink(kTarget.c_str());
}

// The same without telling the file of its pieces: all the flushing waits
// for commit.
void BM_OutputFileFlushAtEnd(benchmark::State& state) {
  const auto data = payload(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    fs_services::OutputFile out = fs_services::OutputFile::create(kTarget);
    if (!out.isOpen() || !writeAllTo(out.fd(), data) || !out.commit()) state.SkipWithError(out.problem().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  ::unlink(kTarget.c_str());
}

// 1 MiB (a header-only save), 64 MiB (a short 2K shot), 512 MiB.
BENCHMARK(BM_InPlace)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenameWithoutFlush)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputFile)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputFileFlushAtEnd)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
