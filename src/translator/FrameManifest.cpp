/*
 * Turns a FrameManifest into text and back, and moves that text to and from a file. Writing
 * formats the whole text first and commits the output file only once all of it is written. Both
 * readers cut their input into lines and feed them in order to one ManifestLines, which gathers
 * header values and entries; its finish comes last and once, since it settles the checksum kind
 * and moves the manifest out. Failures return none or false, with the reason in *problem where the
 * caller gave one.
 */
#include "translator/FrameManifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"

namespace fixity {

namespace {

// Written by this version on: manifests without it stay readable, and a
// reader that knows nothing of it skips it as a comment.
constexpr const char* kSequenceFramesKey = "sequence frames";
constexpr const char* kTitleLine = "# seq2mov frame checksums";
constexpr const char* kMovieKey = "movie";
constexpr const char* kCodecKey = "codec";
constexpr const char* kFrameSizeKey = "frame size";
constexpr const char* kChecksumKey = "checksum";

// Must name the same characters escaped() rewrites: a frame line gets its leading backslash from
// this test, and take() unescapes a name only where it sees that backslash.
bool needsEscape(const std::string& name) { return name.find_first_of("\\\n\r") != std::string::npos; }

// The backslash is doubled too, or a name holding a backslash and an "n" would read back as one
// holding a newline.
std::string escaped(const std::string& name) {
  std::string out;
  // Each escape adds one byte, so up to four fit without growing the string.
  out.reserve(name.size() + 4);
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The inverse of escaped(). None when a backslash ends the text or stands before anything but a
// backslash, "n" or "r".
std::optional<std::string> unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash; the loop's own step then passes it, so the
    // second of two backslashes doesn't start another escape.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// "# key: value" -> value, when the line is that header.
std::optional<std::string> headerValue(std::string_view line, const char* key) {
  const std::string lead = std::string("# ") + key + ": ";
  // A line shorter than the lead just compares unequal. The match is exact, down to the single
  // space after the colon.
  if (line.compare(0, lead.size(), lead) != 0) return std::nullopt;
  return std::string(line.substr(lead.size()));
}

}  // namespace

namespace {

// Each byte's value as a hex digit, or -1: read for millions of checksums.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                        : int8_t{-1};
    }
  }
};
constexpr HexDigits kHexDigits;

