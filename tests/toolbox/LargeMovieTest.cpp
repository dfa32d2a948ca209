// Movies whose sample data pass 4 GiB, written for real through the toolbox
// and read back by ffprobe/ffmpeg; and writes that fail part way (a file size
// limit, a full file system) in a process of their own, so that the failure
// is the operating system's and not one staged inside the writer.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>

#include "support/AtomParser.h"
#include "WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

constexpr uint16_t kWidth = 2048;
constexpr uint16_t kHeight = 1556;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * kHeight * 4;
constexpr uint64_t k4GiB = uint64_t{1} << 32;
const std::string kStbl = "moov/trak/mdia/minf/stbl";

uint64_t freeBytesAt(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return uint64_t{st.f_bavail} * st.f_frsize;
}

// Frame n is one shared pattern with its first and last 16 bytes made its
// own, so that every frame is told apart while the writing stays cheap.
void stampFrame(uint8_t* frame, uint32_t n) {
  for (uint32_t k = 0; k < 4; ++k) {
    bytes::storeBE32(frame + 4 * k, pixelWord(1000 + n, k));
    bytes::storeBE32(frame + kFrameBytes - 16 + 4 * k, pixelWord(2000 + n, k));
  }
}

std::vector<uint8_t> expectedFrame(const std::vector<uint8_t>& pattern, uint32_t n) {
  std::vector<uint8_t> f = pattern;
  stampFrame(f.data(), n);
  return f;
}

// Where sample `index` (from 0) lies in the file, worked out from the
// sample-to-chunk rows, chunk offsets and sample sizes as a reader does.
std::optional<uint64_t> sampleOffset(const AtomParser& p, uint32_t index) {
  const auto rows = p.stsc(kStbl);
  const auto offsets = p.chunkOffsets(kStbl);
  const auto sizes = p.sampleSizes(kStbl);
  uint32_t sample = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint32_t lastChunk = r + 1 < rows.size() ? rows[r + 1].firstChunk - 1 : static_cast<uint32_t>(offsets.size());
    for (uint32_t c = rows[r].firstChunk; c <= lastChunk && c >= 1 && c <= offsets.size(); ++c) {
      uint64_t at = offsets[c - 1];
      for (uint32_t s = 0; s < rows[r].samplesPerChunk && sample < sizes.size(); ++s, ++sample) {
        if (sample == index) return at;
        at += sizes[sample];
      }
    }
  }
  return std::nullopt;
}

// The one frame that ffmpeg shows at a time, decoded to gbrp10le.
std::vector<uint8_t> decodeFrameAt(const std::string& movie, const std::string& seconds) {
  testsupport::TempDir tmp;
  const std::string out = tmp.file("frame.raw");
  const int rc = testsupport::run("/usr/bin/ffmpeg -v error -nostdin -ss " + seconds + " -i " +
                                  testsupport::shellQuote(movie) +
                                  " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt gbrp10le " +
                                  testsupport::shellQuote(out) + " 2>&1");
  EXPECT_EQ(rc, 0) << "ffmpeg failed on " << movie;
  return testsupport::readFile(out);
}

}  // namespace

