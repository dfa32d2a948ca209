// The in-memory movie shared by the writing and the reading side of the
// toolbox: the records of what a 'moov' atom describes, plus the storage a
// movie is being written to. Writers fill them as calls arrive and
// MoovWriter serialises them; MoovReader parses a file into them. Nothing
// outside src/toolbox/ (but its tests and the movie fuzzer) includes this
// header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/RangeCopy.h"
#include "platform/OutputFile.h"
#include "toolbox/Toolbox.h"

// Records the status of the latest call for GetMoviesError; answers it.
OSErr SetMoviesError(OSErr err);
// The same, with the cause in words for GetMoviesErrorText.
OSErr SetMoviesErrorText(OSErr err, std::string text);

// Seconds between 1904-01-01 UTC, from which movie headers and alias
// records count their times, and 1970-01-01.
constexpr uint64_t kSecondsFrom1904To1970 = 2082844800u;
// The current time as movie headers count it.
uint64_t MovieTimeNow();

// Exact products of 64-bit times and time scales.
__extension__ typedef __int128 Int128;

// Entries a media's data reference list can hold (see kMaxDataRefIndex).
constexpr size_t kMaxDataRefs = kMaxDataRefIndex;

// Media whose samples are pictures (the 'eyes' characteristic).
inline bool IsVisualMedia(OSType mediaType) { return mediaType == VideoMediaType || mediaType == MPEGMediaType; }

// A run of samples stored contiguously in one data reference and described
// by one sample description.
struct ChunkRecord {
  uint64_t offset = 0;            // absolute offset in the referenced file
  uint32_t firstSample = 0;       // index (from 0) of its first sample
  uint32_t sampleCount = 0;
  uint32_t descriptionIndex = 1;  // from 1, into MediaRecord::descriptions
  uint64_t byteSize = 0;          // bytes of all its samples (0 when not known)
  bool pending = false;           // its bytes are in MediaRecord::pending, not in a file
};

struct TimeToSampleRun {
  uint32_t count = 0;
  uint32_t duration = 0;
};

// A run of samples whose presentation time is their decode time plus the
// same offset ('ctts'); the offset is stored as read (signed in a version 1
// table, and in practice in version 0 ones too).
struct CompositionOffsetRun {
  uint32_t count = 0;
  uint32_t offset = 0;
};

struct EditRecord {
  int64_t trackDuration = 0;  // movie time scale
  int64_t mediaTime = 0;      // media time scale; -1 for an empty edit
  Fixed rate = 0x00010000;
};

struct DataRefRecord {
  OSType type = AliasDataHandlerSubType;
  uint32_t flags = 0;          // 1: the data are in the movie's own file
  std::vector<uint8_t> data;   // alias record or URL; empty for a self reference
  // The st_mode of the file it names, as the look of whoever made the
  // reference found it (a frame just checked); none when not looked at.
  std::optional<uint32_t> lookedAtMode;
  bool isSelf() const { return (flags & 1) != 0; }
};

struct MediaHandlerRecord {
  MediaRecord* media = nullptr;
  int32_t timeCodeFlags = tcdfShowTimeCode;  // display flags of a timecode media
};

// Sample bytes added to a movie that has no storage to write them to yet
// (a movie opened for inspection): kept until the movie is written.
struct PendingSampleData {
  uint32_t chunkIndex = 0;
  std::vector<uint8_t> bytes;
};

struct MediaRecord {
  TrackRecord* track = nullptr;
  OSType mediaType = 0;
  TimeScale timeScale = 600;
  uint16_t language = 0;
  uint16_t quality = 0;
  std::string handlerName;
  OSType dataHandlerSubType = AliasDataHandlerSubType;
  // Entry i is data reference index i + 1.
  std::vector<DataRefRecord> dataRefs;
  // Index of the self reference made for the media's own data; 0 until needed.
  uint16_t selfDataRefIndex = 0;
  // Entry i is sample description index i + 1, in stored form.
  std::vector<std::vector<uint8_t>> descriptions;
  std::vector<ChunkRecord> chunks;
  std::vector<uint32_t> sampleSizes;          // one per sample
  std::vector<TimeToSampleRun> timeToSample;  // compact runs
  std::vector<uint32_t> nonSyncSamples;       // indexes (from 0) of samples that are not sync samples
  // Composition offsets ('ctts') as read, with the table's version and
  // flags; empty when samples are presented in decode order.
  std::vector<CompositionOffsetRun> compositionOffsets;
  uint32_t compositionOffsetsVersionFlags = 0;
  // Atoms the reader does not interpret, whole as stored, in file order,
  // written back as they are: of the sample table ('sdtp', 'stps', 'sgpd',
  // 'sbgp', 'cslg', ...), of the media information ('minf') and of the
  // media ('mdia').
  std::vector<std::vector<uint8_t>> keptSampleTableAtoms;
  std::vector<std::vector<uint8_t>> keptMediaInfoAtoms;
  std::vector<std::vector<uint8_t>> keptMediaAtoms;
  // The number of samples the composition offsets and the kept sample
  // table atoms describe, one by one: the media's count when it was read.
  uint64_t keptTablesSampleCount = 0;
  bool hasPerSampleTablesKept() const { return !compositionOffsets.empty() || !keptSampleTableAtoms.empty(); }
  std::vector<PendingSampleData> pending;
  // Media-level info read from 'vmhd'/'gmhd' and friends, kept for rewriting.
  std::vector<uint8_t> mediaInfoHeader;  // whole atom as read ('vmhd', 'smhd', 'gmhd', ...), empty: default
  bool editing = false;
  // Samples the file holds but the reader left out (more of one size than
  // it keeps): a movie written from this one would lose them.
  uint64_t samplesNotRead = 0;
  MediaHandlerRecord handler;
  // Caches of the reading side, made on first use and checked against the
  // tables on every use: the time search index (Timeline.cpp), the file
  // the last sample was read from (SampleReading.cpp) and where the last
  // located sample lay (SampleTables.cpp). A copy starts
  // without. They change on reads, so one media is read by one thread at a
  // time (see Toolbox.h).
  struct CacheSlot {
    std::shared_ptr<void> index;
    CacheSlot() = default;
    CacheSlot(const CacheSlot&) {}
    CacheSlot& operator=(const CacheSlot&) {
      index.reset();
      return *this;
    }
  };
  mutable CacheSlot searchIndex;
  mutable CacheSlot sampleFile;
  mutable CacheSlot sampleCursor;

