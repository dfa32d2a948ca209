// A media's sample tables: samples added (AddMediaSample writes the bytes
// straight from the caller's handle into the movie file's 'mdat'; only table
// entries stay in memory, and a movie without storage keeps the bytes until
// it is written), and samples located by index and by media time.
#include <algorithm>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "toolbox/MovieModel.h"
#include "toolbox/FileLayout.h"
#include "toolbox/SampleTables.h"

namespace {

constexpr size_t kDataRefIndexOffset = 14;

// A description as the caller's handle holds it, with the data reference
// index it is stored with made explicit (0 in the handle names the media's
// own data). Its bytes stay in the handle: they are copied only when they
// make a new entry, not for every sample added with the same description.
struct DescriptionView {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  uint16_t dataRefIndex = 0;
};

OSErr viewDescription(MediaRecord& media, SampleDescriptionHandle descH, DescriptionView* view) {
  Handle h = AsHandle(descH);
  if (h == nullptr || *h == nullptr) return paramErr;
  const auto handleSize = static_cast<size_t>(GetHandleSize(h));
  if (handleSize < sizeof(SampleDescription)) return badImageDescription;
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  const uint32_t declared = bytes::loadBE32(p);
  if (declared < sizeof(SampleDescription) || declared > handleSize) return badImageDescription;
  uint16_t index = bytes::loadBE16(p + kDataRefIndexOffset);
  if (index == 0) {
    index = media.ensureSelfDataRef();
    if (index == 0) return badDataRefIndex;
  } else if (index > media.dataRefs.size()) {
    return badDataRefIndex;
  }
  *view = DescriptionView{p, declared, index};
  return noErr;
}

// True when an entry holds the description in stored form.
bool storedAs(const std::vector<uint8_t>& entry, const DescriptionView& d) {
  constexpr size_t kIndexEnd = kDataRefIndexOffset + 2;
  return entry.size() == d.size && bytes::loadBE16(entry.data() + kDataRefIndexOffset) == d.dataRefIndex &&
         std::equal(d.bytes, d.bytes + kDataRefIndexOffset, entry.begin()) &&
         std::equal(d.bytes + kIndexEnd, d.bytes + d.size, entry.begin() + kIndexEnd);
}

// The index (from 1) of the entry for a description: the current one when
// the bytes are the same, else a new entry.
uint32_t descriptionIndexFor(MediaRecord& media, const DescriptionView& d) {
  if (!media.chunks.empty()) {
    const uint32_t current = media.chunks.back().descriptionIndex;
    if (current >= 1 && current <= media.descriptions.size() && storedAs(media.descriptions[current - 1], d)) {
      return current;
    }
  }
  if (!media.descriptions.empty() && storedAs(media.descriptions.back(), d)) {
    return static_cast<uint32_t>(media.descriptions.size());
  }
  std::vector<uint8_t> stored(d.bytes, d.bytes + d.size);
  bytes::storeBE16(stored.data() + kDataRefIndexOffset, d.dataRefIndex);
  media.descriptions.push_back(std::move(stored));
  return static_cast<uint32_t>(media.descriptions.size());
}

// A chunk's byte count, worked out once and kept with the chunk.
uint64_t chunkBytes(MediaRecord& media, ChunkRecord& chunk) {
  if (chunk.byteSize == 0) chunk.byteSize = ChunkByteSize(media, chunk);
  return chunk.byteSize;
}

// Appends the samples' table entries: sizes, timing, sync flags, chunk.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 20;

void recordSamples(MediaRecord& media, uint32_t descriptionIndex, uint64_t offset, bool pending, uint32_t sampleSize,
                   long numberOfSamples, TimeValue duration, int16_t sampleFlags) {
  const auto first = static_cast<uint32_t>(media.sampleSizes.size());
  const auto n = static_cast<uint32_t>(numberOfSamples);
  const uint64_t total = uint64_t{sampleSize} * n;
  bool extended = false;
  if (!media.chunks.empty()) {
    ChunkRecord& last = media.chunks.back();
    // Chunks stay small: a frame-sized sample starts a chunk of its own, as
    // other muxers lay them out, so chunk offsets pass 4 GiB (and switch the
    // table to 64 bits) where the data do, and no reader has to add up
    // offsets inside one huge chunk.
    if (last.descriptionIndex == descriptionIndex && last.pending == pending &&
        uint64_t{last.firstSample} + last.sampleCount == first &&
        chunkBytes(media, last) + total <= kMaxChunkBytes &&
        (pending || last.offset + chunkBytes(media, last) == offset)) {
      last.sampleCount += n;
      last.byteSize += total;
      extended = true;
    }
  }
  if (!extended) {
    ChunkRecord chunk;
    chunk.offset = offset;
    chunk.firstSample = first;
    chunk.sampleCount = n;
    chunk.descriptionIndex = descriptionIndex;
    chunk.byteSize = total;
    chunk.pending = pending;
    media.chunks.push_back(chunk);
  }
  media.sampleSizes.insert(media.sampleSizes.end(), n, sampleSize);
  const auto d = static_cast<uint32_t>(duration);
  if (!media.timeToSample.empty() && media.timeToSample.back().duration == d) {
    media.timeToSample.back().count += n;
  } else {
    media.timeToSample.push_back(TimeToSampleRun{n, d});
  }
  if ((sampleFlags & mediaSampleNotSync) != 0) {
    for (uint32_t i = 0; i < n; ++i) media.nonSyncSamples.push_back(first + i);
  }
}

// A media read with tables that describe its samples one by one (composition
// offsets, kept atoms such as 'sdtp') takes no new samples: the tables would
// no longer match them, and a movie written with them would be damaged.
OSErr refuseIfTablesKept(const MediaRecord& media) {
  if (!media.hasPerSampleTablesKept()) return noErr;
  SysLog("Cannot add samples to a media whose sample table holds %s for its samples as read; the table would no "
         "longer match\n",
         media.compositionOffsets.empty() ? "atoms kept as read" : "composition offsets ('ctts')");
  return invalidMedia;
}

OSErr checkCounts(unsigned long size, TimeValue durationPerSample, long numberOfSamples, uint32_t* sampleSize) {
  if (numberOfSamples < 1 || durationPerSample <= 0 || size == 0) return paramErr;
  if (size % static_cast<unsigned long>(numberOfSamples) != 0) return paramErr;
  const unsigned long each = size / static_cast<unsigned long>(numberOfSamples);
  if (each > 0xFFFFFFFFul) return paramErr;
  *sampleSize = static_cast<uint32_t>(each);
  return noErr;
}

// What every way of adding samples checks first: the counts, the tables, the
// description (made explicit in *description) and, for bytes written into
// the movie's own file, that the description names that file.
OSErr admitSamples(MediaRecord& media, unsigned long size, TimeValue durationPerSample, long numberOfSamples,
                   SampleDescriptionHandle descH, bool intoOwnFile, uint32_t* sampleSize,
                   DescriptionView* description) {
  if (OSErr err = checkCounts(size, durationPerSample, numberOfSamples, sampleSize); err != noErr) return err;
  if (OSErr err = refuseIfTablesKept(media); err != noErr) return err;
  if (OSErr err = viewDescription(media, descH, description); err != noErr) return err;
  // Bytes can only be written into the movie's own file.
  if (intoOwnFile && !media.dataRefs[description->dataRefIndex - 1].isSelf()) return invalidDataRef;
  return noErr;
}

// The bytes kept for the media's last chunk until the movie has a file.
std::vector<uint8_t>& keptBytesOfLastChunk(MediaRecord& media) {
  const auto chunkIndex = static_cast<uint32_t>(media.chunks.size() - 1);
  if (media.pending.empty() || media.pending.back().chunkIndex != chunkIndex) {
    media.pending.push_back(PendingSampleData{chunkIndex, {}});
  }
  return media.pending.back().bytes;
}

// The storage the media's samples are written into, when its movie has one
// open for writing; none while the bytes must be kept with the media.
StorageRecord* writableStorageOf(const MediaRecord& media) {
  MovieRecord* movie = media.track != nullptr ? media.track->movie : nullptr;
  StorageRecord* storage = movie != nullptr ? movie->storage : nullptr;
  return storage != nullptr && storage->writable ? storage : nullptr;
}

TimeValue mediaEnd(const MediaRecord& media) {
  return static_cast<TimeValue>(std::min<int64_t>(media.duration(), INT32_MAX));
}

}  // namespace

