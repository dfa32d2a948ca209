#include "inspection/MovieVerification.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/DigestQueue.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/UnicodeText.h"
#include "toolbox/SequenceCompleteness.h"
#include "toolbox/Toolbox.h"
#include "translator/FrameManifest.h"
#include "translator/ReferencedFrames.h"
#include "translator/FrameIdentification.h"
#include "translator/SequenceDiscovery.h"

namespace fixity {

namespace {

// 1.0 in 16.16 fixed point; a positive rate makes the time searches below run forward.
constexpr Fixed kRate1 = 0x00010000;

bool namesMovieItself(const std::string& path, const std::string& moviePath) {
  // An empty path counts as the movie itself, so a reference that yields no path is not taken for
  // an outside file. sameFile catches two spellings of one path.
  return path.empty() || path == moviePath || fs_services::sameFile(path, moviePath);
}

// The movie's video samples, read one after the other in media order.
class SampleWalk {
 public:
  SampleWalk() = default;
  ~SampleWalk() {
    // open can stop at any step, so each member is released only if it was made.
    if (m_data) DisposeHandle(m_data);
    if (m_desc) DisposeHandle(AsHandle(m_desc));
    if (m_movie) DisposeMovie(m_movie);
  }
  // The object owns two handles and a movie; a copy would dispose of them a second time.
  SampleWalk(const SampleWalk&) = delete;
  SampleWalk& operator=(const SampleWalk&) = delete;

  // Empty when the movie opened with a video track; else why not.
  std::string open(const std::string& path) {
    m_path = path;
    if (!fs_services::fileExistsAtPath(path)) return path + ": no such file";
    InstallReferencedFrameCheck();
    if (NewMovieFromPath(path, &m_movie) != noErr || m_movie == nullptr) return path + ": not a movie this program can read";
    Track track = GetMovieIndTrackType(m_movie, 1, VideoMediaType, movieTrackMediaType);
    m_media = track ? GetTrackMedia(track) : nullptr;
    if (m_media == nullptr) return path + ": the movie has no video track";
    m_count = GetMediaSampleCount(m_media);
    m_data = NewHandle(0);
    m_desc = reinterpret_cast<SampleDescriptionHandle>(NewHandle(0));
    if (m_data == nullptr || m_desc == nullptr) return "out of memory";
    GetMediaNextInterestingTime(m_media, nextTimeMediaSample | nextTimeEdgeOK, 0, kRate1, &m_time, nullptr);
    return {};
  }

  int64_t count() const { return m_count; }
  Movie movie() const { return m_movie; }

  // Whether any data reference names a file other than the movie's own.
  bool refersToOtherFiles() const {
    // Data references are numbered from 1. An empty path stands for the movie's own file or for a
    // reference that could not be read, and neither counts as outside.
    const long refs = GetMediaDataRefCount(m_media);
    for (long i = 1; i <= refs && i <= long{kMaxDataRefIndex}; ++i) {
      if (!referencedPath(static_cast<int16_t>(i)).empty()) return true;
    }
    return false;
  }

  // Reads the next sample. file is the frame file it came from ("" for the
  // movie's own file); noErr or the read's status.
  OSErr next(std::string& file) {
    file.clear();
    if (m_time < 0) return invalidTime;
    long size = 0;
    long descIndex = 0;
    const OSErr err = GetMediaSample(m_media, m_data, 0, &size, m_time, nullptr, nullptr, m_desc, &descIndex, 1,
                                     nullptr, nullptr);
    m_problem = err != noErr ? GetMoviesErrorText() : std::string();
    // A sample that can't be read leaves the description unread; which file
    // it names is still known when each sample has a description of its own
    // (as in a reference movie) or all share one.
    const long descriptions = GetMediaSampleDescriptionCount(m_media);
    if (err != noErr) {
      SetHandleSize(AsHandle(m_desc), 0);
      const long index = descriptions == m_count ? static_cast<long>(m_index) + 1 : descriptions == 1 ? 1 : 0;
      if (index > 0) GetMediaSampleDescription(m_media, index, m_desc);
    }
    ++m_index;
    if (GetHandleSize(AsHandle(m_desc)) >= static_cast<Size>(sizeof(ImageDescription))) {
      const auto* d = reinterpret_cast<const ImageDescription*>(*AsHandle(m_desc));
      file = referencedPathCached(static_cast<int16_t>(static_cast<uint16_t>(d->dataRefIndex)));
    }
    m_size = err == noErr ? static_cast<size_t>(size) : 0;
    GetMediaNextInterestingTime(m_media, nextTimeMediaSample, m_time, kRate1, &m_time, nullptr);
    return err;
  }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(*m_data); }
  size_t size() const { return m_size; }
  // Why the last sample could not be read, as the toolbox put it.
  const std::string& problem() const { return m_problem; }

