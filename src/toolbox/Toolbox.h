// The movie toolbox of this system: the one layer through which movies are
// created, written, opened and read. Movies follow the QuickTime File Format.
//
// Statuses: those of platform/Status.h (0 success, negative failure). Calls
// that answer no status record one that GetMoviesError answers.
//
// Threads: the toolbox keeps no state shared between movies apart from the
// handles' memory, and the status GetMoviesError answers is kept per thread.
// Different movies may be used on different threads at the same time. One
// movie, with its tracks, media, media handlers and its storage, is used by
// one thread at a time: reading calls (GetMediaSample, the interesting-time
// calls, TrackTimeToMediaTime, TCGetTimeCodeAtTime) change caches kept with
// each media -- a time search index and the file the last sample was read
// from, held open -- so even two readers of one movie need a lock between
// them. A movie may be handed from one thread to another between calls.
// NewMovieFromPath, the data reference calls on handles, the user data calls
// on separate lists and the sample description extension calls on separate
// descriptions run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FixedMath.h"
#include "platform/Memory.h"
#include "platform/RangeCopy.h"
#include "platform/Types.h"
#include "toolbox/ImageDescription.h"

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
struct MediaHandlerRecord;
struct StorageRecord;
struct UserDataRecord;

using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;
using MediaHandler = MediaHandlerRecord*;
using DataHandler = StorageRecord*;
using UserData = UserDataRecord*;

// Data reference types.
constexpr OSType AliasDataHandlerSubType = FourCC("alis");
constexpr OSType URLDataHandlerSubType = FourCC("url ");

// Media and track types.
constexpr OSType VideoMediaType = FourCC("vide");
constexpr OSType TimeCodeMediaType = FourCC("tmcd");
constexpr OSType MPEGMediaType = FourCC("MPEG");
constexpr OSType ClosedCaptionMediaType = FourCC("clcp");
constexpr OSType kTimeCodeTrackReference = FourCC("tmcd");

enum : int32_t { kQTNativeDefaultPathStyle = -1 };
enum : int16_t { smSystemScript = -1, smCurrentScript = -2 };

// CreateMovieStorage flags.
enum : uint32_t {
  createMovieFileDeleteCurFile = 0x80000000u,
  createMovieFileDontCreateMovie = 0x40000000u,
  createMovieFileDontOpenFile = 0x20000000u,
  createMovieFileDontCreateResFile = 0x10000000u,
  // This system's own: the new file waits for the disk only when it
  // replaces one (fs_services::Durability::FlushedWhenReplacing).
  createMovieFileFlushOnlyToReplace = 0x08000000u,
};
// OpenMovieStorage flags.
enum : int32_t { kDataHCanRead = 1 << 0, kDataHCanWrite = 1 << 3 };
// FlattenMovieDataToDataRef flags.
enum : int32_t {
  flattenAddMovieToDataFork = 1 << 0,
  flattenForceMovieResourceBeforeMovieData = 1 << 6,
};
// GetMovieIndTrackType flags.
enum : int32_t {
  movieTrackMediaType = 1 << 0,
  movieTrackCharacteristic = 1 << 1,
  movieTrackEnabledOnly = 1 << 2,
};
// Interesting time flags.
enum : int16_t {
  nextTimeMediaSample = 1 << 0,
  nextTimeMediaEdit = 1 << 1,
  nextTimeTrackEdit = 1 << 2,
  nextTimeSyncSample = 1 << 3,
  nextTimeStep = 1 << 4,
  nextTimeEdgeOK = 1 << 14,
  nextTimeIgnoreActiveSegment = static_cast<int16_t>(1 << 15),
};
// Sample flags.
enum : int16_t { mediaSampleNotSync = 1 << 0 };

// Status of the last toolbox call on this thread.
OSErr GetMoviesError();
// Its cause in words when the call knew more than the status says ("can't
// write /m.mov: no space left on device"); empty otherwise.
const std::string& GetMoviesErrorText();

