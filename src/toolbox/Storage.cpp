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
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "toolbox/MovieModel.h"
#include "toolbox/Storage.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/DataReferences.h"
#include "toolbox/FileLayout.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MoovWriter.h"

OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag,
                         uint32_t createMovieFileFlags, DataHandler* outDataHandler, Movie* newMovie) {
  (void)scriptTag;
  if (outDataHandler != nullptr) *outDataHandler = nullptr;
  if (newMovie != nullptr) *newMovie = nullptr;
  if (dataRef == nullptr || *dataRef == nullptr || outDataHandler == nullptr) return SetMoviesError(paramErr);
  const std::string path = GetDataReferencePath(dataRef, dataRefType);
  if (path.empty()) return SetMoviesError(paramErr);

  int openFlags = O_RDWR | O_CREAT | O_CLOEXEC;
  if ((createMovieFileFlags & createMovieFileDeleteCurFile) != 0) {
    // A regular file is replaced by a new one (other links to it keep the
    // old contents); anything else at the path (a device) is opened as is.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) != 0) {
      return SetMoviesError(fileio::StatusFromErrno(errno));
    }
    openFlags |= O_TRUNC;
  } else {
    // Never write over a file that the caller did not ask to replace.
    openFlags |= O_EXCL;
  }
  fileio::UniqueFd fd(::open(path.c_str(), openFlags, 0644));
  if (!fd) return SetMoviesError(errno == EEXIST ? OSErr{dupFNErr} : fileio::StatusFromErrno(errno));

  auto storage = std::make_unique<StorageRecord>();
  storage->path = path;
  storage->fd = std::move(fd);
  storage->creator = creator;
  storage->writable = true;

  OSErr err = StorageStartFile(*storage);
  if (err != noErr) {
    // Remove the file made here, but never what a link pointed at.
    struct stat st {};
    if (::fstat(storage->fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    return SetMoviesError(err);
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

OSErr AddMovieToStorage(Movie theMovie, DataHandler dh) {
  if (theMovie == nullptr || dh == nullptr) return SetMoviesError(paramErr);
  if (!dh->writable || !dh->fd) return SetMoviesError(wrPermErr);
  if (OSErr err = CheckAllSamplesRead(*theMovie, dh->path); err != noErr) return SetMoviesError(err);
  if (OSErr err = StorageWritePendingSamples(*theMovie, *dh); err != noErr) return SetMoviesError(err);
  const std::vector<uint8_t> moov = BuildMovieAtom(*theMovie, dh->path);
  return SetMoviesError(StorageWriteMovieAtom(*dh, moov));
}

OSErr CloseMovieStorage(DataHandler dh) {
  if (dh == nullptr) return SetMoviesError(paramErr);
  std::unique_ptr<StorageRecord> storage(dh);
  OSErr err = noErr;
  if (storage->fd) {
    if (storage->writable) {
      err = StorageCloseMdat(*storage);
      // Bytes of a write that failed half way may lie past the last atom.
      if (storage->logicalEnd > 0) {
        struct stat st {};
        if (::fstat(storage->fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) > storage->logicalEnd &&
            ::ftruncate(storage->fd.get(), static_cast<off_t>(storage->logicalEnd)) != 0 && err == noErr) {
          err = fileio::StatusFromErrno(errno);
        }
      }
    }
    if (!storage->fd.close() && err == noErr && storage->writable) err = fileio::StatusFromErrno(errno);
  }
  if (storage->movie != nullptr && storage->movie->storage == storage.get()) storage->movie->storage = nullptr;
  if (storage->deferredError != noErr) err = storage->deferredError;
  return SetMoviesError(err);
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
    SysLog("Cannot write the movie into %@: the movie is fragmented ('mvex', 'moof'), and the samples in its "
           "fragments are not read, so the movie written would lose them\n",
           target.c_str());
    return invalidMedia;
  }
  for (const auto& track : movie.tracks) {
    // Tables kept as read describe the samples as read, one by one.
    if (track->media && track->media->hasPerSampleTablesKept() &&
        track->media->sampleCount() != track->media->keptTablesSampleCount) {
      SysLog("Cannot write the movie into %@: a media has %@ samples, but its sample table atoms kept as read "
             "describe %@\n",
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
          SysLog("Cannot write the movie into %@: a media's sample table holds 'saio' (auxiliary data such as "
                 "encryption keys, found by file offsets), which would no longer point at its data\n",
                 target.c_str());
          return invalidMedia;
        }
      }
    }
  }
  for (const auto& track : movie.tracks) {
    if (!track->media || track->media->samplesNotRead == 0) continue;
    SysLog("Cannot write the movie into %@: %@ samples of one size were not read from its file, and the movie "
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
  const uint64_t fileSize = file.size;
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
      SysLog("Cannot update %@: its last atom runs past the end of the file (truncated?)\n", path.c_str());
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
          SysLog("Cannot update %@: its last atom has no size and is too large to be given one\n", path.c_str());
          return SetMoviesError(badMovieFileErr);
        }
        const auto header = atoms::AtomHeader(last.type, last.size);
        if (OSErr err = fileio::writeAll(fd, last.offset, header.data(), header.size()); err != noErr) {
          return SetMoviesError(err);
        }
      }
    }
    storage->logicalEnd = end;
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
    SysLog("Cannot update %@ with the movie of %@: a movie is updated only in its own file\n", dh->path.c_str(),
           theMovie->filePath.c_str());
    return SetMoviesError(paramErr);
  }
  if (OSErr err = CheckAllSamplesRead(*theMovie, dh->path); err != noErr) return SetMoviesError(err);
  if (OSErr err = StorageWritePendingSamples(*theMovie, *dh); err != noErr) return SetMoviesError(err);
  theMovie->modificationTime = MovieTimeNow();
  const std::vector<uint8_t> moov = BuildMovieAtom(*theMovie, dh->path);
  if (OSErr err = StorageWriteMovieAtom(*dh, moov); err != noErr) return SetMoviesError(err);
  if (::fsync(dh->fd.get()) != 0) return SetMoviesError(fileio::StatusFromErrno(errno));
  return SetMoviesError(noErr);
}