bool MediaStorageWriteFailed(Media theMedia) {
  const StorageRecord* storage = theMedia != nullptr ? writableStorageOf(*theMedia) : nullptr;
  return storage != nullptr && storage->deferredError != noErr;
}

OSErr BeginMediaEdits(Media theMedia) {
  if (theMedia == nullptr) return SetMoviesError(paramErr);
  theMedia->editing = true;
  return SetMoviesError(noErr);
}

OSErr EndMediaEdits(Media theMedia) {
  if (theMedia == nullptr) return SetMoviesError(paramErr);
  theMedia->editing = false;
  return SetMoviesError(noErr);
}

OSErr AddMediaSample(Media theMedia, Handle dataIn, long inOffset, unsigned long size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, long numberOfSamples, int16_t sampleFlags,
                     TimeValue* sampleTime) {
  if (theMedia == nullptr || dataIn == nullptr || *dataIn == nullptr || sampleDescriptionH == nullptr) {
    return SetMoviesError(paramErr);
  }
  const auto handleSize = static_cast<unsigned long>(GetHandleSize(dataIn));
  if (inOffset < 0 || static_cast<unsigned long>(inOffset) > handleSize ||
      size > handleSize - static_cast<unsigned long>(inOffset)) {
    return SetMoviesError(paramErr);
  }
  uint32_t sampleSize = 0;
  DescriptionView description;
  if (OSErr err = admitSamples(*theMedia, size, durationPerSample, numberOfSamples, sampleDescriptionH, true,
                               &sampleSize, &description);
      err != noErr) {
    return SetMoviesError(err);
  }

  const char* bytesIn = *dataIn + inOffset;
  const TimeValue before = mediaEnd(*theMedia);
  if (StorageRecord* storage = writableStorageOf(*theMedia)) {
    uint64_t offset = 0;
    if (OSErr err = StorageAppendSampleData(*storage, bytesIn, size, &offset); err != noErr) {
      return SetMoviesError(err);
    }
    const uint32_t desc = descriptionIndexFor(*theMedia, description);
    recordSamples(*theMedia, desc, offset, false, sampleSize, numberOfSamples, durationPerSample, sampleFlags);
  } else {
    const uint32_t desc = descriptionIndexFor(*theMedia, description);
    recordSamples(*theMedia, desc, 0, true, sampleSize, numberOfSamples, durationPerSample, sampleFlags);
    auto& kept = keptBytesOfLastChunk(*theMedia);
    kept.insert(kept.end(), bytesIn, bytesIn + size);
  }
  if (sampleTime != nullptr) *sampleTime = before;
  return SetMoviesError(noErr);
}

