// A frame of the job as the sample loops use it: what discovery read of it,
// where its file is unchanged since, instead of opening and reading it again
// (a reference movie's frame then costs one stat; a copied one an open, the
// copy's reads and a close). A changed file is read again as a frame file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "readers/FrameReader.h"
#include "translator/FrameIdentification.h"
#include "translator/SequenceDiscovery.h"

struct JobFrame {
  // Whether the frame was found and taken as a frame file; why not in refusal.
  bool usable = false;
  FrameRefusal refusal;
  FrameSize size{0.0f, 0.0f};
  int32_t dataOffset = 0;
  uint32_t byteOrder = 1;
  PixelFlavour flavour = PixelFlavour::rgb10Filled;
  fileio::FileStamp stamp;
  std::optional<fs_services::ReadHandle> file;  // opened, not read again
  FrameReaderPtr reader;                        // read again
  // Where the pixel data lie in the open file (see
  // FrameReader::pixelDataRange); none when they end beyond it.
  std::optional<PixelDataRange> pixelDataRange() const;
};

// The frame at path, whose discovery is known (null: not known), opened
// when open asks it. folderFd, when not -1, is the frame's folder, open: a
// frame discovery knows is then opened or looked at by its name in it (one
// look up of a name, not of every folder of its path).
JobFrame LookAtFrame(const SequenceFrame* known, const std::string& path, bool open, int folderFd = -1);
// The same for a frame only looked at, whose look (a stat by its name, just
// taken: none when it found no regular file) the caller made, perhaps with
// those of many other frames at once.
JobFrame LookedAtFrame(const SequenceFrame* known, const std::string& path,
                       const std::optional<fileio::FileStamp>& look);
