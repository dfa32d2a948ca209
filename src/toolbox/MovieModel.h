// The in-memory movie shared by the writing and the reading side of the
// toolbox: what a 'moov' atom describes, plus the storage a movie is being
// written to. Writers fill it as calls arrive and serialise it; the reader
// parses a file into it. Nothing outside src/toolbox/ includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "toolbox/Toolbox.h"

// Records the status of the latest call for GetMoviesError; answers it.
OSErr SetMoviesError(OSErr err);

// Seconds between 1904-01-01 UTC, from which movie headers and alias
// records count their times, and 1970-01-01.
constexpr uint64_t kSecondsFrom1904To1970 = 2082844800u;
// The current time as movie headers count it.
uint64_t MovieTimeNow();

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

struct EditRecord {
  int64_t trackDuration = 0;  // movie time scale
  int64_t mediaTime = 0;      // media time scale; -1 for an empty edit
  Fixed rate = 0x00010000;
};

struct DataRefRecord {
  OSType type = AliasDataHandlerSubType;
  uint32_t flags = 0;          // 1: the data are in the movie's own file
  std::vector<uint8_t> data;   // alias record or URL; empty for a self reference
  bool isSelf() const { return (flags & 1) != 0; }
};
// A data reference of the type made from a caller's handle: its bytes
// copied; an alias without bytes names the movie's own file.
DataRefRecord DataRefFromHandle(Handle dataRef, OSType type);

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
  std::vector<PendingSampleData> pending;
  // Media-level info read from 'vmhd'/'gmhd' and friends, kept for rewriting.
  std::vector<uint8_t> mediaInfoHeader;  // whole atom as read ('vmhd', 'smhd', 'gmhd', ...), empty: default
  bool editing = false;
  // Samples the file holds but the reader left out (more of one size than
  // it keeps): a movie written from this one would lose them.
  uint64_t samplesNotRead = 0;
  MediaHandlerRecord handler;
  // Time search index of the reading side (Timeline.cpp), made on first
  // use and checked against the tables on every use. A copy starts without.
  struct SearchIndexSlot {
    std::shared_ptr<void> index;
    SearchIndexSlot() = default;
    SearchIndexSlot(const SearchIndexSlot&) {}
    SearchIndexSlot& operator=(const SearchIndexSlot&) {
      index.reset();
      return *this;
    }
  };
  mutable SearchIndexSlot searchIndex;

  uint64_t sampleCount() const { return sampleSizes.size(); }
  int64_t duration() const;  // sum of the sample durations, media time scale
  // Index (from 1) of the self reference, made (appended after every entry
  // already there) when first needed; 0 when the 65535 entries are used up.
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
  // The file the movie came from or is being written to (its default data
  // reference and the file its self references name).
  std::string filePath;
  StorageRecord* storage = nullptr;  // set while the movie is being written
  // Seconds since 1904-01-01 UTC; 0 means "now" when the header is written.
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  int64_t duration() const;          // longest track, movie time scale
};

// A user data list: items of a type, each with text entries by region code
// (language). Stored form of an item: u32 size, type, then per entry u16
// text length, u16 language, the text.
struct UserDataRecord {
  struct TextEntry {
    int16_t region = 0;
    std::vector<uint8_t> text;
  };
  struct Item {
    OSType type = 0;
    std::vector<TextEntry> texts;
  };
  std::vector<Item> items;
};
// The items one after another in stored form (no 'udta' header).
// No value when an item would pass 4 GiB.
std::optional<std::vector<uint8_t>> SerializeUserDataItems(const UserDataRecord& userData);
// Reads stored items (as written by SerializeUserDataItems) until the bytes
// end, a size of 0 or a damaged item; no value when nothing could be read.
std::optional<UserDataRecord> ParseUserDataItems(const uint8_t* data, size_t size);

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
};

// ---- Storage helpers (file writing) --------------------------------------

// Writes all bytes at offset (retrying short writes). A failure is also
// remembered as the storage's deferred error.
OSErr StorageWriteAt(StorageRecord& storage, uint64_t offset, const void* data, size_t size);
// Starts a 'wide' + 'mdat' pair at the end of the file unless one is open.
OSErr StorageOpenMdat(StorageRecord& storage);
// Appends sample bytes to the open 'mdat' (opening one if needed); *offset
// is where they went.
OSErr StorageAppendSampleData(StorageRecord& storage, const void* data, size_t size, uint64_t* offset);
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

// ---- Shared helpers between the writing and reading sides ----------------

// Serialises the movie as a complete 'moov' atom. storagePath is the file the
// atom will live in, for self references and relative alias levels.
std::vector<uint8_t> BuildMovieAtom(const MovieRecord& movie, const std::string& storagePath);

// Parses a movie file into a new movie; every size is checked against its
// parent, nothing is allocated from a size that the file does not back.
OSErr ParseMovieFile(const std::string& path, std::unique_ptr<MovieRecord>* outMovie);
// The same from the bytes of a whole movie file held in memory (the movie
// has no file path); name stands for the file in messages.
OSErr ParseMovieBytes(const uint8_t* data, size_t size, const std::string& name,
                      std::unique_ptr<MovieRecord>* outMovie);

// Alias records: made from an absolute path; resolved to a path (relative
// levels are worked out from the folder of the movie file that holds them).
std::vector<uint8_t> MakeAliasRecord(const std::string& absolutePath);
std::optional<std::string> ResolveAliasRecord(const std::vector<uint8_t>& alias, const std::string& movieFilePath);
// Rewrites an alias record's level fields for a movie stored at movieFilePath.
std::vector<uint8_t> AliasRecordForMovieAt(const std::vector<uint8_t>& alias, const std::string& movieFilePath);
// The absolute POSIX path an alias record names, without looking at the file
// system (tag 18 with its mount point, else the HFS path of tag 2).
std::optional<std::string> AliasRecordPath(const std::vector<uint8_t>& alias);

// The path a media's data reference names (the movie file for a self reference).
std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex);

// Locates sample k (from 0): its chunk, offset in its file and size.
struct SampleLocation {
  uint32_t chunkIndex = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t descriptionIndex = 1;
  int64_t startTime = 0;  // media time
  uint32_t duration = 0;
};
std::optional<SampleLocation> LocateSample(const MediaRecord& media, uint64_t sampleIndex);
// Sample covering a media time; no value when the time lies outside the media.
std::optional<uint64_t> SampleAtMediaTime(const MediaRecord& media, int64_t mediaTime);
