// Checks made before a movie is written into a storage.
#pragma once

#include <string>
#include "toolbox/MovieModel.h"

// noErr when every sample of the movie's media was read; otherwise logs why
// the movie can't be written to target without losing samples and answers
// invalidMedia. Checked before anything is written.
OSErr CheckAllSamplesRead(const MovieRecord& movie, const std::string& target);

// Records a failed write of the storage as the call's status, with its cause
// in words ("can't write PATH: no space left on device").
OSErr SetStorageWriteError(const StorageRecord& storage, OSErr err);
