// inspect, flatten, save, add-timecode: the library's Movie driven from the
// command line.
#include <algorithm>
#include <cmath>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Commands.h"
#include "JsonValues.h"
#include "InterruptWatcher.h"
#include "seq2mov/Movie.h"

namespace seq2mov_cli {

namespace {

// Written under "format" so that a reader of the JSON can tell which layout it holds. A change in
// what an existing key means calls for a new number here.
constexpr int kInspectFormatVersion = 2;

// Opens a movie for a command; a message and false when it can't be read.
bool openMovie(const std::string& path, seq2mov::Movie& movie) {
  // The status lives only inside the if and tests false on failure. Its message goes to standard
  // error, so standard output stays empty or holds nothing but the result, which matters for
  // inspect --json.
  if (const seq2mov::Status s = movie.open(path); !s) {
    std::cerr << "seq2mov: " << s.message << "\n";
    return false;
  }
  return true;
}

// Builds the object that runInspect dumps. Optional fields go through orNull, so their keys are
// there even without a value. The JSON library's default object sorts its keys, so the order of
// the assignments below doesn't show in the output.
nlohmann::json inspectJson(const seq2mov::MovieInfo& info) {
  nlohmann::json j;
  // The layout's version: 2 gives frameRate as a fraction and gamma as a
  // number, with their 16.16 fixed-point values in frameRateFixed and
  // gammaFixed.
  j["format"] = kInspectFormatVersion;
  j["path"] = info.path;
  j["codecType"] = info.codecType;
  j["codecName"] = info.codecName;
  // What is not known is null, as the inspection leaves it (no invented
  // frame size, duration or rate).
  j["width"] = orNull(info.width);
  j["height"] = orNull(info.height);
  j["aspectRatio"] = orNull(info.aspectRatio);
  j["depth"] = info.depth;
  // Each inner pair begins with a string, so the library makes an object of the list: 30000/1001
  // becomes {"num": 30000, "den": 1001}, not an array of arrays.
  j["frameRate"] = {{"num", info.frameRateNum}, {"den", info.frameRateDen}};
  j["fps"] = info.fps;
  j["frameRateFixed"] = orNull(info.frameRateFixed);
  j["frameCount"] = info.frameCount;
  j["durationSeconds"] = orNull(info.durationSeconds);
  j["gamma"] = info.gamma;
  j["gammaFixed"] = info.gammaFixed;
  j["colorSpace"] = info.colorSpace;
  j["colorMatrix"] = info.colorMatrix;
  j["hasColrGamaInfo"] = info.hasColrGamaInfo;
  j["littleEndianMovieData"] = info.littleEndianMovieData;
  j["pixels"] = info.pixels;
  j["hasTimeCodeTrack"] = info.hasTimeCodeTrack;
  j["timecode"] = info.timecode;
  j["dropFrame"] = info.dropFrame;
  j["reelName"] = orNull(info.reelName);
  j["complete"] = orNull(info.complete);
  j["sequenceFrameCount"] = orNull(info.sequenceFrameCount);
  // "duration" is the timecode text; the same length as a number is under "durationSeconds".
  // Either can be null on its own.
  j["duration"] = orNull(info.durationTimecode);
  j["hasVideoTrack"] = info.hasVideoTrack;
  j["fragmented"] = info.fragmented;
  // What can't be shown is said, and the exit status says it too.
  if (!info.notShown.empty()) j["notShown"] = info.notShown;
  // Set before the loop, so that a movie without tracks shows [] rather than lacking the key.
  j["tracks"] = nlohmann::json::array();
  for (const seq2mov::TrackInfo& t : info.tracks) {
    j["tracks"].push_back({{"type", t.type},
                           {"codec", t.codec},
                           {"width", t.width},
                           {"height", t.height},
                           {"sampleCount", t.sampleCount},
                           {"enabled", t.enabled}});
  }
  if (info.isReference) {
    // "missing" is a count and "missingFiles" the paths it counts, both taken from the one list so
    // that they agree.
    j["reference"] = {{"frameFiles", info.frameFiles},
                      {"missing", info.missingFrameFiles.size()},
                      {"missingFiles", info.missingFrameFiles}};
  } else {
    // Null says the movie is no reference movie, which differs from an object with "missing": 0, a
    // reference movie with no file listed as missing.
    j["reference"] = nullptr;
  }
  return j;
}

// The text form of what inspectJson gives. Labels are padded so that values start in the same
// column; a new label should keep to that width. Where the JSON shows null, the text leaves the
// line out, says so in words or prints a zero.
void printInspectText(const seq2mov::MovieInfo& info, const std::optional<seq2mov::FrameSample>& frame) {
  const std::string& path = info.path;
  std::cout << "Movie:            " << path << "\n";
  // The early return also leaves out the track list, the reference lines and the frame, not just
  // the video properties.
  if (!info.hasVideoTrack) {
    std::cout << "Video:            none (no video track)\n";
    std::cout << "Timecode track:   " << (info.hasTimeCodeTrack ? "yes" : "no") << "\n";
    return;
  }
  // A video track with an empty codec type changes only this line; the size, rate and the rest are
  // still printed.
  if (info.codecType.empty()) {
    std::cout << "Video:            none\n";
  } else {
    std::cout << "Codec:            " << info.codecType
              << (info.codecName.empty() ? "" : " (" + printable(info.codecName) + ")") << "\n";
  }
  // An unknown width or height prints as 0 here, while the JSON has null for it.
  std::cout << "Frame size:       " << info.width.value_or(0) << " x " << info.height.value_or(0) << " (aspect ratio "
            << info.aspectRatioExact << ")\n";
  std::cout << "Depth:            " << info.depth << "\n";
  // 10-bit RGB, what every movie held before other flavours, needs no line.
  if (!info.pixels.empty() && info.pixels != "10-bit RGB") std::cout << "Pixels:           " << info.pixels << "\n";
  // Without a sample in the movie header there is no frame duration to
  // measure: the rate would be a default, not the movie's.
  if (info.frameCount == 0) {
    std::cout << "Frame rate:       not known (no frames to measure)\n";
  } else if (info.frameRateDen != 0 &&
             std::fabs(info.snappedFps - info.fps) > 1e-3 * std::max(info.fps, info.snappedFps)) {
    // The standard rates snap only rates near them: 18 fps snaps to 15, and
    // 48 or 120 fps, near none, to 29.97. Such a rate is shown as measured.
    std::cout << "Frame rate:       " << info.fps << " fps (" << info.frameRateNum << "/" << info.frameRateDen
              << ", not a standard rate)\n";
  } else {
    // Reached when the measured rate is within a thousandth of the standard one, or when the
    // denominator is 0 and there is no fraction to show. A measured 29.97 against 30000/1001
    // differs by about 0.00003, far below the 0.03 allowed, so the standard rate is printed. A
    // measured 18 snapped to 15 differs by 3 against 0.018 and takes the branch above.
    std::cout << "Frame rate:       " << info.snappedFps << " fps (" << info.snappedFrameRateHex << ")\n";
  }
  std::cout << "Frames:           " << info.frameCount
            << (info.fragmented ? " in the movie header; more in fragments, not read" : "") << "\n";
  // Said only by movies that recorded their sequence.
  if (info.complete && info.sequenceFrameCount) {
    // The test above asks whether both values are present, not whether complete is true, so both
    // can be dereferenced here. With complete false, 40 frames in the movie and 100 in the
    // sequence, the line gives the stopped form, 40 of 100.
    std::cout << "Sequence:         "
              << (*info.complete ? "complete: " + plural(*info.sequenceFrameCount, "frame", "frames")
                                 : "stopped: " + std::to_string(info.frameCount) + " of " +
                                       plural(*info.sequenceFrameCount, "frame", "frames"))
              << "\n";
  }
  std::cout << "Gamma:            " << info.gammaExact << "\n";
  std::cout << "Colour matrix:    " << info.colorSpace << " (" << info.colorMatrix << ")"
            << (info.hasColrGamaInfo ? "" : ", no colour extensions: defaults") << "\n";
  std::cout << "Pixel byte order: " << (info.littleEndianMovieData ? "little-endian" : "big-endian") << "\n";
  std::cout << "Timecode track:   " << (info.hasTimeCodeTrack ? "yes" : "no (timecode worked out)") << "\n";
  std::cout << "Timecode:         " << info.timecode << (info.dropFrame ? " (drop-frame)" : "") << "\n";
  if (info.reelName) std::cout << "Reel name:        " << printable(*info.reelName) << "\n";
  // The header's duration would not cover the frames held in fragments, so no figure is given for
  // such a movie.
  if (info.fragmented) {
    std::cout << "Duration:         not known (fragmented)\n";
  } else {
    std::cout << "Duration:         " << info.durationTimecode.value_or("") << " ("
              << info.durationSeconds.value_or(0.0) << " s)\n";
  }
  for (const seq2mov::TrackInfo& t : info.tracks) {
    std::cout << "Track:            " << printable(t.type) << " " << printable(t.codec);
    // A track whose width is 0 gets no size, rather than "0x0".
    if (t.width > 0) std::cout << " " << t.width << "x" << t.height;
    std::cout << ", " << plural(t.sampleCount, "sample", "samples") << (t.enabled ? "" : ", disabled") << "\n";
  }
  if (info.isReference) {
    std::cout << "Reference movie:  " << plural(info.frameFiles, "frame file", "frame files") << ", "
              << info.missingFrameFiles.size() << " missing\n";
    for (const std::string& missing : info.missingFrameFiles) {
      std::cout << "Missing:          " << printable(missing) << "\n";
    }
  }
  // Set only when --frame was given and the frame was read, since runInspect returns before
  // printing when the read fails.
  if (frame) {
    std::cout << "Frame " << frame->index << ":          DPX timecode " << frame->dpxTimecodeHex << ", sample of "
              << plural(frame->size, "byte", "bytes") << "\n";
  }
}

// Opens the movie, reads the frame if one is asked for, and only then prints, so a frame that
// can't be read leaves standard output empty. A movie that can be shown only in part is still
// printed, but the exit status is a failure.
int runInspect(const std::string& path, bool asJson, std::optional<int32_t> frameIndex) {
  seq2mov::Movie movie;
  if (!openMovie(path, movie)) return kExitFailure;
  const seq2mov::MovieInfo& info = movie.info();
  std::optional<seq2mov::FrameSample> frame;
  if (frameIndex) {
    // Makes an empty sample for readFrame to fill. Without it the optional would hold nothing to
    // refer to.
    frame.emplace();
    if (const seq2mov::Status s = movie.readFrame(*frameIndex, *frame, false); !s) {
      std::cerr << "seq2mov: " << s.message << "\n";
      return kExitFailure;
    }
  }
  const std::string& notShown = info.notShown;
  const int status = notShown.empty() ? kExitOK : kExitFailure;
  if (asJson) {
    nlohmann::json j = inspectJson(info);
    if (frame) {
      j["frame"] = {{"index", frame->index},
                    {"dpxTimecode", frame->dpxTimecode},
                    {"dpxTimecodeHex", frame->dpxTimecodeHex},
                    {"sampleSize", frame->size}};
    }
    // The codec name is 8-bit text from the file and the path any bytes:
    // what is not UTF-8 is shown as U+FFFD rather than ending the dump.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    printInspectText(info, frame);
  }
  // Printed in both forms, after the result and on standard error, so the JSON on standard output
  // still parses. The JSON carries the same text under "notShown".
  if (!notShown.empty()) std::cerr << "seq2mov: " << path << ": " << notShown << "\n";
  return status;
}

// Does the work of both flatten and save. Only the exact word "flatten" picks flatten; any other
// word saves, so a third command would need its own case here.
int runWrite(const std::string& command, const std::string& in, const std::string& out) {
  // A signal ends the command at once; the file at OUT stays as it was.
  InterruptWatcher watcher;
  // Declared after the watcher, so it is destroyed first: the signals stay blocked, and the
  // watcher's thread keeps reading them, until the movie is gone. Any thread the movie starts also
  // inherits the blocked mask.
  seq2mov::Movie movie;
  if (!openMovie(in, movie)) return kExitFailure;
  const seq2mov::Status s = command == "flatten" ? movie.flatten(out) : movie.save(out);
  if (!s) {
    std::cerr << "seq2mov: " << s.message << "\n";
    return kExitFailure;
  }
  return kExitOK;
}

// Updates the file at path itself, with no second path to write to. Unlike runWrite it starts no
// InterruptWatcher.
int runAddTimecode(const std::string& path) {
  seq2mov::Movie movie;
  if (!openMovie(path, movie)) return kExitFailure;
  if (const seq2mov::Status s = movie.addTimecodeTrack(); !s) {
    std::cerr << "seq2mov: " << s.message << "\n";
    return kExitFailure;
  }
  return kExitOK;
}

}  // namespace

// Registers the subcommands without doing their work. CLI11 runs a subcommand's callback once it
// has been parsed, and the callback only stores a runner in selected; the caller runs that later
// and gets the exit status from it.
void AddMovieCommands(CLI::App& app, CommandRunner& selected) {
  struct Options {
    std::string movie;
    std::string in;
    std::string out;
    bool json = false;
    // The -1 is never passed on as a frame: the inspect callback looks at whether --frame was
    // given, not at this value, so frame 0 can be asked for.
    int32_t frame = -1;
  };
  // Shared, because CLI11 writes into these fields during parsing and the runners read them after
  // this function has returned. Each lambda holds its own copy of the pointer, which keeps the
  // fields alive.
  auto options = std::make_shared<Options>();

  CLI::App* inspect = app.add_subcommand("inspect", "Show a movie's video properties and timecode");
  inspect->add_option("MOVIE", options->movie, "movie file")->required();
  inspect->add_flag("--json", options->json,
                    "print one JSON object instead of text (UTF-8: bytes of a path that are not UTF-8 show as "
                    "U+FFFD)");
  CLI::Option* frameOption =
      inspect->add_option("--frame", options->frame, "also show this frame's (from 0) DPX timecode word and sample size")
          ->check(CLI::NonNegativeNumber);
  inspect->footer(
      "Frame rates are snapped to the nearest standard rate; timecode comes from the timecode track, or is\n"
      "worked out from the frame rate when there is none; the rate, frame count and duration rest on the\n"
      "video's measured frame duration. Exit status: 0 shown; 1 unreadable, no video track, or fragmented\n"
      "(frames in 'moof' fragments are not read; the JSON's \"notShown\" says which); 2 bad usage.");
  // The outer lambda runs during parsing and needs selected to be alive then. The inner one runs
  // afterwards and reads frameOption, which belongs to the app, so the app must still exist when
  // the runner is called.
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
  // The word must match the one runWrite compares with, or the command would save instead of
  // flatten.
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
