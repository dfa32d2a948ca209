// Whole-program conversion figures, side by side in one run, each section
// against its own yardstick:
//
//   floor     60 frames of 2048x1556: a read/write copy loop of the same
//             pixel bytes (1 MiB buffer) as the floor, the same loop with
//             an fsync before close (seq2mov makes each movie durable
//             before it takes its path), the loop with reading overlapped
//             with writing (a reader thread filling three 1 MiB buffers),
//             copy_file_range, cat of the frame files, ffmpeg -c:v r10k,
//             seq2mov self-contained and reference;
//   xfs       the same frames on a loop-mounted XFS with reflink (root only;
//             skipped with a message otherwise), with their pixel data at
//             1664 (ffmpeg), 2048 (the DPX header's size) and 8192
//             (ImageMagick): each contender is timed until its data is on
//             disk (sync -f after it), and the file system's used space is
//             read before and after;
//   jobs      8 sequences in one call with -j 1 and -j 8, and as 8 parallel
//             calls of one sequence each;
//   small     20,000 frames of 64x48, self-contained and reference, against
//             the copy loop and, for the reference movie, a header loop
//             (open, read 2 KiB, close per frame, 300 bytes written per
//             frame); inspect of both movies against a stat of every frame;
//   md5       --checksums=md5 against a plain conversion on 2 cores
//             (taskset -c 0,1);
//   syscalls  system calls per frame of both kinds of movie (strace -c -f);
//   deep      frames of 2048x1556 16-bit RGB, big-endian (copied as they
//             are into 'b48r') and little-endian (byte-swapped while
//             copied), self-contained, against the copy loop of the same
//             bytes.
//
// Every contender is a child process: wall time around fork and wait, CPU
// time from wait4. Contenders take turns run by run and medians are shown.
// The frames are written once and sit in the page cache for all contenders.
//
//   bench_conversion_paths [--sections floor,xfs,jobs,small,md5,syscalls,deep]
//       [--runs R] [--frames N] [--dir FOLDER] [--seq2mov PATH] [--baseline PATH]
//   bench_conversion_paths --make-sequence FOLDER FRAMES WIDTH HEIGHT
//
// --baseline names a second seq2mov (an older build) measured beside the
// first in every section.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildRuns.h"
#include "platform/ByteOrder.h"

#ifndef SEQ2MOV_CLI
#define SEQ2MOV_CLI "seq2mov"
#endif

