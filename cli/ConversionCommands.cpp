// convert: the action run from the command line, with the program as its
// host.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include <vector>

#include "Commands.h"
#include "HelpFormatter.h"
#include "InterruptWatcher.h"
#include "ProgressMeter.h"
#include "TerminalPanel.h"
#include "action/ConversionAction.h"
#include "platform/Digest.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Memory.h"
#include "platform/OutputFile.h"
#include "translator/FrameManifest.h"
#include "translator/FrameRateTable.h"
#include "translator/SequenceTranslator.h"

namespace seq2mov_cli {

namespace {

// ---- Option tables ---------------------------------------------------------

enum class KeyKind { Integer, Boolean, String };

struct KeySpec {
  const char* key;
  KeyKind kind;
  const char* help;
};

const KeySpec kKeys[] = {
    {kFileLocationKey, KeyKind::Integer, "0: movies go into --targetDirectory; other: beside each sequence"},
    {kTargetDirectoryKey, KeyKind::String, "output folder when fileLocation is 0 (\"~\" expanded)"},
    {kFileNameKey, KeyKind::Integer, "movie naming: 2 sequence, 3 file, 4 folder, 5 parent, other custom"},
    {kCustomFileNameKey, KeyKind::String, "movie name for the custom naming"},
    {kSourceIDKey, KeyKind::Integer, "source (reel) naming, as fileName"},
    {kCustomSourceIDKey, KeyKind::String, "source name for the custom naming"},
    {kCodecChoiceKey, KeyKind::Integer, "0: 'R10k'; other: 'R10g'"},
    {kIsSelfContainedKey, KeyKind::Boolean, "1 (true) makes a REFERENCE movie, 0 a self-contained one"},
    {kFrameRateKey, KeyKind::Integer, "frame rate index 0-10 (see --rate)"},
    {kColorRangeTagKey, KeyKind::Integer, "colour-range tag written into the sample description"},
    {kInFrameKey, KeyKind::Integer, "first frame number the movie keeps (absent: the sequence's first)"},
    {kOutFrameKey, KeyKind::Integer, "last frame number the movie keeps (absent: the sequence's last)"},
    {kStartTimecodeKey, KeyKind::String, "timecode of the first frame, HH:MM:SS:FF or HH:MM:SS;FF (drop-frame)"},
    {kKeepExistingMoviesKey, KeyKind::Boolean, "1 (true): a movie already at the path is kept, the sequence skipped"},
    {kSearchSubfoldersKey, KeyKind::Boolean, "1 (true): folders are searched with their subfolders, every sequence"},
    {kFrameChecksumsKey, KeyKind::String, "md5 or xxh128: a manifest of each frame's checksum beside each movie"},
    {kStrictSequencesKey, KeyKind::Boolean, "1 (true): a sequence with warnings gets no movie (see --strict)"},
    {kJobsKey, KeyKind::Integer, "sequences converted at a time (0: one per processor; absent: 1)"},
    {kNoSyncKey, KeyKind::Boolean, "1 (true): a new movie is not waited for on the disk (see --no-sync)"},
};


const std::map<std::string, int> kNamings = {{"sequence", 2}, {"file", 3}, {"folder", 4}, {"parent", 5}};

std::map<std::string, int> rateMap() {
  std::map<std::string, int> m;
  for (size_t i = 0; i < kFrameRates.size(); ++i) m[kFrameRates[i].name] = static_cast<int>(i);
  return m;
}

const char* kExitStatusText =
    "Exit status:\n"
    "  0    every input gave a sequence and every movie was written whole\n"
    "  1    an input gave no sequence or could not be used, or a movie could not be\n"
    "       written whole (a missing or unreadable frame, a write failure, a movie\n"
    "       path that an earlier sequence of the run has, standard output closed),\n"
    "       or its --checksums manifest not written, or --strict refused a sequence\n"
    "       with warnings; one line per failure on standard error (a warning --\n"
    "       frames missing, numbered twice or named unlike the start frame, a\n"
    "       timecode that can't be counted -- is a line of its own)\n"
    "  2    bad usage\n"
    "  130  stopped by Ctrl-C, SIGTERM or SIGHUP (the movie in hand is finished with\n"
    "       the frames added so far and listed; no further sequence starts). A second\n"
    "       signal ends at once: the movie being written is dropped, and the file\n"
    "       at its path is left as it was\n";

// ---- convert ---------------------------------------------------------------

struct ConvertCommand {
  std::vector<std::string> paths;
  std::string optionsFile;
  bool noDefaults = false;
  bool showOptions = false;

