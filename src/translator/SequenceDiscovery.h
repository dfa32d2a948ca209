// Sequence discovery: the frames of the start frame's folder that share its
// name prefix and open as frame files, in numeric order, with what was read
// of each as it was opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/Types.h"
#include "readers/PixelFlavour.h"

// What discovery read of a frame file when it opened it. The writer takes
// these facts for the frame while the file's stamp is unchanged since, so
// that a reference movie's frame costs one stat and a copied one no second
// header read.
struct FrameFacts {
  fileio::FileStamp stamp;
  FrameSize size{0.0f, 0.0f};
  int32_t dataOffset = 0;
  PixelFlavour flavour = PixelFlavour::rgb10Filled;
};

struct SequenceFrame {
  std::string name;  // in the sequence's folder
  // 1 big-endian, 0 little-endian.
  uint32_t byteOrder = 1;
  // None when the open file's stamp could not be read: the writer reads
  // the file again then.
  std::optional<FrameFacts> facts;
};

// A file that carries the sequence's name (CarriesSequenceName) but was not
// taken as a frame: cut short, empty, unreadable, or refused by its reader.
struct UnreadableFrame {
  std::string name;    // in the sequence's folder
  std::string reason;  // why it was not taken ("no pixel data where its header says")
};

struct DiscoveredSequence {
  std::string folder;  // the start frame's folder, as its path spells it
  std::string prefix;  // the start frame's name without extension and final digits
  std::vector<SequenceFrame> frames;  // numeric order; none when the folder can't be listed
  std::vector<UnreadableFrame> unreadable;  // numeric order
};

DiscoveredSequence DiscoverSequence(const std::string& startFrame);

// The frame number a frame file's name ends with (before its extension);
// none when the name ends without digits or with more than 18 of them.
std::optional<int64_t> FrameNumberOfName(const std::string& name);
