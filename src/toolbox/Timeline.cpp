// A movie's timeline: the sample covering a media time, the next (or
// previous) sample start of a media or of a movie's tracks through their
// edit lists, and movie time to media time.
#include "toolbox/Timeline.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/ByteOrder.h"
#include "toolbox/MovieModel.h"

namespace {

// Start time and first sample of each duration run, for searches in
// O(log runs). Movies are walked frame by frame, one search per frame, so a
// per-search scan of the runs would make a walk quadratic. The index lives
// with its media and is rebuilt when the table has changed (samples are only
// ever appended, which changes its size or its last run).
struct RunIndex {
  const TimeToSampleRun* data = nullptr;
  size_t size = 0;
  uint32_t lastCount = 0;
  uint32_t lastDuration = 0;
  std::vector<int64_t> start;   // per run, and one past the last
  std::vector<uint64_t> first;  // per run, and one past the last
  std::vector<uint32_t> duration;
};

// What the index slot of a media holds: the run index, and the segments of
// its track's edits (see segmentsOf).
struct Segment {
  int64_t start = 0;     // movie time
  int64_t duration = 0;  // movie time
  int64_t mediaTime = 0; // -1: empty
  Fixed rate = 0x00010000;
};
struct SegmentCache {
  const EditRecord* edits = nullptr;
  size_t count = 0;
  int64_t mediaDuration = -1;
  TimeScale movieScale = 0, mediaScale = 0;
  bool valid = false;
  std::vector<Segment> segments;
};
struct SearchIndex {
  RunIndex runs;
  bool runsValid = false;
  SegmentCache segments;
};

SearchIndex& indexOf(const MediaRecord& media) {
  if (!media.searchIndex.index) media.searchIndex.index = std::make_shared<SearchIndex>();
  return *static_cast<SearchIndex*>(media.searchIndex.index.get());
}

const RunIndex& runsOf(const MediaRecord& media) {
  RunIndex& c = indexOf(media).runs;
  const auto& runs = media.timeToSample;
  if (indexOf(media).runsValid && c.data == runs.data() && c.size == runs.size() &&
      (runs.empty() || (c.lastCount == runs.back().count && c.lastDuration == runs.back().duration))) {
    return c;
  }
  indexOf(media).runsValid = true;
  c.data = runs.data();
  c.size = runs.size();
  c.lastCount = runs.empty() ? 0 : runs.back().count;
  c.lastDuration = runs.empty() ? 0 : runs.back().duration;
  c.start.clear();
  c.first.clear();
  c.duration.clear();
  int64_t start = 0;
  uint64_t first = 0;
  for (const auto& run : runs) {
    if (run.count == 0) continue;
    c.start.push_back(start);
    c.first.push_back(first);
    c.duration.push_back(run.duration);
    start += static_cast<int64_t>(run.count) * run.duration;
    first += run.count;
  }
  c.start.push_back(start);
  c.first.push_back(first);
  return c;
}

// Sample k's start and duration.
std::optional<SampleHit> sampleAt(const MediaRecord& media, uint64_t k) {
  const RunIndex& r = runsOf(media);
  const size_t runs = r.duration.size();
  if (runs == 0 || k >= r.first[runs]) return std::nullopt;
  const size_t j = static_cast<size_t>(std::upper_bound(r.first.begin(), r.first.begin() + static_cast<ptrdiff_t>(runs), k) -
                                       r.first.begin()) - 1;
  return SampleHit{k, r.start[j] + static_cast<int64_t>(k - r.first[j]) * r.duration[j], r.duration[j]};
}

// The first sample starting after x (at or after x when inclusive).
std::optional<SampleHit> firstStartAfter(const MediaRecord& media, int64_t x, bool inclusive) {
  const RunIndex& r = runsOf(media);
  const size_t runs = r.duration.size();
  // The last start of each run grows with the run: find the first run whose
  // last sample qualifies.
  auto lastStart = [&](size_t j) { return r.start[j + 1] - static_cast<int64_t>(r.duration[j]); };
  size_t lo = 0, hi = runs;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const bool ok = inclusive ? lastStart(mid) >= x : lastStart(mid) > x;
    if (ok) hi = mid; else lo = mid + 1;
  }
  if (lo == runs) return std::nullopt;
  const int64_t d = r.duration[lo];
  uint64_t i = 0;
  const int64_t gap = x - r.start[lo];
  if (d > 0 && gap >= 0) i = static_cast<uint64_t>(inclusive ? (gap + d - 1) / d : gap / d + 1);
  return SampleHit{r.first[lo] + i, r.start[lo] + static_cast<int64_t>(i) * d, r.duration[lo]};
}

