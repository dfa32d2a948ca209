// The timecode media handler, both directions: display flags, the source
// (reel) name stored in a timecode sample description, timecode records to
// frame numbers and back, their text, and the timecode a timecode media
// gives at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ByteOrder.h"
#include "toolbox/AtomReader.h"
#include "toolbox/MovieModel.h"
#include "toolbox/SampleReading.h"
#include "toolbox/SampleTables.h"
#include "toolbox/UserData.h"

namespace {

// TCSetSourceRef writes the source items at this offset, while readStoredDef and TCGetSourceRef
// count 34 bytes of fixed part by hand. The two must stay equal, or items written here are read
// from the wrong place.
constexpr size_t kSourceRefOffset = offsetof(TimeCodeDescription, srcRef);

// Frame numbers skipped at the start of each minute that is not a tenth
// minute: 2 at 30 frames per second, 4 at 60. Only whole multiples of 30
// frames a second drop frame numbers, as frame numbers are made from records.
int64_t droppedPerMinute(int64_t numFrames) { return numFrames % 30 == 0 ? 2 * (numFrames / 30) : 0; }

// False for a null handler too, so callers that answer paramErr for null test for it separately.
bool isTimeCodeHandler(MediaHandler mh) {
  return mh != nullptr && mh->media != nullptr && mh->media->mediaType == TimeCodeMediaType;
}

}  // namespace

OSErr TCSetTimeCodeFlags(MediaHandler mh, long flags, long flagsMask) {
  if (mh == nullptr) return SetMoviesError(paramErr);
  if (!isTimeCodeHandler(mh)) return SetMoviesError(invalidMedia);
  const auto mask = static_cast<int32_t>(flagsMask);
  // Only the bits in the mask change. Stored 0101 with flags 0010 and mask 0011 becomes 0110: the
  // two low bits are taken from flags, the others stay.
  mh->timeCodeFlags = (mh->timeCodeFlags & ~mask) | (static_cast<int32_t>(flags) & mask);
  return SetMoviesError(noErr);
}

// 0 is both a possible set of flags and the answer on failure; the movie error tells them apart.
long TCGetTimeCodeFlags(MediaHandler mh) {
  if (!isTimeCodeHandler(mh)) {
    SetMoviesError(mh == nullptr ? paramErr : invalidMedia);
    return 0;
  }
  SetMoviesError(noErr);
  return mh->timeCodeFlags;
}

// Resizes the caller's handle in place, so a pointer into the description taken before the call
// must not be used after it.
OSErr TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH) {
  if (mh == nullptr || tcdH == nullptr || *tcdH == nullptr || srefH == nullptr) return SetMoviesError(paramErr);
  Handle h = AsHandle(tcdH);
  const auto size = static_cast<size_t>(GetHandleSize(h));
  if (size < kSourceRefOffset || (*tcdH)->dataFormat != TimeCodeMediaType) return SetMoviesError(paramErr);
  // The items go directly at the source reference's place, replacing what
  // was there; without items the place holds a 32-bit zero.
  std::optional<std::vector<uint8_t>> stored = SerializeUserDataItems(*srefH);
  if (!stored) return SetMoviesError(paramErr);
  std::vector<uint8_t> items = std::move(*stored);
  if (items.empty()) items.assign(4, 0);
  const size_t newSize = kSourceRefOffset + items.size();
  // The new size is also stored in the description's 32-bit descSize, which could not hold more.
  if (newSize > 0xFFFFFFFFu) return SetMoviesError(paramErr);
  if (OSErr err = SetHandleSize(h, static_cast<Size>(newSize)); err != noErr) return SetMoviesError(memFullErr);
  // The handle is dereferenced afresh here because resizing may have moved its block.
  std::copy(items.begin(), items.end(), reinterpret_cast<uint8_t*>(*h) + kSourceRefOffset);
  (*tcdH)->descSize = static_cast<uint32_t>(newSize);
  return SetMoviesError(noErr);
}

