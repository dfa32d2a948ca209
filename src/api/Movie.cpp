#include "seq2mov/Movie.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "inspection/MovieFacts.h"
#include "inspection/MovieInspector.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/Status.h"

namespace seq2mov {

namespace {

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A status's meaning where the toolbox gave no cause in words.
std::string statusText(OSErr err) {
  switch (err) {
    case fBsyErr:
      return "the movie reads its media data from that file";
    case fnfErr:
      return "a file or folder is missing";
    case wrPermErr:
      return "no permission to write";
    case dskFulErr:
      return "the disk is full";
    case invalidTrack:
      return "the movie has no video track";
    case invalidMedia:
      return "the movie written would lose samples or hold tables that no longer match them "
             "(the line above says which)";
    default:
      return "status " + std::to_string(err);
  }
}

// A write failure's message: the cause in words when the toolbox gave one
// (naming the file it concerns), else the status's meaning; then that the
// file is left as it was.
Status writeFailure(const std::string& what, const std::string& path, OSErr err, const std::string& problem) {
  std::string text;
  if (problem.empty()) {
    text = what + " " + path + ": " + statusText(err);
  } else if (problem.find(path) != std::string::npos) {
    text = problem;
  } else {
    text = what + " " + path + ": " + problem;
  }
  // A file placed before a later step failed is not the old one any more.
  const bool placed = text.find(fs_services::kPlacedButText) != std::string::npos;
  return {err != noErr ? err : static_cast<int>(Errc::failed), placed ? text : text + "; " + path + " is left as it was"};
}

const MovieInfo kNoMovie{};

}  // namespace

struct Movie::State {
  std::unique_ptr<MovieInspector> inspector;
  MovieInfo info;
};

Movie::Movie() = default;
Movie::~Movie() = default;
Movie::Movie(Movie&& other) noexcept = default;
Movie& Movie::operator=(Movie&& other) noexcept = default;

Status Movie::open(const std::string& path) {
  m_state.reset();
  if (!fs_services::fileExistsAtPath(path)) return {fnfErr, "no file at " + path};
  if (fs_services::isDirectory(path)) return {notAFileErr, path + " is a folder, not a movie file"};
  auto inspector = MovieInspector::initWithURL(path, false);
  if (inspector->toolboxMovie() == nullptr) return {badMovieFileErr, path + " could not be read as a movie"};
  auto state = std::make_unique<State>();
  state->info = DescribeMovie(*inspector, path);
  state->inspector = std::move(inspector);
  m_state = std::move(state);
  return {};
}

bool Movie::isOpen() const { return m_state != nullptr; }

const MovieInfo& Movie::info() const { return m_state ? m_state->info : kNoMovie; }

Status Movie::readFrame(int32_t index, FrameSample& frame, bool withBytes) {
  frame = FrameSample{};
  frame.index = index;
  if (!m_state) return {paramErr, "no movie is open"};
  MovieInspector& movie = *m_state->inspector;
  const std::string& path = m_state->info.path;
  uint32_t sampleSize = 0;
  Handle data = index >= 0 ? movie.pixelDataForFrame(index, &sampleSize) : nullptr;
  if (data == nullptr) {
    // Frames count from 0: a negative index names none, whatever the last
    // toolbox call left.
    const OSErr why = index >= 0 ? GetMoviesError() : OSErr{paramErr};
    const std::string cause = index >= 0 ? GetMoviesErrorText() : std::string();  // a copy: frameCount() below clears it
    const std::string detail = !cause.empty()          ? "; " + cause
                               : why == notAFileErr ? std::string("; the file holding it is not a regular file")
                                                    : std::string();
    return {why != noErr ? why : static_cast<int>(Errc::failed),
            "frame " + std::to_string(index) + " of " + path + " can't be read (the movie has " +
                counted(movie.frameCount(), "frame", "frames") + detail + ")"};
  }
  frame.size = sampleSize;
  if (withBytes && sampleSize > 0) {
    frame.bytes.resize(sampleSize);
    std::memcpy(frame.bytes.data(), *data, sampleSize);
  }
  frame.dpxTimecode = movie.dpxTimecodeForFrame(index);
  frame.dpxTimecodeHex = hex32(frame.dpxTimecode);
  return {};
}

Status Movie::save(const std::string& out) {
  if (!m_state) return {paramErr, "no movie is open"};
  MovieInspector& movie = *m_state->inspector;
  const OSErr err = movie.saveToFile(out, 0);
  if (err != noErr) return writeFailure("could not write", out, err, movie.lastWriteProblem());
  return {};
}

Status Movie::flatten(const std::string& out) {
  if (!m_state) return {paramErr, "no movie is open"};
  MovieInspector& movie = *m_state->inspector;
  const OSErr err = movie.flattenToFile(out, 0);
  if (err != noErr) return writeFailure("could not write", out, err, movie.lastWriteProblem());
  return {};
}

Status Movie::addTimecodeTrack() {
  if (!m_state) return {paramErr, "no movie is open"};
  MovieInspector& movie = *m_state->inspector;
  const std::string& path = m_state->info.path;
  if (movie.hasTimeCodeTrack()) return {static_cast<int>(Errc::failed), path + " already has a timecode track"};
  if (OSErr err = movie.addDummyTimecodeTrackToMovie(); err != noErr) {
    return {err, "could not add a timecode track to " + path + ": " + statusText(err)};
  }
  // The movie in hand has the track now, whether or not the file takes it:
  // a second call is refused rather than adding another.
  (void)movie.getTimecodeInfo();
  m_state->info = DescribeMovie(movie, path);
  if (OSErr err = movie.updateMovieFile(); err != noErr) {
    // Part of the update may have gone in (a flush that fails after the new
    // header was written): what the file holds is read back, not assumed.
    Status failure = writeFailure("could not update", path, err, movie.lastWriteProblem());
    const std::string asItWas = "; " + path + " is left as it was";
    failure.message.resize(failure.message.size() - asItWas.size());
    const auto readBack = MovieInspector::initWithURL(path, false);
    if (readBack->toolboxMovie() == nullptr) {
      failure.message += "; " + path + " can no longer be read as a movie";
    } else if (readBack->hasTimeCodeTrack()) {
      failure.message += "; " + path + " has the timecode track now (read back), but it may not have reached the disk";
    } else {
      failure.message += asItWas + " (read back: no timecode track)";
    }
    return failure;
  }
  return {};
}

Status inspectMovie(const std::string& path, MovieInfo& info) {
  Movie movie;
  const Status status = movie.open(path);
  info = movie.info();
  return status;
}

}  // namespace seq2mov
