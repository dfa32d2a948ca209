// inspect, flatten, save, add-timecode: the movie inspection class driven
// from the command line.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Commands.h"
#include "InterruptWatcher.h"
#include "extensions/ImageDescriptionExtensions.h"
#include "inspection/MovieSummary.h"
#include "inspection/MovieInspector.h"
#include "platform/FileSystem.h"
#include "platform/FixedMath.h"

namespace seq2mov_cli {

namespace {

constexpr int kInspectFormatVersion = 2;

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Opens a movie for a command; a message and no object when it can't be read.
std::unique_ptr<MovieInspector> openMovie(const std::string& command, const std::string& path) {
  if (!fs_services::fileExistsAtPath(path)) {
    std::cerr << "seq2mov " << command << ": no file at " << path << "\n";
    return nullptr;
  }
  if (fs_services::isDirectory(path)) {
    std::cerr << "seq2mov " << command << ": " << path << " is a folder, not a movie file\n";
    return nullptr;
  }
  auto movie = MovieInspector::initWithURL(path, false);
  if (movie->toolboxMovie() == nullptr) {
    std::cerr << "seq2mov " << command << ": " << path << " could not be read as a movie\n";
    return nullptr;
  }
  return movie;
}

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

int runInspect(const std::string& path, bool asJson, std::optional<int32_t> frame) {
  auto movie = openMovie("inspect", path);
  if (!movie) return kExitFailure;
  const std::string codecName = movie->codecString().value_or("");
  const FrameSize size = movie->frameSize();
  const MovieSummary summary = SummarizeMovie(*movie);
  const std::string& timecode = summary.timecode;
  nlohmann::json j;
  // The layout's version: 2 gives frameRate as a fraction and gamma as a
  // number, with their 16.16 fixed-point values in frameRateFixed and
  // gammaFixed.
  j["format"] = kInspectFormatVersion;
  j["path"] = path;
  j["codecType"] = summary.codecType;
  j["codecName"] = codecName;
  // What is not known is null, as the summary leaves it (no invented frame
  // size, duration or rate).
  const auto orNull = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  j["width"] = orNull(summary.width);
  j["height"] = orNull(summary.height);
  j["aspectRatio"] = orNull(summary.aspectRatio);
  j["depth"] = movie->depth();
  j["frameRate"] = {{"num", summary.frameRateNum}, {"den", summary.frameRateDen}};
  j["fps"] = summary.fps;
  j["frameRateFixed"] = orNull(summary.snappedFrameRate);
  j["frameCount"] = summary.frameCount;
  j["durationSeconds"] = orNull(summary.durationSeconds);
  j["gamma"] = summary.gamma;
  j["gammaFixed"] = summary.gammaFixed;
  j["colorSpace"] = summary.colorSpace;
  j["colorMatrix"] = summary.colorMatrix;
  j["hasColrGamaInfo"] = summary.hasColrGamaInfo;
  j["littleEndianMovieData"] = summary.littleEndianMovieData;
  j["hasTimeCodeTrack"] = summary.hasTimeCodeTrack;
  j["timecode"] = timecode;
  j["dropFrame"] = summary.dropFrame;
  j["reelName"] = orNull(summary.reelName);
  j["duration"] = orNull(summary.durationTimecode);
  j["hasVideoTrack"] = summary.hasVideoTrack;
  j["fragmented"] = summary.fragmented;
  // What can't be shown is said, and the exit status says it too.
  const std::string& notShown = summary.notShown;
  if (!notShown.empty()) j["notShown"] = notShown;
  j["tracks"] = nlohmann::json::array();
  for (const MovieTrackSummary& t : summary.tracks) {
    j["tracks"].push_back({{"type", t.type},
                           {"codec", t.codec},
                           {"width", t.width},
                           {"height", t.height},
                           {"sampleCount", t.sampleCount},
                           {"enabled", t.enabled}});
  }
  if (summary.isReference) {
    j["reference"] = {{"frameFiles", summary.frameFiles},
                      {"missing", summary.missingFrameFiles},
                      {"missingFiles", summary.missingFrameFilePaths}};
  } else {
    j["reference"] = nullptr;
  }
  if (frame) {
    uint32_t sampleSize = 0;
    Handle data = movie->pixelDataForFrame(*frame, &sampleSize);
    if (data == nullptr) {
      const OSErr why = GetMoviesError();
      const std::string cause = GetMoviesErrorText();  // a copy: frameCount() below clears it
      std::cerr << "seq2mov inspect: frame " << *frame << " of " << path << " can't be read (the movie has "
                << plural(movie->frameCount(), "frame", "frames")
                << (!cause.empty()            ? "; " + cause
                    : why == notAFileErr ? std::string("; the file holding it is not a regular file")
                                         : std::string())
                << ")\n";
      return kExitFailure;
    }
    const uint32_t word = movie->dpxTimecodeForFrame(*frame);
    j["frame"] = {{"index", *frame}, {"dpxTimecode", word}, {"dpxTimecodeHex", hex32(word)}, {"sampleSize", sampleSize}};
  }
  const int status = notShown.empty() ? kExitOK : kExitFailure;
  if (asJson) {
    // The codec name is 8-bit text from the file and the path any bytes:
    // what is not UTF-8 is shown as U+FFFD rather than ending the dump.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    if (!notShown.empty()) std::cerr << "seq2mov inspect: " << path << ": " << notShown << "\n";
    return status;
  }
  std::cout << "Movie:            " << path << "\n";
  if (!movie->hasVideoTrack()) {
    std::cout << "Video:            none (no video track)\n";
    std::cout << "Timecode track:   " << (movie->hasTimeCodeTrack() ? "yes" : "no") << "\n";
    std::cerr << "seq2mov inspect: " << path << ": " << notShown << "\n";
    return status;
  }
  if (movie->codecType() == 0) {
    std::cout << "Video:            none\n";
  } else {
    std::cout << "Codec:            " << FourCCString(movie->codecType())
              << (codecName.empty() ? "" : " (" + printable(codecName) + ")") << "\n";
  }
  std::cout << "Frame size:       " << size.width << " x " << size.height << " (aspect ratio " << movie->aspectRatio()
            << ")\n";
  std::cout << "Depth:            " << movie->depth() << "\n";
  // Without a sample in the movie header there is no frame duration to
  // measure: the rate would be a default, not the movie's.
  const bool noSamples = movie->frameCount() == 0;
  if (noSamples) {
    std::cout << "Frame rate:       not known (no frames to measure)\n";
  } else {
    std::cout << "Frame rate:       " << Fix2X(movie->frameRate()) << " fps ("
              << hex32(static_cast<uint32_t>(movie->frameRate())) << ")\n";
  }
  std::cout << "Frames:           " << movie->frameCount()
            << (movie->isFragmented() ? " in the movie header; more in fragments, not read" : "") << "\n";
  std::cout << "Gamma:            " << Fix2X(movie->gamma()) << "\n";
  std::cout << "Colour matrix:    " << movie->colorSpace() << " (" << GetNclcMatrixString(movie->colorSpace()) << ")"
            << (movie->hasColrGamaInfo() ? "" : ", no colour extensions: defaults") << "\n";
  std::cout << "Pixel byte order: " << (movie->littleEndianMovieData() ? "little-endian" : "big-endian") << "\n";
  std::cout << "Timecode track:   " << (movie->hasTimeCodeTrack() ? "yes" : "no (timecode worked out)") << "\n";
  std::cout << "Timecode:         " << timecode << (summary.dropFrame ? " (drop-frame)" : "") << "\n";
  if (summary.reelName) std::cout << "Reel name:        " << printable(*summary.reelName) << "\n";
  if (movie->isFragmented()) {
    std::cout << "Duration:         not known (fragmented)\n";
  } else {
    std::cout << "Duration:         " << summary.durationTimecode.value_or("") << " ("
              << summary.durationSeconds.value_or(0.0) << " s)\n";
  }
  for (const MovieTrackSummary& t : summary.tracks) {
    std::cout << "Track:            " << printable(t.type) << " " << printable(t.codec);
    if (t.width > 0) std::cout << " " << t.width << "x" << t.height;
    std::cout << ", " << plural(t.sampleCount, "sample", "samples")
              << (t.enabled ? "" : ", disabled") << "\n";
  }
  if (summary.isReference) {
    std::cout << "Reference movie:  " << plural(summary.frameFiles, "frame file", "frame files") << ", "
              << summary.missingFrameFiles << " missing\n";
    for (const std::string& missing : summary.missingFrameFilePaths) {
      std::cout << "Missing:          " << printable(missing) << "\n";
    }
  }
  if (frame) {
    std::cout << "Frame " << *frame << ":          DPX timecode " << j["frame"]["dpxTimecodeHex"].get<std::string>()
              << ", sample of " << plural(j["frame"]["sampleSize"].get<uint32_t>(), "byte", "bytes") << "\n";
  }
  if (!notShown.empty()) std::cerr << "seq2mov inspect: " << path << ": " << notShown << "\n";
  return status;
}

// A write failure's message: the cause in words when the toolbox gave one
// (naming the file it concerns), else the status's meaning.
std::string failureText(const std::string& what, const std::string& path, OSErr err, const std::string& problem) {
  if (problem.empty()) return what + " " + path + ": " + statusText(err);
  if (problem.find(path) != std::string::npos) return problem;
  return what + " " + path + ": " + problem;
}

int runWrite(const std::string& command, const std::string& in, const std::string& out) {
  // A signal ends the command at once; the file at OUT stays as it was.
  InterruptWatcher watcher;
  auto movie = openMovie(command, in);
  if (!movie) return kExitFailure;
  const OSErr err = command == "flatten" ? movie->flattenToFile(out, 0) : movie->saveToFile(out, 0);
  if (err != noErr) {
    std::cerr << "seq2mov " << command << ": " << failureText("could not write", out, err, movie->lastWriteProblem())
              << "; " << out << " is left as it was\n";
    return kExitFailure;
  }
  return kExitOK;
}

int runAddTimecode(const std::string& path) {
  auto movie = openMovie("add-timecode", path);
  if (!movie) return kExitFailure;
  if (movie->hasTimeCodeTrack()) {
    std::cerr << "seq2mov add-timecode: " << path << " already has a timecode track\n";
    return kExitFailure;
  }
  if (OSErr err = movie->addDummyTimecodeTrackToMovie(); err != noErr) {
    std::cerr << "seq2mov add-timecode: could not add a timecode track to " << path << ": " << statusText(err) << "\n";
    return kExitFailure;
  }
  if (OSErr err = movie->updateMovieFile(); err != noErr) {
    std::cerr << "seq2mov add-timecode: " << failureText("could not update", path, err, movie->lastWriteProblem())
              << "; " << path << " is left as it was\n";
    return kExitFailure;
  }
  return kExitOK;
}

}  // namespace

void AddMovieCommands(CLI::App& app, CommandRunner& selected) {
  struct Options {
    std::string movie;
    std::string in;
    std::string out;
    bool json = false;
    int32_t frame = -1;
  };
  auto options = std::make_shared<Options>();

  CLI::App* inspect = app.add_subcommand("inspect", "Show a movie's video properties and timecode");
  inspect->add_option("MOVIE", options->movie, "movie file")->required();
  inspect->add_flag("--json", options->json, "print one JSON object instead of text");
  CLI::Option* frameOption =
      inspect->add_option("--frame", options->frame, "also show this frame's (from 0) DPX timecode word and sample size")
          ->check(CLI::NonNegativeNumber);
  inspect->footer(
      "Frame rates are snapped to the nearest standard rate; timecode comes from the timecode track, or is\n"
      "worked out from the frame rate when there is none; the rate, frame count and duration rest on the\n"
      "video's measured frame duration. Exit status: 0 shown; 1 unreadable, no video track, or fragmented\n"
      "(frames in 'moof' fragments are not read; the JSON's \"notShown\" says which); 2 bad usage.");
  inspect->callback([options, frameOption, &selected] {
    selected = [options, frameOption] {
      return runInspect(options->movie, options->json,
                        frameOption->count() > 0 ? std::optional<int32_t>(options->frame) : std::nullopt);
    };
  });

  CLI::App* flatten = app.add_subcommand("flatten", "Write a self-contained copy of a movie, all media data included");
  flatten->add_option("IN", options->in, "movie to copy")->required();
  flatten->add_option("OUT", options->out, "new movie file (an existing file is replaced)")->required();
  flatten->footer(
      "OUT is written beside itself under a temporary name and takes its place only when whole: a failure\n"
      "leaves the file that was there. OUT may not be IN, a file whose data IN uses, or a folder, FIFO or\n"
      "device (a link there is replaced). Exit status: 0 written, 1 failed, 2 bad usage.");
  flatten->callback([options, &selected] { selected = [options] { return runWrite("flatten", options->in, options->out); }; });

  CLI::App* save = app.add_subcommand("save", "Write a small movie file that refers to the original's media data");
  save->add_option("IN", options->in, "movie to save")->required();
  save->add_option("OUT", options->out, "new movie file (an existing file is replaced)")->required();
  save->footer(
      "The new file holds only the movie's header: IN (and any frame files it refers to) must stay where they are.\n"
      "OUT is written beside itself under a temporary name and takes its place only when whole: a failure\n"
      "leaves the file that was there. OUT may not be IN, a file whose data IN uses, or a folder, FIFO or\n"
      "device (a link there is replaced). Exit status: 0 written, 1 failed, 2 bad usage.");
  save->callback([options, &selected] { selected = [options] { return runWrite("save", options->in, options->out); }; });

  CLI::App* addTimecode =
      app.add_subcommand("add-timecode", "Give a movie without one a disabled timecode track from 00:00:00:00");
  addTimecode->add_option("MOVIE", options->movie, "movie file, updated in place")->required();
  addTimecode->footer(
      "The new header is written after the old one and reaches the disk before the old one is given up; an\n"
      "update that fails leaves the file as it was.\n"
      "Exit status: 0 added, 1 failed (already has one, no video, unwritable), 2 bad usage.");
  addTimecode->callback([options, &selected] { selected = [options] { return runAddTimecode(options->movie); }; });
}

}  // namespace seq2mov_cli
