// Helpers shared by the translator tests: running a job, recording progress,
// asking ffprobe/ffmpeg about a written movie, and reading a movie's video
// samples back through the test-side atom walker.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "support/AtomParser.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"
#include "translator/DpxProgressCallback.h"
#include "translator/FrameIdentification.h"
#include "translator/SequenceDiscovery.h"
#include "translator/SequenceTranslator.h"

namespace translator_test {

using namespace testsupport;

// Progress receiver that records what it is told and can answer a cancel.
class RecordingCallback : public DpxProgressCallback {
 public:
  bool isCanceled() override {
    ++cancelQuestions;
    return cancelAfter >= 0 && cancelQuestions >= cancelAfter;
  }
  void updateFileName(const std::string& name) override { names.push_back(name); }
  void updateFileCount(int32_t count, int32_t outOf) override { fileCounts.emplace_back(count, outOf); }
  void updateDpxCount(int32_t count, int32_t outOf) override {
    dpxCounts.emplace_back(count, outOf);
    if (beforeFrame) beforeFrame(count);
  }

  int cancelAfter = -1;  // answer yes from the n-th question on; -1 never
  int cancelQuestions = 0;
  std::function<void(int32_t)> beforeFrame;
  std::vector<std::string> names;
  std::vector<std::pair<int32_t, int32_t>> fileCounts;
  std::vector<std::pair<int32_t, int32_t>> dpxCounts;
};

struct JobOptions {
  std::string movieName = "shot";
  std::optional<std::string> folder;
  bool reference = false;
  OSType codec = FourCC("R10k");
  int32_t rateIndex = 4;  // 25 fps
  std::optional<std::string> source;
  int32_t colorRange = 0;
  JobRequest request;
  std::optional<fixity::DigestAlgorithm> checksums;
  DpxProgressCallback* callback = nullptr;
};

inline SequenceJob jobFor(const std::string& startFrame, const JobOptions& o = {}) {
  SequenceJob job;
  job.startFrame = startFrame;
  job.movieName = o.movieName;
  job.outputFolder = o.folder;
  job.referenceMovie = o.reference;
  job.codec = o.codec;
  job.frameRateIndex = o.rateIndex;
  job.sourceName = o.source;
  job.colorRange = o.colorRange;
  job.request = o.request;
  job.checksums = o.checksums;
  return job;
}

// Runs one job.
inline TranslationOutcome translate(const std::string& startFrame, const JobOptions& o = {}) {
  return TranslateSequence(jobFor(startFrame, o), o.callback);
}

// The plan the job would write its movie from; a failure when it has none.
inline SequencePlan planFor(const std::string& startFrame, const JobOptions& o = {}) {
  std::optional<SequencePlan> plan = PlanSequence(jobFor(startFrame, o));
  if (!plan) {
    ADD_FAILURE() << "no plan for " << startFrame;
    return {};
  }
  return std::move(*plan);
}

// A plan of frames named in a folder, as discovery would keep them, for
// running the writer on a plan made by hand.
inline SequencePlan planOfNames(const std::string& folder, const std::vector<std::string>& names, int32_t width,
                                int32_t height) {
  SequencePlan plan;
  plan.folder = folder;
  for (const std::string& name : names) plan.frames.push_back(SequenceFrame{name, 1, std::nullopt});
  plan.endFrame = static_cast<int32_t>(names.size());
  plan.width = width;
  plan.height = height;
  plan.timeScale = 2500;
  return plan;
}

inline std::string frameName(const std::string& prefix, int number, const std::string& ext = ".dpx") {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  return prefix + digits + ext;
}

// Writes count synthetic frames prefix0001.dpx ... into dir.
inline void writeSyntheticSequence(const std::string& dir, const std::string& prefix, int count,
                                   SyntheticFrameOptions options = {}, int first = 1) {
  for (int i = 0; i < count; ++i) {
    options.seed = static_cast<uint32_t>(first + i);
    writeSyntheticDpx(dir + "/" + frameName(prefix, first + i), options);
  }
}

// One line of ffprobe's compact output per stream, as key=value pairs
// (tags under "tag:name").
using StreamInfo = std::map<std::string, std::string>;

inline std::vector<StreamInfo> probeStreams(const std::string& movie, bool countFrames = false) {
  std::string out;
  const std::string cmd = "/usr/bin/ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                          "-show_entries stream=index,codec_type,codec_tag_string,width,height,nb_frames," +
                          "nb_read_frames,duration_ts,time_base:stream_tags=timecode,reel_name -of compact=p=0 " +
                          shellQuote(movie) + " 2>&1";
  std::vector<StreamInfo> streams;
  if (run(cmd, &out) != 0) {
    ADD_FAILURE() << "ffprobe failed on " << movie << ": " << out;
    return streams;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    StreamInfo info;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const auto eq = field.find('=');
      if (eq != std::string::npos) info[field.substr(0, eq)] = field.substr(eq + 1);
    }
    streams.push_back(info);
  }
  return streams;
}

inline StreamInfo streamOfType(const std::vector<StreamInfo>& streams, const std::string& type) {
  for (const auto& s : streams)
    if (s.count("codec_type") && s.at("codec_type") == type) return s;
  return {};
}

// Decoded frames as planar 10-bit RGB (gbrp10le), from any input ffmpeg
// reads; extraInput goes before "-i".
inline std::string ffmpegRawVideo(const std::string& input, const std::string& extraInput = "") {
  std::string out;
  const std::string cmd = "/usr/bin/ffmpeg -nostdin -v error " + extraInput + " -i " + shellQuote(input) +
                          " -f rawvideo -pix_fmt gbrp10le - 2>/dev/null";
  if (run(cmd, &out) != 0) ADD_FAILURE() << "ffmpeg failed to decode " << input;
  return out;
}

