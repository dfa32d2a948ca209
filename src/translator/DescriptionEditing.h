// Edits of a stored video sample description that the sample writers make
// between frames, without rebuilding it.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "toolbox/ImageDescription.h"

namespace translator_detail {

// Overwrites the 4-byte payload of the first extension of the type; false
// when the description has no such extension.
bool SetDescriptionExtensionValue(ImageDescriptionHandle desc, OSType type, uint32_t value);

}  // namespace translator_detail
