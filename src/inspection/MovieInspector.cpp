/*
 * Opens a movie through the toolbox and answers for its video: size, depth, codec, colour, rate,
 * frame count, timecode and sample bytes; it can also add a timecode track and write the movie
 * out. The constructor measures the video through getMovieInfo and keeps the results in members
 * that later methods read. Frame durations are kept in two time scales: the movie's turns movie
 * times into frame counts, the media's gives the frames a second of invented timecode. Handles
 * held in members are released by the destructor.
 */
#include "inspection/MovieInspector.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/Assertion.h"
#include "platform/FileSystem.h"
#include "platform/ByteOrder.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"

namespace {

// 1.0 in 16.16 fixed. Passed to the toolbox's time searches it means forwards; its negative means
// backwards.
constexpr Fixed kRate1 = 0x00010000;
constexpr Fixed kDefaultFrameRate = 0x1DF851;  // 29.97
constexpr OSType kVideoTypes[] = {VideoMediaType};
const char* const kNoTimecode = "--:--:--:--";

// One row of the snapping table. Bounds and rate are 16.16 fixed, and the upper bound belongs to
// the next range.
struct RateRange {
  uint32_t lower;  // included
  uint32_t upper;  // excluded
  Fixed rate;
};
// Neighbouring ranges split close rates: 0x17FD00 is about 23.988, so a measured 23.98 becomes
// 0x17F9DB (about 23.976) and 23.99 becomes 24. The ranges leave gaps, and a rate inside one, such
// as 20 (0x140000), gets the default of 29.97.
constexpr RateRange kRateTable[] = {
    {0x98000, 0xEFD70, 0xEFC29},       {0xEFD70, 0x138000, 0xF0000},     {0x170000, 0x17FD00, 0x17F9DB},
    {0x17FD00, 0x188000, 0x180000},    {0x188000, 0x1A0000, 0x190000},   {0x1D0000, 0x1DFD00, 0x1DF851},
    {0x1DFD00, 0x1F0000, 0x1E0000},    {0x310000, 0x330000, 0x320000},   {0x3B0000, 0x3BF800, 0x3BF0A3},
    {0x3BF800, 0x3D0000, 0x3C0000},
};

// The table's rate for a measured one: each standard rate stands for the
// measured rates of its range.
Fixed snapFrameRate(Fixed measured) {
  // As an unsigned number a negative rate lies above the last range, so it falls through to the
  // default.
  const auto r = static_cast<uint32_t>(measured);
  for (const auto& range : kRateTable) {
    if (r >= range.lower && r < range.upper) return range.rate;
  }
  return kDefaultFrameRate;
}

// Rounds half up and truncates toward zero, in single precision, as the
// durations and rates here are worked out; out-of-range values give 0.
int64_t roundedQuotient(float numerator, float denominator) {
  // 24000 / 1001 + 0.5 is about 24.476 and gives 24. A zero denominator yields infinity or NaN,
  // caught below together with values that would not fit 64 bits, whose conversion is undefined.
  const float q = numerator / denominator + 0.5f;
  if (!std::isfinite(q) || q <= -9.2e18f || q >= 9.2e18f) return 0;
  return static_cast<int64_t>(q);
}

// The first byte of a Pascal string is its length, so the text needs no terminator.
std::string pascalText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Packs two decimal digits into one byte: 59 becomes 0x59. Values up to 99 fit.
uint8_t bcd(uint8_t value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// Runs write with a data reference to the file at path while the movie has
// the box it was opened with, so what is written keeps the original geometry
// however the movie has been shown since. A path whose file the movie reads
// media from is refused with busyMessage: replacing it would delete that data.
template <typename Write>
OSErr writeWithOriginalBox(Movie movie, const Rect& origBox, const std::string& path, const char* busyMessage,
                           Write&& write) {
  // This function owns the data reference and disposes of it on each way out; the callback just
  // borrows it.
  Handle dataRef = nullptr;
  OSType dataRefType = 0;
  if (OSErr err = NewDataReferenceFromFullPath(path, kQTNativeDefaultPathStyle, 0, &dataRef, &dataRefType);
      err != noErr) {
    if (dataRef != nullptr) DisposeHandle(dataRef);
    return err;
  }
  if (movie == nullptr) {
    DisposeHandle(dataRef);
    return noErr;
  }
  if (MovieUsesFileAtPath(movie, path)) {
    SysLog(busyMessage, path.c_str());
    DisposeHandle(dataRef);
    return fBsyErr;
  }
  Rect current;
  GetMovieBox(movie, &current);
  SetMovieBox(movie, &origBox);
  const OSErr err = write(dataRef, dataRefType);
  // The box shown before comes back whether or not the write succeeded.
  SetMovieBox(movie, &current);
  DisposeHandle(dataRef);
  return err;
}

}  // namespace

// ---- Opening, and what the video is --------------------------------------------

MovieInspector::MovieInspector(const std::string& url, bool byReference) : MovieObject(url, byReference) {
  if (toolboxMovie() == nullptr) {
    SysLog("Error: could not initialize QuickTime movie from %s\n", path().c_str());
    return;
  }
  m_movie = toolboxMovie();
  m_hDesc = HandleAs<ImageDescription>(NewHandle(0));
  m_movieSize = FrameSize{720.0f, 486.0f};
  m_firstFrameDuration = 100;
  m_avgDuration = 100;
  m_firstMovieFrameDuration = 100;
  m_avgMovieFrameDuration = 100;
  // Taken before getMovieInfo, which uses this box as the frame size of an MPEG track. The writing
  // methods also put it back while they run.
  GetMovieBox(m_movie, &m_origBoxRect);
  disableClosedCaptionTrack();
  if (getMovieInfo() != noErr) SysLog("Error: failed getMovieInfo()...\n");
  m_fragmented = MovieHasFragments(m_movie);
}

std::unique_ptr<MovieInspector> MovieInspector::initWithURL(const std::string& url, bool byReference) {
  return std::make_unique<MovieInspector>(url, byReference);
}

MovieInspector::~MovieInspector() {
  if (m_hDesc != nullptr) DisposeHandle(AsHandle(m_hDesc));
  if (m_hMovieData != nullptr) DisposeHandle(m_hMovieData);
}

void MovieInspector::disableClosedCaptionTrack() {
  Track captions = GetMovieIndTrackType(m_movie, 1, ClosedCaptionMediaType, movieTrackMediaType);
  if (captions != nullptr) SetTrackEnabled(captions, false);
}

// The outcome of the video search is dropped on purpose of order: a movie without video still has
// its timecode track looked for. A null movie is therefore the one case that reports an error.
OSErr MovieInspector::getMovieInfo() {
  if (m_movie == nullptr) return paramErr;
  (void)getVideoInfo();
  return getTimecodeInfo();
}

// Settles on the first timecode track. The flag set here decides whether the text methods read
// that track or invent a timecode from the frame duration.
OSErr MovieInspector::getTimecodeInfo() {
  m_bGotTimecode = false;
  const long count = GetMovieTrackCount(m_movie);
  for (long i = 1; i <= count; ++i) {
    Track track = GetMovieIndTrack(m_movie, i);
    Media media = GetTrackMedia(track);
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    if (media != nullptr && type == TimeCodeMediaType) {
      m_tcTrack = track;
      m_tcMedia = media;
      m_bGotTimecode = true;
      break;
    }
  }
  return noErr;
}

// Takes the first video or MPEG track in track order and answers -1 if there is neither, or if the
// video description cannot be used. The movie's frames are counted first for the movie-time
// durations that the walk leaves in members; the count itself is not kept.
OSErr MovieInspector::getVideoInfo() {
  if (m_movie == nullptr) return -1;
  (void)countMovieFrames(m_movie);
  const long count = GetMovieTrackCount(m_movie);
  for (long i = 1; i <= count; ++i) {
    Track track = GetMovieIndTrack(m_movie, i);
    Media media = GetTrackMedia(track);
    if (media == nullptr) continue;
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    if (type == VideoMediaType) {
      if (m_hDesc == nullptr) return -1;
      GetMediaSampleDescription(media, 1, HandleAs<SampleDescription>(AsHandle(m_hDesc)));
      // A description too short for the video record can't be read.
      if (GetHandleSize(AsHandle(m_hDesc)) < static_cast<Size>(sizeof(ImageDescription))) return -1;
      // Track and media must be in place before GetTrackFPS and measureVideoFrameDuration, which
      // work on these members.
      m_movieTrack = track;
      m_movieMedia = media;
      m_frameCount = static_cast<uint32_t>(GetMediaSampleCount(media));
      // desc refers straight into the handle's block. The lock keeps that block from moving during
      // the calls below, until the last use of desc.
      HLock(AsHandle(m_hDesc));
      const ImageDescription& desc = **m_hDesc;
      m_movieCodecType = desc.cType;
      m_movieSize.width = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(desc.width)));
      m_movieSize.height = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(desc.height)));
      (void)GetTrackFPS();
      measureVideoFrameDuration();
      m_depth = static_cast<int16_t>(static_cast<uint16_t>(desc.depth));
      getImageDescriptionExtensionInfo(m_hDesc);
      HUnlock(AsHandle(m_hDesc));
      return noErr;
    }
    // An MPEG track is described without an image description: the size is that of the movie's
    // original box, the depth is set to 24, the gamma to 1.0 (0x10000), and no colour information
    // is claimed.
    if (type == MPEGMediaType) {
      m_movieSize.width = static_cast<float>(static_cast<int16_t>(m_origBoxRect.right - m_origBoxRect.left));
      m_movieSize.height = static_cast<float>(static_cast<int16_t>(m_origBoxRect.bottom - m_origBoxRect.top));
      m_movieCodecType = MPEGMediaType;
      m_depth = 24;
      m_movieTrack = track;
      m_movieMedia = media;
      (void)GetTrackFPS();
      measureVideoFrameDuration();
      m_frameCount = static_cast<uint32_t>(GetMediaSampleCount(media));
      m_hasColrGamaInfo = false;
      m_gamma = 0x10000;
      m_colorSpace = 0;
      return noErr;
    }
  }
  return -1;
}