// 340 frames of 2048x1556 R10k: 4.33 GB of samples, the first of them below
// 4 GiB and the last ones above it.
TEST(LargeMovie, FramesPast4GiBAreStoredAndReadBackByPeers) {
  constexpr uint32_t kFrames = 340;
  static_assert(kFrames * kFrameBytes > k4GiB + 2 * kFrameBytes, "the movie must pass 4 GiB");
  testsupport::TempDir dir;
  const uint64_t needed = uint64_t{10} << 30;
  const uint64_t available = freeBytesAt(dir.path());
  if (available < needed) {
    GTEST_SKIP() << "writing a movie past 4 GiB needs 10 GiB free in " << dir.path() << "; only "
                 << (available >> 20) << " MiB are";
  }
  const std::string path = dir.file("big.mov");

  const std::vector<uint8_t> pattern = frameBytes(kWidth, kHeight, 7);
  Handle frame = handleWith(pattern);
  ImageDescriptionHandle desc = r10kDescription(kWidth, kHeight);
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(createMovieAt(path, &dh, &movie), noErr);
  SetMovieTimeScale(movie, 25);
  Track track = NewMovieTrack(movie, Fixed{kWidth} << 16, Fixed{kHeight} << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 25, nullptr, 0);
  ASSERT_NE(media, nullptr);
  ASSERT_EQ(BeginMediaEdits(media), noErr);
  for (uint32_t n = 0; n < kFrames; ++n) {
    stampFrame(reinterpret_cast<uint8_t*>(*frame), n);
    ASSERT_EQ(AddMediaSample(media, frame, 0, kFrameBytes, 1, asSample(desc), 1, 0, nullptr), noErr) << "frame " << n;
  }
  ASSERT_EQ(EndMediaEdits(media), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
  DisposeHandle(frame);
  DisposeHandle(AsHandle(desc));

  // ftyp, then the mdat whose header grew into the 'wide' atom before it,
  // then the movie header; nothing after it.
  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  const auto& top = p.topLevel();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].typeString(), "ftyp");
  EXPECT_EQ(top[1].typeString(), "mdat");
  EXPECT_EQ(top[1].headerSize, 16u);
  EXPECT_EQ(top[1].size, 16 + kFrames * kFrameBytes);
  EXPECT_EQ(top[2].typeString(), "moov");
  EXPECT_EQ(top[2].fileOffset + top[2].size, std::filesystem::file_size(path));

  // Every frame is a chunk of its own, so chunk offsets pass 4 GiB and the
  // table is the 64-bit one.
  const auto chunks = p.chunkOffsets(kStbl);
  ASSERT_EQ(chunks.size(), static_cast<size_t>(kFrames));
  EXPECT_GE(chunks.back(), k4GiB);
  EXPECT_TRUE(p.find(kStbl + "/co64").has_value());
  EXPECT_FALSE(p.find(kStbl + "/stco").has_value());
  ASSERT_EQ(p.sampleSizes(kStbl), std::vector<uint32_t>(kFrames, static_cast<uint32_t>(kFrameBytes)));
  // The samples on both sides of 4 GiB, the one across it and the last hold
  // exactly their frames.
  const auto firstData = sampleOffset(p, 0);
  ASSERT_TRUE(firstData);
  const auto across = static_cast<uint32_t>((k4GiB - *firstData) / kFrameBytes);
  for (const uint32_t n : {0u, across - 1, across, across + 1, kFrames - 1}) {
    const auto at = sampleOffset(p, n);
    ASSERT_TRUE(at) << "sample " << n;
    EXPECT_EQ(*at, *firstData + n * kFrameBytes) << "sample " << n;
    EXPECT_TRUE(p.fileBytes(*at, kFrameBytes) == expectedFrame(pattern, n)) << "sample " << n << " at " << *at;
  }

  // ffprobe reads and decodes every frame, and ffmpeg shows the last one.
  const auto probe = ffprobe(path, "-count_packets");
  ASSERT_FALSE(probe["streams"].empty());
  const auto& video = probe["streams"][0];
  EXPECT_EQ(video["codec_tag_string"], "R10k");
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["height"], kHeight);
  EXPECT_EQ(video["nb_frames"], std::to_string(kFrames));
  EXPECT_EQ(video["nb_read_packets"], std::to_string(kFrames));
  EXPECT_EQ(video["nb_read_frames"], std::to_string(kFrames));
  std::ostringstream lastTime;
  lastTime << (kFrames - 1) / 25 << "." << std::setw(2) << std::setfill('0') << (kFrames - 1) % 25 * 4;
  const auto decoded = decodeFrameAt(path, lastTime.str());
  EXPECT_TRUE(decoded == planarFromBigEndianWords(expectedFrame(pattern, kFrames - 1)))
      << "decoded " << decoded.size() << " bytes at " << lastTime.str() << " s";
}

// ---- Writes that fail part way ---------------------------------------------

