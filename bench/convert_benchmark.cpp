// Converting a 2048x1556 DPX sequence into a self-contained movie, measured
// against what bounds it from below and beside it, in one run:
//
//   cat       cat of the same frame files into one file: the I/O floor (every
//             byte read once and written once, nothing else);
//   self      the translator, self-contained movie (frames copied in);
//   ref       the translator, reference movie of the same sequence;
//   ffmpeg    ffmpeg -i shot.%04d.dpx -c:v r10k out.mov: a peer that decodes
//             each frame and encodes it again to the same 10-bit layout.
//
// Each contender runs as a child process; its wall time is taken around the
// fork and wait, its CPU time (user + system) and peak resident memory come
// from wait4's resource usage. The translator runs in this same program
// re-executed with --convert, so that its peak memory is that of a fresh
// process; "idle" is that process doing nothing, the floor of its memory.
// The frames are written once beforehand and are in the page cache for all
// contenders alike; between runs the output is deleted and the file system
// synced, outside the timing. Runs go round the contenders in turn and the
// median of each is reported, with the outputs checked by ffprobe.
//
//   bench_convert_benchmark [--frames N] [--runs R] [--dir FOLDER]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildRuns.h"
#include "platform/ByteOrder.h"
#include "translator/SequenceTranslator.h"

namespace {

using bench::Measure;
using bench::median;
using bench::probedFrames;
using bench::runChild;

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1556;
constexpr uint32_t kDataOffset = 8192;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr int32_t kFrameRate24 = 3;  // 600 units per second, 25 per frame

// A big-endian 10-bit RGB DPX header (filled words, method A) with a
// timecode, as film scanners write them.
std::vector<uint8_t> dpxHeader() {
  std::vector<uint8_t> h(kDataOffset, 0);
  uint8_t* p = h.data();
  bytes::storeBE32(p + 0, 0x53445058u);  // "SDPX"
  bytes::storeBE32(p + 4, kDataOffset);
  std::memcpy(p + 8, "V2.0", 4);
  bytes::storeBE32(p + 16, static_cast<uint32_t>(kDataOffset + kFrameBytes));
  bytes::storeBE32(p + 24, 1664);  // generic header size
  bytes::storeBE32(p + 28, 384);   // industry header size
  bytes::storeBE16(p + 768, 0);    // orientation
  bytes::storeBE16(p + 770, 1);    // one image element
  bytes::storeBE32(p + 772, kWidth);
  bytes::storeBE32(p + 776, kHeight);
  bytes::storeBE32(p + 792, 1023);  // reference high data code
  p[800] = 50;                      // RGB
  p[801] = 2;                       // linear
  p[802] = 2;
  p[803] = 10;
  bytes::storeBE16(p + 804, 1);  // packing: filled, method A
  bytes::storeBE16(p + 806, 0);  // no run-length encoding
  bytes::storeBE32(p + 808, kDataOffset);
  bytes::storeBE32(p + 1920, 0x01000000u);  // timecode 01:00:00:00
  return h;
}

// Frames share one pixel pattern; each gets a few words of its own.
std::string makeSequence(const std::string& folder, int frames) {
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> file = dpxHeader();
  file.resize(kDataOffset + kFrameBytes);
  for (size_t i = 0; i < kFrameBytes / 4; ++i) {
    const auto r = static_cast<uint32_t>((i * 37) & 0x3FF);
    const auto g = static_cast<uint32_t>((i / kWidth * 3) & 0x3FF);
    const auto b = static_cast<uint32_t>((i * 11 + 500) & 0x3FF);
    bytes::storeBE32(file.data() + kDataOffset + 4 * i, (r << 22) | (g << 12) | (b << 2));
  }
  for (int n = 1; n <= frames; ++n) {
    for (size_t k = 0; k < 64; ++k) bytes::storeBE32(file.data() + kDataOffset + 4 * k, static_cast<uint32_t>(n) << 22);
    char name[32];
    std::snprintf(name, sizeof name, "/shot.%04d.dpx", n);
    const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
      std::perror("writing a frame");
      std::exit(1);
    }
    ::close(fd);
  }
  return folder + "/shot.0001.dpx";
}

