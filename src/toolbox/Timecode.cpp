// The writing side of the timecode media handler: display flags, the source
// reference stored in a timecode description, and timecode to frame number.
#include <algorithm>

#include "platform/ByteOrder.h"
#include "toolbox/MovieModel.h"

namespace {

constexpr size_t kSourceRefOffset = offsetof(TimeCodeDescription, srcRef);

bool isTimeCodeHandler(MediaHandler mh) {
  return mh != nullptr && mh->media != nullptr && mh->media->mediaType == TimeCodeMediaType;
}

}  // namespace

OSErr TCSetTimeCodeFlags(MediaHandler mh, long flags, long flagsMask) {
  if (mh == nullptr) return SetMoviesError(paramErr);
  if (!isTimeCodeHandler(mh)) return SetMoviesError(invalidMedia);
  const auto mask = static_cast<int32_t>(flagsMask);
  mh->timeCodeFlags = (mh->timeCodeFlags & ~mask) | (static_cast<int32_t>(flags) & mask);
  return SetMoviesError(noErr);
}

long TCGetTimeCodeFlags(MediaHandler mh) {
  if (!isTimeCodeHandler(mh)) {
    SetMoviesError(mh == nullptr ? paramErr : invalidMedia);
    return 0;
  }
  SetMoviesError(noErr);
  return mh->timeCodeFlags;
}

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
  if (newSize > 0xFFFFFFFFu) return SetMoviesError(paramErr);
  if (OSErr err = SetHandleSize(h, static_cast<Size>(newSize)); err != noErr) return SetMoviesError(memFullErr);
  std::copy(items.begin(), items.end(), reinterpret_cast<uint8_t*>(*h) + kSourceRefOffset);
  (*tcdH)->descSize = static_cast<uint32_t>(newSize);
  return SetMoviesError(noErr);
}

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
  int64_t ff = tcrec->frames & 0x7F;
  if (fps == 0 || mm > 59 || ss > 59 || ff >= fps) return SetMoviesError(paramErr);
  OSErr status = noErr;
  if ((tcdef->flags & tc24HourMax) != 0 && hh > 23) status = paramErr;
  if (negative && (tcdef->flags & tcNegTimesOK) == 0) status = paramErr;

  int64_t n = ((hh * 60 + mm) * 60 + ss) * fps + ff;
  // Drop frame: 2 frame numbers (4 at 60 frames) are skipped at the start of
  // every minute that is not a multiple of ten. Only whole multiples of 30
  // frames a second count that way.
  if ((tcdef->flags & tcDropFrame) != 0 && fps % 30 == 0) {
    const int64_t drop = 2 * (fps / 30);
    const int64_t totalMinutes = 60 * hh + mm;
    if (ss == 0 && mm % 10 != 0 && ff < drop) {
      // A skipped label: counted as the first frame that exists.
      n += drop - ff;
      status = paramErr;
    }
    n -= drop * (totalMinutes - totalMinutes / 10);
  }
  if (negative) n = -n;
  *frameNumber = static_cast<long>(n);
  return SetMoviesError(status);
}

// ---- User data ---------------------------------------------------------------

OSErr NewUserData(UserData* theUserData) {
  if (theUserData == nullptr) return SetMoviesError(paramErr);
  *theUserData = new (std::nothrow) UserDataRecord;
  return SetMoviesError(*theUserData != nullptr ? noErr : memFullErr);
}

OSErr DisposeUserData(UserData theUserData) {
  delete theUserData;
  return SetMoviesError(noErr);
}

OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag) {
  if (theUserData == nullptr || data == nullptr || *data == nullptr || udType == 0 || index < 1) {
    return SetMoviesError(paramErr);
  }
  const auto size = static_cast<size_t>(GetHandleSize(data));
  if (size > 0xFFFF) return SetMoviesError(paramErr);
  const auto* p = reinterpret_cast<const uint8_t*>(*data);
  long seen = 0;
  UserDataRecord::Item* item = nullptr;
  for (auto& it : theUserData->items) {
    if (it.type == udType && ++seen == index) {
      item = &it;
      break;
    }
  }
  if (item == nullptr) {
    theUserData->items.push_back(UserDataRecord::Item{udType, {}});
    item = &theUserData->items.back();
  }
  auto entry = std::find_if(item->texts.begin(), item->texts.end(),
                            [&](const UserDataRecord::TextEntry& t) { return t.region == itlRegionTag; });
  if (entry == item->texts.end()) {
    item->texts.push_back(UserDataRecord::TextEntry{itlRegionTag, {}});
    entry = item->texts.end() - 1;
  }
  entry->text.assign(p, p + size);
  return SetMoviesError(noErr);
}

OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag) {
  if (theUserData == nullptr || data == nullptr || index < 1) return SetMoviesError(paramErr);
  long seen = 0;
  for (const auto& it : theUserData->items) {
    if (it.type != udType || ++seen != index) continue;
    for (const auto& t : it.texts) {
      if (t.region != itlRegionTag) continue;
      if (SetHandleSize(data, static_cast<Size>(t.text.size())) != noErr) return SetMoviesError(memFullErr);
      std::copy(t.text.begin(), t.text.end(), reinterpret_cast<uint8_t*>(*data));
      return SetMoviesError(noErr);
    }
  }
  return SetMoviesError(userDataItemNotFound);
}

long CountUserDataType(UserData theUserData, OSType udType) {
  if (theUserData == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(std::count_if(theUserData->items.begin(), theUserData->items.end(),
                                         [&](const UserDataRecord::Item& it) { return it.type == udType; }));
}