namespace {

// What a child process that wrote a movie saw and found afterwards; plain
// data so that it crosses a pipe.
struct WriteOutcome {
  int32_t samplesAdded = -1;     // before the first AddMediaSample that failed
  int32_t addStatus = 0;         // that failure (0 when all were added)
  int32_t movieStatus = 0;       // AddMovieToStorage
  int32_t closeStatus = 0;       // CloseMovieStorage
  int32_t descriptorsLeft = -1;  // open descriptors naming the file after closing
  int32_t setupFailed = 0;       // the child couldn't make its failing place
  uint64_t fileSize = 0;
  int32_t movieFound = 0;        // the file parses with a moov
  uint64_t mdatSize = 0;
  uint32_t storedSamples = 0;    // entries of the moov's sample size table
  int32_t lastSampleIntact = 0;  // the last stored sample's bytes are its frame's
  int32_t probedFrames = -1;     // packets ffprobe reads (-1: it refused the file)
};

int openDescriptorsNaming(const std::string& path) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(entry.path(), linkEc);
    if (!linkEc && target == path) ++count;
  }
  return count;
}

// Writes up to `frames` frames of 2048x1556 the way the translator does
// (stopping at the first sample that fails, the movie still finished and
// closed) and looks at the file afterwards.
WriteOutcome writeAndInspect(const std::string& path, uint32_t frames) {
  WriteOutcome o;
  const std::vector<uint8_t> pattern = frameBytes(kWidth, kHeight, 3);
  Handle frame = handleWith(pattern);
  ImageDescriptionHandle desc = r10kDescription(kWidth, kHeight);
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  if (createMovieAt(path, &dh, &movie) != noErr) {
    o.setupFailed = 2;
    return o;
  }
  SetMovieTimeScale(movie, 25);
  Track track = NewMovieTrack(movie, Fixed{kWidth} << 16, Fixed{kHeight} << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 25, nullptr, 0);
  BeginMediaEdits(media);
  o.samplesAdded = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    stampFrame(reinterpret_cast<uint8_t*>(*frame), n);
    o.addStatus = AddMediaSample(media, frame, 0, kFrameBytes, 1, asSample(desc), 1, 0, nullptr);
    if (o.addStatus != noErr) break;
    ++o.samplesAdded;
  }
  EndMediaEdits(media);
  if (GetMediaDuration(media) > 0) InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000);
  o.movieStatus = AddMovieToStorage(movie, dh);
  o.closeStatus = CloseMovieStorage(dh);
  DisposeMovie(movie);
  DisposeHandle(frame);
  DisposeHandle(AsHandle(desc));
  o.descriptorsLeft = openDescriptorsNaming(path);

  std::error_code ec;
  o.fileSize = std::filesystem::file_size(path, ec);
  AtomParser p;
  if (p.open(path)) {
    for (const auto& a : p.topLevel()) {
      if (a.typeString() == "mdat") o.mdatSize = a.size;
      if (a.typeString() == "moov") o.movieFound = 1;
    }
    if (o.movieFound != 0) {
      o.storedSamples = static_cast<uint32_t>(p.sampleSizes(kStbl).size());
      if (o.storedSamples > 0) {
        const auto at = sampleOffset(p, o.storedSamples - 1);
        o.lastSampleIntact = at && p.fileBytes(*at, kFrameBytes) == expectedFrame(pattern, o.storedSamples - 1);
      }
    }
  }
  std::string out;
  if (testsupport::run("/usr/bin/ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                       "stream=nb_read_packets -of csv=p=0 " +
                           testsupport::shellQuote(path) + " 2>/dev/null",
                       &out) == 0 &&
      !out.empty()) {
    o.probedFrames = std::atoi(out.c_str());
  }
  return o;
}

// Runs setup and then the writing in a child process and hands back what it
// saw. The child ends with _exit so that nothing of the test program's own
// state (files, test results) is flushed twice.
WriteOutcome inChild(const std::function<bool()>& setup, const std::string& path, uint32_t frames) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    WriteOutcome o;
    if (setup()) {
      o = writeAndInspect(path, frames);
    } else {
      o.setupFailed = 1;
    }
    const ssize_t n = ::write(fds[1], &o, sizeof o);
    ::_exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 1);
  }
  ::close(fds[1]);
  WriteOutcome o;
  const ssize_t got = ::read(fds[0], &o, sizeof o);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the writing process ended with status " << status
      << (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof o)) << "no outcome from the writing process";
  return o;
}