namespace {

namespace fs = std::filesystem;
using bench::capture;
using bench::Measure;
using bench::median;
using bench::probedFrames;
using bench::runChild;

constexpr uint32_t kDataOffset = 8192;

// A big-endian 10-bit RGB DPX file (filled words, method A) with a timecode,
// its pixel data at 8192 as film scanners and ImageMagick write them, or at
// dataOffset (below 2048 the pixels cover the header's later fields, as in
// ffmpeg's files).
std::vector<uint8_t> dpxFile(uint32_t width, uint32_t height, uint32_t dataOffset = kDataOffset) {
  const size_t frameBytes = size_t{width} * height * 4;
  std::vector<uint8_t> file(dataOffset + frameBytes, 0);
  uint8_t* p = file.data();
  bytes::storeBE32(p + 0, 0x53445058u);  // "SDPX"
  bytes::storeBE32(p + 4, dataOffset);
  std::memcpy(p + 8, "V2.0", 4);
  bytes::storeBE32(p + 16, static_cast<uint32_t>(file.size()));
  bytes::storeBE32(p + 24, 1664);
  bytes::storeBE32(p + 28, 384);
  bytes::storeBE16(p + 770, 1);
  bytes::storeBE32(p + 772, width);
  bytes::storeBE32(p + 776, height);
  bytes::storeBE32(p + 792, 1023);
  p[800] = 50;
  p[801] = 2;
  p[802] = 2;
  p[803] = 10;
  bytes::storeBE16(p + 804, 1);
  bytes::storeBE32(p + 808, dataOffset);
  bytes::storeBE32(p + 1920, 0x01000000u);
  for (size_t i = 0; i < frameBytes / 4; ++i) {
    const auto r = static_cast<uint32_t>((i * 37) & 0x3FF);
    const auto g = static_cast<uint32_t>((i / width * 3) & 0x3FF);
    const auto b = static_cast<uint32_t>((i * 11 + 500) & 0x3FF);
    bytes::storeBE32(p + dataOffset + 4 * i, (r << 22) | (g << 12) | (b << 2));
  }
  return file;
}

// A 16-bit RGB DPX file (method A) in either byte order, pixels at 8192.
std::vector<uint8_t> dpx16File(uint32_t width, uint32_t height, bool bigEndian) {
  const size_t frameBytes = size_t{width} * height * 6;
  std::vector<uint8_t> file(kDataOffset + frameBytes, 0);
  uint8_t* p = file.data();
  const auto put32 = [&](size_t at, uint32_t v) {
    bigEndian ? bytes::storeBE32(p + at, v) : bytes::storeLE32(p + at, v);
  };
  const auto put16 = [&](size_t at, uint16_t v) {
    p[at + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    p[at + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
  };
  put32(0, 0x53445058u);
  put32(4, kDataOffset);
  std::memcpy(p + 8, "V2.0", 4);
  put32(16, static_cast<uint32_t>(file.size()));
  put16(770, 1);
  put32(772, width);
  put32(776, height);
  p[800] = 50;
  p[803] = 16;
  put16(804, 1);
  put32(808, kDataOffset);
  put32(1920, 0x01000000u);
  for (size_t i = 0; i < frameBytes / 2; ++i) put16(kDataOffset + 2 * i, static_cast<uint16_t>(i * 37));
  return file;
}

struct Sequence {
  std::string folder;
  std::vector<std::string> files;
  uint64_t pixelBytes = 0;  // one frame's
  uint32_t dataOffset = kDataOffset;
  std::string start() const { return files.front(); }
};

// Frames shot.0001.dpx ... in folder, each with a few words of its own;
// 10-bit RGB words with their pixels at dataOffset, or 16-bit RGB in the
// byte order asked (pixels at the usual offset).
Sequence makeSequence(const std::string& folder, int frames, uint32_t width, uint32_t height,
                      uint32_t dataOffset = kDataOffset, std::optional<bool> deepBigEndian = std::nullopt) {
  fs::create_directories(folder);
  if (deepBigEndian) dataOffset = kDataOffset;
  std::vector<uint8_t> file = deepBigEndian ? dpx16File(width, height, *deepBigEndian) : dpxFile(width, height, dataOffset);
  Sequence seq;
  seq.folder = folder;
  seq.dataOffset = dataOffset;
  seq.pixelBytes = size_t{width} * height * (deepBigEndian ? 6 : 4);
  for (int n = 1; n <= frames; ++n) {
    for (size_t k = 0; k < 16; ++k) bytes::storeBE32(file.data() + dataOffset + 4 * k, static_cast<uint32_t>(n) << 12);
    char name[32];
    std::snprintf(name, sizeof name, "/shot.%05d.dpx", n);
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
      std::perror("writing a frame");
      std::exit(1);
    }
    ::close(fd);
    seq.files.push_back(path);
  }
  return seq;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The floor: the same pixel bytes through user memory, 1 MiB at a time, into
// one output file.
// With kernel, copy_file_range moves them instead, without user memory;
// with durable, the output is fsync'ed before it is closed, as seq2mov does
// with a movie before it takes the movie's place.
int copyLoop(bool kernel, bool durable, const std::string& out, uint64_t offset, uint64_t length, int argc,
             char** argv, int first) {
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0) return 1;
  std::vector<char> buffer(size_t{1} << 20);
  for (int i = first; i < argc; ++i) {
    const int in = ::open(argv[i], O_RDONLY);
    if (in < 0 || ::lseek(in, static_cast<off_t>(offset), SEEK_SET) < 0) return 1;
    uint64_t left = length;
    while (kernel && left > 0) {
      const ssize_t n = ::copy_file_range(in, nullptr, o, nullptr, left, 0);
      if (n <= 0) return 1;
      left -= static_cast<uint64_t>(n);
    }
    while (left > 0) {
      const ssize_t n = ::read(in, buffer.data(), std::min<uint64_t>(buffer.size(), left));
      if (n <= 0 || ::write(o, buffer.data(), static_cast<size_t>(n)) != n) return 1;
      left -= static_cast<uint64_t>(n);
    }
    ::close(in);
  }
  if (durable && ::fsync(o) != 0) return 1;
  return ::close(o) == 0 ? 0 : 1;
}

// The floor of a reference movie: what discovery cannot do without (open
// every frame, read its 2 KiB header, close it) and about what a movie's
// header holds per frame (300 bytes: a data reference with its path and a
// sample's entries), written to out.
int headerLoop(const std::string& out, int argc, char** argv, int first) {
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0) return 1;
  char header[2048];
  char entry[300] = {};
  for (int i = first; i < argc; ++i) {
    const int in = ::open(argv[i], O_RDONLY);
    if (in < 0 || ::read(in, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 1;
    ::close(in);
    std::memcpy(entry, header, 16);
    if (::write(o, entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) return 1;
  }
  return ::close(o) == 0 ? 0 : 1;
}

// The least that saying which frames of a reference movie are missing
// takes: a stat of every frame file.
int statLoop(int argc, char** argv, int first) {
  struct stat st {};
  int missing = 0;
  for (int i = first; i < argc; ++i) missing += ::stat(argv[i], &st) != 0 ? 1 : 0;
  return missing == 0 ? 0 : 1;
}

// The copy loop with reading overlapped with writing: a reader thread fills
// three 1 MiB buffers in turn while this thread writes the ones it filled.
int overlappedCopyLoop(const std::string& out, uint64_t offset, uint64_t length, int argc, char** argv, int first) {
  constexpr size_t kPiece = size_t{1} << 20;
  constexpr size_t kBuffers = 3;
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0) return 1;
  std::vector<std::vector<char>> buffers(kBuffers, std::vector<char>(kPiece));
  std::vector<ssize_t> filled(kBuffers, 0);
  std::mutex mutex;
  std::condition_variable changed;
  // Pieces of all frames, counted from the first.
  const uint64_t pieces = static_cast<uint64_t>(argc - first) * ((length + kPiece - 1) / kPiece);
  uint64_t read = 0, written = 0;
  bool failed = false;
  std::thread reader([&] {
    uint64_t k = 0;
    for (int i = first; i < argc && !failed; ++i) {
      const int in = ::open(argv[i], O_RDONLY);
      for (uint64_t done = 0; done < length; done += kPiece, ++k) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return k - written < kBuffers || failed; });
          if (failed) break;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
        const ssize_t n = in < 0 ? -1 : ::pread(in, buffers[k % kBuffers].data(), want, static_cast<off_t>(offset + done));
        std::lock_guard<std::mutex> lock(mutex);
        filled[k % kBuffers] = n;
        read = k + 1;
        if (n != static_cast<ssize_t>(want)) failed = true;
        changed.notify_all();
      }
      if (in >= 0) ::close(in);
    }
  });
  for (uint64_t k = 0; k < pieces; ++k) {
    ssize_t n = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return read > k || failed; });
      if (read <= k) break;
      n = filled[k % kBuffers];
    }
    const bool ok = n > 0 && ::write(o, buffers[k % kBuffers].data(), static_cast<size_t>(n)) == n;
    std::lock_guard<std::mutex> lock(mutex);
    written = k + 1;
    if (!ok) failed = true;
    changed.notify_all();
    if (!ok) break;
  }
  reader.join();
  return ::close(o) == 0 && !failed ? 0 : 1;
}

