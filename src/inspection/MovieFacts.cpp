/*
 * Gathers the public description of a movie, partly from values the inspector holds, rounded or
 * spelled out for display, and partly from the toolbox tracks. DescribeMovie fills the movie-wide
 * fields first, then walks the tracks: the first video track supplies the frame files and the
 * exact frame rate, a timecode track the drop-frame flag and reel name. Sequence completeness
 * comes after that, since it is compared with the frame count set earlier.
 */
#include "inspection/MovieFacts.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>

#include "extensions/ImageDescriptionExtensions.h"
#include "inspection/MovieInspector.h"
#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Memory.h"
#include "readers/PixelFlavour.h"
#include "toolbox/SequenceCompleteness.h"

namespace {

// Rounds to the given number of decimals, halves away from zero: 23.976024 with 3 places becomes
// 23976.024, then 23976, then 23.976. Infinity and NaN give 0.0.
double rounded(double value, double places) {
  const double scale = std::pow(10.0, places);
  return std::isfinite(value) ? std::round(value * scale) / scale : 0.0;
}

// Strips spaces at both ends, no other white space. The inspector's invented timecodes begin with
// a space, so " 00:00:10:00" loses its first character here; text of spaces alone becomes empty.
std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string fourCC(OSType type) { return type != 0 ? FourCCString(type) : ""; }

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The first sample description of the media, in a handle the caller owns.
UniqueHandle firstSampleDescription(Media media) {
  // The size test lets callers read the common description fields straight away. A caller that
  // wants the longer video or timecode record has to compare the size again, as the extra fields
  // may be absent.
  UniqueHandle desc(NewHandle(0));
  if (!desc || GetMediaSampleDescriptionCount(media) < 1 ||
      GetMediaSampleDescription(media, 1, HandleAs<SampleDescription>(desc.get())) != noErr ||
      GetHandleSize(desc.get()) < static_cast<Size>(sizeof(SampleDescription))) {
    return UniqueHandle(nullptr);
  }
  return desc;
}

// The drop-frame flag and source name of a timecode media's description.
void readTimecodeDescription(Media media, seq2mov::MovieInfo& info) {
  UniqueHandle desc = firstSampleDescription(media);
  if (!desc || GetHandleSize(desc.get()) < static_cast<Size>(sizeof(TimeCodeDescription))) return;
  auto tcDesc = HandleAs<TimeCodeDescription>(desc.get());
  info.dropFrame = (static_cast<uint32_t>((**tcDesc).timeCodeDef.flags) & tcDropFrame) != 0;
  UserData names = nullptr;
  if (TCGetSourceRef(GetMediaHandler(media), tcDesc, &names) != noErr || names == nullptr) return;
  UniqueHandle text(NewHandle(0));
  // The name comes back as bytes without a terminator, so its length is taken from the handle's
  // size.
  if (text && GetUserDataText(names, text.get(), FourCC("name"), 1, 0) == noErr) {
    info.reelName = std::string(*text.get(), static_cast<size_t>(GetHandleSize(text.get())));
  }
  DisposeUserData(names);
}

// The files other than the movie itself that the media's data references
// name, and which of them are missing: one look at each, against its folder
// (a reference movie names thousands in one), which also tells the movie's
// own file under another spelling of its path.
void readFrameFiles(Media media, const std::string& moviePath, seq2mov::MovieInfo& info) {
  // A set, so a file named by several references is looked at and counted once, and the missing
  // files come out in sorted order.
  std::set<std::string> named;
  const long count = GetMediaDataRefCount(media);
  for (long i = 1; i <= count && i <= long{kMaxDataRefIndex}; ++i) {
    Handle dataRef = nullptr;
    OSType type = 0;
    if (GetMediaDataRef(media, static_cast<int16_t>(i), &dataRef, &type) != noErr || dataRef == nullptr) continue;
    std::string path = GetDataReferencePath(dataRef, type);
    DisposeHandle(dataRef);
    // An alias without a path names the movie's own file.
    if (path.empty() || path == moviePath) continue;
    named.insert(std::move(path));
  }
  const std::vector<std::string> paths(named.begin(), named.end());
  const std::vector<std::optional<fs_services::FileIdentity>> found = fs_services::lookAtPaths(paths);
  const std::optional<fs_services::FileIdentity> movie = fs_services::lookAtPaths({moviePath}).front();
  int32_t files = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Equal identities mean the movie's own file under another path. If the movie itself could not
    // be looked up, nothing is left out here.
    if (found[i] && movie && *found[i] == *movie) continue;
    ++files;
    // A missing file has been counted already, so a movie whose frame files are all gone still
    // reads as a reference movie.
    if (!found[i]) info.missingFrameFiles.push_back(paths[i]);
  }
  info.isReference = files > 0;
  info.frameFiles = files;
}

}  // namespace

