// convert: the library's conversion call run from the command line: the
// flags become one request, the movies are listed as they are finished, the
// progress is drawn on the terminal or written as JSON lines.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Commands.h"
#include "HelpFormatter.h"
#include "InterruptWatcher.h"
#include "ProgressMeter.h"
#include "TerminalPanel.h"
#include "seq2mov/Convert.h"

namespace seq2mov_cli {

namespace {

namespace key = seq2mov::optionkey;

// ---- Option tables ---------------------------------------------------------

enum class KeyKind { Integer, Boolean, String };

// One row per option key, read in three places: add makes a flag of it, readOptionsFile checks a
// JSON value against its kind, and buildRequest copies a flag that was given into the keys. A key
// missing here is refused as unknown in an options file.
struct KeySpec {
  const char* key;
  KeyKind kind;
  const char* help;
};

// The help text of isSelfContained is to be taken literally: true asks for a reference movie, the
// reverse of what the key's name suggests. The --reference and --self-contained flags spare the
// user that.
const KeySpec kKeys[] = {
    {key::fileLocation, KeyKind::Integer, "0: movies go into --targetDirectory; other: beside each sequence"},
    {key::targetDirectory, KeyKind::String, "output folder when fileLocation is 0 (\"~\" expanded)"},
    {key::fileName, KeyKind::Integer, "movie naming: 2 sequence, 3 file, 4 folder, 5 parent, other custom"},
    {key::customFileName, KeyKind::String, "movie name for the custom naming"},
    {key::sourceID, KeyKind::Integer, "source (reel) naming, as fileName"},
    {key::customSourceID, KeyKind::String, "source name for the custom naming"},
    {key::codecChoice, KeyKind::Integer, "0: 'R10k'; other: 'R10g'"},
    {key::isSelfContained, KeyKind::Boolean, "1 (true) makes a REFERENCE movie, 0 a self-contained one"},
    {key::frameRate, KeyKind::Integer, "frame rate index 0-10 (see --rate)"},
    {key::frameRateExact, KeyKind::String,
     "in place of frameRate: an exact rate N or N/D (1-120 fps: 18, 24000/1001), or header (see --rate)"},
    {key::colorRangeTag, KeyKind::Integer, "colour-range tag written into the sample description"},
    {key::inFrame, KeyKind::Integer, "first frame number the movie keeps (absent: the sequence's first)"},
    {key::outFrame, KeyKind::Integer, "last frame number the movie keeps (absent: the sequence's last)"},
    {key::startTimecode, KeyKind::String, "timecode of the first frame, HH:MM:SS:FF or HH:MM:SS;FF (drop-frame)"},
    {key::keepExistingMovies, KeyKind::Boolean, "1 (true): a movie already at the path is kept, the sequence skipped"},
    {key::searchSubfolders, KeyKind::Boolean, "1 (true): folders are searched with their subfolders, every sequence"},
    {key::frameChecksums, KeyKind::String, "md5 or xxh128: a manifest of each frame's checksum beside each movie"},
    {key::strictSequences, KeyKind::Boolean, "1 (true): a sequence with warnings gets no movie (see --strict)"},
    {key::jobCount, KeyKind::Integer, "sequences converted at a time (0: one per processor; absent: 1)"},
    {key::noSync, KeyKind::Boolean, "1 (true): a new movie is not waited for on the disk (see --no-sync)"},
};

// The same four words are listed in the checks of --name and --source, so the at() calls in
// buildRequest find their entry. A word added to one place must be added to the others. Custom
// naming has no word here, since --custom-name, --custom-source and --reel choose it.
const std::map<std::string, seq2mov::Naming> kNamings = {{"sequence", seq2mov::Naming::sequence},
                                                          {"file", seq2mov::Naming::file},
                                                          {"folder", seq2mov::Naming::folder},
                                                          {"parent", seq2mov::Naming::parent}};

// The numbers are those of ExitStatus as run returns them; a change to either needs the same
// change in the other.
const char* kExitStatusText =
    "Exit status:\n"
    "  0    every input gave a sequence and every movie was written whole\n"
    "  1    an input gave no sequence or could not be used, or a movie could not be\n"
    "       written whole (a missing or unreadable frame, a write failure, a movie\n"
    "       path that an earlier sequence of the run has, standard output closed),\n"
    "       or its --checksums manifest not written, or --strict refused a sequence\n"
    "       with warnings, or --rate header found no rate in the first frame's\n"
    "       header; one line per failure on standard error (a warning -- frames\n"
    "       missing, numbered twice or named unlike the start frame, a timecode\n"
    "       that can't be counted, a header rate unlike the movie's -- is a line of\n"
    "       its own)\n"
    "  2    bad usage\n"
    "  130  stopped by Ctrl-C, SIGTERM or SIGHUP (the movie in hand is finished with\n"
    "       the frames added so far and listed, where nothing was or over a movie\n"
    "       stopped earlier: a whole movie or other file at its path stays; no\n"
    "       further sequence starts). A second\n"
    "       signal ends at once: the movie being written is dropped, and the file\n"
    "       at its path is left as it was\n";

// ---- convert ---------------------------------------------------------------

struct ConvertCommand {
  // As typed, with "-" still among them; inputPaths puts the lines of standard input in its place.
  std::vector<std::string> paths;
  // Empty means that no file was named, which is what buildRequest tests.
  std::string optionsFile;
  bool noDefaults = false;
  bool showOptions = false;

  // The keys, each as a flag of its own name; the maps' elements stay where
  // they are, so the parser can write into them.
  std::map<std::string, int> integerKeys;
  std::map<std::string, std::string> stringKeys;
  std::map<std::string, bool> booleanKeys;
  // Tells which key flags were given. The three maps above can't, because add makes an element in
  // them for every row of kKeys, given or not.
  std::map<std::string, CLI::Option*> keyOptions;

