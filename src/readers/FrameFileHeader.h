// Which reader a frame file's first four bytes call for, and what a frame
// file's header declares of its frame as those readers read it: for callers
// that must know what a file is without taking it as a frame to convert.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "readers/FrameFileReader.h"
#include "readers/PixelFlavour.h"

enum class FrameFileFormat : uint8_t { dpx, cineon };
struct FrameFileMagic {
  FrameFileFormat format;
  bool bigEndian;
};
// The format and byte order a file's first four bytes (read most significant
// first) name; none for a file of another kind.
std::optional<FrameFileMagic> FrameFileMagicOf(uint32_t firstWord);

// A frame file's start, read from the file already open: its first bytes (a
// header's worth, or all the file holds) with the handle, as a reader takes
// them, and the magic number they begin with.
struct FrameFileStart {
  OpenedFrame opened;
  uint32_t firstWord = 0;  // fewer than four bytes count as 0
  std::optional<FrameFileMagic> magic;
};
// noErr, or the read's status (errno tells why).
OSErr ReadFrameFileStart(fs_services::ReadHandle&& file, FrameFileStart& start);

// The reader of that format for a file already open, its first bytes read;
// null when out of memory.
std::unique_ptr<FrameFileReader> NewFrameFileReader(const FrameFileMagic& magic, const std::string& path,
                                                    OpenedFrame&& opened);

struct FrameHeaderFacts {
  // The header could not be read: the file, which begins as a frame file
  // does, is no longer than a header (fileBytes), as a frame cut short is.
  bool cutShort = false;
  uint64_t fileBytes = 0;
  bool bigEndian = true;
  uint64_t width = 0;
  uint64_t height = 0;
  uint32_t dataOffset = 0;
  // The pixels' flavour; none when the header declares a layout no codec
  // holds.
  std::optional<PixelFlavour> flavour;
  // What the pixels are, for people: the flavour's name or that other layout.
  std::string holds;
  // The bytes of pixel data the header declares, when its flavour says.
  std::optional<uint64_t> pixelBytes;
};

// What the header of the DPX or Cineon file open as fd declares, read from
// that file (through a descriptor of its own) by the readers themselves,
// judging nothing but the header: a frame whose pixel data are cut short
// still tells what it was. None for a file of another kind or one that can't
// be read. Nothing is logged: the caller says what it makes of the answer.
std::optional<FrameHeaderFacts> ReadFrameHeaderFacts(int fd, const std::string& path);
