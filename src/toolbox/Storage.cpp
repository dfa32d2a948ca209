// Movie storage: a movie file created, or opened for an update, the movie's
// header added or updated in it, and closed; and the movie file opened for
// reading. How the file's atoms are laid out is FileLayout's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/Log.h"
#include "toolbox/MovieModel.h"
#include "toolbox/Storage.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/AliasRecord.h"
#include "toolbox/DataReferences.h"
#include "toolbox/FileLayout.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MoovWriter.h"

namespace {

// A write's failure, for a message: the file and the errno's text (0: none
// was given).
std::string cantWrite(const std::string& path, int err) {
  return "can't write " + path + ": " + (err != 0 ? fileio::errnoText(err) : std::string("the write failed"));
}

}  // namespace

OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag,
                         uint32_t createMovieFileFlags, DataHandler* outDataHandler, Movie* newMovie) {
  (void)scriptTag;
  if (outDataHandler != nullptr) *outDataHandler = nullptr;
  if (newMovie != nullptr) *newMovie = nullptr;
  if (dataRef == nullptr || *dataRef == nullptr || outDataHandler == nullptr) return SetMoviesError(paramErr);
  const std::string path = GetDataReferencePath(dataRef, dataRefType);
  if (path.empty()) return SetMoviesError(paramErr);

  // The movie is written beside the path and takes its place when closed
  // whole, so that a failure, a kill or a power cut part way leaves the file
  // that was there (perhaps the only copy of a movie) as it was.
  const bool replace = (createMovieFileFlags & createMovieFileDeleteCurFile) != 0;
  struct stat existing {};
  if (!replace && ::lstat(path.c_str(), &existing) == 0) {
    // Never write over a file that the caller did not ask to replace.
    return SetMoviesErrorText(dupFNErr, path + " is there already");
  }
  const auto durability = (createMovieFileFlags & createMovieFileFlushOnlyToReplace) != 0
                              ? fs_services::Durability::FlushedWhenReplacing
                              : fs_services::Durability::Flushed;
  auto output = std::make_unique<fs_services::OutputFile>(fs_services::OutputFile::create(path, durability));
  if (!output->isOpen()) {
    return SetMoviesErrorText(output->status(), output->problem());
  }
  fileio::UniqueFd fd(::dup(output->fd()));
  if (!fd) {
    const int e = errno;
    return SetMoviesErrorText(fileio::StatusFromErrno(e), cantWrite(path, e));
  }

  auto storage = std::make_unique<StorageRecord>();
  storage->path = path;
  storage->fd = std::move(fd);
  storage->creator = creator;
  storage->writable = true;
  storage->output = std::move(output);
  storage->replaceExisting = replace;

  OSErr err = StorageStartFile(*storage);
  if (err != noErr) {
    const std::string problem = cantWrite(path, storage->writeErrno);
    storage->fd.reset();
    storage->output->discard();
    return SetMoviesErrorText(err, problem);
  }

  if (newMovie != nullptr && (createMovieFileFlags & createMovieFileDontCreateMovie) == 0) {
    auto movie = std::make_unique<MovieRecord>();
    movie->filePath = path;
    movie->storage = storage.get();
    const uint64_t now = MovieTimeNow();
    movie->creationTime = now;
    movie->modificationTime = now;
    storage->movie = movie.get();
    *newMovie = movie.release();
  }
  *outDataHandler = storage.release();
  return SetMoviesError(noErr);
}