// ---- one table of contenders ------------------------------------------------

struct Contender {
  std::string name;
  std::vector<std::string> argv;
  std::string stdoutFile;                          // where its standard output goes
  std::function<std::string()> result;             // the file it made, removed after each run
  std::function<std::string(const std::string&)> check;  // said of the last run's result
};

struct Row {
  std::vector<Measure> runs;
  std::string check;
};

struct Options {
  int runs = 5;
  int frames = 60;
  std::string base;
  std::string seq2mov = SEQ2MOV_CLI;
  std::string baseline;
  std::string self;
};

// Runs every contender runs times in turn. after(name, result, measure) may
// add to the measure (the time until the data is on disk) before the result
// is removed.
std::map<std::string, Row> runTable(const std::vector<Contender>& contenders, int runs,
                                    const std::function<void(const std::string&, const std::string&, Measure&)>& after =
                                        nullptr) {
  std::map<std::string, Row> rows;
  for (int r = 0; r < runs; ++r) {
    for (const auto& c : contenders) {
      Measure m = runChild(c.argv, c.stdoutFile);
      const std::string made = c.result ? c.result() : std::string();
      if (after) after(c.name, made, m);
      if (m.status != 0) std::fprintf(stderr, "  %s ended with status %d\n", c.name.c_str(), m.status);
      rows[c.name].runs.push_back(m);
      if (r == runs - 1 && c.check && !made.empty()) rows[c.name].check = c.check(made);
      if (!made.empty()) {
        std::error_code ec;
        fs::remove_all(made, ec);
      }
      ::sync();
    }
  }
  return rows;
}

void printTable(const std::vector<Contender>& contenders, std::map<std::string, Row>& rows, const std::string& yardstick,
                double perItems = 0, const char* perName = nullptr) {
  const auto med = [&rows](const std::string& n, double Measure::*f) {
    std::vector<double> v;
    for (const auto& m : rows[n].runs) v.push_back(m.*f);
    return median(v);
  };
  const double yWall = med(yardstick, &Measure::wall);
  const double yCpu = med(yardstick, &Measure::cpu);
  std::printf("  %-22s %9s %9s %9s %9s %8s %8s", "", "wall s", "cpu s", "user s", "sys s", "wall/y", "cpu/y");
  if (perName != nullptr) std::printf(" %10s", perName);
  std::printf("  (y = %s)\n", yardstick.c_str());
  for (const auto& c : contenders) {
    const double w = med(c.name, &Measure::wall);
    const double cpu = med(c.name, &Measure::cpu);
    std::printf("  %-22s %9.4f %9.4f %9.4f %9.4f %8.3f %8.3f", c.name.c_str(), w, cpu, med(c.name, &Measure::user),
                med(c.name, &Measure::sys), yWall > 0 ? w / yWall : 0.0, yCpu > 0 ? cpu / yCpu : 0.0);
    if (perName != nullptr) std::printf(" %10.2f", perItems > 0 ? w * 1e6 / perItems : 0.0);
    std::printf("  %s\n", rows[c.name].check.c_str());
  }
}

