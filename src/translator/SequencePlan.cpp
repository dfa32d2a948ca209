/*
 * Turns a settled plan into what its users ask of it: a frame by index, that frame's path, the
 * size of one sample, and a text report of the whole plan. Path lookups go through the same bounds
 * check as frame lookups, which covers the whole frame list and not just the kept range, so a
 * caller walking the movie must itself stay within firstFrame and endFrame. The report only reads
 * the plan, formatting each fact through small local helpers, and opens no frame file.
 */
#include "translator/SequencePlan.h"

#include <string_view>

#include "platform/Log.h"
#include "translator/FrameIdentification.h"
#include "translator/MovieRate.h"

bool SequencePlan::framePath(int32_t index, std::string& path) const {
  const SequenceFrame* frame = frameAt(index);
  // On failure path keeps its old contents, so the result must be checked before path is used.
  if (frame == nullptr) return false;
  // Built in place: the frame loops call this once per frame.
  path.assign(folder);
  // A folder of "/" gains no second slash, and an empty folder leaves the bare file name, a
  // relative path.
  if (!path.empty() && path.back() != '/') path += '/';
  path += frame->name;
  return true;
}

// The pointer looks into the frames vector, so changing that vector can leave it dangling.
// Negative indexes are refused before the cast, which would turn them into huge values.
const SequenceFrame* SequencePlan::frameAt(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= frames.size()) return nullptr;
  return &frames[static_cast<size_t>(index)];
}

uint64_t SequencePlan::sampleBytes() const {
  // Tested while still signed: -1 cast to uint64_t would pass as an enormous width.
  if (width <= 0 || height <= 0) return 0;
  return FlavourSampleBytes(flavour, static_cast<uint64_t>(width), static_cast<uint64_t>(height)).value_or(0);
}

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

const char* byteOrderName(uint32_t byteOrder) { return byteOrder != 0 ? "big-endian" : "little-endian"; }

std::string fourCharacters(OSType code) {
  // Shifts take the top byte first, so the text reads the same whatever the host's byte order.
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
          static_cast<char>(code)};
}

const char* fileKindName(int32_t fileCode) {
  switch (fileCode) {
    case kDpxFrameFile: return "DPX";
    case kCineonFrameFile: return "Cineon";
    default: return "none";
  }
}

std::string timecodeText(uint32_t word) {
  if (word == kNoTimecode) return "none";
  // The word's digits as stored, so that one that can't be counted shows as it is.
  return FormatLogMessage("%02x:%02x:%02x:%02x", word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

void line(std::string& text, std::string_view fact, const std::string& value) {
  text.append(fact).append(": ").append(value).append("\n");
}

}  // namespace

std::string DescribeSequencePlan(const SequencePlan& plan) {
  std::string text;
  line(text, "start frame", plan.startFrame);
  line(text, "file kind", fileKindName(plan.fileCode));
  line(text, "folder", plan.folder);
  line(text, "name prefix", "\"" + plan.prefix + "\"");
  line(text, "frames found", std::to_string(plan.frames.size()));
  // A range whose end lies before its start counts as 0 rather than a negative number.
  std::string kept = std::to_string(plan.frameCount() > 0 ? plan.frameCount() : 0);
  if (plan.frameCount() > 0) {
    // endFrame is exclusive: firstFrame 2 and endFrame 5 print "3 (indexes 2 to 4)".
    kept += " (indexes " + std::to_string(plan.firstFrame) + " to " + std::to_string(plan.endFrame - 1) + ")";
  }
  line(text, "frames kept", kept);
  line(text, "frame size", std::to_string(plan.width) + "x" + std::to_string(plan.height));
  line(text, "byte order", byteOrderName(plan.byteOrder));
  line(text, "start timecode", timecodeText(plan.startTimecode));
  line(text, "drop-frame", yesNo(plan.dropFrame));
  line(text, "rate row", plan.rateRow >= 0 ? std::to_string(plan.rateRow) : "none");
  line(text, "time scale", std::to_string(plan.timeScale));
  line(text, "frame duration", std::to_string(plan.frameDuration));
  line(text, "header rate", plan.headerRate ? HeaderRateText(*plan.headerRate) : "none");
  if (!plan.refusal.empty()) line(text, "refused", plan.refusal);
  line(text, "source name", plan.sourceName ? "\"" + *plan.sourceName + "\"" : "none");
  line(text, "reel named", yesNo(plan.reelNamed));
  // 10-bit RGB words, the sequences every plan held before others could be
  // wrapped, need no line.
  if (plan.flavour != PixelFlavour::rgb10Filled) line(text, "pixels", FlavourRow(plan.flavour).name);
  line(text, "codec", fourCharacters(plan.codec));
  line(text, "colour range", std::to_string(plan.colorRange));
  line(text, "movie kind", plan.referenceMovie ? "reference" : "self-contained");
  line(text, "movie path", plan.moviePath);
  line(text, "checksums", plan.checksums ? fixity::digestAlgorithmName(*plan.checksums) : "none");
  line(text, "keep existing movie", yesNo(plan.keepExistingMovie));
  line(text, "flush only to replace", yesNo(plan.flushOnlyToReplace));
  for (const std::string& warning : plan.warnings) line(text, "warning", warning);
  for (const UnreadableFrame& frame : plan.unreadableFrames) line(text, "unreadable frame", frame.name + ": " + frame.reason);
  for (size_t i = 0; i < plan.frames.size(); ++i) {
    const SequenceFrame& frame = plan.frames[i];
    const auto index = static_cast<int32_t>(i);
    // Frames outside the range are listed too, and index i here is the one frameAt takes, not a
    // position in the movie.
    std::string value = frame.name + (index >= plan.firstFrame && index < plan.endFrame ? "" : " (not kept)") + ", " +
                        byteOrderName(frame.byteOrder);
    // Size, data offset and stamp are stored together or not at all, so one test covers them.
    if (frame.facts) {
      const FrameFacts& f = *frame.facts;
      value += ", " + std::to_string(static_cast<int>(f.size.width)) + "x" +
               std::to_string(static_cast<int>(f.size.height)) + ", data at " + std::to_string(f.dataOffset) +
               FormatLogMessage(", file %llu bytes, device %llu inode %llu, modified %lld.%09lld",
                                static_cast<unsigned long long>(f.stamp.size),
                                static_cast<unsigned long long>(f.stamp.device),
                                static_cast<unsigned long long>(f.stamp.inode),
                                static_cast<long long>(f.stamp.modified),
                                static_cast<long long>(f.stamp.modifiedNanoseconds));
    } else {
      value += ", not read by discovery";
    }
    line(text, "frame " + std::to_string(i), value);
  }
  return text;
}
