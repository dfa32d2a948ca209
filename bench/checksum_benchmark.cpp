// What per-frame checksums cost a conversion of a 2048x1556 DPX sequence,
// against what the hash alone costs over the same bytes:
//
//   self / ref          the translator, self-contained and reference movie,
//                       without checksums, with md5 and with xxh128;
//   hash md5 / xxh128   the digest alone over every frame's pixel data,
//                       already in memory (what hashing the frames one after
//                       the other costs);
//   verify md5 / xxh128 verify of the self-contained movie just written
//                       against its manifest (every sample read and hashed).
//
// The frames are written once and are in the page cache for all runs; the
// movie and its manifest are deleted between runs, outside the timing. Runs
// go round the contenders in turn; the median of each is reported, with the
// extra time the checksums add over the plain conversion, and that extra
// time over the hash alone (1.00: the checksums cost exactly the hash).
//
//   bench_checksum_benchmark [--frames N] [--runs R] [--dir FOLDER]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildRuns.h"
#include "platform/ByteOrder.h"
#include "inspection/MovieVerification.h"
#include "platform/Digest.h"
#include "translator/SequenceTranslator.h"

namespace {

using bench::median;

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1556;
constexpr uint32_t kDataOffset = 8192;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr int32_t kFrameRate24 = 3;

std::vector<uint8_t> frameFile(int n) {
  std::vector<uint8_t> f(kDataOffset + kFrameBytes, 0);
  uint8_t* p = f.data();
  bytes::storeBE32(p + 0, 0x53445058u);  // "SDPX"
  bytes::storeBE32(p + 4, kDataOffset);
  std::memcpy(p + 8, "V2.0", 4);
  bytes::storeBE32(p + 16, static_cast<uint32_t>(f.size()));
  bytes::storeBE32(p + 24, 1664);
  bytes::storeBE32(p + 28, 384);
  bytes::storeBE16(p + 770, 1);
  bytes::storeBE32(p + 772, kWidth);
  bytes::storeBE32(p + 776, kHeight);
  p[800] = 50;
  p[803] = 10;
  bytes::storeBE16(p + 804, 1);
  bytes::storeBE32(p + 808, kDataOffset);
  for (size_t i = 0; i < kFrameBytes / 4; ++i) {
    const auto r = static_cast<uint32_t>((i * 37 + static_cast<size_t>(n)) & 0x3FF);
    const auto g = static_cast<uint32_t>((i / kWidth * 3) & 0x3FF);
    const auto b = static_cast<uint32_t>((i * 11 + 500) & 0x3FF);
    bytes::storeBE32(p + kDataOffset + 4 * i, (r << 22) | (g << 12) | (b << 2));
  }
  return f;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 30;
  int runs = 5;
  std::string base = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--frames") frames = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--dir") base = argv[i + 1];
  }
  std::string scratch = base + "/seq2mov-checksum-bench-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string seq = scratch + "/seq";
  const std::string out = scratch + "/out";
  std::filesystem::create_directories(seq);
  std::filesystem::create_directories(out);

  // The pixel data of every frame stays in memory for the hash-alone runs.
  std::vector<std::vector<uint8_t>> pixels;
  for (int n = 1; n <= frames; ++n) {
    const std::vector<uint8_t> f = frameFile(n);
    char name[32];
    std::snprintf(name, sizeof name, "/shot.%04d.dpx", n);
    const int fd = ::open((seq + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) {
      std::perror("writing a frame");
      return 1;
    }
    ::close(fd);
    pixels.emplace_back(f.begin() + kDataOffset, f.end());
  }
  ::sync();
  const std::string start = seq + "/shot.0001.dpx";

  using fixity::DigestAlgorithm;
  struct Contender {
    std::string name;
    bool reference;
    std::optional<DigestAlgorithm> checksums;
    bool hashOnly;
  };
  const std::vector<Contender> contenders = {
      {"self", false, std::nullopt, false},       {"self md5", false, DigestAlgorithm::md5, false},
      {"self xxh128", false, DigestAlgorithm::xxh128, false}, {"ref", true, std::nullopt, false},
      {"ref md5", true, DigestAlgorithm::md5, false},          {"ref xxh128", true, DigestAlgorithm::xxh128, false},
      {"hash md5", false, DigestAlgorithm::md5, true},         {"hash xxh128", false, DigestAlgorithm::xxh128, true},
  };

  std::map<std::string, std::vector<double>> wall;
  std::string sink;
  for (int r = 0; r < runs; ++r) {
    for (const Contender& c : contenders) {
      const auto t0 = std::chrono::steady_clock::now();
      if (c.hashOnly) {
        fixity::Digest digest(*c.checksums);
        for (const auto& p : pixels) {
          digest.update(p.data(), p.size());
          sink = digest.finishHex();
        }
        wall[c.name].push_back(secondsSince(t0));
        continue;
      }
      SequenceJob job;
      job.startFrame = start;
      job.movieName = "movie";
      job.outputFolder = out;
      job.referenceMovie = c.reference;
      job.frameRateIndex = kFrameRate24;
      job.sourceName = "A001";
      job.checksums = c.checksums;
      const TranslationOutcome translated = TranslateSequence(job, nullptr);
      wall[c.name].push_back(secondsSince(t0));
      if (c.checksums && !c.reference && translated.moviePath) {
        fixity::VerifyRequest request;
        request.moviePath = *translated.moviePath;
        const auto v0 = std::chrono::steady_clock::now();
        const fixity::VerifyReport report = fixity::VerifyMovie(request);
        wall[std::string("verify ") + fixity::digestAlgorithmName(*c.checksums)].push_back(secondsSince(v0));
        if (!report.allMatch()) std::fprintf(stderr, "%s: the movie did not verify\n", c.name.c_str());
      }
      if (translated.status != noErr || (c.checksums && !translated.manifestPath)) {
        std::fprintf(stderr, "%s: the movie or its manifest was not written\n", c.name.c_str());
      }
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      ::sync();
    }
  }

  const double mb = static_cast<double>(frames) * static_cast<double>(kFrameBytes) / 1e6;
  std::printf("%d frames of %ux%u, %.0f MB of pixel data, median of %d runs\n", frames, kWidth, kHeight, mb, runs);
  std::printf("%-12s %9s %9s %10s %12s\n", "", "wall s", "MB/s", "extra s", "extra/hash");
  for (const Contender& c : contenders) {
    const double w = median(wall[c.name]);
    std::printf("%-12s %9.3f %9.0f", c.name.c_str(), w, mb / w);
    if (c.checksums && !c.hashOnly) {
      const double plain = median(wall[c.reference ? "ref" : "self"]);
      const double hash = median(wall[std::string("hash ") + fixity::digestAlgorithmName(*c.checksums)]);
      std::printf(" %10.3f %12.2f", w - plain, hash > 0 ? (w - plain) / hash : 0.0);
    }
    std::printf("\n");
  }
  for (const char* v : {"verify md5", "verify xxh128"}) {
    const double w = median(wall[v]);
    std::printf("%-12s %9.3f %9.0f\n", v, w, mb / w);
  }
  std::filesystem::remove_all(scratch);
  return sink.empty() ? 1 : 0;
}