// The seq2mov binaries measured: the build's, and the baseline when given.
std::vector<std::pair<std::string, std::string>> seq2movs(const Options& o) {
  std::vector<std::pair<std::string, std::string>> v = {{"seq2mov", o.seq2mov}};
  if (!o.baseline.empty()) v.emplace_back("baseline", o.baseline);
  return v;
}

bool supportsOption(const std::string& binary, const std::string& option) {
  return capture("'" + binary + "' convert --help 2>&1").find(option) != std::string::npos;
}

// The movie a seq2mov run listed first on its standard output.
std::function<std::string()> listedMovie(const std::string& stdoutFile) {
  return [stdoutFile] { return firstLine(stdoutFile); };
}

// The copy loop of kind mode (--copy-loop, --kernel-copy, ...) of the
// sequence's pixel bytes into out/copy.raw.
std::vector<std::string> copyLoopArgs(const Options& o, const Sequence& seq, const std::string& out,
                                      const char* mode = "--copy-loop") {
  std::vector<std::string> args = {o.self, mode, out + "/copy.raw", std::to_string(seq.dataOffset),
                                   std::to_string(seq.pixelBytes)};
  args.insert(args.end(), seq.files.begin(), seq.files.end());
  return args;
}

// cat of the sequence's frame files.
std::vector<std::string> catArgs(const Sequence& seq) {
  std::vector<std::string> args = {"/bin/cat"};
  args.insert(args.end(), seq.files.begin(), seq.files.end());
  return args;
}

// A contender's result that is always the same file.
std::function<std::string()> fixedResult(const std::string& path) {
  return [path] { return path; };
}

// ---- sections ---------------------------------------------------------------

void floorSection(const Options& o, const std::string& scratch) {
  std::printf("\n== floor: %d frames of 2048x1556 on %s, warm cache, median of %d runs\n", o.frames,
              capture("stat -f -c %T '" + scratch + "'").c_str(), o.runs);
  const Sequence seq = makeSequence(scratch + "/floor", o.frames, 2048, 1556);
  const std::string out = scratch + "/floor-out";
  fs::create_directories(out);
  ::sync();
  const auto copied = fixedResult(out + "/copy.raw");
  std::vector<Contender> cs;
  cs.push_back({"copy loop", copyLoopArgs(o, seq, out), "", copied, nullptr});
  cs.push_back({"copy_file_range", copyLoopArgs(o, seq, out, "--kernel-copy"), "", copied, nullptr});
  cs.push_back({"copy loop + fsync", copyLoopArgs(o, seq, out, "--copy-loop-fsync"), "", copied, nullptr});
  cs.push_back({"copy, reader thread", copyLoopArgs(o, seq, out, "--copy-overlapped"), "", copied, nullptr});
  cs.push_back({"cat", catArgs(seq), out + "/cat.raw", fixedResult(out + "/cat.raw"), nullptr});
  cs.push_back({"ffmpeg r10k",
                {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-framerate", "24", "-i",
                 seq.folder + "/shot.%05d.dpx", "-c:v", "r10k", out + "/ffmpeg.mov"},
                "",
                fixedResult(out + "/ffmpeg.mov"),
                [](const std::string& m) { return probedFrames(m, false) + " frames by ffprobe"; }});
  for (const auto& [label, bin] : seq2movs(o)) {
    for (const bool ref : {false, true}) {
      const std::string listed = out + "/" + label + (ref ? "-ref" : "-self") + ".txt";
      cs.push_back({label + (ref ? " ref" : " self"),
                    {bin, "convert", ref ? "--reference" : "--self-contained", "-o", out, seq.start()},
                    listed,
                    listedMovie(listed),
                    [ref](const std::string& m) { return probedFrames(m, ref) + " frames by ffprobe"; }});
    }
    // Without the wait for the disk: against the floor, which does not wait either.
    if (supportsOption(bin, "--no-sync")) {
      const std::string listed = out + "/" + label + "-nosync.txt";
      cs.push_back({label + " self --no-sync",
                    {bin, "convert", "--self-contained", "--no-sync", "-o", out, seq.start()},
                    listed,
                    listedMovie(listed),
                    [](const std::string& m) { return probedFrames(m, false) + " frames by ffprobe"; }});
    }
  }
  auto rows = runTable(cs, o.runs);
  printTable(cs, rows, "copy loop", o.frames, "us/frame");
  fs::remove_all(seq.folder);
  fs::remove_all(out);
}

struct Mount {
  std::string image, point;
  bool mounted = false;
  ~Mount() {
    if (mounted) ::umount2(point.c_str(), 0);
    if (!image.empty()) ::unlink(image.c_str());
  }
};

uint64_t usedBytes(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return 0;
  return (uint64_t{s.f_blocks} - s.f_bfree) * s.f_frsize;
}

