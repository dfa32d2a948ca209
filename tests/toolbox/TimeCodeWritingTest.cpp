// Timecode media handler calls of the writing side and user data lists.
#include <gtest/gtest.h>

#include "toolbox/MovieModel.h"
#include "toolbox/UserData.h"
#include "WriterFixtures.h"

using namespace writertest;

namespace {

// Checks the timecode handler's frame counting, source names and display flags, and the user data
// lists that carry those names. Each row of the counting table pairs a rate, flags and a time with
// the frame number expected. The handler comes from a timecode track added to a movie on the
// test's stack, so that movie must outlive it. A source name travels from a text handle into a
// user data list and from there into the description, and each holder can be disposed once the
// next has it.
struct FrameCase {
  uint8_t numFrames;
  int32_t flags;
  TimeCodeRecord tc;
  long frame;
};

MediaHandler timecodeHandler(MovieRecord& movie) {
  Track t = NewMovieTrack(&movie, 0, 20 << 16, 0);
  return GetMediaHandler(NewTrackMedia(t, TimeCodeMediaType, 2997, nullptr, 0));
}

}  // namespace

TEST(TimeCodeWriting, FrameNumbersCountDroppedFrames) {
  const int32_t drop = tcDropFrame | tc24HourMax;
  // Drop-frame skips 2 labels a minute at 30 frames (4 at 60), except in every tenth minute. For
  // 0:11:00;02 the plain count is 11 * 1800 + 2 = 19802. Ten of the eleven minutes drop 2, leaving
  // 19782. A negative time carries its sign as a flag bit in the frames field.
  const FrameCase cases[] = {
      {30, drop, {0, 0, 59, 29}, 1799},
      {30, drop, {0, 1, 0, 2}, 1800},
      {30, drop, {0, 1, 1, 0}, 1828},
      {30, drop, {0, 10, 0, 0}, 17982},
      {30, drop, {0, 11, 0, 2}, 17982 + 1800},
      {30, drop, {1, 0, 0, 0}, 107892},
      {30, drop, {23, 59, 59, 29}, 2589407},
      {60, drop, {0, 1, 0, 4}, 3600},
      {60, drop, {0, 10, 0, 0}, 35964},
      {30, tc24HourMax, {1, 0, 0, 0}, 108000},
      {25, tc24HourMax, {1, 0, 0, 0}, 90000},
      {24, tc24HourMax, {1, 2, 3, 4}, ((1 * 60 + 2) * 60 + 3) * 24 + 4},
      // Drop-frame numbering only applies at multiples of 30 frames.
      {24, drop, {0, 1, 0, 0}, 1440},
      {30, drop | tcNegTimesOK, {0, 0, 0, 5 | tctNegFlag}, -5},
  };
  MovieRecord movie;
  MediaHandler mh = timecodeHandler(movie);
  for (const auto& c : cases) {
    TimeCodeDef def;
    def.flags = c.flags;
    def.numFrames = c.numFrames;
    // At 30 frames this is 30000/1001, about 29.97 a second. The 25 and 24 rows get 1001 too, yet
    // their expected numbers follow from numFrames alone.
    def.fTimeScale = c.numFrames * 1000;
    def.frameDuration = 1001;
    long n = -1;
    EXPECT_EQ(TCTimeCodeToFrameNumber(mh, &def, &c.tc, &n), noErr)
        << int{c.tc.hours} << ":" << int{c.tc.minutes} << ":" << int{c.tc.seconds} << ";" << int{c.tc.frames};
    EXPECT_EQ(n, c.frame) << int{c.tc.hours} << ":" << int{c.tc.minutes} << ":" << int{c.tc.seconds} << ";"
                          << int{c.tc.frames};
  }
}