// The re-executed child: one translation, exit status 0 when the movie was
// written.
int convertOne(const std::string& startFrame, const std::string& outFolder, bool reference) {
  SequenceJob job;
  job.startFrame = startFrame;
  job.movieName = "movie";
  job.outputFolder = outFolder;
  job.referenceMovie = reference;
  job.frameRateIndex = kFrameRate24;
  job.sourceName = "A001";
  const auto target = TranslateSequence(job, nullptr).moviePath;
  return target && std::filesystem::exists(*target) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--convert") {
    return convertOne(argv[2], argv[3], std::string(argv[4]) == "ref");
  }
  if (argc == 2 && std::string(argv[1]) == "--idle") return 0;

  int frames = 60;
  int runs = 3;
  std::string base = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--frames") frames = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--dir") base = argv[i + 1];
  }
  std::string scratch = base + "/seq2mov-convert-bench-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string seq = scratch + "/seq";
  const std::string out = scratch + "/out";
  std::filesystem::create_directories(out);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::printf("writing %d frames of %ux%u (%.1f MB each) into %s\n", frames, kWidth, kHeight,
              static_cast<double>(kFrameBytes + kDataOffset) / 1e6, seq.c_str());
  const std::string start = makeSequence(seq, frames);
  std::vector<std::string> catArgs = {"/bin/cat"};
  for (int n = 1; n <= frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/shot.%04d.dpx", n);
    catArgs.push_back(seq + name);
  }
  ::sync();

  struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::string stdoutFile;
    std::string result;  // the file it makes ("*.mov": the movie the translator named)
  };
  const auto resultOf = [&out](const Contender& c) {
    if (c.result != "*.mov") return c.result;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out, ec)) {
      if (e.path().extension() == ".mov") return e.path().string();
    }
    return std::string();
  };
  const std::vector<Contender> contenders = {
      {"cat", catArgs, out + "/all.raw", out + "/all.raw"},
      {"self", {self, "--convert", start, out, "self"}, "", "*.mov"},
      {"ref", {self, "--convert", start, out, "ref"}, "", "*.mov"},
      {"ffmpeg",
       {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-framerate", "24", "-i", seq + "/shot.%04d.dpx", "-c:v",
        "r10k", out + "/ffmpeg.mov"},
       "",
       out + "/ffmpeg.mov"},
      {"idle", {self, "--idle"}, "", ""},
  };

  std::map<std::string, std::vector<Measure>> results;
  std::map<std::string, std::string> checks;
  for (int r = 0; r < runs; ++r) {
    for (const auto& c : contenders) {
      const Measure m = runChild(c.argv, c.stdoutFile);
      if (m.status != 0) std::fprintf(stderr, "%s ended with status %d\n", c.name.c_str(), m.status);
      results[c.name].push_back(m);
      const std::string made = resultOf(c);
      if (r == runs - 1 && !c.result.empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(made, ec);
        std::string check = ec ? "no output" : std::to_string(size) + " bytes";
        if (!ec && c.name != "cat") check += ", " + probedFrames(made, c.name == "ref") + " frames by ffprobe";
        checks[c.name] = check;
      }
      if (!made.empty()) std::filesystem::remove(made);
      ::sync();
    }
  }

  const double bytes = static_cast<double>(frames) * static_cast<double>(kFrameBytes + kDataOffset);
  const auto& floor = results["cat"];
  std::vector<double> floorWall, floorCpu;
  for (const auto& m : floor) {
    floorWall.push_back(m.wall);
    floorCpu.push_back(m.cpu);
  }
  const double catWall = median(floorWall);
  const double catCpu = median(floorCpu);
  std::printf("\n%d frames, %.0f MB of frame files, median of %d runs\n", frames, bytes / 1e6, runs);
  std::printf("%-8s %9s %9s %9s %9s %9s %9s %10s  %s\n", "", "wall s", "cpu s", "user s", "sys s", "wall/cat",
              "cpu/cat", "peak RSS", "output");
  for (const auto& c : contenders) {
    std::vector<double> wall, cpu, user, sys;
    long rss = 0;
    for (const auto& m : results[c.name]) {
      wall.push_back(m.wall);
      cpu.push_back(m.cpu);
      user.push_back(m.user);
      sys.push_back(m.sys);
      rss = std::max(rss, m.maxRssKiB);
    }
    std::printf("%-8s %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %6.1f MiB  %s\n", c.name.c_str(), median(wall), median(cpu),
                median(user), median(sys), median(wall) / catWall, catCpu > 0 ? median(cpu) / catCpu : 0.0,
                static_cast<double>(rss) / 1024.0, checks[c.name].c_str());
  }
  std::printf("one frame buffer is %.1f MiB; self-contained throughput %.0f MB/s\n",
              static_cast<double>(kFrameBytes) / 1048576.0, bytes / 1e6 / [&] {
                std::vector<double> w;
                for (const auto& m : results["self"]) w.push_back(m.wall);
                return median(w);
              }());
  std::filesystem::remove_all(scratch);
  return 0;
}
