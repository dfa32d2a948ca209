// Movie files being written: data references for paths, creating the file,
// streaming sample bytes into its 'mdat', writing the 'moov' and closing.
//
// Layout of a new file: 'ftyp' (20 bytes), 'wide' (8), 'mdat' whose size is
// patched on close (0, "to the end of the file", until then), the samples,
// then 'moov'. The 'wide' atom lets the 'mdat' header grow to 16 bytes in
// place when the data pass 4 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"
#include "toolbox/ReaderInternal.h"

namespace {

// Sample bytes go to the file in pieces: one write of a whole 2K frame
// (12 MB) costs the kernel several times what the same bytes cost in 1 MiB
// writes.
constexpr size_t kWritePiece = size_t{1} << 20;

uint64_t fileEnd(const StorageRecord& storage) {
  if (storage.logicalEnd > 0) return storage.logicalEnd;
  struct stat st {};
  if (::fstat(storage.fd.get(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Records that the file's atoms reach at least to end. A storage opened on
// an existing file starts from the file's size, so nothing of it is ever
// taken for stray bytes.
void noteEnd(StorageRecord& storage, uint64_t end) {
  if (storage.logicalEnd == 0) storage.logicalEnd = fileEnd(storage);
  storage.logicalEnd = std::max(storage.logicalEnd, end);
}

using atoms::AtomHeader;

}  // namespace

OSErr StorageWriteAt(StorageRecord& storage, uint64_t offset, const void* data, size_t size) {
  if (!storage.fd) return paramErr;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const size_t piece = std::min(size, kWritePiece);
    if (OSErr err = fileio::writeAll(storage.fd.get(), offset, p, piece); err != noErr) {
      if (storage.deferredError == noErr) storage.deferredError = err;
      return err;
    }
    p += piece;
    size -= piece;
    offset += piece;
  }
  return noErr;
}

OSErr StorageOpenMdat(StorageRecord& storage) {
  if (storage.mdatOpen) return noErr;
  const uint64_t end = fileEnd(storage);
  // 'mdat' sized 0 ("to the end of the file") until StorageCloseMdat.
  std::vector<uint8_t> head = AtomHeader(FourCC("wide"), 8);
  const auto mdat = AtomHeader(FourCC("mdat"), 0);
  head.insert(head.end(), mdat.begin(), mdat.end());
  if (OSErr err = StorageWriteAt(storage, end, head.data(), head.size()); err != noErr) return err;
  storage.mdatHeaderOffset = end + 8;
  storage.writeOffset = end + 16;
  storage.mdatOpen = true;
  noteEnd(storage, storage.writeOffset);
  return noErr;
}

OSErr StorageAppendSampleData(StorageRecord& storage, const void* data, size_t size, uint64_t* offset) {
  if (OSErr err = StorageOpenMdat(storage); err != noErr) return err;
  if (OSErr err = StorageWriteAt(storage, storage.writeOffset, data, size); err != noErr) return err;
  if (offset != nullptr) *offset = storage.writeOffset;
  storage.writeOffset += size;
  noteEnd(storage, storage.writeOffset);
  return noErr;
}

std::optional<MdatHeaderPatch> MdatHeaderFor(uint64_t mdatOffset, uint64_t end, bool wideBefore) {
  if (end < mdatOffset + 8) return std::nullopt;
  const uint64_t size = end - mdatOffset;
  MdatHeaderPatch patch;
  if (size <= atoms::kMax32BitSize) {
    patch.offset = mdatOffset;
    patch.bytes = AtomHeader(FourCC("mdat"), size);
    return patch;
  }
  if (!wideBefore || mdatOffset < 8) return std::nullopt;
  // The 16-byte header takes the place of 'wide' + the 8-byte header.
  patch.offset = mdatOffset - 8;
  patch.bytes = AtomHeader(FourCC("mdat"), size + 8);
  return patch;
}

OSErr StorageCloseMdat(StorageRecord& storage) {
  if (!storage.mdatOpen) return noErr;
  // StorageOpenMdat always puts a 'wide' atom before the 'mdat'.
  const auto patch = MdatHeaderFor(storage.mdatHeaderOffset, storage.writeOffset, true);
  if (!patch) return ioErr;
  if (OSErr err = StorageWriteAt(storage, patch->offset, patch->bytes.data(), patch->bytes.size()); err != noErr) {
    return err;
  }
  storage.mdatOpen = false;
  return noErr;
}

OSErr StorageWritePendingSamples(MovieRecord& movie, StorageRecord& storage) {
  for (auto& track : movie.tracks) {
    MediaRecord* media = track->media.get();
    if (media == nullptr || media->pending.empty()) continue;
    for (auto& data : media->pending) {
      if (data.chunkIndex >= media->chunks.size()) continue;
      uint64_t offset = 0;
      if (OSErr err = StorageAppendSampleData(storage, data.bytes.data(), data.bytes.size(), &offset);
          err != noErr) {
        return err;
      }
      ChunkRecord& chunk = media->chunks[data.chunkIndex];
      chunk.offset = offset;
      chunk.pending = false;
    }
    media->pending.clear();
  }
  return noErr;
}

OSErr StorageWriteMovieAtom(StorageRecord& storage, const std::vector<uint8_t>& moov) {
  if (!storage.writable || !storage.fd) return wrPermErr;
  if (OSErr err = StorageCloseMdat(storage); err != noErr) return err;
  uint64_t end = fileEnd(storage);
  uint64_t at = end;
  bool retireOld = false;
  if (storage.moovSize > 0) {
    const bool last = storage.moovOffset + storage.moovSize >= end;
    // Only a header that fits in the old one's place is written over it. A
    // larger one goes after the last atom, and the old header becomes free
    // space only once the new one is whole: a write that fails part way (a
    // full disk) leaves the file with the header it had.
    if (moov.size() == storage.moovSize || moov.size() + 8 <= storage.moovSize ||
        (last && moov.size() < storage.moovSize)) {
      at = storage.moovOffset;
    } else {
      retireOld = true;
    }
  }
  if (OSErr err = StorageWriteAt(storage, at, moov.data(), moov.size()); err != noErr) return err;
  if (retireOld) {
    uint8_t b[4];
    bytes::storeBE32(b, FourCC("free"));
    if (OSErr err = StorageWriteAt(storage, storage.moovOffset + 4, b, 4); err != noErr) return err;
  }
  if (at == storage.moovOffset && storage.moovSize > moov.size() && at + storage.moovSize < end) {
    const auto pad = AtomHeader(FourCC("free"), storage.moovSize - moov.size());
    if (OSErr err = StorageWriteAt(storage, at + moov.size(), pad.data(), pad.size()); err != noErr) return err;
  }
  const uint64_t oldEnd = storage.moovOffset + storage.moovSize;
  storage.moovOffset = at;
  storage.moovSize = moov.size();
  // A header that shrank at the end of the file leaves nothing after it.
  if (at + moov.size() < end && oldEnd >= end) {
    storage.logicalEnd = at + moov.size();
    if (::ftruncate(storage.fd.get(), static_cast<off_t>(storage.logicalEnd)) != 0) return fileio::StatusFromErrno(errno);
  } else {
    noteEnd(storage, at + moov.size());
  }
  return noErr;
}

// ---- Data references ------------------------------------------------------

OSErr QTNewDataReferenceFromFullPathCFString(const std::string& path, int32_t pathStyle, uint32_t flags,
                                             Handle* outDataRef, OSType* outDataRefType) {
  (void)flags;
  if (outDataRef != nullptr) *outDataRef = nullptr;
  if (outDataRef == nullptr || path.empty()) return SetMoviesError(paramErr);
  // Only POSIX paths (the native style here) are understood.
  if (pathStyle != kQTNativeDefaultPathStyle && pathStyle != 0) return SetMoviesError(paramErr);
  const std::vector<uint8_t> alias = MakeAliasRecord(fs_services::absolutePath(path));
  Handle h = nullptr;
  if (PtrToHand(alias.data(), &h, static_cast<Size>(alias.size())) != noErr || h == nullptr) {
    return SetMoviesError(memFullErr);
  }
  *outDataRef = h;
  if (outDataRefType != nullptr) *outDataRefType = AliasDataHandlerSubType;
  return SetMoviesError(noErr);
}

std::string GetDataReferencePath(Handle dataRef, OSType dataRefType) {
  if (dataRef == nullptr || *dataRef == nullptr) {
    SetMoviesError(paramErr);
    return "";
  }
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const auto* p = reinterpret_cast<const uint8_t*>(*dataRef);
  std::vector<uint8_t> data(p, p + size);
  SetMoviesError(noErr);
  if (dataRefType == AliasDataHandlerSubType) return AliasRecordPath(data).value_or("");
  if (dataRefType == URLDataHandlerSubType) {
    // Resolved the same way as a media's reference, without a movie folder.
    MediaRecord media;
    DataRefRecord ref;
    ref.type = URLDataHandlerSubType;
    ref.data = std::move(data);
    media.dataRefs.push_back(std::move(ref));
    return DataRefPath(media, 1).value_or("");
  }
  SetMoviesError(paramErr);
  return "";
}

// ---- Storage ---------------------------------------------------------------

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

  const std::vector<uint8_t> ftyp = atoms::FileTypeAtom();
  OSErr err = StorageWriteAt(*storage, 0, ftyp.data(), ftyp.size());
  if (err == noErr) {
    noteEnd(*storage, ftyp.size());
    err = StorageOpenMdat(*storage);
  }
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
  if (OSErr err = reader_internal::CheckAllSamplesRead(*theMovie, dh->path); err != noErr) return SetMoviesError(err);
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
