// Data references: made from paths, resolved to paths, added to a media and
// handed out, and the movie's default one.
#include "toolbox/DataReferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "toolbox/AliasRecord.h"

// Builds data reference records from handles and paths, turns them back into paths, and decides
// whether a file reached through one may be read. The records sit in a media's dataRefs vector and
// are named by a 1-based index, so 0 and anything past the count are turned away before the vector
// is touched. Calls that create, add or hand out references report through SetMoviesError;
// DataRefPath and the file checks answer by return value alone. The frame check is one
// process-wide pointer, loaded afresh by each CheckReferencedFile that gets past the mode test.
DataRefRecord DataRefFromHandle(Handle dataRef, OSType type) {
  DataRefRecord ref;
  ref.type = type;
  // Neither the handle nor the pointer in it is tested here; AddMediaDataRef refuses null for both
  // before calling.
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const auto* p = reinterpret_cast<const uint8_t*>(*dataRef);
  ref.data.assign(p, p + size);
  // In a 'dref' entry, flag 1 says the data lies in the movie's own file. An empty reference of
  // another type keeps the record's default flags.
  if (ref.type == AliasDataHandlerSubType && ref.data.empty()) ref.flags = 1;
  return ref;
}

std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex) {
  if (dataRefIndex == 0 || dataRefIndex > media.dataRefs.size()) return std::nullopt;
  const DataRefRecord& ref = media.dataRefs[dataRefIndex - 1];
  const MovieRecord* movie = media.track != nullptr ? media.track->movie : nullptr;
  std::string moviePath;
  if (movie != nullptr) {
    // Attached storage decides the path when there is one; filePath is used only without it.
    moviePath = movie->storage != nullptr ? movie->storage->path : movie->filePath;
  }
  if (ref.isSelf()) {
    if (moviePath.empty()) return std::nullopt;
    return moviePath;
  }
  if (ref.type == AliasDataHandlerSubType) {
    // Catches an empty alias whatever isSelf() answered, so ResolveAliasRecord is not handed a
    // record without bytes.
    if (ref.data.empty()) {
      if (moviePath.empty()) return std::nullopt;
      return moviePath;
    }
    return ResolveAliasRecord(ref.data, moviePath);
  }
  if (ref.type == URLDataHandlerSubType) {
    // The URL ends at the first zero byte, or at the end of the data when there is none.
    std::string url(ref.data.begin(), std::find(ref.data.begin(), ref.data.end(), uint8_t{0}));
    const std::string prefix = "file://";
    if (url.rfind(prefix, 0) == 0) url = url.substr(prefix.size());
    if (url.empty()) return std::nullopt;
    std::string path = fs_services::percentDecoded(url);
    // A relative path is taken from the movie's folder: "clips/b.mov" in a movie at "/films/a.mov"
    // gives "/films/clips/b.mov". Without a movie path it is returned still relative.
    if (!path.empty() && path[0] != '/' && !moviePath.empty()) {
      const size_t slash = moviePath.rfind('/');
      if (slash != std::string::npos) path = moviePath.substr(0, slash + 1) + path;
    }
    return path;
  }
  return std::nullopt;
}