namespace {

// A new movie file is placed no more readable than the files its movie
// came from: the movie it was read from, and the files its data references
// name (a reference movie tells their names and frames; flatten and samples
// copied in are limited where their bytes are read).
void limitModeToMovieSources(const MovieRecord& movie, StorageRecord& storage) {
  if (!storage.output) return;
  if (!movie.filePath.empty() && !fs_services::sameFile(movie.filePath, storage.path)) {
    storage.output->limitModeToSourceAt(movie.filePath);
  }
  // A reference movie names thousands of files, mostly in one folder: the
  // path each alias records is looked at with one fstatat against its
  // folder; only one not found there is resolved (its other candidates
  // tried) and looked at by path.
  struct Named {
    const MediaRecord* media;
    uint32_t index;
  };
  std::vector<Named> named;
  std::vector<std::string> recorded;
  for (const auto& track : movie.tracks) {
    if (!track->media) continue;
    const MediaRecord& media = *track->media;
    for (size_t i = 0; i < media.dataRefs.size() && i < kMaxDataRefs; ++i) {
      const DataRefRecord& ref = media.dataRefs[i];
      if (ref.isSelf() || (ref.type == AliasDataHandlerSubType && ref.data.empty())) continue;
      // A file looked at as its reference was made (a frame checked just
      // before) is not looked at again.
      if (ref.lookedAtMode) {
        storage.output->limitModeTo(static_cast<mode_t>(*ref.lookedAtMode));
        continue;
      }
      const auto path = ref.type == AliasDataHandlerSubType ? AliasRecordPath(ref.data) : std::nullopt;
      named.push_back({&media, static_cast<uint32_t>(i + 1)});
      recorded.push_back(path.value_or(std::string()));
    }
  }
  const std::vector<std::optional<fs_services::FileIdentity>> found = fs_services::lookAtPaths(recorded);
  for (size_t n = 0; n < named.size(); ++n) {
    if (found[n]) {
      if (recorded[n] != storage.path) storage.output->limitModeTo(static_cast<mode_t>(found[n]->mode));
      continue;
    }
    const auto path = DataRefPath(*named[n].media, named[n].index);
    if (path && *path != storage.path) storage.output->limitModeToSourceAt(*path);
  }
}

}  // namespace

OSErr AddMovieToStorage(Movie theMovie, DataHandler dh) {
  if (theMovie == nullptr || dh == nullptr) return SetMoviesError(paramErr);
  if (!dh->writable || !dh->fd) return SetMoviesError(wrPermErr);
  if (OSErr err = CheckAllSamplesRead(*theMovie, dh->path); err != noErr) {
    // Nothing goes in, and the file being made (a header-less stub) must
    // not take the place of what is at the path when the storage closes.
    dh->deferredError = err;
    return SetMoviesError(err);
  }
  if (OSErr err = StorageWritePendingSamples(*theMovie, *dh); err != noErr) return SetStorageWriteError(*dh, err);
  const std::vector<uint8_t> moov = BuildMovieAtom(*theMovie, dh->path);
  if (OSErr err = StorageWriteMovieAtom(*dh, moov); err != noErr) return SetStorageWriteError(*dh, err);
  limitModeToMovieSources(*theMovie, *dh);
  return SetMoviesError(noErr);
}

OSErr SetStorageWriteError(const StorageRecord& storage, OSErr err) {
  return SetMoviesErrorText(err, cantWrite(storage.path, storage.writeErrno));
}

std::string GetStorageFilePath(DataHandler dh) {
  if (dh == nullptr) return "";
  return dh->output ? dh->output->temporaryPath() : dh->path;
}

OSErr CloseMovieStorage(DataHandler dh) { return CloseMovieStorageCommitting(dh, kMovieFileReplace, nullptr); }