// Numbers the record as if no label were ever skipped, then takes off the labels that drop frame
// skips up to it. The handler is not used, not even checked for null.
OSErr TCTimeCodeToFrameNumber(MediaHandler mh, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                              long* frameNumber) {
  if (frameNumber != nullptr) *frameNumber = 0;
  if (tcdef == nullptr || tcrec == nullptr || frameNumber == nullptr) return SetMoviesError(paramErr);
  (void)mh;
  const int64_t fps = tcdef->numFrames;
  const bool negative = (tcrec->frames & tctNegFlag) != 0;
  const int64_t hh = tcrec->hours;
  const int64_t mm = tcrec->minutes;
  const int64_t ss = tcrec->seconds;
  // The sign shares this byte with the frame, so only the low seven bits count: 0x85 is frame 5.
  int64_t ff = tcrec->frames & 0x7F;
  // These records give no number at all: the answer stays 0. A numFrames of 0 is refused here, not
  // worked out from the time scale as framesPerSecond does.
  if (fps == 0 || mm > 59 || ss > 59 || ff >= fps) return SetMoviesError(paramErr);
  // From here on a bad record only sets the status. The number is still worked out and stored, so
  // a caller can get paramErr and a usable number together.
  OSErr status = noErr;
  if ((tcdef->flags & tc24HourMax) != 0 && hh > 23) status = paramErr;
  if (negative && (tcdef->flags & tcNegTimesOK) == 0) status = paramErr;

  int64_t n = ((hh * 60 + mm) * 60 + ss) * fps + ff;
  const int64_t drop = (tcdef->flags & tcDropFrame) != 0 ? droppedPerMinute(fps) : 0;
  if (drop > 0) {
    const int64_t totalMinutes = 60 * hh + mm;
    // At 30 frames per second, 00:01:00;00 does not exist. It starts as 1800, is raised to 1802,
    // and loses 2 below, giving 1800, the same number as 00:01:00;02.
    if (ss == 0 && mm % 10 != 0 && ff < drop) {
      // A skipped label: counted as the first frame that exists.
      n += drop - ff;
      status = paramErr;
    }
    // One minute in ten skips nothing. For 01:00:00;00 at 30 that is 60 - 6 = 54 minutes of 2
    // labels each, so 108000 becomes 107892.
    n -= drop * (totalMinutes - totalMinutes / 10);
  }
  // The sign goes on last, so that the dropped labels are counted on the magnitude.
  if (negative) n = -n;
  *frameNumber = static_cast<long>(n);
  return SetMoviesError(status);
}