  uint64_t sampleCount() const { return sampleSizes.size(); }
  int64_t duration() const;  // sum of the sample durations, media time scale
  // Index (from 1) of the self reference, made (appended after every entry
  // already there) when first needed; 0 when the kMaxDataRefs entries are used up.
  uint16_t ensureSelfDataRef();
};

struct TrackReference {
  OSType type = 0;
  std::vector<uint32_t> trackIDs;
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  uint32_t trackID = 0;
  uint32_t headerFlags = 0x0F;  // enabled, in movie, in preview, in poster
  Fixed width = 0;
  Fixed height = 0;
  int16_t volume = 0;
  int16_t layer = 0;
  int16_t alternateGroup = 0;
  int32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  std::vector<EditRecord> edits;
  std::vector<TrackReference> references;
  std::vector<uint8_t> userData;  // raw 'udta' payload, kept as read
  // Track atoms the reader does not interpret ('tapt', 'load', 'meta', ...),
  // whole as stored, written back as they are.
  std::vector<std::vector<uint8_t>> keptAtoms;
  std::unique_ptr<MediaRecord> media;

  bool enabled() const { return (headerFlags & 1) != 0; }
  int64_t duration() const;  // sum of the edit durations, movie time scale
};

struct MovieRecord {
  TimeScale timeScale = 600;
  Fixed preferredRate = 0x00010000;
  int16_t preferredVolume = 0x0100;
  int32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  Rect box;
  uint32_t nextTrackID = 1;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
  std::vector<uint8_t> userData;  // raw 'udta' payload
  // The header announces movie fragments ('mvex'): samples in 'moof' atoms
  // that the reader does not read, and a movie written from it would lose.
  bool hasFragments = false;
  // The file read holds a top-level 'moof' (with or without an 'mvex'):
  // what the file says, not carried into a movie written from it.
  bool fileHasMovieFragment = false;
  // Movie header atoms the reader does not interpret ('meta', 'iods', ...),
  // whole as stored, written back as they are.
  std::vector<std::vector<uint8_t>> keptAtoms;
  // The file the movie came from or is being written to (its default data
  // reference and the file its self references name).
  std::string filePath;
  StorageRecord* storage = nullptr;  // set while the movie is being written
  // Seconds since 1904-01-01 UTC; 0 means "now" when the header is written.
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  int64_t duration() const;          // longest track, movie time scale
};

// An open movie file being written or updated.
struct StorageRecord {
  std::string path;
  fileio::UniqueFd fd;
  OSType creator = 0;
  bool writable = false;
  Movie movie = nullptr;            // the movie whose own data go here
  uint64_t mdatHeaderOffset = 0;    // where the open 'mdat' header starts (an 8-byte 'wide' before it)
  uint64_t writeOffset = 0;         // next byte of sample data
  bool mdatOpen = false;
  uint64_t moovOffset = 0;          // header already in the file (update in place)
  uint64_t moovSize = 0;
  OSErr deferredError = noErr;      // first write failure, reported on close
  uint64_t logicalEnd = 0;          // end of the last atom written; 0 when not known
  // Copies sample bytes from other files into this one; made with the
  // first such sample.
  std::unique_ptr<fileio::RangeCopier> copier;
  // A new file is written here, beside path, and takes its place on close.
  std::unique_ptr<fs_services::OutputFile> output;
  bool replaceExisting = true;      // what may be at path when the new file takes its place
  int writeErrno = 0;               // errno of the first write failure
  bool headerWritten = false;       // the latest 'moov' written went in whole
  uint64_t originalEnd = 0;         // an existing file opened for an update: where its atoms ended
};
