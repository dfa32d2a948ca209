#include "toolbox/MovieModel.h"

#include <algorithm>
#include <ctime>
#include <numeric>

#include "platform/ByteOrder.h"
#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"
#include "platform/FileSystem.h"

namespace {
thread_local OSErr gMoviesError = noErr;
}

OSErr SetMoviesError(OSErr err) {
  gMoviesError = err;
  return err;
}

OSErr GetMoviesError() { return gMoviesError; }

uint64_t MovieTimeNow() { return static_cast<uint64_t>(std::time(nullptr)) + kSecondsFrom1904To1970; }

int64_t MediaRecord::duration() const {
  int64_t total = 0;
  for (const auto& run : timeToSample) total += int64_t{run.count} * run.duration;
  return total;
}

uint16_t MediaRecord::ensureSelfDataRef() {
  if (selfDataRefIndex != 0 && selfDataRefIndex <= dataRefs.size() && dataRefs[selfDataRefIndex - 1].isSelf()) {
    return selfDataRefIndex;
  }
  // A self reference read from a file counts as well.
  for (size_t i = 0; i < dataRefs.size() && i < 65535; ++i) {
    if (dataRefs[i].isSelf()) return selfDataRefIndex = static_cast<uint16_t>(i + 1);
  }
  if (dataRefs.size() >= 65535) return 0;
  DataRefRecord self;
  self.type = AliasDataHandlerSubType;
  self.flags = 1;
  dataRefs.push_back(std::move(self));
  return selfDataRefIndex = static_cast<uint16_t>(dataRefs.size());
}

DataRefRecord DataRefFromHandle(Handle dataRef, OSType type) {
  DataRefRecord ref;
  ref.type = type;
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const auto* p = reinterpret_cast<const uint8_t*>(*dataRef);
  ref.data.assign(p, p + size);
  if (ref.type == AliasDataHandlerSubType && ref.data.empty()) ref.flags = 1;
  return ref;
}

int64_t TrackRecord::duration() const {
  int64_t total = 0;
  for (const auto& e : edits) total += e.trackDuration;
  return total;
}

int64_t MovieRecord::duration() const {
  int64_t longest = 0;
  for (const auto& t : tracks) longest = std::max(longest, t->duration());
  return longest;
}

std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex) {
  if (dataRefIndex == 0 || dataRefIndex > media.dataRefs.size()) return std::nullopt;
  const DataRefRecord& ref = media.dataRefs[dataRefIndex - 1];
  const MovieRecord* movie = media.track != nullptr ? media.track->movie : nullptr;
  std::string moviePath;
  if (movie != nullptr) {
    moviePath = movie->storage != nullptr ? movie->storage->path : movie->filePath;
  }
  if (ref.isSelf()) {
    if (moviePath.empty()) return std::nullopt;
    return moviePath;
  }
  if (ref.type == AliasDataHandlerSubType) {
    if (ref.data.empty()) {
      if (moviePath.empty()) return std::nullopt;
      return moviePath;
    }
    return ResolveAliasRecord(ref.data, moviePath);
  }
  if (ref.type == URLDataHandlerSubType) {
    std::string url(ref.data.begin(), std::find(ref.data.begin(), ref.data.end(), uint8_t{0}));
    const std::string prefix = "file://";
    if (url.rfind(prefix, 0) == 0) url = url.substr(prefix.size());
    if (url.empty()) return std::nullopt;
    std::string path = fs_services::percentDecoded(url);
    if (!path.empty() && path[0] != '/' && !moviePath.empty()) {
      const size_t slash = moviePath.rfind('/');
      if (slash != std::string::npos) path = moviePath.substr(0, slash + 1) + path;
    }
    return path;
  }
  return std::nullopt;
}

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
  const auto first = media.sampleSizes.begin() + chunk.firstSample;
  loc.offset = chunk.offset + std::accumulate(first, media.sampleSizes.begin() + static_cast<ptrdiff_t>(sampleIndex),
                                              uint64_t{0});
  loc.size = media.sampleSizes[sampleIndex];
  uint64_t before = 0;
  int64_t time = 0;
  for (const auto& run : media.timeToSample) {
    if (sampleIndex < before + run.count) {
      loc.startTime = time + static_cast<int64_t>(sampleIndex - before) * run.duration;
      loc.duration = run.duration;
      return loc;
    }
    before += run.count;
    time += int64_t{run.count} * run.duration;
  }
  // More samples than the time table covers: they last nothing.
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

std::optional<std::vector<uint8_t>> SerializeUserDataItems(const UserDataRecord& userData) {
  atoms::AtomWriter w;
  for (const auto& item : userData.items) {
    // Items also live inside 32-bit records (a timecode description).
    w.begin32(item.type);
    for (const auto& t : item.texts) {
      w.u16(static_cast<uint16_t>(t.text.size()));
      w.u16(static_cast<uint16_t>(t.region));
      w.raw(t.text);
    }
    if (!w.end()) return std::nullopt;
  }
  return w.take();
}

std::optional<UserDataRecord> ParseUserDataItems(const uint8_t* data, size_t size) {
  UserDataRecord ud;
  atoms::AtomReader list(data, size, "user data");
  atoms::ChildAtom atom;
  std::string why;
  while (atoms::readChild(list, &atom, &why, atoms::AtomSizes::only32) == atoms::ChildResult::child) {
    UserDataRecord::Item item;
    item.type = atom.type;
    atoms::AtomReader& entries = atom.body;
    while (entries.remaining() >= 4) {
      const uint16_t len = entries.peek16();
      if (len > entries.remaining() - 4) break;
      UserDataRecord::TextEntry t;
      entries.skip(2);
      t.region = entries.s16();
      t.text = entries.bytes(len);
      item.texts.push_back(std::move(t));
    }
    ud.items.push_back(std::move(item));
  }
  if (ud.items.empty()) return std::nullopt;
  return ud;
}
