// The top-level atoms of movie files: found by a scan of their headers, and
// written through a storage -- the 'wide' + 'mdat' pair sample bytes stream
// into, its size patched on close, the 'moov' over the old one or after the
// last atom, and 'free' space.
#include "toolbox/FileLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FileIO.h"
#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"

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

// Walks top-level atoms through headerBytes(offset, n, out), which answers
// n header bytes at offset or false. Only the first 'moov' and the last atom
// are kept.
template <typename HeaderBytes>
TopLevelScan scanAtoms(uint64_t fileSize, HeaderBytes headerBytes, bool* complete) {
  *complete = true;
  TopLevelScan scan;
  uint64_t offset = 0;
  while (offset + 8 <= fileSize) {
    uint8_t header[16];
    if (!headerBytes(offset, 8, header)) {
      *complete = false;
      return scan;
    }
    atoms::AtomReader fields(header, 8, "top level");
    TopLevelAtom atom;
    atom.offset = offset;
    uint64_t size = fields.u32();
    atom.type = fields.u32();
    if (size == 1) {
      if (offset + 16 > fileSize || !headerBytes(offset + 8, 8, header + 8)) break;
      size = atoms::AtomReader(header + 8, 8, "top level").u64();
      atom.headerSize = 16;
    } else if (size == 0) {
      size = fileSize - offset;
    }
    if (size < atom.headerSize) break;  // not an atom: the rest is not read
    atom.size = size;
    if (atom.type == FourCC("moov") && !scan.moov) scan.moov = atom;
    if (atom.type == FourCC("moof") && size <= fileSize - offset) scan.hasMovieFragment = true;
    scan.last = atom;
    if (size > fileSize - offset) break;  // runs past the end of the file
    offset += size;
  }
  return scan;
}
}  // namespace

std::optional<TopLevelScan> ScanTopLevel(int fd, uint64_t fileSize, OSErr* status) {
  if (status != nullptr) *status = noErr;
  constexpr size_t kBlock = size_t{64} << 10;
  std::vector<uint8_t> block(kBlock);
  uint64_t blockStart = 0;
  size_t blockLength = 0;
  // n header bytes at offset (within the file), from the block in hand or
  // a new one read there.
  auto headerBytes = [&](uint64_t offset, size_t n, uint8_t* out) {
    if (offset < blockStart || offset + n > blockStart + blockLength) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(kBlock, fileSize - offset));
      size_t got = 0;
      const OSErr err = fileio::readUpTo(fd, offset, block.data(), want, &got);
      if (got < n) {
        // Fewer bytes than the size taken at the start: the file shrank.
        if (status != nullptr) *status = err != noErr ? err : OSErr{eofErr};
        return false;
      }
      blockStart = offset;
      blockLength = got;
    }
    std::memcpy(out, block.data() + (offset - blockStart), n);
    return true;
  };
  bool complete = true;
  TopLevelScan scan = scanAtoms(fileSize, headerBytes, &complete);
  if (!complete) return std::nullopt;
  return scan;
}


TopLevelScan ScanTopLevelBytes(const uint8_t* data, size_t size) {
  bool complete = true;
  return scanAtoms(
      size,
      [&](uint64_t offset, size_t n, uint8_t* out) {
        std::memcpy(out, data + offset, n);
        return true;
      },
      &complete);
}

OSErr StorageStartFile(StorageRecord& storage) {
  const std::vector<uint8_t> ftyp = atoms::FileTypeAtom();
  if (OSErr err = StorageWriteAt(storage, 0, ftyp.data(), ftyp.size()); err != noErr) return err;
  noteEnd(storage, ftyp.size());
  return StorageOpenMdat(storage);
}

OSErr StorageWriteAt(StorageRecord& storage, uint64_t offset, const void* data, size_t size) {
  if (!storage.fd) return paramErr;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const size_t piece = std::min(size, kWritePiece);
    if (OSErr err = fileio::writeAll(storage.fd.get(), offset, p, piece); err != noErr) {
      if (storage.deferredError == noErr) {
        storage.deferredError = err;
        storage.writeErrno = errno;
      }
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
  if (storage.output) storage.output->wroteUpTo(storage.writeOffset);
  return noErr;
}

OSErr StorageAppendSampleRange(StorageRecord& storage, const fileio::CopySource& source, uint64_t srcOffset,
                               uint64_t size, uint64_t* offset, fileio::CopyObserver* observer) {
  if (!storage.fd) return paramErr;
  if (OSErr err = StorageOpenMdat(storage); err != noErr) return err;
  if (!storage.copier) storage.copier = std::make_unique<fileio::RangeCopier>(storage.fd.get());
  uint64_t at = storage.writeOffset;
  uint64_t shared = 0;
  // Where the blocks can be shared, the sample lies as far past a block
  // boundary as it does in its file, and the blocks around it are shared:
  // the bytes before it in its first block (a frame's header) become
  // unreferenced bytes of 'mdat'. Every other sample follows the previous
  // one, as does this one when its blocks turn out not to be shared.
  const uint64_t block = observer == nullptr ? storage.copier->shareBlockSize(source) : 0;
  // A large sample copied (not shared) starts on a page: the copy's writes
  // then fill whole pages of the page cache, and take it to the floor of a
  // plain copy loop (60 2K frames on ext4, --no-sync: 0.51 s against 0.77 s
  // at the unaligned offsets, the loop 0.50 s). The padding, at most 4 KiB
  // before a sample of at least 1 MiB, is a hole inside 'mdat'; smaller
  // samples stay back to back, where it would cost space and gain nothing.
  constexpr uint64_t kPage = 4096;
  constexpr uint64_t kPageAlignedFrom = uint64_t{1} << 20;
  if (block == 0 && size >= kPageAlignedFrom) at = (at + kPage - 1) / kPage * kPage;
  if (block > 0 && size >= block) {
    const uint64_t around = (at + block - 1) / block * block + srcOffset % block;
    shared = storage.copier->shareAround(source, srcOffset, around, size);
    if (shared > 0) at = around;
  }
  bool writeFailed = false;
  if (OSErr err = shared == size ? OSErr{noErr}
                                 : storage.copier->copy(source, srcOffset + shared, at + shared, size - shared,
                                                        &writeFailed, observer);
      err != noErr) {
    if (writeFailed && storage.deferredError == noErr) {
      storage.deferredError = err;
      storage.writeErrno = errno;
    }
    return err;
  }
  if (offset != nullptr) *offset = at;
  storage.writeOffset = at + size;
  noteEnd(storage, storage.writeOffset);
  if (storage.output) {
    storage.output->wroteUpTo(storage.writeOffset);
    // The movie now holds that file's bytes: it is placed no more readable.
    if (source.mode != 0) {
      storage.output->limitModeTo(static_cast<mode_t>(source.mode));
    } else {
      storage.output->limitModeToSource(source.fd);
    }
  }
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
  storage.headerWritten = false;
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
    // A file updated in place (not one still being written beside its
    // path): the new header reaches the disk before the old one is given
    // up, so that a power cut between the two leaves a file with a header.
    if (!storage.output && !fileio::flushToDisk(storage.fd.get())) {
      storage.writeErrno = errno;
      return fileio::StatusFromErrno(errno);
    }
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
  storage.headerWritten = true;
  return noErr;
}