  // The keys, each as a flag of its own name; the maps' elements stay where
  // they are, so the parser can write into them.
  std::map<std::string, int> integerKeys;
  std::map<std::string, std::string> stringKeys;
  std::map<std::string, bool> booleanKeys;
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
  int inFrame = 0, outFrame = 0;
  bool recursive = false, noClobber = false, strict = false, noSync = false;
  int jobs = 1;
  CLI::Option* jobsOpt = nullptr;
  CLI::Option *timecodeOpt = nullptr, *reelOpt = nullptr, *inOpt = nullptr, *outOpt = nullptr,
              *recursiveOpt = nullptr, *noClobberOpt = nullptr, *strictOpt = nullptr, *noSyncOpt = nullptr;
  // Pairs of flags that set the same key and can't be given together.
  std::vector<std::pair<CLI::Option*, CLI::Option*>> exclusions;

  // What the program shows besides the movie list and the failures.
  bool quiet = false;
  std::string progress = "auto";

  void excludes(CLI::Option* friendly, std::initializer_list<CLI::Option*> others) {
    for (CLI::Option* other : others) exclusions.emplace_back(friendly, other);
  }
  bool checkExclusions() const;
  bool checkRequest(const host::OptionsDictionary& dict) const;

  void add(CLI::App& app, CommandRunner& selected);
  int run();
  bool buildOptions(host::OptionsDictionary& dict) const;
  // The paths to convert; *refused counts those that can't be made absolute.
  std::optional<std::vector<std::string>> inputPaths(int* refused) const;
};

bool given(const CLI::Option* opt) { return opt != nullptr && opt->count() > 0; }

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
      "  --reference, --self-contained: isSelfContained  --rate: frameRate\n"
      "  --name, --custom-name: fileName, customFileName\n"
      "  --source, --custom-source, --reel: sourceID, customSourceID\n"
      "  --timecode: startTimecode  --in: inFrame  --out: outFrame\n"
      "  -r: searchSubfolders  -n: keepExistingMovies  --strict: strictSequences\n"
      "  -j: jobCount  --no-sync: noSync\n\n") +
      kExitStatusText);
  cmd->add_option("PATH", paths, "frame files or folders (\"-\": standard input)");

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
  std::vector<std::string> rateNames;
  std::string rateHelp = "frame rate:";
  for (const FrameRateRow& r : kFrameRates) {
    rateNames.emplace_back(r.name);
    rateHelp += std::string(" ") + r.name;
  }
  rateOpt = cmd->add_option("--rate", rate, rateHelp)->check(CLI::IsMember(rateNames));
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
                               "keep a movie already at a movie's path and skip its sequence; sets keepExistingMovies");
  strictOpt = cmd->add_flag("--strict", strict,
                            "refuse (no movie, exit 1) a sequence with warnings: frames missing from its numbering, "
                            "numbered twice (f01, f1) or named unlike the start frame (shot.0002.dpx.bak), or a "
                            "first-frame timecode that can't be counted at the rate; sets strictSequences");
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
  checksumsOpt = cmd->add_flag("--checksums{md5}", checksums,
                               "write MOVIE.md5 beside each movie (with --checksums=xxh128, MOVIE.xxh128): "
                               "each frame's pixel-data checksum, taken as it goes into the movie. The kind "
                               "follows \"=\" only, so that the next word stays a path")
                     ->check(CLI::IsMember({"md5", "xxh128"}))
                     ->option_text(HelpFormatter::optionalValueText({"md5", "xxh128"}));

  const std::string keyGroup = "Option keys";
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
        opt = cmd->add_option(flag, booleanKeys[info.key], info.help)->check(CLI::IsMember({"0", "1", "true", "false"}));
        break;
    }
    opt->group(keyGroup);
    keyOptions[info.key] = opt;
  }

  // A friendly form and the key it sets can't both be given. Checked after
  // parsing rather than declared to the parser, whose help would list every
  // exclusion under each flag.
  const auto key = [this](const char* k) { return keyOptions.at(k); };
  excludes(outputOpt, {key(kTargetDirectoryKey), key(kFileLocationKey)});
  excludes(codecOpt, {key(kCodecChoiceKey)});
  excludes(referenceOpt, {selfContainedOpt, key(kIsSelfContainedKey)});
  excludes(selfContainedOpt, {key(kIsSelfContainedKey)});
  excludes(rateOpt, {key(kFrameRateKey)});
  excludes(nameOpt, {customNameOpt, key(kFileNameKey)});
  excludes(customNameOpt, {key(kFileNameKey), key(kCustomFileNameKey)});
  excludes(sourceOpt, {customSourceOpt, reelOpt, key(kSourceIDKey)});
  excludes(customSourceOpt, {reelOpt, key(kSourceIDKey), key(kCustomSourceIDKey)});
  excludes(reelOpt, {key(kSourceIDKey), key(kCustomSourceIDKey)});
  excludes(timecodeOpt, {key(kStartTimecodeKey)});
  excludes(inOpt, {key(kInFrameKey)});
  excludes(outOpt, {key(kOutFrameKey)});
  excludes(recursiveOpt, {key(kSearchSubfoldersKey)});
  excludes(noClobberOpt, {key(kKeepExistingMoviesKey)});
  excludes(checksumsOpt, {key(kFrameChecksumsKey)});
  excludes(strictOpt, {key(kStrictSequencesKey)});
  excludes(jobsOpt, {key(kJobsKey)});
  excludes(noSyncOpt, {key(kNoSyncKey)});

  cmd->callback([this, &selected] { selected = [this] { return run(); }; });
}

