// Reading samples: the bytes of a sample from the file its data reference
// names (kept open from one sample to the next, and read a block at a time
// through a chunk of small samples) or from memory, and GetMediaSample.
#include "toolbox/SampleReading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/OutputFile.h"
#include "toolbox/DataReferences.h"
#include "toolbox/SampleTables.h"
#include "toolbox/Timeline.h"

namespace {

// The file the media's last sample was read from, kept open: a walk reads
// frame after frame from one file (the movie's own, for a self-contained
// movie). It is used again only while the path still names that very file.
struct OpenSampleFile {
  std::string path;
  fileio::OpenedFile file;
  uint64_t size = 0;
  // The chunk the last sample came from: the file was checked for it, and
  // the chunk's next samples are the next bytes of that file.
  std::optional<uint32_t> chunk;
  uint64_t chunkEnd = 0;  // where its bytes end in the file
  // Bytes of the chunk read ahead, from window on: a chunk of many small
  // samples is read a block at a time, not a system call per sample.
  std::vector<uint8_t> ahead;
  uint64_t window = 0;
  void close() {
    file = fileio::OpenedFile{};
    path.clear();
    size = 0;
    chunk.reset();
    ahead.clear();
  }
};

constexpr uint64_t kReadAhead = uint64_t{1} << 20;
constexpr uint32_t kSmallSample = 64 << 10;

OpenSampleFile& sampleFileOf(const MediaRecord& media) {
  if (!media.sampleFile.index) media.sampleFile.index = std::make_shared<OpenSampleFile>();
  return *static_cast<OpenSampleFile*>(media.sampleFile.index.get());
}

}  // namespace