// The used space once it has settled: XFS frees a removed file's blocks in
// the background, after sync has returned.
uint64_t settledUsedBytes(const std::string& path) {
  ::sync();
  uint64_t last = usedBytes(path);
  for (int i = 0; i < 200; ++i) {
    ::usleep(10'000);
    const uint64_t now = usedBytes(path);
    if (now == last) return now;
    last = now;
  }
  return last;
}

void xfsSection(const Options& o, const std::string& scratch) {
  std::printf("\n== xfs: %d frames of 2048x1556 on a loop-mounted XFS with reflink, pixels at 1664, 2048 and 8192, "
              "timed until the data is on disk (sync -f), median of %d runs\n",
              o.frames, o.runs);
  if (::geteuid() != 0 || ::access("/usr/sbin/mkfs.xfs", X_OK) != 0) {
    std::printf("  skipped: needs root and mkfs.xfs to mount a loop file system\n");
    return;
  }
  Mount m;
  m.image = scratch + "/xfs.img";
  m.point = scratch + "/xfs";
  fs::create_directories(m.point);
  const uint64_t frameFile = kDataOffset + uint64_t{2048} * 1556 * 4;
  const uint64_t imageBytes = frameFile * static_cast<uint64_t>(o.frames) * 3 + (uint64_t{512} << 20);
  if (std::system(("truncate -s " + std::to_string(imageBytes) + " '" + m.image + "' && mkfs.xfs -q -f -m reflink=1 '" +
                   m.image + "' && mount -o loop '" + m.image + "' '" + m.point + "'")
                      .c_str()) != 0) {
    std::printf("  skipped: could not make and mount the XFS loop file system\n");
    return;
  }
  m.mounted = true;
  for (const uint32_t dataOffset : {1664u, 2048u, 8192u}) {
    std::printf("\n  -- pixels at %u\n", dataOffset);
    const Sequence seq = makeSequence(m.point + "/seq", o.frames, 2048, 1556, dataOffset);
    const std::string out = m.point + "/out";
    fs::create_directories(out);
    ::sync();
    const double frameBytes = static_cast<double>(seq.pixelBytes) * o.frames;

    std::vector<Contender> cs;
    cs.push_back({"copy loop + sync", copyLoopArgs(o, seq, out), "", fixedResult(out + "/copy.raw"), nullptr});
    cs.push_back({"cat + sync", catArgs(seq), out + "/cat.raw", fixedResult(out + "/cat.raw"), nullptr});
    std::vector<std::string> cp = {"/bin/cp", "--reflink=always"};
    cp.insert(cp.end(), seq.files.begin(), seq.files.end());
    cp.push_back(out + "/cp");
    cs.push_back({"cp --reflink + sync",
                  {"/bin/sh", "-c", "mkdir -p \"$0\" && exec \"$@\"", out + "/cp"},
                  "",
                  fixedResult(out + "/cp"),
                  nullptr});
    cs.back().argv.insert(cs.back().argv.end(), cp.begin(), cp.end());
    for (const auto& [label, bin] : seq2movs(o)) {
      const std::string listed = scratch + "/" + label + "-xfs.txt";
      cs.push_back({label + " self + sync",
                    {bin, "convert", "--self-contained", "-o", out, seq.start()},
                    listed,
                    listedMovie(listed),
                    [](const std::string& mv) { return probedFrames(mv, false) + " frames by ffprobe"; }});
    }
    std::map<std::string, std::vector<double>> growth;
    uint64_t before = 0;
    const auto afterRun = [&](const std::string& name, const std::string& made, Measure& me) {
      // The run's wall time goes on until sync -f has put its file on disk.
      const auto start = std::chrono::steady_clock::now();
      if (!made.empty()) runChild({"/usr/bin/sync", "-f", made});
      me.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      growth[name].push_back(static_cast<double>(settledUsedBytes(m.point)) - static_cast<double>(before));
    };
    // Used space is read once the previous output is gone and synced.
    std::map<std::string, Row> rows;
    for (int r = 0; r < o.runs; ++r) {
      for (const auto& c : cs) {
        before = settledUsedBytes(m.point);
        Measure me = runChild(c.argv, c.stdoutFile);
        const std::string made = c.result();
        afterRun(c.name, made, me);
        if (me.status != 0) std::fprintf(stderr, "  %s ended with status %d\n", c.name.c_str(), me.status);
        rows[c.name].runs.push_back(me);
        if (r == o.runs - 1 && c.check && !made.empty()) rows[c.name].check = c.check(made);
        std::error_code ec;
        if (!made.empty()) fs::remove_all(made, ec);
      }
    }
    printTable(cs, rows, "copy loop + sync");
    std::printf("  used space grown (median), against the frames' %.0f MB of pixels:\n", frameBytes / 1e6);
    for (const auto& c : cs) {
      const double g = median(growth[c.name]);
      std::printf("  %-22s %9.3f MB  %7.3f%%\n", c.name.c_str(), g / 1e6, 100.0 * g / frameBytes);
    }
    fs::remove_all(seq.folder);
    fs::remove_all(out);
  }
}

void jobsSection(const Options& o, const std::string& scratch) {
  const int frames = std::max(1, o.frames / 3);
  std::printf("\n== jobs: 8 sequences of %d frames of 2048x1556, self-contained, median of %d runs\n", frames, o.runs);
  std::vector<std::string> starts;
  for (int s = 1; s <= 8; ++s) starts.push_back(makeSequence(scratch + "/jobs/s" + std::to_string(s), frames, 2048, 1556).start());
  const std::string out = scratch + "/jobs-out";
  fs::create_directories(out);
  ::sync();
  std::vector<Contender> cs;
  const std::function<std::string()> everything = nullptr;
  for (const auto& [label, bin] : seq2movs(o)) {
    const bool jobs = supportsOption(bin, "--jobs");
    // Each way with and without waiting for the disk: with it, eight movies
    // flushing at once make the disk the limit of every way.
    std::vector<std::string> modes = {""};
    if (supportsOption(bin, "--no-sync")) modes.emplace_back("--no-sync");
    for (const std::string& mode : modes) {
      const std::string suffix = mode.empty() ? "" : " " + mode;
      for (const int j : {1, 8}) {
        if (j == 8 && !jobs) continue;
        std::vector<std::string> argv = {bin, "convert", "--self-contained", "--name", "folder", "-o", out};
        if (!mode.empty()) argv.push_back(mode);
        if (jobs) {
          argv.push_back("-j");
          argv.push_back(std::to_string(j));
        }
        argv.insert(argv.end(), starts.begin(), starts.end());
        cs.push_back({label + " -j " + std::to_string(j) + suffix, argv, "", everything, nullptr});
      }
      std::string script;
      for (const auto& s : starts) {
        script += "'" + bin + "' convert --self-contained " + mode + " --name folder -o '" + out + "' '" + s + "' & ";
      }
      script += "wait";
      cs.push_back({label + " 8 calls" + suffix, {"/bin/sh", "-c", script}, "", everything, nullptr});
    }
  }
  // Every run must leave the 8 movies; they are counted and removed.
  const auto afterRun = [out](const std::string& name, const std::string&, Measure& m) {
    int movies = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      movies += e.path().extension() == ".mov" ? 1 : 0;
      fs::remove(e.path());
    }
    if (movies != 8) {
      std::fprintf(stderr, "  %s made %d movies, not 8\n", name.c_str(), movies);
      m.status = m.status != 0 ? m.status : 1;
    }
  };
  auto rows = runTable(cs, o.runs, afterRun);
  printTable(cs, rows, cs.front().name);
  fs::remove_all(scratch + "/jobs");
  fs::remove_all(out);
}