OSErr NewDataReferenceFromFullPath(const std::string& path, int32_t pathStyle, uint32_t flags,
                                             Handle* outDataRef, OSType* outDataRefType) {
  (void)flags;
  // Cleared before any check, so a failing call leaves a null handle. The type is written only on
  // success.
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

// Returns an empty string both for an error and for data that yields no path. Only the first sets
// paramErr: a null handle or a type other than alias and URL.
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

OSErr GetMovieDefaultDataRef(Movie theMovie, Handle* outDataRef, OSType* outDataRefType) {
  // Both outputs are cleared first because a movie without a file returns noErr with a null handle
  // and type 0; callers must test the handle, not just the result.
  if (outDataRef != nullptr) *outDataRef = nullptr;
  if (outDataRefType != nullptr) *outDataRefType = 0;
  if (theMovie == nullptr || outDataRef == nullptr) return SetMoviesError(paramErr);
  // A movie made in memory and never stored has no default data reference.
  if (theMovie->filePath.empty()) return SetMoviesError(noErr);
  OSType type = 0;
  const OSErr err = NewDataReferenceFromFullPath(theMovie->filePath, kQTNativeDefaultPathStyle, 0,
                                                           outDataRef, &type);
  if (err != noErr) return SetMoviesError(err);
  if (outDataRefType != nullptr) *outDataRefType = type;
  return SetMoviesError(noErr);
}

OSErr AddMediaDataRef(Media theMedia, int16_t* index, Handle dataRef, OSType dataRefType) {
  if (index != nullptr) *index = 0;
  if (theMedia == nullptr || dataRef == nullptr || *dataRef == nullptr || dataRefType == 0) {
    return SetMoviesError(paramErr);
  }
  // A sample description names its reference in 16 bits.
  if (theMedia->dataRefs.size() >= kMaxDataRefs) return SetMoviesError(badDataRefIndex);
  // No search for an equal reference is made: adding the same one twice gives two entries with
  // their own indexes.
  theMedia->dataRefs.push_back(DataRefFromHandle(dataRef, dataRefType));
  // The count after the push is the new entry's index. Above 32767 it comes out negative: entry
  // 40000 is returned as -25536, which GetMediaDataRef casts back to 40000.
  if (index != nullptr) *index = static_cast<int16_t>(static_cast<uint16_t>(theMedia->dataRefs.size()));
  return SetMoviesError(noErr);
}

OSErr AddMediaFileDataRef(Media theMedia, int16_t* index, const std::string& path, uint64_t inode, int64_t modified,
                          uint32_t mode) {
  if (index != nullptr) *index = 0;
  if (theMedia == nullptr || path.empty()) return SetMoviesError(paramErr);
  if (theMedia->dataRefs.size() >= kMaxDataRefs) return SetMoviesError(badDataRefIndex);
  // This reference into the vector stays valid only while nothing else is added to dataRefs.
  DataRefRecord& ref = theMedia->dataRefs.emplace_back();
  ref.type = AliasDataHandlerSubType;
  ref.data = MakeAliasRecordForFile(fs_services::absolutePath(path), inode, modified);
  // No mode given (0): the file is looked at when the movie is written.
  if (mode != 0) ref.lookedAtMode = mode;
  if (index != nullptr) *index = static_cast<int16_t>(static_cast<uint16_t>(theMedia->dataRefs.size()));
  return SetMoviesError(noErr);
}

// A null media and one without references both give 0; only the error code tells them apart.
long GetMediaDataRefCount(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(theMedia->dataRefs.size());
}

OSErr GetMediaDataRef(Media theMedia, int16_t index, Handle* dataRef, OSType* dataRefType) {
  if (dataRef != nullptr) *dataRef = nullptr;
  if (theMedia == nullptr) return SetMoviesError(paramErr);
  // Undoes the signed cast made when the reference was added, so negative indexes reach the
  // entries past 32767.
  const auto i = static_cast<uint16_t>(index);
  if (i == 0 || i > theMedia->dataRefs.size()) return SetMoviesError(badDataRefIndex);
  const DataRefRecord& ref = theMedia->dataRefs[i - 1];
  if (dataRef != nullptr) {
    // The caller gets a new handle holding a copy, so changing or disposing of it leaves the
    // media's record alone.
    Handle h = nullptr;
    if (PtrToHand(ref.data.data(), &h, static_cast<Size>(ref.data.size())) != noErr) {
      return SetMoviesError(memFullErr);
    }
    *dataRef = h;
  }
  if (dataRefType != nullptr) *dataRefType = ref.type;
  return SetMoviesError(noErr);
}

namespace {

// The check installed by the layer that reads frame files.
std::atomic<ReferencedFrameCheck> g_frameCheck{nullptr};

// The real user's and groups' read bit of the file's mode, as the kernel
// would apply it without privilege.
bool readableByInvokingUser(const struct stat& st) {
  const uid_t uid = ::getuid();
  // The first class that matches decides alone: an owner without the owner read bit is refused
  // even if group or others may read, as with mode 0044.
  if (st.st_uid == uid) return (st.st_mode & S_IRUSR) != 0;
  bool inGroup = st.st_gid == ::getgid();
  if (!inGroup) {
    // A size of 0 asks only for the number of groups; a failure (-1) is treated as none.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
    // Drops slots the second call did not fill. Left in, their zeros would pass for membership of
    // group 0.
    groups.resize(static_cast<size_t>(std::max(got, 0)));
    inGroup = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  }
  return (st.st_mode & (inGroup ? S_IRGRP : S_IROTH)) != 0;
}

std::string octalMode(mode_t mode) {
  char text[8];
  // The mask removes the file type bits, so 0100640 prints as "0640"; four digits and the
  // terminator fit the buffer.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool StartsWithMovieAtom(int fd) {
  uint8_t head[8];
  struct stat st {};
  if (::fstat(fd, &st) != 0 || fileio::readAll(fd, 0, head, sizeof head) != noErr) return false;
  const uint32_t size = bytes::loadBE32(head);
  const uint32_t type = bytes::loadBE32(head + 4);
  // Size 0 runs to the end of the file and 1 announces a 64-bit size, which is not read here.
  // Otherwise the atom must hold its header and fit the file: in 1000 bytes, sizes 5 and 2000 both
  // fail.
  const bool sized = size == 0 || size == 1 || (size >= 8 && size <= static_cast<uint64_t>(st.st_size));
  for (const OSType t : {FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("wide"), FourCC("free"),
                         FourCC("skip"), FourCC("pnot"), FourCC("uuid")}) {
    if (type == t) return sized;
  }
  return false;
}

bool NamesOtherFile(const MediaRecord& media, uint32_t dataRefIndex, const std::string& path) {
  if (dataRefIndex == 0 || dataRefIndex > media.dataRefs.size()) return false;
  const DataRefRecord& ref = media.dataRefs[dataRefIndex - 1];
  if (ref.isSelf() || (ref.type == AliasDataHandlerSubType && ref.data.empty())) return false;
  const MovieRecord* movie = media.track != nullptr ? media.track->movie : nullptr;
  const std::string moviePath = movie == nullptr ? std::string()
                                : movie->storage != nullptr ? movie->storage->path
                                                            : movie->filePath;
  // With no movie path to compare, the reference counts as another file. sameFile is asked only
  // when the two strings differ.
  return moviePath.empty() || (path != moviePath && !fs_services::sameFile(path, moviePath));
}

// The release store pairs with the acquire load in CheckReferencedFile, so whatever was set up
// before installing is visible to the check. Null returns to testing readability only.
void SetReferencedFrameCheck(ReferencedFrameCheck check) { g_frameCheck.store(check, std::memory_order_release); }

OSErr CheckReferencedFile(const MediaRecord& media, uint32_t descriptionIndex, int fd, const std::string& path,
                          uint64_t sampleOffset, std::optional<uint64_t> sampleBytes, std::string* problem) {
  struct stat st {};
  // Looks at the open descriptor, not the path, so the mode tested belongs to the file that will
  // be read.
  if (::fstat(fd, &st) != 0) {
    if (problem != nullptr) *problem = path + ": " + fileio::errnoText(errno);
    return ioErr;
  }
  if (!readableByInvokingUser(st)) {
    if (problem != nullptr) {
      *problem = path + ": not readable by you (mode " + octalMode(st.st_mode) + ", owner " +
                 std::to_string(st.st_uid) + "): the movie's data reference is not followed there";
    }
    return invalidDataRef;
  }
  const ReferencedFrameCheck check = g_frameCheck.load(std::memory_order_acquire);
  // Non-video media and a description index outside 1 to the count pass on readability alone.
  if (check == nullptr || media.mediaType != VideoMediaType || descriptionIndex == 0 ||
      descriptionIndex > media.descriptions.size()) {
    return noErr;
  }
  const ReferencedFrameAnswer answer =
      check(media.descriptions[descriptionIndex - 1], fd, path, sampleOffset, sampleBytes);
  switch (answer.verdict) {
    case ReferencedFrameAnswer::Verdict::notAFrameDescription:
    case ReferencedFrameAnswer::Verdict::theFrame: return noErr;
    case ReferencedFrameAnswer::Verdict::notAFrameFile:
      // A movie saved from one of this program's movies refers to that
      // movie's samples where they lie: a movie file is as good a source as
      // a frame.
      if (StartsWithMovieAtom(fd)) return noErr;
      if (problem != nullptr) {
        *problem = path + ": no longer a frame file: the movie's data reference is not followed there";
      }
      return invalidDataRef;
    case ReferencedFrameAnswer::Verdict::anotherFrame:
      if (problem != nullptr) *problem = path + ": no longer the frame the movie recorded (" + answer.difference + ")";
      return invalidDataRef;
  }
  return noErr;
}