OSErr AddMediaSampleFromFile(Media theMedia, const fileio::CopySource& source, uint64_t srcOffset,
                             unsigned long size, TimeValue durationPerSample,
                             SampleDescriptionHandle sampleDescriptionH, long numberOfSamples, int16_t sampleFlags,
                             TimeValue* sampleTime, fileio::CopyObserver* observer) {
  if (theMedia == nullptr || source.fd < 0 || sampleDescriptionH == nullptr) return SetMoviesError(paramErr);
  uint32_t sampleSize = 0;
  DescriptionView description;
  if (OSErr err = admitSamples(*theMedia, size, durationPerSample, numberOfSamples, sampleDescriptionH, true,
                               &sampleSize, &description);
      err != noErr) {
    return SetMoviesError(err);
  }

  const TimeValue before = mediaEnd(*theMedia);
  if (StorageRecord* storage = writableStorageOf(*theMedia)) {
    uint64_t offset = 0;
    if (OSErr err = StorageAppendSampleRange(*storage, source, srcOffset, size, &offset, observer); err != noErr) {
      return SetMoviesError(err);
    }
    const uint32_t desc = descriptionIndexFor(*theMedia, description);
    recordSamples(*theMedia, desc, offset, false, sampleSize, numberOfSamples, durationPerSample, sampleFlags);
  } else {
    // No file to write into yet: the bytes are kept until the movie is.
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      return SetMoviesError(memFullErr);
    }
    if (OSErr err = fileio::readAll(source.fd, srcOffset, bytes.data(), bytes.size()); err != noErr) {
      return SetMoviesError(err);
    }
    if (observer != nullptr) observer->piece(bytes.data(), bytes.size());
    const uint32_t desc = descriptionIndexFor(*theMedia, description);
    recordSamples(*theMedia, desc, 0, true, sampleSize, numberOfSamples, durationPerSample, sampleFlags);
    // A frame-sized sample starts a chunk of its own: its bytes become the
    // chunk's as read, without a second copy.
    auto& kept = keptBytesOfLastChunk(*theMedia);
    if (kept.empty()) {
      kept = std::move(bytes);
    } else {
      kept.insert(kept.end(), bytes.begin(), bytes.end());
    }
  }
  if (sampleTime != nullptr) *sampleTime = before;
  return SetMoviesError(noErr);
}

