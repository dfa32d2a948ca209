// Movies, tracks and media: making them, their time scales, durations and
// edits, track references and the questions callers ask about them and
// their media handlers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolbox/DataReferences.h"
#include "toolbox/MovieModel.h"

namespace {

// A duration of one time scale in another, rounded to the nearest unit.
int64_t rescale(int64_t value, int64_t from, int64_t to) {
  // A source scale of zero or less gives the value back unchanged instead of dividing by it; equal
  // scales skip the arithmetic and stay exact.
  if (from <= 0 || from == to) return value;
  // The product is taken in floating point, where it can't overflow as a 64-bit integer could. For
  // example, 1001 units at scale 30000 are 1001 * 600 / 30000 = 20.02 at scale 600, stored as 20.
  // Halves round away from zero.
  const long double v = static_cast<long double>(value) * to / from;
  return static_cast<int64_t>(std::llround(v));
}

// Types without a name of their own share the general one.
std::string handlerNameFor(OSType mediaType) {
  if (mediaType == VideoMediaType) return "Video Media Handler";
  if (mediaType == TimeCodeMediaType) return "Time Code Media Handler";
  if (mediaType == ClosedCaptionMediaType) return "Closed Caption Media Handler";
  return "Media Handler";
}

// Splits the track's edits so that one starts exactly at time t (movie
// scale), answering the index of that edit (edits.size() at the end).
size_t splitEditsAt(TrackRecord& track, int64_t t, TimeScale mediaScale, TimeScale movieScale) {
  int64_t start = 0;
  for (size_t i = 0; i < track.edits.size(); ++i) {
    EditRecord& e = track.edits[i];
    // Tested before the split, so a time on an existing boundary adds no edit of zero length. With
    // edits of 300 and 600, t = 300 answers 1 and changes nothing, while t = 500 cuts the second
    // edit into 200 and 400 and answers 2.
    if (t == start) return i;
    if (t < start + e.trackDuration) {
      const int64_t head = t - start;
      EditRecord tail = e;
      tail.trackDuration = e.trackDuration - head;
      // An empty edit keeps its -1 in both halves. Otherwise the tail starts as far into the media
      // as the head plays: a head of 200 at movie scale 600 is 10000 units at media scale 30000,
      // and at rate 0.5 only 5000 of them are used.
      if (e.mediaTime >= 0) {
        const double rate = e.rate / 65536.0;
        tail.mediaTime = e.mediaTime + static_cast<int64_t>(std::llround(
                                           static_cast<double>(rescale(head, movieScale, mediaScale)) * rate));
      }
      // Must come before the insert: e refers into the vector, and inserting may move the elements
      // and leave it dangling.
      e.trackDuration = head;
      track.edits.insert(track.edits.begin() + static_cast<ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    start += e.trackDuration;
  }
  return track.edits.size();
}

}  // namespace

void SetMovieTimeScale(Movie theMovie, TimeScale timeScale) {
  if (theMovie == nullptr || timeScale <= 0) {
    SetMoviesError(paramErr);
    return;
  }
  // Edits are kept in the movie's time scale: carry them over.
  for (auto& track : theMovie->tracks) {
    // Only the track durations change; mediaTime counts in the media's own scale. The old movie
    // scale is still needed here, so the new one is stored after the loop. From 600 to 1000, an
    // edit of 100 becomes 167.
    for (auto& e : track->edits) e.trackDuration = rescale(e.trackDuration, theMovie->timeScale, timeScale);
  }
  theMovie->timeScale = timeScale;
  SetMoviesError(noErr);
}

TimeScale GetMovieTimeScale(Movie theMovie) {
  if (theMovie == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return theMovie->timeScale;
}

TimeValue GetMovieDuration(Movie theMovie) {
  if (theMovie == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  // The sum is 64 bits wide but the answer is not, so longer movies report INT32_MAX. At 600 units
  // per second that is reached after about 41 days.
  return static_cast<TimeValue>(std::min<int64_t>(theMovie->duration(), INT32_MAX));
}

void GetMovieBox(Movie theMovie, Rect* boxRect) {
  if (theMovie == nullptr || boxRect == nullptr) {
    SetMoviesError(paramErr);
    return;
  }
  *boxRect = theMovie->box;
  SetMoviesError(noErr);
}

void SetMovieBox(Movie theMovie, const Rect* boxRect) {
  if (theMovie == nullptr || boxRect == nullptr) {
    SetMoviesError(paramErr);
    return;
  }
  theMovie->box = *boxRect;
  SetMoviesError(noErr);
}

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, int16_t trackVolume) {
  if (theMovie == nullptr || width < 0 || height < 0) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  auto track = std::make_unique<TrackRecord>();
  track->movie = theMovie;
  uint32_t id = std::max<uint32_t>(theMovie->nextTrackID, 1);
  // nextTrackID may lag behind the IDs in use, so the tracks are checked as well. With nextTrackID
  // 2 and a track numbered 5, the new track gets 6 and nextTrackID becomes 7.
  for (const auto& t : theMovie->tracks) id = std::max(id, t->trackID + 1);
  track->trackID = id;
  theMovie->nextTrackID = id + 1;
  track->width = width;
  track->height = height;
  track->volume = trackVolume;
  // The movie's box grows to hold the track (tracks sit at the origin).
  const auto right = static_cast<int16_t>(std::min(width >> 16, 0x7FFF));
  // The shift keeps the whole part of the 16.16 size, so 480.5 counts as 480, and the limit keeps
  // it within the 16-bit box fields.
  const auto bottom = static_cast<int16_t>(std::min(height >> 16, 0x7FFF));
  // The box only grows here; a smaller track leaves it as it was.
  theMovie->box.right = std::max(theMovie->box.right, right);
  theMovie->box.bottom = std::max(theMovie->box.bottom, bottom);
  // Taken before the move, which leaves the local pointer empty. The movie owns the record, and
  // its address stays the same when the vector grows.
  Track result = track.get();
  theMovie->tracks.push_back(std::move(track));
  SetMoviesError(noErr);
  return result;
}

bool MovieHasFragments(Movie theMovie) {
  if (theMovie == nullptr) {
    SetMoviesError(paramErr);
    return false;
  }
  SetMoviesError(noErr);
  return theMovie->hasFragments || theMovie->fileHasMovieFragment;
}

long GetMovieTrackCount(Movie theMovie) {
  if (theMovie == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(theMovie->tracks.size());
}

Track GetMovieIndTrack(Movie theMovie, long index) {
  if (theMovie == nullptr || index < 1 || static_cast<size_t>(index) > theMovie->tracks.size()) {
    // No movie is a bad parameter; an index outside 1 to the track count is an invalid track.
    SetMoviesError(theMovie == nullptr ? paramErr : invalidTrack);
    return nullptr;
  }
  SetMoviesError(noErr);
  return theMovie->tracks[static_cast<size_t>(index - 1)].get();
}

// Finds the index-th track, from 1, among those that match, not among all tracks. The type is
// compared with the media type, or read as 'eyes' or 'ears' when movieTrackCharacteristic is set.
// With video, sound, video tracks, index 2 of VideoMediaType answers the third track.
Track GetMovieIndTrackType(Movie theMovie, long index, OSType trackType, long flags) {
  if (theMovie == nullptr || index < 1) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  long seen = 0;
  for (const auto& t : theMovie->tracks) {
    // Skipped before counting, so disabled tracks don't use up an index.
    if ((flags & movieTrackEnabledOnly) != 0 && !t->enabled()) continue;
    const OSType mediaType = t->media ? t->media->mediaType : 0;
    bool match;
    if ((flags & movieTrackCharacteristic) != 0) {
      match = (trackType == FourCC("eyes") && IsVisualMedia(mediaType)) ||
              (trackType == FourCC("ears") && mediaType == FourCC("soun"));
    } else {
      match = mediaType == trackType;
    }
    // The count goes up only on a match, since && stops at a false left side.
    if (match && ++seen == index) {
      SetMoviesError(noErr);
      return t.get();
    }
  }
  SetMoviesError(invalidTrack);
  return nullptr;
}

Movie GetTrackMovie(Track theTrack) {
  if (theTrack == nullptr) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  SetMoviesError(noErr);
  return theTrack->movie;
}

Media GetTrackMedia(Track theTrack) {
  if (theTrack == nullptr) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  // A track whose media has not been made yet answers null with invalidMedia.
  SetMoviesError(theTrack->media ? noErr : invalidMedia);
  return theTrack->media.get();
}

TimeValue GetTrackDuration(Track theTrack) {
  if (theTrack == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<TimeValue>(std::min<int64_t>(theTrack->duration(), INT32_MAX));
}

void SetTrackEnabled(Track theTrack, bool isEnabled) {
  if (theTrack == nullptr) {
    SetMoviesError(paramErr);
    return;
  }
  if (isEnabled) {
    // Only the lowest flag bit changes; the movie, preview and poster bits stay as they are.
    theTrack->headerFlags |= 1u;
  } else {
    theTrack->headerFlags &= ~1u;
  }
  SetMoviesError(noErr);
}

bool GetTrackEnabled(Track theTrack) {
  if (theTrack == nullptr) {
    SetMoviesError(paramErr);
    return false;
  }
  SetMoviesError(noErr);
  return theTrack->enabled();
}

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, long* addedIndex) {
  // Cleared first, so a failed call leaves 0, which no real index uses.
  if (addedIndex != nullptr) *addedIndex = 0;
  if (theTrack == nullptr || refTrack == nullptr || refType == 0) return SetMoviesError(paramErr);
  // References are stored as track IDs, which mean something only within one movie.
  if (theTrack->movie != refTrack->movie || theTrack == refTrack) return SetMoviesError(invalidTrack);
  auto it = std::find_if(theTrack->references.begin(), theTrack->references.end(),
                         [&](const TrackReference& r) { return r.type == refType; });
  if (it == theTrack->references.end()) {
    theTrack->references.push_back(TrackReference{refType, {}});
    // Looked up again because push_back may have moved the list and made the old iterator invalid.
    it = theTrack->references.end() - 1;
  }
  auto id = std::find(it->trackIDs.begin(), it->trackIDs.end(), refTrack->trackID);
  // A track already in the list is not added twice: the caller gets the index it already has.
  if (id == it->trackIDs.end()) {
    it->trackIDs.push_back(refTrack->trackID);
    id = it->trackIDs.end() - 1;
  }
  if (addedIndex != nullptr) *addedIndex = static_cast<long>(id - it->trackIDs.begin()) + 1;
  return SetMoviesError(noErr);
}

Track GetTrackReference(Track theTrack, OSType refType, long index) {
  if (theTrack == nullptr || index < 1) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  for (const auto& r : theTrack->references) {
    // A list too short for the index is passed over, and a later list of the same type is tried
    // with the same index.
    if (r.type != refType || static_cast<size_t>(index) > r.trackIDs.size()) continue;
    const uint32_t id = r.trackIDs[static_cast<size_t>(index - 1)];
    for (const auto& t : theTrack->movie->tracks) {
      if (t->trackID == id) {
        SetMoviesError(noErr);
        return t.get();
      }
    }
  }
  // A reference that isn't there is no error: the caller gets null with noErr, while bad arguments
  // give null with paramErr.
  SetMoviesError(noErr);
  return nullptr;
}

OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  if (theTrack == nullptr || !theTrack->media || theTrack->movie == nullptr) return SetMoviesError(paramErr);
  // -1 has a meaning in both places: as mediaTime it makes an empty edit, as trackStart it appends
  // at the end of the track.
  if (mediaDuration < 0 || mediaTime < -1 || trackStart < -1) return SetMoviesError(paramErr);
  // Nothing to insert counts as success and leaves the edits alone.
  if (mediaDuration == 0) return SetMoviesError(noErr);
  // Zero stands for normal speed, which also keeps the division below away from zero.
  if (mediaRate == 0) mediaRate = 0x00010000;
  const MediaRecord& media = *theTrack->media;
  // An empty edit shows no media, so its length isn't checked. The sum is widened, as two 32-bit
  // times can overflow.
  if (mediaTime >= 0 && int64_t{mediaTime} + mediaDuration > media.duration()) return SetMoviesError(invalidTime);
  const TimeScale movieScale = theTrack->movie->timeScale;
  EditRecord edit;
  edit.mediaTime = mediaTime;
  edit.rate = mediaRate;
  edit.trackDuration = rescale(mediaDuration, media.timeScale, movieScale);
  // A faster rate takes less track time for the same media: 30000 units at media scale 30000 are
  // 600 at movie scale 600, and 300 at rate 2.0. The sign of the rate doesn't affect the length.
  if (mediaRate != 0x00010000) {
    edit.trackDuration = static_cast<int64_t>(std::llround(static_cast<double>(edit.trackDuration) * 65536.0 /
                                                           std::abs(static_cast<double>(mediaRate))));
  }
  const int64_t trackDuration = theTrack->duration();
  if (trackStart == -1 || trackStart >= trackDuration) {
    // A start past the end is reached through an empty edit: on a track of 600, inserting at 900
    // first adds a gap of 300.
    if (trackStart > trackDuration) {
      EditRecord gap;
      gap.mediaTime = -1;
      gap.trackDuration = trackStart - trackDuration;
      theTrack->edits.push_back(gap);
    }
    theTrack->edits.push_back(edit);
  } else {
    // An insert inside the track overwrites nothing: the edit at trackStart is split if need be,
    // and what follows moves later by the new edit's duration.
    const size_t at = splitEditsAt(*theTrack, trackStart, media.timeScale, movieScale);
    theTrack->edits.insert(theTrack->edits.begin() + static_cast<ptrdiff_t>(at), edit);
  }
  return SetMoviesError(noErr);
}

Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
  if (theTrack == nullptr || mediaType == 0 || timeScale <= 0) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  // A track holds one media; a second request fails and leaves the first in place.
  if (theTrack->media) {
    SetMoviesError(invalidMedia);
    return nullptr;
  }
  auto media = std::make_unique<MediaRecord>();
  media->track = theTrack;
  media->mediaType = mediaType;
  media->timeScale = timeScale;
  media->handlerName = handlerNameFor(mediaType);
  // The pointer stays good after the move below, which hands over ownership but not a new address.
  media->handler.media = media.get();
  // A reference given here becomes data reference index 1. Without one the list stays empty until
  // ensureSelfDataRef appends a self reference.
  if (dataRef != nullptr && *dataRef != nullptr && dataRefType != 0) {
    media->dataHandlerSubType = dataRefType;
    media->dataRefs.push_back(DataRefFromHandle(dataRef, dataRefType));
  }
  theTrack->media = std::move(media);
  SetMoviesError(noErr);
  return theTrack->media.get();
}

TimeValue GetMediaDuration(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<TimeValue>(std::min<int64_t>(theMedia->duration(), INT32_MAX));
}

TimeScale GetMediaTimeScale(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return theMedia->timeScale;
}

long GetMediaSampleCount(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(theMedia->sampleCount());
}

long GetMediaSampleDescriptionCount(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(theMedia->descriptions.size());
}

OSErr GetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH) {
  if (theMedia == nullptr || descH == nullptr) return SetMoviesError(paramErr);
  if (index < 1 || static_cast<size_t>(index) > theMedia->descriptions.size()) return SetMoviesError(paramErr);
  const auto& d = theMedia->descriptions[static_cast<size_t>(index - 1)];
  Handle h = AsHandle(descH);
  // The handle takes the exact size of the stored description. It is dereferenced only after this,
  // since resizing may move its block.
  if (OSErr err = SetHandleSize(h, static_cast<Size>(d.size())); err != noErr) return SetMoviesError(err);
  std::copy(d.begin(), d.end(), reinterpret_cast<uint8_t*>(*h));
  return SetMoviesError(noErr);
}

void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, std::string* name, OSType* creatorManufacturer) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return;
  }
  // Each output is optional; a null pointer just skips it.
  if (mediaType != nullptr) *mediaType = theMedia->mediaType;
  if (name != nullptr) *name = theMedia->handlerName;
  if (creatorManufacturer != nullptr) *creatorManufacturer = 0;
  SetMoviesError(noErr);
}

