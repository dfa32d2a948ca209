// What a movie is: the facts `seq2mov inspect` shows, as text and as JSON,
// and the library's callers read, in one shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seq2mov/Export.h"
#include "seq2mov/Status.h"

namespace seq2mov {

struct TrackInfo {
  std::string type;   // media type: "vide", "tmcd", "soun", ...
  std::string codec;  // first sample description's format ("R10k", "tmcd", ...)
  int32_t width = 0;  // video tracks: the sample description's size; others 0
  int32_t height = 0;
  int64_t sampleCount = 0;
  bool enabled = false;
};

struct MovieInfo {
  std::string path;  // as it was given to open the movie
  bool hasVideoTrack = false;
  // Movie fragments ('moof') are not read: frameCount leaves out the frames
  // in them, and durationSeconds is not known.
  bool fragmented = false;
  // What can't be told about the movie, and why ("the movie has no video
  // track"); empty when everything is known. The values it names are none
  // rather than placeholders.
  std::string notShown;
  std::string codecType;  // the video codec's four characters ("R10k"); empty without video
  std::string codecName;
  // What the video's samples hold, told by the codec and depth as the
  // converter writes them ("10-bit RGB", "16-bit RGB", "8-bit grey",
  // "16-bit ARGB"); empty for a codec it does not write.
  std::string pixels;
  // None without a video track (no invented frame size).
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  // Width over height to four decimals; 0 for a height of 0.
  std::optional<double> aspectRatio;
  // Width over height as single-precision floats, unrounded, as the text
  // shows it ("aspect ratio 1.77778"); 0 without a video track.
  float aspectRatioExact = 0.0f;
  int32_t depth = 0;
  // The video media's frame rate as its time scale over the measured frame
  // duration, reduced (24000/1001, 24/1); 0/0 when it can't be measured.
  int64_t frameRateNum = 0;
  int64_t frameRateDen = 0;
  double fps = 0.0;  // the same, to three decimals
  // The standard rate whose range holds the measured one, in 16.16 fixed
  // point (0x00180000 for 24 fps), its value as a number and as hex
  // ("0x00180000"). Only the movie's rate where a frame duration was
  // measured: see frameRateFixed.
  int32_t snappedFrameRate = 0;
  double snappedFps = 0.0;
  std::string snappedFrameRateHex;
  // snappedFrameRate where a frame duration was measured (frameRateDen is
  // not 0); none otherwise.
  std::optional<int32_t> frameRateFixed;
  int32_t frameCount = 0;  // video samples in the movie header
  // The movie's duration, to the millisecond; none for a fragmented movie,
  // whose header leaves its fragments' frames out.
  std::optional<double> durationSeconds;
  // The duration counted in frames as timecode; none where anything is not
  // shown (no frame rate to count it in, or frames not read).
  std::optional<std::string> durationTimecode;
  double gamma = 0.0;       // to three decimals
  int32_t gammaFixed = 0;   // 16.16 fixed point
  double gammaExact = 0.0;  // gammaFixed as a number, unrounded (as the text shows it)
  int32_t colorSpace = 0;  // the colour matrix code
  std::string colorMatrix; // and its name
  // Whether the video's description has colour or gamma extensions; without
  // them gamma and colour matrix are the defaults.
  bool hasColrGamaInfo = false;
  bool littleEndianMovieData = false;
  bool hasTimeCodeTrack = false;
  bool dropFrame = false;  // the timecode track counts drop-frame
  // Of the first frame ("HH:MM:SS:FF"): from the timecode track, or worked
  // out from the frame rate without one.
  std::string timecode;
  std::optional<std::string> reelName;  // the timecode track's source name
  // Whether the movie holds every frame of the sequence it was made from,
  // as this library's convert recorded in it: false for a movie stopped
  // part way (or whose video no longer holds the frames the record counts);
  // none for a movie made elsewhere (no record).
  std::optional<bool> complete;
  // The frames of that sequence (within the in/out range asked for); none
  // without the record.
  std::optional<int64_t> sequenceFrameCount;
  std::vector<TrackInfo> tracks;
  // A movie whose video refers to files other than itself: how many
  // distinct files, and those of them missing now.
  bool isReference = false;
  int32_t frameFiles = 0;
  std::vector<std::string> missingFrameFiles;
};

// Reads the movie at path into info; a status naming the cause when it
// can't be read as a movie. The same as Movie::open, then info().
SEQ2MOV_API Status inspectMovie(const std::string& path, MovieInfo& info);

}  // namespace seq2mov