OSErr AddMediaSampleReference(Media theMedia, int64_t dataOffset, unsigned long size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, long numberOfSamples, int16_t sampleFlags,
                              TimeValue* sampleTime) {
  if (theMedia == nullptr || sampleDescriptionH == nullptr || dataOffset < 0) return SetMoviesError(paramErr);
  uint32_t sampleSize = 0;
  DescriptionView description;
  if (OSErr err = admitSamples(*theMedia, size, durationPerSample, numberOfSamples, sampleDescriptionH, false,
                               &sampleSize, &description);
      err != noErr) {
    return SetMoviesError(err);
  }
  const TimeValue before = mediaEnd(*theMedia);
  const uint32_t desc = descriptionIndexFor(*theMedia, description);
  recordSamples(*theMedia, desc, static_cast<uint64_t>(dataOffset), false, sampleSize, numberOfSamples,
                durationPerSample, sampleFlags);
  if (sampleTime != nullptr) *sampleTime = before;
  return SetMoviesError(noErr);
}

namespace {

// Where the last located sample lay: its chunk and offset there, and the
// duration run it fell in. Walks locate sample after sample, and a chunk
// may hold millions of them (a crafted movie), so the next sample's offset
// goes on from the last one's and its time from the last run's instead of
// summing sizes from the chunk's start and durations from the media's.
struct SampleCursor {
  uint64_t sample = 0;
  uint32_t chunkIndex = 0;
  uint64_t chunkOffset = 0;
  uint32_t chunkFirst = 0;
  uint64_t offset = 0;
  size_t run = 0;
  uint64_t runFirst = 0;  // the run's first sample
  int64_t runStart = 0;   // its media time
  bool valid = false;
};

SampleCursor& cursorOf(const MediaRecord& media) {
  if (!media.sampleCursor.index) media.sampleCursor.index = std::make_shared<SampleCursor>();
  return *static_cast<SampleCursor*>(media.sampleCursor.index.get());
}

}  // namespace