 private:
  // The data references stay as they are while the walk reads the samples:
  // each is resolved once, not once a sample.
  const std::string& referencedPathCached(int16_t index) {
    const auto at = static_cast<size_t>(static_cast<uint16_t>(index));
    if (m_refPaths.size() <= at) m_refPaths.resize(at + 1);
    if (!m_refPaths[at]) m_refPaths[at] = referencedPath(index);
    return *m_refPaths[at];
  }

  std::string referencedPath(int16_t index) const {
    Handle ref = nullptr;
    OSType type = 0;
    if (GetMediaDataRef(m_media, index, &ref, &type) != noErr || ref == nullptr) return {};
    std::string path = GetDataReferencePath(ref, type);
    // GetMediaDataRef hands over a handle of its own, so it is released here once the path has
    // been taken from it.
    DisposeHandle(ref);
    return namesMovieItself(path, m_path) ? std::string() : path;
  }

  std::string m_path;
  Movie m_movie = nullptr;
  Media m_media = nullptr;
  int64_t m_count = 0;
  int64_t m_index = 0;
  TimeValue m_time = -1;
  Handle m_data = nullptr;
  SampleDescriptionHandle m_desc = nullptr;
  size_t m_size = 0;
  std::string m_problem;
  std::vector<std::optional<std::string>> m_refPaths;
};

// A frame file's pixel bytes, read into a buffer reused from frame to frame.
class FrameFileBytes {
 public:
  ~FrameFileBytes() {
    if (m_buffer) DisposeHandle(m_buffer);
  }
  // Empty when the file was read as a frame file; else why not.
  std::string read(const std::string& path) {
    m_size = 0;
    FrameReaderPtr reader = IdentifyFrameFile(path).reader;
    if (!reader) return "no longer a frame file";
    // The frame's sample as the movie holds it (its bytes converted where
    // the codec holds them so).
    const std::optional<uint64_t> sampleBytes = reader->sampleByteCount();
    if (!sampleBytes || *sampleBytes > static_cast<uint64_t>(INT32_MAX)) {
      reader->closeFile();
      return "too large";
    }
    const auto bytes = static_cast<Size>(*sampleBytes);
    if (m_buffer == nullptr) m_buffer = NewHandle(bytes);
    if (m_buffer == nullptr || (GetHandleSize(m_buffer) < bytes && SetHandleSize(m_buffer, bytes) != noErr)) {
      reader->closeFile();
      return "out of memory";
    }
    const OSErr err = reader->readFrameToBuffer(m_buffer);
    reader->closeFile();
    if (err != noErr) return "pixel data unreadable";
    m_size = static_cast<size_t>(bytes);
    return {};
  }
  bool equals(const uint8_t* bytes, size_t size) const {
    return size == m_size && (size == 0 || std::memcmp(*m_buffer, bytes, size) == 0);
  }

