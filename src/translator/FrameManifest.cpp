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

bool needsEscape(const std::string& name) { return name.find_first_of("\\\n\r") != std::string::npos; }

std::string escaped(const std::string& name) {
  std::string out;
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

std::optional<std::string> unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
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
  if (line.compare(0, lead.size(), lead) != 0) return std::nullopt;
  return std::string(line.substr(lead.size()));
}

}  // namespace

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<FrameChecksum> FrameChecksum::fromHex(std::string_view hex) {
  FrameChecksum checksum;
  if (hex.size() != 2 * checksum.bytes.size()) return std::nullopt;
  for (size_t i = 0; i < checksum.bytes.size(); ++i) {
    const int high = hexDigitValue(hex[2 * i]);
    const int low = hexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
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
  const std::string stem = fs_services::deletingPathExtension(fileName);
  size_t start = stem.size();
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  const size_t digits = stem.size() - start;
  if (digits == 0 || digits > 18) return position;
  int64_t value = 0;
  for (size_t i = start; i < stem.size(); ++i) value = value * 10 + (stem[i] - '0');
  return value;
}

std::string formatManifest(const FrameManifest& manifest) {
  std::ostringstream out;
  out << kTitleLine << "\n";
  out << "# " << kMovieKey << ": " << escaped(manifest.movieName) << "\n";
  out << "# " << kCodecKey << ": " << manifest.codec << "\n";
  out << "# " << kFrameSizeKey << ": " << manifest.width << "x" << manifest.height << "\n";
  out << "# " << kChecksumKey << ": " << digestAlgorithmName(manifest.algorithm)
      << " of each frame's pixel data (width x height x 4 bytes from the frame file's data offset)\n";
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

std::optional<FrameManifest> parseManifest(const std::string& text, std::optional<DigestAlgorithm> fallback,
                                           std::string* problem) {
  FrameManifest manifest;
  std::optional<DigestAlgorithm> algorithm;
  std::string_view line;
  size_t lineNumber = 0;
  size_t next = 0;
  // One entry a line, at most: growing the list line by line would move
  // millions of entries several times over.
  manifest.entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const auto fail = [&](const std::string& why) -> std::optional<FrameManifest> {
    if (problem) *problem = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  // A manifest may list millions of frames: the lines are cut from the text
  // in place, and a frame line is read without copies of its parts.
  const std::string_view all(text);
  while (next < all.size()) {
    const size_t end = std::min(all.find('\n', next), all.size());
    line = all.substr(next, end - next);
    next = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (auto v = headerValue(line, kMovieKey)) {
        manifest.movieName = unescaped(*v).value_or(*v);
      } else if (auto c = headerValue(line, kCodecKey)) {
        manifest.codec = *c;
      } else if (auto s = headerValue(line, kFrameSizeKey)) {
        int w = 0, h = 0;
        char x = 0;
        std::istringstream size(*s);
        if (size >> w >> x >> h && x == 'x') {
          manifest.width = w;
          manifest.height = h;
        }
      } else if (auto n = headerValue(line, kSequenceFramesKey)) {
        // The count, then words for people.
        const size_t digits = n->find_first_not_of("0123456789");
        const std::string count = n->substr(0, digits);
        if (!count.empty() && count.size() <= 18) manifest.sequenceFrames = std::stoll(count);
      } else if (auto k = headerValue(line, kChecksumKey)) {
        const std::string name = k->substr(0, k->find(' '));
        algorithm = digestAlgorithmNamed(name);
        if (!algorithm) return fail("unknown checksum \"" + name + "\"");
      }
      continue;
    }
    const bool escapedName = line[0] == '\\';
    const std::string_view body = line.substr(escapedName ? 1 : 0);
    const size_t gap1 = body.find("  ");
    const size_t gap2 = gap1 == std::string_view::npos ? gap1 : body.find("  ", gap1 + 2);
    if (gap2 == std::string_view::npos) return fail("not \"<checksum>  <frame number>  <frame file name>\"");
    ManifestEntry entry;
    const std::string_view checksum = body.substr(0, gap1);
    const std::optional<FrameChecksum> bytes = FrameChecksum::fromHex(checksum);
    if (!bytes) {
      std::string shown(checksum);
      for (char& c : shown) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      }
      return fail("\"" + shown + "\" is not a checksum");
    }
    entry.checksum = *bytes;
    const std::string_view number = body.substr(gap1 + 2, gap2 - gap1 - 2);
    std::string name(body.substr(gap2 + 2));
    if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail("\"" + std::string(number) + "\" is not a frame number");
    }
    entry.frameNumber = 0;
    for (const char digit : number) entry.frameNumber = entry.frameNumber * 10 + (digit - '0');
    if (escapedName) {
      const std::optional<std::string> plain = unescaped(name);
      if (!plain) return fail("bad escape in the file name");
      name = *plain;
    }
    if (name.empty()) return fail("no frame file name");
    entry.fileName = std::move(name);
    manifest.entries.push_back(std::move(entry));
  }
  if (!algorithm) algorithm = fallback;
  if (!algorithm) {
    lineNumber = 0;
    if (problem) *problem = "no \"# checksum:\" line, and the file name ends in neither .md5 nor .xxh128";
    return std::nullopt;
  }
  manifest.algorithm = *algorithm;
  return manifest;
}

bool writeManifest(const FrameManifest& manifest, const std::string& path, std::string* problem,
                   fs_services::Durability durability, const std::string& describedFile) {
  fs_services::OutputFile out = fs_services::OutputFile::create(path, durability);
  if (!out.isOpen()) {
    if (problem) *problem = out.problem();
    return false;
  }
  if (!describedFile.empty()) out.limitModeToSourceAt(describedFile);
  const std::string text = formatManifest(manifest);
  const OSErr err = fileio::writeAll(out.fd(), 0, text.data(), text.size());
  if (err != noErr) {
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
  std::string text(static_cast<size_t>(file.size()), '\0');
  size_t got = 0;
  const OSErr err = fileio::readUpTo(file.fd.get(), 0, text.data(), text.size(), &got);
  if (err != noErr) {
    if (problem) *problem = "can't read " + path + ": " + fileio::errnoText(errno);
    return std::nullopt;
  }
  text.resize(got);
  std::optional<DigestAlgorithm> fromExtension;
  const std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.') + 1);
  fromExtension = digestAlgorithmNamed(ext);
  std::string why;
  std::optional<FrameManifest> manifest = parseManifest(text, fromExtension, &why);
  if (!manifest && problem) *problem = path + ": " + why;
  return manifest;
}

}  // namespace fixity
