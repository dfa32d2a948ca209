// The per-frame checksum manifest written beside a movie: a few "#" lines
// naming the movie, its codec, its frame size and the checksum, then one line
// per video sample in movie order,
//
//   <checksum>  <frame number>  <frame file name>
//
// The checksum covers a frame's pixel data only (the width x height x 4
// bytes the movie's sample holds, from the frame file's data offset), not the
// whole frame file. A name holding a backslash, a newline or a carriage
// return is written escaped the way md5sum writes such names: the line
// starts with a backslash, and the name's "\" "\n" "\r" become "\\" "\n" "\r".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Digest.h"
#include "platform/OutputFile.h"

namespace fixity {

// A frame's checksum: md5 and xxh128 both give 16 bytes. Kept as bytes, not
// as its 32 hex digits: a manifest may list millions of frames.
struct FrameChecksum {
  std::array<uint8_t, 16> bytes{};

  // 32 hex digits, in either case; none for anything else.
  static std::optional<FrameChecksum> fromHex(std::string_view hex);
  // As the manifest writes it: 32 lowercase hex digits.
  std::string hex() const;
  bool operator==(const FrameChecksum& other) const { return bytes == other.bytes; }
  bool operator!=(const FrameChecksum& other) const { return bytes != other.bytes; }
};

struct ManifestEntry {
  FrameChecksum checksum;
  int64_t frameNumber = 0;
  std::string fileName;
};

struct FrameManifest {
  DigestAlgorithm algorithm = DigestAlgorithm::md5;
  std::string movieName;  // the movie file's name, without its folder
  std::string codec;      // four characters, "R10k"
  int32_t width = 0;
  int32_t height = 0;
  std::vector<ManifestEntry> entries;
  // The samples are the frame files' 10-bit RGB words as they lie (width x
  // height x 4 bytes from the data offset); otherwise the pixels as the
  // movie's codec holds them. Only the header's wording follows it.
  bool tenBitWordsAsInFile = true;
  // The frames of the sequence the movie was made from ("# sequence frames:
  // 400"); the movie is short of frames when it holds fewer (entries). None
  // in a manifest written before the line was.
  std::optional<int64_t> sequenceFrames;
};

// The manifest's path for a movie: the movie's path with ".md5" or ".xxh128"
// appended ("shot_.mov.md5").
std::string manifestPathForMovie(const std::string& moviePath, DigestAlgorithm algorithm);

// A frame's number: the decimal number its file name ends with before the
// extension ("shot.1012.dpx" gives 1012); position when the name ends in no
// digits 0-9, or in more than 18 of them.
int64_t frameNumberOfName(const std::string& fileName, int64_t position);

std::string formatManifest(const FrameManifest& manifest);
// Reads a manifest's text. The checksum comes from the "# checksum:" line or,
// without one, from fallback (the manifest file's extension). None, with the
// reason (naming the line) in *problem, when a line is neither a comment nor
// a frame line, or no checksum kind is known.
std::optional<FrameManifest> parseManifest(const std::string& text, std::optional<DigestAlgorithm> fallback,
                                           std::string* problem);

// Writes the manifest whole or not at all (temporary file beside path, then
// rename). It is no more readable than describedFile (the movie, when
// given): a manifest of private frames is private too. False with the
// reason in *problem.
bool writeManifest(const FrameManifest& manifest, const std::string& path, std::string* problem,
                   fs_services::Durability durability = fs_services::Durability::Flushed,
                   const std::string& describedFile = {});
// Reads and parses the manifest file; the checksum kind falls back to the
// one the file's extension names.
std::optional<FrameManifest> readManifest(const std::string& path, std::string* problem);

}  // namespace fixity