// The planar gbrp10le picture that a decoder makes of 10-bit RGB pixel
// words (red 31-22, green 21-12, blue 11-2), stored in either byte order.
inline std::string planarFromWords(const std::vector<uint8_t>& words, bool bigEndian) {
  const size_t n = words.size() / 4;
  std::string g(n * 2, '\0'), b(n * 2, '\0'), r(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &words[i * 4];
    const uint32_t w = bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                                 : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    const auto put = [&](std::string& plane, uint32_t v) {
      plane[i * 2] = static_cast<char>(v & 0xFF);
      plane[i * 2 + 1] = static_cast<char>(v >> 8);
    };
    put(r, (w >> 22) & 0x3FF);
    put(g, (w >> 12) & 0x3FF);
    put(b, (w >> 2) & 0x3FF);
  }
  return g + b + r;
}

// The video track's atoms, by path.
inline const std::string kVideoStbl = "moov/trak[1]/mdia/minf/stbl";

// Sample k's bytes as the movie stores or references them: read through
// the chunk offsets and the description's data reference (a self reference
// or an alias naming another file). Works for one sample per chunk or one
// chunk of many samples.
struct StoredSample {
  std::string file;  // where the bytes are
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t descriptionIndex = 0;
};

// The POSIX path an alias data reference names (tags 18 and 19), or "" for
// a self reference.
inline std::string aliasPath(const AtomParser& p, const Atom& entry) {
  if ((p.u32(entry, 8) & 1) != 0 || entry.size <= 12 + 150) return "";
  std::string posix, mount;
  uint64_t pos = 12 + 150;
  while (pos + 4 <= entry.size) {
    const int16_t tag = p.s16(entry, pos);
    const uint16_t length = p.u16(entry, pos + 2);
    if (tag == -1) break;
    const std::vector<uint8_t> data = p.bytes(entry, pos + 4, length);
    const std::string text(data.begin(), data.end());
    if (tag == 18) posix = text;
    if (tag == 19) mount = text;
    pos += 4 + length + (length & 1);
  }
  if (!posix.empty() && posix[0] != '/') posix = (mount.empty() ? "/" : mount) + (mount.size() > 1 ? "/" : "") + posix;
  return posix;
}

inline std::vector<StoredSample> storedVideoSamples(const AtomParser& p, const std::string& moviePath) {
  std::vector<StoredSample> samples;
  const auto stsc = p.stsc(kVideoStbl);
  const auto offsets = p.chunkOffsets(kVideoStbl);
  const auto sizes = p.sampleSizes(kVideoStbl);
  const auto stsd = p.find(kVideoStbl + "/stsd");
  const auto dref = p.find("moov/trak[1]/mdia/minf/dinf/dref");
  if (!stsd || !dref) return samples;
  const std::vector<Atom> descriptions = p.children(*stsd);
  const std::vector<Atom> refs = p.children(*dref);
  size_t sample = 0;
  for (size_t chunk = 0; chunk < offsets.size(); ++chunk) {
    // The stsc row that covers this chunk (chunks are numbered from 1).
    const AtomParser::StscRow* row = nullptr;
    for (const auto& r : stsc)
      if (r.firstChunk <= chunk + 1) row = &r;
    if (row == nullptr) break;
    uint64_t offset = offsets[chunk];
    for (uint32_t i = 0; i < row->samplesPerChunk && sample < sizes.size(); ++i, ++sample) {
      StoredSample s;
      s.descriptionIndex = row->descriptionIndex;
      s.offset = offset;
      s.size = sizes[sample];
      s.file = moviePath;
      if (row->descriptionIndex >= 1 && row->descriptionIndex <= descriptions.size()) {
        const uint16_t refIndex = p.u16(descriptions[row->descriptionIndex - 1], 14);
        if (refIndex >= 1 && refIndex <= refs.size()) {
          const std::string path = aliasPath(p, refs[refIndex - 1]);
          if (!path.empty()) s.file = path;
        }
      }
      samples.push_back(s);
      offset += s.size;
    }
  }
  return samples;
}

inline std::vector<uint8_t> readRange(const std::string& path, uint64_t offset, uint64_t size) {
  const std::vector<uint8_t> all = readFile(path);
  if (offset > all.size() || size > all.size() - offset) return {};
  return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(offset),
                              all.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// A movie file with one empty video media, for running a sample loop on its
// own; finish() inserts the media and writes and closes the file.
struct ScratchMovie {
  explicit ScratchMovie(const std::string& path, int16_t width = 16, int16_t height = 8) {
    EXPECT_EQ(NewDataReferenceFromFullPath(path, kQTNativeDefaultPathStyle, 0, &dataRef, &dataRefType),
              noErr);
    EXPECT_EQ(CreateMovieStorage(dataRef, dataRefType, FourCC("TVOD"), smCurrentScript,
                                 createMovieFileDeleteCurFile, &storage, &movie),
              noErr);
    track = NewMovieTrack(movie, Fixed{width} << 16, Fixed{height} << 16, 0);
    media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
  }
  void finish() {
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000);
    EXPECT_EQ(AddMovieToStorage(movie, storage), noErr);
    EXPECT_EQ(CloseMovieStorage(storage), noErr);
    DisposeMovie(movie);
    DisposeHandle(dataRef);
  }
  Handle dataRef = nullptr;
  OSType dataRefType = 0;
  DataHandler storage = nullptr;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
};

// Whether needle occurs in haystack.
inline bool containsBytes(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return false;
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace translator_test