  // Friendly forms.
  std::string outputDir, codec, rate, name, source, customName, customSource;
  bool reference = false, selfContained = false;
  bool print0 = false;
  std::string checksums;
  CLI::Option* checksumsOpt = nullptr;
  CLI::Option *outputOpt = nullptr, *codecOpt = nullptr, *rateOpt = nullptr, *nameOpt = nullptr,
              *sourceOpt = nullptr, *customNameOpt = nullptr, *customSourceOpt = nullptr,
              *referenceOpt = nullptr, *selfContainedOpt = nullptr;
  // Friendly forms of the keys beyond the bundle's own.
  std::string timecode, reel;
  // Zero can be a frame number as well, so whether a limit was asked for is read from inOpt and
  // outOpt, not from these values.
  int inFrame = 0, outFrame = 0;
  bool recursive = false, noClobber = false, strict = false, noSync = false;
  int jobs = 1;
  CLI::Option* jobsOpt = nullptr;
  CLI::Option *timecodeOpt = nullptr, *reelOpt = nullptr, *inOpt = nullptr, *outOpt = nullptr,
              *recursiveOpt = nullptr, *noClobberOpt = nullptr, *strictOpt = nullptr, *noSyncOpt = nullptr;
  // Pairs of flags that set the same key and can't be given together.
  std::vector<std::pair<CLI::Option*, CLI::Option*>> exclusions;
  // Each friendly form with the keys it stands for.
  std::vector<std::pair<CLI::Option*, std::vector<const char*>>> friendlyKeys;

  // What the program shows besides the movie list and the failures.
  bool quiet = false;
  std::string progress = "auto";

  // Records each pair for checkExclusions, which tests the two options together, so a pair needs
  // listing from one side only: --reference names --self-contained, and the entry for
  // --self-contained doesn't name it back.
  void excludes(CLI::Option* friendly, std::initializer_list<CLI::Option*> others) {
    for (CLI::Option* other : others) exclusions.emplace_back(friendly, other);
  }
  bool checkExclusions() const;

