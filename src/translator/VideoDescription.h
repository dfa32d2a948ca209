// The video sample description of the plan's pixel flavour: its codec's
// depth and name and, for 10-bit RGB words, the byte-order and colour-range
// extensions.
#pragma once

#include "toolbox/ImageDescription.h"
#include "translator/SequencePlan.h"

// The vendor every description this program writes names: how a reader of
// a movie tells the descriptions it made.
inline constexpr OSType kDescriptionVendor = FourCC("ZemV");

// A new description of the plan's frames with both extensions; the caller
// releases it. None when memory runs out.
ImageDescriptionHandle MakeVideoDescription(const SequencePlan& plan);