// The cast matters where char is signed: a byte above 127 would otherwise index before the table.
int hexDigitValue(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<FrameChecksum> FrameChecksum::fromHex(std::string_view hex) {
  FrameChecksum checksum;
  // Checked first, as the loop reads two characters for each of the 16 bytes without looking at
  // the length again.
  if (hex.size() != 2 * checksum.bytes.size()) return std::nullopt;
  for (size_t i = 0; i < checksum.bytes.size(); ++i) {
    const int high = hexDigitValue(hex[2 * i]);
    const int low = hexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a3" gives 10 and 3, so 10 * 16 + 3 = 163.
    checksum.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return checksum;
}

std::string FrameChecksum::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string manifestPathForMovie(const std::string& moviePath, DigestAlgorithm algorithm) {
  return moviePath + "." + digestAlgorithmName(algorithm);
}

int64_t frameNumberOfName(const std::string& fileName, int64_t position) {
  // The extension goes first, so that the digits looked for are those just before it.
  const std::string stem = fs_services::deletingPathExtension(fileName);
  size_t start = stem.size();
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  const size_t digits = stem.size() - start;
  // Eighteen digits, leading zeros included, always fit an int64_t; nineteen might not.
  if (digits == 0 || digits > 18) return position;
  int64_t value = 0;
  for (size_t i = start; i < stem.size(); ++i) value = value * 10 + (stem[i] - '0');
  return value;
}

// take() reads these lines back, so keys and layout must stay in step with it. The title, the "#
// frames:" count and the column line are for people: take() passes over them as comments.
std::string formatManifest(const FrameManifest& manifest) {
  std::ostringstream out;
  out << kTitleLine << "\n";
  // Escaped without a leading backslash, as the line has to start with "#"; take() tries to
  // unescape this value whether or not it holds escapes.
  out << "# " << kMovieKey << ": " << escaped(manifest.movieName) << "\n";
  out << "# " << kCodecKey << ": " << manifest.codec << "\n";
  out << "# " << kFrameSizeKey << ": " << manifest.width << "x" << manifest.height << "\n";
  // The space that starts either wording ends the checksum's name for take(), which cuts the value
  // at its first space.
  out << "# " << kChecksumKey << ": " << digestAlgorithmName(manifest.algorithm)
      << (manifest.tenBitWordsAsInFile
              ? " of each frame's pixel data (width x height x 4 bytes from the frame file's data offset)\n"
              : " of each frame's sample, the bytes the movie holds for it\n");
  out << "# frames: " << manifest.entries.size() << "\n";
  if (manifest.sequenceFrames) {
    out << "# " << kSequenceFramesKey << ": " << *manifest.sequenceFrames
        << (static_cast<int64_t>(manifest.entries.size()) == *manifest.sequenceFrames ? " (the movie holds them all)"
                                                                                    : " (the movie is short of frames)")
        << "\n";
  }
  out << "# <checksum>  <frame number>  <frame file name>\n";
  for (const ManifestEntry& e : manifest.entries) {
    if (needsEscape(e.fileName)) out << '\\';
    out << e.checksum.hex() << "  " << e.frameNumber << "  " << escaped(e.fileName) << "\n";
  }
  return out.str();
}

namespace {

// Reads a manifest line by line, as the lines arrive: a manifest may list
// millions of frames, and neither its whole text nor a copy of a line's
// parts is kept.
class ManifestLines {
 public:
  // At most this many frame lines are to come (none is shorter than 39
  // bytes): room reserved is only touched as lines fill it.
  void expectBytes(uint64_t bytes) { m_manifest.entries.reserve(static_cast<size_t>(bytes / 39 + 1)); }
  // False, with why in *problem, when the line is neither a comment nor a
  // frame line.
  bool take(std::string_view line, std::string* problem);
  std::optional<FrameManifest> finish(std::optional<DigestAlgorithm> fallback, std::string* problem);

 private:
  // Always false, so that take() can report and return in one statement.
  bool fail(const std::string& why, std::string* problem) const {
    if (problem) *problem = "line " + std::to_string(m_lineNumber) + ": " + why;
    return false;
  }

  FrameManifest m_manifest;
  // Kept apart from the manifest's own algorithm, which defaults to md5 and so couldn't show that
  // no line named one.
  std::optional<DigestAlgorithm> m_algorithm;
  size_t m_lineNumber = 0;
};

// Header lines may come in any order, and a later one overrides an earlier one. An entry is added
// only after all its parts have passed, so a refused line adds nothing.
bool ManifestLines::take(std::string_view line, std::string* problem) {
  FrameManifest& manifest = m_manifest;
  ++m_lineNumber;
  // Lets files with CRLF line ends through. No name loses a character by it, since a carriage
  // return in a name is written escaped.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  if (line[0] == '#') {
    if (auto v = headerValue(line, kMovieKey)) {
      // A movie name whose escapes don't parse is kept as it stands; a frame's name in that state
      // fails its line instead.
      manifest.movieName = unescaped(*v).value_or(*v);
    } else if (auto c = headerValue(line, kCodecKey)) {
      manifest.codec = *c;
    } else if (auto s = headerValue(line, kFrameSizeKey)) {
      int w = 0, h = 0;
      char x = 0;
      std::istringstream size(*s);
      // Read into locals first, so a size that doesn't parse leaves the manifest's width and
      // height alone. "1920x1080" gives 1920, 'x' and 1080.
      if (size >> w >> x >> h && x == 'x') {
        manifest.width = w;
        manifest.height = h;
      }
    } else if (auto n = headerValue(line, kSequenceFramesKey)) {
      // The count, then words for people.
      const size_t digits = n->find_first_not_of("0123456789");
      const std::string count = n->substr(0, digits);
      // At most 18 digits, so stoll can't throw; a longer count is passed over and the field stays
      // unset.
      if (!count.empty() && count.size() <= 18) manifest.sequenceFrames = std::stoll(count);
    } else if (auto k = headerValue(line, kChecksumKey)) {
      const std::string name = k->substr(0, k->find(' '));
      m_algorithm = digestAlgorithmNamed(name);
      // An unknown name is an error even when the file's extension names a known kind: the
      // fallback is for a missing line only.
      if (!m_algorithm) return fail("unknown checksum \"" + name + "\"", problem);
    }
    return true;
  }
  const bool escapedName = line[0] == '\\';
  const std::string_view body = line.substr(escapedName ? 1 : 0);
  const size_t gap1 = body.find("  ");
  // Skips the second search when the first found nothing, as npos + 2 would wrap round to a valid
  // position.
  const size_t gap2 = gap1 == std::string_view::npos ? gap1 : body.find("  ", gap1 + 2);
  if (gap2 == std::string_view::npos) return fail("not \"<checksum>  <frame number>  <frame file name>\"", problem);
  ManifestEntry entry;
  const std::string_view checksum = body.substr(0, gap1);
  const std::optional<FrameChecksum> bytes = FrameChecksum::fromHex(checksum);
  if (!bytes) {
    std::string shown(checksum);
    for (char& c : shown) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return fail("\"" + shown + "\" is not a checksum", problem);
  }
  entry.checksum = *bytes;
  // With gap1 at 32 and gap2 at 38 the number is the 4 characters from 34, and the name starts at
  // 40. Only the first two gaps count, so a name may hold double spaces itself.
  const std::string_view number = body.substr(gap1 + 2, gap2 - gap1 - 2);
  std::string name(body.substr(gap2 + 2));
  // Four spaces in a row leave the number empty. The limit of 18 digits keeps the sum below from
  // overflowing.
  if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("\"" + std::string(number) + "\" is not a frame number", problem);
  }
  entry.frameNumber = 0;
  for (const char digit : number) entry.frameNumber = entry.frameNumber * 10 + (digit - '0');
  if (escapedName) {
    const std::optional<std::string> plain = unescaped(name);
    if (!plain) return fail("bad escape in the file name", problem);
    name = *plain;
  }
  if (name.empty()) return fail("no frame file name", problem);
  entry.fileName = std::move(name);
  manifest.entries.push_back(std::move(entry));
  return true;
}

std::optional<FrameManifest> ManifestLines::finish(std::optional<DigestAlgorithm> fallback, std::string* problem) {
  // The file's own "# checksum:" line wins over the fallback.
  if (!m_algorithm) m_algorithm = fallback;
  if (!m_algorithm) {
    if (problem) *problem = "no \"# checksum:\" line, and the file name ends in neither .md5 nor .xxh128";
    return std::nullopt;
  }
  m_manifest.algorithm = *m_algorithm;
  // Moved, so that the entries aren't copied; this object holds no usable manifest afterwards.
  return std::move(m_manifest);
}

}  // namespace