std::optional<SampleLocation> LocateSample(const MediaRecord& media, uint64_t sampleIndex) {
  if (sampleIndex >= media.sampleSizes.size() || media.chunks.empty()) return std::nullopt;
  // The last chunk whose first sample is at or before the sample.
  auto it = std::upper_bound(media.chunks.begin(), media.chunks.end(), sampleIndex,
                             [](uint64_t k, const ChunkRecord& c) { return k < c.firstSample; });
  if (it == media.chunks.begin()) return std::nullopt;
  --it;
  const ChunkRecord& chunk = *it;
  if (sampleIndex >= uint64_t{chunk.firstSample} + chunk.sampleCount) return std::nullopt;
  SampleLocation loc;
  loc.chunkIndex = static_cast<uint32_t>(it - media.chunks.begin());
  loc.descriptionIndex = chunk.descriptionIndex;
  SampleCursor& cursor = cursorOf(media);
  // Sizes are only ever appended, so a cursor in the same chunk (same place,
  // same first sample) at or before the sample still holds.
  const bool sameChunk = cursor.valid && cursor.chunkIndex == loc.chunkIndex && cursor.chunkOffset == chunk.offset &&
                         cursor.chunkFirst == chunk.firstSample && cursor.sample <= sampleIndex;
  uint64_t from = sameChunk ? cursor.sample : chunk.firstSample;
  uint64_t offset = sameChunk ? cursor.offset : chunk.offset;
  for (; from < sampleIndex; ++from) offset += media.sampleSizes[from];
  loc.offset = offset;
  loc.size = media.sampleSizes[sampleIndex];

  // Runs are only ever appended or their last one lengthened: the runs
  // before the cursor's stand as they were.
  const auto& runs = media.timeToSample;
  const bool laterRun = cursor.valid && cursor.run < runs.size() && cursor.runFirst <= sampleIndex;
  size_t j = laterRun ? cursor.run : 0;
  uint64_t before = laterRun ? cursor.runFirst : 0;
  int64_t time = laterRun ? cursor.runStart : 0;
  cursor = SampleCursor{sampleIndex, loc.chunkIndex, chunk.offset, chunk.firstSample, offset, j, before, time, true};
  for (; j < runs.size(); ++j) {
    const auto& run = runs[j];
    if (sampleIndex < before + run.count) {
      loc.startTime = time + static_cast<int64_t>(sampleIndex - before) * run.duration;
      loc.duration = run.duration;
      cursor.run = j;
      cursor.runFirst = before;
      cursor.runStart = time;
      return loc;
    }
    before += run.count;
    time += int64_t{run.count} * run.duration;
  }
  // More samples than the time table covers: they last nothing.
  cursor.run = j;
  cursor.runFirst = before;
  cursor.runStart = time;
  loc.startTime = time;
  loc.duration = 0;
  return loc;
}

std::optional<uint64_t> SampleAtMediaTime(const MediaRecord& media, int64_t mediaTime) {
  if (mediaTime < 0) return std::nullopt;
  uint64_t before = 0;
  int64_t time = 0;
  for (const auto& run : media.timeToSample) {
    const int64_t span = int64_t{run.count} * run.duration;
    if (run.duration > 0 && mediaTime < time + span) {
      const uint64_t k = before + static_cast<uint64_t>((mediaTime - time) / run.duration);
      if (k >= media.sampleSizes.size()) return std::nullopt;
      return k;
    }
    before += run.count;
    time += span;
  }
  return std::nullopt;
}

uint64_t ChunkByteSize(const MediaRecord& media, const ChunkRecord& chunk) {
  const uint64_t end = std::min<uint64_t>(uint64_t{chunk.firstSample} + chunk.sampleCount, media.sampleSizes.size());
  if (chunk.firstSample >= end) return 0;
  const auto first = media.sampleSizes.begin() + chunk.firstSample;
  return std::accumulate(first, media.sampleSizes.begin() + static_cast<ptrdiff_t>(end), uint64_t{0});
}