// ---- Storage -------------------------------------------------------------
// A data reference for a file path (type 'alis'): an alias record that
// readers follow to the file. The handle is the caller's to release.
OSErr NewDataReferenceFromFullPath(const std::string& path, int32_t pathStyle, uint32_t flags,
                                             Handle* outDataRef, OSType* outDataRefType);
// The path a data reference names ("" when it names none).
std::string GetDataReferencePath(Handle dataRef, OSType dataRefType);
// Creates the file and, unless newMovie is null, an empty movie whose own
// media data go into it. Sample bytes are written as they are added.
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag,
                         uint32_t createMovieFileFlags, DataHandler* outDataHandler, Movie* newMovie);
// Opens an existing movie file for updating (flags kDataHCanRead|kDataHCanWrite).
OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, int32_t flags, DataHandler* outDataHandler);
// Writes the movie's header into the storage.
OSErr AddMovieToStorage(Movie theMovie, DataHandler dh);
// Replaces the movie's header in the storage with the movie as it is now.
OSErr UpdateMovieInStorage(Movie theMovie, DataHandler dh);
// Completes (sizes patched, data flushed) and closes the file. A file that
// CreateMovieStorage made is written beside its path and takes the path's
// place only here, once it is whole; after a failure it is removed and the
// path keeps what it had.
OSErr CloseMovieStorage(DataHandler dh);
// The file the storage's bytes are going into now: for a file that
// CreateMovieStorage made, the temporary file beside its path until it is
// closed; "" for none.
std::string GetStorageFilePath(DataHandler dh);
// How the new file takes its path's place.
enum MovieFileCommit : int32_t {
  kMovieFileReplace = 0,         // whatever file or link is there (as CloseMovieStorage)
  kMovieFileIfNothingThere = 1,  // only when nothing is there; else the new file is dropped
  kMovieFileDrop = 2,            // never: the new file is removed
};
struct MovieFileOutcome {
  bool placed = false;              // the new file is at the path now
  uint64_t device = 0, inode = 0;   // its identity, when placed
  bool pathHeldAFile = false;       // something was at the path when the file was created
  bool clashed = false;             // another program put its file at the path meanwhile
  std::string problem;              // why it is not placed, naming the cause
};
// CloseMovieStorage with the caller's choice; *outcome (when given) says
// what became of the file.
OSErr CloseMovieStorageCommitting(DataHandler dh, MovieFileCommit how, MovieFileOutcome* outcome);
void DisposeMovie(Movie theMovie);

// Opens a movie file for reading; the stand-in for the platform's movie
// object. The movie's default data reference is the file.
OSErr NewMovieFromPath(const std::string& path, Movie* outMovie);
// Whether the movie read holds movie fragments: an 'mvex' in its header, or
// a top-level 'moof' in its file (noted when the file was read).
bool MovieHasFragments(Movie theMovie);
OSErr GetMovieDefaultDataRef(Movie theMovie, Handle* outDataRef, OSType* outDataRefType);
// Writes a self-contained copy of the movie, all media data included.
Movie FlattenMovieDataToDataRef(Movie theMovie, int32_t movieFlattenFlags, Handle dataRef, OSType dataRefType,
                                OSType creator, int16_t scriptTag, uint32_t createMovieFileFlags);
// The movie's header data (a 'moov' atom) into the handle, which is resized.
OSErr PutMovieIntoHandle(Movie theMovie, Handle publicMovie);
// True when the file at path is the movie's own file or a file that one of
// its media's data references names: writing a new movie there would destroy
// media data the movie still reads. Saving and flattening refuse such a
// target with fBsyErr.
bool MovieUsesFileAtPath(Movie theMovie, const std::string& path);
// Writes the movie's header into a new storage while its media data stay
// where they are: data held in the movie's own file are referred to by an
// alias of that file, so the new file plays the original's media. A media
// holding samples kept in memory (added to a movie opened for reading) is
// written whole into the new file, its samples from the movie's own file
// copied, so that each track's data lie in one file.
OSErr AddMovieToStorageReferencingMedia(Movie theMovie, DataHandler dh);

