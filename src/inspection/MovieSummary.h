// What a movie is, as plain values for programs and scripts: its video
// properties, timing, timecode, tracks and, for a movie that refers to frame
// files, whether those files are there. Built on MovieInspector's survey; nothing
// here measures a property a second way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class MovieInspector;

struct MovieTrackSummary {
  std::string type;   // the media type: "vide", "tmcd", "soun", ...
  std::string codec;  // the first sample description's format ("R10k", "tmcd", ...)
  int32_t width = 0;  // video: the sample description's size; others 0
  int32_t height = 0;
  int64_t sampleCount = 0;
  bool enabled = false;
};

struct MovieSummary {
  bool hasVideoTrack = false;
  // Movie fragments ('moof') are not read: the header's frames only.
  bool fragmented = false;
  // What can't be told about the movie, and why ("the movie has no video
  // track"); empty when everything below is known. The values it names are
  // none rather than the opening's placeholders.
  std::string notShown;
  std::string codecType;  // the video codec's four characters, "" without video
  std::string codecName;
  // None without a video track: the size would be the opening's 720 x 486.
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  std::optional<double> aspectRatio;  // to four decimals
  int32_t depth = 0;
  // The video media's frame rate as its time scale over the measured frame
  // duration, reduced (24000/1001, 24/1); 0/0 when it can't be measured.
  int64_t frameRateNum = 0;
  int64_t frameRateDen = 0;
  double fps = 0.0;                 // the same, to three decimals
  // MovieInspector's standard rate, 16.16 fixed point; none where no frame
  // duration was measured.
  std::optional<int32_t> snappedFrameRate;
  int32_t frameCount = 0;           // video samples (in the movie header)
  // The movie's duration, to the millisecond; none for a fragmented movie,
  // whose header leaves its fragments' frames out.
  std::optional<double> durationSeconds;
  double gamma = 0.0;               // to three decimals
  int32_t gammaFixed = 0;           // 16.16 fixed point
  uint16_t colorSpace = 0;          // the colour matrix code
  std::string colorMatrix;          // and its name
  bool hasColrGamaInfo = false;
  bool littleEndianMovieData = false;
  bool hasTimeCodeTrack = false;
  bool dropFrame = false;           // the timecode track counts drop-frame
  std::string timecode;             // of the first frame ("HH:MM:SS:FF")
  // The duration counted in frames; none where anything is not shown: no
  // frame rate to count it in, or frames not read.
  std::optional<std::string> durationTimecode;
  std::optional<std::string> reelName;  // the timecode track's source name
  std::vector<MovieTrackSummary> tracks;
  // A movie whose video refers to files other than itself: how many
  // distinct files, and how many of them are missing now.
  bool isReference = false;
  int32_t frameFiles = 0;
  int32_t missingFrameFiles = 0;
  std::vector<std::string> missingFrameFilePaths;
};

MovieSummary SummarizeMovie(MovieInspector& movie);