// Reads the keys of a JSON options file into dict; false (with a message)
// when the file isn't a JSON object of known keys with values of their kind.
bool readOptionsFile(const std::string& path, host::OptionsDictionary& dict) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "seq2mov convert: can't read " << path << "\n";
    return false;
  }
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    std::cerr << "seq2mov convert: " << path << " is not a JSON object\n";
    return false;
  }
  for (const auto& [key, value] : json.items()) {
    const KeySpec* info = nullptr;
    for (const KeySpec& s : kKeys) {
      if (key == s.key) info = &s;
    }
    if (info == nullptr) {
      std::cerr << "seq2mov convert: " << path << ": unknown option key \"" << key << "\"\n";
      return false;
    }
    const auto integral = [&value] {
      if (value.is_number_integer()) return true;
      if (!value.is_number_float()) return false;
      const double d = value.get<double>();
      return std::isfinite(d) && std::trunc(d) == d;
    };
    switch (info->kind) {
      case KeyKind::String:
        if (!value.is_string()) break;
        dict.setString(key, value.get<std::string>());
        continue;
      case KeyKind::Boolean:
        if (value.is_boolean()) {
          dict.setBool(key, value.get<bool>());
          continue;
        }
        [[fallthrough]];
      case KeyKind::Integer:
        if (!integral()) break;
        {
          const double d = value.get<double>();
          if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) break;
          dict.setNumber(key, d);
        }
        continue;
    }
    std::cerr << "seq2mov convert: " << path << ": \"" << key << "\" must be "
              << (info->kind == KeyKind::String ? "a string"
                  : info->kind == KeyKind::Boolean ? "true, false, 0 or 1"
                                                   : "a 32-bit integer")
              << "\n";
    return false;
  }
  return true;
}