// ---- Structure -----------------------------------------------------------
void SetMovieTimeScale(Movie theMovie, TimeScale timeScale);
TimeScale GetMovieTimeScale(Movie theMovie);
TimeValue GetMovieDuration(Movie theMovie);
void GetMovieBox(Movie theMovie, Rect* boxRect);
void SetMovieBox(Movie theMovie, const Rect* boxRect);
void MoviesTask(Movie theMovie, long maxMilliSecToUse);

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, int16_t trackVolume);
long GetMovieTrackCount(Movie theMovie);
Track GetMovieIndTrack(Movie theMovie, long index);
Track GetMovieIndTrackType(Movie theMovie, long index, OSType trackType, long flags);
Movie GetTrackMovie(Track theTrack);
Media GetTrackMedia(Track theTrack);
TimeValue GetTrackDuration(Track theTrack);
void SetTrackEnabled(Track theTrack, bool isEnabled);
bool GetTrackEnabled(Track theTrack);
OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, long* addedIndex);
Track GetTrackReference(Track theTrack, OSType refType, long index);
OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate);
// The media time the track plays at a movie time; -1 where it has none.
TimeValue TrackTimeToMediaTime(TimeValue value, Track theTrack);

// dataRef null (type 0): the media's own data go into the movie's file.
Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType);
TimeValue GetMediaDuration(Media theMedia);
TimeScale GetMediaTimeScale(Media theMedia);
long GetMediaSampleCount(Media theMedia);
long GetMediaSampleDescriptionCount(Media theMedia);
// Replaces the handle's contents with the index-th (from 1) description.
OSErr GetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH);
// mediaType out; name and creator may be null.
void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, std::string* name, OSType* creatorManufacturer);
MediaHandler GetMediaHandler(Media theMedia);
OSErr MediaHasCharacteristic(MediaHandler mh, OSType characteristic, bool* hasIt);
OSErr MediaGetPublicInfo(MediaHandler mh, OSType infoSelector, void* infoDataPtr, long* ioDataSize);

// ---- Samples -------------------------------------------------------------
OSErr BeginMediaEdits(Media theMedia);
OSErr EndMediaEdits(Media theMedia);
// Writes size bytes of dataIn from inOffset into the movie file at once.
// A description with data reference index 0 is stored naming the media's
// own data; a description that differs from the current one becomes a new
// sample description entry.
OSErr AddMediaSample(Media theMedia, Handle dataIn, long inOffset, unsigned long size,
                     TimeValue durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     long numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime);
// The same with the bytes taken from size bytes at srcOffset of another open
// file (a frame's pixel data) instead of memory: the movie file gets them
// without their passing through this process where the file systems allow
// (shared blocks, the kernel's copy). eofErr when the file ends before
// them; the media is then as it was. An observer (a checksum) is shown
// every byte, in order, as it passes through memory, which they then all do.
OSErr AddMediaSampleFromFile(Media theMedia, const fileio::CopySource& source, uint64_t srcOffset,
                             unsigned long size, TimeValue durationPerSample,
                             SampleDescriptionHandle sampleDescriptionH, long numberOfSamples, int16_t sampleFlags,
                             TimeValue* sampleTime, fileio::CopyObserver* observer = nullptr);
// Whether a write into the media's movie file has failed (the first failure
// is reported when the file is closed): a sample that could not be added
// then failed at the movie's end, not at its source's.
bool MediaStorageWriteFailed(Media theMedia);
// The largest data reference index: sample descriptions name theirs in 16
// bits.
constexpr uint32_t kMaxDataRefIndex = 65535;
// Adds a data reference to the media; *index is its number, from 1. Indexes
// past kMaxDataRefIndex cannot be named by a sample description and are
// refused.
OSErr AddMediaDataRef(Media theMedia, int16_t* index, Handle dataRef, OSType dataRefType);
// The same for an 'alis' reference to the regular file at path, which the
// caller has just looked at: its inode, modification time (seconds since
// 1970) and st_mode as that look found them. The file is not looked at
// again, neither now nor when the movie is written (its mode as given then
// limits the movie file's; a reference movie makes one per frame).
OSErr AddMediaFileDataRef(Media theMedia, int16_t* index, const std::string& path, uint64_t inode, int64_t modified,
                          uint32_t mode);