OSErr CloseMovieStorageCommitting(DataHandler dh, MovieFileCommit how, MovieFileOutcome* outcome) {
  MovieFileOutcome ignored;
  MovieFileOutcome& result = outcome != nullptr ? *outcome : ignored;
  result = MovieFileOutcome{};
  if (dh == nullptr) return SetMoviesError(paramErr);
  std::unique_ptr<StorageRecord> storage(dh);
  OSErr err = noErr;
  int failedErrno = 0;
  if (storage->fd) {
    if (storage->writable) {
      err = StorageCloseMdat(*storage);
      // An update whose new header did not go in leaves the file as it was:
      // what it appended (sample data for that header) belongs to nothing.
      if (!storage->output && storage->originalEnd > 0 && !storage->headerWritten) {
        storage->logicalEnd = storage->originalEnd;
      }
      // Bytes of a write that failed half way may lie past the last atom.
      if (storage->logicalEnd > 0) {
        struct stat st {};
        if (::fstat(storage->fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) > storage->logicalEnd &&
            ::ftruncate(storage->fd.get(), static_cast<off_t>(storage->logicalEnd)) != 0 && err == noErr) {
          failedErrno = errno;
          err = fileio::StatusFromErrno(errno);
        }
      }
    }
    if (!storage->fd.close() && err == noErr && storage->writable) {
      failedErrno = errno;
      err = fileio::StatusFromErrno(errno);
    }
  }
  if (storage->movie != nullptr && storage->movie->storage == storage.get()) storage->movie->storage = nullptr;
  if (storage->deferredError != noErr) {
    err = storage->deferredError;
    failedErrno = storage->writeErrno;
  }
  if (!storage->output) return SetMoviesError(err);

  fs_services::OutputFile& output = *storage->output;
  result.pathHeldAFile = output.replacesFile();
  if (err != noErr) {
    result.problem = cantWrite(storage->path, failedErrno);
    // A header written whole after the failure (a full disk part way through
    // the samples) makes a movie of the samples before it: kept where
    // nothing was at the path, never in place of a file that was.
    if (storage->headerWritten && how != kMovieFileDrop && output.commit(fs_services::Replace::OnlyIfAbsent)) {
      result.placed = true;
      result.device = output.device();
      result.inode = output.inode();
    } else {
      output.discard();
    }
    return SetMoviesErrorText(err, result.problem);
  }
  if (how == kMovieFileDrop) {
    output.discard();
    result.problem = "not written";
    return SetMoviesError(noErr);
  }
  const bool onlyIfAbsent = how == kMovieFileIfNothingThere || !storage->replaceExisting;
  if (!output.commit(onlyIfAbsent ? fs_services::Replace::OnlyIfAbsent : fs_services::Replace::Always)) {
    result.problem = output.problem();
    // In place, but a step after it failed (the folder's flush): the movie
    // is there, and the failure is reported.
    if (output.placed()) {
      result.placed = true;
      result.device = output.device();
      result.inode = output.inode();
    }
    result.clashed = output.failure() == fs_services::OutputFile::Failure::Clash;
    // A short movie that found a file at its path is dropped by choice: not
    // a failure of the close.
    if (how == kMovieFileIfNothingThere && output.failure() == fs_services::OutputFile::Failure::Exists) {
      result.problem.clear();
      return SetMoviesError(noErr);
    }
    return SetMoviesErrorText(output.status(), result.problem);
  }
  result.placed = true;
  result.device = output.device();
  result.inode = output.inode();
  return SetMoviesError(noErr);
}

void DisposeMovie(Movie theMovie) {
  if (theMovie == nullptr) return;
  if (theMovie->storage != nullptr && theMovie->storage->movie == theMovie) theMovie->storage->movie = nullptr;
  delete theMovie;
  SetMoviesError(noErr);
}

OSErr CheckAllSamplesRead(const MovieRecord& movie, const std::string& target) {
  if (movie.hasFragments) {
    // A header rewritten without its 'mvex' orphans the fragments in place;
    // a copy would hold none of their samples.
    SysLog("Cannot write the movie into %s: the movie is fragmented ('mvex', 'moof'), and the samples in its "
           "fragments are not read, so the movie written would lose them\n",
           target.c_str());
    return invalidMedia;
  }
  for (const auto& track : movie.tracks) {
    // Tables kept as read describe the samples as read, one by one.
    if (track->media && track->media->hasPerSampleTablesKept() &&
        track->media->sampleCount() != track->media->keptTablesSampleCount) {
      SysLog("Cannot write the movie into %s: a media has %s samples, but its sample table atoms kept as read "
             "describe %s\n",
             target.c_str(), std::to_string(track->media->sampleCount()).c_str(),
             std::to_string(track->media->keptTablesSampleCount).c_str());
      return invalidMedia;
    }
    // 'saio' gives file offsets of auxiliary data (the keys of encrypted
    // samples, in a 'senc' that moves with the header): written anywhere
    // else, or with the header moved, it would point at the wrong bytes.
    if (track->media) {
      for (const auto& atom : track->media->keptSampleTableAtoms) {
        if (atom.size() >= 8 && bytes::loadBE32(atom.data() + 4) == FourCC("saio")) {
          SysLog("Cannot write the movie into %s: a media's sample table holds 'saio' (auxiliary data such as "
                 "encryption keys, found by file offsets), which would no longer point at its data\n",
                 target.c_str());
          return invalidMedia;
        }
      }
    }
  }
  for (const auto& track : movie.tracks) {
    if (!track->media || track->media->samplesNotRead == 0) continue;
    SysLog("Cannot write the movie into %s: %s samples of one size were not read from its file, and the movie "
           "written would be without them\n",
           target.c_str(), std::to_string(track->media->samplesNotRead).c_str());
    return invalidMedia;
  }
  return noErr;
}

OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, int32_t flags, DataHandler* outDataHandler) {
  if (outDataHandler != nullptr) *outDataHandler = nullptr;
  if (dataRef == nullptr || *dataRef == nullptr || outDataHandler == nullptr) return SetMoviesError(paramErr);
  const std::string path = GetDataReferencePath(dataRef, dataRefType);
  if (path.empty()) return SetMoviesError(paramErr);
  const bool writable = (flags & kDataHCanWrite) != 0;
  fileio::OpenedFile file = fileio::openForReading(path, writable);
  if (file.status == notAFileErr) return SetMoviesError(badMovieFileErr);
  if (!file) return SetMoviesError(file.status);
  const int fd = file.fd.get();
  const uint64_t fileSize = file.size();
  const auto atoms = ScanTopLevel(fd, fileSize);
  if (!atoms) return SetMoviesError(ioErr);
  auto storage = std::make_unique<StorageRecord>();
  storage->path = fs_services::absolutePath(path);
  storage->writable = writable;
  if (atoms->moov) {
    storage->moovOffset = atoms->moov->offset;
    storage->moovSize = atoms->moov->size;
  }
  const uint64_t end = atoms->last ? atoms->last->offset + atoms->last->size : 0;
  if (writable) {
    // Atoms are appended after the last one; that needs a file whose last
    // atom ends where its size says.
    if (end > fileSize) {
      SysLog("Cannot update %s: its last atom runs past the end of the file (truncated?)\n", path.c_str());
      return SetMoviesError(badMovieFileErr);
    }
    if (atoms->last) {
      // A last atom sized "to the end of the file" would swallow what is
      // appended: give it its real size.
      const TopLevelAtom& last = *atoms->last;
      uint8_t field[4];
      if (fileio::readAll(fd, last.offset, field, 4) != noErr) return SetMoviesError(ioErr);
      if (bytes::loadBE32(field) == 0) {
        // Its header has room for a 32-bit size only.
        if (last.size > atoms::kMax32BitSize) {
          SysLog("Cannot update %s: its last atom has no size and is too large to be given one\n", path.c_str());
          return SetMoviesError(badMovieFileErr);
        }
        const auto header = atoms::AtomHeader(last.type, last.size);
        if (OSErr err = fileio::writeAll(fd, last.offset, header.data(), header.size()); err != noErr) {
          return SetMoviesError(err);
        }
      }
    }
    storage->logicalEnd = end;
    storage->originalEnd = end;
  }
  storage->fd = std::move(file.fd);
  *outDataHandler = storage.release();
  return SetMoviesError(noErr);
}

OSErr UpdateMovieInStorage(Movie theMovie, DataHandler dh) {
  if (theMovie == nullptr || dh == nullptr) return SetMoviesError(paramErr);
  if (!dh->writable || !dh->fd) return SetMoviesError(wrPermErr);
  if (theMovie->filePath.empty()) {
    theMovie->filePath = dh->path;
  } else if (!fs_services::sameFile(theMovie->filePath, dh->path)) {
    // The movie's self references name its own file; its header can only
    // be replaced there.
    SysLog("Cannot update %s with the movie of %s: a movie is updated only in its own file\n", dh->path.c_str(),
           theMovie->filePath.c_str());
    return SetMoviesError(paramErr);
  }
  if (OSErr err = CheckAllSamplesRead(*theMovie, dh->path); err != noErr) {
    // Nothing goes in, and the file being made (a header-less stub) must
    // not take the place of what is at the path when the storage closes.
    dh->deferredError = err;
    return SetMoviesError(err);
  }
  if (OSErr err = StorageWritePendingSamples(*theMovie, *dh); err != noErr) return SetStorageWriteError(*dh, err);
  theMovie->modificationTime = MovieTimeNow();
  const std::vector<uint8_t> moov = BuildMovieAtom(*theMovie, dh->path);
  if (OSErr err = StorageWriteMovieAtom(*dh, moov); err != noErr) return SetStorageWriteError(*dh, err);
  if (!fileio::flushToDisk(dh->fd.get())) {
    const int e = errno;
    return SetMoviesErrorText(fileio::StatusFromErrno(e), cantWrite(dh->path, e));
  }
  return SetMoviesError(noErr);
}