bool ConvertCommand::buildOptions(host::OptionsDictionary& dict) const {
  dict = noDefaults ? host::OptionsDictionary{} : ConversionAction::definition().defaultParameters;
  if (!optionsFile.empty() && !readOptionsFile(optionsFile, dict)) return false;

  for (const KeySpec& info : kKeys) {
    if (!given(keyOptions.at(info.key))) continue;
    switch (info.kind) {
      case KeyKind::Integer:
        dict.setNumber(info.key, integerKeys.at(info.key));
        break;
      case KeyKind::String:
        dict.setString(info.key, stringKeys.at(info.key));
        break;
      case KeyKind::Boolean:
        dict.setBool(info.key, booleanKeys.at(info.key));
        break;
    }
  }

  if (given(outputOpt)) {
    int err = 0;
    const std::optional<std::string> folder = fs_services::checkedAbsolutePath(outputDir, &err);
    if (!folder) {
      std::cerr << "seq2mov convert: can't use the output folder " << outputDir << ": " << fileio::errnoText(err)
                << "\n";
      return false;
    }
    dict.setNumber(kFileLocationKey, 0);
    dict.setString(kTargetDirectoryKey, *folder);
  }
  if (given(codecOpt)) dict.setNumber(kCodecChoiceKey, codec == "R10k" ? 0 : 1);
  if (given(referenceOpt)) dict.setBool(kIsSelfContainedKey, true);
  if (given(selfContainedOpt)) dict.setBool(kIsSelfContainedKey, false);
  if (given(rateOpt)) dict.setNumber(kFrameRateKey, rateMap().at(rate));
  if (given(nameOpt)) dict.setNumber(kFileNameKey, kNamings.at(name));
  if (given(customNameOpt)) {
    dict.setNumber(kFileNameKey, 0);
    dict.setString(kCustomFileNameKey, customName);
  }
  if (given(sourceOpt)) dict.setNumber(kSourceIDKey, kNamings.at(source));
  if (given(customSourceOpt) || given(reelOpt)) {
    dict.setNumber(kSourceIDKey, 0);
    dict.setString(kCustomSourceIDKey, given(reelOpt) ? reel : customSource);
  }
  if (given(timecodeOpt)) dict.setString(kStartTimecodeKey, timecode);
  if (given(inOpt)) dict.setNumber(kInFrameKey, inFrame);
  if (given(outOpt)) dict.setNumber(kOutFrameKey, outFrame);
  if (given(recursiveOpt)) dict.setBool(kSearchSubfoldersKey, true);
  if (given(noClobberOpt)) dict.setBool(kKeepExistingMoviesKey, true);
  if (given(checksumsOpt)) dict.setString(kFrameChecksumsKey, checksums);
  if (given(strictOpt)) dict.setBool(kStrictSequencesKey, true);
  if (given(noSyncOpt)) dict.setBool(kNoSyncKey, true);
  if (given(jobsOpt)) dict.setNumber(kJobsKey, jobs);
  return true;
}

bool ConvertCommand::checkExclusions() const {
  for (const auto& [friendly, other] : exclusions) {
    if (given(friendly) && given(other)) {
      std::cerr << "seq2mov convert: " << friendly->get_name() << " excludes " << other->get_name()
                << " (they set the same option)\n";
      return false;
    }
  }
  return true;
}