  // Hands the parser references to this object's members and stores a runner that holds this, so
  // the object must stay at its address until the command has run.
  void add(CLI::App& app, CommandRunner& selected);
  int run();
  // The flags as one request; keys: what --show-options shows.
  bool buildRequest(seq2mov::ConvertOptions& request, seq2mov::OptionKeys& keys) const;
  // The paths to convert, those of standard input in place of "-".
  std::optional<std::vector<std::string>> inputPaths() const;
};

// Counts appearances on the command line, so an option given with its default value still counts
// as given: "-j 1" overrides a jobCount of the options file, while leaving -j out doesn't.
bool given(const CLI::Option* opt) { return opt != nullptr && opt->count() > 0; }

// Declares the flags, then the pairs that exclude each other, then the keys behind each friendly
// form. The later steps use the option pointers set by the earlier ones, so the order matters: a
// pair recorded before its option exists would hold null, which given reads as not given.
void ConvertCommand::add(CLI::App& app, CommandRunner& selected) {
  CLI::App* cmd = app.add_subcommand("convert", "Wrap each frame sequence into a QuickTime movie");
  cmd->formatter(std::make_shared<HelpFormatter>());
  cmd->footer(std::string(
      "Each PATH is a DPX or Cineon frame file, or a folder: a folder's first frame file\n"
      "in numeric order names its sequence. Every frame in the start frame's folder that\n"
      "shares its name prefix joins the sequence, in numeric order. With no PATH, or\n"
      "with \"-\", paths are read from standard input, one per line (one per NUL byte\n"
      "when the input holds one, as find -print0 writes).\n"
      "Standard output lists each movie as soon as it is written whole (or finished\n"
      "after a stop), one path per line (--print0: each followed by a NUL byte); a movie\n"
      "that failed is not listed. Standard error gets the log and, on a terminal, the\n"
      "progress. A movie is written beside its path under a temporary name and takes\n"
      "the path's place only when whole: a failure leaves the file that was there.\n"
      "Options not given default to: movie and source named by the sequence name, 24 fps,\n"
      "R10k, self-contained, movies beside their sequences, colour-range tag 0.\n"
      "The \"Option keys\" flags set the action's options by their own names; the friendly\n"
      "forms above set the same keys and can't be combined with the key they set:\n"
      "  -o DIR: fileLocation 0, targetDirectory DIR    --codec: codecChoice\n"
      "  --reference, --self-contained: isSelfContained\n"
      "  --rate: frameRate (a row of the table) or frameRateExact (any other rate, header)\n"
      "  --name, --custom-name: fileName, customFileName\n"
      "  --source, --custom-source, --reel: sourceID, customSourceID\n"
      "  --timecode: startTimecode  --in: inFrame  --out: outFrame\n"
      "  -r: searchSubfolders  -n: keepExistingMovies  --strict: strictSequences\n"
      "  -j: jobCount  --no-sync: noSync\n\n") +
      kExitStatusText);
  cmd->add_option("PATH", paths, "frame files or folders (\"-\": standard input)");

  // The check runs while parsing and just asks that the file exists; whether it can be opened and
  // holds valid keys is found out by readOptionsFile.
  cmd->add_option("--options", optionsFile, "JSON object of option keys (flags given here override it)")
      ->check(CLI::ExistingFile);
  cmd->add_flag("--no-defaults", noDefaults, "start from an empty options dictionary: absent keys read as 0/false/none");
  cmd->add_flag("--show-options", showOptions, "print the options dictionary as JSON and exit without converting");
  cmd->add_flag("--print0", print0, "end each movie path printed with a NUL byte instead of a newline");

  outputOpt = cmd->add_option("-o,--output-dir", outputDir, "put the movies into DIR (fileLocation 0, targetDirectory DIR)")
                  ->check(CLI::ExistingDirectory);
  codecOpt = cmd->add_option("--codec", codec, "codec type: R10k or R10g")->check(CLI::IsMember({"R10k", "R10g"}));
  referenceOpt = cmd->add_flag("--reference", reference,
                               "make reference movies (frames stay in their files; only seq2mov plays them: "
                               "seq2mov flatten makes a copy other players read)");
  selfContainedOpt = cmd->add_flag("--self-contained", selfContained, "copy the frames into the movies");
  // The table's rows by name; beyond them any exact rate, or the header's.
  std::string rowNames;
  // Rows 0 to 10 are the range the frameRate key names in its help. The names are joined with
  // spaces for the help sentence and turned to commas below for the set in braces, so a row name
  // must not hold a space.
  for (int row = 0; row <= 10; ++row) {
    rowNames += (row > 0 ? " " : "") + seq2mov::frameRateName(static_cast<seq2mov::FrameRate>(row));
  }
  // The set shown (and offered by the shell's completion) is the table's rows,
  // the word header and a few exact rates; any N or N/D is taken.
  std::string shownRates;
  for (const char* r : {"16", "18", "48", "24000/1001", "30000/1001", "60000/1001", "header"}) {
    shownRates += std::string(",") + r;
  }
  const CLI::Validator rateCheck(
      [](std::string& text) -> std::string {
        // An empty answer means the text is accepted. The three tests are the ones buildRequest
        // sorts the rate by, so whatever passes here is a table row, the word header or a readable
        // exact rate there.
        if (seq2mov::frameRateNamed(text) || text == "header" || seq2mov::exactFrameRateNamed(text)) return "";
        return "\"" + text + "\" is not a frame rate: give a rate of the table, an integer or N/D (18, 24000/1001), "
               "or header";
      },
      "{" + [&rowNames] {
        std::string names = rowNames;
        std::replace(names.begin(), names.end(), ' ', ',');
        return names;
      }() + shownRates + "}");
  rateOpt = cmd->add_option("--rate", rate,
                            "frame rate: a row of the table (" + rowNames +
                                "; sets frameRate), any exact rate N or N/D from 1 to 120 fps (16, 18, 48, "
                                "24000/1001, 30000/1001: the movie has exactly that rate), or header: the first "
                                "frame header's rate (the run fails for a header without one); sets frameRateExact")
                ->check(rateCheck);
  nameOpt = cmd->add_option("--name", name, "movie naming: sequence, file, folder or parent")
                ->check(CLI::IsMember({"sequence", "file", "folder", "parent"}));
  customNameOpt = cmd->add_option("--custom-name", customName, "name every movie NAME");
  sourceOpt = cmd->add_option("--source", source, "source (reel) naming: sequence, file, folder or parent")
                  ->check(CLI::IsMember({"sequence", "file", "folder", "parent"}));
  customSourceOpt = cmd->add_option("--custom-source", customSource, "source (reel) name NAME");
  timecodeOpt = cmd->add_option("--timecode", timecode,
                                "first frame's timecode HH:MM:SS:FF (HH:MM:SS;FF drop-frame, 29.97 and 59.94 only), in place of "
                                "the frames' own; sets startTimecode");
  reelOpt = cmd->add_option("--reel", reel, "reel (source) name NAME, the same as --custom-source");
  inOpt = cmd->add_option("--in", inFrame,
                          "first frame number to convert (the number ending the file name); sets inFrame");
  outOpt = cmd->add_option("--out", outFrame, "last frame number to convert; sets outFrame");
  recursiveOpt = cmd->add_flag("-r,--recursive", recursive,
                               "search folders and their subfolders: every sequence of each, in path order; sets "
                               "searchSubfolders");
  noClobberOpt = cmd->add_flag("-n,--no-clobber", noClobber,
                               "keep a movie already at a movie's path (unless a stop left it short) and skip its "
                               "sequence; sets keepExistingMovies");
  strictOpt = cmd->add_flag("--strict", strict,
                            "refuse (no movie, exit 1) a sequence with warnings: frames missing from its numbering, "
                            "numbered twice (f01, f1) or named unlike the start frame (shot.0002.dpx.bak), or a "
                            "first-frame timecode that can't be counted at the rate, or a first-frame header rate unlike the "
                            "movie's; sets strictSequences");
  noSyncOpt = cmd->add_flag(
      "--no-sync", noSync,
      "don't wait for a new movie (or manifest) to reach the disk before it takes its name: faster where the "
      "disk is slower than copying, but a power cut soon after may leave it incomplete at its path. A movie "
      "that replaces a file is still flushed first, so the old one is never lost. For pipelines that flush "
      "their batch themselves (sync -f); sets noSync");
  cmd->add_flag("-q,--quiet", quiet, "print nothing but failures (no movie list, log or progress)");
  cmd->add_option("--progress", progress,
                  "auto: a status line on a terminal that can show one; json: one JSON object per line on standard "
                  "error (sequence, frame, total, fps), also with -q; none")
      ->check(CLI::IsMember({"auto", "json", "none"}));
  // A flag with an optional "=KIND", so that "--checksums shot.0001.dpx" keeps its path.
  jobsOpt = cmd->add_option("-j,--jobs", jobs,
                             "convert up to N sequences at a time, each movie listed when it is done (0: one per "
                             "processor; default 1); sets jobCount")
                ->check(CLI::NonNegativeNumber);
  // The word in braces is what a bare --checksums stores, so checksums holds md5 or xxh128
  // whenever the flag was given, and buildRequest needs to compare with just one of them.
  checksumsOpt = cmd->add_flag("--checksums{md5}", checksums,
                               "write MOVIE.md5 beside each movie (with --checksums=xxh128, MOVIE.xxh128): "
                               "each frame's pixel-data checksum, taken as it goes into the movie. The kind "
                               "follows \"=\" only, so that the next word stays a path")
                     ->check(CLI::IsMember({"md5", "xxh128"}))
                     ->option_text(HelpFormatter::optionalValueText({"md5", "xxh128"}));

  const std::string keyGroup = "Option keys";
  // Indexing the maps creates the element the parser later writes into. That is why buildRequest
  // can use at() for any row of kKeys without a check.
  for (const KeySpec& info : kKeys) {
    const std::string flag = std::string("--") + info.key;
    CLI::Option* opt = nullptr;
    switch (info.kind) {
      case KeyKind::Integer:
        opt = cmd->add_option(flag, integerKeys[info.key], info.help);
        break;
      case KeyKind::String:
        opt = cmd->add_option(flag, stringKeys[info.key], info.help);
        break;
      case KeyKind::Boolean:
        // Holds the value to four spellings, the same choice the options file's error message
        // offers for a Boolean key.
        opt = cmd->add_option(flag, booleanKeys[info.key], info.help)->check(CLI::IsMember({"0", "1", "true", "false"}));
        break;
    }
    opt->group(keyGroup);
    keyOptions[info.key] = opt;
  }

  // A friendly form and the key it sets can't both be given. Checked after
  // parsing rather than declared to the parser, whose help would list every
  // exclusion under each flag.
  const auto keyOpt = [this](const char* k) { return keyOptions.at(k); };
  namespace key = seq2mov::optionkey;
  // -o sets two keys, so it conflicts with either. Without this, "-o A --targetDirectory B" would
  // be taken and B silently dropped, since the friendly forms are applied last.
  excludes(outputOpt, {keyOpt(key::targetDirectory), keyOpt(key::fileLocation)});
  excludes(codecOpt, {keyOpt(key::codecChoice)});
  excludes(referenceOpt, {selfContainedOpt, keyOpt(key::isSelfContained)});
  excludes(selfContainedOpt, {keyOpt(key::isSelfContained)});
  excludes(rateOpt, {keyOpt(key::frameRate), keyOpt(key::frameRateExact)});
  // In the naming groups each line leaves out the pairs an earlier line has recorded. The source
  // has one form more than the movie, as --reel and --custom-source both give a custom name and so
  // exclude each other.
  excludes(nameOpt, {customNameOpt, keyOpt(key::fileName)});
  excludes(customNameOpt, {keyOpt(key::fileName), keyOpt(key::customFileName)});
  excludes(sourceOpt, {customSourceOpt, reelOpt, keyOpt(key::sourceID)});
  excludes(customSourceOpt, {reelOpt, keyOpt(key::sourceID), keyOpt(key::customSourceID)});
  excludes(reelOpt, {keyOpt(key::sourceID), keyOpt(key::customSourceID)});
  excludes(timecodeOpt, {keyOpt(key::startTimecode)});
  excludes(inOpt, {keyOpt(key::inFrame)});
  excludes(outOpt, {keyOpt(key::outFrame)});
  excludes(recursiveOpt, {keyOpt(key::searchSubfolders)});
  excludes(noClobberOpt, {keyOpt(key::keepExistingMovies)});
  excludes(checksumsOpt, {keyOpt(key::frameChecksums)});
  excludes(strictOpt, {keyOpt(key::strictSequences)});
  excludes(jobsOpt, {keyOpt(key::jobCount)});
  excludes(noSyncOpt, {keyOpt(key::noSync)});

  // The keys each friendly form stands for, as --show-options shows them.
  friendlyKeys = {{outputOpt, {key::fileLocation, key::targetDirectory}},
                  {codecOpt, {key::codecChoice}},
                  {referenceOpt, {key::isSelfContained}},
                  {selfContainedOpt, {key::isSelfContained}},
                  {nameOpt, {key::fileName}},
                  {customNameOpt, {key::fileName, key::customFileName}},
                  {sourceOpt, {key::sourceID}},
                  {customSourceOpt, {key::sourceID, key::customSourceID}},
                  {reelOpt, {key::sourceID, key::customSourceID}},
                  {timecodeOpt, {key::startTimecode}},
                  {inOpt, {key::inFrame}},
                  {outOpt, {key::outFrame}},
                  {recursiveOpt, {key::searchSubfolders}},
                  {noClobberOpt, {key::keepExistingMovies}},
                  {checksumsOpt, {key::frameChecksums}},
                  {strictOpt, {key::strictSequences}},
                  {jobsOpt, {key::jobCount}},
                  {noSyncOpt, {key::noSync}}};

  // Parsing only stores the runner, and no conversion starts inside the parser. The program calls
  // selected afterwards and takes its answer as the exit status.
  cmd->callback([this, &selected] { selected = [this] { return run(); }; });
}

// Reads the keys of a JSON options file into keys; false (with a message)
// when the file isn't a JSON object of known keys with values of their kind.
bool readOptionsFile(const std::string& path, seq2mov::OptionKeys& keys) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "seq2mov convert: can't read " << path << "\n";
    return false;
  }
  // The last argument turns exceptions off, so malformed text gives a discarded value, tested on
  // the next line, instead of a throw.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    std::cerr << "seq2mov convert: " << path << " is not a JSON object\n";
    return false;
  }
  // Stops at the first bad entry. Entries read before it stay in keys, which does no harm as
  // buildRequest gives up when this returns false. Values already in keys, such as the defaults,
  // are overwritten.
  for (const auto& [k, value] : json.items()) {
    const KeySpec* info = nullptr;
    for (const KeySpec& s : kKeys) {
      if (k == s.key) info = &s;
    }
    if (info == nullptr) {
      std::cerr << "seq2mov convert: " << path << ": unknown option key \"" << k << "\"\n";
      return false;
    }
    // Accepts a whole number however it is written: 24 and 24.0 pass, while 24.5, a string or null
    // does not.
    const auto integral = [&value] {
      if (value.is_number_integer()) return true;
      if (!value.is_number_float()) return false;
      const double d = value.get<double>();
      return std::isfinite(d) && std::trunc(d) == d;
    };
    // Inside this switch, continue goes on to the next key of the file, while break leaves the
    // switch and falls to the error message below. A new case must end in continue once it has
    // stored its value.
    switch (info->kind) {
      case KeyKind::String:
        if (!value.is_string()) break;
        keys[k] = value.get<std::string>();
        continue;
      case KeyKind::Boolean:
        // A JSON true or false is stored as a bool. A number goes on to the integer case and is
        // stored as a double, so both forms reach readOptionKeys.
        if (value.is_boolean()) {
          keys[k] = value.get<bool>();
          continue;
        }
        [[fallthrough]];
      case KeyKind::Integer:
        if (!integral()) break;
        {
          // The range is tested as a double, which holds every 32-bit integer exactly: 2147483647
          // passes and 2147483648 is refused. Numbers far outside the range are refused here too,
          // before anything narrows them.
          const double d = value.get<double>();
          if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) break;
          keys[k] = d;
        }
        continue;
    }
    std::cerr << "seq2mov convert: " << path << ": \"" << k << "\" must be "
              << (info->kind == KeyKind::String ? "a string"
                  : info->kind == KeyKind::Boolean ? "true, false, 0 or 1"
                                                   : "a 32-bit integer")
              << "\n";
    return false;
  }
  return true;
}