// Sets m_frameRate to a rate from the table. An MPEG handler is asked for its encoded rate; other
// media are measured from a sample's duration, or from the average when there are two samples or
// fewer. An error from the sample queries returns early and leaves the previous rate in place.
OSErr MovieInspector::GetTrackFPS() {
  MediaHandler handler = GetMediaHandler(m_movieMedia);
  if (OSErr err = GetMoviesError(); err != noErr) return err;
  double measured = 0.0;
  bool isMpeg = false;
  if (MediaHasCharacteristic(handler, FourCC("mpeg"), &isMpeg) == noErr && isMpeg) {
    MoviesTask(GetTrackMovie(m_movieTrack), 0);
    Fixed encoded = 0;
    long size = 4;
    const OSErr err = MediaGetPublicInfo(handler, FourCC("orat"), &encoded, &size);
    if (err != noErr) {
      // Zero lies in no range, so a handler that cannot tell its rate gets the default of 29.97.
      m_frameRate = snapFrameRate(0);
      return err;
    }
    m_frameRate = snapFrameRate(encoded);
    return noErr;
  }
  const long n = GetMediaSampleCount(m_movieMedia);
  if (OSErr err = GetMoviesError(); err != noErr) return err;
  const TimeScale scale = GetMediaTimeScale(m_movieMedia);
  if (OSErr err = GetMoviesError(); err != noErr) return err;
  if (n > 2) {
    TimeValue t = 0;
    TimeValue d = 0;
    // Finds the first sample; the edge flag lets one that starts exactly at time 0 count. The next
    // search starts from there and yields the second sample's duration, which is the one measured:
    // 24000 units a second over 1001 gives about 23.976.
    GetMediaNextInterestingTime(m_movieMedia, nextTimeMediaSample | nextTimeEdgeOK, 0, kRate1, &t, nullptr);
    if (OSErr err = GetMoviesError(); err != noErr) return err;
    GetMediaNextInterestingTime(m_movieMedia, nextTimeMediaSample, t, kRate1, &t, &d);
    if (OSErr err = GetMoviesError(); err != noErr) return err;
    measured = static_cast<double>(scale) / static_cast<double>(d);
  } else {
    // With so few samples the whole duration is averaged: two samples over 50 units at 600 a
    // second give 2 * 600 / 50 = 24.
    const TimeValue duration = GetMediaDuration(m_movieMedia);
    if (OSErr err = GetMoviesError(); err != noErr) return err;
    measured = static_cast<double>(n) * static_cast<double>(scale) / static_cast<double>(duration);
  }
  // A zero divisor measures no usable rate.
  m_frameRate = snapFrameRate(std::isfinite(measured) ? X2Fix(measured) : 0);
  return noErr;
}