// Failing to make the track, the media or its handler ends the work with noErr; outTrack and
// outMedia show which of the first two were made. At the end the answer is that of adding the
// track reference.
OSErr AddTimeCodeTrack(Movie theMovie, const TimeCodeTrackSpec& plan, Track* outTrack, Media* outMedia) {
  if (outTrack != nullptr) *outTrack = nullptr;
  if (outMedia != nullptr) *outMedia = nullptr;
  constexpr Fixed kTimeCodeTrackHeight = 0x00140000;  // 20.0
  Track track = NewMovieTrack(theMovie, plan.width, kTimeCodeTrackHeight, 0);
  if (track == nullptr) return noErr;
  if (outTrack != nullptr) *outTrack = track;
  Media media = NewTrackMedia(track, TimeCodeMediaType, plan.definition.fTimeScale, nullptr, 0);
  if (media == nullptr) return noErr;
  if (outMedia != nullptr) *outMedia = media;
  MediaHandler handler = GetMediaHandler(media);
  if (handler == nullptr) return noErr;
  // A disabled track is passed over by GetMovieNextInterestingTime, so the timecode sample adds no
  // stop to a walk through the movie.
  SetTrackEnabled(track, false);
  (void)TCSetTimeCodeFlags(handler, 0, tcdfShowTimeCode);

  if (BeginMediaEdits(media) == noErr) {
    // Cleared, so that the description's fields not set below read zero.
    Handle descHandle = NewHandleClear(sizeof(TimeCodeDescription));
    if (descHandle != nullptr) {
      TimeCodeDescriptionHandle tcDesc = HandleAs<TimeCodeDescription>(descHandle);
      {
        // This reference points into the handle's block, which TCSetSourceRef may move later, so
        // it is kept to this inner scope.
        TimeCodeDescription& d = **tcDesc;
        d.descSize = static_cast<uint32_t>(sizeof(TimeCodeDescription));
        d.dataFormat = TimeCodeMediaType;
        d.flags = 0;
        d.timeCodeDef.flags = static_cast<uint32_t>(plan.definition.flags);
        d.timeCodeDef.fTimeScale = static_cast<uint32_t>(plan.definition.fTimeScale);
        d.timeCodeDef.frameDuration = static_cast<uint32_t>(plan.definition.frameDuration);
        d.timeCodeDef.numFrames = plan.definition.numFrames;
        // Stays zero, meaning no source, unless a source name is stored below.
        d.srcRef = 0;
      }
      if (!plan.sourceName.empty()) {
        UserData sourceList = nullptr;
        if (NewUserData(&sourceList) == noErr && sourceList != nullptr) {
          Handle text = nullptr;
          if (PtrToHand(plan.sourceName.data(), &text, static_cast<Size>(plan.sourceName.size())) == noErr &&
              text != nullptr) {
            // The description handle may grow here.
            if (AddUserDataText(sourceList, text, FourCC("name"), 1, 0) == noErr) {
              (void)TCSetSourceRef(handler, tcDesc, sourceList);
            }
            DisposeHandle(text);
          }
          DisposeUserData(sourceList);
        }
      }
      // One sample covers the whole duration and holds just the 32-bit number of the first frame.
      // TCGetTimeCodeAtTime counts the later frames from it.
      Handle sample = NewHandle(4);
      if (sample != nullptr) {
        // The status of the conversion is ignored: a start that is a skipped label still gives its
        // number, and a record refused outright gives 0.
        long frameNumber = 0;
        (void)TCTimeCodeToFrameNumber(handler, &plan.definition, &plan.start, &frameNumber);
        // Narrowed to a signed 32 bits first, so a negative start is stored in two's complement:
        // -1 is FF FF FF FF, which TCGetTimeCodeAtTime loads back as -1.
        bytes::storeBE32(*sample, static_cast<uint32_t>(static_cast<int32_t>(frameNumber)));
        (void)AddMediaSample(media, sample, 0, static_cast<unsigned long>(GetHandleSize(sample)), plan.duration,
                             HandleAs<SampleDescription>(descHandle), 1, 0, nullptr);
        DisposeHandle(sample);
      }
      DisposeHandle(descHandle);
    }
  }
  (void)EndMediaEdits(media);
  (void)InsertMediaIntoTrack(track, 0, 0, plan.duration, 0x00010000);
  // The reference runs from the movie's first video track to the timecode track, not the other way
  // round.
  Track video = GetMovieIndTrackType(theMovie, 1, VideoMediaType, movieTrackMediaType);
  return AddTrackReference(video, track, kTimeCodeTrackReference, nullptr);
}

// ---- Reading -----------------------------------------------------------------

