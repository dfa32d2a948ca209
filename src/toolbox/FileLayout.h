// The layout of a movie file on disk: its top-level atoms ('ftyp', 'wide',
// 'mdat', 'moov', 'free'), found by a scan and written through a storage.
//
// Layout of a new file: 'ftyp' (20 bytes), 'wide' (8), 'mdat' whose size is
// patched on close (0, "to the end of the file", until then), the samples,
// then 'moov'. The 'wide' atom lets the 'mdat' header grow to 16 bytes in
// place when the data pass 4 GiB.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include "toolbox/MovieModel.h"

// Scans a file's top-level atoms for the first 'moov' and the last atom
// (sizes as stored: an atom's actual extent). Only these are kept, whatever
// the number of atoms, and the headers are read in blocks, so a file of
// millions of tiny atoms costs neither memory nor a read call per atom.
struct TopLevelAtom {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t headerSize = 8;
};
struct TopLevelScan {
  std::optional<TopLevelAtom> moov;  // the first
  std::optional<TopLevelAtom> last;
  bool hasMovieFragment = false;  // a whole top-level 'moof'
};
// No value when a header could not be read; *status (if given) then says why
// (eofErr: the file ended before fileSize).
std::optional<TopLevelScan> ScanTopLevel(int fd, uint64_t fileSize, OSErr* status = nullptr);
// The same over the bytes of a whole file held in memory.
TopLevelScan ScanTopLevelBytes(const uint8_t* data, size_t size);

// ---- Writing ---------------------------------------------------------------

// Writes the start of a new file: 'ftyp', then 'wide' + an open 'mdat'.
OSErr StorageStartFile(StorageRecord& storage);
// Writes all bytes at offset (retrying short writes). A failure is also
// remembered as the storage's deferred error.
OSErr StorageWriteAt(StorageRecord& storage, uint64_t offset, const void* data, size_t size);
// Starts a 'wide' + 'mdat' pair at the end of the file unless one is open.
OSErr StorageOpenMdat(StorageRecord& storage);
// Appends sample bytes to the open 'mdat' (opening one if needed); *offset
// is where they went.
OSErr StorageAppendSampleData(StorageRecord& storage, const void* data, size_t size, uint64_t* offset);
// Appends size bytes at srcOffset of another file (a frame's pixel data) to
// the open 'mdat' without passing them through memory where the file
// systems allow: where the two files can share blocks and srcOffset is on a
// block boundary, the sample starts on one too (the gap before it stays
// inside the 'mdat', unreferenced), so its blocks are shared rather than
// copied. *offset is where the bytes went. A failure to write is also
// remembered as the storage's deferred error; one to read the source is
// not (the movie is whole without the sample). An observer sees every byte
// as it passes through memory; nothing is shared then, and the sample goes
// right after the one before.
OSErr StorageAppendSampleRange(StorageRecord& storage, const fileio::CopySource& source, uint64_t srcOffset,
                               uint64_t size, uint64_t* offset, fileio::CopyObserver* observer = nullptr);
// The header that closes an 'mdat' whose header starts at mdatOffset and
// whose data end at end: a 32-bit size patched at mdatOffset, or, past
// 4 GiB and with a 'wide' atom before it, a 16-byte 64-bit header written
// over 'wide' + 'mdat'. No value when the size can't be stored.
struct MdatHeaderPatch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};
std::optional<MdatHeaderPatch> MdatHeaderFor(uint64_t mdatOffset, uint64_t end, bool wideBefore);
// Patches the open 'mdat' size and closes it.
OSErr StorageCloseMdat(StorageRecord& storage);
// Writes sample bytes kept in memory (PendingSampleData) of every media of
// the movie into the storage's 'mdat' and fixes their chunk offsets.
OSErr StorageWritePendingSamples(MovieRecord& movie, StorageRecord& storage);
// Closes the 'mdat' and writes a 'moov' atom: over the previous one when it
// fits (the rest becomes 'free'), else at the end of the file with the old
// one turned into 'free'.
OSErr StorageWriteMovieAtom(StorageRecord& storage, const std::vector<uint8_t>& moov);
