#include "inspection/MovieVerification.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/DigestQueue.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/UnicodeText.h"
#include "toolbox/Toolbox.h"
#include "translator/FrameManifest.h"
#include "translator/FrameIdentification.h"
#include "translator/SequenceDiscovery.h"

namespace fixity {

namespace {

constexpr Fixed kRate1 = 0x00010000;

bool namesMovieItself(const std::string& path, const std::string& moviePath) {
  return path.empty() || path == moviePath || fs_services::sameFile(path, moviePath);
}

// The movie's video samples, read one after the other in media order.
class SampleWalk {
 public:
  SampleWalk() = default;
  ~SampleWalk() {
    if (m_data) DisposeHandle(m_data);
    if (m_desc) DisposeHandle(AsHandle(m_desc));
    if (m_movie) DisposeMovie(m_movie);
  }
  SampleWalk(const SampleWalk&) = delete;
  SampleWalk& operator=(const SampleWalk&) = delete;

  // Empty when the movie opened with a video track; else why not.
  std::string open(const std::string& path) {
    m_path = path;
    if (!fs_services::fileExistsAtPath(path)) return path + ": no such file";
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

  // Whether any data reference names a file other than the movie's own.
  bool refersToOtherFiles() const {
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
      file = referencedPath(static_cast<int16_t>(static_cast<uint16_t>(d->dataRefIndex)));
    }
    m_size = err == noErr ? static_cast<size_t>(size) : 0;
    GetMediaNextInterestingTime(m_media, nextTimeMediaSample, m_time, kRate1, &m_time, nullptr);
    return err;
  }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(*m_data); }
  size_t size() const { return m_size; }

 private:
  std::string referencedPath(int16_t index) const {
    Handle ref = nullptr;
    OSType type = 0;
    if (GetMediaDataRef(m_media, index, &ref, &type) != noErr || ref == nullptr) return {};
    std::string path = GetDataReferencePath(ref, type);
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
  std::sort(entries.begin(), entries.end(),
            [](const std::string& a, const std::string& b) { return myCompare::numericLess(a, b); });
  for (const std::string& entry : entries) {
    const std::string path = fs_services::appendingPathComponent(folder, entry);
    if (!IsFrameFile(path)) continue;
    std::vector<std::string> names;
    for (SequenceFrame& frame : DiscoverSequence(path).frames) names.push_back(std::move(frame.name));
    return names;
  }
  return {};
}

const char* sampleFailure(const std::string& file) {
  // A frame file that is there but can't give the sample's bytes was cut
  // short, or can't be read any more.
  if (file.empty()) return "sample unreadable";
  return fs_services::fileExistsAtPath(file) ? "frame file unreadable" : "frame file missing";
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

  report.manifestPath = request.manifestPath ? request.manifestPath : manifestBeside(request.moviePath);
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
  // on worker threads while the next ones are read, and compared in order
  // at the end. XXH3 is faster than the copy that would need.
  std::optional<Digest> digest;
  std::unique_ptr<DigestQueue> queue;
  struct Queued {
    int64_t sample;
    int64_t frame;
    std::string name;
    const std::string* expected;
  };
  std::vector<Queued> queued;
  if (manifest && report.basis == VerifyBasis::manifest) {
    if (manifest->algorithm == DigestAlgorithm::md5) {
      queue = std::make_unique<DigestQueue>(manifest->algorithm);
    } else {
      digest.emplace(manifest->algorithm);
    }
  }
  FrameFileBytes frameBytes;
  const int64_t entries = manifest ? static_cast<int64_t>(manifest->entries.size()) : 0;
  int64_t sample = 0;  // the sample being checked, from 1
  const auto problem = [&report, &sample](int64_t frame, const std::string& name, std::string what) {
    report.problems.push_back({frame, name, std::move(what), sample});
  };

  std::string file;
  for (int64_t k = 0; k < report.samples; ++k) {
    sample = k + 1;
    const OSErr err = walk.next(file);
    const std::string fileName = file.empty() ? std::string() : fs_services::lastPathComponent(file);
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

    if (request.progress) request.progress(k + 1, report.samples);
    if (err != noErr) {
      problem(frame, name, sampleFailure(file));
      continue;
    }
    switch (report.basis) {
      case VerifyBasis::manifest:
        if (entry == nullptr) {
          problem(frame, name, "not in the manifest");
          continue;
        }
        if (queue) {
          queued.push_back({sample, frame, name, &entry->checksum});
          queue->addBytes(walk.bytes(), walk.size());
          continue;
        }
        digest->update(walk.bytes(), walk.size());
        if (digest->finishHex() != entry->checksum) {
          problem(frame, name, "checksum differs");
          continue;
        }
        break;
      case VerifyBasis::frames: {
        if (!folderIndex && !positional) {
          const auto it = folderByNumber.find(frame);
          if (it != folderByNumber.end()) folderIndex = it->second;
        }
        if (!folderIndex) {
          problem(frame, name, "frame file missing");
          continue;
        }
        folderUsed[*folderIndex] = true;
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
        break;
      }
      case VerifyBasis::references: {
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
        break;
      }
    }
    ++report.verified;
  }

  if (queue) {
    const std::vector<DigestQueue::Result> results = queue->finish();
    for (size_t i = 0; i < queued.size() && i < results.size(); ++i) {
      sample = queued[i].sample;
      if (results[i].checksum && *results[i].checksum == *queued[i].expected) {
        ++report.verified;
      } else {
        problem(queued[i].frame, queued[i].name, "checksum differs");
      }
    }
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const FrameProblem& a, const FrameProblem& b) { return a.sample < b.sample; });
  }
  sample = 0;
  report.frames = report.samples;
  if (report.basis == VerifyBasis::manifest) {
    for (int64_t k = report.samples; k < entries; ++k) {
      const ManifestEntry& e = manifest->entries[static_cast<size_t>(k)];
      problem(e.frameNumber, e.fileName, "not in the movie");
      ++report.frames;
    }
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
