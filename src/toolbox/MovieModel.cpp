/*
 * Keeps the status of the latest call for each thread and derives figures from the movie records.
 * Durations are summed afresh on each request, so they follow the tables: a media adds up its
 * sample runs, a track its edits, and a movie takes its longest track. The self reference for a
 * media's own data is also found or appended here.
 */
#include "toolbox/MovieModel.h"

#include <algorithm>
#include <ctime>
#include <numeric>

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"

namespace {
thread_local OSErr gMoviesError = noErr;
thread_local std::string gMoviesErrorText;
}

OSErr SetMoviesError(OSErr err) {
  gMoviesError = err;
  // Drops the words of an earlier failure, so they don't stand beside a newer status.
  gMoviesErrorText.clear();
  return err;
}

OSErr SetMoviesErrorText(OSErr err, std::string text) {
  gMoviesError = err;
  gMoviesErrorText = std::move(text);
  return err;
}

OSErr GetMoviesError() { return gMoviesError; }

const std::string& GetMoviesErrorText() { return gMoviesErrorText; }

uint64_t MovieTimeNow() { return static_cast<uint64_t>(std::time(nullptr)) + kSecondsFrom1904To1970; }

int64_t MediaRecord::duration() const {
  int64_t total = 0;
  // Widened before multiplying, since the product can pass 32 bits.
  for (const auto& run : timeToSample) total += int64_t{run.count} * run.duration;
  return total;
}

uint16_t MediaRecord::ensureSelfDataRef() {
  // The remembered index counts only while its entry exists and is still a self reference.
  if (selfDataRefIndex != 0 && selfDataRefIndex <= dataRefs.size() && dataRefs[selfDataRefIndex - 1].isSelf()) {
    return selfDataRefIndex;
  }
  // A self reference read from a file counts as well.
  for (size_t i = 0; i < dataRefs.size() && i < kMaxDataRefs; ++i) {
    if (dataRefs[i].isSelf()) return selfDataRefIndex = static_cast<uint16_t>(i + 1);
  }
  if (dataRefs.size() >= kMaxDataRefs) return 0;
  DataRefRecord self;
  self.type = AliasDataHandlerSubType;
  self.flags = 1;
  dataRefs.push_back(std::move(self));
  return selfDataRefIndex = static_cast<uint16_t>(dataRefs.size());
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