long GetMediaDataRefCount(Media theMedia);
OSErr GetMediaDataRef(Media theMedia, int16_t index, Handle* dataRef, OSType* dataRefType);
// A sample at a byte range of the data reference the description names.
OSErr AddMediaSampleReference(Media theMedia, int64_t dataOffset, unsigned long size,
                              TimeValue durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                              long numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime);
// Reads the sample covering a media time; dataOut is resized to hold it.
OSErr GetMediaSample(Media theMedia, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples,
                     int16_t* sampleFlags);
void GetMovieNextInterestingTime(Movie theMovie, int16_t interestingTimeFlags, int16_t numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);
void GetMediaNextInterestingTime(Media theMedia, int16_t interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);

// ---- Timecode media handler ---------------------------------------------
OSErr TCSetTimeCodeFlags(MediaHandler mh, long flags, long flagsMask);
long TCGetTimeCodeFlags(MediaHandler mh);
// Stores the user data list's items as the description's source reference;
// the description handle grows to hold them.
OSErr TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH);
OSErr TCGetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData* srefH);
OSErr TCTimeCodeToFrameNumber(MediaHandler mh, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                              long* frameNumber);
OSErr TCFrameNumberToTimeCode(MediaHandler mh, long frameNumber, const TimeCodeDef* tcdef, TimeCodeRecord* tcrec);
// Text as a length byte followed by the characters ("01:02:03:04", ";" before
// the frames when dropping frames); tcStr must hold 256 bytes.
OSErr TCTimeCodeToString(MediaHandler mh, const TimeCodeDef* tcdef, const TimeCodeRecord* tcrec,
                         unsigned char* tcStr);
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, long* frameNum, TimeCodeDef* tcdef,
                          TimeCodeRecord* tcrec, UserData* srcRefH);

// A timecode track as movies here carry one: disabled, width x 20, its media
// in definition.fTimeScale holding one sample -- the frame number of start --
// that lasts duration, shown from the movie's start, with sourceName (when
// not empty) as the description's source, and named by the first video track
// as its timecode. *outTrack and *outMedia (either may be null) are what was
// made; a track or media that can't be made ends the call with noErr, the
// status of the track reference otherwise.
struct TimeCodeTrackSpec {
  Fixed width = 0;
  TimeCodeDef definition;
  TimeCodeRecord start;
  TimeValue duration = 0;
  std::string sourceName;
};
OSErr AddTimeCodeTrack(Movie theMovie, const TimeCodeTrackSpec& plan, Track* outTrack, Media* outMedia);

// ---- User data -----------------------------------------------------------
OSErr NewUserData(UserData* theUserData);
OSErr DisposeUserData(UserData theUserData);
OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag);
OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, long index, int16_t itlRegionTag);
long CountUserDataType(UserData theUserData, OSType udType);

// ---- Sample description extensions ---------------------------------------
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType idType, long* count);
// A new handle holding the payload of the index-th (from 1) extension of the type.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, OSType idType, long index);
// Appends a copy of the handle's bytes as an extension of the type.
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, OSType idType);
// Removes the index-th (from 1) extension of the type; later ones move down.
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, OSType idType, long index);
// Overwrites the payload of the index-th (from 1) extension of the type in
// place, keeping its position; the new payload must have the same size.
OSErr SetImageDescriptionExtensionData(ImageDescriptionHandle desc, OSType idType, long index, const void* data,
                                       Size size);