 private:
  Handle m_buffer = nullptr;
  size_t m_size = 0;
};

// The manifest to use when none is given: the newer of MOVIE.md5 and MOVIE.xxh128.
std::optional<std::string> manifestBeside(const std::string& moviePath) {
  std::optional<std::string> best;
  std::filesystem::file_time_type bestTime{};
  for (DigestAlgorithm a : {DigestAlgorithm::md5, DigestAlgorithm::xxh128}) {
    const std::string candidate = manifestPathForMovie(moviePath, a);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    const auto t = std::filesystem::last_write_time(candidate, ec);
    // Only a strictly newer file replaces the first find, so with equal times the MD5 manifest is
    // used.
    if (!best || t > bestTime) {
      best = candidate;
      bestTime = t;
    }
  }
  return best;
}

// The frames of a folder's sequence: its first frame file in numeric order
// names it, as for convert.
std::vector<std::string> folderFrames(const std::string& folder) {
  std::vector<std::string> entries = fs_services::contentsOfDirectory(folder).value_or(std::vector<std::string>{});
  natural_order::sortNumerically(entries, [](const std::string& e) -> const std::string& { return e; });
  for (const std::string& entry : entries) {
    const std::string path = fs_services::appendingPathComponent(folder, entry);
    if (!IsFrameFile(path)) continue;
    std::vector<std::string> names;
    for (SequenceFrame& frame : DiscoverSequence(path).frames) names.push_back(std::move(frame.name));
    return names;
  }
  return {};
}

std::string sampleFailure(const std::string& file, OSErr err, const std::string& problem) {
  // A file the movie's reference may not be read from (not readable by the
  // user, or no longer the frame recorded): why, without the path that the
  // report gives already.
  const std::string named = file + ": ";
  if (err == invalidDataRef && !file.empty() && problem.rfind(named, 0) == 0) {
    std::string why = problem.substr(named.size());
    const size_t tail = why.find(": the movie's data reference");
    return tail == std::string::npos ? why : why.substr(0, tail);
  }
  // A frame file that is there but can't give the sample's bytes was cut
  // short, or can't be read any more.
  if (file.empty()) return "sample unreadable";
  return fs_services::fileExistsAtPath(file) ? "frame file unreadable" : "frame file missing";
}

// Whether the movie holds every frame of its sequence: as the movie records
// it, else as its manifest does. A movie stopped part way matches its
// manifest line for line, yet is not what the sequence was.
void noteCompleteness(Movie movie, const FrameManifest* manifest, VerifyReport& report) {
  if (const std::optional<SequenceCompleteness> record = GetMovieSequenceCompleteness(movie)) {
    report.sequenceFrames = record->sequenceFrames;
    report.complete = record->complete() && report.samples == record->framesInMovie;
  } else if (manifest != nullptr && manifest->sequenceFrames) {
    report.sequenceFrames = *manifest->sequenceFrames;
    report.complete = report.samples == *manifest->sequenceFrames;
  }
}

// What the walk learnt of each sample for the manifest: its checksum (none
// when it could not be read, with why) and, for a sample read from a frame
// file, that file's name and the number it ends with. A movie may hold
// millions of samples: the checksums lie in one block, and the names and
// failures, which few samples have, apart.
class SamplesSeen {
 public:
  explicit SamplesSeen(size_t count) : m_checksums(count), m_frames(count, kNoFrame) {}
  size_t size() const { return m_frames.size(); }

  void setChecksum(size_t k, const std::string& hex) {
    if (const std::optional<FrameChecksum> checksum = FrameChecksum::fromHex(hex)) m_checksums[k] = *checksum;
  }
  bool checksumIs(size_t k, const FrameChecksum& checksum) const {
    return failure(k).empty() && m_checksums[k] == checksum;
  }
  void setFailure(size_t k, std::string why) { m_failures[k] = std::move(why); }
  const std::string& failure(size_t k) const { return textOf(m_failures, k); }
  void setFile(size_t k, std::string name, int64_t frame) {
    m_names[k] = std::move(name);
    m_frames[k] = frame;
  }
  const std::string& fileName(size_t k) const { return textOf(m_names, k); }
  std::optional<int64_t> frame(size_t k) const {
    return m_frames[k] == kNoFrame ? std::nullopt : std::optional<int64_t>(m_frames[k]);
  }