OSErr ReadSampleBytes(const MediaRecord& media, const SampleLocation& loc,
                      const std::function<uint8_t*(size_t size)>& room, std::string* problem) {
  try {
    // Samples added since the movie was read or created and not yet written
    // are still in memory.
    for (const auto& p : media.pending) {
      if (p.chunkIndex != loc.chunkIndex || loc.chunkIndex >= media.chunks.size()) continue;
      const uint64_t within = loc.offset - media.chunks[loc.chunkIndex].offset;
      if (within > p.bytes.size() || loc.size > p.bytes.size() - within) return eofErr;
      uint8_t* dst = room(loc.size);
      if (loc.size > 0) std::memcpy(dst, p.bytes.data() + within, loc.size);
      return noErr;
    }
    if (loc.descriptionIndex == 0 || loc.descriptionIndex > media.descriptions.size()) return badImageDescription;
    const auto& desc = media.descriptions[loc.descriptionIndex - 1];
    if (desc.size() < 16) return badImageDescription;
    const uint16_t refIndex = bytes::loadBE16(desc.data() + 14);
    const auto path = DataRefPath(media, refIndex);
    if (!path) return refIndex == 0 || refIndex > media.dataRefs.size() ? badDataRefIndex : couldNotResolveDataRef;
    // The file open from the last sample serves while the path names the
    // same file (one stat, once per chunk: a chunk may hold millions of
    // small samples); otherwise, or once it has been replaced, the path is
    // opened afresh.
    OpenSampleFile& file = sampleFileOf(media);
    struct stat st {};
    const bool sameChunk = file.file.fd && file.path == *path && file.chunk == loc.chunkIndex;
    if (!sameChunk) {
      const bool reuse = file.file.fd && file.path == *path && ::stat(path->c_str(), &st) == 0 &&
                         static_cast<uint64_t>(st.st_dev) == file.file.device() &&
                         static_cast<uint64_t>(st.st_ino) == file.file.inode();
      if (reuse) {
        file.size = static_cast<uint64_t>(st.st_size);
      } else {
        file.close();
        // Never blocks: a FIFO or a device named by a data reference is refused.
        fileio::OpenedFile opened = fileio::openForReading(*path);
        if (opened.status == notAFileErr) {
          if (problem != nullptr) *problem = *path + " is not a regular file";
          return notAFileErr;
        }
        if (!opened) {
          if (problem != nullptr) *problem = fileio::errnoText(opened.error) + " reading " + *path;
          return opened.error == ENOENT ? fnfErr : ioErr;
        }
        file.size = opened.size();
        file.file = std::move(opened);
        file.path = *path;
      }
      // A file other than the movie's own is read only when it may be (see
      // CheckReferencedFile), looked at again for each chunk read from it.
      if (NamesOtherFile(media, refIndex, *path)) {
        std::string refusal;
        const ChunkRecord& chunk = media.chunks[loc.chunkIndex];
        const std::optional<uint64_t> oneSample =
            chunk.sampleCount == 1 ? std::optional<uint64_t>(loc.size) : std::nullopt;
        if (OSErr err = CheckReferencedFile(media, loc.descriptionIndex, file.file.fd.get(), *path, chunk.offset,
                                            oneSample, &refusal);
            err != noErr) {
          file.close();
          if (problem != nullptr) *problem = refusal;
          return err;
        }
      }
    }
    // A chunk may grow while it is read (samples written into the movie
    // meanwhile): a sample past the size last seen looks again.
    if (sameChunk && (loc.offset > file.size || loc.size > file.size - loc.offset)) {
      if (::fstat(file.file.fd.get(), &st) == 0) file.size = static_cast<uint64_t>(st.st_size);
    }
    const uint64_t fileSize = file.size;
    if (!sameChunk) {
      file.chunk = loc.chunkIndex;
      file.ahead.clear();
      const ChunkRecord& chunk = media.chunks[loc.chunkIndex];
      file.chunkEnd = chunk.sampleCount > 1 ? chunk.offset + ChunkByteSize(media, chunk) : 0;
    }
    if (loc.offset > fileSize || loc.size > fileSize - loc.offset) {
      if (problem != nullptr) *problem = *path + " ends before the frame's bytes do";
      return eofErr;  // the sample runs past the end of its file: nothing allocated for it
    }
    const uint64_t end = loc.offset + loc.size;
    if (loc.size <= kSmallSample && end <= file.chunkEnd &&
        (loc.offset < file.window || end > file.window + file.ahead.size())) {
      // The next block of the chunk (as much of it as the file holds).
      const uint64_t until = std::min({file.chunkEnd, fileSize, loc.offset + std::max<uint64_t>(kReadAhead, loc.size)});
      file.ahead.resize(static_cast<size_t>(until - loc.offset));
      file.window = loc.offset;
      if (fileio::readAll(file.file.fd.get(), file.window, file.ahead.data(), file.ahead.size()) != noErr) {
        file.ahead.clear();  // read sample by sample below, which says what failed
      }
    }
    uint8_t* dst = room(loc.size);
    if (!file.ahead.empty() && loc.offset >= file.window && end <= file.window + file.ahead.size()) {
      if (loc.size > 0) std::memcpy(dst, file.ahead.data() + (loc.offset - file.window), loc.size);
      return noErr;
    }
    const OSErr err = fileio::readAll(file.file.fd.get(), loc.offset, dst, loc.size);
    if (err != noErr) return err == eofErr ? eofErr : ioErr;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}


OSErr GetMediaSample(Media theMedia, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples,
                     int16_t* sampleFlags) {
  (void)maxNumberOfSamples;  // one sample is given at a time
  if (size != nullptr) *size = 0;
  if (numberOfSamples != nullptr) *numberOfSamples = 0;
  if (theMedia == nullptr || dataOut == nullptr || *dataOut == nullptr) return SetMoviesError(paramErr);
  const auto hit = SampleCovering(*theMedia, time);
  if (!hit) return SetMoviesError(invalidTime);
  const auto loc = LocateSample(*theMedia, hit->index);
  if (!loc) return SetMoviesError(invalidTime);
  if (maxSizeToGrow > 0 && loc->size > static_cast<unsigned long>(maxSizeToGrow)) return SetMoviesError(paramErr);
  // Read straight into the caller's handle: frames can be megabytes each.
  OSErr sizeErr = noErr;
  std::string problem;
  const OSErr readErr = ReadSampleBytes(
      *theMedia, *loc,
      [&](size_t n) -> uint8_t* {
        sizeErr = SetHandleSize(dataOut, static_cast<Size>(n));
        if (sizeErr != noErr) throw std::bad_alloc();
        return reinterpret_cast<uint8_t*>(*dataOut);
      },
      &problem);
  if (sizeErr != noErr) return SetMoviesError(sizeErr);
  if (readErr != noErr) return SetMoviesErrorText(readErr, problem);
  if (sampleDescriptionH != nullptr && loc->descriptionIndex >= 1 &&
      loc->descriptionIndex <= theMedia->descriptions.size()) {
    const auto& desc = theMedia->descriptions[loc->descriptionIndex - 1];
    Handle h = AsHandle(sampleDescriptionH);
    if (OSErr err = SetHandleSize(h, static_cast<Size>(desc.size())); err != noErr) return SetMoviesError(err);
    std::memcpy(*h, desc.data(), desc.size());
  }
  if (size != nullptr) *size = static_cast<long>(loc->size);
  if (sampleTime != nullptr) *sampleTime = ClampTime(hit->start);
  if (durationPerSample != nullptr) *durationPerSample = ClampDuration(hit->duration);
  if (sampleDescriptionIndex != nullptr) *sampleDescriptionIndex = loc->descriptionIndex;
  if (numberOfSamples != nullptr) *numberOfSamples = 1;
  if (sampleFlags != nullptr) *sampleFlags = IsSyncSample(*theMedia, hit->index) ? 0 : mediaSampleNotSync;
  return SetMoviesError(noErr);
}
