// The frame references of this program's reference movies, as the toolbox
// checks them before it reads a sample through one (CheckReferencedFile):
// which descriptions are of a frame file's pixel data, and whether the file
// at the reference is still the frame the sample was made from, as the
// readers read frame files of every pixel flavour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/DataReferences.h"

// A description is of a frame file when this program wrote it (its vendor)
// for a flavour a movie refers to where it lies in the frame (the codec and
// depth of a flavour copied as it is), or when it carries the DPX byte-order
// extension, which only 10-bit RGB frames' descriptions do. The file is that
// frame when the readers take it as a DPX or Cineon frame of that flavour,
// the description's width and height and, for 10-bit RGB words, its byte
// order, whose pixel data start where the sample does and are as long.
ReferencedFrameAnswer CheckReferencedFrame(const std::vector<uint8_t>& description, int fd, const std::string& path,
                                           uint64_t sampleOffset, std::optional<uint64_t> sampleBytes);

// Has the toolbox ask CheckReferencedFrame of every file a video sample
// refers to. Called before a movie is read; any number of times, from any
// thread.
void InstallReferencedFrameCheck();