TEST(TimeCodeWriting, ImpossibleTimecodesAreRefused) {
  MovieRecord movie;
  MediaHandler mh = timecodeHandler(movie);
  TimeCodeDef def;
  def.flags = tcDropFrame | tc24HourMax;
  def.numFrames = 30;
  long n = 0;
  // A label that drop-frame counting skips names the next frame that exists.
  const TimeCodeRecord skipped{0, 1, 0, 0};
  // The call fails but still fills in n. 1800 is the number of 0:01:00;02, the first label of that
  // minute.
  EXPECT_EQ(TCTimeCodeToFrameNumber(mh, &def, &skipped, &n), paramErr);
  EXPECT_EQ(n, 1800);
  // Each record puts one field at its first value out of range and leaves the others at 0.
  for (const TimeCodeRecord bad : {TimeCodeRecord{0, 0, 0, 30}, TimeCodeRecord{0, 60, 0, 0},
                                   TimeCodeRecord{0, 0, 60, 0}, TimeCodeRecord{24, 0, 0, 0}}) {
    EXPECT_EQ(TCTimeCodeToFrameNumber(mh, &def, &bad, &n), paramErr);
  }
  def.numFrames = 0;
  const TimeCodeRecord ok{0, 0, 1, 0};
  EXPECT_EQ(TCTimeCodeToFrameNumber(mh, &def, &ok, &n), paramErr);
  EXPECT_EQ(TCTimeCodeToFrameNumber(mh, nullptr, &ok, &n), paramErr);
}

TEST(TimeCodeWriting, SourceReferenceIsStoredAsANameItemAtOffset34) {
  MovieRecord movie;
  MediaHandler mh = timecodeHandler(movie);
  TimeCodeDescriptionHandle tcd = timecodeDescription(tc24HourMax, 2500, 100, 25);
  // The second name is shorter, so the description must shrink from 54 to 48 bytes and keep
  // nothing of the first.
  for (const std::string& name : {std::string("CAMERA_A"), std::string("B7")}) {
    UserData ud = nullptr;
    ASSERT_EQ(NewUserData(&ud), noErr);
    Handle text = handleWith(std::vector<uint8_t>(name.begin(), name.end()));
    ASSERT_EQ(AddUserDataText(ud, text, FourCC("name"), 1, 0), noErr);
    DisposeHandle(text);
    ASSERT_EQ(TCSetSourceRef(mh, tcd, ud), noErr);
    DisposeUserData(ud);
    const size_t L = name.size();
    // 34 fixed bytes, then an item of size, type, text length and a 16-bit zero (12 bytes), then
    // the text. CAMERA_A gives an item of 20 and a total of 54.
    ASSERT_EQ(GetHandleSize(AsHandle(tcd)), static_cast<Size>(46 + L));
    EXPECT_EQ((*tcd)->descSize, 46 + L);
    // Taken after the call, because resizing a handle may move its block.
    const auto* p = reinterpret_cast<const uint8_t*>(*tcd);
    EXPECT_EQ(bytes::loadBE32(p + 34), 12 + L);
    EXPECT_EQ(bytes::loadBE32(p + 38), FourCC("name"));
    EXPECT_EQ(bytes::loadBE16(p + 42), L);
    EXPECT_EQ(bytes::loadBE16(p + 44), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 46), L), name);
    // The definition before the source is untouched.
    EXPECT_EQ((*tcd)->timeCodeDef.fTimeScale, 2500u);
    EXPECT_EQ((*tcd)->timeCodeDef.numFrames, 25u);
  }
  // An empty list leaves the 32-bit zero of a description without source.
  UserData empty = nullptr;
  ASSERT_EQ(NewUserData(&empty), noErr);
  ASSERT_EQ(TCSetSourceRef(mh, tcd, empty), noErr);
  DisposeUserData(empty);
  // 34 fixed bytes plus the 4-byte zero; the name stored before is gone.
  EXPECT_EQ(GetHandleSize(AsHandle(tcd)), 38);
  EXPECT_EQ((*tcd)->srcRef, 0u);
  // A null list is an error, unlike an empty one, which clears the source.
  EXPECT_EQ(TCSetSourceRef(mh, tcd, nullptr), paramErr);
  DisposeHandle(AsHandle(tcd));
}