// The last sample starting before x (at or before x when inclusive).
std::optional<SampleHit> lastStartBefore(const MediaRecord& media, int64_t x, bool inclusive) {
  const RunIndex& r = runsOf(media);
  const size_t runs = r.duration.size();
  // The last run whose first sample qualifies.
  size_t lo = 0, hi = runs;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const bool ok = inclusive ? r.start[mid] <= x : r.start[mid] < x;
    if (ok) lo = mid + 1; else hi = mid;
  }
  if (lo == 0) return std::nullopt;
  const size_t j = lo - 1;
  const int64_t d = r.duration[j];
  uint64_t i = r.first[j + 1] - r.first[j] - 1;
  if (d > 0) {
    const int64_t gap = x - r.start[j];
    i = std::min<uint64_t>(i, static_cast<uint64_t>(inclusive ? gap / d : (gap - 1) / d));
  }
  return SampleHit{r.first[j] + i, r.start[j] + static_cast<int64_t>(i) * d, r.duration[j]};
}

}  // namespace

std::optional<SampleHit> SampleCovering(const MediaRecord& media, int64_t t) {
  if (t < 0) return std::nullopt;
  auto hit = lastStartBefore(media, t, true);
  if (!hit) return std::nullopt;
  // A sample of duration 0 covers only its own start time.
  if (t >= hit->start + static_cast<int64_t>(hit->duration) && !(hit->duration == 0 && t == hit->start)) {
    return std::nullopt;
  }
  return hit;
}

bool IsSyncSample(const MediaRecord& media, uint64_t k) {
  return !std::binary_search(media.nonSyncSamples.begin(), media.nonSyncSamples.end(), static_cast<uint32_t>(k));
}

TimeValue ClampTime(int64_t t) {
  if (t < 0) return -1;
  if (t > std::numeric_limits<TimeValue>::max()) return -1;
  return static_cast<TimeValue>(t);
}

TimeValue ClampDuration(int64_t d) {
  if (d < 0) return 0;
  return static_cast<TimeValue>(std::min<int64_t>(d, std::numeric_limits<TimeValue>::max()));
}