// strerror's text as a sentence goes on: "no such file or directory".
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // The capital is lowered only when a small letter follows, so "No such file or directory"
  // becomes "no such file or directory" but "I/O error" keeps its I. The casts to unsigned char
  // are needed because the character functions are undefined for negative values.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// A folder's path made full (links left as they are); none, with errno in
// *err, when the working folder can't be named or the path is too long.
std::optional<std::string> fullPath(const std::string& path, int* err) {
  std::string full = path;
  if (path.empty() || path.front() != '/') {
    // Any length of working folder, not just what fits in PATH_MAX.
    char* cwd = ::getcwd(nullptr, 0);
    // With a null buffer getcwd allocates the text itself, so it is freed once copied. On failure
    // there is nothing to free, and errno is taken at once, before another call can change it.
    if (cwd == nullptr) {
      *err = errno;
      return std::nullopt;
    }
    full = cwd;
    std::free(cwd);
    // Adds a slash unless the folder ends in one: "out" in /work becomes /work/out, and in the
    // root folder /out rather than //out. An empty path gives the working folder itself.
    if (!path.empty()) full += (full.back() == '/' ? "" : "/") + path;
  }
  // PATH_MAX counts the closing NUL, so a path of exactly that many characters is already too
  // long.
  if (full.size() >= PATH_MAX) {
    *err = ENAMETOOLONG;
    return std::nullopt;
  }
  return full;
}

