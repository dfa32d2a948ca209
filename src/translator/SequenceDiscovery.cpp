#include "translator/SequenceDiscovery.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Ranges.h"
#include "platform/UnicodeText.h"
#include "translator/FrameIdentification.h"
#include "translator/SequenceIntegrity.h"

DiscoveredSequence DiscoverSequence(const std::string& startFrame) {
  DiscoveredSequence sequence;
  sequence.folder = fs_services::deletingLastPathComponent(startFrame);
  sequence.prefix = unicode_text::deletingTrailingDecimalDigits(
      fs_services::deletingPathExtension(fs_services::lastPathComponent(startFrame)));

  const std::optional<std::vector<std::string>> entries = fs_services::contentsOfDirectory(sequence.folder);
  if (!entries) return sequence;

  // Each frame's byte order is kept beside its name: the movie's sample
  // description tells the order of its first frame, whatever file of the
  // folder happened to be opened last.
  const std::string startName = fs_services::lastPathComponent(startFrame);
  std::vector<const std::string*> named;
  named.reserve(entries->size());
  for (const std::string& name : *entries) {
    if (unicode_text::hasCharacterPrefix(name, sequence.prefix)) named.push_back(&name);
  }
  // Every frame is opened by its name in the folder, open once. The names
  // are split into ranges looked at on a few threads at once; each range's
  // frames, and the lines it logs, are taken in the listing's order, as one
  // thread would have found them.
  const fileio::UniqueFd folder = fileio::openFolderForLookups(sequence.folder);
  struct RangeFound {
    std::vector<SequenceFrame> frames;
    std::vector<UnreadableFrame> unreadable;
    std::vector<std::string> logged;
  };
  constexpr size_t kFramesPerThread = 6000;
  const size_t ranges = fs_services::RangeCountFor(named.size(), kFramesPerThread);
  std::vector<RangeFound> found(ranges);
  fs_services::ForEachRange(named.size(), kFramesPerThread, [&](size_t begin, size_t end, size_t range) {
    RangeFound& out = found[range];
    std::optional<ThreadLogRoute> held;
    if (ranges > 1) {
      held.emplace(std::make_shared<const LogRoute>([&out](const std::string& line) { out.logged.push_back(line); }));
    }
    out.frames.reserve(end - begin);
    std::string framePath;
    for (size_t i = begin; i < end; ++i) {
      const std::string& name = *named[i];
      framePath = fs_services::appendingPathComponent(sequence.folder, name);
      IdentifiedFrame identified =
          folder.valid() ? IdentifyFrameFileInFolder(folder.get(), name, framePath) : IdentifyFrameFile(framePath);
      if (identified.reader) {
        SequenceFrame& frame = out.frames.emplace_back();
        frame.name = name;
        frame.byteOrder = identified.byteOrder.value_or(1);
        if (const std::optional<fileio::FileStamp> stamp = identified.reader->fileStamp()) {
          frame.facts = FrameFacts{*stamp, identified.reader->frameSize(), identified.reader->dataOffset(),
                                   identified.reader->flavour()};
        }
        identified.reader->closeFile();
      } else if (CarriesSequenceName(name, sequence.prefix, startName)) {
        // Named as a frame of the sequence: dropping it would make a movie
        // short of a frame that is there, with a gap reported as if absent.
        out.unreadable.push_back(
            UnreadableFrame{name, identified.refusal.reason.empty() ? "not a frame file" : identified.refusal.reason});
      }
    }
  });
  std::vector<SequenceFrame>& frames = sequence.frames;
  if (ranges == 1) {
    frames = std::move(found.front().frames);
    sequence.unreadable = std::move(found.front().unreadable);
  } else {
    size_t total = 0;
    for (const RangeFound& r : found) total += r.frames.size();
    frames.reserve(total);
    for (RangeFound& r : found) {
      for (const std::string& line : r.logged) SysLog("%s", line.c_str());
      std::move(r.frames.begin(), r.frames.end(), std::back_inserter(frames));
      std::move(r.unreadable.begin(), r.unreadable.end(), std::back_inserter(sequence.unreadable));
    }
  }
  natural_order::sortNumerically(frames, [](const SequenceFrame& f) -> const std::string& { return f.name; });
  natural_order::sortNumerically(sequence.unreadable, [](const UnreadableFrame& f) -> const std::string& { return f.name; });
  return sequence;
}

std::optional<int64_t> FrameNumberOfName(const std::string& name) {
  const std::string stem = fs_services::deletingPathExtension(name);
  const std::string digits = stem.substr(unicode_text::deletingTrailingDecimalDigits(stem).size());
  if (digits.empty()) return std::nullopt;
  // The digits may be any script's decimal digits: decode each from UTF-8.
  int64_t value = 0;
  int count = 0;
  for (size_t i = 0; i < digits.size();) {
    const auto lead = static_cast<unsigned char>(digits[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < digits.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(digits[i + k]) & 0x3F);
    }
    i += length;
    const int digit = unicode_text::decimalDigitValue(c);
    if (digit < 0 || ++count > 18) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}
