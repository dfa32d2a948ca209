// Data references: what a media's 'dref' entries name, and the records
// made from a caller's handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/AliasRecord.h"
#include "toolbox/MovieModel.h"

// A data reference of the type made from a caller's handle: its bytes
// copied; an alias without bytes names the movie's own file.
DataRefRecord DataRefFromHandle(Handle dataRef, OSType type);

// The path a media's data reference names (the movie file for a self reference).
std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex);

// What the layers that know frame files answer of a file a video sample
// refers to: whether its description is one this program writes for a frame
// file's pixel data and, if so, whether the file is still that frame.
struct ReferencedFrameAnswer {
  enum class Verdict : uint8_t {
    notAFrameDescription,  // the description is not of a frame file: nothing to tell
    theFrame,              // the frame the sample was made from, as far as its header tells
    notAFrameFile,         // not a frame file at all
    anotherFrame,          // a frame file, but not that frame (difference says how)
  };
  Verdict verdict = Verdict::notAFrameDescription;
  std::string difference;  // "its pixel data are ..., the movie reads ..."
};
// The check: the sample's description (its stored bytes), the file open for
// it, where the sample is read from, and its length when the chunk is that
// one sample.
using ReferencedFrameCheck = ReferencedFrameAnswer (*)(const std::vector<uint8_t>& description, int fd,
                                                       const std::string& path, uint64_t sampleOffset,
                                                       std::optional<uint64_t> sampleBytes);
// Installs the check CheckReferencedFile asks (the layer above that reads
// frame files does, before it reads a movie); any thread, at any time. Until
// one is installed, a referenced file is checked for readability only.
void SetReferencedFrameCheck(ReferencedFrameCheck check);

// Whether the file opened for a data reference may be read through it.
// Only a file the invoking user could read without privilege (the mode bits
// for the real user and groups; root gets no more than that, so a crafted
// reference can't copy another user's private file into a movie anyone
// reads), and, for a video description the installed check says is of a
// frame file, only the frame the sample was made from (or a movie file: a
// movie saved from one of this program's movies refers to that movie's
// samples where they lie). noErr, or invalidDataRef with "<path>: <why>" in
// *problem. The movie's own file is not asked about: the caller opened it.
OSErr CheckReferencedFile(const MediaRecord& media, uint32_t descriptionIndex, int fd, const std::string& path,
                          uint64_t sampleOffset, std::optional<uint64_t> sampleBytes, std::string* problem);
// True when the data reference (which resolved to path) names a file other
// than the movie's own.
bool NamesOtherFile(const MediaRecord& media, uint32_t dataRefIndex, const std::string& path);
