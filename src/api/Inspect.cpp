/*
 * Reads a movie file once and copies what it finds into the caller's MovieInfo. Path checks come
 * first, then the inspector opens the file, and SummarizeMovie reduces it to the values copied
 * here.
 */
#include "seq2mov/Inspect.h"

#include "inspection/MovieSummary.h"
#include "inspection/MovieInspector.h"
#include "platform/FileSystem.h"
#include "platform/Status.h"

namespace seq2mov {

Status inspectMovie(const std::string& path, MovieInfo& info) {
  // Cleared before any check, so a failed call leaves default values, not those of a movie read
  // earlier into the same object.
  info = MovieInfo{};
  if (!fs_services::fileExistsAtPath(path)) return {fnfErr, "no file at " + path};
  if (fs_services::isDirectory(path)) return {notAFileErr, path + " is a folder, not a movie file"};
  auto movie = MovieInspector::initWithURL(path, false);
  // A failed open shows as a null toolbox movie, so this test must come before the summary is
  // taken.
  if (movie->toolboxMovie() == nullptr) return {badMovieFileErr, path + " could not be read as a movie"};
  const MovieSummary s = SummarizeMovie(*movie);
  info.hasVideoTrack = s.hasVideoTrack;
  info.fragmented = s.fragmented;
  info.notShown = s.notShown;
  info.codecType = s.codecType;
  info.codecName = s.codecName;
  // A size the summary lacks becomes 0.
  info.width = s.width.value_or(0);
  info.height = s.height.value_or(0);
  info.depth = s.depth;
  info.frameRateNum = s.frameRateNum;
  info.frameRateDen = s.frameRateDen;
  info.fps = s.fps;
  info.frameCount = s.frameCount;
  info.durationSeconds = s.durationSeconds;
  info.gamma = s.gamma;
  info.colorSpace = s.colorSpace;
  info.colorMatrix = s.colorMatrix;
  info.littleEndianMovieData = s.littleEndianMovieData;
  info.hasTimeCodeTrack = s.hasTimeCodeTrack;
  info.dropFrame = s.dropFrame;
  info.timecode = s.timecode;
  info.reelName = s.reelName;
  for (const MovieTrackSummary& t : s.tracks) {
    // The values are matched by position, so their order must follow the member order of the
    // public track type.
    info.tracks.push_back({t.type, t.codec, t.width, t.height, t.sampleCount, t.enabled});
  }
  info.isReference = s.isReference;
  info.frameFiles = s.frameFiles;
  info.missingFrameFiles = s.missingFrameFilePaths;
  return {};
}

}  // namespace seq2mov