// Resets the colour members, then reads the extensions. GetImageInfo supplies a gamma and a matrix
// code even where the description has no such extensions, so m_hasColrGamaInfo is what tells
// recorded values from assumed ones.
void MovieInspector::getImageDescriptionExtensionInfo(ImageDescriptionHandle desc) {
  m_gamma = 0x10000;
  m_littleEndianMovieData = false;
  m_colorSpace = 0;
  m_hasColrGamaInfo = false;
  long count = 0;
  CountImageDescriptionExtensionType(desc, kColorInfoImageDescriptionExtension, &count);
  if (count > 0) m_hasColrGamaInfo = true;
  CountImageDescriptionExtensionType(desc, kGammaImageDescriptionExtension, &count);
  if (count > 0) m_hasColrGamaInfo = true;
  GetImageInfo(desc, &m_gamma, &m_colorSpace);
  uint32_t byteOrder = 0;
  // Little-endian needs an extension that was read and says so; a movie without one counts as
  // big-endian.
  if (GetDpxEExtData(desc, &byteOrder) == 0 && byteOrder == kDpxELittleEndian) m_littleEndianMovieData = true;
}

// Gives no name while the description handle is too short for a video record, as it is after an
// MPEG track was chosen and the handle stayed empty.
std::optional<std::string> MovieInspector::codecString() const {
  if (m_hDesc == nullptr || GetHandleSize(AsHandle(m_hDesc)) < static_cast<Size>(sizeof(ImageDescription))) {
    return std::nullopt;
  }
  HLock(AsHandle(m_hDesc));
  const std::string name = PascalToString((**m_hDesc).name, sizeof((**m_hDesc).name));
  HUnlock(AsHandle(m_hDesc));
  return name;
}