std::optional<FrameManifest> parseManifest(const std::string& text, std::optional<DigestAlgorithm> fallback,
                                           std::string* problem) {
  ManifestLines lines;
  // The shortest frame line is 32 hex digits, two gaps of 2, a digit, a one-character name and a
  // newline: 39 bytes. 3900 bytes thus reserve 101 entries, the extra one covering a last line
  // without its newline.
  lines.expectBytes(text.size());
  const std::string_view all(text);
  size_t next = 0;
  while (next < all.size()) {
    // Without a further newline the line runs to the end of the text. A text that ends in one
    // yields no empty line after it.
    const size_t end = std::min(all.find('\n', next), all.size());
    if (!lines.take(all.substr(next, end - next), problem)) return std::nullopt;
    next = end + 1;
  }
  return lines.finish(fallback, problem);
}

bool writeManifest(const FrameManifest& manifest, const std::string& path, std::string* problem,
                   fs_services::Durability durability, const std::string& describedFile) {
  fs_services::OutputFile out = fs_services::OutputFile::create(path, durability);
  if (!out.isOpen()) {
    if (problem) *problem = out.problem();
    return false;
  }
  // Done before any text is written, so the names and checksums don't lie in a file of wider
  // permissions meanwhile.
  if (!describedFile.empty()) out.limitModeToSourceAt(describedFile);
  const std::string text = formatManifest(manifest);
  const OSErr err = fileio::writeAll(out.fd(), 0, text.data(), text.size());
  if (err != noErr) {
    // The message is built before discard(), whose own system calls could change errno.
    if (problem) *problem = "can't write " + path + ": " + fileio::errnoText(errno);
    out.discard();
    return false;
  }
  if (!out.commit()) {
    if (problem) *problem = out.problem();
    return false;
  }
  return true;
}