 private:
  static constexpr int64_t kNoFrame = INT64_MIN;
  static const std::string& textOf(const std::unordered_map<size_t, std::string>& texts, size_t k) {
    static const std::string kNone;
    if (texts.empty()) return kNone;
    const auto it = texts.find(k);
    return it == texts.end() ? kNone : it->second;
  }
  std::vector<FrameChecksum> m_checksums;
  std::vector<int64_t> m_frames;
  std::unordered_map<size_t, std::string> m_failures;
  std::unordered_map<size_t, std::string> m_names;
};

// The manifest's lines by frame number, for millions of lines: one sorted
// block rather than a node a line (the lines come in frame order, mostly,
// and the sort then costs one pass).
class LinesByFrame {
 public:
  void reserve(size_t n) { m_pairs.reserve(n); }
  void add(int64_t frame, size_t line) { m_pairs.emplace_back(frame, line); }
  // Keeps the first line of each frame number; repeated(line) is told of
  // each later one.
  template <typename Repeated>
  void seal(Repeated repeated) {
    if (!std::is_sorted(m_pairs.begin(), m_pairs.end())) std::sort(m_pairs.begin(), m_pairs.end());
    size_t kept = 0;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
      if (kept > 0 && m_pairs[kept - 1].first == m_pairs[i].first) {
        repeated(m_pairs[i].second);
      } else {
        m_pairs[kept++] = m_pairs[i];
      }
    }
    m_pairs.resize(kept);
  }
  std::optional<size_t> find(int64_t frame) const {
    const auto it = std::lower_bound(m_pairs.begin(), m_pairs.end(), std::pair<int64_t, size_t>(frame, 0));
    if (it == m_pairs.end() || it->first != frame) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<int64_t, size_t>> m_pairs;
};

// Pairs the manifest's lines with the movie's samples and reports each
// mismatch once. A line whose frame number an earlier line already gave is
// a duplicate: reported, and left out of the pairing. Samples read from
// frame files carry their frame numbers, and pair with the line of that
// number. Samples of a movie's own file carry none: lines and samples are
// both in movie order, and go in step; where they part, a line whose next
// line matches the sample is a frame the movie does not hold, and a sample
// whose next sample matches the line is one the manifest lost (where the
// lines' numbers leave a gap for it); otherwise the frame differs.
void pairWithManifest(const FrameManifest& manifest, const SamplesSeen& samples, VerifyReport& report) {
  const std::vector<ManifestEntry>& entries = manifest.entries;
  // Lines no sample pairs with, by their place in the manifest.
  std::vector<std::pair<size_t, FrameProblem>> lineProblems;
  // The first line of each frame number pairs; a later one is a duplicate,
  // reported once (at the second line) for its number.
  std::vector<bool> repeated(entries.size(), false);
  LinesByFrame lineOfFrame;
  lineOfFrame.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) lineOfFrame.add(entries[i].frameNumber, i);
  std::optional<int64_t> lastRepeated;
  lineOfFrame.seal([&](size_t again) {
    repeated[again] = true;
    const ManifestEntry& e = entries[again];
    if (lastRepeated == e.frameNumber) return;  // its number is reported already
    lastRepeated = e.frameNumber;
    lineProblems.push_back({again, {e.frameNumber, e.fileName, "listed more than once in the manifest", 0}});
  });
  // The lines that pair, in manifest order, by their place in it.
  std::vector<size_t> lines;
  lines.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!repeated[i]) lines.push_back(i);
  }
  std::vector<bool> used(entries.size(), false);
  // Pairs sample k with the manifest's line (its place in the manifest).
  const auto check = [&](size_t k, size_t line) {
    used[line] = true;
    const ManifestEntry& e = entries[line];
    const int64_t sample = static_cast<int64_t>(k) + 1;
    if (!samples.failure(k).empty()) {
      report.problems.push_back({e.frameNumber, e.fileName, samples.failure(k), sample});
    } else if (!samples.checksumIs(k, e.checksum)) {
      report.problems.push_back({e.frameNumber, e.fileName, "checksum differs", sample});
    } else {
      ++report.verified;
    }
  };
  const auto notInManifest = [&](size_t k, int64_t frame) {
    report.problems.push_back(
        {frame, samples.fileName(k), samples.failure(k).empty() ? "not in the manifest" : samples.failure(k),
         static_cast<int64_t>(k) + 1});
  };

  // Every sample numbered, and no number twice.
  bool numbered = samples.size() > 0;
  {
    std::vector<int64_t> sampleFrames;
    for (size_t k = 0; k < samples.size() && numbered; ++k) {
      numbered = samples.frame(k).has_value();
      if (numbered) sampleFrames.push_back(*samples.frame(k));
    }
    if (numbered) {
      if (!std::is_sorted(sampleFrames.begin(), sampleFrames.end())) std::sort(sampleFrames.begin(), sampleFrames.end());
      numbered = std::adjacent_find(sampleFrames.begin(), sampleFrames.end()) == sampleFrames.end();
    }
  }
  if (numbered) {
    for (size_t k = 0; k < samples.size(); ++k) {
      const std::optional<size_t> line = lineOfFrame.find(*samples.frame(k));
      if (!line) {
        notInManifest(k, *samples.frame(k));
      } else {
        check(k, *line);
      }
    }
  } else {
    const auto matches = [&](size_t k, size_t j) {
      return k < samples.size() && j < lines.size() && samples.checksumIs(k, entries[lines[j]].checksum);
    };
    std::optional<int64_t> lastFrame;  // of the last line paired
    size_t k = 0, j = 0;
    while (k < samples.size() && j < lines.size()) {
      const int64_t frame = entries[lines[j]].frameNumber;
      const bool gapBefore = !lastFrame || frame > *lastFrame + 1;
      if (!matches(k, j) && matches(k, j + 1)) {
        ++j;  // line j's frame is not in the movie
        continue;
      }
      if (!matches(k, j) && gapBefore && matches(k + 1, j)) {
        // The frame in the gap: its line may stand elsewhere in the manifest.
        const int64_t missing = lastFrame ? *lastFrame + 1 : frame - 1;
        const std::optional<size_t> elsewhere = lineOfFrame.find(missing);
        if (elsewhere && !used[*elsewhere]) {
          check(k, *elsewhere);
        } else {
          notInManifest(k, missing);
        }
        lastFrame = missing;
        ++k;
        continue;
      }
      check(k, lines[j]);
      lastFrame = frame;
      ++k;
      ++j;
    }
    for (; k < samples.size(); ++k) {
      const int64_t frame = lastFrame ? *lastFrame + 1 : static_cast<int64_t>(k) + 1;
      notInManifest(k, frame);
      lastFrame = frame;
    }
  }
  for (const size_t line : lines) {
    if (used[line]) continue;
    lineProblems.push_back({line, {entries[line].frameNumber, entries[line].fileName, "not in the movie", 0}});
    ++report.frames;
  }
  // The samples' problems in movie order, then the lines' in the manifest's.
  std::stable_sort(report.problems.begin(), report.problems.end(),
                   [](const FrameProblem& x, const FrameProblem& y) { return x.sample < y.sample; });
  std::sort(lineProblems.begin(), lineProblems.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& p : lineProblems) report.problems.push_back(std::move(p.second));
}

}  // namespace

