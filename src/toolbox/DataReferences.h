// Data references: what a media's 'dref' entries name, and the records
// made from a caller's handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include "toolbox/AliasRecord.h"
#include "toolbox/MovieModel.h"

// A data reference of the type made from a caller's handle: its bytes
// copied; an alias without bytes names the movie's own file.
DataRefRecord DataRefFromHandle(Handle dataRef, OSType type);

// The path a media's data reference names (the movie file for a self reference).
std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex);

// Whether the file opened for a data reference may be read through it.
// Only a file the invoking user could read without privilege (the mode bits
// for the real user and groups; root gets no more than that, so a crafted
// reference can't copy another user's private file into a movie anyone
// reads), and, for the frame references this program writes (a video
// description carrying the DPX byte-order extension), only a DPX or Cineon
// frame whose pixel data still lie where the sample reads them (from
// sampleOffset; sampleBytes long, when the chunk is that one sample). noErr,
// or invalidDataRef with "<path>: <why>" in *problem. The movie's own file
// is not asked about: the caller opened it.
OSErr CheckReferencedFile(const MediaRecord& media, uint32_t descriptionIndex, int fd, const std::string& path,
                          uint64_t sampleOffset, std::optional<uint64_t> sampleBytes, std::string* problem);
// True when the data reference (which resolved to path) names a file other
// than the movie's own.
bool NamesOtherFile(const MediaRecord& media, uint32_t dataRefIndex, const std::string& path);
