// A frame file's preview image: an 8-bit RGBA PNG of the frame's size, the
// upper eight bits of each 10-bit component, fully opaque.
#pragma once

#include <string>

#include "seq2mov/Export.h"
#include "seq2mov/Status.h"

namespace seq2mov {

// Writes the preview of the DPX or Cineon frame file frameFile as a PNG file
// at pngPath, replacing what is there. Refused, with nothing written, when
// pngPath is the frame file itself ("PNG is the frame file itself; nothing
// written") or can't be written ("...; nothing written"); fails when the
// file is not a usable frame file ("FRAME is not a usable DPX or Cineon frame
// file (why)"), its pixels can't be read, or the PNG can't be written.
SEQ2MOV_API Status writePreview(const std::string& frameFile, const std::string& pngPath);

}  // namespace seq2mov