void smallSection(const Options& o, const std::string& scratch) {
  constexpr int kFrames = 20000;
  std::printf("\n== small: %d frames of 64x48, median of %d runs\n", kFrames, o.runs);
  const Sequence seq = makeSequence(scratch + "/small", kFrames, 64, 48);
  const std::string out = scratch + "/small-out";
  fs::create_directories(out);
  ::sync();
  std::vector<Contender> cs;
  cs.push_back({"copy loop", copyLoopArgs(o, seq, out), "", fixedResult(out + "/copy.raw"), nullptr});
  cs.push_back({"copy_file_range", copyLoopArgs(o, seq, out, "--kernel-copy"), "", fixedResult(out + "/copy.raw"), nullptr});
  cs.push_back({"copy loop + fsync", copyLoopArgs(o, seq, out, "--copy-loop-fsync"), "", fixedResult(out + "/copy.raw"),
                nullptr});
  std::vector<std::string> headerArgs = {o.self, "--header-loop", out + "/headers.raw", "-", "-"};
  headerArgs.insert(headerArgs.end(), seq.files.begin(), seq.files.end());
  cs.push_back({"header loop", headerArgs, "", fixedResult(out + "/headers.raw"), nullptr});
  for (const auto& [label, bin] : seq2movs(o)) {
    for (const bool ref : {false, true}) {
      const std::string listed = scratch + "/" + label + (ref ? "-ref" : "-self") + "-small.txt";
      cs.push_back({label + (ref ? " ref" : " self"),
                    {bin, "convert", ref ? "--reference" : "--self-contained", "-o", out, seq.start()},
                    listed,
                    listedMovie(listed),
                    [ref](const std::string& m) { return probedFrames(m, ref) + " frames by ffprobe"; }});
    }
    const std::string listed = scratch + "/" + label + "-nosync-small.txt";
    cs.push_back({label + " self --no-sync",
                  {bin, "convert", "--self-contained", "--no-sync", "-o", out, seq.start()},
                  listed,
                  listedMovie(listed),
                  nullptr});
  }
  auto rows = runTable(cs, o.runs);
  printTable(cs, rows, "copy loop", kFrames, "us/frame");
  std::printf("  against the copy loop + fsync (a durable conversion's floor):\n");
  printTable(cs, rows, "copy loop + fsync", kFrames, "us/frame");
  std::printf("  against the header loop:\n");
  printTable(cs, rows, "header loop", kFrames, "us/frame");

  // Inspecting the movies: kept ones, made once.
  std::printf("\n  -- inspect of the movies of those frames\n");
  std::vector<Contender> is;
  std::vector<std::string> statArgs = {o.self, "--stat-loop", "-", "-", "-"};
  statArgs.insert(statArgs.end(), seq.files.begin(), seq.files.end());
  is.push_back({"stat loop", statArgs, "", nullptr, nullptr});
  for (const auto& [label, bin] : seq2movs(o)) {
    for (const bool ref : {false, true}) {
      const std::string movie = out + "/" + label + (ref ? "-ref" : "-self") + ".mov";
      const std::string listed = scratch + "/inspect-made.txt";
      runChild({bin, "convert", ref ? "--reference" : "--self-contained", "-o", out, seq.start()}, listed);
      fs::rename(firstLine(listed), movie);
      is.push_back({label + " inspect" + (ref ? " ref" : " self"), {bin, "inspect", movie}, "/dev/null", nullptr,
                    nullptr});
    }
  }
  auto irows = runTable(is, o.runs);
  printTable(is, irows, "stat loop", kFrames, "us/frame");
  const auto med = [&irows](const std::string& n) {
    std::vector<double> v;
    for (const auto& m : irows[n].runs) v.push_back(m.wall);
    return median(v);
  };
  for (const auto& [label, bin] : seq2movs(o)) {
    const double floor = med(label + " inspect self") + med("stat loop");
    std::printf("  %s inspect ref / (inspect self + stat loop): %.4f / %.4f = %.3f\n", label.c_str(),
                med(label + " inspect ref"), floor, floor > 0 ? med(label + " inspect ref") / floor : 0.0);
  }
  fs::remove_all(seq.folder);
  fs::remove_all(out);
}

