// The 10-bit RGB video sample description and its byte-order and
// colour-range extensions.
#pragma once

#include "toolbox/ImageDescription.h"
#include "translator/SequencePlan.h"

// A new description of the plan's frames with both extensions; the caller
// releases it. None when memory runs out.
ImageDescriptionHandle MakeVideoDescription(const SequencePlan& plan);