// Header bytes in front of the samples: ftyp (20), wide (8), mdat (8).
constexpr uint64_t kDataStart = 36;

}  // namespace

// Under a file size limit (SIGXFSZ ignored, so writes past it fail with
// EFBIG), at three places: inside the first sample, inside the fourth, and
// after the last sample where only the movie header no longer fits.
TEST(LargeMovie, WriteFailingPartWayIsReportedAndTheFileIsClosed) {
  struct Case {
    const char* name;
    uint64_t limit;
    int32_t added;
    bool headerFits;
  };
  const Case cases[] = {
      {"inside the first sample", kDataStart + kFrameBytes / 2, 0, true},
      {"inside the fourth sample", kDataStart + 3 * kFrameBytes + kFrameBytes / 3, 3, true},
      {"after the last sample", kDataStart + 4 * kFrameBytes + 64, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.file("m.mov");
    const rlim_t limit = c.limit;
    const WriteOutcome o = inChild(
        [limit] {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit l{};
          if (::getrlimit(RLIMIT_FSIZE, &l) != 0) return false;
          l.rlim_cur = limit;
          return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
        },
        path, 4);
    ASSERT_EQ(o.setupFailed, 0);
    EXPECT_EQ(o.samplesAdded, c.added);
    EXPECT_EQ(o.addStatus, c.added < 4 ? dskFulErr : noErr);
    EXPECT_EQ(o.movieStatus, c.headerFits ? noErr : dskFulErr);
    // However the failure came, closing says so: the file is not a good one.
    EXPECT_EQ(o.closeStatus, dskFulErr);
    EXPECT_EQ(o.descriptorsLeft, 0);
    if (c.headerFits) {
      EXPECT_LE(o.fileSize, c.limit);
      // What was added before the failure is a finished movie, without the
      // partial bytes of the sample that failed.
      EXPECT_EQ(o.movieFound, 1);
      EXPECT_EQ(o.mdatSize, 8 + static_cast<uint64_t>(c.added) * kFrameBytes);
      EXPECT_EQ(o.storedSamples, static_cast<uint32_t>(c.added));
      if (c.added > 0) {
        EXPECT_EQ(o.lastSampleIntact, 1);
      }
      EXPECT_EQ(o.probedFrames, c.added);
    } else {
      // No header, no movie: nothing is left at the path, not even the
      // samples without one.
      EXPECT_EQ(o.movieFound, 0);
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// A file system that fills up (a small tmpfs, mounted in a mount namespace
// of the child's own so that nothing outlives it): the same outcome with
// ENOSPC in place of EFBIG. Needs the rights to make a mount namespace.
TEST(LargeMovie, FullFileSystemIsReportedAndTheFileIsClosed) {
  testsupport::TempDir dir;
  const std::string mountPoint = dir.file("small");
  std::filesystem::create_directories(mountPoint);
  const std::string path = mountPoint + "/m.mov";
  // Three frames and a third fit, and a few pages more for the header.
  const uint64_t fsBytes = (kDataStart + 3 * kFrameBytes + kFrameBytes / 3 + 4095) / 4096 * 4096;
  const WriteOutcome o = inChild(
      [&] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        const std::string options = "size=" + std::to_string(fsBytes);
        return ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
      },
      path, 4);
  if (o.setupFailed == 1) GTEST_SKIP() << "no rights to mount a small tmpfs in a mount namespace of its own";
  ASSERT_EQ(o.setupFailed, 0);
  EXPECT_EQ(o.samplesAdded, 3);
  EXPECT_EQ(o.addStatus, dskFulErr);
  EXPECT_EQ(o.movieStatus, noErr);
  EXPECT_EQ(o.closeStatus, dskFulErr);
  EXPECT_EQ(o.descriptorsLeft, 0);
  EXPECT_EQ(o.movieFound, 1);
  EXPECT_EQ(o.mdatSize, 8 + 3 * kFrameBytes);
  EXPECT_EQ(o.storedSamples, 3u);
  EXPECT_EQ(o.lastSampleIntact, 1);
  EXPECT_EQ(o.probedFrames, 3);
}