// --checksums=md5 against a plain conversion with only two cores to run on.
void md5Section(const Options& o, const std::string& scratch) {
  std::printf("\n== md5: %d frames of 2048x1556 on 2 cores (taskset -c 0,1), median of %d runs\n", o.frames, o.runs);
  if (::access("/usr/bin/taskset", X_OK) != 0) {
    std::printf("  skipped: taskset is not installed\n");
    return;
  }
  const Sequence seq = makeSequence(scratch + "/md5", o.frames, 2048, 1556);
  const std::string out = scratch + "/md5-out";
  fs::create_directories(out);
  ::sync();
  std::vector<Contender> cs;
  cs.push_back({"copy loop", {"/usr/bin/taskset", "-c", "0,1"}, "", fixedResult(out + "/copy.raw"), nullptr});
  const auto loop = copyLoopArgs(o, seq, out);
  cs.back().argv.insert(cs.back().argv.end(), loop.begin(), loop.end());
  for (const auto& [label, bin] : seq2movs(o)) {
    for (const bool md5 : {false, true}) {
      const std::string listed = scratch + "/" + label + (md5 ? "-md5" : "-plain") + ".txt";
      std::vector<std::string> argv = {"/usr/bin/taskset", "-c", "0,1", bin, "convert", "--self-contained"};
      if (md5) argv.emplace_back("--checksums=md5");
      argv.insert(argv.end(), {"-o", out, seq.start()});
      const std::function<std::string()> movie = listedMovie(listed);
      // The manifest goes with the movie.
      cs.push_back({label + (md5 ? " --checksums=md5" : " plain"), argv, listed,
                    [movie, md5] {
                      const std::string m = movie();
                      if (md5) {
                        std::error_code ec;
                        fs::remove(m + ".md5", ec);
                      }
                      return m;
                    },
                    nullptr});
    }
  }
  auto rows = runTable(cs, o.runs);
  printTable(cs, rows, cs[1].name, o.frames, "us/frame");
  fs::remove_all(seq.folder);
  fs::remove_all(out);
}

void deepSection(const Options& o, const std::string& scratch) {
  std::printf("\n== deep: %d frames of 2048x1556 16-bit RGB, warm cache, median of %d runs\n", o.frames, o.runs);
  for (const bool big : {true, false}) {
    const std::string kind = big ? "big-endian (direct)" : "little-endian (swapped)";
    std::printf("  %s\n", kind.c_str());
    const Sequence seq = makeSequence(scratch + "/deep", o.frames, 2048, 1556, kDataOffset, big);
    const std::string out = scratch + "/deep-out";
    fs::create_directories(out);
    ::sync();
    std::vector<Contender> cs;
    cs.push_back({"copy loop", copyLoopArgs(o, seq, out), "", fixedResult(out + "/copy.raw"), nullptr});
    // seq2mov makes its movie durable before it takes its path.
    cs.push_back({"copy loop + fsync", copyLoopArgs(o, seq, out, "--copy-loop-fsync"), "",
                  fixedResult(out + "/copy.raw"), nullptr});
    for (const auto& [label, bin] : seq2movs(o)) {
      const std::string listed = out + "/" + label + "-deep.txt";
      cs.push_back({label + " self", {bin, "convert", "--self-contained", "-o", out, seq.start()}, listed,
                    listedMovie(listed),
                    [](const std::string& m) { return probedFrames(m, false) + " frames by ffprobe"; }});
    }
    auto rows = runTable(cs, o.runs);
    printTable(cs, rows, "copy loop", o.frames, "us/frame");
    fs::remove_all(seq.folder);
    fs::remove_all(out);
  }
}