namespace {

// Uses the stored count when there is one, otherwise the rate rounded to the nearest whole: 30000
// / 1001 gives (30000 + 500) / 1001 = 30. Answers 0 when no rate from 1 to 255 comes out, which
// callers must refuse before dividing.
uint8_t framesPerSecond(const TimeCodeDef& def) {
  if (def.numFrames != 0) return def.numFrames;
  if (def.fTimeScale > 0 && def.frameDuration > 0) {
    const int64_t f = (static_cast<int64_t>(def.fTimeScale) + def.frameDuration / 2) / def.frameDuration;
    if (f > 0 && f <= 255) return static_cast<uint8_t>(f);
  }
  return 0;
}

// Reads the definition from the description's big-endian bytes. The 34 bytes asked for are the
// fixed part alone, so a description without a source reference passes. On false, def is left
// untouched.
bool readStoredDef(const std::vector<uint8_t>& desc, TimeCodeDef* def) {
  if (desc.size() < 34 || bytes::loadBE32(desc.data() + 4) != TimeCodeMediaType) return false;
  def->flags = static_cast<int32_t>(bytes::loadBE32(desc.data() + 20));
  def->fTimeScale = static_cast<TimeScale>(bytes::loadBE32(desc.data() + 24));
  def->frameDuration = static_cast<TimeValue>(bytes::loadBE32(desc.data() + 28));
  def->numFrames = desc[32];
  def->padding = 0;
  return true;
}

}  // namespace

// The reverse of TCTimeCodeToFrameNumber: puts the skipped labels back into the number, then
// splits it into hours, minutes, seconds and frames as if none were skipped.
OSErr TCFrameNumberToTimeCode(MediaHandler mh, long frameNumber, const TimeCodeDef* tcdef, TimeCodeRecord* tcrec) {
  if (mh == nullptr || tcdef == nullptr || tcrec == nullptr) return SetMoviesError(paramErr);
  // A counter has no fields: the number itself fills the record's first four bytes in the
  // machine's own order, and TCTimeCodeToString reads it back the same way.
  if ((tcdef->flags & tcCounter) != 0) {
    const auto counter = static_cast<int32_t>(frameNumber);
    std::memcpy(static_cast<void*>(tcrec), &counter, sizeof counter);
    return SetMoviesError(noErr);
  }
  const int64_t nf = framesPerSecond(*tcdef);
  if (nf == 0) return SetMoviesError(paramErr);
  const int64_t dropPer = (tcdef->flags & tcDropFrame) != 0 ? droppedPerMinute(nf) : 0;
  const bool drop = dropPer > 0;
  if (drop && dropPer >= 60 * nf) return SetMoviesError(paramErr);
  // At 30 with drop frame, ten minutes hold 18000 - 18 = 17982 frames and a day 144 times that,
  // 2589408.
  const int64_t perTenMinutes = 600 * nf - 9 * dropPer;
  const int64_t perDay = 144 * perTenMinutes;

  int64_t n = frameNumber;
  bool negative = false;
  if (n < 0) {
    // A signed result is preferred over wrapping when both flags are set. With tc24HourMax alone,
    // -1 at 30 without drop frame becomes 2591999, which is 23:59:59:29.
    if ((tcdef->flags & tcNegTimesOK) != 0) {
      negative = true;
      n = -n;
    } else if ((tcdef->flags & tc24HourMax) != 0) {
      n = ((n % perDay) + perDay) % perDay;
    } else {
      return SetMoviesError(paramErr);
    }
  }
  if ((tcdef->flags & tc24HourMax) != 0) n %= perDay;
  if (drop) {
    const int64_t perMinute = 60 * nf - dropPer;
    const int64_t tens = n / perTenMinutes;
    const int64_t rest = n % perTenMinutes;
    // The first minute of each ten is longer by dropPer, hence the subtraction. At 30, frame 1799
    // stays 1799 (00:00:59;29), while 1800 gives 1798 / 1798 = 1 and becomes 1802 (00:01:00;02).
    // Frame 17982 is a full ten minutes and becomes 18000.
    n += 9 * dropPer * tens + (rest >= dropPer ? dropPer * ((rest - dropPer) / perMinute) : 0);
  }
  const int64_t hours = n / (3600 * nf);
  // Without the 24-hour flag the hours wrap at 100, so they stay within two digits.
  tcrec->hours = static_cast<uint8_t>(hours % ((tcdef->flags & tc24HourMax) != 0 ? 24 : 100));
  tcrec->minutes = static_cast<uint8_t>((n / (60 * nf)) % 60);
  tcrec->seconds = static_cast<uint8_t>((n / nf) % 60);
  tcrec->frames = static_cast<uint8_t>(n % nf);
  if (negative) tcrec->frames = static_cast<uint8_t>(tcrec->frames | tctNegFlag);
  return SetMoviesError(noErr);
}