// ---- Frames and their bytes --------------------------------------------------

namespace {

// What a walk over the sample starts of a movie or a media saw.
struct FrameWalk {
  // Samples whose step succeeded; a failed step adds neither to this nor to the durations.
  uint32_t count = 0;
  TimeValue first = 0;          // duration of the first frame
  TimeValue last = 0;           // of the last frame after the first
  // Includes the last frame, so callers subtract last to get the frames in between.
  uint32_t sumAfterFirst = 0;   // durations of the frames after the first
};

// Steps from sample start to sample start through next(flags, t, &next,
// &duration) until there is none, or no progress; onError runs when a step
// reports a failure.
template <typename Next, typename OnError>
FrameWalk walkFrames(Next next, OnError onError) {
  FrameWalk walk;
  TimeValue t = -1;
  // The edge flag makes a sample starting at time 0 count as the first. Later steps leave it out,
  // since they would otherwise find the sample they stand on again. A time of -1 means that no
  // sample was found.
  next(nextTimeMediaSample | nextTimeEdgeOK, 0, &t, &walk.first);
  if (GetMoviesError() == noErr && t >= 0) walk.count = 1;
  while (t >= 0) {
    TimeValue after = -1;
    TimeValue duration = 0;
    next(nextTimeMediaSample, t, &after, &duration);
    if (GetMoviesError() != noErr) {
      onError();
      // A failing search that reports no progress would walk forever.
      if (after >= 0 && after <= t) break;
      // A failed step that still moved forward is passed over and the walk goes on from there; a
      // negative time ends the loop.
      t = after;
      continue;
    }
    if (after >= 0 && after <= t) break;  // no progress: the walk is over
    t = after;
    if (t >= 0) {
      walk.last = duration;
      walk.sumAfterFirst += static_cast<uint32_t>(duration);
      ++walk.count;
    }
  }
  return walk;
}

// The frame duration a walk measures: inner (the frames between the first
// and the last) over their count, else the first and last frames' mean.
int32_t averageFrameDuration(const FrameWalk& walk, float inner) {
  // Leaving out both ends keeps an odd first or last frame from bending the average: durations
  // 100, 100, 100 and 50 leave 200 over 2 frames, so 100. Two frames of 100 and 50 give 75, a
  // single frame its own duration, and an empty walk 0.
  if (walk.count > 2) return static_cast<int32_t>(roundedQuotient(inner, static_cast<float>(walk.count - 2)));
  if (walk.count == 2) return static_cast<int32_t>((int64_t{walk.last} + walk.first) / 2);
  return walk.first;
}

}  // namespace

// Walks the video samples in movie time and returns their number, leaving the first and average
// durations in members. These are movie units, not to be mixed with the media units that
// walkMediaSamples stores.
uint32_t MovieInspector::countMovieFrames(Movie movie) {
  m_firstMovieFrameDuration = 0;
  if (movie == nullptr) {
    AssertionHandler::currentHandler()->handleFailureInMethod("countMovieFrames:", this, __FILE__, __LINE__,
                                                                "NULL movie in countMovieFrames");
  }
  const FrameWalk walk = walkFrames(
      [&](int16_t flags, TimeValue t, TimeValue* next, TimeValue* duration) {
        GetMovieNextInterestingTime(movie, flags, 1, kVideoTypes, t, kRate1, next, duration);
      },
      [] { SysLog("GetMovieNextInterestingTime error\n"); });
  m_firstMovieFrameDuration = walk.first;
  const TimeValue movieDuration = walk.count > 2 ? GetMovieDuration(movie) : 0;
  // The frames in between are taken from the movie's duration rather than summed: five frames of
  // 25 units leave 125 - 25 - 25 = 75, and 75 over 3 is 25. The subtraction is done in 64 bits
  // before it is narrowed.
  const auto inner = static_cast<int32_t>(static_cast<int64_t>(movieDuration) - walk.first - walk.last);
  m_avgMovieFrameDuration = averageFrameDuration(walk, static_cast<float>(inner));
  return walk.count;
}

