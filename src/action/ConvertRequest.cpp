// The typed conversion request and the options dictionary's keys, each read
// as the other, and the checks a request passes before any work starts.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "action/ConversionAction.h"
#include "platform/Host.h"
#include "platform/Status.h"
#include "seq2mov/ConvertOptions.h"
#include "translator/FrameRateTable.h"
#include "translator/MovieRate.h"
#include "translator/SequenceTranslator.h"

// Carries a conversion request between its typed form, ConvertOptions, and the keyed values a host
// stores, and checks it before a run. readOptionKeys loads the keys into a host dictionary and
// builds the request from what that answers; optionKeysFor goes the other way, and both rely on
// the same numbers for namings, codecs and rate rows. Reading refuses only text or numbers it
// can't interpret, while validate judges ranges and combinations, so a request read from keys
// needs both to succeed. Nothing here keeps state between calls.
int32_t NamingConventionNumber(seq2mov::Naming naming) {
  switch (naming) {
    case seq2mov::Naming::sequence:
      return 2;
    case seq2mov::Naming::file:
      return 3;
    case seq2mov::Naming::folder:
      return 4;
    case seq2mov::Naming::parent:
      return 5;
    case seq2mov::Naming::custom:
      break;
  }
  return 0;
}

namespace seq2mov {

namespace {

namespace key = optionkey;

// frameRateExact's word for the first frame header's rate.
constexpr const char kHeaderRate[] = "header";

// The inverse of NamingConventionNumber, so the two switches have to change together. A number
// outside 2 to 5 is custom: 0, 7 and -1 all read the same.
Naming namingOfNumber(int32_t number) {
  switch (number) {
    case 2:
      return Naming::sequence;
    case 3:
      return Naming::file;
    case 4:
      return Naming::folder;
    case 5:
      return Naming::parent;
    default:
      return Naming::custom;
  }
}

// A naming and its custom name as the two keys read: the custom number with
// no name, or an empty one, names "untitled", as the action does.
void readNaming(const host::OptionsDictionary& d, const char* numberKey, const char* nameKey, Naming& naming,
                std::optional<std::string>& name) {
  // The name is cleared first, so a custom name left beside another convention is dropped: number
  // 2 with the name "A" reads as the sequence naming and no name. Kept, it would turn the naming
  // into custom when written back, since writeNaming lets a name win.
  naming = namingOfNumber(d.intValue(numberKey));
  name.reset();
  if (naming == Naming::custom) {
    const std::optional<std::string> custom = d.stringValue(nameKey);
    if (custom && !custom->empty()) name = custom;
  }
}

void writeNaming(OptionKeys& keys, const char* numberKey, const char* nameKey, Naming naming,
                 const std::optional<std::string>& name) {
  // A name that is set decides the number whatever the naming says: Naming::file with the name "A"
  // is written as 0 and "A", and reads back as custom.
  keys[numberKey] = static_cast<double>(name ? 0 : NamingConventionNumber(naming));
  keys[nameKey] = name.value_or("");
}

// Absence is tested apart from the value because 0 is a frame number like another: no key means no
// limit, a key of 0 means frame 0.
std::optional<int64_t> frameNumber(const host::OptionsDictionary& d, const char* k) {
  if (!d.valueForKey(k)) return std::nullopt;
  const double value = d.doubleValue(k);
  if (!std::isfinite(value)) return std::nullopt;
  // Clamped before the cast, since converting a double beyond int64_t's range is undefined; 9.0e18
  // lies just under 2^63. The cast drops a fraction, so 10.7 becomes 10.
  return static_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

std::string frameRateName(FrameRate rate) {
  // A negative rate becomes a huge size_t, so the one comparison turns away both ends and the
  // answer is an empty name.
  const auto row = static_cast<size_t>(rate);
  return row < kFrameRates.size() ? kFrameRates[row].name : "";
}

std::optional<FrameRate> frameRateNamed(const std::string& name) {
  for (size_t row = 0; row < kFrameRates.size(); ++row) {
    // The row found becomes the enumerator, so kFrameRates and FrameRate have to keep the same
    // order. The match is exact, letter case included.
    if (name == kFrameRates[row].name) return static_cast<FrameRate>(row);
  }
  return std::nullopt;
}

std::optional<ExactFrameRate> exactFrameRateNamed(const std::string& text) {
  const std::optional<RateFraction> rate = ParseRateFraction(text);
  // Refused here because a larger part would be changed by the narrowing casts below.
  if (!rate || rate->num > INT32_MAX || rate->den > INT32_MAX) return std::nullopt;
  return ExactFrameRate{static_cast<int32_t>(rate->num), static_cast<int32_t>(rate->den)};
}

std::string exactFrameRateName(ExactFrameRate rate) {
  // A fraction with no usable denominator is spelled out as it stands ("24/0"), so a rate that
  // validate has not yet seen can still be named.
  if (rate.den <= 0) return std::to_string(rate.num) + "/" + std::to_string(rate.den);
  return RateFractionText({rate.num, rate.den});
}

OptionKeys defaultOptionKeys() {
  OptionKeys k;
  k[key::fileLocation] = 1.0;  // beside the sequence
  k[key::fileName] = 2.0;      // the sequence name
  k[key::customFileName] = std::string();
  k[key::sourceID] = 2.0;
  k[key::customSourceID] = std::string();
  k[key::codecChoice] = 0.0;  // 'R10k'
  k[key::isSelfContained] = false;  // the flag asks for a reference movie
  k[key::frameRate] = 3.0;          // 24 frames per second
  k[key::colorRangeTag] = 0.0;
  k[key::currFileProgress] = 0.0;
  k[key::progressVisible] = false;
  return k;
}

// Overwrites the whole of o, even when it answers an error: a bad frameRateExact is noted in
// status and the remaining keys are still read.
Status readOptionKeys(const OptionKeys& keys, ConvertOptions& o) {
  // Read through the dictionary, so that every value reads here as the
  // action has always read it.
  host::OptionsDictionary d;
  for (const auto& [k, value] : keys) d.setValue(k, value);

  o = ConvertOptions{};
  // The target folder counts only with location 0; with another number it is ignored and the
  // output folder stays unset.
  if (d.intValue(key::fileLocation) == 0) {
    o.outputDirectory = d.stringValue(key::targetDirectory);
  }
  readNaming(d, key::fileName, key::customFileName, o.movieNaming, o.movieName);
  readNaming(d, key::sourceID, key::customSourceID, o.reelNaming, o.reelName);
  o.codec = d.intValue(key::codecChoice) == 0 ? Codec::R10k : Codec::R10g;
  o.reference = d.boolValue(key::isSelfContained);
  // An index outside the table reads as its first row, as the translator reads it.
  const int32_t rate = d.intValue(key::frameRate);
  o.frameRate = rate >= 0 && rate <= 10 ? static_cast<FrameRate>(rate) : FrameRate::Fps14_985;
  Status status;
  if (const std::optional<std::string> exact = d.stringValue(key::frameRateExact); exact && !exact->empty()) {
    if (*exact == kHeaderRate) {
      o.rateFromHeader = true;
    } else if (const std::optional<ExactFrameRate> exactRate = exactFrameRateNamed(*exact)) {
      o.exactRate = exactRate;
    } else {
      status = {paramErr, std::string(key::frameRateExact) + " must be \"header\", N or N/D (\"18\", \"24000/1001\"), not \"" +
                              *exact + "\""};
    }
  } else if (d.valueForKey(key::frameRateExact) && !d.stringValue(key::frameRateExact)) {
    // A number stands for its rate, as "18" does.
    const double number = d.doubleValue(key::frameRateExact);
    // Tested for a whole number in range before the cast: 24.0 gives 24/1, while 23.976 is refused
    // and has to be given as text such as "24000/1001".
    if (std::isfinite(number) && std::trunc(number) == number && number >= 0 && number <= INT32_MAX) {
      o.exactRate = ExactFrameRate{static_cast<int32_t>(number), 1};
    } else {
      status = {paramErr, std::string(key::frameRateExact) + " must be \"header\", N or N/D, not a number like that"};
    }
  }
  o.colorRangeTag = d.intValue(key::colorRangeTag);
  o.inFrame = frameNumber(d, key::inFrame);
  o.outFrame = frameNumber(d, key::outFrame);
  if (std::optional<std::string> text = d.stringValue(key::startTimecode); text && !text->empty()) {
    o.startTimecode = std::move(text);
  }
  o.keepExistingMovie = d.boolValue(key::keepExistingMovies);
  o.searchSubfolders = d.boolValue(key::searchSubfolders);
  // A missing key can't be left to read as a number, because 0 is a request of its own: one job
  // per processor.
  o.jobs = d.valueForKey(key::jobCount) ? d.intValue(key::jobCount) : 1;
  o.strict = d.boolValue(key::strictSequences);
  o.flushToDisk = !d.boolValue(key::noSync);
  const std::optional<std::string> checksums = d.stringValue(key::frameChecksums);
  // Answers status rather than success, since frameRateExact may have failed above.
  if (!checksums || checksums->empty()) return status;
  if (*checksums == "md5") {
    o.checksums = Checksum::md5;
  } else if (*checksums == "xxh128") {
    o.checksums = Checksum::xxh128;
  } else {
    // Takes the place of an earlier frameRateExact error, so the caller sees one message.
    return {paramErr, std::string(key::frameChecksums) + " must be md5 or xxh128, not \"" + *checksums + "\""};
  }
  return status;
}

OptionKeys optionKeysFor(const ConvertOptions& o) {
  OptionKeys k;
  k[key::fileLocation] = o.outputDirectory ? 0.0 : 1.0;
  k[key::targetDirectory] = o.outputDirectory.value_or("");
  writeNaming(k, key::fileName, key::customFileName, o.movieNaming, o.movieName);
  writeNaming(k, key::sourceID, key::customSourceID, o.reelNaming, o.reelName);
  k[key::codecChoice] = o.codec == Codec::R10k ? 0.0 : 1.0;
  k[key::isSelfContained] = o.reference;
  k[key::frameRate] = static_cast<double>(static_cast<int>(o.frameRate));
  // The header's rate wins if both are set; validate refuses that pair, so a request that passed
  // it loses nothing here.
  if (o.rateFromHeader) {
    k[key::frameRateExact] = std::string(kHeaderRate);
  } else if (o.exactRate) {
    k[key::frameRateExact] = exactFrameRateName(*o.exactRate);
  }
  k[key::colorRangeTag] = static_cast<double>(o.colorRangeTag);
  // Numbers travel as doubles, which hold whole frame numbers exactly up to 2^53. An unset limit
  // writes no key, as frameNumber expects.
  if (o.inFrame) k[key::inFrame] = static_cast<double>(*o.inFrame);
  if (o.outFrame) k[key::outFrame] = static_cast<double>(*o.outFrame);
  k[key::startTimecode] = o.startTimecode.value_or("");  // empty: none
  k[key::keepExistingMovies] = o.keepExistingMovie;
  k[key::searchSubfolders] = o.searchSubfolders;
  k[key::jobCount] = static_cast<double>(o.jobs);
  k[key::frameChecksums] = std::string(!o.checksums ? "" : *o.checksums == Checksum::md5 ? "md5" : "xxh128");
  k[key::strictSequences] = o.strict;
  k[key::noSync] = !o.flushToDisk;
  return k;
}

// Answers the first refusal it meets, and an empty Status when there is none. The order matters:
// the timecode check at the end uses rates the earlier checks have passed.
Status validate(const ConvertOptions& o) {
  const int rate = static_cast<int>(o.frameRate);
  // Concerns requests filled in by code: readOptionKeys already turns an index such as 11 into the
  // first row.
  if (rate < 0 || rate > 10) return {paramErr, "frame rate " + std::to_string(rate) + " is outside the table (0-10)"};
  if (o.exactRate && o.rateFromHeader) {
    return {paramErr, "an exact frame rate and the header's rate were both asked for; ask for one"};
  }
  if (o.exactRate) {
    if (const std::optional<std::string> refusal = RateFractionRefusal({o.exactRate->num, o.exactRate->den})) {
      return {paramErr, *refusal};
    }
  }
  if (o.jobs < 0) return {paramErr, std::string(key::jobCount) + " must be 0 (one per processor) or more"};
  // A movie name is a name, not a path: "../../x" would put the movie
  // outside the folder asked for.
  if (o.movieName && o.movieName->find('/') != std::string::npos) {
    return {paramErr, "the custom movie name \"" + *o.movieName + "\" holds a '/'; give a name, not a path"};
  }
  // Equal limits pass and keep a single frame number; one limit alone leaves the other end open.
  if (o.inFrame && o.outFrame && *o.inFrame > *o.outFrame) {
    return {paramErr, "the in frame " + std::to_string(*o.inFrame) + " comes after the out frame " +
                          std::to_string(*o.outFrame)};
  }
  if (o.startTimecode) {
    // The header's rate is known only once the frames are read: then a
    // timecode it can't count is one of the sequence's warnings.
    std::optional<std::string> refusal;
    if (o.rateFromHeader) {
      refusal = StartTimecodeSyntaxRefusal(*o.startTimecode);
    } else {
      // An exact rate takes precedence over the table's row, so the timecode is judged at the rate
      // asked for.
      refusal = StartTimecodeRefusal(*o.startTimecode,
                                     o.exactRate ? MovieRateOfFraction({o.exactRate->num, o.exactRate->den})
                                                 : MovieRateOfRow(rate));
    }
    if (refusal) return {paramErr, *refusal};
  }
  return {};
}

}  // namespace seq2mov