MediaHandler GetMediaHandler(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  // Set again on each call, because a copied MediaRecord carries the handler pointer of the one it
  // was copied from.
  theMedia->handler.media = theMedia;
  SetMoviesError(noErr);
  return &theMedia->handler;
}

OSErr MediaHasCharacteristic(MediaHandler mh, OSType characteristic, bool* hasIt) {
  if (mh == nullptr || mh->media == nullptr || hasIt == nullptr) return SetMoviesError(paramErr);
  const OSType type = mh->media->mediaType;
  switch (characteristic) {
    case FourCC("mpeg"):
      *hasIt = type == MPEGMediaType;
      break;
    case FourCC("eyes"):  // visual
      *hasIt = IsVisualMedia(type);
      break;
    case FourCC("ears"):  // audible
      *hasIt = type == FourCC("soun");
      break;
    // An unknown characteristic is answered with false and noErr, not with an error.
    default:
      *hasIt = false;
      break;
  }
  return SetMoviesError(noErr);
}

OSErr MediaGetPublicInfo(MediaHandler mh, OSType infoSelector, void* infoDataPtr, long* ioDataSize) {
  if (mh == nullptr || mh->media == nullptr || infoDataPtr == nullptr || ioDataSize == nullptr) {
    return SetMoviesError(paramErr);
  }
  // The only selector answered is 'orat', which needs room for a 4-byte Fixed.
  if (infoSelector != FourCC("orat")) return SetMoviesError(paramErr);
  if (*ioDataSize < 4) return SetMoviesError(paramErr);
  // The encoded frame rate: samples per second over the whole media.
  const MediaRecord& media = *mh->media;
  const int64_t duration = media.duration();
  // Without samples or time there is no rate, and the division below needs a duration above zero.
  if (duration <= 0 || media.sampleCount() == 0) return SetMoviesError(invalidMedia);
  // For example, 300 samples lasting 300300 units at scale 30000 give 300 * 30000 / 300300, about
  // 29.97.
  const double rate = static_cast<double>(media.sampleCount()) * media.timeScale / static_cast<double>(duration);
  const Fixed value = X2Fix(rate);
  // Copied as bytes, so the caller's buffer needs no particular alignment.
  std::memcpy(infoDataPtr, &value, 4);
  *ioDataSize = 4;
  return SetMoviesError(noErr);
}

void MoviesTask(Movie theMovie, long maxMilliSecToUse) {
  (void)maxMilliSecToUse;
  // Movies here are read on demand: there is no pending work to do.
  SetMoviesError(theMovie == nullptr ? invalidMovie : noErr);
}