// Writes a Pascal string: a length byte, then the text with no closing zero. The longest text is
// 16 characters, with three digits in each field and a sign, so tcStr needs room for 17 bytes.
OSErr TCTimeCodeToString(MediaHandler mh, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                         unsigned char* tcStr) {
  if (mh == nullptr || tcdef == nullptr || tcrec == nullptr || tcStr == nullptr) return SetMoviesError(paramErr);
  char text[64];
  if ((tcdef->flags & tcCounter) != 0) {
    int32_t counter = 0;
    std::memcpy(&counter, static_cast<const void*>(tcrec), sizeof counter);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(counter));
  } else {
    // The sign flag is taken out of the frames before printing, or frame 5 of a negative time
    // would read 133.
    const bool negative = (tcrec->frames & tctNegFlag) != 0;
    std::snprintf(text, sizeof text, "%s%02u:%02u:%02u%c%02u", negative ? "-" : "", unsigned{tcrec->hours},
                  unsigned{tcrec->minutes}, unsigned{tcrec->seconds}, (tcdef->flags & tcDropFrame) != 0 ? ';' : ':',
                  unsigned{static_cast<uint8_t>(tcrec->frames & ~tctNegFlag)});
  }
  const size_t n = std::strlen(text);
  tcStr[0] = static_cast<unsigned char>(n);
  std::memcpy(tcStr + 1, text, n);
  return SetMoviesError(noErr);
}

// Finds the sample covering the time, reads its first frame number and adds the whole frames
// elapsed since the sample began. Each output may be null, and srcRefH is cleared before anything
// can fail.
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, long* frameNum, TimeCodeDef* tcdef,
                          TimeCodeRecord* tcrec, UserData* srcRefH) {
  if (srcRefH != nullptr) *srcRefH = nullptr;
  if (mh == nullptr || mh->media == nullptr) return SetMoviesError(paramErr);
  const MediaRecord& media = *mh->media;
  if (media.mediaType != TimeCodeMediaType) return SetMoviesError(invalidMedia);
  if (mediaTime < 0) return SetMoviesError(invalidTime);
  // The sample covering the time: its frame number counts from its start.
  const auto index = SampleAtMediaTime(media, mediaTime);
  if (!index) return SetMoviesError(invalidTime);
  const auto loc = LocateSample(media, *index);
  // Description indexes count from 1, so 0 names none and the last valid one equals the list's
  // size.
  if (!loc || loc->descriptionIndex == 0 || loc->descriptionIndex > media.descriptions.size()) {
    return SetMoviesError(badImageDescription);
  }
  const auto& desc = media.descriptions[loc->descriptionIndex - 1];
  TimeCodeDef def;
  if (!readStoredDef(desc, &def)) return SetMoviesError(badImageDescription);
  // Both values go into the quotient below, where a frame duration of 0 would divide by zero.
  if (def.fTimeScale <= 0 || def.frameDuration <= 0) return SetMoviesError(badImageDescription);
  std::vector<uint8_t> sample;
  if (OSErr err = ReadSampleBytes(media, *loc, [&sample](size_t n) {
        sample.resize(n);
        return sample.data();
      });
      err != noErr) {
    return SetMoviesError(err);
  }
  if (sample.size() < 4) return SetMoviesError(invalidMedia);
  const auto first = static_cast<int32_t>(bytes::loadBE32(sample.data()));
  // Elapsed media time in the description's time scale, in whole frames.
  const Int128 elapsed = static_cast<Int128>(mediaTime - loc->startTime) * def.fTimeScale;
  // With a media scale of 600 and a definition of 30000 / 1001, one second in gives 18000000 /
  // 600600, cut to 29: a time inside a frame belongs to that frame.
  const Int128 perFrame = static_cast<Int128>(media.timeScale) * def.frameDuration;
  const int64_t frame = static_cast<int64_t>(first) + static_cast<int64_t>(elapsed / perFrame);
  if (frameNum != nullptr) *frameNum = static_cast<long>(frame);
  if (tcdef != nullptr) *tcdef = def;
  if (tcrec != nullptr) {
    // When this fails, as for a negative frame with neither tcNegTimesOK nor tc24HourMax set,
    // frameNum and tcdef have already been filled in.
    if (OSErr err = TCFrameNumberToTimeCode(mh, static_cast<long>(frame), &def, tcrec); err != noErr) {
      return SetMoviesError(err);
    }
  }
  if (srcRefH != nullptr) {
    // Hand out the source as a user data list, like TCGetSourceRef.
    Handle h = nullptr;
    // TCGetSourceRef takes a handle, so it is given a copy of the description, released before its
    // result is looked at.
    if (PtrToHand(desc.data(), &h, static_cast<Size>(desc.size())) != noErr) return SetMoviesError(memFullErr);
    const OSErr err = TCGetSourceRef(mh, HandleAs<TimeCodeDescription>(h), srcRefH);
    DisposeHandle(h);
    if (err != noErr) return SetMoviesError(err);
  }
  return SetMoviesError(noErr);
}