// Builds the request in layers, each overriding the one before: defaults, options file, key flags,
// friendly forms. It prints one message and returns false at the first problem, and run then exits
// with the usage status. On success keys describes the same choices as request, for
// --show-options.
bool ConvertCommand::buildRequest(seq2mov::ConvertOptions& request, seq2mov::OptionKeys& keys) const {
  // The keys first: the defaults, the options file and the key flags, read
  // as one request; the friendly forms then set its fields.
  keys = noDefaults ? seq2mov::OptionKeys{} : seq2mov::defaultOptionKeys();
  if (!optionsFile.empty() && !readOptionsFile(optionsFile, keys)) return false;
  for (const KeySpec& info : kKeys) {
    // Flags not given must be skipped: their map elements hold 0, false or an empty string, which
    // would wipe out the defaults and the options file's values.
    if (!given(keyOptions.at(info.key))) continue;
    switch (info.kind) {
      case KeyKind::Integer:
        // Integers are kept as doubles in the keys, the form readOptionsFile stores them in as
        // well.
        keys[info.key] = static_cast<double>(integerKeys.at(info.key));
        break;
      case KeyKind::String:
        keys[info.key] = stringKeys.at(info.key);
        break;
      case KeyKind::Boolean:
        keys[info.key] = booleanKeys.at(info.key);
        break;
    }
  }
  // Turns all the keys into fields at once, before any friendly form is applied. A bad value in
  // the options file is therefore reported even when a friendly form would have replaced it.
  if (const seq2mov::Status s = seq2mov::readOptionKeys(keys, request); !s) {
    std::cerr << "seq2mov convert: " << s.message << "\n";
    return false;
  }

  if (given(outputOpt)) {
    int err = 0;
    // A relative folder is tied to the working folder here, so the request and the keys shown hold
    // a full path. Links in it are not resolved.
    const std::optional<std::string> folder = fullPath(outputDir, &err);
    if (!folder) {
      std::cerr << "seq2mov convert: can't use the output folder " << outputDir << ": " << errnoText(err) << "\n";
      return false;
    }
    request.outputDirectory = *folder;
  }
  if (given(codecOpt)) request.codec = codec == "R10k" ? seq2mov::Codec::R10k : seq2mov::Codec::R10g;
  // At most one of this line and the next takes effect, as checkExclusions has refused the pair
  // before this is called.
  if (given(referenceOpt)) request.reference = true;
  if (given(selfContainedOpt)) request.reference = false;
  if (given(rateOpt)) {
    // Both are cleared first, because the options file may have set an exact rate or header. With
    // frameRateExact 18 in the file and a table row given by --rate, a leftover exact rate would
    // contradict the row.
    request.exactRate.reset();
    request.rateFromHeader = false;
    // A rate that names a table row sets frameRate and removes frameRateExact from the keys; any
    // other goes into frameRateExact.
    if (const std::optional<seq2mov::FrameRate> row = seq2mov::frameRateNamed(rate)) {
      request.frameRate = *row;
      keys[key::frameRate] = static_cast<double>(static_cast<int>(*row));
      keys.erase(key::frameRateExact);
    } else {
      request.rateFromHeader = rate == "header";
      // The parser's rateCheck has accepted this text, and it is neither a row nor header, so
      // exactFrameRateNamed gives a value and the dereference below is valid.
      if (!request.rateFromHeader) request.exactRate = seq2mov::exactFrameRateNamed(rate);
      // frameRate stays as the keys have it: frameRateExact stands in its place.
      keys[key::frameRateExact] = request.rateFromHeader ? rate : seq2mov::exactFrameRateName(*request.exactRate);
    }
  }
  if (given(nameOpt)) {
    request.movieNaming = kNamings.at(name);
    // Drops a custom name that the options file may have set, which no longer applies once a
    // naming rule is chosen. The source name is treated alike below.
    request.movieName.reset();
  }
  if (given(customNameOpt)) {
    request.movieNaming = seq2mov::Naming::custom;
    request.movieName = customName;
  }
  if (given(sourceOpt)) {
    request.reelNaming = kNamings.at(source);
    request.reelName.reset();
  }
  if (given(customSourceOpt) || given(reelOpt)) {
    request.reelNaming = seq2mov::Naming::custom;
    // The two flags exclude each other, so at most one of them holds a name.
    request.reelName = given(reelOpt) ? reel : customSource;
  }
  // An empty --timecode is a request for none: it clears a startTimecode of the options file, and
  // the loop below then erases the key.
  if (given(timecodeOpt)) request.startTimecode = timecode.empty() ? std::nullopt : std::optional(timecode);
  if (given(inOpt)) request.inFrame = inFrame;
  if (given(outOpt)) request.outFrame = outFrame;
  if (given(recursiveOpt)) request.searchSubfolders = true;
  if (given(noClobberOpt)) request.keepExistingMovie = true;
  if (given(checksumsOpt)) request.checksums = checksums == "md5" ? seq2mov::Checksum::md5 : seq2mov::Checksum::xxh128;
  if (given(strictOpt)) request.strict = true;
  if (given(noSyncOpt)) request.flushToDisk = false;
  if (given(jobsOpt)) request.jobs = jobs;

  // What the friendly forms ask, as the keys they stand for.
  const seq2mov::OptionKeys asked = seq2mov::optionKeysFor(request);
  for (const auto& [friendly, names] : friendlyKeys) {
    // --rate has no entry in friendlyKeys, because its keys were written above where the rate was
    // sorted out.
    if (!given(friendly)) continue;
    for (const char* k : names) {
      if (const auto at = asked.find(k); at != asked.end()) {
        keys[k] = at->second;
      } else {
        keys.erase(k);  // asks for none (an empty --timecode)
      }
    }
  }

  // "--checksums xxh128" takes xxh128 for a path; say how to write it.
  for (const std::string& p : paths) {
    struct stat st {};
    // The hint is given only when nothing exists at that path, so a real file or folder called md5
    // can still be converted together with --checksums.
    if ((p == "md5" || p == "xxh128") && given(checksumsOpt) && ::stat(p.c_str(), &st) != 0) {
      std::cerr << "seq2mov convert: write --checksums=" << p << " to choose the checksum\n";
      return false;
    }
  }
  // Comes last, since it judges the combination of all layers; run does no work and shows no
  // options for a request that fails here.
  if (const seq2mov::Status s = seq2mov::validate(request); !s) {
    std::cerr << "seq2mov convert: " << s.message << "\n";
    return false;
  }
  return true;
}