namespace {

// A search within one media, honouring the sync-sample flag.
std::optional<SampleHit> mediaSearch(const MediaRecord& media, int64_t x, bool forward, bool inclusive, bool syncOnly) {
  std::optional<SampleHit> hit = forward ? firstStartAfter(media, x, inclusive) : lastStartBefore(media, x, inclusive);
  while (hit && syncOnly && !IsSyncSample(media, hit->index)) {
    if (forward) {
      hit = hit->index + 1 < media.sampleCount() ? sampleAt(media, hit->index + 1) : std::nullopt;
    } else {
      hit = hit->index > 0 ? sampleAt(media, hit->index - 1) : std::nullopt;
    }
  }
  return hit;
}

// ---- Track timeline ------------------------------------------------------

// The track's edits as segments of movie time, kept with the track's media
// (edit lists can be long, and a walk searches once a frame).
const std::vector<Segment>& segmentsOf(const TrackRecord& track) {
  const MediaRecord& media = *track.media;
  const int64_t mediaDuration = runsOf(media).start.back();
  SegmentCache& e = indexOf(media).segments;
  if (e.valid && e.edits == track.edits.data() && e.count == track.edits.size() && e.mediaDuration == mediaDuration &&
      e.movieScale == track.movie->timeScale && e.mediaScale == media.timeScale) {
    return e.segments;
  }
  e.valid = true;
  e.edits = track.edits.data();
  e.count = track.edits.size();
  e.mediaDuration = mediaDuration;
  e.movieScale = track.movie->timeScale;
  e.mediaScale = media.timeScale;
  e.segments.clear();
  // Without both time scales no time maps to the media.
  if (e.movieScale <= 0 || e.mediaScale <= 0) return e.segments;
  if (track.edits.empty()) {
    // No edit list: the whole media at track time 0, at rate 1.
    const Int128 num = static_cast<Int128>(mediaDuration) * e.movieScale;
    const int64_t dur = static_cast<int64_t>((num + media.timeScale - 1) / media.timeScale);
    e.segments.push_back(Segment{0, dur, 0, 0x00010000});
    return e.segments;
  }
  int64_t start = 0;
  for (const auto& edit : track.edits) {
    e.segments.push_back(Segment{start, edit.trackDuration, edit.mediaTime, edit.rate});
    start += edit.trackDuration;
  }
  return e.segments;
}

// Movie time (as an exact quotient) of media time s within a segment.
struct Conversion {
  Int128 a;  // movie scale * 65536
  Int128 b;  // media scale * rate
};
Conversion conversionOf(const TrackRecord& track, const Segment& seg) {
  return Conversion{static_cast<Int128>(track.movie->timeScale) * 65536,
                    static_cast<Int128>(track.media->timeScale) * seg.rate};
}

int64_t floorDiv(Int128 n, Int128 d) {
  Int128 q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return static_cast<int64_t>(q);
}
int64_t ceilDiv(Int128 n, Int128 d) { return -floorDiv(-n, d); }

// The movie time at which media time s is first shown in the segment.
int64_t showTime(const Conversion& c, const Segment& seg, int64_t s) {
  return seg.start + ceilDiv(static_cast<Int128>(s - seg.mediaTime) * c.a, c.b);
}
// The first media time past the segment's end.
bool insideSegment(const Conversion& c, const Segment& seg, int64_t s) {
  return static_cast<Int128>(s - seg.mediaTime) * c.a < static_cast<Int128>(seg.duration) * c.b;
}

struct TrackHit {
  int64_t time = -1;
  int64_t duration = 0;
};

int64_t durationFrom(const MediaRecord& media, const Conversion& c, const Segment& seg, int64_t mediaStart,
                     int64_t shownAt) {
  const auto next = firstStartAfter(media, mediaStart, false);
  if (next && insideSegment(c, seg, next->start)) return showTime(c, seg, next->start) - shownAt;
  return seg.start + seg.duration - shownAt;
}

// Next sample start of a track after movie time t (forward) or before it.
std::optional<TrackHit> trackSearch(const TrackRecord& track, int64_t t, bool forward, bool inclusive, bool syncOnly) {
  const MediaRecord& media = *track.media;
  if (media.sampleCount() == 0) return std::nullopt;
  const auto& segments = segmentsOf(track);
  auto visit = [&](const Segment& seg) -> std::optional<TrackHit> {
    if (seg.mediaTime < 0 || seg.duration <= 0) return std::nullopt;
    if (seg.rate <= 0) {
      // A still: the sample at the edit's media time for the edit's length.
      const bool ok = forward ? (inclusive ? seg.start >= t : seg.start > t) : (inclusive ? seg.start <= t : seg.start < t);
      if (!ok) return std::nullopt;
      return TrackHit{seg.start, seg.duration};
    }
    const Conversion c = conversionOf(track, seg);
    if (forward) {
      // Shown times T = ceil(conv(s)); T > t  <=>  conv(s) > t;  T >= t  <=>  conv(s) > t - 1.
      const int64_t theta = inclusive ? t - 1 : t;
      if (seg.start > theta) {
        const auto covering = SampleCovering(media, seg.mediaTime);
        if (covering && (!syncOnly || IsSyncSample(media, covering->index))) {
          return TrackHit{seg.start, durationFrom(media, c, seg, seg.mediaTime, seg.start)};
        }
        // (with the sync flag the first sync sample of the edit is looked for below)
      }
      const int64_t mediaThreshold =
          seg.start > theta ? seg.mediaTime : seg.mediaTime + floorDiv(static_cast<Int128>(theta - seg.start) * c.b, c.a);
      const auto hit = mediaSearch(media, std::max(mediaThreshold, seg.mediaTime), true, false, syncOnly);
      if (!hit || !insideSegment(c, seg, hit->start)) return std::nullopt;
      const int64_t shown = showTime(c, seg, hit->start);
      return TrackHit{shown, durationFrom(media, c, seg, hit->start, shown)};
    }
    // Backward: T < t  <=>  conv(s) <= t - 1;  T <= t  <=>  conv(s) <= t.
    const int64_t theta = inclusive ? t : t - 1;
    if (seg.start > theta) return std::nullopt;
    const int64_t lastInside = seg.mediaTime + ceilDiv(static_cast<Int128>(seg.duration) * c.b, c.a) - 1;
    const int64_t limit =
        std::min(lastInside, seg.mediaTime + floorDiv(static_cast<Int128>(theta - seg.start) * c.b, c.a));
    const auto hit = mediaSearch(media, limit, false, true, syncOnly);
    if (hit && hit->start > seg.mediaTime) {
      const int64_t shown = showTime(c, seg, hit->start);
      return TrackHit{shown, durationFrom(media, c, seg, hit->start, shown)};
    }
    const auto covering = SampleCovering(media, seg.mediaTime);
    if (covering && (!syncOnly || IsSyncSample(media, covering->index))) {
      return TrackHit{seg.start, durationFrom(media, c, seg, seg.mediaTime, seg.start)};
    }
    return std::nullopt;
  };
  if (forward) {
    // Segments ending before t show nothing at or after t.
    auto it = std::lower_bound(segments.begin(), segments.end(), t,
                               [](const Segment& seg, int64_t time) { return seg.start + seg.duration < time; });
    for (; it != segments.end(); ++it) {
      if (auto hit = visit(*it)) return hit;
    }
  } else {
    // Segments starting after t show nothing before it.
    auto it = std::upper_bound(segments.begin(), segments.end(), t,
                               [](int64_t time, const Segment& seg) { return time < seg.start; });
    while (it != segments.begin()) {
      --it;
      if (auto hit = visit(*it)) return hit;
    }
  }
  return std::nullopt;
}

// The search an interesting-time call asks for, read from its flags and rate.
struct InterestingTimeQuery {
  bool forward;
  bool inclusive;
  bool syncOnly;
};

// Starts an interesting-time call: the answers read "none found" (-1, 0)
// until a time is given. Answers the search to make, or nothing, with the
// movie error set, when there is none: no media or movie to search
// (missingErr), no sample flag asked for (no error) or a rate of 0.
std::optional<InterestingTimeQuery> startInterestingTime(bool haveSubject, OSErr missingErr, int16_t flags, Fixed rate,
                                                         TimeValue* interestingTime, TimeValue* interestingDuration) {
  if (interestingTime != nullptr) *interestingTime = -1;
  if (interestingDuration != nullptr) *interestingDuration = 0;
  if (!haveSubject) {
    SetMoviesError(missingErr);
    return std::nullopt;
  }
  const bool wantSample = (flags & (nextTimeMediaSample | nextTimeSyncSample)) != 0;
  if (!wantSample || rate == 0) {
    SetMoviesError(wantSample ? paramErr : noErr);
    return std::nullopt;
  }
  return InterestingTimeQuery{rate > 0, (flags & nextTimeEdgeOK) != 0, (flags & nextTimeMediaSample) == 0};
}

}  // namespace