// On success the caller owns the list. A null list with noErr means the description holds no
// source name.
OSErr TCGetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData* srefH) {
  if (srefH != nullptr) *srefH = nullptr;
  if (mh == nullptr || tcdH == nullptr || *tcdH == nullptr || srefH == nullptr) return SetMoviesError(paramErr);
  const Size size = GetHandleSize(AsHandle(tcdH));
  const auto* p = reinterpret_cast<const uint8_t*>(*tcdH);
  if (size < 34) return SetMoviesError(badImageDescription);
  // The items sit right after the fixed part; a zero or short tail means none.
  const size_t end = std::min<size_t>(static_cast<size_t>(size), bytes::loadBE32(p));
  UserData list = nullptr;
  // The end is the smaller of the handle's size and the size the description states: a stated 1000
  // in a 60-byte handle leaves 26 bytes of items, and a stated size below 34 leaves none.
  atoms::AtomReader items(p + 34, end > 34 ? end - 34 : 0, "timecode source");
  atoms::ChildAtom item;
  std::string why;
  // The walk stops at the first thing that is not a whole item. That is no error: names found
  // before it are still handed out.
  while (atoms::readChild(items, &item, &why, atoms::AtomSizes::only32) == atoms::ChildResult::child) {
    atoms::AtomReader& body = item.body;
    // The four bytes are the 16-bit text length and the 16-bit language ahead of the text. Items
    // of other types are passed over.
    if (item.type == FourCC("name") && body.remaining() >= 4) {
      const size_t textLength = std::min<size_t>(body.u16(), body.remaining() - 2);
      const auto language = body.s16();
      // Made only at the first name, so that a description without one gives null, not an empty
      // list.
      if (list == nullptr && NewUserData(&list) != noErr) return SetMoviesError(memFullErr);
      Handle text = nullptr;
      if (PtrToHand(body.current(), &text, static_cast<Size>(textLength)) != noErr) {
        DisposeUserData(list);
        return SetMoviesError(memFullErr);
      }
      const OSErr err = AddUserDataText(list, text, FourCC("name"), 1, language);
      DisposeHandle(text);
      if (err != noErr) {
        // The list has not been handed out yet, so it must be released here; the caller's pointer
        // stays null.
        DisposeUserData(list);
        return SetMoviesError(err);
      }
    }
  }
  *srefH = list;
  return SetMoviesError(noErr);
}