// The counting form for callers that expect a readable media: a failing step goes to the assertion
// handler, where the measurement made at opening passes over it.
uint32_t MovieInspector::countMediaFrames(Media media) {
  if (media == nullptr) {
    m_firstFrameDuration = 0;
    AssertionHandler::currentHandler()->handleFailureInMethod("countMediaFrames:", this, __FILE__, __LINE__,
                                                                "NULL Media in countMediaFrames");
  }
  return walkMediaSamples(media, true);
}

void MovieInspector::measureVideoFrameDuration() {
  // The opening's placeholder of 100 units is no duration: at 600 units a
  // second it would make every 24 fps frame a sixth of a second long, and
  // the rate, timecode and duration texts wrong with it.
  if (m_movieMedia != nullptr && GetMediaSampleCount(m_movieMedia) > 0) (void)walkMediaSamples(m_movieMedia, false);
}

// Shared by countMediaFrames and measureVideoFrameDuration. It overwrites both media-time
// durations, and a media without samples would leave them at 0, which is why the latter checks the
// sample count first.
uint32_t MovieInspector::walkMediaSamples(Media media, bool assertOnError) {
  m_firstFrameDuration = 0;
  const FrameWalk walk = walkFrames(
      [&](int16_t flags, TimeValue t, TimeValue* next, TimeValue* duration) {
        GetMediaNextInterestingTime(media, flags, t, kRate1, next, duration);
      },
      [&] {
        if (assertOnError) {
          AssertionHandler::currentHandler()->handleFailureInMethod("countMediaFrames:", this, __FILE__, __LINE__,
                                                                      "GetMediaNextInterestingTime error");
        }
      });
  m_firstFrameDuration = walk.first;
  const uint32_t inner = walk.sumAfterFirst - static_cast<uint32_t>(walk.last);
  m_avgDuration = averageFrameDuration(walk, static_cast<float>(inner));
  return walk.count;
}

// Frames count from 0. The first search finds frame 0, then one step is made for each further
// frame, so the cost grows with the number: with frames of 25 units, frame 2 passes 0 and 25 and
// gives 50. A frame equal to the sample count gets past the first test, but the walk runs off the
// end and gives -1.
TimeValue MovieInspector::getMediaTimeForFrame(int32_t frame) {
  if (GetMediaSampleCount(m_movieMedia) < frame) return -1;
  TimeValue t = 0;
  GetMediaNextInterestingTime(m_movieMedia, nextTimeMediaSample | nextTimeEdgeOK, 0, kRate1, &t, nullptr);
  for (int32_t i = 1; i <= frame && t >= 0; ++i) {
    GetMediaNextInterestingTime(m_movieMedia, nextTimeMediaSample, t, kRate1, &t, nullptr);
  }
  return t;
}

int32_t MovieInspector::frameCount() {
  // Asked afresh, so samples added or removed since opening show up; the stored count serves when
  // there is no media.
  if (m_movieMedia != nullptr) m_frameCount = static_cast<uint32_t>(GetMediaSampleCount(m_movieMedia));
  return static_cast<int32_t>(m_frameCount);
}