// The checksum kind, the range and the timecode asked for, checked against each other and the
// frame rate before any work starts.
bool ConvertCommand::checkRequest(const host::OptionsDictionary& dict) const {
  if (dict.valueForKey(kJobsKey) && dict.doubleValue(kJobsKey) < 0) {
    std::cerr << "seq2mov convert: " << kJobsKey << " must be 0 (one per processor) or more\n";
    return false;
  }
  // A movie name is a name, not a path: "../../x" would put the movie
  // outside the folder asked for.
  const int32_t naming = dict.intValue(kFileNameKey);
  const std::string custom = dict.stringValue(kCustomFileNameKey).value_or("");
  if ((naming < 2 || naming > 5) && custom.find('/') != std::string::npos) {
    std::cerr << "seq2mov convert: the custom movie name \"" << custom << "\" holds a '/'; give a name, not a path\n";
    return false;
  }
  const std::optional<std::string> kind = dict.stringValue(kFrameChecksumsKey);
  if (kind && !kind->empty() && !fixity::digestAlgorithmNamed(*kind)) {
    std::cerr << "seq2mov convert: " << kFrameChecksumsKey << " must be md5 or xxh128, not \"" << *kind << "\"\n";
    return false;
  }
  // "--checksums xxh128" takes xxh128 for a path; say how to write it.
  for (const std::string& p : paths) {
    if ((p == "md5" || p == "xxh128") && given(checksumsOpt) && !fs_services::fileExistsAtPath(p)) {
      std::cerr << "seq2mov convert: write --checksums=" << p << " to choose the checksum\n";
      return false;
    }
  }
  if (dict.valueForKey(kInFrameKey) && dict.valueForKey(kOutFrameKey) &&
      dict.doubleValue(kInFrameKey) > dict.doubleValue(kOutFrameKey)) {
    std::cerr << "seq2mov convert: the in frame " << dict.intValue(kInFrameKey) << " comes after the out frame "
              << dict.intValue(kOutFrameKey) << "\n";
    return false;
  }
  const std::optional<std::string> text = dict.stringValue(kStartTimecodeKey);
  if (!text || text->empty()) return true;
  if (const std::optional<std::string> refusal = StartTimecodeRefusal(*text, dict.intValue(kFrameRateKey))) {
    std::cerr << "seq2mov convert: " << *refusal << "\n";
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> ConvertCommand::inputPaths(int* refused) const {
  std::vector<std::string> out;
  bool stdinRead = false;
  const auto readStdin = [&out, &stdinRead] {
    if (stdinRead) return;
    stdinRead = true;
    // One path per line, or, where the list holds a NUL byte (find
    // -print0), one per NUL: a name may hold a newline.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const bool nulSeparated = text.find('\0') != std::string::npos;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, nulSeparated ? '\0' : '\n')) {
      if (!nulSeparated && !line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
  };
  if (paths.empty()) readStdin();
  for (const std::string& p : paths) {
    if (p == "-") {
      readStdin();
    } else {
      out.push_back(p);
    }
  }
  // The action names movies from full paths, as a workflow host hands them;
  // a path that can't be made one is dropped with a message rather than
  // converted under a relative name that stdout could not be trusted with.
  std::vector<std::string> full;
  for (const std::string& p : out) {
    int err = 0;
    if (std::optional<std::string> f = fs_services::checkedAbsolutePath(p, &err)) {
      full.push_back(std::move(*f));
    } else {
      std::cerr << "seq2mov convert: can't use " << p << ": " << fileio::errnoText(err) << "\n";
      *refused += 1;
    }
  }
  if (out.empty()) return std::nullopt;
  return full;
}

nlohmann::json toJson(const host::OptionsDictionary& dict) {
  nlohmann::json json = nlohmann::json::object();
  for (const std::string& key : dict.keys()) {
    const host::OptionValue value = *dict.valueForKey(key);
    if (const double* d = std::get_if<double>(&value)) {
      if (std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) {
        json[key] = static_cast<int64_t>(*d);
      } else {
        json[key] = *d;
      }
    } else if (const bool* b = std::get_if<bool>(&value)) {
      json[key] = *b;
    } else {
      json[key] = std::get<std::string>(value);
    }
  }
  return json;
}

void reportFailures(const RunReport& report, bool quiet) {
  for (size_t i = 0; i < report.inputsWithoutSequence.size(); ++i) {
    // It names a file of the folder, whose name may hold any bytes.
    const std::string why = printable(i < report.whyNoSequence.size() ? report.whyNoSequence[i] : "");
    std::cerr << "seq2mov: " << report.inputsWithoutSequence[i] << ": no DPX or Cineon frame sequence found"
              << (why.empty() ? "" : " (" + why + ")") << "\n";
  }
  for (const SequenceOutcome& s : report.sequences) {
    // Warnings are no failure, unless --strict made them one. Names from the
    // folder may hold any bytes.
    for (const std::string& warning : s.warnings) {
      if (quiet && s.writeStatus != kSequenceRefusedErr) break;
      std::cerr << "seq2mov: warning: " << printable(warning) << "\n";
    }
    if (s.kept) {
      if (!quiet) std::cerr << "seq2mov: " << s.moviePath.value_or("") << ": already there, kept; sequence skipped\n";
    } else if (!s.moviePath && s.writeStatus == kSequenceRefusedErr) {
      std::cerr << "seq2mov: " << s.startFrame << ": no movie made (--strict: the sequence has warnings)\n";
    } else if (!s.moviePath && s.writeStatus == kNoFramesInRangeErr) {
      std::cerr << "seq2mov: " << s.startFrame << ": no frame numbered within --in/--out; no movie made\n";
    } else if (s.moviePath && !s.problem.empty()) {
      std::cerr << "seq2mov: " << *s.moviePath << ": " << s.problem << "\n";
    } else if (!s.moviePath) {
      std::cerr << "seq2mov: " << s.startFrame << ": no movie made\n";
    } else if (s.framesInMovie < 0) {
      std::cerr << "seq2mov: " << *s.moviePath << ": the movie could not be written\n";
    } else if (s.canceled && s.framesInMovie < s.framesFound) {
      std::cerr << "seq2mov: " << *s.moviePath << ": stopped with " << s.framesInMovie << " of " << s.framesFound
                << " frames\n";
    } else if (!s.writtenWhole()) {
      std::cerr << "seq2mov: " << *s.moviePath << ": holds " << s.framesInMovie << " of " << s.framesFound
                << " frames (a frame was missing or unreadable, or the write failed)\n";
    }
    // A manifest of an earlier run is left to the user, but it now
    // describes a movie that is gone: verify would call the new one damaged.
    if (!quiet && !s.kept && s.moviePath && s.framesInMovie >= 0) {
      for (const fixity::DigestAlgorithm kind : {fixity::DigestAlgorithm::md5, fixity::DigestAlgorithm::xxh128}) {
        const std::string old = fixity::manifestPathForMovie(*s.moviePath, kind);
        if (old != s.manifestPath.value_or("") && fs_services::fileExistsAtPath(old)) {
          std::cerr << "seq2mov: warning: " << printable(old)
                    << " describes the movie this run replaced; it no longer matches\n";
        }
      }
    }
    if (s.manifestWanted && !s.kept && s.moviePath && s.writeStatus == 0 && s.framesInMovie >= 0 && !s.manifestPath) {
      std::cerr << "seq2mov: " << *s.moviePath << ": no checksum manifest written"
                << (s.manifestProblem.empty() ? std::string() : ": " + s.manifestProblem) << "\n";
    }
  }
  if (report.sequencesNotStarted > 0) {
    std::cerr << "seq2mov: stopped: " << report.sequencesNotStarted << " sequence"
              << (report.sequencesNotStarted == 1 ? "" : "s") << " not converted\n";
  }
}

// Whether a sequence's movie goes on the list of movies written: whole, or
// stopped by the user and finished with the frames added before the stop.
bool listed(const SequenceOutcome& s) {
  return s.moviePath && (s.writtenWhole() || (s.canceled && s.writeStatus == noErr && s.framesInMovie > 0));
}

// Writes all of text to standard output; errno is kept when it fails.
bool writeOut(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int ConvertCommand::run() {
  ConversionAction action;
  action.initWithDefinition(ConversionAction::definition(), false);
  host::OptionsDictionary& dict = action.parameters();
  if (!checkExclusions() || !buildOptions(dict) || !checkRequest(dict)) return kExitUsage;
  if (showOptions) {
    std::cout << toJson(dict).dump(2) << "\n";
    return kExitOK;
  }

  int refused = 0;
  const std::optional<std::vector<std::string>> input = inputPaths(&refused);
  if (!input) {
    std::cerr << "seq2mov convert: no PATH given and none on standard input\n";
    return kExitUsage;
  }

  // Set by the first signal, before or during the run: the action reads it
  // wherever it reads its own stop request, so none is lost in between.
  std::atomic<bool> stopRequested{false};
  action.setHostStopRequest(&stopRequested);
  bool outputFailed = false;
  bool interrupted = false;
  {
    const bool json = progress == "json";
    std::unique_ptr<TerminalPanel> panel;
    if (!quiet && progress == "auto" && TerminalCanRedraw(STDERR_FILENO)) {
      panel = std::make_unique<TerminalPanel>(action, STDERR_FILENO);
    }
    TerminalPanel* panelPtr = panel.get();
    // -q: the log goes nowhere; the failures are summed up after the run.
    std::optional<LogSink> previousSink;
    if (quiet) previousSink = SetLogSink([](const std::string&) {});
    // One meter per sequence: with several jobs their reports interleave.
    // The panel shows a sequence's frames only when there is one at a time;
    // with more, its fields show the jobs running and the count done.
    std::map<int32_t, ProgressMeter> meters;
    int64_t shownPercent = -1;
    if (panelPtr != nullptr || json) {
      // The status line follows the bar (each percent) and the clock (ten
      // times a second); the JSON lines only the clock, four times a second.
      action.setFrameProgressObserver([&action, &meters, &shownPercent, panelPtr, json](const FrameProgress& p) {
        ProgressMeter& meter = meters[p.sequence];
        const auto interval = json ? std::chrono::milliseconds(250) : std::chrono::milliseconds(100);
        const int64_t percent = p.frames > 0 ? int64_t{p.framesDone} * 100 / p.frames : 0;
        if (!meter.update(p, ProgressMeter::Clock::now(), interval) && (json || percent == shownPercent)) return;
        shownPercent = percent;
        if (panelPtr != nullptr && !action.convertsInParallel()) panelPtr->showFrames(meter.text());
        if (json) std::cerr << meter.jsonLine() << std::endl;
      });
    }
    const char separator = print0 ? '\0' : '\n';
    // Each movie is listed as soon as it is finished, so that the next step
    // of a pipeline can start on it while the next sequence converts.
    action.setSequenceHandler([&, panelPtr, separator](const SequenceOutcome& s) {
      if (!listed(s) || outputFailed || quiet) return;
      const std::string line = *s.moviePath + separator;
      if (separator == '\n' && s.moviePath->find('\n') != std::string::npos) {
        std::string shown;
        for (const char c : *s.moviePath) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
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
      const auto put = [&] {
        written = writeOut(line);
        err = errno;
      };
      if (panelPtr) {
        panelPtr->withStatusLineCleared(put);
      } else {
        put();
      }
      if (!written) {
        // Nobody reads the list any more: the run stops, as a failure.
        outputFailed = true;
        std::cerr << "seq2mov: can't write standard output: " << fileio::errnoText(err) << std::endl;
        stopRequested = true;
      }
    });
    InterruptWatcher watcher([&stopRequested, &action, panelPtr](int sig) {
      stopRequested = true;
      action.stop();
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
    action.runWithInput(*input, nullptr, nullptr);
    interrupted = watcher.interrupted();
    action.setFrameProgressObserver(nullptr);
    action.setSequenceHandler(nullptr);
    if (previousSink) SetLogSink(std::move(*previousSink));
  }

  const RunReport& report = action.lastRunReport();
  reportFailures(report, quiet);
  if (interrupted) return kExitInterrupted;
  bool whole = report.inputsWithoutSequence.empty() && refused == 0 && !outputFailed;
  for (const SequenceOutcome& s : report.sequences) {
    whole = whole && (s.writtenWhole() || s.kept) && (s.kept || !s.manifestWanted || s.manifestPath);
  }
  return whole ? kExitOK : kExitFailure;
}

}  // namespace

void AddConversionCommands(CLI::App& app, CommandRunner& selected) {
  // The commands live as long as the program: the runner refers to them.
  static ConvertCommand convert;
  convert.add(app, selected);
}

}  // namespace seq2mov_cli
