// What a conversion is asked to do: the typed request, and the options
// dictionary's keys (those `seq2mov convert --options FILE` reads and
// `--show-options` prints, and a workflow host keeps) as one way to fill it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "seq2mov/Export.h"
#include "seq2mov/Status.h"

namespace seq2mov {

enum class Codec { R10k, R10g };

// Per-frame checksums: MD5, or XXH3's 128-bit hash (much faster).
enum class Checksum { md5, xxh128 };

// The frame rate table, in its order.
enum class FrameRate {
  Fps14_985 = 0,
  Fps15 = 1,
  Fps23_976 = 2,
  Fps24 = 3,
  Fps25 = 4,
  Fps29_97DropFrame = 5,
  Fps29_97 = 6,
  Fps30 = 7,
  Fps50 = 8,
  Fps59_94 = 9,
  Fps60 = 10,
};

// A rate's name as `seq2mov convert --rate` takes it ("14.985", "24",
// "29.97df", ...); empty for a value outside the table.
SEQ2MOV_API std::string frameRateName(FrameRate rate);
// The rate of a name frameRateName answers; none for any other text.
SEQ2MOV_API std::optional<FrameRate> frameRateNamed(const std::string& name);

// An exact frame rate: num/den frames per second (18/1, 24000/1001). A
// movie made at it has a time scale and frame length whose quotient is this
// very fraction.
struct ExactFrameRate {
  int32_t num = 0;
  int32_t den = 1;
};
// The rate "18", "48" or "24000/1001" names (decimal digits, with "/" and a
// denominator above 0; as written, not reduced); none for any other text.
// Whether a movie can be made at it is validate's to say.
SEQ2MOV_API std::optional<ExactFrameRate> exactFrameRateNamed(const std::string& text);
// The rate as exactFrameRateNamed reads it, reduced: "18", "24000/1001".
SEQ2MOV_API std::string exactFrameRateName(ExactFrameRate rate);

// How a movie or its reel (timecode source) is named from its sequence's
// start frame, e.g. /scans/job42/reel1/shot.0001.dpx:
enum class Naming {
  sequence,  // the sequence name: "shot."
  file,      // the start frame's name without extension: "shot.0001"
  folder,    // its folder's name: "reel1"
  parent,    // that folder's parent's name: "job42"
  custom,    // the name given (movieName, reelName); "untitled" without one
};

struct ConvertOptions {
  // The folder the movies go into ("~" stands for the home folder; a
  // relative folder is taken from the working folder, and the movie paths
  // answered are relative then too); none: each beside its sequence.
  std::optional<std::string> outputDirectory;
  // The movie's name (without "_.mov"): set, it names every movie whatever
  // movieNaming says; none: the movie is named as movieNaming says.
  std::optional<std::string> movieName;
  Naming movieNaming = Naming::sequence;
  // The timecode track's source (reel) name, likewise.
  std::optional<std::string> reelName;
  Naming reelNaming = Naming::sequence;
  Codec codec = Codec::R10k;
  FrameRate frameRate = FrameRate::Fps24;
  // Set: the movie is made at exactly this rate, in place of frameRate: 1 to
  // 120 frames per second, with a denominator of at most 1001 once reduced
  // (so that a day of frames fits the movie's 32-bit durations). A rate that
  // a non-drop row of the table has exactly is made as that row (25/1 as
  // Fps25); 24000/1001 is not the table's 23.976 (2997/125) and 30000/1001
  // not its 29.97 (2997/100). The timecode counts the nearest whole number
  // of frames a second, drop-frame only at 30000/1001 and 60000/1001 with a
  // drop-frame startTimecode.
  std::optional<ExactFrameRate> exactRate;
  // true: the movie is made at the rate its first frame's header gives (a
  // DPX film section's frame rate, else its television section's; a Cineon
  // film section's), in place of frameRate and exactRate: as the table's
  // non-drop row whose rate the header's 32-bit float is (25, 23.976), else
  // at the nearest N/1001 (23.976025 is 24000/1001, 18.0 is 18/1). A first
  // frame whose header gives no rate, or one outside 1-120, gets no movie
  // (status noHeaderRate, the message saying so). Whatever the rate asked,
  // a header rate unlike the movie's is one of the sequence's warnings,
  // naming both (so strict refuses the sequence).
  bool rateFromHeader = false;
  // true: a reference movie (the frames stay in their files); false: the
  // frames are copied into the movie.
  bool reference = false;
  int32_t colorRangeTag = 0;
  // The first and last frame numbers (the digits ending the file names) the
  // movie keeps; none: the sequence's first and last.
  std::optional<int64_t> inFrame;
  std::optional<int64_t> outFrame;
  // "HH:MM:SS:FF" (or "HH:MM:SS;FF" for drop-frame at 29.97, 59.94, 30000/1001
  // or 60000/1001; with rateFromHeader, at a header rate that can't count
  // drop-frame, it counts non-drop with a warning) for the first
  // frame, in place of its own timecode or for frames without one.
  std::optional<std::string> startTimecode;
  // A file already at the movie's path is kept and nothing written, unless
  // it is a movie this library stopped part way (it records that it is
  // short, MovieInfo::complete): that one is made again, whole.
  bool keepExistingMovie = false;
  // A sequence with warnings (see ConvertResult::warnings) gets no movie:
  // the status is then -5 and the warnings say why.
  bool strict = false;
  // Each frame's pixel-data checksum, taken as it goes into the movie and
  // written as a manifest beside it (MOVIE.md5 or MOVIE.xxh128; the format
  // is in the README); none: no manifest.
  std::optional<Checksum> checksums;
  // true: the movie and its manifest are flushed to the disk before they
  // take their names, so that a power cut leaves the old file or the whole
  // new one. false: only a file that replaces another is; a new one is
  // left to the kernel's writing (faster where the disk is slower than
  // copying; a power cut soon after may leave it incomplete).
  bool flushToDisk = true;
  // A folder given to convertPaths stands for every sequence in it and in
  // the folders below it, in path order (false: the sequence of its first
  // frame file).
  bool searchSubfolders = false;
  // Sequences convertPaths converts at a time (0: one per processor).
  int32_t jobs = 1;
};

// Whether the request can be carried out as asked: a frame rate of the
// table, an exact rate a movie can be made at (and not both it and
// rateFromHeader), a custom movie name that is a name (no '/'), an in frame not after
// the out frame, a start timecode that can start the movie at the rate, a
// job count of 0 or more. The conversion calls refuse what this refuses,
// before any work starts (status badArgument, the message naming the cause).
SEQ2MOV_API Status validate(const ConvertOptions& options);

// ---- The options dictionary ------------------------------------------------

// A value of the dictionary: numbers are doubles (integral for every key but
// none), switches bool, names and paths strings.
using OptionValue = std::variant<double, bool, std::string>;
using OptionKeys = std::map<std::string, OptionValue>;

// The keys, by the names hosts and option files know them.
namespace optionkey {
inline constexpr const char fileLocation[] = "fileLocation";        // 0: into targetDirectory; other: beside
inline constexpr const char targetDirectory[] = "targetDirectory";  // the output folder ("~" expanded)
inline constexpr const char fileName[] = "fileName";  // movie naming: 2 sequence, 3 file, 4 folder, 5 parent, other custom
inline constexpr const char customFileName[] = "customFileName";
inline constexpr const char sourceID[] = "sourceID";  // reel naming, as fileName
inline constexpr const char customSourceID[] = "customSourceID";
inline constexpr const char codecChoice[] = "codecChoice";          // 0: 'R10k'; other: 'R10g'
inline constexpr const char isSelfContained[] = "isSelfContained";  // true asks for a REFERENCE movie
inline constexpr const char frameRate[] = "frameRate";              // the table's index; outside it, its first row
// An exact rate, "N" or "N/D" ("18", "24000/1001"), or "header": in place of
// frameRate (exactRate, rateFromHeader); absent or empty: frameRate's.
inline constexpr const char frameRateExact[] = "frameRateExact";
inline constexpr const char colorRangeTag[] = "colorRangeTag";
inline constexpr const char inFrame[] = "inFrame";
inline constexpr const char outFrame[] = "outFrame";
inline constexpr const char startTimecode[] = "startTimecode";
inline constexpr const char keepExistingMovies[] = "keepExistingMovies";
inline constexpr const char searchSubfolders[] = "searchSubfolders";
inline constexpr const char jobCount[] = "jobCount";               // absent: 1
inline constexpr const char frameChecksums[] = "frameChecksums";   // "md5" or "xxh128"; empty: none
inline constexpr const char strictSequences[] = "strictSequences";
inline constexpr const char noSync[] = "noSync";                   // true: flushToDisk false
// Written by the action for its host, read by no conversion.
inline constexpr const char currFileProgress[] = "currFileProgress";
inline constexpr const char progressVisible[] = "progressVisible";
}  // namespace optionkey

// The dictionary a new action starts with: movie and source named by the
// sequence name, 24 frames per second, 'R10k', self-contained, movies beside
// their sequences, colour-range tag 0 (and the two keys the action writes,
// currFileProgress 0 and progressVisible false). It reads as ConvertOptions{}.
SEQ2MOV_API OptionKeys defaultOptionKeys();

// Sets every field of options from the keys, as the action reads its
// dictionary: an absent key reads as 0, false or none (so an empty
// dictionary names movies "untitled", at 14.985 frames per second), a
// number from a string by its leading digits, a switch from "1", "yes" or
// "true". Keys it does not know are left alone. Not ok (badArgument) when
// frameChecksums names no checksum (the request then asks for none), or
// frameRateExact is neither "header" nor a rate exactFrameRateNamed reads
// (the request then asks frameRate's); the rest is read all the same.
SEQ2MOV_API Status readOptionKeys(const OptionKeys& keys, ConvertOptions& options);

// The keys that ask for options, every one of them (an empty startTimecode
// or frameChecksums asks for none; inFrame, outFrame and frameRateExact are
// absent when none is asked): readOptionKeys reads them back as options.
SEQ2MOV_API OptionKeys optionKeysFor(const ConvertOptions& options);

}  // namespace seq2mov
