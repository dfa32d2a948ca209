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
