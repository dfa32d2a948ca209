// verify: proves a movie still holds its frames, against the checksum
// manifest convert --checksums wrote, a folder of frame files, or (for a
// reference movie) the frame files it names.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Commands.h"
#include "JsonValues.h"
#include "TerminalPanel.h"
#include "seq2mov/Verify.h"

namespace seq2mov_cli {

namespace {

// Ties one subcommand's parsed values to the code that uses them. add() registers the options,
// parsing fills the fields, and a run() stored in the caller's runner later hands them to
// verifyMovie and prints the result as text or JSON. The option callbacks and the stored runner
// point into this object, so it must stay at one address until the command has run.
struct VerifyCommand {
  std::string movie;
  std::string manifest;
  std::string frames;
  bool json = false;
  // Null until add() sets them, and run() dereferences both unchecked, so add() has to come first.
  // The options belong to the CLI::App, which must therefore still exist when run() is called.
  CLI::Option* manifestOpt = nullptr;
  CLI::Option* framesOpt = nullptr;

  void add(CLI::App& app, CommandRunner& selected) {
    CLI::App* cmd = app.add_subcommand("verify", "Check that a movie still holds its frames, sample by sample");
    cmd->footer(
        "Every video sample is read: from the movie's own file, or, for a reference\n"
        "movie, through its data references from the frame files it names. Each is\n"
        "checked against\n"
        "  --frames DIR     the frame files of DIR's sequence, byte for byte (frames\n"
        "                   paired by the number their names end with when the movie\n"
        "                   or the --manifest given tells it, else in order);\n"
        "  --manifest FILE  a checksum manifest (by default the one convert\n"
        "                   --checksums wrote beside the movie, MOVIE.md5 or\n"
        "                   MOVIE.xxh128, not read with --frames); its lines pair\n"
        "                   with the samples by frame number;\n"
        "  otherwise, for a reference movie, the frame files it names: each must be\n"
        "  there and still hold its pixel data where the movie reads them.\n"
        "One line per frame that does not match (\"frame 1012: checksum differs\",\n"
        "\"frame 1013: frame file missing\"), then a summary (\"60 frames verified\").\n\n"
        "Exit status:\n"
        "  0  every frame matched\n"
        "  1  a frame differs or is missing, or the movie or manifest can't be read\n"
        "  2  bad usage\n");
    cmd->add_option("MOVIE", movie, "the movie to verify")->required();
    manifestOpt = cmd->add_option("--manifest", manifest, "the checksum manifest to check against");
    framesOpt = cmd->add_option("--frames", frames, "a folder of frame files to compare with, byte for byte");
    cmd->add_flag("--json", json,
                  "print the result as one JSON object (UTF-8: bytes of a path that are not UTF-8 show as U+FFFD)");
    // Parsing only records what to do: the callback puts run() into selected, and no movie is read
    // until selected is called. The callback holds selected by reference, so that variable must
    // outlive parsing.
    cmd->callback([this, &selected] { selected = [this] { return run(); }; });
  }

  int run() const {
    seq2mov::VerifyOptions options;
    // Tests whether the option was given, not whether its text is empty, so an absent option
    // leaves the default in place.
    if (manifestOpt->count() > 0) options.manifest = manifest;
    if (framesOpt->count() > 0) options.framesFolder = frames;

    // On a terminal that can redraw a line, a status line while a long
    // movie is read.
    const bool showProgress = TerminalCanRedraw(STDERR_FILENO);
    // Starting the clock here keeps a quick run quiet for its first 200 ms.
    auto lastShown = std::chrono::steady_clock::now();
    bool shown = false;
    if (showProgress) {
      options.progress = [&](int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 200 ms, except that the last frame always gets through: 50 ms in,
        // 5 of 60 is skipped but 60 of 60 is drawn.
        if (now - lastShown < std::chrono::milliseconds(200) && done < total) return;
        lastShown = now;
        shown = true;
        // Goes to stderr so that stdout holds only the result. With no newline, the flush is what
        // makes it appear.
        std::cerr << "\rverifying frame " << done << " of " << total << std::flush;
      };
    }
    // The outcome is read from result alone: failure and allMatch decide what is printed and
    // returned.
    seq2mov::VerifyResult result;
    (void)seq2mov::verifyMovie(movie, options, result);
    // Erases the status line before any result is printed, and writes no escape codes if none was
    // drawn.
    if (shown) std::cerr << "\r\033[K" << std::flush;

    if (json) {
      // With --json a failure is reported inside the object on stdout, not on stderr.
      printJson(result);
    } else if (!result.failure.empty()) {
      std::cerr << "seq2mov: " << printable(result.failure) << "\n";
    } else {
      for (const seq2mov::FrameProblem& p : result.problems) {
        std::cout << "frame " << p.frame << ": " << p.problem << "\n";
      }
      std::cout << printable(seq2mov::verifySummary(result)) << "\n";
    }
    // A mismatch and an unreadable movie share one exit status; only the output tells them apart.
    return result.allMatch ? kExitOK : kExitFailure;
  }

  static void printJson(const seq2mov::VerifyResult& r) {
      // This JSON type keeps keys sorted by name, so the order of the assignments doesn't affect
      // the output.
      nlohmann::json j;
    j["movie"] = r.movie;
    j["basis"] = r.basis;
    j["manifest"] = orNull(r.manifest);
    j["framesFolder"] = orNull(r.framesFolder);
    j["manifestOlderThanMovie"] = r.manifestOlderThanMovie;
    j["checksum"] = orNull(r.checksum);
    j["isReference"] = r.isReference;
    j["samples"] = r.samples;
    j["frames"] = r.frames;
    j["verified"] = r.verified;
    j["complete"] = orNull(r.complete);
    j["sequenceFrameCount"] = orNull(r.sequenceFrameCount);
    // Made an array explicitly so that a result without problems prints [] and not null.
    nlohmann::json problems = nlohmann::json::array();
    for (const seq2mov::FrameProblem& p : r.problems) {
      // A sample number of 12 is written as 12, while 0 or less becomes null. Both arms are
      // wrapped as json because ?: needs a common type.
      problems.push_back({{"frame", p.frame},
                          {"sample", p.sample > 0 ? nlohmann::json(p.sample) : nlohmann::json(nullptr)},
                          {"file", p.file},
                          {"problem", p.problem}});
    }
    j["problems"] = std::move(problems);
    j["failure"] = r.failure.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.failure);
    j["allMatch"] = r.allMatch;
    // Names are bytes; anything that is not UTF-8 is shown replaced.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
};

}  // namespace

// The command is static because the stored callbacks use it after this function returns.
void AddFixityCommands(CLI::App& app, CommandRunner& selected) {
  static VerifyCommand verify;
  verify.add(app, selected);
}

}  // namespace seq2mov_cli