bool ConvertCommand::checkExclusions() const {
  // Reports the first clash and stops. It runs before buildRequest, which relies on it wherever
  // two forms set the same field.
  for (const auto& [friendly, other] : exclusions) {
    if (given(friendly) && given(other)) {
      std::cerr << "seq2mov convert: " << friendly->get_name() << " excludes " << other->get_name()
                << " (they set the same option)\n";
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> ConvertCommand::inputPaths() const {
  std::vector<std::string> out;
  bool stdinRead = false;
  const auto readStdin = [&out, &stdinRead] {
    // Standard input can be read to its end just once, so a second "-" adds nothing. The paths
    // read take the place of the first "-", keeping the order of the command line.
    if (stdinRead) return;
    stdinRead = true;
    // One path per line, or, where the list holds a NUL byte (find
    // -print0), one per NUL: a name may hold a newline.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // One NUL anywhere switches the whole input to NUL separation. "a", NUL, "b", NUL gives two
    // paths, as getline yields no empty piece after the last separator.
    const bool nulSeparated = text.find('\0') != std::string::npos;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, nulSeparated ? '\0' : '\n')) {
      // Lists with CR LF line ends lose the CR. With NUL separation it stays, as it can then be
      // part of the name. Empty lines are skipped in both cases.
      if (!nulSeparated && !line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
  };
  // With no PATH at all, standard input is read as if "-" had been given. On a terminal that means
  // waiting for the user to type.
  if (paths.empty()) readStdin();
  for (const std::string& p : paths) {
    if (p == "-") {
      readStdin();
    } else {
      out.push_back(p);
    }
  }
  // None tells run that there is nothing to convert, which it treats as bad usage rather than as a
  // run without failures.
  if (out.empty()) return std::nullopt;
  return out;
}

nlohmann::json toJson(const seq2mov::OptionKeys& keys) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [k, value] : keys) {
    if (const double* d = std::get_if<double>(&value)) {
      // Whole numbers are written as 24 rather than 24.0. The bound keeps the cast well inside
      // int64_t and below 2 to the 53rd, up to which a double holds each integer exactly; an
      // infinite value fails it and stays a double.
      if (std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) {
        json[k] = static_cast<int64_t>(*d);
      } else {
        json[k] = *d;
      }
    } else if (const bool* b = std::get_if<bool>(&value)) {
      json[k] = *b;
    } else {
      // The string is the one kind left once number and bool are ruled out; get would throw for
      // another.
      json[k] = std::get<std::string>(value);
    }
  }
  return json;
}

// Called once the status line is gone, so these lines can't mix with it. With -q, what is left are
// unusable paths, inputs without a sequence, failed sequences, the warnings that made --strict
// refuse one, and the count not started.
void reportFailures(const seq2mov::ConversionReport& report, bool quiet) {
  for (const seq2mov::UnusablePath& p : report.unusablePaths) {
    std::cerr << "seq2mov convert: can't use " << p.path << ": " << p.reason << "\n";
  }
  // Each names a file of the folder, whose name may hold any bytes.
  for (const seq2mov::NoSequence& n : report.withoutSequence) std::cerr << "seq2mov: " << printable(n.message()) << "\n";
  for (const seq2mov::ConvertResult& r : report.sequences) {
    // Warnings are no failure, unless --strict made them one. Names from the
    // folder may hold any bytes.
    if (!quiet || r.status.error() == seq2mov::Errc::sequenceRefused) {
      for (const std::string& warning : r.warnings) std::cerr << "seq2mov: warning: " << printable(warning) << "\n";
    }
    // A failed sequence prints its message even with -q. A kept movie is no failure, but its
    // message tells why nothing was converted, so it is shown unless -q is given.
    if (!r.status || (r.kept && !quiet)) std::cerr << "seq2mov: " << r.status.message << "\n";
    if (quiet) continue;
    for (const std::string& old : r.staleManifests) {
      std::cerr << "seq2mov: warning: " << printable(old)
                << " describes the movie this run replaced; it no longer matches\n";
    }
  }
  // Nonzero when the run ended before reaching every sequence, after a signal or once standard
  // output could not be written.
  if (report.sequencesNotStarted > 0) {
    std::cerr << "seq2mov: stopped: " << plural(report.sequencesNotStarted, "sequence", "sequences")
              << " not converted\n";
  }
}

// Writes all of text to a descriptor; errno is kept when it fails.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take just part of the text, so the loop goes on from where it stopped: if 10 of
    // 30 bytes were taken, the next call offers the other 20.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal can interrupt the call before anything is written. That is no failure, and the same
    // bytes are offered again; without this, Ctrl-C could look like a closed output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A sequence's share done as the bar shows it: the frame about to be added
// of frames 0 .. frames - 1; a sequence of one frame shows as complete.
double framePercent(const seq2mov::Progress& p) {
  // Keeps the division below from dividing by zero for one frame. For five frames the divisor is
  // 4, so frame 2 shows 50 and the last, frame 4, shows 100.
  if (p.frames <= 1) return 100.0;
  return static_cast<double>(p.framesDone) * 100.0 / static_cast<double>(p.frames - 1);
}

// Checks the flags, gathers the paths, wires up the callbacks, converts, and turns the report into
// an exit status. Bad usage is settled before anything is converted.
int ConvertCommand::run() {
  seq2mov::ConvertOptions request;
  seq2mov::OptionKeys keys;
  if (!checkExclusions() || !buildRequest(request, keys)) return kExitUsage;
  // Placed before the paths are gathered, so --show-options doesn't wait on standard input. The
  // request has been validated by now, so options that can't be used give an error instead of
  // JSON.
  if (showOptions) {
    std::cout << toJson(keys).dump(2) << "\n";
    return kExitOK;
  }

  const std::optional<std::vector<std::string>> input = inputPaths();
  if (!input) {
    std::cerr << "seq2mov convert: no PATH given and none on standard input\n";
    return kExitUsage;
  }

  // Triggered by the first signal, before or during the run: the call reads
  // it wherever it reads its own stop request, so none is lost in between.
  seq2mov::StopRequest stop;
  seq2mov::ConvertCallbacks callbacks;
  // The callbacks hold the address of stop and references to other locals of this function. That
  // is sound because the conversion call below returns before any of them goes out of scope.
  callbacks.stop = &stop;
  bool outputFailed = false;
  bool interrupted = false;
  seq2mov::ConversionReport report;
  {
    // Everything in this block is torn down at its end in reverse order: the watcher first, as its
    // handler uses the panel, then the panel, before reportFailures writes plain lines to standard
    // error.
    const bool json = progress == "json";
    std::unique_ptr<TerminalPanel> panel;
    // When no panel is made, because of -q, another progress mode or an unsuitable terminal,
    // panelPtr stays null and the callbacks below write plain lines or nothing.
    if (!quiet && progress == "auto" && TerminalCanRedraw(STDERR_FILENO)) {
      panel = std::make_unique<TerminalPanel>(STDERR_FILENO);
    }
    TerminalPanel* panelPtr = panel.get();
    // -q: the log goes nowhere; the failures are summed up after the run.
    if (quiet) {
      callbacks.log = [](const std::string&) {};
    } else if (panelPtr != nullptr) {
      // While a status line is up, log lines must go through the panel, or they would land in the
      // middle of it.
      callbacks.log = [panelPtr](const std::string& line) { panelPtr->printLine(line); };
    } else {
      // The newline is joined to the line so that both go out in one write where possible. The
      // result is ignored on purpose: a log line that can't be written is no reason to stop
      // converting.
      callbacks.log = [](const std::string& line) { (void)writeAll(STDERR_FILENO, line + "\n"); };
    }
    // One meter per sequence: with several jobs their reports interleave.
    // The panel shows a sequence's frames only when there is one at a time;
    // with more, it shows the jobs running and the count done.
    std::map<int32_t, ProgressMeter> meters;
    // Differs from any real percentage, so the first report counts as a change and is drawn
    // without waiting for the clock.
    int64_t shownPercent = -1;
    // Whether several sequences convert at once; the callbacks come one at
    // a time.
    bool parallel = false;
    if (panelPtr != nullptr) {
      callbacks.runProgress = [panelPtr, &parallel](const seq2mov::RunProgress& run) {
        // With one job the status names the sequence about to start: after two finished of five it
        // reads "File 3 of 5". The progress callback then redraws the same line frame by frame.
        if (run.jobs <= 1) {
          // A sequence starts: its count and path, before its frames are counted.
          if (!run.running.empty()) {
            panelPtr->showStatus("File " + std::to_string(run.finished + 1) + " of " + std::to_string(run.sequences),
                                 run.running.front(), 0.0, std::string());
          }
          return;
        }
        // From here on the progress callback leaves the panel alone; otherwise the frames of
        // several sequences would keep overwriting each other's status. No lock is needed, as the
        // callbacks don't overlap.
        parallel = true;
        std::string names;
        for (const std::string& path : run.running) {
          const size_t slash = path.find_last_of('/');
          // Just the file names are joined, as several full paths would hardly fit on one line:
          // /a/x.dpx and /b/y.dpx show as "x.dpx, y.dpx".
          names += (names.empty() ? "" : ", ") + (slash == std::string::npos ? path : path.substr(slash + 1));
        }
        panelPtr->showStatus(std::to_string(run.finished) + " of " + std::to_string(run.sequences) + " done, " +
                                 std::to_string(run.running.size()) + " running",
                             names, run.percentDone, std::string());
      };
    }
    if (panelPtr != nullptr || json) {
      // The status line follows the bar (each percent) and the clock (ten
      // times a second); the JSON lines only the clock, four times a second.
      callbacks.progress = [&meters, &shownPercent, &parallel, panelPtr, json](const seq2mov::Progress& p) {
        // The first report of a sequence creates its meter, so each one measures its own speed
        // from its own reports.
        ProgressMeter& meter = meters[p.sequence];
        const auto interval = json ? std::chrono::milliseconds(250) : std::chrono::milliseconds(100);
        // Whole percent, rounded down and computed in 64 bits: 50 of 201 frames gives 24. A report
        // with no frames counts as 0 instead of dividing by zero.
        const int64_t percent = p.frames > 0 ? int64_t{p.framesDone} * 100 / p.frames : 0;
        const bool worthShowing =
            meter.update(p, ProgressMeter::Clock::now(), interval) || (!json && percent != shownPercent);
        if (worthShowing) shownPercent = percent;
        if (panelPtr != nullptr && !parallel) {
          // The bar stays at the last frame added once the sequence ends.
          panelPtr->showStatus("File " + std::to_string(p.sequence) + " of " + std::to_string(p.sequences),
                               p.startFrame, p.finished ? std::nullopt : std::optional(framePercent(p)),
                               worthShowing ? std::optional(meter.text()) : std::nullopt);
        }
        if (json && worthShowing) std::cerr << meter.jsonLine() << std::endl;
        return true;
      };
    }
    const char separator = print0 ? '\0' : '\n';
    // Each movie is listed as soon as it is finished, so that the next step
    // of a pipeline can start on it while the next sequence converts.
    callbacks.sequenceFinished = [&, panelPtr, separator](const seq2mov::ConvertResult& r) {
      // A movie that failed is not listed, and after one failed write no further path is tried.
      // With -q the list is left out altogether.
      if (!r.listed || outputFailed || quiet) return;
      const std::string line = r.moviePath + separator;
      // Just a warning, sent to standard error; the path itself is still printed unchanged. With
      // --print0 the separator is NUL, which a path can't hold, so no such doubt arises.
      if (separator == '\n' && r.moviePath.find('\n') != std::string::npos) {
        std::string shown;
        for (const char c : r.moviePath) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        const std::string note = "seq2mov: the movie path " + shown +
                                 " holds a newline, so its line on standard output reads as two; --print0 ends "
                                 "each path with a NUL byte instead";
        if (panelPtr) {
          panelPtr->printLine(note);
        } else {
          std::cerr << note << std::endl;
        }
      }
      bool written = false;
      int err = 0;
      // errno is saved inside the call, because the panel may redraw its status line after put
      // returns and so change it before the message is made. It has a meaning only when written is
      // false.
      const auto put = [&] {
        written = writeAll(STDOUT_FILENO, line);
        err = errno;
      };
      if (panelPtr) {
        // Standard output and standard error are often the same terminal, so the status line is
        // taken away while the path is printed.
        panelPtr->withStatusLineCleared(put);
      } else {
        put();
      }
      if (!written) {
        // Nobody reads the list any more: the run stops, as a failure.
        outputFailed = true;
        std::cerr << "seq2mov: can't write standard output: " << errnoText(err) << std::endl;
        // Uses the same stop as a signal, but the watcher has seen none, so interrupted stays
        // false and the run exits with the failure status instead of 130.
        stop.requestStop();
      }
    };
    InterruptWatcher watcher([&stop, panelPtr](int sig) {
      // The stop is requested before the note is printed, so a slow terminal can't hold it up.
      stop.requestStop();
      const std::string note = sig == SIGINT
                                   ? "seq2mov: stopping after the current frame (Ctrl-C again to quit at once)"
                                   : std::string("seq2mov: SIG") + sigabbrev_np(sig) +
                                         " received: stopping after the current frame (a second signal quits at once)";
      if (panelPtr) {
        panelPtr->printLine(note);
      } else {
        std::cerr << note << std::endl;
      }
    });
    // Blocks until the sequences are done or the stop has taken effect. A run that was stopped
    // still returns a report, and it is summed up below like any other.
    report = seq2mov::convertPaths(*input, request, callbacks);
    // Must be read here, as the watcher ends with this block.
    interrupted = watcher.interrupted();
  }

  reportFailures(report, quiet);
  // An interruption outranks failures: a run with one failed sequence that is then stopped by
  // Ctrl-C exits with 130, not 1. The failures have been printed either way.
  if (interrupted) return kExitInterrupted;
  // A run whose movies were all written still fails if their list could not be, since the next
  // step of a pipeline would miss some of them.
  return report.ok() && !outputFailed ? kExitOK : kExitFailure;
}

}  // namespace

// To be called once: the command is a single object for the whole process, so a second call would
// record its flags and exclusion pairs in the same one again.
void AddConversionCommands(CLI::App& app, CommandRunner& selected) {
  // The commands live as long as the program: the runner refers to them.
  static ConvertCommand convert;
  convert.add(app, selected);
}

}  // namespace seq2mov_cli