seq2mov::MovieInfo DescribeMovie(MovieInspector& movie, const std::string& path) {
  seq2mov::MovieInfo s;
  s.path = path;
  Movie qt = movie.toolboxMovie();
  // Without an opened movie the description carries the path and otherwise its initial values.
  if (qt == nullptr) return s;

  s.hasVideoTrack = movie.hasVideoTrack();
  s.fragmented = movie.isFragmented();
  // notShown doubles as a switch: while it stays empty, the duration timecode is given further
  // down.
  if (!s.hasVideoTrack) {
    s.notShown = "the movie has no video track";
  } else if (s.fragmented) {
    s.notShown = "the movie is fragmented ('moof'): the frames in its fragments are not read, so its frame count and "
                 "duration are not known";
  }
  s.codecType = fourCC(movie.codecType());
  s.codecName = movie.codecString().value_or("");
  if (s.hasVideoTrack) {
    const FrameSize size = movie.frameSize();
    s.width = static_cast<int32_t>(size.width);
    s.height = static_cast<int32_t>(size.height);
    s.aspectRatio = size.height != 0 ? rounded(movie.aspectRatio(), 4) : 0.0;
    s.aspectRatioExact = movie.aspectRatio();
  }
  s.depth = movie.depth();
  if (s.hasVideoTrack) s.pixels = CodecHolds(movie.codecType(), static_cast<uint16_t>(movie.depth()));
  s.frameCount = movie.frameCount();
  s.gammaFixed = movie.gamma();
  // Converts 16.16 fixed to a double. 0x00023333 becomes about 2.199997, which the next line shows
  // as 2.2.
  s.gammaExact = Fix2X(movie.gamma());
  s.gamma = rounded(s.gammaExact, 3);
  s.colorSpace = movie.colorSpace();
  s.colorMatrix = GetNclcMatrixString(movie.colorSpace());
  s.hasColrGamaInfo = movie.hasColrGamaInfo();
  s.littleEndianMovieData = movie.littleEndianMovieData();
  s.hasTimeCodeTrack = movie.hasTimeCodeTrack();
  s.timecode = trimmed(movie.getTimecodeStringAtTime(0));
  if (s.notShown.empty()) s.durationTimecode = trimmed(movie.getDurationAsTimecodeString());
  const TimeScale movieScale = GetMovieTimeScale(qt);
  if (!s.fragmented) {
    // Movie units over units a second, divided as doubles to keep the fraction: 14500 units at 600
    // a second give 24.167.
    s.durationSeconds =
        movieScale > 0 ? rounded(static_cast<double>(GetMovieDuration(qt)) / movieScale, 3) : 0.0;
  }

  bool videoSeen = false;
  const long trackCount = GetMovieTrackCount(qt);
  for (long i = 1; i <= trackCount; ++i) {
    Track track = GetMovieIndTrack(qt, i);
    Media media = GetTrackMedia(track);
    if (media == nullptr) continue;
    seq2mov::TrackInfo t;
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    t.type = fourCC(type);
    t.sampleCount = GetMediaSampleCount(media);
    t.enabled = GetTrackEnabled(track);
    // The handle lives for this block alone, so the references taken into it must not outlast it.
    if (UniqueHandle desc = firstSampleDescription(media)) {
      t.codec = fourCC((**HandleAs<SampleDescription>(desc.get())).dataFormat);
      if (type == VideoMediaType && GetHandleSize(desc.get()) >= static_cast<Size>(sizeof(ImageDescription))) {
        const ImageDescription& image = **HandleAs<ImageDescription>(desc.get());
        t.width = static_cast<int16_t>(static_cast<uint16_t>(image.width));
        t.height = static_cast<int16_t>(static_cast<uint16_t>(image.height));
      }
    }
    // Later video tracks are listed among the tracks but change neither the frame files nor the
    // frame rate.
    if (type == VideoMediaType && !videoSeen) {
      videoSeen = true;
      readFrameFiles(media, movie.path(), s);
      // The frame duration as the inspector measured it.
      const int64_t scale = GetMediaTimeScale(media);
      const int64_t duration = movie.avgFrameDuration();
      if (scale > 0 && duration > 0 && t.sampleCount > 0) {
        // Reduces the rate to lowest terms: 600 units a second with 25 a frame share 25 and give
        // 24/1, while 24000 and 1001 share nothing and stay 24000/1001, shown as 23.976.
        const int64_t divisor = std::gcd(scale, duration);
        s.frameRateNum = scale / divisor;
        s.frameRateDen = duration / divisor;
        s.fps = rounded(static_cast<double>(scale) / static_cast<double>(duration), 3);
      }
    }
    // Once a reel name is known, further timecode tracks are not read, so the first name found
    // stands.
    if (type == TimeCodeMediaType && !s.reelName && !s.dropFrame) readTimecodeDescription(media, s);
    s.tracks.push_back(std::move(t));
  }
  if (const std::optional<SequenceCompleteness> record = GetMovieSequenceCompleteness(qt)) {
    s.sequenceFrameCount = record->sequenceFrames;
    // The record counts what the movie held when it was written; a movie
    // whose video holds another number since is not the whole sequence.
    s.complete = record->complete() && !s.fragmented && int64_t{s.frameCount} == record->framesInMovie;
  }
  s.snappedFrameRate = movie.frameRate();
  s.snappedFps = Fix2X(movie.frameRate());
  s.snappedFrameRateHex = hex32(static_cast<uint32_t>(movie.frameRate()));
  // The inspector's rate is a placeholder where no frame duration was measured.
  if (s.frameRateDen != 0) s.frameRateFixed = movie.frameRate();
  return s;
}