std::optional<FrameManifest> readManifest(const std::string& path, std::string* problem) {
  fileio::OpenedFile file = fileio::openForReading(path);
  if (!file) {
    if (problem) *problem = path + ": " + fileio::describeOpenFailure(file);
    return std::nullopt;
  }
  // "shot_.mov.md5" gives "md5"; a path without a dot gives an empty extension.
  const std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.') + 1);
  const std::optional<DigestAlgorithm> fromExtension = digestAlgorithmNamed(ext);
  // Read a piece at a time and taken line by line: the text of a manifest
  // of millions of frames is never held whole.
  constexpr size_t kPiece = size_t{1} << 20;
  ManifestLines lines;
  std::string buffer;
  // The file as long as it was when opened: one still being written is
  // read no further.
  const auto size = static_cast<uint64_t>(file.size());
  lines.expectBytes(size);
  uint64_t offset = 0;
  std::string why;
  // Each turn appends a piece to the unfinished line kept from the turn before, takes every
  // complete line and keeps the rest. A line longer than a piece just gathers over several turns.
  for (;;) {
    const size_t kept = buffer.size();
    const auto want = static_cast<size_t>(std::min<uint64_t>(kPiece, size - offset));
    buffer.resize(kept + want);
    size_t got = 0;
    // At the opened size nothing is wanted: got stays 0, which ends the loop below. A file that
    // has shrunk since ends it the same way, by a read of 0 bytes.
    const OSErr err = want == 0 ? OSErr{noErr} : fileio::readUpTo(file.fd.get(), offset, buffer.data() + kept, want, &got);
    if (err != noErr) {
      if (problem) *problem = "can't read " + path + ": " + fileio::errnoText(errno);
      return std::nullopt;
    }
    // Cuts off the part of the piece the read didn't fill, or its zero bytes would be taken as
    // text.
    buffer.resize(kept + got);
    offset += got;
    const std::string_view text(buffer);
    size_t next = 0;
    for (size_t end; (end = text.find('\n', next)) != std::string_view::npos; next = end + 1) {
      if (!lines.take(text.substr(next, end - next), &why)) {
        if (problem) *problem = path + ": " + why;
        return std::nullopt;
      }
    }
    // Safe to drop now, as take() has copied what it keeps of these lines.
    buffer.erase(0, next);
    if (got == 0) break;
  }
  // The last line may end without a newline.
  if (!buffer.empty() && !lines.take(buffer, &why)) {
    if (problem) *problem = path + ": " + why;
    return std::nullopt;
  }
  std::optional<FrameManifest> manifest = lines.finish(fromExtension, &why);
  if (!manifest && problem) *problem = path + ": " + why;
  return manifest;
}

}  // namespace fixity