TEST(TimeCodeWriting, DisplayFlagsBelongToTimecodeMediaOnly) {
  MovieRecord movie;
  MediaHandler mh = timecodeHandler(movie);
  EXPECT_EQ(TCGetTimeCodeFlags(mh), tcdfShowTimeCode);
  ASSERT_EQ(TCSetTimeCodeFlags(mh, 0, tcdfShowTimeCode), noErr);
  EXPECT_EQ(TCGetTimeCodeFlags(mh), 0);
  // The mask 0x2 picks one bit of 0x6, so 0x4 is ignored and the result is 0x2.
  ASSERT_EQ(TCSetTimeCodeFlags(mh, 0x6, 0x2), noErr);  // only masked bits change
  EXPECT_EQ(TCGetTimeCodeFlags(mh), 0x2);
  Track v = NewMovieTrack(&movie, 8 << 16, 4 << 16, 0);
  MediaHandler videoHandler = GetMediaHandler(NewTrackMedia(v, VideoMediaType, 600, nullptr, 0));
  EXPECT_EQ(TCSetTimeCodeFlags(videoHandler, 0, 1), invalidMedia);
  EXPECT_EQ(TCSetTimeCodeFlags(nullptr, 0, 1), paramErr);
}

TEST(UserDataList, TextItemsByTypeIndexAndRegion) {
  UserData ud = nullptr;
  ASSERT_EQ(NewUserData(&ud), noErr);
  Handle a = handleWith({'o', 'n', 'e'});
  Handle b = handleWith({'d', 'e', 'u', 'x'});
  ASSERT_EQ(AddUserDataText(ud, a, FourCC("name"), 1, 0), noErr);
  ASSERT_EQ(AddUserDataText(ud, b, FourCC("name"), 1, 2), noErr);  // same item, other region
  ASSERT_EQ(AddUserDataText(ud, b, FourCC("name"), 2, 0), noErr);  // a second item
  ASSERT_EQ(AddUserDataText(ud, a, FourCC("info"), 1, 0), noErr);
  // Three texts were added under this type, but the two regions of item 1 count as one item.
  EXPECT_EQ(CountUserDataType(ud, FourCC("name")), 2);
  EXPECT_EQ(CountUserDataType(ud, FourCC("info")), 1);
  EXPECT_EQ(CountUserDataType(ud, FourCC("none")), 0);
  Handle out = NewHandle(0);
  // The text has no terminator, so its length is the handle's size, which the call sets: 4 here,
  // then 3.
  ASSERT_EQ(GetUserDataText(ud, out, FourCC("name"), 1, 2), noErr);
  EXPECT_EQ(std::string(*out, static_cast<size_t>(GetHandleSize(out))), "deux");
  ASSERT_EQ(GetUserDataText(ud, out, FourCC("name"), 1, 0), noErr);
  EXPECT_EQ(std::string(*out, static_cast<size_t>(GetHandleSize(out))), "one");
  EXPECT_EQ(GetUserDataText(ud, out, FourCC("name"), 3, 0), userDataItemNotFound);
  // A region that isn't there fails like a missing item; no other region is given in its place.
  EXPECT_EQ(GetUserDataText(ud, out, FourCC("info"), 1, 5), userDataItemNotFound);
  // The stored form reads back to the same list.
  const std::vector<uint8_t> stored = SerializeUserDataItems(*ud).value();
  const auto parsed = ParseUserDataItems(stored.data(), stored.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(SerializeUserDataItems(*parsed), stored);
  // Name 1 with both regions, name 2 and info make three items.
  EXPECT_EQ(parsed->items.size(), 3u);
  DisposeHandle(out);
  DisposeHandle(a);
  DisposeHandle(b);
  DisposeUserData(ud);
}