// Returns the sample's bytes in a handle that this object keeps: the next call or the destructor
// disposes of it, so the caller must neither release it nor hold on to it. On failure the result
// is null and the size 0.
Handle MovieInspector::pixelDataForFrame(int32_t frame, uint32_t* dataSize) {
  if (m_hMovieData != nullptr) DisposeHandle(m_hMovieData);
  m_hMovieData = NewHandle(0);
  if (dataSize != nullptr) *dataSize = 0;
  Handle result = nullptr;
  const TimeValue t = getMediaTimeForFrame(frame);
  if (t < 0) {
    SysLog("pixelDataForFrame:%d - frame is past the end of the Media!?\n", frame);
  } else if (m_hMovieData != nullptr) {
    long size = 0;
    const OSErr err =
        GetMediaSample(m_movieMedia, m_hMovieData, 0, &size, t, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
    if (err == noErr) {
      if (dataSize != nullptr) *dataSize = static_cast<uint32_t>(size);
      result = m_hMovieData;
    } else {
      SysLog("pixelDataForFrame:%d - GetMediaSample() returned error %d!\n", frame, static_cast<int>(err));
    }
  }
  return result;
}

// ---- The timecode it starts at, and a track for it --------------------

OSErr MovieInspector::getTimeCodeAtTime(TimeValue movieTime, TimeCodeDef* def, TimeCodeRecord* rec) {
  if (def == nullptr || rec == nullptr) return paramErr;
  if (m_tcTrack == nullptr) return paramErr;
  // Timecode lookups take media time, while callers pass movie time. A result of -1 means that the
  // track has nothing there, which is also what the movie's end gives.
  TimeValue m = TrackTimeToMediaTime(movieTime, m_tcTrack);
  bool atEnd = false;
  if (m == -1 && m_movie != nullptr && movieTime == GetMovieDuration(m_movie)) {
    // The end of the movie reads as one frame after its last frame.
    TimeValue lastFrame = -1;
    GetMovieNextInterestingTime(m_movie, nextTimeMediaSample, 1, kVideoTypes, movieTime, -kRate1, &lastFrame,
                                nullptr);
    if (lastFrame < 0) return paramErr;
    m = TrackTimeToMediaTime(lastFrame, m_tcTrack);
    atEnd = true;
  }
  if (m < 0 || m_tcMedia == nullptr) return paramErr;
  MediaHandler handler = GetMediaHandler(m_tcMedia);
  long frameNumber = 0;
  if (OSErr err = TCGetTimeCodeAtTime(handler, m, &frameNumber, def, rec, nullptr); err != noErr) return err;
  // With 100 frames from 01:00:00:00 at 25 a second, the last frame reads 01:00:03:24 and the end
  // of the movie 01:00:04:00.
  if (atEnd) return TCFrameNumberToTimeCode(handler, frameNumber + 1, def, rec);
  return noErr;
}

std::string MovieInspector::getTimecodeStringAtTime(TimeValue movieTime) {
  // No timecode track gives an invented timecode counted from zero; a track that cannot be read
  // gives the dashes instead.
  if (!m_bGotTimecode) return inventTimecodeStringAtMovieTime(movieTime, false);
  TimeCodeDef def;
  TimeCodeRecord rec;
  if (getTimeCodeAtTime(movieTime, &def, &rec) != noErr) return kNoTimecode;
  unsigned char text[256] = {0};
  (void)TCTimeCodeToString(GetMediaHandler(m_tcMedia), &def, &rec, text);
  return pascalText(text);
}

// Spells a number of frames as a timecode, counted from zero and not from the movie's start
// timecode.
std::string MovieInspector::getTimecodeStringForFrameCount(int32_t frameCount) {
  if (!m_bGotTimecode) return inventTimecodeStringForFrameCount(frameCount, false);
  MediaHandler handler = GetMediaHandler(m_tcMedia);
  TimeCodeDef def;
  TimeCodeRecord rec;
  long frameNumber = 0;
  // Asked for the definition, which holds the track's frame rate and flags; the record is
  // overwritten by the conversion below.
  if (TCGetTimeCodeAtTime(handler, 0, &frameNumber, &def, &rec, nullptr) != noErr) return kNoTimecode;
  (void)TCFrameNumberToTimeCode(handler, frameCount, &def, &rec);
  unsigned char text[256] = {0};
  (void)TCTimeCodeToString(handler, &def, &rec, text);
  return pascalText(text);
}

std::string MovieInspector::getTimecodeStringForTimeDifference(TimeValue span) {
  // Without a frame duration there are no frames to count.
  const int32_t frames = m_avgMovieFrameDuration != 0 ? span / m_avgMovieFrameDuration : 0;
  return getTimecodeStringForFrameCount(frames);
}

std::string MovieInspector::getDurationAsTimecodeString() {
  int32_t frames = frameCount();
  if (m_movie != nullptr) {
    // The movie's duration is what counts here, so edits that shorten or lengthen the video are
    // reflected; the sample count serves just when there is no movie.
    frames = m_avgMovieFrameDuration != 0 ? GetMovieDuration(m_movie) / m_avgMovieFrameDuration : 0;
  }
  return getTimecodeStringForFrameCount(frames);
}

// Builds the text by arithmetic from a nominal whole number of frames a second, 30 unless the
// media gives a duration to work with: 24000 units a second over 1001 rounds to 24. The text
// begins with a space.
std::string MovieInspector::inventTimecodeStringForFrameCount(int32_t frameCount, bool dropFrame) {
  uint32_t f = 30;
  if (m_movieMedia != nullptr && m_avgDuration != 0) {
    const float q = static_cast<float>(GetMediaTimeScale(m_movieMedia)) / static_cast<float>(m_avgDuration) + 0.5f;
    // Above 49710 frames a second a day's frames no longer fit 32 bits.
    if (std::isfinite(q) && q >= 1.0f) f = q > 49710.0f ? 49710u : static_cast<uint32_t>(q);
  }
  uint32_t r = static_cast<uint32_t>(frameCount);
  char text[64];
  if (!dropFrame) {
    // Wraps after 24 hours. At 24 frames a second, 90000 frames are 1 hour (86400) with 3600 left,
    // then 2 minutes (2880) with 720 left, then 30 seconds: " 01:02:30:00".
    r %= 24u * 3600u * f;
    const uint32_t hours = r / (3600u * f);
    r -= hours * 3600u * f;
    const uint32_t minutes = r / (60u * f);
    r %= 60u * f;
    const uint32_t seconds = r / f;
    const uint32_t frames = r % f;
    std::snprintf(text, sizeof text, " %02u:%02u:%02u:%02u", hours, minutes, seconds, frames);
    return text;
  }
  // Drop-frame counting skips two frame numbers in each minute except those divisible by ten. At
  // 30 frames a second a short minute has 1798 frames, ten minutes have 9 * 1798 + 1800 = 17982,
  // and a day has 144 such blocks.
  const uint32_t d = 60u * f - 2u;
  const uint32_t tenMinutes = 9u * d + 60u * f;
  r %= 144u * tenMinutes;
  const uint32_t hours = r / (6u * tenMinutes);
  r -= hours * 6u * tenMinutes;
  const uint32_t tens = r / tenMinutes;
  r -= tens * tenMinutes;
  uint32_t minutes = 10u * tens;
  // The first minute of a block is full length, so it comes off before the rest is divided into
  // short ones. Frame 1800 at 30 leaves 0 and lands at the start of minute 1.
  if (r >= 60u * f) {
    r -= 60u * f;
    const uint32_t k = r / d;
    minutes += 1u + k;
    r -= k * d;
  }
  uint32_t seconds = 0;
  uint32_t frames = 0;
  if (minutes % 10u == 0) {
    seconds = r / f;
    frames = r % f;
  } else if (r < f - 2u) {
    seconds = 0;
    // The numbers 0 and 1 do not exist in this second, so frame 1800 reads " 00:01:00;02".
    frames = r + 2u;
  } else {
    // That first second holds 28 frames at 30 a second; taking them off and adding one second puts
    // the 29th frame of the minute at second 1, frame 0.
    r -= f - 2u;
    seconds = r / f + 1u;
    frames = r % f;
  }
  std::snprintf(text, sizeof text, " %02u:%02u:%02u;%02u", hours, minutes, seconds, frames);
  return text;
}

std::string MovieInspector::inventTimecodeStringAtMovieTime(TimeValue movieTime, bool dropFrame) {
  // Both numbers are in movie units; a partial frame is dropped, and without a measured duration
  // the text is that of frame 0.
  const int32_t frames = m_avgMovieFrameDuration != 0 ? movieTime / m_avgMovieFrameDuration : 0;
  return inventTimecodeStringForFrameCount(frames, dropFrame);
}

// Packs the timecode as binary-coded decimal, hours in the top byte: 01:02:03:04 becomes
// 0x01020304. All bits set is the answer when the frame or its timecode cannot be found.
uint32_t MovieInspector::dpxTimecodeForFrame(int32_t frame) {
  const TimeValue t = getMediaTimeForFrame(frame);
  const TimeValue asked = frame > 0 ? t - firstFrameStartTime() : t;
  if (t < 0 || m_tcMedia == nullptr) return 0xFFFFFFFFu;
  TimeCodeDef def;
  TimeCodeRecord rec;
  long frameNumber = 0;
  if (TCGetTimeCodeAtTime(GetMediaHandler(m_tcMedia), asked, &frameNumber, &def, &rec, nullptr) != noErr) {
    return 0xFFFFFFFFu;
  }
  // The negative flag shares this byte and would spoil the decimal digits if left in.
  const uint8_t frames = static_cast<uint8_t>(rec.frames & ~tctNegFlag);
  return (uint32_t{bcd(rec.hours)} << 24) | (uint32_t{bcd(rec.minutes)} << 16) | (uint32_t{bcd(rec.seconds)} << 8) |
         bcd(frames);
}

OSErr MovieInspector::addDummyTimecodeTrackToMovie() {
  if (m_movieTrack == nullptr) return invalidTrack;
  // The track counts frames of the video's own duration, measured afresh
  // (the media may have changed since the opening measured it).
  if (m_movieMedia != nullptr && GetMediaSampleCount(m_movieMedia) > 0) (void)countMediaFrames(m_movieMedia);
  const TimeScale scale = GetMediaTimeScale(m_movieMedia);
  const auto width = static_cast<int16_t>(static_cast<int32_t>(m_movieSize.width));
  TimeCodeTrackSpec plan;
  // The track's width in 16.16 fixed, the same as the video's: 1920 becomes 0x07800000.
  plan.width = FixRatio(width, 1);
  plan.definition.flags = tc24HourMax;
  plan.definition.fTimeScale = scale;
  plan.definition.frameDuration = m_avgDuration;
  // The nominal whole number of frames a second: 24000 over 1001 gives 24. A zero duration gives 0
  // without dividing.
  plan.definition.numFrames =
      m_avgDuration != 0
          ? static_cast<uint8_t>(roundedQuotient(static_cast<float>(scale), static_cast<float>(m_avgDuration)))
          : 0;
  plan.duration = GetMediaDuration(m_movieMedia);  // start: 00:00:00:00
  return AddTimeCodeTrack(m_movie, plan, &m_tcTrack, &m_tcMedia);
}

// ---- Writing the movie out again ----------------------------------------

OSErr MovieInspector::updateMovieFile() {
  Handle dataRef = nullptr;
  OSType dataRefType = 0;
  if (OSErr err = GetMovieDefaultDataRef(m_movie, &dataRef, &dataRefType); err != noErr) {
    if (dataRef != nullptr) DisposeHandle(dataRef);
    return err;
  }
  if (dataRef == nullptr) return noErr;
  DataHandler storage = nullptr;
  if (OSErr err = OpenMovieStorage(dataRef, dataRefType, kDataHCanRead | kDataHCanWrite, &storage); err != noErr) {
    if (storage != nullptr) CloseMovieStorage(storage);
    DisposeHandle(dataRef);
    return err;
  }
  if (storage == nullptr) {
    DisposeHandle(dataRef);
    return noErr;
  }
  if (m_movie == nullptr) {
    CloseMovieStorage(storage);
    DisposeHandle(dataRef);
    return noErr;
  }
  Rect current;
  GetMovieBox(m_movie, &current);
  SetMovieBox(m_movie, &m_origBoxRect);
  const OSErr err = UpdateMovieInStorage(m_movie, storage);
  // Read straight after the update, before another toolbox call can replace the text; success
  // clears an earlier problem.
  m_writeProblem = err != noErr ? GetMoviesErrorText() : "";
  SetMovieBox(m_movie, &current);
  CloseMovieStorage(storage);
  DisposeHandle(dataRef);
  return err;
}

// Writes a movie that goes on referring to its media where it lies, so the new file depends on
// those other files. flattenToFile is the one that copies the media data in. A zero creator is
// replaced by a default.
OSErr MovieInspector::saveToFile(const std::string& path, OSType creator) {
  if (creator == 0) creator = FourCC("TVOD");
  return writeWithOriginalBox(
      m_movie, m_origBoxRect, path,
      "Cannot save the movie into %s: the movie reads its media data from that file\n",
      [&](Handle dataRef, OSType dataRefType) {
        DataHandler storage = nullptr;
        m_writeProblem.clear();
        OSErr err = CreateMovieStorage(dataRef, dataRefType, creator, smSystemScript, createMovieFileDeleteCurFile,
                                       &storage, nullptr);
        if (err != noErr) m_writeProblem = GetMoviesErrorText();
        if (err == noErr && storage != nullptr) {
          err = AddMovieToStorageReferencingMedia(m_movie, storage);
          if (err != noErr) m_writeProblem = GetMoviesErrorText();
        }
        if (storage != nullptr) {
          // Written beside the path, the new file takes its place only when
          // whole: one that could not be completed leaves what was there.
          const OSErr closeErr = CloseMovieStorage(storage);
          // A failed close is reported just when nothing failed earlier, so the first error and
          // its text are kept.
          if (err == noErr && closeErr != noErr) {
            err = closeErr;
            m_writeProblem = GetMoviesErrorText();
          }
        }
        return err;
      });
}

// Writes a self-contained copy, with the movie's description placed ahead of the media data.
OSErr MovieInspector::flattenToFile(const std::string& path, OSType creator) {
  if (creator == 0) creator = FourCC("TVOD");
  return writeWithOriginalBox(
      m_movie, m_origBoxRect, path,
      "Cannot flatten the movie into %s: the movie reads its media data from that file\n",
      [&](Handle dataRef, OSType dataRefType) {
        Movie flattened = FlattenMovieDataToDataRef(
            m_movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData, dataRef, dataRefType,
            creator, smSystemScript, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
        if (flattened == nullptr) {
          m_writeProblem = GetMoviesErrorText();
          SysLog("Error in FlattenMovieDataToDataRef()\n");
          // A flatten that wrote nothing is not reported as done.
          OSErr err = GetMoviesError();
          if (err == noErr) err = internalQuickTimeError;
          return err;
        }
        // The flattened movie comes back as a new object owned by this code; the file is written
        // by then, so it is disposed of at once.
        DisposeMovie(flattened);
        return OSErr{noErr};
      });
}

// Measures by writing the movie's description into a temporary handle, without the media data. The
// answer is 0 when there is no movie or no memory for the handle.
uint32_t MovieInspector::getMovieResourceSize() {
  if (m_movie == nullptr) return 0;
  Handle h = NewHandle(0);
  if (h == nullptr) return 0;
  (void)PutMovieIntoHandle(m_movie, h);
  const auto size = static_cast<uint32_t>(GetHandleSize(h));
  DisposeHandle(h);
  return size;
}