const char* verifyBasisName(VerifyBasis basis) {
  switch (basis) {
    case VerifyBasis::manifest: return "manifest";
    case VerifyBasis::frames: return "frames";
    case VerifyBasis::references: return "references";
  }
  return "";
}

VerifyReport VerifyMovie(const VerifyRequest& request) {
  VerifyReport report;
  report.moviePath = request.moviePath;
  report.framesFolder = request.framesFolder;

  SampleWalk walk;
  report.failure = walk.open(request.moviePath);
  if (!report.failure.empty()) return report;
  report.samples = walk.count();
  report.isReference = walk.refersToOtherFiles();

  // A frames folder is what --frames checks against: a manifest beside the
  // movie is read only when asked for (one garbled there must not stop it).
  report.manifestPath = request.manifestPath ? request.manifestPath
                        : request.framesFolder ? std::nullopt
                                               : manifestBeside(request.moviePath);
  std::optional<FrameManifest> manifest;
  if (report.manifestPath) {
    std::string why;
    manifest = readManifest(*report.manifestPath, &why);
    if (!manifest) {
      report.failure = why;
      return report;
    }
    report.algorithm = manifest->algorithm;
    std::error_code movieError, manifestError;
    const auto movieTime = std::filesystem::last_write_time(request.moviePath, movieError);
    const auto manifestTime = std::filesystem::last_write_time(*report.manifestPath, manifestError);
    report.manifestOlderThanMovie = !movieError && !manifestError && manifestTime < movieTime;
  }
  if (request.framesFolder) {
    report.basis = VerifyBasis::frames;
  } else if (manifest) {
    report.basis = VerifyBasis::manifest;
  } else if (report.isReference) {
    report.basis = VerifyBasis::references;
  } else {
    report.failure = "no checksum manifest beside the movie (" +
                     manifestPathForMovie(request.moviePath, DigestAlgorithm::md5) + " or ." +
                     digestAlgorithmName(DigestAlgorithm::xxh128) + "): give --manifest FILE or --frames DIR";
    return report;
  }

  noteCompleteness(walk.movie(), manifest ? &*manifest : nullptr, report);

  std::vector<std::string> folder;
  std::map<int64_t, size_t> folderByNumber;
  std::vector<bool> folderUsed;
  if (report.basis == VerifyBasis::frames) {
    if (!fs_services::isDirectory(*request.framesFolder)) {
      report.failure = *request.framesFolder + ": not a folder";
      return report;
    }
    folder = folderFrames(*request.framesFolder);
    if (folder.empty()) {
      report.failure = *request.framesFolder + ": no DPX or Cineon frame sequence found";
      return report;
    }
    for (size_t i = 0; i < folder.size(); ++i) {
      folderByNumber.emplace(frameNumberOfName(folder[i], static_cast<int64_t>(i) + 1), i);
    }
    folderUsed.assign(folder.size(), false);
  }

  // MD5 is slow next to reading a sample: the samples' checksums are taken
  // on worker threads while the next ones are read, and paired with the
  // manifest's lines at the end. XXH3 is faster than the copy that would need.
  const bool againstManifest = report.basis == VerifyBasis::manifest;
  std::optional<Digest> digest;
  std::unique_ptr<DigestQueue> queue;
  std::vector<size_t> queued;  // the samples whose checksums the queue takes
  std::optional<SamplesSeen> seen;
  if (againstManifest) {
    if (manifest->algorithm == DigestAlgorithm::md5) {
      queue = std::make_unique<DigestQueue>(manifest->algorithm);
    } else {
      digest.emplace(manifest->algorithm);
    }
    seen.emplace(static_cast<size_t>(report.samples));
  }
  FrameFileBytes frameBytes;
  // With --frames, a manifest asked for still numbers the frames, line by line.
  const int64_t entries = manifest && !againstManifest ? static_cast<int64_t>(manifest->entries.size()) : 0;
  int64_t sample = 0;  // the sample being checked, from 1
  const auto problem = [&report, &sample](int64_t frame, const std::string& name, std::string what) {
    report.problems.push_back({frame, name, std::move(what), sample});
  };

  std::string file;
  std::string hex;
  for (int64_t k = 0; k < report.samples; ++k) {
    sample = k + 1;
    const OSErr err = walk.next(file);
    const std::string fileName = file.empty() ? std::string() : fs_services::lastPathComponent(file);
    if (request.progress) request.progress(k + 1, report.samples);
    if (againstManifest) {
      const auto at = static_cast<size_t>(k);
      if (!fileName.empty()) seen->setFile(at, fileName, frameNumberOfName(fileName, k + 1));
      if (err != noErr) {
        seen->setFailure(at, sampleFailure(file, err, walk.problem()));
      } else if (queue) {
        queued.push_back(at);
        queue->addBytes(walk.bytes(), walk.size());
      } else {
        digest->update(walk.bytes(), walk.size());
        digest->finishHex(hex);
        seen->setChecksum(at, hex);
      }
      continue;
    }
    const ManifestEntry* entry = k < entries ? &manifest->entries[static_cast<size_t>(k)] : nullptr;
    // The frame's number: the manifest's, else the name of the file the
    // sample refers to, else (frames folder) the folder's frame at the
    // same place, else its place in the movie.
    int64_t frame = k + 1;
    std::string name = fileName;
    std::optional<size_t> folderIndex;
    bool positional = false;
    if (entry != nullptr) {
      frame = entry->frameNumber;
      name = entry->fileName;
    } else if (!fileName.empty()) {
      frame = frameNumberOfName(fileName, k + 1);
    } else if (report.basis == VerifyBasis::frames) {
      positional = true;
      if (static_cast<size_t>(k) < folder.size()) {
        folderIndex = static_cast<size_t>(k);
        frame = frameNumberOfName(folder[*folderIndex], k + 1);
        name = folder[*folderIndex];
      }
    }
    if (report.basis == VerifyBasis::frames && !folderIndex && !positional) {
      const auto it = folderByNumber.find(frame);
      if (it != folderByNumber.end()) folderIndex = it->second;
    }
    // The folder's frame is the movie's even when the sample can't be read:
    // the frame is reported once, for the sample.
    if (folderIndex) folderUsed[*folderIndex] = true;

    if (err != noErr) {
      problem(frame, name, sampleFailure(file, err, walk.problem()));
      continue;
    }
    if (report.basis == VerifyBasis::frames) {
      if (!folderIndex) {
        problem(frame, name, "frame file missing");
        continue;
      }
      const std::string path = fs_services::appendingPathComponent(*request.framesFolder, folder[*folderIndex]);
      const std::string why = frameBytes.read(path);
      if (!why.empty()) {
        problem(frame, folder[*folderIndex], why);
        continue;
      }
      if (!frameBytes.equals(walk.bytes(), walk.size())) {
        problem(frame, folder[*folderIndex], "pixel data differ");
        continue;
      }
    } else {
      if (file.empty()) {
        problem(frame, name, "not a reference to a frame file");
        continue;
      }
      const std::string why = frameBytes.read(file);
      if (!why.empty()) {
        problem(frame, name, why);
        continue;
      }
      // The sample reads the bytes where the movie says the pixels are;
      // the frame file must still say they are there.
      if (!frameBytes.equals(walk.bytes(), walk.size())) {
        problem(frame, name, "frame file changed: its pixel data are no longer where the movie reads them");
        continue;
      }
    }
    ++report.verified;
  }

  sample = 0;
  report.frames = report.samples;
  if (againstManifest) {
    if (queue) {
      std::vector<DigestQueue::Result> results = queue->finish();
      for (size_t i = 0; i < queued.size() && i < results.size(); ++i) {
        if (results[i].checksum) {
          seen->setChecksum(queued[i], *results[i].checksum);
        } else {
          seen->setFailure(queued[i], "sample unreadable");
        }
      }
    }
    pairWithManifest(*manifest, *seen, report);
  }
  if (report.basis == VerifyBasis::frames) {
    for (size_t i = 0; i < folder.size(); ++i) {
      if (folderUsed[i]) continue;
      problem(frameNumberOfName(folder[i], static_cast<int64_t>(i) + 1), folder[i], "not in the movie");
      ++report.frames;
    }
  }
  return report;
}

}  // namespace fixity