void syscallSection(const Options& o, const std::string& scratch) {
  constexpr int kFrames = 2000;
  std::printf("\n== syscalls: strace -c -f of a conversion of %d frames of 64x48\n", kFrames);
  if (::access("/usr/bin/strace", X_OK) != 0) {
    std::printf("  skipped: strace is not installed\n");
    return;
  }
  const Sequence seq = makeSequence(scratch + "/calls", kFrames, 64, 48);
  const std::string out = scratch + "/calls-out";
  fs::create_directories(out);
  for (const auto& [label, bin] : seq2movs(o)) {
    for (const bool ref : {false, true}) {
      const std::string summary = scratch + "/strace.txt";
      const std::string listed = scratch + "/strace-listed.txt";
      runChild({"/usr/bin/strace", "-c", "-f", "-o", summary, bin, "convert", ref ? "--reference" : "--self-contained",
                "-o", out, seq.start()},
               listed);
      // "total" line: % time, seconds, usecs/call, calls, errors, syscall.
      std::ifstream in(summary);
      std::string line;
      std::vector<std::pair<long, std::string>> calls;
      long total = 0;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const std::string name = w.back();
        const long count = std::atol(w[3].c_str());
        if (name == "total") {
          total = count;
        } else {
          calls.emplace_back(count, name);
        }
      }
      std::sort(calls.rbegin(), calls.rend());
      std::printf("  %-16s %6.1f calls per frame:", (label + (ref ? " ref" : " self")).c_str(),
                  static_cast<double>(total) / kFrames);
      for (size_t i = 0; i < calls.size() && i < 8; ++i) {
        std::printf(" %s %.2f", calls[i].second.c_str(), static_cast<double>(calls[i].first) / kFrames);
      }
      std::printf("\n");
      std::error_code ec;
      fs::remove(firstLine(listed), ec);
    }
  }
  fs::remove_all(seq.folder);
  fs::remove_all(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 5 ? argv[1] : "";
  if (mode == "--copy-overlapped") {
    return overlappedCopyLoop(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), argc,
                              argv, 5);
  }
  if (mode == "--header-loop") return headerLoop(argv[2], argc, argv, 5);
  if (mode == "--stat-loop") return statLoop(argc, argv, 5);
  if (mode == "--copy-loop" || mode == "--kernel-copy" || mode == "--copy-loop-fsync") {
    return copyLoop(mode == "--kernel-copy", mode == "--copy-loop-fsync", argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10), argc, argv, 5);
  }
  if (argc == 6 && std::string(argv[1]) == "--make-sequence") {
    // For looking at one conversion by hand: FOLDER FRAMES WIDTH HEIGHT.
    makeSequence(argv[2], std::atoi(argv[3]), static_cast<uint32_t>(std::atoi(argv[4])),
                 static_cast<uint32_t>(std::atoi(argv[5])));
    return 0;
  }
  Options o;
  o.base = fs::temp_directory_path().string();
  std::string sections = "floor,xfs,jobs,small,md5,syscalls,deep";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const std::string value = argv[i + 1];
    if (opt == "--runs") o.runs = std::max(1, std::atoi(value.c_str()));
    else if (opt == "--frames") o.frames = std::max(3, std::atoi(value.c_str()));
    else if (opt == "--dir") o.base = value;
    else if (opt == "--seq2mov") o.seq2mov = value;
    else if (opt == "--baseline") o.baseline = value;
    else if (opt == "--sections") sections = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: see the comment at the top of bench/conversion_paths.cpp\n");
    return 2;
  }
  o.self = fs::read_symlink("/proc/self/exe").string();
  std::string scratch = o.base + "/seq2mov-paths-bench-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("seq2mov: %s%s%s\n", o.seq2mov.c_str(), o.baseline.empty() ? "" : "; baseline: ",
              o.baseline.c_str());
  std::set<std::string> wanted;
  std::stringstream list(sections);
  for (std::string s; std::getline(list, s, ',');) wanted.insert(s);
  if (wanted.count("floor")) floorSection(o, scratch);
  if (wanted.count("xfs")) xfsSection(o, scratch);
  if (wanted.count("jobs")) jobsSection(o, scratch);
  if (wanted.count("small")) smallSection(o, scratch);
  if (wanted.count("md5")) md5Section(o, scratch);
  if (wanted.count("syscalls")) syscallSection(o, scratch);
  if (wanted.count("deep")) deepSection(o, scratch);
  fs::remove_all(scratch);
  return 0;
}
