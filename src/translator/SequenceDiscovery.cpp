#include "translator/SequenceDiscovery.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/FileSystem.h"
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
  std::vector<SequenceFrame>& frames = sequence.frames;
  frames.reserve(entries->size());
  std::string framePath;
  const std::string startName = fs_services::lastPathComponent(startFrame);
  // Every frame is opened by its name in the folder, open once.
  const fileio::UniqueFd folder(::open(sequence.folder.empty() ? "." : sequence.folder.c_str(),
                                       O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : *entries) {
    if (!unicode_text::hasCharacterPrefix(name, sequence.prefix)) continue;
    framePath = fs_services::appendingPathComponent(sequence.folder, name);
    IdentifiedFrame identified =
        folder.valid() ? IdentifyFrameFileInFolder(folder.get(), name, framePath) : IdentifyFrameFile(framePath);
    if (identified.reader) {
      SequenceFrame& frame = frames.emplace_back();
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
      sequence.unreadable.push_back(
          UnreadableFrame{name, identified.refusal.reason.empty() ? "not a frame file" : identified.refusal.reason});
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