void GetMediaNextInterestingTime(Media theMedia, int16_t interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
  const auto query = startInterestingTime(theMedia != nullptr, invalidMedia, interestingTimeFlags, rate,
                                          interestingTime, interestingDuration);
  if (!query) return;
  const auto hit = mediaSearch(*theMedia, time, query->forward, query->inclusive, query->syncOnly);
  if (hit) {
    if (interestingTime != nullptr) *interestingTime = ClampTime(hit->start);
    if (interestingDuration != nullptr) *interestingDuration = ClampDuration(hit->duration);
  }
  SetMoviesError(noErr);
}

void GetMovieNextInterestingTime(Movie theMovie, int16_t interestingTimeFlags, int16_t numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
  const auto query = startInterestingTime(theMovie != nullptr, invalidMovie, interestingTimeFlags, rate,
                                          interestingTime, interestingDuration);
  if (!query) return;
  const bool forward = query->forward;
  std::optional<TrackHit> best;
  for (const auto& track : theMovie->tracks) {
    if (!track->media || !track->enabled()) continue;
    if (numMediaTypes > 0 && whichMediaTypes != nullptr) {
      const OSType* end = whichMediaTypes + numMediaTypes;
      if (std::find(whichMediaTypes, end, track->media->mediaType) == end) continue;
    }
    const auto hit = trackSearch(*track, time, forward, query->inclusive, query->syncOnly);
    if (!hit) continue;
    if (!best || (forward ? hit->time < best->time : hit->time > best->time)) best = hit;
  }
  if (best) {
    if (interestingTime != nullptr) *interestingTime = ClampTime(best->time);
    if (interestingDuration != nullptr) *interestingDuration = ClampDuration(best->duration);
  }
  SetMoviesError(noErr);
}

TimeValue TrackTimeToMediaTime(TimeValue value, Track theTrack) {
  if (theTrack == nullptr || !theTrack->media) {
    SetMoviesError(invalidTrack);
    return -1;
  }
  SetMoviesError(noErr);
  if (value < 0) return -1;
  const auto& segments = segmentsOf(*theTrack);
  auto it = std::upper_bound(segments.begin(), segments.end(), static_cast<int64_t>(value),
                             [](int64_t time, const Segment& seg) { return time < seg.start; });
  // Zero-length edits share their start with the next one: step back over them.
  while (it != segments.begin()) {
    const Segment& seg = *--it;
    if (value >= seg.start + seg.duration) {
      if (seg.duration == 0) continue;
      break;
    }
    if (seg.mediaTime < 0) return -1;
    if (seg.rate <= 0) return ClampTime(seg.mediaTime);
    const Conversion c = conversionOf(*theTrack, seg);
    return ClampTime(seg.mediaTime + floorDiv(static_cast<Int128>(value - seg.start) * c.b, c.a));
  }
  return -1;
}

